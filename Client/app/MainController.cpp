/*
 * Runs the application's main window: builds its menus, tabs and panes once, then switches what
 * they show as the user and the notification center ask. showWindow calls Load on first use, and
 * Load wires menu actions, control actions and notification observers to the methods further down.
 * The window mode and the content type live in the preferences, so menu validation, tooltips and
 * the search-result handlers read them from there. A change of tab goes through changeContent,
 * which stores the type, swaps the panes, resizes the window and then refreshes menus and
 * tooltips. Signing in and out is done by posting requests to the notification center.
 */
#include "Client/app/MainController.h"

#include <any>
#include <cstdlib>

#include "Client/RegistrationStateMachine.h"
#include "Client/app/FeatureIndicatorTooltipBuilder.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "Client/platform/WindowMenuItemValidator.h"
#include "Client/view/qt/QtImageCodec.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/Features/Feature.h"
#include "useragent/UserAgent.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

// The stops are built on the first call and live until the program ends, so the returned reference
// may be kept.
const std::vector<View::GradientStop>& mainWindowGradient()
{
    // The flag says which edge the distance is measured from: {12, false} lies 12 points below the
    // top and {5, true} 5 points above the bottom. The edge bands therefore keep their thickness
    // when the window changes height.
    static const std::vector<View::GradientStop> stops = {
        {0, false, 0.82f, 0.83f, 0.84f}, {2, false, 1, 1, 1},          {12, false, 0.83f, 0.84f, 0.86f},
        {5, true, 0.62f, 0.64f, 0.68f},  {0, true, 0.37f, 0.38f, 0.40f},
    };
    return stops;
}

// Only stores the environment. Until showWindow has run there is no window, and accessors such as
// dialPad() and favorites() return null.
MainController::MainController(Environment environment) : m_Env(std::move(environment)) {}

MainController::~MainController()
{
    // The headset service goes before the observers and views it reads.
    m_pHeadSet.reset();
    // The lists go before the window whose controls they hold.
    m_pFavorites.reset();
    // The other members go in reverse order of declaration. m_pWindow is declared near the top of
    // the class, so the controllers that point at its controls are destroyed before it; keep that
    // order when adding members.
    m_pRecents.reset();
}

std::string MainController::Text(const std::string& key) const
{
    // Without a localizer the key itself is shown, which is why many keys are readable English.
    return m_Env.texts ? m_Env.texts->localizedString(key, Localizer::kMainTable) : key;
}


// Mode and content type have no copy in this class. Each read goes to the preferences, so a
// SetMode takes effect for the very next caller.
int MainController::mode() const { return int(m_Env.preferences->integerForKey(kMainWindowMode)); }
int MainController::contentType() const { return int(m_Env.preferences->integerForKey(kMainWindowContentType)); }

void MainController::SetMode(int mode) { m_Env.preferences->setObject(kMainWindowMode, mode); }

int MainController::compactHeight() const
{
    // With a call area of 100 points the compact window is 100 + 166 = 266 high and the normal one
    // 266 + 320 = 586. Without the callback the call area counts as 0.
    return (m_Env.callAreaHeight ? m_Env.callAreaHeight() : 0) + kCompactExtraHeight;
}
int MainController::normalHeight() const { return compactHeight() + kTabContentHeight; }

View::IMenu* MainController::menu(const std::string& accessibleName)
{
    // Before Load there are no menus to search, so the answer is null, as it is for a name that no
    // menu has.
    if (!m_pWindow)
        return nullptr;
    for (View::IMenu* m : m_pWindow->menus())
        if (m->accessibleName() == accessibleName)
            return m;
    return nullptr;
}

void MainController::showWindow()
{
    // Later calls skip the building but still show the window, move the focus and ask to sign in
    // again.
    if (!m_pWindow)
        Load();
    m_pWindow->show();
    // Typing into the window goes to the search field first.
    m_pSearch->field().moveFocusToSearchField();
    // windowDidLoad: shown, then the sign-in request; a core still starting asks at "did initialize".
    // The core waits for a usable network before it starts: without one the request goes now, so
    // that the strip says there is no network instead of waiting on "Signing in...".
    const bool noNetwork = m_Env.stateMachine && !m_Env.stateMachine->isNetworkAvailable();
    if (m_Env.userAgent && !m_Env.userAgent->isInitialized() && !noNetwork) {
        if (m_pStatus)
            m_pStatus->displaySigningInStatus();
        return;
    }
    ConnectUser();
}

