#pragma once
// The window where the user picks a preferred microphone, speaker and ringer (or none of each) and
// turns the automatic switch to them on or off. The choices are pending until OK stores them;
// Cancel stores nothing, and each opening shows the stored settings again. A stored preferred
// device that is not connected stays listed, disabled, so that it can stay the choice. The lists
// follow devices coming and going while the window lives, keeping the pending choices.
// Main thread only.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Client/Calls/AudioDeviceInteractor.h"
#include "Client/platform/Localizer.h"
#include "Client/view/Views.h"

namespace Client::Calls {

inline constexpr const char* kPreferredDeviceWindowNibName = "Preferred audio devices";
inline constexpr int kNonePreferredDeviceMenuItemTag = -1;

// One role's list: the devices in the agent's order, the stored preferred one first when it is
// not connected, then "None".
class PreferredDeviceMenuBuilder {
public:
    struct Item {
        std::string title;
        bool enabled = true;
        int tag = 0;
        WJAudioDeviceRef device; // none for "None"
    };
    WJAudioDeviceList audioDeviceList;
    WJAudioDeviceRef preferredAudioDevice;
    bool preferredAudioDeviceAvailable = false;

    std::vector<Item> buildMenu(const Localizer* texts) const;
};

class PreferredDeviceWindowController final : public AudioDeviceDelegate {
public:
    using Environment = AudioDeviceEnvironment;
    explicit PreferredDeviceWindowController(Environment environment);
    ~PreferredDeviceWindowController() override;
    PreferredDeviceWindowController(const PreferredDeviceWindowController&) = delete;
    PreferredDeviceWindowController& operator=(const PreferredDeviceWindowController&) = delete;

    // Fills the window from the stored settings and shows it.
    void displayWindow();
    bool isVisible() const;
    // Null until first shown.
    View::IWindow* window() { return m_pWindow.get(); }
    View::IPopUp* list(AudioDeviceRole role) { return m_Lists[Index(role)].popUp; }
    View::ICheckBox* automaticDeviceSwitch() { return m_pAutomaticSwitch; }
    // The pending choice of a role; none for "None".
    const WJAudioDeviceRef& pendingDevice(AudioDeviceRole role) const { return m_Lists[Index(role)].pending; }

    void confirmPreferredDeviceChanges();
    void cancelPreferredDeviceChanges();

    void microphoneAdded(const WJAudioDeviceRef&) override { Populate(AudioDeviceRole::Microphone); }
    void speakerAdded(const WJAudioDeviceRef&) override { Populate(AudioDeviceRole::Speaker); }
    void ringerAdded(const WJAudioDeviceRef&) override { Populate(AudioDeviceRole::Ringer); }
    void microphoneRemoved(const WJAudioDeviceRef& device) override { Removed(AudioDeviceRole::Microphone, device); }
    void speakerRemoved(const WJAudioDeviceRef& device) override { Removed(AudioDeviceRole::Speaker, device); }
    void ringerRemoved(const WJAudioDeviceRef& device) override { Removed(AudioDeviceRole::Ringer, device); }

private:
    struct RoleList {
        View::IPopUp* popUp = nullptr;
        std::vector<WJAudioDeviceRef> devices; // per item; none for "None"
        std::vector<int> tags;
        WJAudioDeviceRef pending;
    };
    static size_t Index(AudioDeviceRole role) { return static_cast<size_t>(role); }
    void LoadWindow();
    void SetPreferredDevice(AudioDeviceRole role);
    void Populate(AudioDeviceRole role);
    void MarkPending(RoleList& list);
    WJAudioDeviceRef DeviceSelectedInPopup(const RoleList& list) const;
    void ChangePreferred(AudioDeviceRole role);
    void UpdateSwitchEnabled();
    void Removed(AudioDeviceRole role, const WJAudioDeviceRef& device);
    void SaveChanges();
    std::string Text(const char* key) const;

    Environment m_Env;
    std::unique_ptr<View::IWindow> m_pWindow;
    std::array<RoleList, 3> m_Lists;
    View::ICheckBox* m_pAutomaticSwitch = nullptr;
    bool m_AutomaticSwitchState = false;
    AudioDeviceInteractor m_Interactor;
};

} // namespace Client::Calls
