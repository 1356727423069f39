/*
 * Watches all buddies through one subscription to a presence list on the server and turns its
 * notifications into presence broadcasts. Two members steer it: m_nRegistrationState decides
 * whether a request is sent or ignored, and m_nLineId, 0 when there is no subscription, decides
 * between subscribing and refreshing. Timers, contact changes and a too-short answer all lead back
 * to StartSubscription. A notification is split into parts, and each part goes to the reader for
 * its format and proxy environment, which finds the contact, updates its record and broadcasts it.
 * If the server refuses the list, the observer is told so that contacts can be watched one by one.
 */
#include "manager/presence/PresenceListSubscriber.h"

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigUtils.h"
#include "config/ConfigurationManager.h"
#include "contact/ContactManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/presence/PresenceTupleMapping.h"
#include "manager/signal/ISignalInterface.h"
#include "message/sipevents/PresenceEvent.h"
#include "message/sipevents/RichPresenceEvent.h"
#include "message/API.h"
#include "message/catalogue/Directory.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text) { return text.GetBuffer() ? text.GetBuffer() : L""; }
Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }
// Without a configuration manager the fallback is returned, so the code also runs on its defaults.
int IntParameter(int id, int fallback) { return Settings() ? Settings()->GetIntParameter(id, fallback) : fallback; }
Utils::CStringW StringParameter(int id, const wchar_t* fallback)
{
    return Settings() ? Settings()->GetStringParameter(id, fallback) : Utils::CStringW(fallback);
}

bool Contains(const Utils::CStringW& text, const wchar_t* part) { return text.Find(part) >= 0; }

// Takes the text by value, so that the caller's text keeps its case.
Utils::CStringW Lower(Utils::CStringW text)
{
    text.MakeLower();
    return text;
}

// The text after a marker up to the end of its line.
Utils::CStringW LineAfter(const Utils::CStringW& text, int start)
{
    int end = start;
    // Stops at the first character below 32, which covers both line break characters and also a
    // tab.
    while (end < text.GetLength() && text[end] >= 32)
        ++end;
    Utils::CStringW value = text.Mid(start, end - start);
    value.Trim();
    return value;
}

} // namespace

// Looks a contact up by URI alone, with the id preset to -1. An empty URI, a missing contact
// manager, a failed look-up and a contact returned without a URI all give -1, which the callers
// take as an unknown buddy.
int FindContactIdByUri(const Utils::CStringW& uri)
{
    Contacts::CContactManager* contacts = Contacts::CContactManager::Instance();
    if (contacts == nullptr || uri.IsEmpty())
        return -1;
    Msg::CContact contact;
    contact.id = -1;
    contact.URI = uri;
    if (contacts->GetContact(contact, false) != eRC_SUCCESS || contact.URI.IsEmpty())
        return -1;
    return contact.id;
}

// A line id of 0 means no subscription, and a duration of 0 means not yet read from the
// configuration. The package name is changed by StartSubscription when the proxy environment is 2.
CPresenceListSubscriber::CPresenceListSubscriber(IPresenceSubsystemObserver* observer, int signalingManagerId)
    : CBasePresenceSubscriber(ePresenceSubsystemList, observer, signalingManagerId),
      m_nLineId(0),
      m_nDuration(0),
      m_strEventPackage(L"presence.list")
{
}

// A list timer still running must not fire for a subscriber that is gone.
CPresenceListSubscriber::~CPresenceListSubscriber() { m_ListTimer.Cancel(); }

bool CPresenceListSubscriber::Initialize(ISignalInterface* signalInterface, int queueId)
{
    if (!CSubscriptionMgr::Initialize(signalInterface, queueId))
        return false;
    // The setting is in seconds and the timer gets a thousand times that: 30 gives 30000. Zero and
    // negative values become 0, since a negative number would turn into a huge unsigned one.
    const int seconds = IntParameter(Config::ePeriodicPresenceListTimeout, 30);
    m_ListTimer.SetInfo(kListTimerId, queueId, static_cast<unsigned int>(seconds > 0 ? seconds : 0) * 1000u,
                        L"Periodic Presence List Subscription Attempt Timer", m_nSignalingManagerId);
    // Reads m_nQueueId and m_nSignalingManagerId from the base, so it belongs after the base's
    // Initialize.
    InitializeResubscriptionTimer();
    return true;
}

bool CPresenceListSubscriber::End() { return EndSubscription(); }