// The order of the steps matters. The window comes first, then the controls in m_Layout, then the
// controllers that take pointers to them, then the observers, and last the stored mode.
// ShowContent uses m_pContent and m_pDialPad without a null check, so both must exist before a tab
// is shown.
void MainController::Load()
{
    m_pWindow = m_Env.views->makeWindow("Orsavel");
    m_pWindow->setBackgroundGradient(mainWindowGradient(), kMainWindowCornerRadius);
    // The headset service needs all four of these; if one is missing, m_pHeadSet stays null and
    // headSetControl() returns null.
    if (m_Env.bus && m_Env.userAgent && m_Env.stateMachine && m_Env.center) {
        m_pSelectedDevices = std::make_unique<Calls::UserAgentSelectedAudioDevices>(*m_Env.userAgent);
        Calls::HeadSetControl::Environment headset;
        headset.bus = m_Env.bus;
        headset.userAgent = m_Env.userAgent;
        headset.stateMachine = m_Env.stateMachine;
        headset.center = m_Env.center;
        // A plain pointer: m_pSelectedDevices keeps ownership and must outlive m_pHeadSet, which
        // is why it is declared before it.
        headset.devices = m_pSelectedDevices.get();
        headset.localizeAddress = m_Env.localizeAddress;
        m_pHeadSet = std::make_unique<Calls::HeadSetControl>(std::move(headset));
        m_pHeadSet->registerConnectionWithNetwork();
    }

    View::IMenu& app = m_pWindow->addMenu("Orsavel");
    View::IMenuItem& preferences = app.addItem("Preferences");
    preferences.setTitle(Text("Preferences..."));
    preferences.setKeyEquivalent(",");
    // The callback is tested when the item is chosen, so an item without one stays in the menu and
    // does nothing.
    preferences.setAction([this] {
        if (m_Env.showPreferences)
            m_Env.showPreferences();
    });
    View::IMenuItem& logs = app.addItem("Send Logs");
    logs.setTitle(Text("Send Logs"));
    logs.setAction([this] {
        if (m_Env.sendLogs)
            m_Env.sendLogs();
    });
    View::IMenuItem& quality = app.addItem("Call Quality");
    quality.setTitle(Text("Call Quality..."));
    quality.setAction([this] {
        if (m_Env.showQualityMetricsPanel)
            m_Env.showQualityMetricsPanel();
    });
    View::IMenuItem& quit = app.addItem("Quit");
    quit.setTitle(Text("Quit Orsavel"));
    quit.setKeyEquivalent("q");
    quit.setAction([this] {
        if (m_Env.quit)
            m_Env.quit();
    });

    View::IMenu& windowMenu = m_pWindow->addMenu("Window");
    const std::pair<WindowMenuTag, const char*> items[] = {{WindowMenuTag::Favorites, "Favorites"},
                                                           {WindowMenuTag::Recents, "Recents"},
                                                           {WindowMenuTag::Contacts, "Contacts"},
                                                           {WindowMenuTag::DialPad, "Dial Pad"},
                                                           {WindowMenuTag::CompactMode, "Compact Mode"}};
    for (const auto& [tag, name] : items) {
        View::IMenuItem& item = windowMenu.addItem(name);
        item.setTitle(Text(name));
        // The shortcut digit comes from the tag: Dial Pad is 103, so '1' + 3 gives "4". A new tag
        // must lie between 100 and 108 to yield a digit from 1 to 9.
        item.setKeyEquivalent(std::string(1, char('1' + (int(tag) - 100))));
        switch (tag) {
        case WindowMenuTag::Favorites: item.setAction([this] { showFavorites(); }); break;
        case WindowMenuTag::Recents: item.setAction([this] { showRecents(); }); break;
        case WindowMenuTag::Contacts: item.setAction([this] { showContacts(); }); break;
        case WindowMenuTag::DialPad: item.setAction([this] { showDialPad(); }); break;
        case WindowMenuTag::CompactMode: item.setAction([this] { switchToCompactMode(); }); break;
        }
        // Kept so that ValidateMenus can enable or disable the item by its tag; the pointer is not
        // owned.
        m_WindowItems.emplace_back(int(tag), &item);
    }
    m_pFeaturesMenu = &m_pWindow->addMenu("Features");
    // The server's features, kept up to date with the calls; one that needs an input asks for it.
    if (m_Env.center && m_Env.userAgent && m_Env.texts) {
        // Made before the feature menu, which receives a plain pointer to it. It is also declared
        // first, so it is destroyed after the menu.
        m_pInputWindow =
            std::make_unique<InputWindowController>(*m_Env.center, *m_Env.userAgent, *m_Env.texts, *m_Env.views, *m_pWindow);
        FeatureMenuController::Environment features;
        features.center = m_Env.center;
        features.agent = m_Env.userAgent;
        features.texts = m_Env.texts;
        features.views = m_Env.views;
        features.mainWindow = m_pWindow.get();
        features.input = m_pInputWindow.get();
        features.featuresMenu = m_pFeaturesMenu;
        m_pFeatureMenu = std::make_unique<FeatureMenuController>(std::move(features));
    }

    // Undo and redo of the window's undoable changes (the favourites').
    View::IMenu& edit = m_pWindow->addMenu("Edit");
    View::IMenuItem& undo = edit.addItem("Undo");
    undo.setTitle(Text("Undo"));
    undo.setKeyEquivalent("z");
    // The stack is the one undoManager() hands out, so changes registered there are what this item
    // reverts.
    undo.setAction([this] { m_Undo.undo(); });
    View::IMenuItem& redo = edit.addItem("Redo");
    redo.setTitle(Text("Redo"));
    redo.setKeyEquivalent("shift+z");
    redo.setAction([this] { m_Undo.redo(); });

    // From here on m_Layout holds the controls used below; nothing may touch it before this call.
    m_Layout = View::buildMainWindow(*m_pWindow);
    // A press on the selected tab deselects it: the window goes to its compact size.
    m_Layout.tabBar->setSelectionAction(
        [this](int index) { changeContent(index < 0 ? 1 : index + View::kFirstTabContentType); });
    // The image name depends on whether the drop-down is open, so it is worked out again when that
    // changes.
    m_Layout.tabBar->setDropDownHandler([this](int index, bool) { UpdateTabImage(index); });
    UpdateTabImage(kRecentsContentType - View::kFirstTabContentType);
    m_Layout.missedCalls->setAction([this] { showRecents(); });
    m_Layout.voiceMessages->setAction([this] { voiceMail(); });
    // The fallback loop is written into m_Env as well, so from here on m_Env.loop is set and every
    // controller made below shares the same one.
    if (!m_Env.loop) {
        m_pOwnLoop = std::make_unique<RunLoop>();
        m_Env.loop = m_pOwnLoop.get();
    }
    SearchFieldController::Environment search;
    search.window = m_pWindow.get();
    search.views = m_Env.views;
    search.center = m_Env.center;
    search.preferences = m_Env.preferences;
    search.texts = m_Env.texts;
    search.userAgent = m_Env.userAgent;
    search.makeExecutor = m_Env.makeSearchExecutor;
    search.localizeAddress = m_Env.localizeAddress;
    search.invokeFeature = m_Env.invokeFeature;
    m_pSearch = std::make_unique<SearchArea>(std::move(search), *m_Env.loop);
    m_pContent = &m_pWindow->addLabel("Tab content");
    if (m_Env.services) {
        m_pContactsPane = &m_pWindow->addSlideContainer("Contacts pane");
        ContactsScreenEnvironment contacts;
        contacts.ui = {m_pWindow.get(), m_Env.views, m_Env.center, m_Env.texts, m_Env.userAgent, m_Env.loop};
        contacts.services = m_Env.services;
        // The editors and the contacts tab's screens that the other tabs open, unless given.
        if (!m_Env.contactEditing || !m_Env.contactScreens) {
            // Made when either the editor or the screens are missing, and each missing one is then
            // filled separately. If only the screens are missing, the caller's editor is still the
            // one used for the contacts tab.
            m_pImageCodec = std::make_unique<View::QtImageCodec>();
            ContactEditorEnvironment editors;
            editors.services = m_Env.services;
            editors.views = m_Env.views;
            editors.window = m_pWindow.get();
            editors.images = m_pImageCodec.get();
            editors.loop = m_Env.loop;
            m_pScreens = std::make_unique<ContactScreens>(contacts, editors);
            if (!m_Env.contactScreens)
                m_Env.contactScreens = m_pScreens.get();
            // A directory result added to the address book opens its editor over the results.
            m_pSearch->panel().resultList().setContactEditorPresenter(editors);
        }
        // When contactEditing is null the block above has run, so m_pScreens is not null here.
        contacts.editing = m_Env.contactEditing ? m_Env.contactEditing : m_pScreens.get();
        m_pContacts = std::make_unique<ContactsController>(std::move(contacts), *m_pContactsPane);
    }
    // Must follow the choice of m_Env.contactScreens above, because MakeTabLists copies that
    // pointer into the environment of both lists.
    MakeTabLists();
    // The address book's SIP addresses are watched while the window lives; their presence shows
    // in the contact lists.
    if (m_Env.userAgent && m_Env.center && m_Env.loop)
        m_pBuddies = std::make_unique<AddressBookBuddies>(*m_Env.userAgent, *m_Env.center, *m_Env.loop);
    m_pDialPad = std::make_unique<DialPadController>(*m_pWindow, m_Env.userAgent);
    // The result of keyDown tells the window whether the character was used up.
    m_pWindow->setCharacterHandler([this](char32_t c, unsigned modifiers) { return keyDown(c, modifiers); });

    if (m_Env.stateMachine && m_Env.loop) {
        ConnectionStatusDisplayer::Environment status;
        status.center = m_Env.center;
        status.views = m_Env.views;
        status.window = m_pWindow.get();
        status.strip = m_Layout.connectionStatus;
        status.services.stateMachine = m_Env.stateMachine;
        status.services.loop = m_Env.loop;
        status.services.texts = m_Env.texts;
        // The retry countdown is written as a time of day in the user's locale.
        if (m_Env.texts && m_Env.center) {
            // Lent to m_pStatus, so it is declared before it and destroyed after it.
            m_pStatusLocale = std::make_unique<LocaleInteractor>(*m_Env.center, *m_Env.texts, userLocaleName());
            status.services.locale = m_pStatusLocale.get();
        }
        m_pStatus = std::make_unique<ConnectionStatusDisplayer>(std::move(status));
    }
    // The status pop-up's first item signs out, its second signs in; its passing item does nothing.
    m_Layout.connectionStatus.status->setAction([this] {
        // The selection is read when the action fires, so it is the item just picked.
        switch (m_Layout.connectionStatus.status->selectedIndex()) {
        case View::kOfflineItem: makeOffLine(); break;
        case View::kOnlineItem: makeOnLine(); break;
        default: break;
        }
    });

    m_OfflineMissedCalls = 0;
    // A call's failure is said in the call's panel, where it goes with the call; a sheet here would
    // outlive it.
    Observe<Note::TorvixError>([this](const Note::TorvixError::Payload& p) {
        if (!p.kWJCallIdKey)
            ShowSheet(Text("Error"), p.kWJLocalizedErrorDescriptionKey.value_or(std::string()));
    });
    // This and the next notification both end in ConnectUser, which returns quietly while there is
    // no valid account. Whichever comes too early does no harm.
    Observe<Note::UserAgentDidInitialize>([this] { ConnectUser(); });
    Observe<Note::UserAccountDidSetup>([this] { ConnectUser(); });
    Observe<Note::UserAccountChanged>([this] {
        if (m_Env.userAgent && m_pStatus)
            if (WJAccountRef account = m_Env.userAgent->account())
                m_pStatus->setExtensionLabel(account->extension());
    });
    Observe<Note::UserDidConnect>([this] {
        // Signing off clears the badge but not m_OfflineMissedCalls, so a count of 3 appears as
        // "3" again on the next connection.
        if (m_OfflineMissedCalls > 0) {
            m_Layout.missedCalls->setHidden(false);
            m_Layout.missedCalls->setEnabled(true);
            m_Layout.missedCalls->setTitle(std::to_string(m_OfflineMissedCalls));
        }
        // After connecting, the button shows no messages until a MessagesWaiting notification says
        // otherwise.
        m_Layout.voiceMessages->setEnabled(true);
        SetVoiceMessageLook("voicemail_Off", "No voice messages");
    });
    Observe<Note::UserLogoffSuccessful>([this] {
        m_Layout.missedCalls->setHidden(true);
        m_Layout.missedCalls->setEnabled(false);
        m_Layout.missedCalls->setTitle("");
        m_Layout.voiceMessages->setEnabled(false);
        m_Layout.voiceMessages->setTitle("");
        SetVoiceMessageLook("voicemail_disabled", "");
        rebuildFeatureIndicator();
    });
    Observe<Note::UserLoggedInElsewhere>([this] {
        if (m_Env.userAgent && m_Env.userAgent->hasActiveCalls())
            ShowSheet(Text("kCODMessageInfo"), Text("kExtensionLoggedInElseWhereWhileOnActiveCall"));
        else
            ShowSheet(Text("Disconnecting..."), Text("kExtensionLoggedInElseWhere"));
    });
    Observe<Note::CallEnded>([this](const Note::CallEnded::Payload& p) {
        // Without the callback no ended call counts as missed.
        if (m_Env.isMissedIncomingCall && m_Env.isMissedIncomingCall(p))
            AddMissedCall();
    });
    Observe<Note::MessagesWaiting>([this](const Note::MessagesWaiting::Payload& p) {
        // Absent values count as not waiting and as an unknown number, -1. An unknown number with
        // messages waiting lights the button but leaves its title empty.
        const bool waiting = p.WJMessageWaitingKey.value_or(false);
        const int count = p.kWJNewVoiceMessagesKey.value_or(-1);
        if (waiting)
            SetVoiceMessageLook("voicemail_On", "New voice message");
        else
            SetVoiceMessageLook("voicemail_Off", "No voice messages");
        // The server's count of new messages beside the button, as the missed calls have theirs.
        if (waiting && count > 0) {
            m_Layout.voiceMessages->setTitle(std::to_string(count));
            // With 4 new messages the title is "4" and the tip names the number; with 1 the tip
            // set above, "New voice message", stays.
            if (count > 1) {
                std::string tip = Text("%d new voice messages");
                // The number is put in by text replacement, so a translation without "%d" is shown
                // unchanged instead of being misread as a format.
                if (auto at = tip.find("%d"); at != std::string::npos)
                    tip.replace(at, 2, std::to_string(count));
                m_Layout.voiceMessages->setToolTip(tip);
            }
        } else {
            m_Layout.voiceMessages->setTitle("");
        }
    });
    Observe<Note::NoVoiceMailNumber>([this] {
        ShowSheet(Text("kNoVoiceMailNumberConfigured"), Text("kNoVoiceMailNumberConfiguredAlertMessage"));
    });
    Observe<Note::FeatureButtonsUpdated>([this] { rebuildFeatureIndicator(); });
    Observe<Note::LoginLocationChanged>([this] { rebuildFeatureIndicator(); });
    Observe<Note::RecentsCleared>([this] { HideMissedCallBadge(); });
    // The recent-calls list lends its filter menu to its tab while it is on screen.
    Observe<Note::ShowRecentFilter>([this](const Note::ShowRecentFilter::Payload& p) {
        View::IMenu* menu = p.kRecentFiltermenu.value_or(nullptr);
        if (!menu)
            return;
        const int index = kRecentsContentType - View::kFirstTabContentType;
        // The menu is set before the image is updated, because the image name depends on whether
        // the tab has a menu.
        m_Layout.tabBar->setTabMenu(index, menu);
        UpdateTabImage(index);
    });
    Observe<Note::HideRecentFilter>([this] {
        const int index = kRecentsContentType - View::kFirstTabContentType;
        // The tab must let go of the menu here, since it was only lent while the list was on
        // screen.
        m_Layout.tabBar->setTabMenu(index, nullptr);
        UpdateTabImage(index);
    });
    Observe<Note::WillOpenSearchResults>([this] {
        m_Layout.tabBar->setHidden(true);
        // Opening results from the normal window goes from mode 1 to 2 here. From the compact
        // window mode 3 is kept, with the panel's animation off, and DidOpenSearchResults makes it
        // 4 and raises the height.
        if (mode() == 1)
            SetMode(2);
        else if (mode() == 3)
            m_pSearch->panel().setNeedsAnimation(false);
        // The results take the content's place in the window's column as they slide in: it goes
        // first, where a panel drawn over it would hide it.
        if (mode() == 2)
            HideTabContent();
    });
    Observe<Note::DidOpenSearchResults>([this] {
        m_Layout.tabBar->setHidden(true);
        switch (mode()) {
        // Mode 1 is still handled here, so the content is hidden even if the mode was not changed
        // before the results opened. For mode 2 hiding again is harmless: ShowTabList reports a
        // disappearance once.
        case 1: SetMode(2); [[fallthrough]];
        case 2: HideTabContent(); break;
        case 3: ChangeToCompactSearchMode(); break;
        default: break;
        }
    });
    Observe<Note::WillCloseSearchResults>([this] {
        m_Layout.tabBar->setHidden(false);
        // The reverse of opening: 2 becomes 1, and 4 becomes 3 with the window shrinking back.
        if (mode() == 2)
            SetMode(1);
        else if (mode() == 4)
            ChangeToCompactMode();
    });
    Observe<Note::DidCloseSearchResults>([this] {
        m_Layout.tabBar->setHidden(false);
        switch (mode()) {
        case 2: SetMode(1); [[fallthrough]];
        // The tab's content returns once the results have closed, taken from the stored content
        // type, which searching leaves alone.
        case 1: ShowContent(contentType()); break;
        case 3: m_pSearch->panel().setNeedsAnimation(true); break;
        case 4: ChangeToCompactMode(); break;
        default: break;
        }
    });

    m_Layout.missedCalls->setHidden(true);
    m_Layout.missedCalls->setEnabled(false);
    m_Layout.voiceMessages->setEnabled(false);
    SetVoiceMessageLook("voicemail_disabled", "");
    m_Layout.profilePicture->setImageName("image_75x75");
    rebuildFeatureIndicator();

    // The mode a window was left in with search results open starts without them.
    const int stored = mode();
    // Both compact modes start as 3: a stored 4 loses its results and gets the compact height.
    if (stored == 3 || stored == 4) {
        m_Layout.tabBar->deselectAll();
        m_pWindow->setHeight(compactHeight());
        SetMode(3);
        ShowContent(1);
    } else {
        m_pWindow->setHeight(normalHeight());
        // Any other stored value, 2 included, starts as mode 1. Because the mode is already 1,
        // ChangeToNormalMode returns at once in the show calls below, so the height has to be set
        // here.
        SetMode(1);
        switch (contentType()) {
        case 1:
            m_Layout.tabBar->deselectAll();
            ShowContent(1);
            break;
        case 2: showFavorites(); break;
        case 3: showRecents(); break;
        case 4: showContacts(); break;
        case 5: showDialPad(); break;
        default: break;
        }
    }
    // Needed for the compact start, which sets its mode directly and so bypasses the refresh in
    // ChangeToCompactMode.
    ValidateMenus();
    ShowTabToolTips();
    WJCoreLogger::logTraceInMethod(__PRETTY_FUNCTION__, "COMPLETED\n");
}

