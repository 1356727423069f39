#include "manager/mwi/MWIManager.h"

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "message/sipevents/MWIEvent.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }

constexpr int kTypeMwiNotification = 794;
constexpr int kTypeCapabilitiesUpdated = 111;

const CSingleSubscriptionPackage kMessageSummary = {
    CMWIManager::kEventPackage, CMWIManager::kManagerName, Config::eOutboundSubscriptionRequestDuration, 86400,
    CMWIManager::kResubscriptionTimerId, L"MWI Resubscription Timer", CMWIManager::kSubscribeTimerId,
    L"mwi-subscribe-timer", CMWIManager::kSubscribeGuardSeconds, kTypeMwiNotification, CMWIManager::kStatusNo,
    CMWIManager::kLogCategory,
    /*failuresAreWarnings=*/true, /*endsOnlyWithLine=*/true, /*readsTerminatingBody=*/false,
    L"Unable to subscribe for message waiting indication.\n", L"Unable to unsubscribe for message waiting indication.\n",
    L"message waiting", L"MWI subscription failed. Error code= %d.\n",
    L"A notification with active subscription state and empty body reported. Ignoring the message.\n"};

void Post(Msg::CBaseMessage& message)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&message, 0);
}

Utils::CStringW Handle(const Utils::CStringW& address) { return Utils::CURI(address).GetHandle(); }

} // namespace

CMWIManager::CMWIManager(int signalingManagerId)
    : CSingleSubscription(kMessageSummary, signalingManagerId), m_bMessageWaiting(false)
{
}

CMWIManager::~CMWIManager() = default;

bool CMWIManager::Initialize(const Utils::CStringW& address, ISignalInterface* signalInterface, int queueId)
{
    m_sGivenAddress = address;
    m_sUserAddress = address;
    return CSubscriptionMgr::Initialize(signalInterface, queueId);
}

// Every successful subscribe (a refresh too) starts from "no messages".
void CMWIManager::OnSubscribed()
{
    UpdateOutboundSubscriptionInfo(m_sUserAddress, m_sEventPackage, kStatusNo);
    m_nNewMessages = -1;
}

void CMWIManager::OnEnding()
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_ButtonMailboxes.RemoveAll();
}

void CMWIManager::OnSubscriptionEnded()
{
    if (IsUnregistering()) {
        m_bMessageWaiting = false;
        m_nNewMessages = -1;
        PostIndication(false, -1, Utils::CStringW());
    }
    CSingleSubscription::OnSubscriptionEnded();
}

// Read also while not subscribed: then only the user's own mailbox is reported.
bool CMWIManager::TakesNotification(const Msg::CSignalRemoteNotificationEvent&)
{
    return IsRegistered() || IsUnregistering() || IsUnregistered();
}

bool CMWIManager::OnNotificationBody(const Msg::CSignalRemoteNotificationEvent&, const Utils::CStringW& body)
{
    SipEvents::CMWIEvent summary;
    if (!summary.ParseXML(body)) {
        Log().Error(kLogCategory, L"Unable to parse the MWI notification.\n");
        return false;
    }
    const Utils::CStringW own =
        Handle(Cfg() != nullptr ? Cfg()->GetStringParameter(Config::eMessageWaitingExtension, L"") : Utils::CStringW());
    const Utils::CStringW address = Handle(summary.GetMessageWaitingAddress());
    const Utils::CStringW account = Handle(summary.GetMessageWaitingAccount());
    const int status = summary.GetMessageWaitingStatus();
    // A summary without an account is the one of the mailbox it was sent for.
    const bool ownMailbox = (account.IsEmpty() && address.IsEmpty()) || address == own || account == own ||
                            (Cfg() != nullptr && (Cfg()->AddressMatchesLocalUserIdentities(account) ||
                                                  Cfg()->AddressMatchesLocalUserIdentities(address)));
    const int count = summary.GetNewVoiceMessages();
    if (GetNumOutboundSubscriptions() == 0) {
        // A server that notifies without a subscription (RFC 3842 allows it) is still heard for the
        // user's own mailbox.
        if (!ownMailbox)
            return true;
        const int previous = m_nUnsolicitedStatus;
        m_nUnsolicitedStatus = status;
        if (status != previous || (status == kStatusYes && count >= 0 && count != m_nNewMessages)) {
            m_bMessageWaiting = status == kStatusYes;
            m_nNewMessages = count;
            PostIndication(m_bMessageWaiting, 1, address, count);
        }
        return true;
    }
    if (ownMailbox) {
        CSubscriptionInfo* entry = GetOutboundSubscription(0);
        const int previous = entry->m_nStatus;
        entry->m_nStatus = status;
        // A new count while messages wait is news too: "2" new messages where there was one.
        if (status != previous || (status == kStatusYes && count >= 0 && count != m_nNewMessages)) {
            m_bMessageWaiting = status == kStatusYes;
            m_nNewMessages = count;
            PostIndication(m_bMessageWaiting, 1, address, count);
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

void CMWIManager::PostIndication(bool waiting, int primary, const Utils::CStringW& address, int newMessages)
{
    Msg::CMessageWaitingIndicationEvent indication;
    indication.messageWaiting = waiting;
    indication.IsPrimaryMWIaddress = primary;
    indication.MsgWtAddress = address;
    if (newMessages >= 0) {
        indication.newMessages = newMessages;
        indication.hasNewMessages = true;
    }
    indication.targetId = m_nSignalingManagerId;
    Post(indication);
}

} // namespace Control
