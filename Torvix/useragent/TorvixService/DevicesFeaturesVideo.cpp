// The operations and handler groups of feature buttons, audio devices, video, media metrics and
// configuration updates: each is handed to the service's part that owns it (Categories/).

#include "message/catalogue/Calls.h"
#include "message/catalogue/Settings.h"
#include "useragent/StringExtensions.h"
#include "useragent/TorvixService/TorvixService.h"

namespace {

using Role = AudioDeviceRole;

} // namespace

// ---- Features ----

void TorvixService::invokeFeature(const FeatureRef& feature) { m_Features.invokeFeature(feature); }
void TorvixService::invokeFeatureWithInput(const FeatureRef& feature, const std::string& input)
{
    m_Features.invokeFeatureWithInput(feature, input);
}
FeatureList TorvixService::getFeaturesForType(int group) { return m_Features.getFeaturesForType(group); }
void TorvixService::ClearFeatureCatalog() { m_Features.featureCatalog().clearAll(); }

// ---- Audio devices ----

WJAudioDeviceList TorvixService::availableMicrophones() { return m_AudioDevices.availableDevices(Role::Microphone); }
WJAudioDeviceList TorvixService::availableSpeakers() { return m_AudioDevices.availableDevices(Role::Speaker); }
WJAudioDeviceList TorvixService::availableRingers() { return m_AudioDevices.availableDevices(Role::Ringer); }
bool TorvixService::isPreferredMicrophoneAvailable() { return m_AudioDevices.isPreferredDeviceAvailable(Role::Microphone); }
bool TorvixService::isPreferredSpeakerAvailable() { return m_AudioDevices.isPreferredDeviceAvailable(Role::Speaker); }
bool TorvixService::isPreferredRingerAvailable() { return m_AudioDevices.isPreferredDeviceAvailable(Role::Ringer); }
void TorvixService::selectMicrophone(const WJAudioDeviceRef& device) { m_AudioDevices.selectDevice(Role::Microphone, device); }
void TorvixService::selectSpeaker(const WJAudioDeviceRef& device) { m_AudioDevices.selectDevice(Role::Speaker, device); }
void TorvixService::selectRinger(const WJAudioDeviceRef& device) { m_AudioDevices.selectDevice(Role::Ringer, device); }
WJAudioDeviceRef TorvixService::selectedMicrophone() { return m_AudioDevices.selectedDevice(Role::Microphone); }
WJAudioDeviceRef TorvixService::selectedSpeaker() { return m_AudioDevices.selectedDevice(Role::Speaker); }
WJAudioDeviceRef TorvixService::selectedRinger() { return m_AudioDevices.selectedDevice(Role::Ringer); }
void TorvixService::selectPreferredMicrophone() { m_AudioDevices.selectPreferredDevice(Role::Microphone); }
void TorvixService::selectPreferredSpeaker() { m_AudioDevices.selectPreferredDevice(Role::Speaker); }
void TorvixService::selectPreferredRinger() { m_AudioDevices.selectPreferredDevice(Role::Ringer); }
void TorvixService::selectDefaultMicrophone() { m_AudioDevices.selectDefaultDevice(Role::Microphone); }
void TorvixService::selectDefaultSpeaker() { m_AudioDevices.selectDefaultDevice(Role::Speaker); }
void TorvixService::selectDefaultRinger() { m_AudioDevices.selectDefaultDevice(Role::Ringer); }
WJAudioDeviceRef TorvixService::defaultMicrophone() { return m_AudioDevices.defaultDevice(Role::Microphone); }
WJAudioDeviceRef TorvixService::defaultSpeaker() { return m_AudioDevices.defaultDevice(Role::Speaker); }
WJAudioDeviceRef TorvixService::defaultRinger() { return m_AudioDevices.defaultDevice(Role::Ringer); }
void TorvixService::setPreferredMicrophone(const WJAudioDeviceRef& device)
{
    m_AudioDevices.setPreferredDevice(Role::Microphone, device);
}
void TorvixService::setPreferredSpeaker(const WJAudioDeviceRef& device)
{
    m_AudioDevices.setPreferredDevice(Role::Speaker, device);
}
void TorvixService::setPreferredRinger(const WJAudioDeviceRef& device)
{
    m_AudioDevices.setPreferredDevice(Role::Ringer, device);
}
WJAudioDeviceRef TorvixService::preferredMicrophone() { return m_AudioDevices.preferredDevice(Role::Microphone); }
WJAudioDeviceRef TorvixService::preferredSpeaker() { return m_AudioDevices.preferredDevice(Role::Speaker); }
WJAudioDeviceRef TorvixService::preferredRinger() { return m_AudioDevices.preferredDevice(Role::Ringer); }
bool TorvixService::autoSelectPreferredDevices() { return m_AudioDevices.autoSelectPreferredDevices(); }
void TorvixService::setAutoSelectPreferredDevices(bool on) { m_AudioDevices.setAutoSelectPreferredDevices(on); }
void TorvixService::scaleSpeakerVolume(float scale) { m_AudioDevices.scaleSpeakerVolume(scale); }
void TorvixService::RequestAudioDevices() { m_AudioDevices.audioDevices(); }

// ---- Video ----

void TorvixService::setVideoWindowsWithLocalView(void* localView, void* remoteView)
{
    m_Video.setVideoWindowsWithLocalView(localView, remoteView);
}
void TorvixService::setCameraAcquireMode(bool acquire) { m_Video.setCameraAcquireMode(acquire); }
void TorvixService::getCaptureDevices() { m_Video.getCaptureDevices(); }
std::string TorvixService::preferredCamera() { return m_Video.preferredCamera(); }
void TorvixService::changeCamera(const std::string& cameraName) { m_Video.changeCamera(cameraName); }

// ---- Metrics and configuration updates ----

void TorvixService::startAudioVideoMetricSubscription() { m_Media.startAudioVideoMetricSubscription(); }
void TorvixService::endAudioVideoMetricSubscription() { m_Media.endAudioVideoMetricSubscription(); }

void TorvixService::configUpdate(const std::string& group)
{
    // An event, not a request: the core's configuration listeners learn that the group changed.
    Msg::CConfigurationUpdatedEvent event;
    event.type = CString::CStringWithNSString(group).value_or(Utils::CStringW());
    SendMessage(event);
}

void TorvixService::SendMessage(Msg::CBaseMessage& message) { m_Sender.sendMessage(&message); }

// ---- Handler groups ----

void TorvixService::processAudioEvents(Msg::CBaseMessage* message) { m_AudioDevices.processAudioEvents(message); }
void TorvixService::processMediaMessages(Msg::CBaseMessage* message) { m_Media.processMediaMessages(message); }
void TorvixService::processZTFMessage(Msg::CBaseMessage* message) { m_Features.processZTFMessage(message); }
void TorvixService::processVideoEvents(Msg::CBaseMessage* message) { m_Video.processVideoEvents(message); }
void TorvixService::processSessionMediaActionResponse(Msg::CSessionMediaActionResponse* response)
{
    m_Media.processSessionMediaActionResponse(*response);
}
void TorvixService::processAddMediaToSessionFailedEvent(Msg::CAddMediaToSessionFailedEvent* event)
{
    m_Media.processAddMediaToSessionFailedEvent(*event);
}
void TorvixService::processMediaRemovedFromSessionEvent(Msg::CMediaRemovedFromSessionEvent* event)
{
    m_Media.processMediaRemovedFromSessionEvent(*event);
}
