#include "Client/app/AppDelegate.h"

#include <algorithm>

#include "Client/Contacts/ContactServices.h"
#include "Client/RegistrationStateMachine.h"
#include "Client/app/AbortHandler.h"
#include "Client/app/AppFiles.h"
#include "Client/WJConfigurationManager.h"
#include "Client/app/LogsMailComposer.h"
#include "Client/app/ProcessRunner.h"
#include "Client/Contacts/ABAddressBookWJHelpers.h"
#include "Client/Contacts/SearchContactExecutorFactory.h"
#include "Client/FeatureMenus.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/UserAgent.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

DefaultsValue::Dictionary applicationDefaults(const Localizer& texts)
{
    return {
        {"kPauseITunes", true},
        {"kAlertsForIncomingCalls", true},
        {"kChangeStatusIChat", false},
        {"kStatusMessageIChat", texts.localizedString("On the phone", Localizer::kMainTable)},
        {"kDirectorySearchType", 2},
        {kMainWindowMode, 1},
        {kMainWindowContentType, 4},
        {"NSInitialToolTipDelay", 500},
    };
}

std::unique_ptr<ClientUpgrade> applicationUpgrade(ServiceLocator& locator)
{
    return std::make_unique<ClientUpgrade>(locator.userAgent(), ContactServices::migrators(locator.serviceFinder()));
}

AppDelegate::AppDelegate(Environment environment)
    : m_Env(std::move(environment)),
      m_Directory([this]() -> const LDAPCredentials* {
          return m_Env.locator->hasServiceFinder() ? m_Env.locator->ldapCredentials() : nullptr;
      }, m_Env.locator->localizer()),
      m_Badge(m_Env.desktop, nullptr)
{
    NotificationCenter& center = m_Env.locator->notificationCenter();
    m_Observers.push_back(observe<Note::UserAgentDidInitialize>(center, [this] { ProcessTorvixDidInitialize(); }));
    m_Observers.push_back(observe<Note::UserAgentDidLoadConfiguration>(center, [this] { ProcessConfigurationLoaded(); }));
    // The user's own lists are read at the sign-in; what could not be read shows then.
    m_Observers.push_back(observe<Note::LoginSuccess>(center, [this] { ShowSettingsSetAside(); }));
    m_Env.locator->userPreferences().registerDefaults(applicationDefaults(m_Env.locator->localizer()));
    installAbortHandler();
    WJCoreLogger::setUseNSLogFallbackLogging(false);
    WJCoreLogger::setLogAnyEnabled(true);
    // The far party's name is read on the store worker once the stores are there.
    m_CallParties.setEnvironment(ContactCallParty::Environment{
        [this]() -> StoreWorker* {
            return m_Env.locator->hasServiceFinder() ? &m_Env.locator->storeWorker() : nullptr;
        },
        &center});
    m_pUserAgentDelegate = std::make_unique<WJUserAgentDelegate>(
        center, m_Env.callParties ? *m_Env.callParties : static_cast<ICallPartyAccess&>(m_CallParties));
    if (UserAgent* agent = m_Env.locator->userAgent())
        agent->setDelegate(m_pUserAgentDelegate.get());
    if (m_Env.bus) {
        m_pMusic = std::make_unique<Calls::iTunesController>(Calls::iTunesController::Environment{
            m_Env.bus, m_Env.loop, m_Env.locator->userAgent(), &m_Env.locator->userPreferences()});
        m_pChat = std::make_unique<Calls::iChatController>(Calls::iChatController::Environment{
            m_Env.bus, m_Env.locator->userAgent(), &m_Env.locator->userPreferences()});
    }
}

AppDelegate::~AppDelegate()
{
    *m_pAlive = false;
    if (m_DisconnectTimer && m_Env.loop)
        m_Env.loop->invalidateTimer(m_DisconnectTimer);
    if (UserAgent* agent = m_Env.locator->userAgent(); agent && agent->delegate() == m_pUserAgentDelegate.get())
        agent->setDelegate(nullptr);
}

