#pragma once
// The main window after signing in: the status strip, the tab bar with its four contents, the
// missed-call badge, the voice-message button and the feature indicator, the menu bar (the
// application, Window and Features menus), typed dial digits, and the four window modes: 1 normal,
// 2 normal with search results, 3 compact, 4 compact with search results. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/Calls/DialPadController.h"
#include "Client/Calls/HeadSetControl.h"
#include "Client/ConnectionStatusDisplayer.h"
#include "Client/Contacts/AddressBookBuddies.h"
#include "Client/ContactsUI/ContactScreens.h"
#include "Client/ContactsUI/ContactsController.h"
#include "Client/ContactsUI/FavoritesController.h"
#include "Client/ContactsUI/RecentNavigationController.h"
#include "Client/ContactsUI/SearchViewController.h"
#include "Client/FeatureMenus.h"
#include "Client/platform/LocaleInteractor.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/Notifications.h"
#include "Client/platform/StateMachine.h"
#include "Client/platform/UserDefaults.h"
#include "Client/view/Views.h"

class UserAgent;

namespace Client {

inline constexpr const char* kMainWindowMode = "kMainWindowMode";
inline constexpr const char* kMainWindowContentType = "kMainWindowContentType";
inline constexpr int kMaxMissedCalls = 99;
// Heights in points: the compact window is the call area plus this; normal adds the content area.
inline constexpr int kCompactExtraHeight = 166;
inline constexpr int kTabContentHeight = 320;
inline constexpr float kMainWindowCornerRadius = 6;
// The background: top edge, 2 and 12 points below it, 5 points above the bottom, the bottom edge.
const std::vector<View::GradientStop>& mainWindowGradient();

inline constexpr int kRecentsContentType = 3;
inline constexpr const char* kRecentFilterMenuKey = kRecentFiltermenu; // a View::IMenu*

// The image that a tab shows while selected: the recent-calls tab's tells whether it has a
// drop-down menu and whether that is open; every other tab keeps the one it has.
class TabBarButtonImageFactory {
public:
    TabBarButtonImageFactory(const View::ITabBar& tabBar, int contentType) : m_TabBar(tabBar), m_Type(contentType) {}
    std::string selectedImage() const;

private:
    const View::ITabBar& m_TabBar;
    int m_Type;
};

enum class WindowMenuTag { Favorites = 100, Recents = 101, Contacts = 102, DialPad = 103, CompactMode = 104 };

class MainController {
public:
    struct Environment {
        View::IViewFactory* views = nullptr;
        NotificationCenter* center = nullptr;
        UserDefaults* preferences = nullptr;
        const Localizer* texts = nullptr;
        UserAgent* userAgent = nullptr;
        StateMachine* stateMachine = nullptr;
        RunLoop* loop = nullptr;
        // The call area's height (the line controller's view); 0 without one.
        std::function<int()> callAreaHeight;
        // Whether a "kCallEnded" notification is of a missed incoming call that is not bridged.
        std::function<bool(const Note::CallEnded::Payload&)> isMissedIncomingCall;
        // The application delegate's sign-out confirmation: the alert's response.
        std::function<int()> goOfflineAlert;
        // The application menu's actions.
        std::function<void()> showPreferences, sendLogs, showQualityMetricsPanel, quit;
        // The search field's: a new executor of a search type for a text, the address book name of
        // a party about to be called, and a call-initiation feature invoked with the field's text.
        std::function<std::shared_ptr<SearchContactExecutor>(int32_t type, const std::string& text)> makeSearchExecutor;
        std::function<void(AddressOfRecord&)> localizeAddress;
        std::function<void(const FeatureRef&, const std::string&)> invokeFeature;
        // The tabs' stores: without services the favourites, recents and contacts tabs show their
        // names only.
        ServiceFinder* services = nullptr;
        // The contact editor for the Contacts tab (none: its add and edit buttons open nothing).
        IContactEditing* contactEditing = nullptr;
        // The contacts tab's screens that the favourites and recents open (a stand-in when null).
        ContactScreenFactory* contactScreens = nullptr;
        std::string recentsPath;
        std::function<double()> now;
        // The application's session bus, on which the headset service is offered; none when null.
        SessionBus* bus = nullptr;
    };