// Reached from showWindow and from two observers, so it may run several times; each run with a
// valid account posts another sign-in request.
void MainController::ConnectUser()
{
    if (!m_Env.userAgent)
        return;
    WJAccountRef account = m_Env.userAgent->account();
    if (!account || !account->isValid())
        return;
    if (!account->extension().empty() && m_pStatus)
        m_pStatus->setExtensionLabel(account->extension());
    Note::UserRequestToLogin::post(*m_Env.center);
}

void MainController::ShowSheet(const std::string& title, const std::string& message)
{
    auto alert = m_Env.views->makeAlert(m_pWindow.get(), "Error");
    alert->setTitle(title);
    alert->setMessageText(message); // shown as it stands, never as a format
    alert->addButton(Text("kOK"));
    // Kept until a later sheet finds it closed: an alert is never freed inside its own callback.
    std::erase_if(m_Sheets, [](const std::unique_ptr<View::IAlert>& a) { return !a->isShown(); });
    alert->beginSheet();
    // Added after the sweep, which drops whatever is not shown. Moving the pointer leaves the
    // alert itself at the same address.
    m_Sheets.push_back(std::move(alert));
}

void MainController::AddMissedCall()
{
    const std::string title = m_Layout.missedCalls->title();
    // The count is read back from the badge's title: empty gives 1, "7" gives 8, and "99" gives
    // 100, which is cut back to 99.
    int count = title.empty() ? 1 : std::atoi(title.c_str()) + 1;
    if (count > kMaxMissedCalls)
        count = kMaxMissedCalls;
    m_OfflineMissedCalls = count;
    m_Layout.missedCalls->setHidden(false);
    m_Layout.missedCalls->setEnabled(true);
    m_Layout.missedCalls->setTitle(std::to_string(count));
}