std::string AppDelegate::Text(const std::string& key) const
{
    return m_Env.locator->localizer().localizedString(key, Localizer::kMainTable);
}

void AppDelegate::applicationDidFinishLaunching()
{
    IEula* eula = m_Env.locator->eula();
    if (!eula || eula->accepted()) {
        InitializeApplication();
        return;
    }
    EulaWindowController::Environment e;
    e.views = m_Env.views;
    e.eula = eula;
    e.texts = &m_Env.locator->localizer();
    e.agreement = EulaWindowController::agreementText(m_Env.dataDir, m_Env.locator->localizer().language(),
                                                      &e.agreementProblem);
    if (e.agreement.empty())
        WJCoreLogger::logErrorInMethod(__PRETTY_FUNCTION__, "The licence agreement cannot be read: %s\n",
                                       e.agreementProblem.c_str());
    e.terminate = [this] { FinishTermination(); };
    m_pEulaWindow = std::make_unique<EulaWindowController>(std::move(e));
    m_pEulaWindow->setEulaWindowDelegate(this);
    m_pEulaWindow->showWindow();
}

void AppDelegate::eulaDidAccept() { InitializeApplication(); }

void AppDelegate::InitializeApplication()
{
    if (m_Env.takeSettings && !m_Env.takeSettings()) {
        // Another copy took these settings while the licence was shown here.
        if (m_Env.terminate)
            m_Env.terminate(3);
        return;
    }
    if (m_Env.openStores && !m_bStoresAsked) {
        m_bStoresAsked = true;
        m_bStoresOpening = true;
        m_Env.openStores([this, alive = m_pAlive] {
            if (!*alive)
                return;
            m_bStoresOpening = false;
            if (m_bFirstWindowWaits) {
                m_bFirstWindowWaits = false;
                ChooseFirstWindowOnceStoresOpen();
            }
        });
    }
    if (m_Env.appDataDir.empty())
        m_Env.appDataDir = applicationDataDirectory(); // a failure leaves it empty; start-up goes on
    // The package installs the dial helper's desktop entry; a stale copy of an earlier version goes.
    std::string error;
    switch (removeStaleDialHelperEntry(m_Env.dataHome, m_Env.dataDirs, &error)) {
    case StaleEntry::None: break;
    case StaleEntry::Removed:
        WJCoreLogger::logTraceInMethod(__PRETTY_FUNCTION__, "Removed the dial helper's stale entry %s\n", error.c_str());
        break;
    case StaleEntry::Failed:
        WJCoreLogger::logErrorInMethod(__PRETTY_FUNCTION__, "The dial helper's stale entry stays: %s\n", error.c_str());
        break;
    }
    if (!m_Env.appDataDir.empty() && !copyLicenses(m_Env.dataDir, m_Env.appDataDir, &error))
        WJCoreLogger::logErrorInMethod(__PRETTY_FUNCTION__, "Error %s occurred in saving license file: %s.\n",
                                       "copy failed", error.c_str());
    if (m_Env.makeUpgrade)
        if (auto upgrade = m_Env.makeUpgrade(); upgrade && upgrade->needsUpgrade())
            upgrade->upgrade();
    if (UserAgent* agent = m_Env.locator->userAgent()) {
        m_UserAgentStarted = true;
        agent->initialize();
        if (!m_pFallbackSelector) {
            Calls::WJAudioDeviceFallbackSelector::Environment e;
            e.center = &m_Env.locator->notificationCenter();
            e.agent = agent;
            e.defaults = &m_Env.locator->userPreferences();
            e.texts = &m_Env.locator->localizer();
            e.views = m_Env.views;
            e.mainWindow = [this]() -> View::IWindow* {
                return m_pMainController ? m_pMainController->window() : nullptr;
            };
            m_pFallbackSelector = std::make_unique<Calls::WJAudioDeviceFallbackSelector>(std::move(e));
        }
    }
}

