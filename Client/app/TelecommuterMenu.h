#pragma once
// The telecommuter menu: where calls are taken. Its first entry opens the location editor; then
// "My Computer" and the stored locations, each with the image of its type, enabled only while
// logged in and disabled while calls last (until the last one ends). The entry of the phone in
// effect carries the on state, matched by title. Choosing an entry switches the user agent to that
// phone's number, or back to this computer. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/platform/Localizer.h"
#include "Client/platform/LoginLocations.h"
#include "Client/platform/Notifications.h"
#include "Client/platform/StateMachine.h"
#include "Client/view/Views.h"

class UserAgent;

namespace Client {

inline constexpr const char* kLocationKeyEquivalent = "l";
inline constexpr const char* kLoginLocationChanged = Note::LoginLocationChanged::name;

// Builds the entries of one rebuild.
class LocationMenuBuilder {
public:
    static void addEditorItem(View::IMenu& menu, const Localizer& texts, std::function<void()> action);
    // "My Computer" first, then the locations in list order; choose hears the entry's location.
    static void addLocationItems(View::IMenu& menu, const std::vector<LoginLocation>& locations, bool enabled,
                                 std::function<void(const LoginLocation&)> choose);
    // The image of a location's type; empty for a type without one.
    static std::string imageFor(const LoginLocation& location);
};

class TelecommuterMenuController {
public:
    struct Environment {
        NotificationCenter* center = nullptr;
        UserAgent* agent = nullptr;
        StateMachine* machine = nullptr;
        UserDefaults* defaults = nullptr;
        const Localizer* texts = nullptr;
        // Opens the location editor over the gateway; done runs when its sheet has ended.
        std::function<void(LocationUserDefaultsGateway& gateway, std::function<void()> done)> editLocations;
    };

    TelecommuterMenuController(Environment environment, View::IMenu& menu);
    void changeLocation(const LoginLocation& location);
    void editLocations();
    // The end of the editor's sheet, whatever its answer.
    void sheetDidEnd();
    LocationUserDefaultsGateway& locationGateway() { return *m_pGateway; }

private:
    void LoadLoginLocations();
    void ReloadLoginLocations();
    void SelectMenuItemForCurrentLocation();
    void SetAllEnabled(bool enabled);

    Environment m_Env;
    View::IMenu& m_Menu;
    std::unique_ptr<LocationUserDefaultsGateway> m_pGateway;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client
