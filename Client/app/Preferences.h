#pragma once
// The preferences window: a toolbar with one item per pane (General, Account, Dialing Rules,
// Directory, Emergency, Advanced) over the pane's content. There is no OK or Apply: a pane stores a
// control's value in its action and a field's when the field ends editing (losing the focus,
// Return, the window closing or another window becoming the active one). General and Directory
// store in the user defaults; Account hands an edited copy of the account to the user agent;
// Dialing Rules, Emergency and Advanced write the core's configuration directly. A pane reads its
// values once, when it is first shown. Main thread only.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/Calls/ChatStatusControl.h"
#include "Client/platform/Notifications.h"
#include "Client/platform/ServiceLocator.h"
#include "Client/view/Views.h"

namespace Config {
class CConfigurationManager;
}
class WJAccount;

namespace Client {

struct PreferencesEnvironment {
    View::IViewFactory* views = nullptr;
    ServiceLocator* locator = nullptr;
    // The core's configuration, written by the dialling, emergency and advanced panes.
    Config::CConfigurationManager* configuration = nullptr;
    // Opens the help page for a help button's key (its tag in decimal).
    std::function<void(const std::string& key)> openHelp;
    // The chat application named in the General pane; the stand-in when null.
    const IChatStatusControl* chatStatus = nullptr;
};

// One pane: its view is made, and its values read, the first time it is asked for.
class PreferencePane {
public:
    virtual ~PreferencePane() = default;
    View::IPanel& view();
    bool isLoaded() const { return m_pView != nullptr; }
    // The field that takes the focus when the pane is chosen; null when it has none.
    View::IControl* firstField(const std::string& accessibleName);

protected:
    PreferencePane(PreferencesEnvironment& env, std::string name, int helpTag);
    // Makes the controls in tab order and reads the values.
    virtual void Load(View::IPanel& panel) = 0;
    std::string Text(const std::string& key) const;
    void AddHelpButton(View::IPanel& panel, const std::string& name);

    PreferencesEnvironment& m_Env;

private:
    std::string m_Name;
    int m_HelpTag;
    std::unique_ptr<View::IPanel> m_pView;
};

class GeneralPreferences final : public PreferencePane {
public:
    explicit GeneralPreferences(PreferencesEnvironment& env) : PreferencePane(env, "General preferences", 1) {}

private:
    void Load(View::IPanel& panel) override;
    View::ICheckBox* m_pDisplayAlerts = nullptr;
    View::ICheckBox* m_pManageChatStatus = nullptr;
    View::ITextField* m_pStatusMessage = nullptr;
};

class AccountPreferences final : public PreferencePane {
public:
    // Follows the login state from creation on.
    explicit AccountPreferences(PreferencesEnvironment& env);

private:
    void Load(View::IPanel& panel) override;
    void LoadPreservedAccountDetails();
    void ValidateControls();
    // Takes a copy of the user agent's account (a new one when it has none), lets edit change it
    // and hands it over only while no login is under way.
    void Store(const std::function<void(WJAccount&)>& edit);

    std::vector<ObserverToken> m_Observers;
    View::ITextField* m_pServer = nullptr;
    View::ITextField* m_pExtension = nullptr;
    View::ITextField* m_pVoiceMail = nullptr;
    View::ITextField* m_pPassword = nullptr;
    View::ITextField* m_pDomain = nullptr;
    View::IPopUp* m_pMode = nullptr;
    View::IPopUp* m_pTransport = nullptr;
    View::ILabel* m_pAlert = nullptr;
    View::ILabel* m_pServerProblem = nullptr; // why the typed server address is refused
    std::string m_PendingVoiceMail;
    bool m_bVoiceMailPending = false;
};

class LDAPPreferences final : public PreferencePane {
public:
    explicit LDAPPreferences(PreferencesEnvironment& env) : PreferencePane(env, "Directory preferences", 3) {}
    // The scope pop-up's items are the stored scope values in this order.
    static constexpr std::array<int, 4> kScopeTags = {0, 2, 4, 6};

private:
    void Load(View::IPanel& panel) override;
    View::ITextField* m_pUser = nullptr;
    View::ITextField* m_pPassword = nullptr;
};

class DialingRulesPreferences final : public PreferencePane {
public:
    explicit DialingRulesPreferences(PreferencesEnvironment& env) : PreferencePane(env, "Dialing rules preferences", 4) {}

private:
    void Load(View::IPanel& panel) override;
    void ShowEnabled(bool enabled);
    void AnnounceDialPlan();

    std::vector<View::ITextField*> m_Fields;
    View::ITextField* m_pAreaCode = nullptr;
    View::ICheckBox* m_pIncludeArea = nullptr;
    View::ICheckBox* m_pEnable = nullptr;
};

class EmergencyPreferences final : public PreferencePane {
public:
    explicit EmergencyPreferences(PreferencesEnvironment& env) : PreferencePane(env, "Emergency preferences", 5) {}

private:
    void Load(View::IPanel& panel) override;
};

class AdvancedPreferences final : public PreferencePane {
public:
    explicit AdvancedPreferences(PreferencesEnvironment& env) : PreferencePane(env, "Advanced preferences", 6) {}
    // The radio cells: no marking, and the value in the field.
    static constexpr int kNoMarkingTag = 1;
    static constexpr int kValueTag = 2;

private:
    void Load(View::IPanel& panel) override;
};

class PreferencesController {
public:
    explicit PreferencesController(PreferencesEnvironment env);
    ~PreferencesController();
    PreferencesController(const PreferencesController&) = delete;
    PreferencesController& operator=(const PreferencesController&) = delete;

    // Makes the window on first use (showing General), then shows it with the pane last chosen and
    // puts the focus in that pane's first field.
    void showWindow();
    // The toolbar's action: the pane of the tag, its title and its first field; an unknown tag
    // empties the content and titles the window for the whole application.
    void changeView(int tag);
    void changeMakeFirstResponder();
    // Ends the editing of the field in use, then closes; a refused value does not keep it open.
    void windowShouldClose();
    View::IWindow* window() { return m_pWindow.get(); }

private:
    PreferencePane* PaneForTag(int tag, std::string* title, std::string* firstField);
    void LoadAllPreferencesInformation();

    PreferencesEnvironment m_Env;
    GeneralPreferences m_General;
    AccountPreferences m_Account;
    DialingRulesPreferences m_DialingRules;
    LDAPPreferences m_Directory;
    EmergencyPreferences m_Emergency;
    AdvancedPreferences m_Advanced;
    std::unique_ptr<View::IWindow> m_pWindow;
    View::IToolBar* m_pToolBar = nullptr;
    PreferencePane* m_pShown = nullptr;
};

} // namespace Client