void AppDelegate::ProcessTorvixDidInitialize()
{
    WJCoreLogger::setUseNSLogFallbackLogging(false);
    WJCoreLogger::setTorvixLoggingInitialized(true);
    WJCoreLogger::setLogAnyEnabled(true);
    WJCoreLogger::logCurrentStatistics();
    if (m_Env.makeUpgrade)
        if (auto upgrade = m_Env.makeUpgrade(); upgrade && upgrade->needsUpgrade())
            upgrade->upgrade();
    ChooseFirstWindowOnceStoresOpen();
    CompleteMainPanel();
    // A window still to come says it over itself.
    if (m_bWindowChosen)
        ShowSettingsSetAside();
    WJCoreLogger::logDebugInMethod(__PRETTY_FUNCTION__, "WJLogger active for Torvix Logging.\n");
}

void AppDelegate::ProcessConfigurationLoaded()
{
    // The core's log is open from here on; the core still starts elsewhere: the window comes now
    // and says "Signing in..." meanwhile.
    WJCoreLogger::setUseNSLogFallbackLogging(false);
    WJCoreLogger::setTorvixLoggingInitialized(true);
    WJCoreLogger::setLogAnyEnabled(true);
    ChooseFirstWindowOnceStoresOpen();
}

void AppDelegate::ChooseFirstWindowOnceStoresOpen()
{
    if (m_bWindowChosen)
        return;
    // The window shows the address book and the favourites as the stores hold them, so it comes
    // once they are open, as it did when they opened on this thread.
    if (m_bStoresOpening) {
        m_bFirstWindowWaits = true;
        return;
    }
    ChooseFirstWindow();
}

void AppDelegate::ChooseFirstWindow()
{
    WJCoreLogger::logDebugInMethod(__PRETTY_FUNCTION__, "The first window is being built.\n");
    m_bWindowChosen = true;
    UserAgent* agent = m_Env.locator->userAgent();
    if (agent && agent->loadAccount())
        ShowMainPanel();
    else
        ShowSetupWindow();
    ShowSettingsSetAside();
}

void AppDelegate::ShowSettingsSetAside()
{
    UserAgent* agent = m_Env.locator->userAgent();
    if (!agent)
        return;
    const std::vector<std::string> copies = agent->takeSettingsSetAside();
    if (copies.empty())
        return;
    std::string text = Text("kSettingsSetAside");
    for (const std::string& copy : copies)
        text += "\n" + copy;
    View::IWindow* parent = m_pMainController ? m_pMainController->window() : nullptr;
    if (!parent && m_pAccountSetup)
        parent = m_pAccountSetup->window();
    auto alert = m_Env.views->makeAlert(parent, "Settings not read");
    alert->setTitle(Text("Settings not read"));
    alert->setMessageText(Text("Settings not read"));
    alert->setInformativeText(text);
    alert->addButton(Text("kOK"));
    std::erase_if(m_Sheets, [](const std::unique_ptr<View::IAlert>& a) { return !a->isShown(); });
    alert->beginSheet();
    m_Sheets.push_back(std::move(alert));
}

void AppDelegate::ShowSetupWindow()
{
    if (!m_pAccountSetup) {
        AccountSetupController::Environment e;
        e.views = m_Env.views;
        e.userAgent = m_Env.locator->userAgent();
        e.terminate = [this] { requestQuit(); };
        e.texts = &m_Env.locator->localizer();
        // What the stored settings hold of an account that cannot be used as it stands.
        if (e.userAgent)
            e.stored = e.userAgent->accountAsRead();
        // A site's or the demo's account, ready for the user's Save.
        if (!m_Env.appDataDir.empty())
            e.suggestion = AccountSetupController::suggestionFromFile(m_Env.appDataDir + "/account-setup.conf");
        m_pAccountSetup = std::make_unique<AccountSetupController>(std::move(e));
    }
    if (!m_ObservingSetup) {
        m_ObservingSetup = true;
        NotificationCenter& center = m_Env.locator->notificationCenter();
        m_Observers.push_back(observe<Note::UserAccountDidSetup>(center, [this] {
            // The set-up window is done with; the main window takes over.
            if (m_pAccountSetup && m_pAccountSetup->window())
                m_pAccountSetup->window()->close();
            ShowMainPanel();
        }));
    }
    m_pAccountSetup->showWindow();
}