bool CPresenceListSubscriber::StartSubscription()
{
    Log().Debug(kPresenceLogCategory, L"StartSubscription(). Subscription for presence list.\n");
    // An active subscription is refreshed instead of being made twice. The result of the refresh
    // is not passed on: true is returned even if it failed.
    if (m_nRegistrationState == eRegistrationRegisteredActive && m_nLineId != 0) {
        RefreshSubscription();
        return true;
    }
    // A list subscription that the server has ended is made anew, or the buddies stay unwatched.
    if (m_nRegistrationState == eRegistrationRegisteredActive)
        Log().Debug(kPresenceLogCategory, L"The presence list subscription has ended. Subscribing again.\n");
    // While logging off, or once logged off, a request is dropped and reported as success, so true
    // does not prove that a subscription exists.
    if (m_nRegistrationState == eRegistrationUnregistering) {
        Log().Debug(kPresenceLogCategory, L"New presence subscription requested while unregistering - ignoring request.\n");
        return true;
    }
    if (m_nRegistrationState == eRegistrationUnregistered) {
        Log().Debug(kPresenceLogCategory, L"New presence subscription requested while unregistered - ignoring request.\n");
        return true;
    }
    const bool listEnvironment = IntParameter(Config::ePrimaryProxyEnvironment, 0) == 2;
    // The package name stays changed from here on, and the refresh and the unsubscription send the
    // same name.
    if (listEnvironment)
        m_strEventPackage = L"presence";
    Utils::CURI account(Settings() ? Settings()->GetCurrentUserSIPURI() : Utils::CStringW());
    Utils::CStringW server = StringParameter(Config::ePresenceServerInUse, L"0.0.0.0");
    Utils::CStringW host = server == L"0.0.0.0" ? account.GetDomain() : server;
    m_strSubscriptionURI.Format(listEnvironment ? L"list-%ls@%ls" : L"%ls_list@%ls", Text(account.GetHandle()),
                                Text(host));
    // Read only while still 0, so that a longer duration demanded by the server in a 423 answer is
    // not overwritten on the next attempt.
    if (m_nDuration == 0)
        m_nDuration = IntParameter(Config::eOutboundSubscriptionRequestDuration, 86400);
    // Stands for failure if there is no signal interface to ask.
    int result = 1;
    // This call supplies m_nLineId; the rest of this class only compares it, passes it on or sets
    // it back to 0.
    if (m_pSignalInterface != nullptr)
        result = m_pSignalInterface->StartSubscription(m_strSubscriptionURI, m_strEventPackage, m_nDuration, m_nLineId);
    // The registration state is left as it was and no timer is started, so a new attempt needs
    // another trigger.
    if (result != 0) {
        Log().Error(kPresenceLogCategory, L"Start: Unable to subscribe for presence list event package.\n");
        return false;
    }
    // Set as soon as the request is out, before the server has answered;
    // OnSignalSubscriptionResponse takes it back on a refusal.
    m_nRegistrationState = eRegistrationRegisteredActive;
    return true;
}

bool CPresenceListSubscriber::RefreshSubscription()
{
    Log().Debug(kPresenceLogCategory, L"RefreshSubscription().\n");
    // Without a line there is nothing to refresh, and the caller has to subscribe instead.
    if (m_nLineId == 0 || m_pSignalInterface == nullptr)
        return false;
    return m_pSignalInterface->RefreshSubscription(m_strSubscriptionURI, m_strEventPackage, m_nDuration, m_nLineId) == 0;
}

