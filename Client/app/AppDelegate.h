#pragma once
// The application's start and quit: the interface's defaults, the SIGABRT handler, the user
// agent's delegate; the licence agreement before anything else; then the dial helper's desktop
// entry, the licence texts, the upgrades and the user agent's start; once the core has started,
// the main window or the account set-up window. Quit signs out first when signed in and waits for
// the sign-out a bounded time, then stops the core. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/AccountSetupController.h"
#include "Client/Calls/AudioDeviceFallbackSelector.h"
#include "Client/Calls/AudioDeviceMenu.h"
#include "Client/Calls/CallQualityMetricsWindowController.h"
#include "Client/Calls/CallContactStores.h"
#include "Client/Calls/ControlsMenu.h"
#include "Client/Calls/VideoDeviceMenuController.h"
#include "Client/Calls/LineController.h"
#include "Client/ClientUpgrade.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/EulaWindowController.h"
#include "Client/app/AboutWindow.h"
#include "Client/app/DesktopServices.h"
#include "Client/app/MainController.h"
#include "Client/app/LocationEditor.h"
#include "Client/app/LogsMailComposer.h"
#include "Client/app/Preferences.h"
#include "Client/app/TelecommuterMenu.h"
#include "Client/platform/ServiceLocator.h"
#include "Client/platform/WJUserAgentDelegate.h"

namespace Client {

// The interface's registered defaults (under the user's own values).
DefaultsValue::Dictionary applicationDefaults(const Localizer& texts);

// The upgrade that each start runs: the contact layer's migrations (recent calls, then the
// directory settings), then the shell's own.
std::unique_ptr<ClientUpgrade> applicationUpgrade(ServiceLocator& locator);

// Without a power service every lock is refused; calls go on.
class NoPowerAssertions final : public IPowerAssertions {
public:
    std::optional<uint64_t> create(bool) override { return std::nullopt; }
    bool release(uint64_t, bool) override { return false; }
};

class AppDelegate final : public EulaWindowDelegate {
public:
    enum class TerminateReply { Now, Cancel, Later };
    // How long a quit waits for the sign-out before it stops the core anyway.
    static constexpr double kDisconnectTimeout = 10;
    // The same wait when the desktop session ends the program: it grants a few seconds in all.
    static constexpr double kSessionEndDisconnectTimeout = 2;

    struct Environment {
        View::IViewFactory* views = nullptr;
        ServiceLocator* locator = nullptr;
        RunLoop* loop = nullptr;
        std::string dataDir;    // the application's data (texts, images, licences)
        std::string appDataDir; // the user's application data folder
        std::string dataHome;   // the user's XDG data folder
        std::vector<std::string> dataDirs; // the system's XDG data folders (XDG_DATA_DIRS)
        std::string logDir;     // the core's log folder; the core's configuration's when empty
        std::string version;
        // Ends the application's loop with the exit code.
        std::function<void(int)> terminate;
        // The upgrades run at launch and after the core has started; none when null.
        std::function<std::unique_ptr<ClientUpgrade>()> makeUpgrade;
        DesktopServices* desktop = nullptr;
        // Whether a "kCallEnded" is of a missed incoming call that is not bridged.
        std::function<bool(const Note::CallEnded::Payload&)> isMissedIncomingCall;
        double disconnectTimeout = kDisconnectTimeout;
        // The far party of the delegate's call notifications; the address book's when null.
        ICallPartyAccess* callParties = nullptr;
        // The machine kept awake while calls last; every lock refused when null.
        IPowerAssertions* power = nullptr;
        // Whether one of the application's windows is active; a missed call marks the badge only
        // while none is.
        std::function<bool()> isApplicationActive;
        // What the preferences write the core's settings to; those panes store nothing when null.
        Config::CConfigurationManager* configuration = nullptr;
        // Opens a help page by its key; help buttons do nothing when null.
        std::function<void(const std::string& key)> openHelp;
        // The session bus: the headset service, the music players and the chat accounts; none when null.
        SessionBus* bus = nullptr;
        // Once the licence is accepted, before anything is written to the user's folders: takes the
        // settings' lock; false when another copy holds the settings, and the program ends.
        // Nothing is taken when null.
        std::function<bool()> takeSettings;
        // Then: opens the stores (the address book, the contact stores' files) off the window's
        // thread and runs its argument on it once they are open; the first window waits for that.
        // Nothing waits when null.
        std::function<void(std::function<void()> opened)> openStores;
    };

    explicit AppDelegate(Environment environment);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    void applicationDidFinishLaunching();
    // The quit request (Ctrl+Q, the menu, the session's end): answers at once or later, when the
    // sign-out is done; then the core is stopped and the loop ended.
    TerminateReply applicationShouldTerminate();
    void requestQuit();
    // The session ends the program (SIGTERM, SIGINT at log-out or shutdown): nothing is asked (an
    // open quit confirmation closes), every call is ended with its BYE, and the sign-out is waited
    // for only briefly. Repeated, it changes nothing.
    void quitForSessionEnd();
    void applicationDidBecomeActive();
    void applicationShouldHandleReopen();
    // Another program's request (a dial request) brings the program to the front before it is
    // acted on: the licence or the account set-up while one of them is open, else the main window.
    void bringToFront();
    void eulaDidAccept() override;
    void sendLogs();
    // The call quality window of the menu and the call panels; made on first use and kept.
    void showQualityMetricsPanel();
    Calls::CallQualityMetricsWindowController* qualityWindow() { return m_pQualityWindow.get(); }
    int showAlertActiveCalls();
    int goOfflineAlert();
    bool validateMenuItem() const;
    // Made on first use and kept for the run.
    void showPreferencesPanel();
    PreferencesController* preferencesController() { return m_pPreferences.get(); }
    // The Help menu's About box; made on first use and kept.
    void showAboutWindow();
    AboutWindowController* aboutWindow() { return m_pAbout.get(); }