void AppDelegate::showPreferencesPanel()
{
    if (!m_pPreferences) {
        PreferencesEnvironment e;
        e.views = m_Env.views;
        e.locator = m_Env.locator;
        e.configuration = m_Env.configuration;
        e.openHelp = m_Env.openHelp;
        e.chatStatus = m_pChat.get();
        m_pPreferences = std::make_unique<PreferencesController>(std::move(e));
    }
    m_pPreferences->showWindow();
}

void AppDelegate::showAboutWindow()
{
    if (!m_pAbout)
        m_pAbout = std::make_unique<AboutWindowController>(
            AboutWindowController::Environment{m_Env.views, &m_Env.locator->localizer(), m_Env.version, m_Env.dataDir});
    m_pAbout->showWindow();
}

void AppDelegate::ShowMainPanel()
{
    if (!m_pMainController) {
        MainController::Environment e;
        e.views = m_Env.views;
        e.center = &m_Env.locator->notificationCenter();
        e.preferences = &m_Env.locator->userPreferences();
        e.texts = &m_Env.locator->localizer();
        e.userAgent = m_Env.locator->userAgent();
        e.stateMachine = m_Env.locator->stateMachine();
        e.services = &m_Env.locator->serviceFinder();
        e.loop = m_Env.loop;
        e.isMissedIncomingCall = m_Env.isMissedIncomingCall;
        if (!e.isMissedIncomingCall)
            e.isMissedIncomingCall = [this](const Note::CallEnded::Payload& p) {
                if (!p.object || !*p.object)
                    return false;
                const Calls::CallFacts facts = m_CallModel.facts(*p.object);
                return facts.missed && facts.incoming && !facts.bridged;
            };
        e.callAreaHeight = [this] { return m_pLineController ? m_pLineController->height() : 0; };
        e.goOfflineAlert = [this] { return goOfflineAlert(); };
        e.showPreferences = [this] { showPreferencesPanel(); };
        e.sendLogs = [this] { sendLogs(); };
        e.showQualityMetricsPanel = [this] { showQualityMetricsPanel(); };
        e.quit = [this] { requestQuit(); };
        e.makeSearchExecutor = [this](int32_t type, const std::string& text) -> std::shared_ptr<SearchContactExecutor> {
            return SearchContactExecutorFactory::searchExecutorForFilterType(type, text, m_Env.locator->serviceFinder(),
                                                                             *m_Env.loop);
        };
        e.localizeAddress = [](AddressOfRecord& address) {
            if (ABAddressBook* book = ABAddressBook::sharedAddressBook())
                ABAddressBookWJHelpers::localizeAddress(*book, address, [](const std::string& number) {
                    return AddressOfRecord::normalizeAddresstoE164(number);
                });
        };
        e.invokeFeature = [this](const FeatureRef& feature, const std::string& input) {
            if (UserAgent* agent = m_Env.locator->userAgent())
                InvokeFeature(*agent, nullptr).invokeFeatureWithInput(feature, input);
        };
        e.bus = m_Env.bus;
        if (m_Env.locator->hasServiceFinder())
            e.services = &m_Env.locator->serviceFinder();
        // The recent calls live in the user's data folder, as the other stores do.
        if (!m_Env.dataHome.empty())
            e.recentsPath = m_Env.dataHome + "/orsavel/" + UCSQLLiteRecentsRepository::kFileName;
        m_pMainController = std::make_unique<MainController>(std::move(e));
        m_pMainController->showWindow();
        m_pMainController->window()->setCloseHandler([this] { MainWindowShouldClose(); });
        // The rest (the call area, the menus, the status icon) on the loop's next turn while the
        // core still starts, so that the window's thread answers in between; before the core's
        // "did initialize" in any case.
        m_bMainPanelPending = true;
        if (m_Env.loop && m_Env.locator->userAgent() && !m_Env.locator->userAgent()->isInitialized())
            m_Env.loop->post([this] { CompleteMainPanel(); });
        else
            CompleteMainPanel();
        return;
    }
    m_pMainController->window()->show();
}

