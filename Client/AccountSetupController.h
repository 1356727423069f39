#pragma once
// The account set-up window of a first start, or of settings whose account cannot be used as it
// stands: server, extension, optional voice-mail number, password, domain, SIP mode and transport. Save checks the required fields (a marker beside each
// empty one, the cursor in the first) and hands the account to the user agent, which stores it;
// Quit ends the application, as there is nothing to do without an account. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "Client/platform/Localizer.h"
#include "Client/view/Views.h"
#include "useragent/UserAgentTypes.h"

class UserAgent;

namespace Client {

class AccountSetupController {
public:
    // What the set-up's fields start with (a site's or the demo's account); each empty one starts
    // empty.
    struct Suggestion {
        std::string server, extension, domain, password;
    };
    struct Environment {
        View::IViewFactory* views = nullptr;
        UserAgent* userAgent = nullptr;
        std::function<void()> terminate; // quits the application
        Suggestion suggestion;
        // What the stored settings held of an account that could not be used: its fields go before
        // the suggestion's, and the window says what was missing and why.
        WJStoredAccount stored;
        const Localizer* texts = nullptr;
    };

    // The suggestion in a file of "key=value" lines (server, extension, domain, password); nothing
    // from a file that is missing, not a regular file of this user's, readable by others or over
    // 4 KiB, since it may hold a password.
    static Suggestion suggestionFromFile(const std::string& path);

    explicit AccountSetupController(Environment environment);

    // Makes the window the first time, then shows it.
    void showWindow();
    void saveSetupAccountInformation();
    bool validateAccountSetupFields();
    // Whether the server, extension, password or domain is still empty.
    bool missingRequiredField() const;
    void closeAccountSetupWindow();

    View::IWindow* window() { return m_pWindow.get(); }
    const View::AccountSetupLayout& layout() const { return m_Layout; }

private:
    void WindowDidLoad();
    // The stored account's fields, then the suggestion's where it has none.
    void FillFields();
    std::string Text(const char* key) const;

    Environment m_Env;
    std::unique_ptr<View::IWindow> m_pWindow;
    View::AccountSetupLayout m_Layout{};
};

} // namespace Client
