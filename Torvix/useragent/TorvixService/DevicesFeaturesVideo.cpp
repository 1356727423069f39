// The operations and handler groups of feature buttons, audio devices, video, media metrics and
// configuration updates, until their models exist: queries answer none, operations post nothing,
// and the media, audio, video and feature messages are dropped.

#include "useragent/TorvixService/TorvixService.h"

void TorvixService::invokeFeature(const FeatureRef&) {}
void TorvixService::invokeFeatureWithInput(const FeatureRef&, const std::string&) {}
FeatureList TorvixService::getFeaturesForType(int) { return {}; }

WJAudioDeviceList TorvixService::availableMicrophones() { return {}; }
WJAudioDeviceList TorvixService::availableSpeakers() { return {}; }
WJAudioDeviceList TorvixService::availableRingers() { return {}; }
bool TorvixService::isPreferredMicrophoneAvailable() { return false; }
bool TorvixService::isPreferredSpeakerAvailable() { return false; }
bool TorvixService::isPreferredRingerAvailable() { return false; }
void TorvixService::selectMicrophone(const WJAudioDeviceRef&) {}
void TorvixService::selectSpeaker(const WJAudioDeviceRef&) {}
void TorvixService::selectRinger(const WJAudioDeviceRef&) {}
WJAudioDeviceRef TorvixService::selectedMicrophone() { return nullptr; }
WJAudioDeviceRef TorvixService::selectedSpeaker() { return nullptr; }
WJAudioDeviceRef TorvixService::selectedRinger() { return nullptr; }
void TorvixService::selectPreferredMicrophone() {}
void TorvixService::selectPreferredSpeaker() {}
void TorvixService::selectPreferredRinger() {}
void TorvixService::selectDefaultMicrophone() {}
void TorvixService::selectDefaultSpeaker() {}
void TorvixService::selectDefaultRinger() {}
WJAudioDeviceRef TorvixService::defaultMicrophone() { return nullptr; }
WJAudioDeviceRef TorvixService::defaultSpeaker() { return nullptr; }
WJAudioDeviceRef TorvixService::defaultRinger() { return nullptr; }
void TorvixService::setPreferredMicrophone(const WJAudioDeviceRef&) {}
void TorvixService::setPreferredSpeaker(const WJAudioDeviceRef&) {}
void TorvixService::setPreferredRinger(const WJAudioDeviceRef&) {}
WJAudioDeviceRef TorvixService::preferredMicrophone() { return nullptr; }
WJAudioDeviceRef TorvixService::preferredSpeaker() { return nullptr; }
WJAudioDeviceRef TorvixService::preferredRinger() { return nullptr; }
bool TorvixService::autoSelectPreferredDevices() { return false; }
void TorvixService::setAutoSelectPreferredDevices(bool) {}
void TorvixService::scaleSpeakerVolume(float) {}

void TorvixService::setVideoWindowsWithLocalView(void*, void*) {}
void TorvixService::setCameraAcquireMode(bool) {}
void TorvixService::getCaptureDevices() {}
std::string TorvixService::preferredCamera() { return {}; }
void TorvixService::changeCamera(const std::string&) {}

void TorvixService::startAudioVideoMetricSubscription() {}
void TorvixService::endAudioVideoMetricSubscription() {}
void TorvixService::configUpdate(const std::string&) {}

void TorvixService::ClearFeatureCatalog() {}
void TorvixService::RequestAudioDevices() {}

void TorvixService::processAudioEvents(Msg::CBaseMessage*) {}
void TorvixService::processMediaMessages(Msg::CBaseMessage*) {}
void TorvixService::processZTFMessage(Msg::CBaseMessage*) {}
void TorvixService::processVideoEvents(Msg::CBaseMessage*) {}
void TorvixService::processSessionMediaActionResponse(Msg::CSessionMediaActionResponse*) {}
void TorvixService::processAddMediaToSessionFailedEvent(Msg::CAddMediaToSessionFailedEvent*) {}
void TorvixService::processMediaRemovedFromSessionEvent(Msg::CMediaRemovedFromSessionEvent*) {}
