/*
 * Typed notifications become virtual calls on one delegate here, and a table of member pointers
 * lets role-independent code reach the user agent. The list in AudioDeviceNotifications.def is
 * expanded into one observer per entry, while the header expands the same list into the delegate's
 * methods, so the two stay matched. Observers are registered once, at construction, but the
 * delegate is read at each notification and can therefore be set or cleared at any time between.
 */
#include "Client/Calls/AudioDeviceInteractor.h"

#include "Client/Calls/CallControlInteractor.h"
#include "useragent/UserAgent.h"

namespace Client::Calls {

// Initialised by position, and several fields share a type: swapping selected with preferred, or
// selectDefault with selectPreferred, would still compile. The row order is also the order of the
// menu's headings and of the selectedAudioDevices result.
const std::array<AudioRoleOperations, 3> kAudioRoleOperations = {{
    {AudioDeviceRole::Microphone, "Microphone", &UserAgent::availableMicrophones, &UserAgent::selectedMicrophone,
     &UserAgent::selectMicrophone, &UserAgent::selectDefaultMicrophone, &UserAgent::selectPreferredMicrophone,
     &UserAgent::preferredMicrophone, &UserAgent::setPreferredMicrophone, &UserAgent::isPreferredMicrophoneAvailable},
    {AudioDeviceRole::Speaker, "Speaker", &UserAgent::availableSpeakers, &UserAgent::selectedSpeaker,
     &UserAgent::selectSpeaker, &UserAgent::selectDefaultSpeaker, &UserAgent::selectPreferredSpeaker,
     &UserAgent::preferredSpeaker, &UserAgent::setPreferredSpeaker, &UserAgent::isPreferredSpeakerAvailable},
    {AudioDeviceRole::Ringer, "Ringer", &UserAgent::availableRingers, &UserAgent::selectedRinger,
     &UserAgent::selectRinger, &UserAgent::selectDefaultRinger, &UserAgent::selectPreferredRinger,
     &UserAgent::preferredRinger, &UserAgent::setPreferredRinger, &UserAgent::isPreferredRingerAvailable},
}};

// Found by role, not by row number; a role outside the table yields the microphone row, so the
// reference is always valid.
const AudioRoleOperations& audioRoleOperations(AudioDeviceRole role)
{
    for (const AudioRoleOperations& operations : kAudioRoleOperations)
        if (operations.role == role)
            return operations;
    return kAudioRoleOperations[0];
}

std::string localizedAudioText(const Localizer* texts, const char* key)
{
    return texts ? texts->localizedString(key, Localizer::kMainTable) : std::string(key);
}

namespace {

// A notification without a device gives a null reference, so delegate methods must test it before
// use.
template <class P>
WJAudioDeviceRef NotificationDevice(const P& payload)
{
    return payload.object.value_or(nullptr);
}

} // namespace

AudioDeviceInteractor::AudioDeviceInteractor(NotificationCenter& center, UserAgent& agent) : m_Agent(agent)
{
// The entry's third word is pasted onto AUDIO_DEVICE_CALL_ and picks the call form: Device passes
// the payload's object, Flag a bool, None nothing.
#define AUDIO_DEVICE_CALL_None(method) m_pDelegate->method()
#define AUDIO_DEVICE_CALL_Device(method) m_pDelegate->method(NotificationDevice(note))
// An absent flag is passed on as false.
#define AUDIO_DEVICE_CALL_Flag(method) m_pDelegate->method(note.kAutoSelectPreferredDevice.value_or(false))
#define AUDIO_DEVICE_EVENT(method, notification, argument)                                                           \
    m_Observers.push_back(observe<Note::notification>(center, [this](const Note::notification::Payload& note) {         \
        (void)note;                                                                                                    \
        if (m_pDelegate)                                                                                               \
            AUDIO_DEVICE_CALL_##argument(method);                                                                      \
    }));
#include "Client/Calls/AudioDeviceNotifications.def"
#undef AUDIO_DEVICE_EVENT
#undef AUDIO_DEVICE_CALL_None
#undef AUDIO_DEVICE_CALL_Device
#undef AUDIO_DEVICE_CALL_Flag
}

AudioDeviceInteractor::~AudioDeviceInteractor() = default;

std::array<AudioDeviceIdentity, 3> AudioDeviceInteractor::selectedAudioDevices() const
{
    // Each role keeps its slot: with only a speaker selected, index 1 is filled while 0 and 2 hold
    // empty texts.
    std::array<AudioDeviceIdentity, 3> devices;
    for (size_t i = 0; i < kAudioRoleOperations.size(); ++i)
        if (WJAudioDeviceRef device = (m_Agent.*kAudioRoleOperations[i].selected)())
            devices[i] = {device->deviceUID(), device->deviceName()};
    return devices;
}

} // namespace Client::Calls
