#include "manager/mwi/MWIManager.h"

#include "core/Address.h"
#include "core/Logger.h"
#include "manager/config/ConfigParameters.h"
#include "manager/config/ConfigurationManager.h"
#include "manager/message/CoreMsgManager.h"
#include "manager/sipevents/MWIEvent.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }

constexpr int kTypeMwiNotification = 794;
constexpr int kTypeCapabilitiesUpdated = 111;
constexpr int kStateNotSubscribed = eRegistrationUnregistered;
constexpr int kStateUnsubscribing = eRegistrationUnregistering;
constexpr int kStateSubscribed = eRegistrationRegisteredActive;

void Post(Msg::CBaseMessage& message)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&message, 0);
}

Utils::CStringW Handle(const Utils::CStringW& address) { return Utils::CURI(address).GetHandle(); }

} // namespace

CMWIManager::CMWIManager(int signalingManagerId)
    : CSubscriptionMgr(signalingManagerId), m_sEventPackage(kEventPackage), m_nDuration(0), m_bMessageWaiting(false)
{
}

CMWIManager::~CMWIManager() = default;

bool CMWIManager::Initialize(const Utils::CStringW& address, ISignalInterface* signalInterface, int queueId)
{
    m_sUserAddress = address;
    return CSubscriptionMgr::Initialize(signalInterface, queueId);
}

void CMWIManager::InitializeResubscriptionTimer()
{
    m_ResubscriptionTimer.Cancel();
    m_ResubscriptionTimer.SetInfo(kResubscriptionTimerId, m_nQueueId, 0, L"MWI Resubscription Timer",
                                  m_nSignalingManagerId);
}

bool CMWIManager::StartSubscription()
{
    m_nRegistrationState = kStateSubscribed;
    if (m_nDuration == 0 && Cfg() != nullptr)
        m_nDuration = Cfg()->GetIntParameter(Config::eOutboundSubscriptionRequestDuration, 86400);
    CancelTransactionTimer();
    if (Subscribe(m_sUserAddress, m_sEventPackage, m_nDuration, kStatusNo, -1)) {
        // Every successful subscribe (a refresh too) starts from "no messages".
        UpdateOutboundSubscriptionInfo(m_sUserAddress, m_sEventPackage, kStatusNo);
        InitializeTransactionTimer(kSubscribeTimerId, L"mwi-subscribe-timer", kSubscribeGuardSeconds);
        StartTransactionTimer();
    } else {
        Log().Warning(kLogCategory, L"Unable to subscribe for message waiting indication.\n");
        SendSubscriptionActivityEvent(kManagerName, eSubscriptionTerminated);
    }
    return true;
}

void CMWIManager::OnTimeoutResubscription() { StartSubscription(); }

bool CMWIManager::EndSubscription()
{
    CancelTransactionTimer();
    {
        Utils::CSyncAutoLock guard(m_Lock);
        m_ButtonMailboxes.RemoveAll();
    }
    CSubscriptionMgr::EndSubscription();
    if (GetNumOutboundSubscriptions() > 0 && GetOutboundSubscription(0)->m_nLineNumber >= 0) {
        if (Unsubscribe(m_sUserAddress, m_sEventPackage, 0) != 0) {
            Log().Warning(kLogCategory, L"Unable to unsubscribe for message waiting indication.\n");
            SendSubscriptionActivityEvent(kManagerName, eSubscriptionUnsubscribeFailed);
            OnSubscriptionEnded();
        }
        m_nRegistrationState = kStateUnsubscribing;
        return true;
    }
    Log().Debug(kLogCategory, L"No subscriptions. Sending eSUBSCRIPTION_TERMINATED");
    SendSubscriptionActivityEvent(kManagerName, eSubscriptionTerminated);
    return true;
}

void CMWIManager::OnSubscriptionEnded()
{
    if (m_nRegistrationState == kStateUnsubscribing) {
        m_bMessageWaiting = false;
        PostIndication(false, -1, Utils::CStringW());
    }
    RemoveOutboundSubscriptionInfo(0);
    m_nRegistrationState = kStateNotSubscribed;
}

bool CMWIManager::OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event)
{
    return OnSingleSubscriptionAnswer(*event, kManagerName, kLogCategory, L"message waiting",
        L"MWI subscription failed. Error code= %d.\n", m_nDuration);
}