void MainController::HideMissedCallBadge()
{
    m_Layout.missedCalls->setHidden(true);
    m_Layout.missedCalls->setEnabled(false);
    m_Layout.missedCalls->setTitle("");
    // The count is cleared with the badge; otherwise the next UserDidConnect would bring the badge
    // back.
    m_OfflineMissedCalls = 0;
}

void MainController::SetVoiceMessageLook(const char* image, const char* toolTip)
{
    m_Layout.voiceMessages->setImageName(image);
    // An empty toolTip removes the tip without a lookup; toolTip must not be null because its
    // first character is read.
    m_Layout.voiceMessages->setToolTip(*toolTip ? Text(toolTip) : std::string());
}

void MainController::rebuildFeatureIndicator()
{
    const std::string tip =
        FeatureIndicatorTooltipBuilder(m_Env.userAgent, m_Env.stateMachine, m_Env.preferences, m_Env.texts).buildTooltip();
    m_Layout.featureIndicator->setToolTip(tip);
    // An empty tooltip means there is nothing to indicate, so text and image change together. The
    // button stays disabled either way: it informs and takes no press.
    m_Layout.featureIndicator->setImageName(tip.empty() ? "featuresIndicator_Inactive" : "featuresIndicator_active");
    m_Layout.featureIndicator->setEnabled(false);
}

