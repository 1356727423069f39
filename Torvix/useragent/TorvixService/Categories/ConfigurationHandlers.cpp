// The configuration handler group: changes of the configuration that the interface shows, matched
// on the changed group and parameter, the first matching row winning.

#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "message/catalogue/Settings.h"
#include "useragent/StringExtensions.h"
#include "useragent/TorvixService/TorvixService.h"

namespace {

constexpr int kAnyParameter = -1;

struct ConfigurationRow {
    const wchar_t* type;
    int param;
    void (*action)(TorvixService& service, UserAgentDelegate& delegate);
};

const ConfigurationRow kConfigurationRows[] = {
    {L"SipConfig", Config::eSipControllerList,
     [](TorvixService& service, UserAgentDelegate&) {
         if (ServerSelector* selector = service.serverSelector())
             selector->sipServerConfigUpdated();
     }},
    {L"Video", kAnyParameter,
     [](TorvixService& service, UserAgentDelegate& delegate) {
         delegate.videoSupportChanged(&service, service.isVideoAllowed());
     }},
    {L"VNNumber", kAnyParameter,
     [](TorvixService& service, UserAgentDelegate& delegate) {
         delegate.voiceMailNumberChanged(
             &service, CString::stringWithSCString(Config::CConfigurationManager::Instance()->GetStringParameter(
                           Config::eMessagingAppPhoneNumber, Utils::CStringW())));
     }},
    {L"UserInterface", Config::eAutoSelectPreferredDevices,
     [](TorvixService& service, UserAgentDelegate& delegate) {
         delegate.autoSelectPreferredDeviceChanged(&service, service.autoSelectPreferredDevices());
     }},
    {L"UserInterface", Config::eUserPreferredMicrophoneDeviceName,
     [](TorvixService& service, UserAgentDelegate& delegate) {
         delegate.microphonePreferenceChanged(&service, service.preferredMicrophone());
     }},
    {L"UserInterface", Config::eUserPreferredPlaybackDeviceName,
     [](TorvixService& service, UserAgentDelegate& delegate) {
         delegate.speakerPreferenceChanged(&service, service.preferredSpeaker());
     }},
    {L"UserInterface", Config::eUserPreferredRingerDeviceName,
     [](TorvixService& service, UserAgentDelegate& delegate) {
         delegate.ringerPreferenceChanged(&service, service.preferredRinger());
     }},
};

} // namespace

void TorvixService::processConfigurationMessages(Msg::CBaseMessage* message)
{
    // The home-server and capability updates (110, 111) and every other type change nothing here.
    if (message == nullptr || message->messageType != Msg::CConfigurationUpdatedEvent::kType)
        return;
    if (const auto* event = dynamic_cast<const Msg::CConfigurationUpdatedEvent*>(message))
        processConfigurationUpdatedEvent(*event);
}

bool TorvixService::takesBroadcast(int category, int type)
{
    switch (category) {
    case Msg::ctREG:
        return RegistrationRowsTake(category, type);
    case Msg::ctAPP:
        return ApplicationRowsTake(category, type);
    case Msg::ctNET:
        return NetworkRowsTake(category, type);
    case Msg::ctSIG:
        return SignalRowsTake(category, type);
    case Msg::ctVOICEMAIL:
        return VoiceMailRowsTake(category, type);
    case Msg::ctCONFIG:
        return type == Msg::CConfigurationUpdatedEvent::kType;
    case Msg::ctPRESENCE:
        return PresenceRowsTake(category, type);
    case Msg::ctCONTACTS:
        return ContactsRowsTake(category, type);
    default:
        // The session group logs what it does not take; the device, media, feature and video
        // groups are parts of their own.
        return true;
    }
}

void TorvixService::processConfigurationUpdatedEvent(const Msg::CConfigurationUpdatedEvent& event)
{
    for (const ConfigurationRow& row : kConfigurationRows) {
        if (event.type != row.type || (row.param != kAnyParameter && event.param != row.param))
            continue;
        row.action(*this, Report());
        return;
    }
}