bool CMWIManager::OnSignalNotification(Msg::CBaseMessage* event)
{
    if (event == nullptr || event->messageType != kTypeMwiNotification)
        return false;
    auto* notification = dynamic_cast<Msg::CSignalRemoteNotificationEvent*>(event);
    if (notification == nullptr)
        return false;
    const int state = m_nRegistrationState;
    if (state != kStateSubscribed && state != kStateUnsubscribing && state != kStateNotSubscribed)
        return false;
    if (notification->state == L"terminated") {
        if (state != kStateSubscribed)
            SendSubscriptionActivityEvent(kManagerName, eSubscriptionTerminated);
        OnSubscriptionEnded();
        return false;
    }
    if (notification->attachments.GetSize() == 0 || notification->attachments[0].IsEmpty()) {
        Log().Debug(kLogCategory, L"A notification with active subscription state and empty body reported. Ignoring "
                                  L"the message.\n");
        return false;
    }
    SipEvents::CMWIEvent summary;
    if (!summary.ParseXML(notification->attachments[0])) {
        Log().Error(kLogCategory, L"Unable to parse the MWI notification.\n");
        return false;
    }
    const Utils::CStringW own =
        Handle(Cfg() != nullptr ? Cfg()->GetStringParameter(Config::eMessageWaitingExtension, L"") : Utils::CStringW());
    const Utils::CStringW address = Handle(summary.GetMessageWaitingAddress());
    const Utils::CStringW account = Handle(summary.GetMessageWaitingAccount());
    if (GetNumOutboundSubscriptions() == 0)
        return true;
    const int status = summary.GetMessageWaitingStatus();
    const bool ownMailbox = address == own || account == own ||
                            (Cfg() != nullptr && (Cfg()->AddressMatchesLocalUserIdentities(account) ||
                                                  Cfg()->AddressMatchesLocalUserIdentities(address)));
    if (ownMailbox) {
        CSubscriptionInfo* entry = GetOutboundSubscription(0);
        const int previous = entry->m_nStatus;
        entry->m_nStatus = status;
        if (status != previous) {
            m_bMessageWaiting = status == kStatusYes;
            PostIndication(m_bMessageWaiting, 1, address);
        }
        return true;
    }
    for (unsigned int i = 0; i < m_ButtonMailboxes.GetSize(); ++i) {
        if (m_ButtonMailboxes[i] == address) {
            m_bMessageWaiting = status == kStatusYes;
            PostIndication(m_bMessageWaiting, 0, address);
            break;
        }
    }
    return true;
}

void CMWIManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr || message->messageCategory != Msg::ctCONFIG || message->messageType != kTypeCapabilitiesUpdated)
        return;
    auto* caps = dynamic_cast<Msg::CCapabilitiesUpdatedEvent*>(message);
    if (caps == nullptr || caps->ztfFeatureButtons.GetSize() == 0)
        return;
    Utils::CSyncAutoLock guard(m_Lock);
    auto isMailboxButton = [](const Msg::CZTFFeatureButton& button) {
        return button.type == Msg::eZTF_FEATURE_BUTTON_TYPE_AUT_MSG_WT;
    };
    for (unsigned int i = 0; i < caps->ztfFeatureButtons.GetSize(); ++i) {
        const Msg::CZTFFeatureButton& button = caps->ztfFeatureButtons[i];
        if (!isMailboxButton(button))
            continue;
        bool known = false;
        for (unsigned int j = 0; j < m_ButtonMailboxes.GetSize() && !known; ++j)
            known = m_ButtonMailboxes[j] == button.address;
        if (!known)
            m_ButtonMailboxes.Add(button.address);
    }
    for (unsigned int j = m_ButtonMailboxes.GetSize(); j-- > 0;) {
        bool kept = false;
        for (unsigned int i = 0; i < caps->ztfFeatureButtons.GetSize() && !kept; ++i)
            kept = isMailboxButton(caps->ztfFeatureButtons[i]) && caps->ztfFeatureButtons[i].address == m_ButtonMailboxes[j];
        if (!kept)
            m_ButtonMailboxes.RemoveAt(j);
    }
}

void CMWIManager::OnGetMessageWaitingIndicationRequest(Msg::CBaseMessage* request)
{
    auto* asked = dynamic_cast<Msg::CGetMessageWaitingIndicationRequest*>(request);
    if (asked == nullptr)
        return;
    Msg::CGetMessageWaitingIndicationResponse response;
    response.clientId = asked->clientId;
    response.requestId = asked->requestId;
    response.statusCode = 0;
    response.state = m_bMessageWaiting;
    Post(response);
}

std::vector<Utils::CStringW> CMWIManager::GetButtonMailboxes()
{
    Utils::CSyncAutoLock guard(m_Lock);
    std::vector<Utils::CStringW> list;
    for (unsigned int i = 0; i < m_ButtonMailboxes.GetSize(); ++i)
        list.push_back(m_ButtonMailboxes[i]);
    return list;
}

void CMWIManager::PostIndication(bool waiting, int primary, const Utils::CStringW& address)
{
    Msg::CMessageWaitingIndicationEvent indication;
    indication.messageWaiting = waiting;
    indication.IsPrimaryMWIaddress = primary;
    indication.MsgWtAddress = address;
    indication.targetId = m_nSignalingManagerId;
    Post(indication);
}

} // namespace Control