// Ends the list subscription, reports all watched users offline and empties the record list. After
// a successful request the line id is kept, because the server's answer is matched against it;
// that answer, or a terminated notification, then sets it to 0.
bool CPresenceListSubscriber::EndSubscription()
{
    Log().Debug(kPresenceLogCategory, L"EndSubscription(). Presence list session Id= %d\n", static_cast<int>(m_nLineId));
    CSubscriptionMgr::EndSubscription();
    m_ListTimer.Cancel();
    // Logging off (the presence manager says so first) waits for the end of the subscription;
    // otherwise the list may be subscribed again later.
    const bool loggingOff = IsUnregistering() || IsUnregistered();
    const int after = loggingOff ? eRegistrationUnregistered : eRegistrationRegistering;
    // No subscription, so no answer to wait for: the final state is set at once and no offline
    // event goes out.
    if (m_nLineId == 0) {
        m_nRegistrationState = after;
        return true;
    }
    // When logging off, the state stays as it is until the end of the subscription is confirmed,
    // which is what holds the logoff.
    if (!loggingOff)
        m_nRegistrationState = eRegistrationRegistering;
    Msg::CPresenceEvent event;
    // Collected before the records are removed below. All users go into one event, with a single
    // offline entry that covers all channels, instead of one event for each user.
    for (int i = 0; i < GetNumOutboundSubscriptions(); ++i) {
        const CPresenceInfo* record = GetPresenceRecord(i);
        if (record == nullptr)
            continue;
        Msg::CPresenceData item;
        item.userId = record->m_PresenceData.userId;
        item.contactId = record->m_PresenceData.contactId;
        Msg::CPresenceElement offline;
        offline.state = Msg::ePRESENCE_STATE_OFFLINE;
        offline.channel = Msg::ePRESENCE_CHANNEL_ALL;
        item.channelData.Add(offline);
        event.presData.Add(item);
    }
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&event, 0);
    RemoveOutboundSubscription(-1);
    int result = m_pSignalInterface != nullptr
                     ? m_pSignalInterface->StartUnsubscription(m_strSubscriptionURI, m_strEventPackage, m_nLineId)
                     : 1;
    if (result == 0)
        return true;
    Log().Error(kPresenceLogCategory, L"Unable to end presence list subscription.\n");
    // No answer will follow a request that could not be sent, so the line id and the state are
    // settled here rather than in OnSignalSubscriptionResponse.
    SendSubscriptionActivityEvent(L"presence", eSubscriptionUnsubscribeFailed);
    m_nLineId = 0;
    m_nRegistrationState = after;
    return false;
}

// Returns false on every path, so the result does not tell a handled answer from an ignored one.
bool CPresenceListSubscriber::OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event)
{
    if (event == nullptr)
        return false;
    Log().Debug(kPresenceLogCategory,
                L"OnSignalSubscriptionResponse(line set name= %ls, line number= %d, response code= %d, expires= %d, "
                L"reason= %ls).\n",
                Text(event->lineSetName), event->lineId, event->responseCode, event->expires, Text(event->reason));
    // An answer for another line, such as one given up by RetryWithTimer, must not touch the
    // current subscription.
    if (event->lineId != static_cast<int>(m_nLineId))
        return false;
    // Tested before the response code: nothing left to expire means that the subscription is over,
    // whatever the code says.
    if (event->expires <= 0) {
        m_nLineId = 0;
        if (IsUnregistering())
            m_nRegistrationState = eRegistrationUnregistered;
        // The observer is called after the members are settled, and nothing of this object is
        // touched afterwards.
        if (m_pObserver != nullptr)
            m_pObserver->OnSubsystemShutdown(ePresenceSubsystemList);
        return false;
    }
    switch (event->responseCode) {
    case 200:
    case 202:
        Log().Debug(kPresenceLogCategory, L"Server supports presence list event package.\n");
        break;
    case 423:
        if (event->minExpires > 0) {
            m_nDuration = event->minExpires;
            // The line is still open, so an active state leads to RefreshSubscription, which sends
            // the new duration: a Min-Expires of 7200 makes the next request ask for 7200.
            StartSubscription();
            break;
        }
        // Without a Min-Expires the duration would be 0, which unsubscribes: the timer tries again.
        Log().Error(kPresenceLogCategory, L"Presence list subscription refused as too short without a Min-Expires.\n");
        RetryWithTimer();
        break;
    case 500:
        Log().Debug(kPresenceLogCategory, L"Received 500 response for presence list subscription. Starting timer to "
                                          L"re-try the subscription.\n");
        RetryWithTimer();
        break;
    default:
        Log().Debug(kPresenceLogCategory, L"Server does not support presence list event package.\n");
        // With the line id at 0, a later EndSubscription sends nothing to the server.
        m_nLineId = 0;
        // The per-contact subscriber takes over; nothing of the list is left to end.
        m_nRegistrationState = eRegistrationUnregistered;
        // The state is set before this call; being unregistered, this object now ignores requests
        // to subscribe and rejects list notifications.
        if (m_pObserver != nullptr)
            m_pObserver->OnListSubscriptionNotSupported();
        break;
    }
    return false;
}

void CPresenceListSubscriber::RetryWithTimer()
{
    // Giving up the line first means that a late answer to the old request no longer matches.
    m_nLineId = 0;
    // Not subscribed: the timer's attempt subscribes anew.
    m_nRegistrationState = eRegistrationRegistering;
    m_ListTimer.Post();
}

