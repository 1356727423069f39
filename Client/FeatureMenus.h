#pragma once
// The call server's features as menus: the builder that lists one group's features in a menu, the
// invocation of a chosen feature (asking for an input first when it needs one), the input sheet,
// and the Features menu that follows the calls and the feature list. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/platform/Localizer.h"
#include "Client/platform/Notifications.h"
#include "Client/view/Views.h"
#include "useragent/UserAgentTypes.h"

class UserAgent;

namespace Client {

inline constexpr int kFeatureGroupStandalone = 0;
inline constexpr int kFeatureGroupActiveCall = 1;
inline constexpr int kFeatureGroupRingingCall = 2;
inline constexpr int kFeatureGroupCallInitiation = 3;
inline constexpr const char* kFeatureInfoInputWindowOpened = Note::FeatureInfoInputWindowOpened::name;
inline constexpr const char* kFeatureInfoInputWindowClosed = Note::FeatureInfoInputWindowClosed::name;
inline constexpr const char* kTransferWindowOpen = Note::TransferWindowOpen::name;
inline constexpr const char* kTransferWindowClosed = Note::TransferWindowClosed::name;

using FeatureAction = std::function<void(const FeatureRef& feature)>;

class FeatureMenuBuilder {
public:
    FeatureMenuBuilder(UserAgent& agent, const Localizer& texts) : m_Agent(agent), m_Texts(texts) {}
    // One item per feature of the group, appended to menu; each item's action hands its feature
    // to action. Answers the number of items added.
    int appendFeatures(View::IMenu& menu, int group, const FeatureAction& action, bool enabled);
    // The items of a list of features, in the order given.
    void appendItems(View::IMenu& menu, const FeatureList& features, const FeatureAction& action, bool enabled);
    // A new menu of the group's features.
    std::unique_ptr<View::IMenu> buildMenuWithFeatureType(View::IViewFactory& views, int group,
                                                          const FeatureAction& action, bool enabled);
    std::string title(const Feature& feature) const;

private:
    UserAgent& m_Agent;
    const Localizer& m_Texts;
};

// The sheet in which the user types a feature's input; one for the application.
class InputWindowController {
public:
    InputWindowController(NotificationCenter& center, UserAgent& agent, const Localizer& texts,
                          View::IViewFactory& views, View::IWindow& mainWindow);
    ~InputWindowController();
    // Shows the sheet for the feature; the field keeps the text of its last use.
    void showInputWindow(const FeatureRef& feature);
    void confirmInputFeature();
    void endSheet();

    View::IWindow* inputFeatureWindow() { return m_pSheet.get(); }
    View::ITextField* inputValue() { return m_pValue; }
    View::ILabel* inputLabel() { return m_pLabel; }

private:
    void SheetDidEnd(int returnCode);

    NotificationCenter& m_Center;
    UserAgent& m_Agent;
    const Localizer& m_Texts;
    View::IViewFactory& m_Views;
    View::IWindow& m_MainWindow;
    std::unique_ptr<View::IWindow> m_pSheet;
    View::ILabel* m_pLabel = nullptr;
    View::ITextField* m_pValue = nullptr;
    View::IButton* m_pConfirm = nullptr;
    View::IButton* m_pCancel = nullptr;
    FeatureRef m_pMessageSender; // the feature asked for while the sheet is open
};

// Invokes a chosen feature: one that needs an input asks for it first.
class InvokeFeature {
public:
    InvokeFeature(UserAgent& agent, InputWindowController* input) : m_Agent(agent), m_pInput(input) {}
    void invokeFeature(const FeatureRef& feature);
    void invokeFeatureWithInput(const FeatureRef& feature, const std::string& input);

private:
    UserAgent& m_Agent;
    InputWindowController* m_pInput;
};

// The application's Features menu: the ringing-call group, the active-call group, then the
// call-initiation and stand-alone groups as one list sorted by title, each set apart by a separator.
// Its item in the menu bar is hidden while the menu is empty.
class FeatureMenuController {
public:
    struct Environment {
        NotificationCenter* center = nullptr;
        UserAgent* agent = nullptr;
        const Localizer* texts = nullptr;
        View::IViewFactory* views = nullptr;
        View::IWindow* mainWindow = nullptr; // where the failure alert opens
        InputWindowController* input = nullptr;
        View::IMenu* featuresMenu = nullptr;
        View::IMenuItem* featuresMenuItem = nullptr; // may be null
    };
    explicit FeatureMenuController(Environment environment);
    ~FeatureMenuController();

    bool transferWindowOpen() const { return m_bTransferWindowOpen; }
    View::IAlert* failureAlert() { return m_pAlert.get(); }
    void invokeFeature(const FeatureRef& feature);

private:
    void Recreate();
    void DisableAll();
    template <class N, class F>
    void Observe(F handler)
    {
        m_Observers.push_back(observe<N>(*m_Env.center, std::move(handler)));
    }

    Environment m_Env;
    bool m_bTransferWindowOpen = false;
    std::unique_ptr<View::IAlert> m_pAlert;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client
