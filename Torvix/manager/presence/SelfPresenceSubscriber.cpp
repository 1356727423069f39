/*
 * Holds one subscription to the user's own presence and posts what the server reports to the
 * message bus. StartSubscription opens a line, or refreshes it when the state is already active,
 * and m_nLineId then ties responses and notifications to that line. Responses adjust the duration
 * or drop the line, and notifications go through ReadPresenceTuples and out as the local-user
 * event. Initialize has to succeed first, since it supplies the signal interface that the requests
 * go through.
 */
#include "manager/presence/SelfPresenceSubscriber.h"

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigUtils.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/presence/PresenceTupleMapping.h"
#include "manager/signal/ISignalInterface.h"
#include "message/sipevents/RichPresenceEvent.h"
#include "message/catalogue/Directory.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
// Replaces a null buffer by an empty string, because %ls needs a valid pointer.
const wchar_t* Text(const Utils::CStringW& text) { return text.GetBuffer() ? text.GetBuffer() : L""; }
Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }

} // namespace

// Line -1 means no subscription: RefreshSubscription and EndSubscription refuse lines below 1, so
// they send nothing until StartSubscription has stored one.
CSelfPresenceSubscriber::CSelfPresenceSubscriber(IPresenceSubsystemObserver* observer, int signalingManagerId)
    : CBasePresenceSubscriber(ePresenceSubsystemList, observer, signalingManagerId),
      m_pSignal(nullptr),
      m_nDuration(kDefaultDuration),
      m_nLineId(-1),
      m_strEventPackage(L"presence")
{
}

bool CSelfPresenceSubscriber::Initialize(ISignalInterface* signalInterface, int queueId)
{
    if (!CSubscriptionMgr::Initialize(signalInterface, queueId))
        return false;
    // Stored only once the base class has accepted it. After a failed Initialize the pointer stays
    // null and StartSubscription reports failure instead of calling through it.
    m_pSignal = signalInterface;
    return true;
}

bool CSelfPresenceSubscriber::StartSubscription()
{
    Log().Debug(kPresenceLogCategory, L"In CSelfPresenceSubscriber::StartSubscription....\n");
    if (m_nRegistrationState == eRegistrationUnregistering || m_nRegistrationState == eRegistrationUnregistered) {
        Log().Warning(kPresenceLogCategory, L"CSelfSubscriber::StartSubscription called in invalid state...\n");
        return false;
    }
    // A second start on an active subscription must not open another line, so it refreshes the
    // existing one with the current m_nDuration. The 423 handling relies on this to send its
    // longer duration.
    if (m_nRegistrationState == eRegistrationRegisteredActive) {
        RefreshSubscription();
        return true;
    }
    m_strOwnURI = Settings() ? Settings()->GetCurrentUserSIPURI() : Utils::CStringW();
    Utils::CURI account(m_strOwnURI);
    Utils::CStringW server = Settings() ? Settings()->GetStringParameter(Config::ePresenceServerInUse, L"0.0.0.0")
                                        : Utils::CStringW(L"0.0.0.0");
    Utils::CStringW uri;
    uri.Format(L"%ls@%ls", Text(account.GetHandle()), Text(server == L"0.0.0.0" ? account.GetDomain() : server));
    unsigned int line = 0;
    int result = m_pSignal != nullptr ? m_pSignal->StartSubscription(uri, m_strEventPackage, m_nDuration, line) : 1;
    if (result != 0) {
        Log().Error(kPresenceLogCategory, L"Start: Unable to subscribe for presence package.\n");
        return false;
    }
    // State and line change only after a successful request, so after a failed first start the
    // next call makes a full start again rather than a refresh.
    m_nRegistrationState = eRegistrationRegisteredActive;
    m_nLineId = static_cast<int>(line);
    return true;
}

bool CSelfPresenceSubscriber::RefreshSubscription()
{
    Log().Debug(kPresenceLogCategory, L"CSelfPresenceSubscriber::RefreshSubscription().\n");
    if (m_nLineId < 1 || m_pSignal == nullptr)
        return false;
    return m_pSignal->RefreshSubscription(m_strOwnURI, m_strEventPackage, m_nDuration,
                                          static_cast<unsigned int>(m_nLineId)) == 0;
}