void MainController::ChangeToCompactMode()
{
    if (mode() == 3)
        return;
    // The minimum is lifted first so that it cannot keep the window taller than the compact
    // height.
    m_pWindow->setMinimumHeight(0);
    m_pWindow->setHeight(compactHeight());
    // The mode is stored before ValidateMenus, which reads it back from the preferences; the other
    // two mode changes follow the same order.
    SetMode(3);
    ValidateMenus();
    ShowTabToolTips();
}

void MainController::ChangeToNormalMode()
{
    // Mode 2 is not stopped here: it becomes 1, just as 3 and 4 do.
    if (mode() == 1)
        return;
    m_pWindow->setHeight(normalHeight());
    SetMode(1);
    ValidateMenus();
    ShowTabToolTips();
}

void MainController::ChangeToCompactSearchMode()
{
    if (mode() == 4)
        return;
    // The results need the room of the tab content, so the compact window takes the normal height
    // while they are open.
    m_pWindow->setHeight(normalHeight());
    SetMode(4);
    ValidateMenus();
    ShowTabToolTips();
}

void MainController::MakeTabLists()
{
    // Without these the lists and their areas stay null; ShowTabList then returns at once and
    // ShowContent falls back to the tab's name.
    if (!m_Env.services || !m_Env.texts || !m_Env.center)
        return;
    ContactScreensEnvironment e;
    e.ui.window = m_pWindow.get();
    e.ui.views = m_Env.views;
    e.ui.center = m_Env.center;
    e.ui.texts = m_Env.texts;
    e.ui.userAgent = m_Env.userAgent;
    e.ui.loop = m_Env.loop;
    e.services = m_Env.services;
    e.screens = m_Env.contactScreens;
    e.recentsPath = m_Env.recentsPath;
    e.now = m_Env.now;
    m_pFavoritesArea = &m_pWindow->addSlideContainer("Favorites content");
    // Starts hidden to agree with m_FavoritesShown being false, so that the first showing counts
    // as an appearance.
    m_pFavoritesArea->setHidden(true);
    m_pFavorites = std::make_unique<FavoritesController>(e, *m_pFavoritesArea);
    m_pRecentsArea = &m_pWindow->addSlideContainer("Recents content");
    m_pRecentsArea->setHidden(true);
    m_pRecents = std::make_unique<RecentNavigationController>(e, *m_pRecentsArea);
}