void AppDelegate::CompleteMainPanel()
{
    if (!m_bMainPanelPending || !m_pMainController)
        return;
    m_bMainPanelPending = false;
    Calls::LineController::Environment line;
    line.calls.center = &m_Env.locator->notificationCenter();
    line.calls.loop = m_Env.loop;
    line.calls.agent = m_Env.locator->userAgent();
    line.calls.texts = &m_Env.locator->localizer();
    line.calls.views = m_Env.views;
    line.calls.mainWindow = m_pMainController->window();
    line.calls.inputWindow = m_pMainController->inputWindow();
    line.calls.calls = &m_CallModel;
    line.calls.addressBook = &m_AddressBook;
    line.calls.directory = &m_Directory;
    line.calls.showQualityMetricsPanel = [this] { showQualityMetricsPanel(); };
    line.power = m_Env.power ? m_Env.power : &m_NoPower;
    line.preferences = &m_Env.locator->userPreferences();
    line.music = m_pMusic.get();
    line.chat = m_pChat.get();
    line.missedCall = [this](const WJCallRef& call) {
        const Calls::CallFacts facts = m_CallModel.facts(call);
        const std::string caller = facts.remoteDisplayName.empty() ? facts.remoteAddress : facts.remoteDisplayName;
        m_Badge.noteMissedCall(m_Env.isApplicationActive && m_Env.isApplicationActive(), Text("kMissedCall"), caller);
    };
    if (line.calls.agent) {
        TelecommuterMenuController::Environment where;
        where.center = &m_Env.locator->notificationCenter();
        where.agent = line.calls.agent;
        where.machine = m_Env.locator->stateMachine();
        where.defaults = &m_Env.locator->userPreferences();
        where.texts = &m_Env.locator->localizer();
        where.editLocations = [this](LocationUserDefaultsGateway& gateway, std::function<void()> done) {
            LocationEditor::Environment sheet;
            sheet.views = m_Env.views;
            sheet.parent = m_pMainController->window();
            sheet.agent = m_Env.locator->userAgent();
            sheet.center = &m_Env.locator->notificationCenter();
            sheet.texts = &m_Env.locator->localizer();
            // The one before, if any, has ended its sheet.
            m_pLocationEditor = std::make_unique<LocationEditor>(std::move(sheet), gateway);
            m_pLocationEditor->beginSheet([done](int) { done(); });
        };
        m_pTelecommuterMenu = std::make_unique<TelecommuterMenuController>(
            std::move(where), m_pMainController->window()->addMenu("Location"));
        m_ControlsEnv = line.calls;
        m_pControlsMenu = std::make_unique<Calls::ControlsMenuController>(
            m_ControlsEnv, m_pMainController->window()->addMenu("Controls"));
        Calls::AudioDeviceMenuController::Environment audio;
        audio.center = &m_Env.locator->notificationCenter();
        audio.agent = line.calls.agent;
        audio.texts = &m_Env.locator->localizer();
        audio.views = m_Env.views;
        m_pAudioDeviceMenu = std::make_unique<Calls::AudioDeviceMenuController>(
            std::move(audio), m_pMainController->window()->addMenu("Audio"));
        if (line.calls.agent->isInitialized())
            m_pAudioDeviceMenu->loadDevicesMenu();
        m_pCameraMenu = std::make_unique<Calls::VideoDeviceMenuController>(
            m_ControlsEnv, m_pMainController->window()->addMenu("Camera"));
        m_pLineController = std::make_unique<Calls::LineController>(std::move(line));
    }
    // Last in the menu bar, as on every desktop: the help and the About box.
    View::IMenu& help = m_pMainController->window()->addMenu("Help");
    View::IMenuItem& page = help.addItem("Orsavel Help");
    page.setTitle(Text("Orsavel Help"));
    page.setAction([this] {
        if (m_Env.openHelp)
            m_Env.openHelp("help");
    });
    View::IMenuItem& about = help.addItem("About Orsavel");
    about.setTitle(Text("About Orsavel"));
    about.setAction([this] { showAboutWindow(); });
    m_pStatusIcon = m_Env.views->makeStatusIcon("Orsavel");
    m_pStatusIcon->setImageName("com.kelvane.Orsavel");
    m_pStatusIcon->setToolTip("Orsavel");
    m_pStatusIcon->setClickAction([this] { applicationShouldHandleReopen(); });
    m_pStatusIcon->show();
    m_Badge.setWindow(m_pMainController->window());
    m_Badge.setStatusIcon(m_pStatusIcon.get());
    WJCoreLogger::logDebugInMethod(__PRETTY_FUNCTION__, "The main window is complete.\n");
}