bool CSelfPresenceSubscriber::EndSubscription()
{
    if (m_nLineId <= 0 || m_pSignal == nullptr)
        return false;
    int result = m_pSignal->StartUnsubscription(m_strOwnURI, m_strEventPackage, static_cast<unsigned int>(m_nLineId));
    // The line is dropped whatever the result. A late response or notification with the old line
    // id then no longer matches, and a second call returns false without sending anything.
    m_nLineId = -1;
    return result == 0;
}

bool CSelfPresenceSubscriber::OnSignalNotification(Msg::CBaseMessage* message)
{
    // The cast gives null for a null message as well as for another event type, so both are turned
    // away here together with events of other lines.
    auto* event = dynamic_cast<Msg::CSignalPresenceListNotificationEvent*>(message);
    if (event == nullptr || event->lineId != m_nLineId)
        return false;
    if (IsUnregistered()) {
        Log().Error(kPresenceLogCategory, L"Presence list notification is received in a wrong state: %ls. Ignoring it.\n",
                    Config::GetRegistrationStateString(m_nRegistrationState));
        return false;
    }
    // Tested before the sender and the body, so a final NOTIFY without a body still releases the
    // line.
    if (event->state == L"terminated") {
        m_nLineId = 0;
        return true;
    }
    if (event->from != m_strOwnURI || event->attachments.GetSize() == 0)
        return false;
    SipEvents::CRichPresenceEvent document;
    // Only the first body part is read. The parse result is not tested here; the tuple count below
    // decides whether there is anything to send.
    document.ParseXML(DocumentOfPart(BodyParts(event->attachments)[0]));
    Msg::CPresenceData item;
    if (document.GetNoOfTuples() == 0) {
        Log().Debug(kPresenceLogCategory, L"CSelfPresenceSubscriber:: No presence tuples found for self presence event...\n");
        return true;
    }
    Utils::CStringW contact;
    // The user id comes from the contact of the last tuple read, converted by the signal
    // interface.
    if (ReadPresenceTuples(document, item, contact))
        item.userId = m_pSignal != nullptr ? m_pSignal->GetURLFromSIPURL(contact, false) : Utils::CStringW();
    SendLocalPresenceEvent(item);
    return true;
}

void CSelfPresenceSubscriber::SendLocalPresenceEvent(Msg::CPresenceData& item)
{
    Msg::CLocalUserPresenceEvent event;
    event.presence = item;
    // Without a bus instance the event is dropped and nothing is logged.
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&event, 0);
}

bool CSelfPresenceSubscriber::OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event)
{
    if (event == nullptr || event->lineId != m_nLineId)
        return false;
    // Comes before the response code, so even a 200 with expires 0 counts as the end of the
    // subscription.
    if (event->expires <= 0) {
        m_nLineId = 0;
        return false;
    }
    switch (event->responseCode) {
    case 200:
    case 202:
        Log().Debug(kPresenceLogCategory, L"Self Presence Subscription succesful.\n");
        break;
    case 423:
        // Without a Min-Expires the duration would be 0, which unsubscribes: not subscribed then.
        if (event->minExpires > 0) {
            // With the default 43200 and a Min-Expires of 86400, m_nDuration becomes 86400 and
            // StartSubscription, finding the state active, refreshes the same line with it. The
            // new value also holds for later requests.
            m_nDuration = event->minExpires;
            StartSubscription();
            break;
        }
        Log().Error(kPresenceLogCategory,
                    L"CSelfPresenceSubscriber:: Self presence subscription refused as too short without a Min-Expires.\n");
        m_nLineId = 0;
        break;
    case 500:
        Log().Debug(kPresenceLogCategory,
                    L"CSelfPresenceSubscriber:: Received 500 response for self presence subscription...\n");
        // With the line at 0, later events that still carry the refused line id are ignored.
        m_nLineId = 0;
        break;
    default:
        Log().Debug(kPresenceLogCategory, L"CSelfPresenceSubscriber:: Server does not support presence event package.\n");
        m_nLineId = 0;
        break;
    }
    return false;
}

} // namespace Control