void CPresenceListSubscriber::OnPresenceListSubscriptionTimerExpired()
{
    Log().Debug(kPresenceLogCategory, L"OnPresenceListSubscriptionTimerExpired().\n");
    // Goes through the state checks again, so an attempt that comes due after logging off is
    // ignored.
    StartSubscription();
}

// With a live line this becomes a refresh, otherwise a new subscription.
void CPresenceListSubscriber::OnResubscriptionExpired() { StartSubscription(); }

void CPresenceListSubscriber::OnContactsUpdated(Msg::CContactListUpdatedEvent*)
{
    Contacts::CContactManager* contacts = Contacts::CContactManager::Instance();
    if (contacts == nullptr || contacts->GetTrackedContactCount() == 0) {
        Log().Debug(kPresenceLogCategory, L"No buddies exists. Ending current presence list subscription.\n");
        // EndSubscription cancels the list timer, so the timer can only be started after it.
        // Unless a logoff is under way, the state is then registering, and the timer's attempt
        // subscribes again.
        EndSubscription();
        m_ListTimer.Post();
        return;
    }
    // The index moves on only when a record is kept: after a removal the next record has taken the
    // same place and would otherwise be skipped.
    for (int i = 0; i < GetNumOutboundSubscriptions();) {
        const CPresenceInfo* record = GetPresenceRecord(i);
        bool stale = record == nullptr || record->m_PresenceData.contactId == -1;
        if (!stale) {
            Msg::CContact contact;
            contact.id = record->m_PresenceData.contactId;
            // Only a clear "no such contact" removes the record; after any other failure of the
            // look-up the buddy is kept.
            stale = contacts->GetContact(contact, false) == eRC_NO_SUCH_CONTACT;
        }
        if (stale)
            RemoveOutboundSubscription(i);
        else
            ++i;
    }
    // Refreshes a live subscription, so that the server sends the state of the changed list, or
    // makes a new one.
    StartSubscription();
}

Utils::CStringW CPresenceListSubscriber::UrlOf(const Utils::CStringW& sipUrl)
{
    // Without a signal interface the result is empty, which FindContactIdByUri answers with -1, so
    // nothing is stored for it.
    return m_pSignalInterface != nullptr ? m_pSignalInterface->GetURLFromSIPURL(sipUrl, false) : Utils::CStringW();
}

bool CPresenceListSubscriber::OnSignalNotification(Msg::CBaseMessage* message)
{
    auto* event = dynamic_cast<Msg::CSignalPresenceListNotificationEvent*>(message);
    if (event == nullptr)
        return false;
    const Utils::CArray<Utils::CStringW> bodyParts = BodyParts(event->attachments);
    const int parts = static_cast<int>(bodyParts.GetSize());
    Log().Debug(kPresenceLogCategory, L"OnSignalNotification(): Presence list. Number of attachments= %d, state = %ls.\n",
                parts, Text(event->state));
    // Only the unregistered state is turned away. While unregistering, notifications still have to
    // pass, since the terminated one completes the logoff.
    if (IsUnregistered()) {
        Log().Error(kPresenceLogCategory, L"Presence list notification is received in a wrong state: %ls. Ignoring it.\n",
                    Config::GetRegistrationStateString(m_nRegistrationState));
        return false;
    }
    if (event->state == L"terminated") {
        // Only a sender with "list-" in its address ends the list subscription; any other
        // terminated notification is consumed without effect.
        if (Contains(event->from, L"list-")) {
            // Otherwise the next StartSubscription would refresh a line that the server has
            // already closed.
            m_nLineId = 0;
            if (IsUnregistering())
                m_nRegistrationState = eRegistrationUnregistered;
            if (m_pObserver != nullptr)
                m_pObserver->OnSubsystemShutdown(ePresenceSubsystemList);
        }
        return true;
    }
    if (parts == 0) {
        Log().Debug(kPresenceLogCategory, L"OnSignalPresenceListNotification: No attachment is available.\n");
        return true;
    }
    const int environment = IntParameter(Config::ePrimaryProxyEnvironment, 0);
    SipEvents::CRichPresenceEvent document;
    Msg::CPresenceData shared;
    Msg::CPresenceElement element;
    element.channel = Msg::ePRESENCE_CHANNEL_VOICE;
    for (int i = 0; i < parts; ++i) {
        const Utils::CStringW& part = bodyParts[static_cast<unsigned int>(i)];
        Log().Debug(kPresenceLogCategory, L"OnSignalPresenceListNotification: Attachment[%d]= \n{\n\t%ls\n}.\n", i,
                    Text(part));
        // Both objects are reused for all parts. The value -1 means that no state has been read
        // yet, and without the clearing below, the channel entries of earlier parts would be sent
        // again with this one.
        element.state = static_cast<Msg::etPRESENCE_STATE>(-1);
        shared.channelData.RemoveAll();
        const bool xpidf = Contains(part, L"xpidf.dtd");
        const bool pidf = Contains(part, L"pidf+xml");
        const bool rlmi = Contains(part, L"rlmi+xml");
        // The order of the branches matters. ReadEndedResource does its work inside the condition,
        // and its true keeps the part from the parsers, which is why that branch is empty. In an
        // environment other than 1 or 2 the remaining typed parts are passed over.
        if (!xpidf && !pidf && !rlmi) {
            ReadTextPart(part, shared, element, *event);
        } else if (ReadEndedResource(part, shared, element, *event)) {
        } else if (environment == 1) {
            ReadXpidfPart(part, shared, element, *event);
        } else if (environment == 2 && rlmi) {
            document.ParseRlmiXML(DocumentOfPart(part));
        } else if (environment == 2) {
            document.ParseXML(DocumentOfPart(part));
            if (document.GetNoOfTuples() == 0) {
                Log().Error(kPresenceLogCategory,
                            L"XML parser returned no presence tuple. Unable to parse the notification.\n");
                // Only this part is given up; the ones after it are still read.
                continue;
            }
            ReadPidfPart(document);
        }
    }
    return true;
}