void AppDelegate::MainWindowShouldClose()
{
    // An icon in the desktop's status area brings the window back, so the window only hides. Without
    // one nothing would bring it back but a second start: closing it is quitting, as Ctrl+Q is.
    if (m_pStatusIcon && m_pStatusIcon->isShown())
        m_pMainController->window()->close();
    else
        requestQuit();
}

void AppDelegate::ChangeMainWindowState()
{
    const bool setupShown = m_pAccountSetup && m_pAccountSetup->window() && m_pAccountSetup->window()->isShown();
    IEula* eula = m_Env.locator->eula();
    if (!setupShown && (!eula || eula->accepted()) && m_pMainController)
        ShowMainPanel();
}

void AppDelegate::applicationDidBecomeActive()
{
    UserAgent* agent = m_Env.locator->userAgent();
    if (agent && agent->isInitialized()) {
        ChangeMainWindowState();
        m_Badge.clear();
    }
}

void AppDelegate::applicationShouldHandleReopen() { ChangeMainWindowState(); }

void AppDelegate::bringToFront()
{
    for (View::IWindow* first : {m_pEulaWindow ? m_pEulaWindow->window() : nullptr,
                                 m_pAccountSetup ? m_pAccountSetup->window() : nullptr})
        if (first && first->isShown()) {
            first->show();
            return;
        }
    ChangeMainWindowState();
}

bool AppDelegate::validateMenuItem() const
{
    IEula* eula = m_Env.locator->eula();
    return !eula || eula->accepted();
}

int AppDelegate::showAlertActiveCalls()
{
    auto alert = m_Env.views->makeAlert(nullptr, "Quit");
    alert->setMessageText(Text("Are you sure you want to quit Orsavel?"));
    alert->setInformativeText(Text("All active calls will be disconnected."));
    alert->addButton(Text("Quit"));
    alert->setCancelButton(alert->addButton(Text("Cancel")));
    m_pQuitAlert = alert.get();
    const int response = alert->runModal();
    m_pQuitAlert = nullptr;
    return response;
}

int AppDelegate::goOfflineAlert()
{
    auto alert = m_Env.views->makeAlert(m_pMainController ? m_pMainController->window() : nullptr, "Sign out");
    alert->setMessageText(Text("Are you sure you want to sign out?"));
    alert->setInformativeText(Text("All active calls will be disconnected."));
    alert->addButton(Text("Sign out"));
    alert->setCancelButton(alert->addButton(Text("Cancel")));
    return alert->runModal();
}