    MainController* mainController() { return m_pMainController.get(); }
    Calls::LineController* lineController() { return m_pLineController.get(); }
    Calls::iTunesController* musicController() { return m_pMusic.get(); }
    Calls::iChatController* chatController() { return m_pChat.get(); }
    Calls::ControlsMenuController* controlsMenu() { return m_pControlsMenu.get(); }
    Calls::AudioDeviceMenuController* audioDeviceMenu() { return m_pAudioDeviceMenu.get(); }
    Calls::WJAudioDeviceFallbackSelector* audioDeviceFallbackSelector() { return m_pFallbackSelector.get(); }
    TelecommuterMenuController* telecommuterMenu() { return m_pTelecommuterMenu.get(); }
    LocationEditor* locationEditor() { return m_pLocationEditor.get(); }
    AccountSetupController* accountSetupController() { return m_pAccountSetup.get(); }
    EulaWindowController* eulaWindowController() { return m_pEulaWindow.get(); }
    View::IStatusIcon* statusIcon() { return m_pStatusIcon.get(); }
    ApplicationBadge& badge() { return m_Badge; }
    bool isTerminating() const { return m_Terminating; }
    // The error sheets shown over the main window, the last one last.
    const std::vector<std::unique_ptr<View::IAlert>>& sheets() const { return m_Sheets; }

private:
    void InitializeApplication();
    void ProcessConfigurationLoaded();
    // The first window once the stores are open, else when they are.
    void ChooseFirstWindowOnceStoresOpen();
    void ChooseFirstWindow();
    void CompleteMainPanel();
    // An alert naming the settings files set aside as damaged, when there are any.
    void ShowSettingsSetAside();
    void ProcessTorvixDidInitialize();
    void ShowSetupWindow();
    void ShowMainPanel();
    void ChangeMainWindowState();
    void MainWindowShouldClose();
    void ShutdownAfterDisconnect(const char* section);
    // Signs out and ends the program once that is done, or after the wait.
    TerminateReply BeginTermination(double disconnectTimeout);
    void ArmDisconnectTimer(double seconds);
    // The licence accepted and the line signed in: a quit signs out first.
    bool IsSignedIn() const;
    void FinishTermination();
    void ShowErrorSheet(const std::string& key);
    WJLogsMailComposer LogsComposer() const;
    void MarkLogSection(const char* section);
    std::string Text(const std::string& key) const;

    Environment m_Env;
    ContactCallParty m_CallParties;
    std::unique_ptr<WJUserAgentDelegate> m_pUserAgentDelegate;
    std::unique_ptr<MainController> m_pMainController;
    Calls::WJCallModel m_CallModel;
    // The address book and the directory of the panels, the alert and the transfer sheet.
    Calls::AddressBookCallSearch m_AddressBook;
    Calls::DirectoryCallConnector m_Directory;
    NoPowerAssertions m_NoPower;
    // The courtesies during calls; declared before the line controller that calls them, so they outlive it.
    std::unique_ptr<Calls::iTunesController> m_pMusic;
    std::unique_ptr<Calls::iChatController> m_pChat;
    // After the main controller: it goes first, taking its panels out of the main window.
    std::unique_ptr<Calls::LineController> m_pLineController;
    // The Controls menu of the main window's menu bar, over the calls' environment kept here.
    Calls::CallsEnvironment m_ControlsEnv;
    std::unique_ptr<Calls::ControlsMenuController> m_pControlsMenu;
    std::unique_ptr<Calls::CallQualityMetricsWindowController> m_pQualityWindow;
    std::unique_ptr<Calls::AudioDeviceMenuController> m_pAudioDeviceMenu;
    // Made once the user agent is started; it keeps usable devices selected for the whole run.
    std::unique_ptr<Calls::WJAudioDeviceFallbackSelector> m_pFallbackSelector;
    std::unique_ptr<Calls::VideoDeviceMenuController> m_pCameraMenu;
    std::unique_ptr<TelecommuterMenuController> m_pTelecommuterMenu;
    std::unique_ptr<LocationEditor> m_pLocationEditor; // the one opened last; after the menu, whose gateway it edits
    std::unique_ptr<AccountSetupController> m_pAccountSetup;
    std::unique_ptr<EulaWindowController> m_pEulaWindow;
    std::unique_ptr<View::IStatusIcon> m_pStatusIcon;
    ApplicationBadge m_Badge;
    std::vector<std::unique_ptr<View::IAlert>> m_Sheets;
    std::unique_ptr<PreferencesController> m_pPreferences;
    std::unique_ptr<AboutWindowController> m_pAbout;
    std::vector<ObserverToken> m_Observers;
    bool m_ObservingDisconnect = false;
    bool m_ObservingSetup = false;
    bool m_Terminating = false;
    bool m_SessionEnding = false;
    // The quit confirmation while it is open (its loop runs inside requestQuit).
    View::IAlert* m_pQuitAlert = nullptr;
    bool m_Finished = false;
    bool m_UserAgentStarted = false;
    // The first window (main or set-up) is chosen once: when the configuration is read, or at
    // "did initialize" for a core started on the main thread.
    bool m_bWindowChosen = false;
    bool m_bMainPanelPending = false;
    // The stores are opened once; until openStores has answered the first window waits.
    bool m_bStoresAsked = false;
    bool m_bStoresOpening = false;
    bool m_bFirstWindowWaits = false;
    // What a reply of the store worker may outlive.
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
    RunLoop::TimerId m_DisconnectTimer = 0;
};

} // namespace Client
