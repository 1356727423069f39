#pragma once
// The sheet in which the user keeps the list of other phones: a table of numbers with Add and
// Remove, and the name, number and type of the selected phone with the number as the dialling
// rules would dial it. Edits are stored as they are committed (another row chosen, Add, OK) and a
// removal at once; Cancel restores the list as it was when the sheet opened, and a phone in effect
// that was edited or removed meanwhile is put back in effect with its old number. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Client/platform/Localizer.h"
#include "Client/platform/LoginLocations.h"
#include "Client/platform/Notifications.h"
#include "Client/view/Views.h"

class UserAgent;

namespace Client {

inline constexpr const char* kApplyDialingRulesResponse = Note::ApplyDialingRulesResponse::name;
inline constexpr const char* kFormattedNumber = "kFormattedNumber";

class LocationEditor {
public:
    struct Environment {
        View::IViewFactory* views = nullptr;
        View::IWindow* parent = nullptr; // the sheet opens window-modal over it
        UserAgent* agent = nullptr;
        NotificationCenter* center = nullptr;
        const Localizer* texts = nullptr;
    };
    // 0: nothing selected, the empty text shown; 1: a phone selected, its details shown.
    enum State { kNoSelection = 0, kSelection = 1 };

    LocationEditor(Environment environment, LocationUserDefaultsGateway& gateway);
    ~LocationEditor();
    LocationEditor(const LocationEditor&) = delete;
    LocationEditor& operator=(const LocationEditor&) = delete;

    // Shows the sheet; ended hears 1 after OK and 0 after Cancel, once the sheet is gone.
    void beginSheet(std::function<void(int code)> ended);
    void addPhoneNumberToList();
    void removePhoneNumberFromList();
    void applyPhoneInfoChanges();
    void cancelPhoneInfoChanges();

    View::IWindow* window() { return m_pWindow.get(); }
    const View::LocationListEditorLayout& layout() const { return m_Layout; }
    int phoneTableState() const { return m_State; }
    int32_t selectedLocationID() const { return m_SelectedLocationID; }

private:
    LoginLocation& EditedLocation();
    void ReloadTable();
    void Select(int row);
    void SelectionDidChange(int row);
    void ShowState(int state);
    void ValidateControls();
    void UpdatePhoneNumberFormat();
    void SaveEditedTelecommuterLocation();
    bool ShouldLocationBeUpdated(int32_t id) const;
    void End(int code);

    Environment m_Env;
    LocationUserDefaultsGateway& m_Gateway;
    std::unique_ptr<LocationGatewayMemento> m_pMemento;
    int32_t m_SelectedLocationID = kNoLoginLocationId;
    std::optional<LoginLocation> m_Edited;
    bool m_bDirty = false;
    int m_State = kNoSelection;
    int m_Row = -1;
    bool m_bSelecting = false;
    std::unique_ptr<View::IWindow> m_pWindow;
    View::LocationListEditorLayout m_Layout{};
    std::function<void(int)> m_Ended;
    ObserverToken m_Observer;
};

} // namespace Client