void AppDelegate::MarkLogSection(const char* section)
{
    WJCoreLogger::logDebugInMethod(__PRETTY_FUNCTION__, "-------------------- %s --------------------\n", section);
}

bool AppDelegate::IsSignedIn() const
{
    IEula* eula = m_Env.locator->eula();
    StateMachine* machine = m_Env.locator->stateMachine();
    return (!eula || eula->accepted()) && machine && machine->isConnected();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (!IsSignedIn())
        return TerminateReply::Now;
    UserAgent* agent = m_Env.locator->userAgent();
    if (agent && agent->hasActiveCalls() && showAlertActiveCalls() != View::IAlert::kFirstButtonResponse)
        return TerminateReply::Cancel;
    // The session may have ended the program while the question was open.
    if (m_Terminating || m_Finished)
        return m_Finished ? TerminateReply::Now : TerminateReply::Later;
    return BeginTermination(m_Env.disconnectTimeout);
}

AppDelegate::TerminateReply AppDelegate::BeginTermination(double disconnectTimeout)
{
    NotificationCenter& center = m_Env.locator->notificationCenter();
    if (!m_ObservingDisconnect) {
        m_ObservingDisconnect = true;
        m_Observers.push_back(observe<Note::UserDidDisconnect>(center, [this] {
            if (m_Terminating)
                ShutdownAfterDisconnect("DISCONNECTED");
        }));
    }
    m_Terminating = true;
    MarkLogSection("DISCONNECTING");
    // A sign-out that never ends (a silent server, a lost network) must not keep the process.
    if (!m_DisconnectTimer)
        ArmDisconnectTimer(disconnectTimeout);
    Note::UserRequestToLogoff::post(center);
    return m_Finished ? TerminateReply::Now : TerminateReply::Later;
}

void AppDelegate::ArmDisconnectTimer(double seconds)
{
    if (!m_Env.loop)
        return;
    if (m_DisconnectTimer)
        m_Env.loop->invalidateTimer(m_DisconnectTimer);
    m_DisconnectTimer = m_Env.loop->scheduleTimer(seconds, false, [this] {
        m_DisconnectTimer = 0;
        ShutdownAfterDisconnect("DISCONNECT TIMED OUT");
    });
}

void AppDelegate::requestQuit()
{
    // A second Ctrl+Q while the question is open asks nothing more.
    if (m_Terminating || m_Finished || m_pQuitAlert)
        return;
    switch (applicationShouldTerminate()) {
    case TerminateReply::Now: FinishTermination(); break;
    case TerminateReply::Cancel:
    case TerminateReply::Later: break;
    }
}

void AppDelegate::quitForSessionEnd()
{
    if (m_Finished || m_SessionEnding)
        return;
    m_SessionEnding = true;
    MarkLogSection("SESSION ENDING");
    // Each call's BYE is on its way before the sign-out, which follows it on the core's queue.
    if (UserAgent* agent = m_Env.locator->userAgent(); agent && m_UserAgentStarted)
        for (const WJCallRef& call : agent->findAllCalls())
            agent->endCall(call);
    // The question of a Ctrl+Q before it is not answered now: it goes, and its loop with it.
    if (m_pQuitAlert)
        m_pQuitAlert->sendKey(View::Key::Escape);
    const double wait = std::min(m_Env.disconnectTimeout, kSessionEndDisconnectTimeout);
    if (m_Terminating) {
        // A sign-out already under way is waited for only as long as the session allows.
        ArmDisconnectTimer(wait);
        return;
    }
    if (!IsSignedIn() || BeginTermination(wait) == TerminateReply::Now)
        FinishTermination();
}

void AppDelegate::ShutdownAfterDisconnect(const char* section)
{
    if (m_Finished)
        return;
    MarkLogSection(section);
    FinishTermination();
}

