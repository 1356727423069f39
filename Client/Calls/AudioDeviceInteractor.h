#pragma once
// The audio-device notifications of the user agent's delegate as calls on one delegate: every
// object that follows audio devices owns an interactor and overrides the callbacks it needs (the
// others do nothing). The roles' operations on the user agent are declared once here, for every
// owner to walk. Main thread only.

#include <array>
#include <string>
#include <vector>

#include "Client/platform/Localizer.h"
#include "Client/platform/Notifications.h"
#include "Client/view/Views.h"
#include "useragent/UserAgentTypes.h"
#include "useragent/WJAudioDevicesCache.h"

class UserAgent;

namespace Client::Calls {

// The names the user agent's delegate posts the preference changes under.
inline constexpr const char* kMicrophonePreferenceChanged = Note::MicrophonePreferenceChanged::name;
inline constexpr const char* kSpeakerPreferenceChanged = Note::SpeakerPreferenceChanged::name;
inline constexpr const char* kRingerPreferenceChanged = Note::RingerPreferenceChanged::name;
inline constexpr const char* kAutoSelectPreferredDeviceKey = "kAutoSelectPreferredDevice";

class AudioDeviceDelegate {
public:
    virtual ~AudioDeviceDelegate() = default;
#define AUDIO_DEVICE_ARG_None
#define AUDIO_DEVICE_ARG_Device const WJAudioDeviceRef&
#define AUDIO_DEVICE_ARG_Flag bool
#define AUDIO_DEVICE_EVENT(method, notification, argument) virtual void method(AUDIO_DEVICE_ARG_##argument) {}
#include "Client/Calls/AudioDeviceNotifications.def"
#undef AUDIO_DEVICE_EVENT
#undef AUDIO_DEVICE_ARG_None
#undef AUDIO_DEVICE_ARG_Device
#undef AUDIO_DEVICE_ARG_Flag
};

// What one role is on the user agent: its list, selection, default and preference.
struct AudioRoleOperations {
    AudioDeviceRole role;
    const char* headingKey; // the menu's and the preferred window's title of the role
    WJAudioDeviceList (UserAgent::*available)();
    WJAudioDeviceRef (UserAgent::*selected)();
    void (UserAgent::*select)(const WJAudioDeviceRef&);
    void (UserAgent::*selectDefault)();
    void (UserAgent::*selectPreferred)();
    WJAudioDeviceRef (UserAgent::*preferred)();
    void (UserAgent::*setPreferred)(const WJAudioDeviceRef&);
    bool (UserAgent::*isPreferredAvailable)();
};
// Microphone, speaker, ringer.
extern const std::array<AudioRoleOperations, 3> kAudioRoleOperations;
const AudioRoleOperations& audioRoleOperations(AudioDeviceRole role);

// What the objects that follow audio devices work with; everything outlives them.
struct AudioDeviceEnvironment {
    NotificationCenter* center = nullptr;
    UserAgent* agent = nullptr;
    const Localizer* texts = nullptr;
    View::IViewFactory* views = nullptr;
};

// The text of the key in the main table; the key itself without texts.
std::string localizedAudioText(const Localizer* texts, const char* key);

// A selected device as a headset program is told of it; both texts empty for none.
struct AudioDeviceIdentity {
    std::string uniqueId;
    std::string name;
};

class AudioDeviceInteractor {
public:
    // Registers for the audio-device notifications; centre and agent outlive the interactor.
    AudioDeviceInteractor(NotificationCenter& center, UserAgent& agent);
    ~AudioDeviceInteractor();
    AudioDeviceInteractor(const AudioDeviceInteractor&) = delete;
    AudioDeviceInteractor& operator=(const AudioDeviceInteractor&) = delete;

    // Not owned; the owner clears it or frees the interactor before it goes.
    void setDelegate(AudioDeviceDelegate* delegate) { m_pDelegate = delegate; }
    AudioDeviceDelegate* delegate() const { return m_pDelegate; }

    // The selected microphone, speaker and ringer, in that order.
    std::array<AudioDeviceIdentity, 3> selectedAudioDevices() const;

private:
    UserAgent& m_Agent;
    AudioDeviceDelegate* m_pDelegate = nullptr;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client::Calls