// wasShown is the caller's flag and is updated here. The top screen is told only when the state
// changes, so repeated calls with the same value send it nothing.
void MainController::ShowTabList(WJNavigationController* stack, View::ISlideContainer* area, bool shown, bool& wasShown)
{
    if (!stack || !area)
        return;
    area->setHidden(!shown);
    // The screen on top hears that it shows (the recents list then keeps its times fresh).
    if (shown && !wasShown)
        stack->topViewController()->viewWillAppear(false);
    else if (!shown && wasShown)
        stack->topViewController()->viewDidDisappear(false);
    wasShown = shown;
}

void MainController::HideTabContent()
{
    // Hides the panes without touching the mode or the stored content type, so
    // ShowContent(contentType()) can restore them.
    m_pContent->setHidden(true);
    m_pDialPad->setHidden(true);
    if (m_pContactsPane)
        m_pContactsPane->setHidden(true);
    ShowTabList(m_pFavorites.get(), m_pFavoritesArea, false, m_FavoritesShown);
    ShowTabList(m_pRecents.get(), m_pRecentsArea, false, m_RecentsShown);
}

// Shows the pane of one type and hides the others; type 1 matches none, which leaves the content
// area empty.
void MainController::ShowContent(int type)
{
    // Indexed by content type, with two fillers for 0 and 1. It is read only for a placeholder, so
    // the index is 2, 3 or 4 and type 5 does not reach it.
    static const char* names[] = {"", "", "Favorites", "Recents", "Contacts"};
    m_pDialPad->setHidden(type != 5);
    if (m_pContactsPane)
        m_pContactsPane->setHidden(type != 4);
    ShowTabList(m_pFavorites.get(), m_pFavoritesArea, type == 2, m_FavoritesShown);
    ShowTabList(m_pRecents.get(), m_pRecentsArea, type == 3, m_RecentsShown);
    const bool placeholder = (type == 2 && !m_pFavorites) || (type == 3 && !m_pRecents) || (type == 4 && !m_pContacts);
    m_pContent->setHidden(!placeholder);
    // Until the lists are part of the window, each tab shows its name only.
    m_pContent->setText(placeholder ? Text(names[type]) : std::string());
}