void AppDelegate::FinishTermination()
{
    if (m_Finished)
        return;
    m_Finished = true;
    if (m_DisconnectTimer && m_Env.loop) {
        m_Env.loop->invalidateTimer(m_DisconnectTimer);
        m_DisconnectTimer = 0;
    }
    // The endpoint stops the core and joins its threads before the process ends; a core that was
    // never started (the licence declined) has nothing to stop.
    // The stop may be done elsewhere, the window's thread kept turning meanwhile.
    std::function<void(int)> terminate = m_Env.terminate;
    MainThreadTask exit = [terminate] {
        if (terminate)
            terminate(0);
    };
    if (UserAgent* agent = m_Env.locator->userAgent(); agent && m_UserAgentStarted)
        agent->terminateThen(std::move(exit));
    else
        exit();
}

void AppDelegate::ShowErrorSheet(const std::string& key)
{
    auto alert = m_Env.views->makeAlert(m_pMainController ? m_pMainController->window() : nullptr, "Error");
    alert->setTitle(Text("Error"));
    alert->setMessageText(Text(key));
    alert->addButton(Text("kOK"));
    // Kept until a later sheet finds it closed: an alert is never freed inside its own callback.
    std::erase_if(m_Sheets, [](const std::unique_ptr<View::IAlert>& a) { return !a->isShown(); });
    alert->beginSheet();
    m_Sheets.push_back(std::move(alert));
}

WJLogsMailComposer AppDelegate::LogsComposer() const
{
    return WJLogsMailComposer({m_Env.logDir.empty() ? WJConfigurationManager::logDirectory() : m_Env.logDir, m_Env.version,
                               &m_Env.locator->localizer()});
}

void AppDelegate::showQualityMetricsPanel()
{
    if (!m_pQualityWindow) {
        if (!m_ControlsEnv.agent) // the calls interface is not there yet
            return;
        // The window's own Send logs answers in its sheet what failed; nothing when the mail is composed.
        m_pQualityWindow = std::make_unique<Calls::CallQualityMetricsWindowController>(m_ControlsEnv, [this] {
            const LogsMailOutcome outcome = LogsComposer().compose();
            return outcome.composed() ? std::string() : WJLogsMailComposer::failureText(outcome, m_Env.locator->localizer());
        });
    }
    m_pQualityWindow->showWindow();
}

void AppDelegate::sendLogs()
{
    UserAgent* agent = m_Env.locator->userAgent();
    if (!agent || !agent->isApplicationLoggingEnabled()) {
        ShowErrorSheet("kApplicationLoggingNotEnabled");
        return;
    }
    WJLogsMailComposer composer = LogsComposer();
    const LogsMailOutcome outcome = composer.compose();
    if (outcome.composed())
        return;
    auto alert = m_Env.views->makeAlert(m_pMainController ? m_pMainController->window() : nullptr, "Send Logs");
    alert->setMessageText(WJLogsMailComposer::failureText(outcome, m_Env.locator->localizer()));
    alert->addButton(Text("kOK"));
    std::function<void(int)> done;
    if (outcome.kind == LogsMailOutcome::Kind::MailFailed) {
        // The archive stays for the user to attach by hand: its folder opens in the file manager.
        alert->setTitle(Text("Send Logs"));
        alert->addButton(Text("kOpenFolder"));
        done = [folder = composer.logDir()](int response) {
            if (response == View::IAlert::kFirstButtonResponse + 1 && !startProgram({"xdg-open", folder}))
                WJCoreLogger::logErrorInMethod("AppDelegate::sendLogs", "The folder %s could not be opened.\n", folder.c_str());
        };
    } else {
        alert->setTitle(Text("Error"));
    }
    // Kept until a later sheet finds it closed: an alert is never freed inside its own callback.
    std::erase_if(m_Sheets, [](const std::unique_ptr<View::IAlert>& a) { return !a->isShown(); });
    alert->beginSheet(std::move(done));
    m_Sheets.push_back(std::move(alert));
}

} // namespace Client
