#include "manager/wqsprofile/WQSProfileManager.h"

#include <initializer_list>
#include <iterator>

#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "config/ProfileServerAdaptor.h"
#include "bus/CoreMsgManager.h"
#include "message/sipevents/WQSProfileEvent.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Directory.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }

constexpr int kTypeProfileNotification = 800;
constexpr int kTypeLocalUserPresence = 682;
constexpr int kTypeCallStateIdle = 38;
constexpr int kTypeCallStateActive = 36;

const CSingleSubscriptionPackage kProfileEvent = {
    CWQSProfileManager::kEventPackage, CWQSProfileManager::kManagerName, Config::eOutboundSubscriptionRequestDuration,
    86400, CWQSProfileManager::kResubscriptionTimerId, L"Kelvane Profile Resubscription Timer",
    CWQSProfileManager::kSubscribeTimerId, L"wqs-subscribe-timer", CWQSProfileManager::kSubscribeGuardSeconds,
    kTypeProfileNotification, -1, CWQSProfileManager::kLogCategory,
    /*failuresAreWarnings=*/false, /*endsOnlyWithLine=*/false, /*readsTerminatingBody=*/false,
    L"Unable to subscribe for WQS profile indication.\n", L"Unable to unsubscribe for WQS profile update event indication.\n",
    L"profile events", L"Subscription failed. Error code= %d.\n",
    L"OnSignalNotification: A notification with active subscription state and empty body reported. Ignoring the "
    L"message.\n"};

void Post(Msg::CBaseMessage& message)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&message, 0);
}

// The data a "Reload" with each code asks the profile-server data manager to fetch again.
const std::initializer_list<const wchar_t*> kReloadTypes[] = {
    {L"EndpointInfo", L"ServerCapabilities"},
    {L"EndpointInfo", L"ServerCapabilities"},
    {L"ContactsList"},
    {L"ProvisionedIMMessages"},
    {L"AccessControlList"},
    {L"MaintenanceData"},
};

} // namespace

CWQSProfileManager::CWQSProfileManager(IProfileServerAdaptor* adaptor, int signalingManagerId)
    : CSingleSubscription(kProfileEvent, signalingManagerId), m_bRebootRequested(false), m_bIdle(true),
      // Before the first local presence event the line is taken as online: it is logged in.
      m_eVoicePresence(Msg::ePRESENCE_STATE_ONLINE), m_pDataAdaptor(adaptor)
{
}

CWQSProfileManager::~CWQSProfileManager() = default;

bool CWQSProfileManager::OnNotificationBody(const Msg::CSignalRemoteNotificationEvent&, const Utils::CStringW& body)
{
    SipEvents::CWQSProfileEvent command;
    if (!command.ParseXML(body)) {
        Log().Error(kLogCategory, L"OnSignalNotification: Unable to parse the WQSProfileEvent notification.\n");
        return false;
    }
    switch (command.GetEventName()) {
    case SipEvents::CWQSProfileEvent::eReload: {
        Log().Debug(kLogCategory, L"Data re-load is requested.\n");
        const int code = command.GetEventCode();
        if (code < 0 || code >= static_cast<int>(std::size(kReloadTypes)))
            return false;
        Msg::CRemoteDataDownloadRequest request;
        request.sourceQueueId = m_nQueueId;
        for (const wchar_t* type : kReloadTypes[code])
            request.type.Add(type);
        Post(request);
        break;
    }
    case SipEvents::CWQSProfileEvent::eReportStatus: {
        Log().Debug(kLogCategory, L"OnSignalNotification: Data status report is requested.\n");
        if (m_pDataAdaptor != nullptr) {
            const Utils::CStringW address =
                Cfg() != nullptr ? Cfg()->GetStringParameter(Config::eVirtualIPAddress, L"0.0.0.0") : L"0.0.0.0";
            // The adaptor makes one attempt bounded by its client's short time-out, so this
            // thread is held for seconds at most.
            m_pDataAdaptor->ReportStatus(address, Utils::CStringW(), GetPresenceStateNameFromType(m_eVoicePresence),
                                         m_bIdle);
        }
        break;
    }
    case SipEvents::CWQSProfileEvent::eReboot: {
        Log().Debug(kLogCategory, L"OnSignalNotification: Reboot is requested.\n");
        Msg::CShutdownRequest shutdown;
        shutdown.waitUntilIdle = !m_bRebootRequested;
        shutdown.reboot = true;
        m_bRebootRequested = true;
        Post(shutdown);
        const Utils::CStringW proxy =
            Cfg() != nullptr ? Cfg()->GetStringParameter(Config::eSipProxyServerInUse, L"") : Utils::CStringW();
        Log().Debug(kLogCategory, L"%ls %ls Unregistered from call server due to command from server %ls \n", L".TEL",
                    L"REG-603", static_cast<const wchar_t*>(proxy));
        break;
    }
    default: return false;
    }
    return true;
}

void CWQSProfileManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return;
    switch (message->messageType) {
    case kTypeLocalUserPresence:
        if (auto* presence = dynamic_cast<Msg::CLocalUserPresenceEvent*>(message)) {
            const auto& channels = presence->presence.channelData;
            for (unsigned int i = 0; i < channels.GetSize(); ++i)
                if (channels[i].channel == Msg::ePRESENCE_CHANNEL_VOICE)
                    m_eVoicePresence = channels[i].state;
        }
        break;
    case kTypeCallStateIdle:
        if (message->messageCategory == Msg::ctSESSION)
            m_bIdle = true;
        break;
    case kTypeCallStateActive:
        if (message->messageCategory == Msg::ctSESSION)
            m_bIdle = false;
        break;
    default: break;
    }
}

} // namespace Control