void CPresenceListSubscriber::ReadTextPart(const Utils::CStringW& original, Msg::CPresenceData& shared,
                                           Msg::CPresenceElement& element,
                                           const Msg::CSignalRemoteNotificationEvent& event)
{
    Utils::CStringW part = original;
    part.Trim();
    part.MakeLower();
    element.state = Msg::ePRESENCE_STATE_OFFLINE;
    // The part is in lower case by now, so the marks must be too. If the state, the
    // "resource-uri:" header or a "sip:" address is missing, nothing is stored or broadcast.
    if (!Contains(part, L"subscription-state: terminated") && !Contains(part, L"subscription-state: unknown"))
        return;
    if (!Contains(part, L"resource-uri:"))
        return;
    const int at = part.Find(L"sip:");
    if (at < 0)
        return;
    Utils::CStringW presentity = UrlOf(part.Right(static_cast<unsigned int>(at)));
    Log().Debug(kPresenceLogCategory, L"Presentity= %ls.\n", Text(presentity));
    Store(presentity, shared, element, event.package);
}

bool CPresenceListSubscriber::ReadEndedResource(const Utils::CStringW& part, Msg::CPresenceData& shared,
                                                Msg::CPresenceElement& element,
                                                const Msg::CSignalRemoteNotificationEvent& event)
{
    const Utils::CStringW lower = Lower(part);
    const int at = lower.Find(L"resource-uri:");
    if (!Contains(lower, L"subscription-state: terminated") || at < 0)
        return false;
    // The 13 is the length of "resource-uri:". The position comes from the lower-case copy, but
    // the address is cut from the original and keeps its case: "Resource-URI: sip:bob@host" gives
    // "sip:bob@host".
    Utils::CStringW presentity = UrlOf(LineAfter(part, at + 13));
    Log().Debug(kPresenceLogCategory, L"Presentity= %ls.\n", Text(presentity));
    Store(presentity, shared, element, event.package);
    // True says that the part was an ended resource, even if Store found no contact for it.
    return true;
}

