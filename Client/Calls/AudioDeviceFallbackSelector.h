#pragma once
// Keeps usable audio devices selected: the user's preferred set when it is present and no call is
// on, else the default device of each role left without one. During a call a preferred microphone
// or speaker plugged in is not switched to; an alert says it was detected. The application holds
// the one selector from its start. Main thread only.

#include <functional>
#include <memory>

#include "Client/Calls/AudioDeviceInteractor.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/UserDefaults.h"
#include "Client/view/Views.h"

namespace Client::Calls {

// Set once the first device list has been handled: later starts may select the preferred devices.
inline constexpr const char* kAlreadyLaunchedForFirstTime = "kAlreadyLaunchedForFirstTime";

// How each role takes part in the rules: whether a preferred device of it plugged in during a call
// shows the alert, and whether its removal can make the preferred set unavailable.
struct FallbackRoleRule {
    AudioDeviceRole role;
    bool alertsWhenAddedOnCall;
    bool inPreferredSet;
};
inline constexpr FallbackRoleRule kFallbackRoleRules[] = {
    {AudioDeviceRole::Microphone, true, true},
    {AudioDeviceRole::Speaker, true, true},
    {AudioDeviceRole::Ringer, false, false},
};

class WJAudioDeviceFallbackSelector final : public AudioDeviceDelegate {
public:
    struct Environment : AudioDeviceEnvironment {
        UserDefaults* defaults = nullptr;
        // The window the alert opens over when it first shows; null for none.
        std::function<View::IWindow*()> mainWindow;
    };
    // Everything the environment names outlives the selector.
    explicit WJAudioDeviceFallbackSelector(Environment environment);
    ~WJAudioDeviceFallbackSelector() override;

    // The "preferred device detected" alert; null until first shown.
    View::IAlert* preferredDeviceDetectedAlert() const { return m_pAlert.get(); }

    void audioDevicesListInitialized() override;
    void microphoneAdded(const WJAudioDeviceRef& device) override { Added(AudioDeviceRole::Microphone, device); }
    void speakerAdded(const WJAudioDeviceRef& device) override { Added(AudioDeviceRole::Speaker, device); }
    void ringerAdded(const WJAudioDeviceRef& device) override { Added(AudioDeviceRole::Ringer, device); }
    void microphoneRemoved(const WJAudioDeviceRef& device) override { Removed(AudioDeviceRole::Microphone, device); }
    void speakerRemoved(const WJAudioDeviceRef& device) override { Removed(AudioDeviceRole::Speaker, device); }
    void ringerRemoved(const WJAudioDeviceRef& device) override { Removed(AudioDeviceRole::Ringer, device); }
    void microphoneSelectionFailed(const WJAudioDeviceRef&) override { DefaultFallBack(AudioDeviceRole::Microphone); }
    void speakerSelectionFailed(const WJAudioDeviceRef&) override { DefaultFallBack(AudioDeviceRole::Speaker); }
    void ringerSelectionFailed(const WJAudioDeviceRef&) override { DefaultFallBack(AudioDeviceRole::Ringer); }
    void microphonePreferenceChanged(const WJAudioDeviceRef& device) override { PreferenceChanged(device); }
    void speakerPreferenceChanged(const WJAudioDeviceRef& device) override { PreferenceChanged(device); }
    void ringerPreferenceChanged(const WJAudioDeviceRef& device) override { PreferenceChanged(device); }
    void autoSelectPreferredDeviceChanged(bool on) override;

private:
    bool IsPreferenceSetNone();
    bool IsPreferredDeviceSetAvailable();
    bool PreferredDeviceSetAvailableOnCall();
    bool ExecutePreferredDevicesFallBack();
    void SelectPreferredAudioDevices();
    void SelectDefaultAudioDevices();
    void DefaultFallBack(AudioDeviceRole role);
    void Added(AudioDeviceRole role, const WJAudioDeviceRef& device);
    void Removed(AudioDeviceRole role, const WJAudioDeviceRef& device);
    void PreferenceChanged(const WJAudioDeviceRef& device);
    void ShowPreferredDeviceDetectedAlert();
    void HidePreferredDeviceDetectedAlert();
    std::string Text(const char* key) const;

    Environment m_Env;
    AudioDeviceInteractor m_Interactor;
    std::unique_ptr<View::IAlert> m_pAlert;
};

} // namespace Client::Calls