std::string TabBarButtonImageFactory::selectedImage() const
{
    const int index = m_Type - View::kFirstTabContentType;
    if (m_Type != kRecentsContentType)
        return m_TabBar.selectedImageName(index);
    // A recents tab with a menu that is closed gives "recentsButton_withDropdown_BT"; with the
    // menu open the ending is "_AT".
    return std::string("recentsButton") + (m_TabBar.tabMenu(index) ? "_withDropdown" : "_noDropdown") +
           (m_TabBar.isDropDownActive(index) ? "_AT" : "_BT");
}

void MainController::UpdateTabImage(int index)
{
    View::ITabBar& bar = *m_Layout.tabBar;
    // For tabs other than recents the factory returns the name the tab already has, so the call
    // changes nothing for them.
    bar.setSelectedImageName(index, TabBarButtonImageFactory(bar, index + View::kFirstTabContentType).selectedImage());
}

void MainController::changeContent(int type)
{
    // Stored first, because menu validation and the closing of search results read the type from
    // the preferences.
    m_Env.preferences->setObject(kMainWindowContentType, type);
    // The tab is selected only if it is not already, so a change that began with a press on the
    // tab does not select it again.
    if (type >= View::kFirstTabContentType && m_Layout.tabBar->selectedIndex() != type - View::kFirstTabContentType)
        m_Layout.tabBar->selectTab(type - View::kFirstTabContentType);
    // The dial pad takes its own path: it moves the keyboard focus to button 0 and returns before
    // MainwindowTabChanged is posted.
    if (type == 5) {
        ShowContent(5);
        if (View::IButton* zero = m_pDialPad->button(0))
            m_pWindow->makeFirstResponder(*zero);
        ChangeToNormalMode();
        ValidateMenus();
        ShowTabToolTips();
        return;
    }
    Note::MainwindowTabChanged::post(*m_Env.center);
    if (type == 1) {
        m_Layout.tabBar->deselectAll();
        ChangeToCompactMode();
        ShowContent(1);
    } else {
        ShowContent(type);
        // Opening the recents counts as having seen the missed calls, so the badge and its count
        // are cleared.
        if (type == 3)
            HideMissedCallBadge();
        ChangeToNormalMode();
    }
    // Not redundant with the mode changes above: going from Favorites to Recents stays in mode 1,
    // where ChangeToNormalMode returns before refreshing anything.
    ValidateMenus();
    ShowTabToolTips();
}

