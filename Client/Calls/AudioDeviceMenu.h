#pragma once
// The menu bar's audio device menu: under a disabled heading per role the microphones, speakers
// and ringers that the user agent knows, indented, the selected one of each role checked, the
// preferred and the default one named so; choosing an unchecked device selects it, and the last
// item opens the preferred device window. The marks move only when the user agent reports the new
// selection. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Client/Calls/AudioDeviceInteractor.h"
#include "Client/Calls/PreferredDeviceWindow.h"
#include "Client/platform/Localizer.h"
#include "Client/view/Views.h"

namespace Client::Calls {

// One device item of the menu and the device it stands for.
struct AudioDeviceMenuEntry {
    View::IMenuItem* item;
    AudioDeviceRole role;
    WJAudioDeviceRef device;
};

class AudioDeviceMenuBuilder {
public:
    // Appends the headings, the devices of the agent's lists, the separators and the "Preferred
    // Devices" item; choosing a device item runs chooseDevice with its entry's index.
    static std::vector<AudioDeviceMenuEntry> buildAudioDevicesMenu(View::IMenu& menu, UserAgent& agent,
                                                                   const Localizer* texts,
                                                                   const std::function<void(size_t)>& chooseDevice,
                                                                   const std::function<void()>& preferredDevices);
};

class AudioDeviceMenuController final : public AudioDeviceDelegate {
public:
    using Environment = AudioDeviceEnvironment;
    // The menu stays as it is until the first device report; it and the environment outlive the
    // controller.
    AudioDeviceMenuController(Environment environment, View::IMenu& menu);
    ~AudioDeviceMenuController() override;
    AudioDeviceMenuController(const AudioDeviceMenuController&) = delete;
    AudioDeviceMenuController& operator=(const AudioDeviceMenuController&) = delete;

    View::IMenu& audioMenu() { return m_Menu; }
    const std::vector<AudioDeviceMenuEntry>& entries() const { return m_Entries; }
    // Made on first use and kept; null until then.
    PreferredDeviceWindowController* preferredDeviceWindowController() { return m_pPreferredWindow.get(); }
    void showPreferredDeviceWindow();
    // Fills the menu from the agent's lists as they stand (a controller made after the first
    // device report has heard none).
    void loadDevicesMenu() { LoadDevicesMenu(); }

    void audioDevicesListInitialized() override { LoadDevicesMenu(); }
    void audioDeviceListChanged() override { LoadDevicesMenu(); }
    void defaultMicrophoneChanged() override { LoadDevicesMenu(); }
    void defaultSpeakerChanged() override { LoadDevicesMenu(); }
    void defaultRingerChanged() override { LoadDevicesMenu(); }
    void microphoneSelectionChanged(const WJAudioDeviceRef&) override { UpdateAudioDeviceSelection(); }
    void speakerSelectionChanged(const WJAudioDeviceRef&) override { UpdateAudioDeviceSelection(); }
    void ringerSelectionChanged(const WJAudioDeviceRef&) override { UpdateAudioDeviceSelection(); }
    void microphonePreferenceChanged(const WJAudioDeviceRef&) override { UpdateAudioDeviceTag(); }
    void speakerPreferenceChanged(const WJAudioDeviceRef&) override { UpdateAudioDeviceTag(); }
    void ringerPreferenceChanged(const WJAudioDeviceRef&) override { UpdateAudioDeviceTag(); }

private:
    void LoadDevicesMenu();
    void UpdateAudioDeviceTag();
    void UpdateAudioDeviceSelection();
    void ChangeDevice(size_t entry);
    std::string Text(const char* key) const;

    Environment m_Env;
    View::IMenu& m_Menu;
    std::vector<AudioDeviceMenuEntry> m_Entries;
    std::unique_ptr<PreferredDeviceWindowController> m_pPreferredWindow;
    AudioDeviceInteractor m_Interactor;
};

} // namespace Client::Calls