    explicit MainController(Environment environment);
    ~MainController();
    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    // Makes the window the first time, then shows it and asks to sign in.
    void showWindow();
    View::IWindow* window() { return m_pWindow.get(); }
    const View::MainWindowLayout& layout() const { return m_Layout; }
    DialPadController* dialPad() { return m_pDialPad.get(); }
    SearchFieldController* searchField() { return m_pSearch ? &m_pSearch->field() : nullptr; }
    SearchViewController* searchView() { return m_pSearch ? &m_pSearch->panel() : nullptr; }
    View::IMenu* menu(const std::string& accessibleName);
    Calls::HeadSetControl* headSetControl() { return m_pHeadSet.get(); }
    // The window's undo stack, which the Edit menu's Undo and Redo run.
    UndoStack& undoManager() { return m_Undo; }
    FavoritesController* favorites() { return m_pFavorites.get(); }
    RecentNavigationController* recents() { return m_pRecents.get(); }
    ContactsController* contacts() { return m_pContacts.get(); }
    // The feature input sheet, which the call panels' features use too; null without a user agent.
    InputWindowController* inputWindow() { return m_pInputWindow.get(); }

    // Actions.
    void showFavorites();
    void showRecents();
    void showContacts();
    void showDialPad();
    void switchToCompactMode();
    void changeContent(int contentType);
    void makeOnLine();
    void makeOffLine();
    void voiceMail();

    int mode() const;
    int contentType() const;
    int offlineMissedCalls() const { return m_OfflineMissedCalls; }
    // A key typed into the window: true when it was dialled.
    bool keyDown(char32_t character, unsigned modifiers);
    // The Window menu's rule, by tag.
    bool validateMenuItem(int tag) const;
    void rebuildFeatureIndicator();
    // The window's height for the mode in points.
    int compactHeight() const;
    int normalHeight() const;

private:
    void Load();
    template <class N, class F>
    void Observe(F handler)
    {
        m_Observers.push_back(observe<N>(*m_Env.center, std::move(handler)));
    }
    void ConnectUser();
    void ShowSheet(const std::string& title, const std::string& message);
    void AddMissedCall();
    void HideMissedCallBadge();
    void UpdateTabImage(int index);
    void SetVoiceMessageLook(const char* image, const char* toolTip);
    void ChangeToCompactMode();
    void ChangeToNormalMode();
    void ChangeToCompactSearchMode();
    void SetMode(int mode);
    void ShowContent(int contentType);
    void HideTabContent();
    void MakeTabLists();
    void ShowTabList(WJNavigationController* stack, View::ISlideContainer* area, bool shown, bool& wasShown);
    void ValidateMenus();
    void ShowTabToolTips();
    std::string Text(const std::string& key) const;

    Environment m_Env;
    std::unique_ptr<View::IWindow> m_pWindow;
    View::MainWindowLayout m_Layout{};
    View::ILabel* m_pContent = nullptr;
    // The lists' delayed steps need a loop; a window made without one gets its own.
    std::unique_ptr<RunLoop> m_pOwnLoop;
    std::unique_ptr<DialPadController> m_pDialPad;
    std::unique_ptr<SearchArea> m_pSearch;
    View::ISlideContainer* m_pContactsPane = nullptr;
    std::unique_ptr<View::IImageCodec> m_pImageCodec;
    std::unique_ptr<ContactScreens> m_pScreens;
    std::unique_ptr<ContactsController> m_pContacts;
    std::unique_ptr<LocaleInteractor> m_pStatusLocale;
    std::unique_ptr<ConnectionStatusDisplayer> m_pStatus;
    std::unique_ptr<AddressBookBuddies> m_pBuddies;
    std::vector<std::pair<int, View::IMenuItem*>> m_WindowItems;
    View::IMenu* m_pFeaturesMenu = nullptr;
    std::vector<std::unique_ptr<View::IAlert>> m_Sheets;
    std::vector<ObserverToken> m_Observers;
    std::unique_ptr<Calls::UserAgentSelectedAudioDevices> m_pSelectedDevices;
    std::unique_ptr<Calls::HeadSetControl> m_pHeadSet;
    int m_OfflineMissedCalls = 0;
    UndoStack m_Undo;
    View::ISlideContainer* m_pFavoritesArea = nullptr;
    View::ISlideContainer* m_pRecentsArea = nullptr;
    std::unique_ptr<FavoritesController> m_pFavorites;
    std::unique_ptr<RecentNavigationController> m_pRecents;
    bool m_FavoritesShown = false, m_RecentsShown = false;
    // Last: they reach the window's Features menu.
    std::unique_ptr<InputWindowController> m_pInputWindow;
    std::unique_ptr<FeatureMenuController> m_pFeatureMenu;
};

} // namespace Client