// These numbers are the content types kept in the preferences; 1 stands for no tab and the compact
// window.
void MainController::showFavorites() { changeContent(2); }
void MainController::showRecents() { changeContent(3); }
void MainController::showContacts() { changeContent(4); }
void MainController::showDialPad() { changeContent(5); }
void MainController::switchToCompactMode() { changeContent(1); }

// Posts the request without looking at the account, unlike ConnectUser.
void MainController::makeOnLine() { Note::UserRequestToLogin::post(*m_Env.center); }

void MainController::makeOffLine()
{
    bool go = true;
    if (m_Env.userAgent && m_Env.userAgent->hasActiveCalls()) {
        // The pop-up already shows the picked item although the connection has not changed, so the
        // current state redraws the strip before the question is asked.
        if (m_pStatus && m_pStatus->connectionUIState())
            m_pStatus->connectionUIState()->updateUI();
        // The second button's response, kFirstButtonResponse + 1, keeps the user signed in; any
        // other answer, or having no alert callback, goes on to sign out.
        go = !m_Env.goOfflineAlert || m_Env.goOfflineAlert() != View::IAlert::kFirstButtonResponse + 1;
    }
    if (go)
        Note::UserRequestToLogoff::post(*m_Env.center);
}

void MainController::voiceMail()
{
    if (m_Env.userAgent)
        m_Env.userAgent->placeCallToVoiceMail();
}

bool MainController::keyDown(char32_t c, unsigned modifiers)
{
    // The search field is asked first, so its own key equivalents win over dialling.
    if (m_pSearch && m_pSearch->field().performKeyEquivalent(c, modifiers))
        return true;
    int code = -1;
    // Star and hash are accepted with modifiers, since many keyboards need Shift to type them. A
    // digit counts only without Shift, Control, Option or Command, and '7' becomes code 7.
    if (c == U'*')
        code = kStarKey;
    else if (c == U'#')
        code = kHashKey;
    else if (c >= U'0' && c <= U'9' && !(modifiers & (View::kShiftKey | View::kControlKey | View::kOptionKey | View::kCommandKey)))
        code = int(c - U'0');
    // False tells the window that the key was not used, also when there is no user agent to dial
    // with.
    if (code < 0 || !m_Env.userAgent)
        return false;
    m_Env.userAgent->digitPressed(code);
    return true;
}

bool MainController::validateMenuItem(int tag) const
{
    // The validator is made anew from the stored values on each call, so it cannot lag behind a
    // change of mode or tab.
    return WindowMenuItemValidator(mode(), contentType()).isValidMenuItem(tag);
}

// The tabs say what a press does: in compact mode that it brings the list back, on the selected tab
// that it hides the list.
void MainController::ShowTabToolTips()
{
    View::ITabBar& bar = *m_Layout.tabBar;
    // A negative index means no tab is selected, and every tab gets the "shows" tip. With tab 1
    // selected, tab 1 gets the "hides" tip and the others have theirs cleared.
    const int selected = bar.selectedIndex();
    for (int i = 0; i < int(bar.tabs().size()); ++i)
        bar.setTabToolTip(i, selected < 0 ? Text("kTabShowsListToolTip") : i == selected ? Text("kTabHidesListToolTip") : std::string());
}

void MainController::ValidateMenus()
{
    // Has to run after each change of mode or content type, since the items do not follow the
    // preferences by themselves.
    for (auto& [tag, item] : m_WindowItems)
        item->setEnabled(validateMenuItem(tag));
}

} // namespace Client