void CPresenceListSubscriber::ReadXpidfPart(const Utils::CStringW& part, Msg::CPresenceData& shared,
                                            Msg::CPresenceElement& element,
                                            const Msg::CSignalRemoteNotificationEvent& event)
{
    SipEvents::CPresenceEvent document;
    if (!document.ParseXML(DocumentOfPart(part))) {
        Log().Error(kPresenceLogCategory, L"OnSignalPresenceListNotification: Unable to parse the presence information.\n");
        return;
    }
    const int count = document.GetPresInfoVecSize();
    if (count == 0) {
        Log().Error(kPresenceLogCategory, L"XML parser returned no presence tuple. Unable to parse the notification.\n");
        return;
    }
    // The last sub-status that is present wins: 2, -1, 5 gives 5. If all are -1, the user counts
    // as offline.
    int state = -1;
    for (int i = 0; i < count; ++i)
        if (document.GetPresenceSubStatus(i) != -1)
            state = document.GetPresenceSubStatus(i);
    if (state == -1) {
        Log().Debug(kPresenceLogCategory,
                    L"OnSignalPresenceListNotification: Presence document does not contain substatus information.\n");
        state = Msg::ePRESENCE_STATE_OFFLINE;
    } else {
        Log().Debug(kPresenceLogCategory,
                    L"OnSignalPresenceListNotification: Presence document contains substatus information: presence "
                    L"state: %ls.\n",
                    Text(GetPresenceStateNameFromType(static_cast<Msg::etPRESENCE_STATE>(state))));
    }
    element.state = static_cast<Msg::etPRESENCE_STATE>(state);
    Utils::CStringW presentity = UrlOf(document.GetPresentity());
    shared.userId = presentity;
    Store(presentity, shared, element, event.package);
}

void CPresenceListSubscriber::Store(const Utils::CStringW& presentity, Msg::CPresenceData& shared,
                                    const Msg::CPresenceElement& element, const Utils::CStringW& notificationPackage)
{
    // A user who is not in the contact list gets neither a record nor a broadcast.
    const int contactId = FindContactIdByUri(presentity);
    if (contactId < 0) {
        Log().Debug(kPresenceLogCategory, L"Contact record for %ls could not be located.\n", Text(presentity));
        return;
    }
    shared.contactId = contactId;
    shared.userId = presentity;
    // Works on a copy, as the caller's element is read-only; whatever was set before, the entry
    // goes out on the voice channel with an empty message.
    Msg::CPresenceElement item = element;
    item.channel = Msg::ePRESENCE_CHANNEL_VOICE;
    item.message = Utils::CStringW();
    item.priority = 80;
    // Adds to the list instead of replacing it, so it relies on OnSignalNotification having
    // cleared the list for this part.
    shared.channelData.Add(item);
    int index = FindOutboundSubscriptionInfo(presentity, L"presence.list");
    if (index < 0) {
        CPresenceInfo record;
        record.m_sRemoteUser = presentity;
        record.m_sEventPackage = notificationPackage;
        record.m_PresenceData = shared;
        AddOutboundSubscriptionInfo(record);
        // Searched under the package name that the new record has just been given, as the add is
        // not asked for an index.
        index = FindOutboundSubscriptionInfo(presentity, notificationPackage);
    }
    if (CPresenceInfo* record = GetPresenceRecord(index)) {
        // The stored data is replaced as a whole, not merged, so channel entries missing from this
        // notification are gone from the record.
        record->m_PresenceData = shared;
        PresenceStatusUpdate(*record);
    }
}

void CPresenceListSubscriber::ReadPidfPart(SipEvents::CRichPresenceEvent& document)
{
    Msg::CPresenceData item;
    Utils::CStringW contact;
    // The user id is taken from the contact only if the tuples could be read; an id that stays
    // empty ends below as an unknown contact.
    if (ReadPresenceTuples(document, item, contact))
        item.userId = UrlOf(contact);
    const Utils::CStringW presentity = item.userId;
    const int contactId = FindContactIdByUri(presentity);
    if (contactId < 0) {
        Log().Debug(kPresenceLogCategory, L"Contact record for %ls could not be located.\n", Text(presentity));
        return;
    }
    item.contactId = contactId;
    item.hasContactId = true;
    // Searches by user id without regard to scheme or package, so a record made by Store is reused
    // here rather than doubled.
    int index = FindOutboundSubscriptionInfoByUserId(presentity);
    if (index < 0) {
        CPresenceInfo record;
        record.m_sRemoteUser = presentity;
        record.m_sEventPackage = L"presence";
        // The record belongs to the list as a whole and has no line of its own, hence -1.
        record.m_nLineNumber = -1;
        record.m_nStatus = -1;
        record.m_nData = -1;
        record.m_PresenceData = item;
        // The local record ends with this block, so the list is given a clone.
        m_OutboundSubscriptions.Add(record.Clone());
        // The new record was added at the end: with three records before, its index is 3.
        index = GetNumOutboundSubscriptions() - 1;
    } else if (CPresenceInfo* record = GetPresenceRecord(index)) {
        record->m_PresenceData = item;
    }
    // Fetched again by index, so that a new and an updated record share one broadcast.
    if (CPresenceInfo* record = GetPresenceRecord(index))
        PresenceStatusUpdate(*record);
}

} // namespace Control
