/*
 * Keeps the lists of inbound and outbound subscription records and drives SUBSCRIBE traffic
 * through the signal interface. Subscribe and Unsubscribe send requests, while
 * SignalSubscriptionResponseFilter and SignalNotificationFilter take what comes back, pass it to
 * the owner's overrides and decide whether to subscribe again. The registration state ties these
 * together: Subscribe and Unsubscribe refuse to work while it is unregistered, and a terminating
 * notification leads to a retry only if it arrived in the active state. Initialize must run first,
 * since it supplies the queue and the signal interface.
 */
#include "manager/subscribe/SubscriptionMgr.h"

#include <cstdint>

#include "core/Logger.h"
#include "core/Platform.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/signal/ISignalInterface.h"
#include "manager/subscribe/SubscribeResponseTable.h"
#include "message/catalogue/Calls.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

constexpr int kLogCategory = 56; // SUBSCRIBE

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
// Gives the raw pointer that a %ls argument needs; it is meant for use while the string is still
// alive.
const wchar_t* Text(const Utils::CStringW& text) { return static_cast<const wchar_t*>(text); }

// Without a message bus the event is dropped silently, and the sender gets no sign of it.
void Post(Msg::CBaseMessage& event)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&event, 0);
}

} // namespace

// Until Initialize runs, the unregistered state makes Subscribe and Unsubscribe return early, and
// the null interface makes AcceptSubscription and DenySubscription return false.
CSubscriptionMgr::CSubscriptionMgr(int signalingManagerId)
    : m_bInitialized(false),
      m_nRegistrationState(eRegistrationUnregistered),
      m_nQueueId(-1),
      m_pSignalInterface(nullptr),
      m_nSignalingManagerId(signalingManagerId),
      m_Delay(&CPlatform::DelayThread)
{
}

// The lists own their records, so whatever is still held is deleted here, after both timers are
// cancelled.
CSubscriptionMgr::~CSubscriptionMgr()
{
    m_ResubscriptionTimer.Cancel();
    m_TransactionTimer.Cancel();
    DeleteAll(m_OutboundSubscriptions);
    DeleteAll(m_InboundSubscriptions);
}

// Emptying the list right after the deletes leaves no dangling pointer in it. Pointers obtained
// earlier from GetInboundSubscription or GetOutboundSubscription are invalid from then on.
void CSubscriptionMgr::DeleteAll(Utils::CArray<CSubscriptionInfo*>& list)
{
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        delete list[i];
    list.RemoveAll();
}

void CSubscriptionMgr::SetDelayFunction(DelayFunction delay)
{
    // An empty function brings back the platform's delay, so Unsubscribe can call m_Delay without
    // testing it.
    m_Delay = delay ? std::move(delay) : DelayFunction(&CPlatform::DelayThread);
}

// ---- lifecycle -------------------------------------------------------------------------------

bool CSubscriptionMgr::Initialize(ISignalInterface* signalInterface, int queueId)
{
    m_nRegistrationState = eRegistrationUnregistered;
    m_nQueueId = queueId;
    m_pSignalInterface = signalInterface;
    // Runs after the queue id is stored, because the override in CSingleSubscription hands
    // m_nQueueId to the timer. Called earlier, it would set the timer up with the old id.
    InitializeResubscriptionTimer();
    m_bInitialized = true;
    return true;
}

// Resets only the state, which stops further Subscribe and Unsubscribe calls. Records and timers
// stay as they are.
bool CSubscriptionMgr::End()
{
    Log().Debug(kLogCategory, L"End().\n");
    m_nRegistrationState = eRegistrationUnregistered;
    return true;
}

// The base has nothing to start. A manager overrides this, and the response filter calls the
// override after a 423.
bool CSubscriptionMgr::StartSubscription() { return false; }

void CSubscriptionMgr::OnTimeoutResubscription() {}

// An override should still call this version, as CSingleSubscription does, or a pending retry
// could subscribe again after the end.
bool CSubscriptionMgr::EndSubscription()
{
    CancelResubscriptionTimer();
    return true;
}

void CSubscriptionMgr::OnSubscriptionEnded() {}

void CSubscriptionMgr::InitializeResubscriptionTimer() {}

// ---- inbound subscriptions -------------------------------------------------------------------

bool CSubscriptionMgr::AcceptSubscription(int lineNumber, int duration, bool authorizationPending)
{
    Log().Debug(kLogCategory, L"AcceptSubscription(line number= %d, duration= %d, authorization pending= %ls).\n",
                lineNumber, duration, authorizationPending ? L"true" : L"false");
    if (m_pSignalInterface == nullptr)
        return false;
    // The signal interface reports success as 0, which becomes true here.
    return m_pSignalInterface->AcceptSubscription(static_cast<unsigned int>(lineNumber), duration,
                                                  authorizationPending) == 0;
}

bool CSubscriptionMgr::DenySubscription(int lineNumber)
{
    Log().Debug(kLogCategory, L"DenySubscription(line number= %d.\n", lineNumber);
    if (m_pSignalInterface == nullptr)
        return false;
    return m_pSignalInterface->DenySubscription(static_cast<unsigned int>(lineNumber)) == 0;
}

void CSubscriptionMgr::AddSubscriber(Utils::CStringW localUser, Utils::CStringW user, int lineNumber)
{
    Log().Debug(kLogCategory, L"AddSubscriber(user= %ls, line number= %d).\n", Text(user), lineNumber);
    if (FindInboundSubscriptionInfo(lineNumber) < 0) {
        CSubscriptionInfo* info = new CSubscriptionInfo();
        info->m_sRemoteUser = user;
        info->m_sLocalUser = localUser;
        info->m_nLineNumber = lineNumber;
        m_InboundSubscriptions.Add(info);
    } else {
        Log().Debug(kLogCategory, L"User= %ls is already a subscriber.\n", Text(user));
    }
    LogSubscribers();
}

void CSubscriptionMgr::RemoveSubscriber(int lineNumber)
{
    Log().Debug(kLogCategory, L"RemoveSubscriber(line number= %d).\n", lineNumber);
    for (unsigned int i = 0; i < m_InboundSubscriptions.GetSize(); ++i) {
        CSubscriptionInfo* info = m_InboundSubscriptions[i];
        if (info->m_nLineNumber == lineNumber) {
            Log().Debug(kLogCategory, L"%ls has been removed from the subscriber list.\n", Text(info->m_sRemoteUser));
            // RemoveAt only takes the pointer out of the list, so the record is deleted
            // separately. The return follows at once because the removal has shifted the indexes
            // the loop relies on.
            m_InboundSubscriptions.RemoveAt(i);
            delete info;
            return;
        }
    }
    Log().Debug(kLogCategory, L"Line Number %d is not in the subscriber list.\n", lineNumber);
    LogSubscribers();
}

// Compares the whole string, so the user must be written exactly as it was given to AddSubscriber.
bool CSubscriptionMgr::IsSubscriber(Utils::CStringW user)
{
    Log().Debug(kLogCategory, L"IsSubscriber(user= %ls).\n", Text(user));
    LogSubscribers();
    for (unsigned int i = 0; i < m_InboundSubscriptions.GetSize(); ++i) {
        if (m_InboundSubscriptions[i]->m_sRemoteUser == user) {
            Log().Debug(kLogCategory, L"%ls is a subscriber.\n", Text(user));
            return true;
        }
    }
    Log().Debug(kLogCategory, L"%ls is not a subscriber.\n", Text(user));
    return false;
}

int CSubscriptionMgr::FindInboundSubscriptionInfo(int lineNumber)
{
    for (unsigned int i = 0; i < m_InboundSubscriptions.GetSize(); ++i) {
        if (m_InboundSubscriptions[i]->m_nLineNumber == lineNumber) {
            Log().Debug(kLogCategory, L"FindOutboundSubscriptionInfo(line number= %d). Found: index= %d.\n", lineNumber,
                        static_cast<int>(i));
            return static_cast<int>(i);
        }
    }
    Log().Debug(kLogCategory, L"FindInboundSubscriptionInfo: Line number %d is not in the list of subscriptions.\n",
                lineNumber);
    return -1;
}

int CSubscriptionMgr::GetNumInboundSubscriptions() { return static_cast<int>(m_InboundSubscriptions.GetSize()); }

CSubscriptionInfo* CSubscriptionMgr::GetInboundSubscription(int index)
{
    // The result is null outside the list. Otherwise the list still owns the record, and the
    // pointer is good only until that record is removed.
    if (index < 0 || index >= GetNumInboundSubscriptions())
        return nullptr;
    return m_InboundSubscriptions[static_cast<unsigned int>(index)];
}

void CSubscriptionMgr::RemoveInboundSubcription(int index)
{
    // Here -1 means every record, and any other index outside the list is ignored. The result of a
    // failed FindInboundSubscriptionInfo must therefore be checked before it is passed in.
    if (index == -1) {
        DeleteAll(m_InboundSubscriptions);
    } else if (index >= 0 && index < GetNumInboundSubscriptions()) {
        CSubscriptionInfo* info = m_InboundSubscriptions[static_cast<unsigned int>(index)];
        m_InboundSubscriptions.RemoveAt(static_cast<unsigned int>(index));
        delete info;
    }
}

void CSubscriptionMgr::LogSubscribers()
{
    // Leaves before walking the list unless the log level is 7 or more.
    if (Log().GetLogLevel() <= 6)
        return;
    Log().Debug(kLogCategory, L"Number of subscribers= %d.\n", GetNumInboundSubscriptions());
    for (unsigned int i = 0; i < m_InboundSubscriptions.GetSize(); ++i) {
        const CSubscriptionInfo* info = m_InboundSubscriptions[i];
        Log().Debug(kLogCategory, L"Subscriber[%d]= %ls, line number= %d.\n", static_cast<int>(i),
                    Text(info->m_sRemoteUser), info->m_nLineNumber);
    }
}

// ---- outbound subscriptions ------------------------------------------------------------------

int CSubscriptionMgr::FindOutboundSubscriptionInfo(Utils::CStringW user, Utils::CStringW eventPackage)
{
    // User and package together form the key, so one user can have a record for each of several
    // packages.
    for (unsigned int i = 0; i < m_OutboundSubscriptions.GetSize(); ++i) {
        const CSubscriptionInfo* info = m_OutboundSubscriptions[i];
        if (info->m_sRemoteUser == user && info->m_sEventPackage == eventPackage)
            return static_cast<int>(i);
    }
    Log().Debug(kLogCategory, L"FindOutboundSubscriptionInfo: %ls is not in the list of outbound subscriptions.\n",
                Text(user));
    return -1;
}

int CSubscriptionMgr::FindOutboundSubscriptionInfo(int lineNumber)
{
    for (unsigned int i = 0; i < m_OutboundSubscriptions.GetSize(); ++i) {
        const CSubscriptionInfo* info = m_OutboundSubscriptions[i];
        if (info->m_nLineNumber == lineNumber) {
            Log().Debug(kLogCategory, L"FindOutboundSubscriptionInfo(line number= %d). Found: User= %ls, index= %d.\n",
                        lineNumber, Text(info->m_sRemoteUser), static_cast<int>(i));
            return static_cast<int>(i);
        }
    }
    Log().Debug(kLogCategory, L"FindOutboundSubscriptionInfo(line number= %d). Line number cannot be found.\n",
                lineNumber);
    return -1;
}

// Data need not be unique, and the first match wins. CSingleSubscription stores -1 for its record,
// so a search for -1 can find a real entry.
int CSubscriptionMgr::FindOutboundSubscriptionInfoByData(int data)
{
    for (unsigned int i = 0; i < m_OutboundSubscriptions.GetSize(); ++i)
        if (m_OutboundSubscriptions[i]->m_nData == data)
            return static_cast<int>(i);
    return -1;
}

CSubscriptionInfo* CSubscriptionMgr::GetOutboundSubscription(int index)
{
    if (index < 0 || index >= GetNumOutboundSubscriptions())
        return nullptr;
    return m_OutboundSubscriptions[static_cast<unsigned int>(index)];
}

int CSubscriptionMgr::GetNumOutboundSubscriptions() { return static_cast<int>(m_OutboundSubscriptions.GetSize()); }

bool CSubscriptionMgr::AddOutboundSubscriptionInfo(CSubscriptionInfo& info)
{
    Log().Debug(kLogCategory,
                L"SA: AddOutboundSubscriptionInfo(remote user= %ls, line= %d, status= %d, event package= %ls, data= %d).\n",
                Text(info.m_sRemoteUser), info.m_nLineNumber, info.m_nStatus, Text(info.m_sEventPackage), info.m_nData);
    int index = FindOutboundSubscriptionInfo(info.m_sRemoteUser, info.m_sEventPackage);
    if (index < 0) {
        // The list takes its own copy, so the caller keeps ownership of the argument, which may be
        // a local variable as in Subscribe.
        m_OutboundSubscriptions.Add(info.Clone());
        return true;
    }
    Log().Debug(kLogCategory, L"User= %ls is already subscribed to. Updating user's status.\n", Text(info.m_sRemoteUser));
    CSubscriptionInfo* existing = m_OutboundSubscriptions[static_cast<unsigned int>(index)];
    existing->m_nStatus = info.m_nStatus;
    existing->m_nLineNumber = info.m_nLineNumber;
    return true;
}

void CSubscriptionMgr::RemoveOutboundSubscriptionInfo(int index)
{
    // Turns every negative index into -2, which RemoveOutboundSubscription ignores. Passed on
    // unchanged, the -1 of a failed search would clear the whole list.
    RemoveOutboundSubscription(index < 0 ? -2 : index);
}

void CSubscriptionMgr::RemoveOutboundSubscription(int index)
{
    // Reached only by a direct call, since RemoveOutboundSubscriptionInfo never passes -1 on.
    if (index == -1) {
        DeleteAll(m_OutboundSubscriptions);
    } else if (index >= 0 && index < GetNumOutboundSubscriptions()) {
        CSubscriptionInfo* info = m_OutboundSubscriptions[static_cast<unsigned int>(index)];
        m_OutboundSubscriptions.RemoveAt(static_cast<unsigned int>(index));
        delete info;
    }
}

void CSubscriptionMgr::RemoveOutboundSubscriptionLine(int lineNumber)
{
    Log().Debug(kLogCategory, L"RemoveOutboundSubscriptionLine for Line Id = %d() ENTER.\n", lineNumber);
    // Tells only the signal interface to drop the line; the record list is not touched. A missing
    // interface counts as a failure and is logged as one.
    int result = m_pSignalInterface != nullptr ? m_pSignalInterface->RemoveOutboundSubscriptionLine(lineNumber) : 1;
    if (result != 0)
        Log().Error(kLogCategory, L"Line ID = %d did not exists for %d ENTER.\n", lineNumber, m_nSignalingManagerId);
    else
        Log().Debug(kLogCategory, L"Removed stale line %d from the UA.\n", lineNumber);
}

// Drops the local record only and sends nothing to the far end; ending the subscription itself is
// the work of Unsubscribe.
bool CSubscriptionMgr::RemoveSubscription(Utils::CStringW user, Utils::CStringW eventPackage)
{
    Log().Debug(kLogCategory, L"SA: RemoveSubscription(user= %ls, sEventPackage= %ls).\n", Text(user),
                Text(eventPackage));
    int index = FindOutboundSubscriptionInfo(user, eventPackage);
    if (index < 0)
        return false;
    RemoveOutboundSubscriptionInfo(index);
    return true;
}

bool CSubscriptionMgr::RemoveSubscription(int lineNumber)
{
    Log().Debug(kLogCategory, L"RemoveSubscription(line number= %d).\n", lineNumber);
    int index = FindOutboundSubscriptionInfo(lineNumber);
    if (index < 0)
        return false;
    RemoveOutboundSubscriptionInfo(index);
    return true;
}

bool CSubscriptionMgr::UpdateOutboundSubscriptionInfo(Utils::CStringW user, Utils::CStringW eventPackage, int state)
{
    Log().Debug(kLogCategory, L"SA: UpdateOutboundSubscriptionInfo(remote user= %ls, sEventPackage= %ls, new state= %d).\n",
                Text(user), Text(eventPackage), state);
    int index = FindOutboundSubscriptionInfo(user, eventPackage);
    if (index < 0)
        return false;
    m_OutboundSubscriptions[static_cast<unsigned int>(index)]->m_nStatus = state;
    return true;
}

// A result of -1 does not prove that the record is missing, as -1 is also the status of a record
// built with the defaults.
int CSubscriptionMgr::GetStateFromSubscriptionInfo(Utils::CStringW user, Utils::CStringW eventPackage)
{
    Log().Debug(kLogCategory, L"SA: GetStateFromSubscriptionInfo(user= %ls, sEventPackage= %ls).\n", Text(user),
                Text(eventPackage));
    int index = FindOutboundSubscriptionInfo(user, eventPackage);
    if (index < 0) {
        Log().Debug(kLogCategory, L"Subscription record for %ls cannot be found.\n", Text(user));
        return -1;
    }
    int state = m_OutboundSubscriptions[static_cast<unsigned int>(index)]->m_nStatus;
    Log().Debug(kLogCategory, L"State of %ls is %d.\n", Text(user), state);
    return state;
}

void CSubscriptionMgr::LogSubscriptions()
{
    if (Log().GetLogLevel() <= 6)
        return;
    Log().Debug(kLogCategory, L"Number of outbound subscriptions= %d.\n", GetNumOutboundSubscriptions());
    for (unsigned int i = 0; i < m_OutboundSubscriptions.GetSize(); ++i) {
        const CSubscriptionInfo* info = m_OutboundSubscriptions[i];
        Log().Debug(kLogCategory, L"\t\tremote user[%d]= %ls, line number= %d, status= %d.\n", static_cast<int>(i),
                    Text(info->m_sRemoteUser), info->m_nLineNumber, info->m_nStatus);
    }
}

// ---- subscribing -----------------------------------------------------------------------------

bool CSubscriptionMgr::Subscribe(const Utils::CStringW& uri, const Utils::CStringW& eventPackage, int duration,
                                 int status, int data)
{
    Log().Debug(kLogCategory, L"Subscribe(far-end address= %ls, package= %ls, duration= %d seconds).\n", Text(uri),
                Text(eventPackage), duration);
    // The caller has to set an active state before subscribing, as
    // CSingleSubscription::StartSubscription does.
    if (m_nRegistrationState == eRegistrationUnregistered) {
        Log().Error(kLogCategory, L"Subscription to %ls failed. Local user is not registered.\n", Text(uri));
        return false;
    }
    if (uri.IsEmpty()) {
        Log().Error(kLogCategory, L"Far-end address is empty. Subscription failed.\n");
        return false;
    }
    if (m_pSignalInterface == nullptr)
        return false;

    int index = FindOutboundSubscriptionInfo(uri, eventPackage);
    unsigned int line = 0;
    if (index >= 0) {
        int held = m_OutboundSubscriptions[static_cast<unsigned int>(index)]->m_nLineNumber;
        if (held >= 1)
            line = static_cast<unsigned int>(held);
    }

    for (int attempt = 0; attempt < 2; ++attempt) {
        // The call gets its own variable because it can put the line it really used there. The
        // requested line stays unchanged for the test after a failure.
        unsigned int lineUsed = line;
        if (m_pSignalInterface->StartSubscription(uri, eventPackage, duration, lineUsed) == 0) {
            Utils::CStringW localUser;
            if (Config::CConfigurationManager* config = Config::CConfigurationManager::Instance())
                localUser = config->GetCurrentUserSIPURI();
            CSubscriptionInfo record(uri, localUser, eventPackage, data, static_cast<int>(lineUsed), status);
            // For a refresh this updates the status and line of the existing record instead of
            // adding a second one.
            AddOutboundSubscriptionInfo(record);
            return true;
        }
        if (line == 0 || index < 0)
            break;
        // The held line is stale: drop its record and try once on a fresh line.
        RemoveOutboundSubscriptionInfo(index);
        index = -1;
        line = 0;
    }
    return false;
}

int CSubscriptionMgr::Unsubscribe(const Utils::CStringW& uri, const Utils::CStringW& eventPackage, int index,
                                  int attempts)
{
    Log().Debug(kLogCategory, L"Unsubscribe(far-end address= %ls, package= %ls, subscription index= %d).\n", Text(uri),
                Text(eventPackage), index);
    // Comes before the checks, so a pending retry is stopped even when the unsubscription is then
    // refused.
    CancelResubscriptionTimer();
    if (m_nRegistrationState == eRegistrationUnregistered) {
        Log().Error(kLogCategory, L"Unsubscription to %ls failed. Local user is not registered.\n", Text(uri));
        return eUnsubscribeNotRegistered;
    }
    if (index < 0 || index >= GetNumOutboundSubscriptions()) {
        Log().Error(kLogCategory, L"Outbound subscription is not valid. Index= %d.\n", index);
        return eUnsubscribeInvalidIndex;
    }
    if (uri.IsEmpty()) {
        Log().Error(kLogCategory, L"Far-end address is empty. Unsubscription failed.\n");
        return eUnsubscribeInvalidArgument;
    }
    if (m_pSignalInterface == nullptr)
        return eSignalResultFailed;

    // The line number must not be negative, since -1 would become a huge unsigned value.
    // CSingleSubscription::EndSubscription checks this before it calls.
    unsigned int line = static_cast<unsigned int>(m_OutboundSubscriptions[static_cast<unsigned int>(index)]->m_nLineNumber);
    // This is also the result when attempts is 0 and the loop never runs.
    int result = eSignalResultFailed;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        result = m_pSignalInterface->StartUnsubscription(uri, eventPackage, line);
        // An already ended subscription makes further attempts pointless, but its code is still
        // returned, so the caller can tell it from success. The record stays in the list either
        // way, and removing it is left to the caller or to the handling of the answer.
        if (result == eSignalResultSuccess || result == eUnsubscribeAlreadyEnded)
            break;
        // Runs on the calling thread, which is held up once for each failed attempt.
        m_Delay(kUnsubscribeRetryDelayMs);
    }
    return result;
}

// ---- timers ----------------------------------------------------------------------------------

int CSubscriptionMgr::GetResubscriptionTimerValueMs()
{
    Log().Debug(kLogCategory, L"GetResubscriptionTimerValueMs() ENTER.\n");
    // The random part spreads the retries, so that clients which lost their subscriptions together
    // do not all come back at the same moment.
    return kResubscriptionBaseMs +
           static_cast<int>(Utils::CRandomNumberGenerator::GetIntRandomValue(0, kResubscriptionSpreadMs));
}

// Cancelling first means a second call replaces the pending retry instead of adding another, and
// each call draws a new delay. The timer's id and queue must already be set by
// InitializeResubscriptionTimer.
void CSubscriptionMgr::StartResubscriptionTimer()
{
    m_ResubscriptionTimer.Cancel();
    m_ResubscriptionTimer.SetTimerValue(static_cast<unsigned int>(GetResubscriptionTimerValueMs()));
    m_ResubscriptionTimer.Post();
}

void CSubscriptionMgr::CancelResubscriptionTimer() { m_ResubscriptionTimer.Cancel(); }

void CSubscriptionMgr::InitializeTransactionTimer(int timerId, const Utils::CStringW& name, int seconds)
{
    m_TransactionTimer.Cancel();
    // Converts seconds to milliseconds, so 30 gives 30000. Zero and negative values give 0, which
    // keeps a negative number from turning into a very long unsigned period.
    unsigned int period = seconds > 0 ? static_cast<unsigned int>(seconds) * 1000u : 0u;
    m_TransactionTimer.SetInfo(timerId, m_nQueueId, period, name, m_nSignalingManagerId);
}

void CSubscriptionMgr::StartTransactionTimer() { m_TransactionTimer.Post(); }

void CSubscriptionMgr::CancelTransactionTimer() { m_TransactionTimer.Cancel(); }

// Ends the attempt without scheduling another. In CSingleSubscription the last call removes the
// record and sets the state to unregistered.
void CSubscriptionMgr::OnTimeoutSubscribe(const Utils::CStringW& managerName)
{
    Log().Error(kLogCategory, L"Timeout trying to subscribe for %ls.\n", Text(managerName));
    SendSubscriptionActivityEvent(managerName, eSubscriptionTimedOut);
    OnSubscriptionEnded();
}

// ---- events and filters ----------------------------------------------------------------------

void CSubscriptionMgr::SendSubscriptionActivityEvent(const Utils::CStringW& managerName, etSubscriptionState state)
{
    Msg::CSubscriptionActivityEvent event;
    event.ManagerName = managerName;
    event.state = state;
    event.targetId = m_nSignalingManagerId;
    Post(event);
}

bool CSubscriptionMgr::OnSignalNotification(Msg::CBaseMessage*) { return false; }

// The base answer makes the response filter accept only lines that have an outbound record. An
// override returning false lets the owner see answers for other lines too, but the filter then
// returns false for them.
bool CSubscriptionMgr::CheckOutboundInfoOnSubscriptionResponse()
{
    Log().Debug(kLogCategory, L"CheckOutboundInfoOnSubscriptionResponse().\n");
    return true;
}

// A true result asks the filter to act on the status code by the response table; false, as here,
// leaves it at that.
bool CSubscriptionMgr::OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent*) { return false; }

bool CSubscriptionMgr::SignalNotificationFilter(Msg::CBaseMessage* event)
{
    Log().Debug(kLogCategory, L"OnSignalNotificationFilter().\n");
    // Any other message gives null here: no status event is posted and the state text stays empty,
    // so no retry can follow, but the owner still gets the message.
    const auto* notification = dynamic_cast<const Msg::CSignalRemoteNotificationEvent*>(event);
    Utils::CStringW subscriptionState;
    if (notification != nullptr) {
        subscriptionState = notification->state;
        Msg::COutboundSubscribeStatusEvent status;
        status.event = notification->package;
        status.status = subscriptionState;
        status.expires = 0;
        status.targetId = m_nSignalingManagerId;
        Post(status);
    }
    // The owner may change the registration state while it handles the NOTIFY; the decision to
    // resubscribe rests on the state it arrived in.
    int stateBefore = m_nRegistrationState;
    // For a terminated subscription CSingleSubscription sets the state to unregistered inside this
    // call, so testing the member afterwards would miss the retry. A termination that arrives
    // while unsubscribing starts no timer.
    bool handled = OnSignalNotification(event);
    if (stateBefore == eRegistrationRegisteredActive && subscriptionState == L"terminated")
        StartResubscriptionTimer();
    return handled;
}

bool CSubscriptionMgr::SignalSubscriptionResponseFilter(Msg::CSignalSubscribeResponseEvent* event)
{
    Log().Debug(kLogCategory, L"SignalSubscriptionResponseFilter().\n");
    if (event == nullptr)
        return false;
    bool result = false;
    if (CheckOutboundInfoOnSubscriptionResponse()) {
        // An answer for a line without an outbound record belongs to someone else, so the owner
        // never sees it.
        if (FindOutboundSubscriptionInfo(event->lineId) < 0)
            return false;
        result = true;
    }
    // The owner can decline the follow-up, as OnSingleSubscriptionAnswer does for 200, yet the
    // result still says that the line was known.
    if (!OnSignalSubscriptionResponse(event))
        return result;

    switch (SubscribeResponseAction(event->responseCode)) {
    case eSubscribeResponseLengthenDuration: {
        int current = -1;
        if (event->minExpires < 1)
            if (Config::CConfigurationManager* config = Config::CConfigurationManager::Instance())
                current = config->GetIntParameter(Config::eOutboundSubscriptionRequestDuration, -1);
        // A Min-Expires of 3600 is taken as it is. With none and a configured 1800, the result is
        // 2 * 1800 = 3600. A Min-Expires of 40000000 is cut to 31536000.
        const int duration = LengthenedDuration(event->minExpires, current);
        if (Config::CConfigurationManager* config = Config::CConfigurationManager::Instance())
            config->SetParameter(Config::eOutboundSubscriptionRequestDuration, duration);
        // Runs after the new duration is stored, so a start that reads this parameter finds the
        // longer value. CSingleSubscription uses its own duration instead, which
        // OnSingleSubscriptionAnswer has just set from the same answer.
        StartSubscription();
        break;
    }
    case eSubscribeResponseRetryLater:
        // CSingleSubscription has dropped its record by now, so for a 503, say, the later attempt
        // asks for a fresh line.
        StartResubscriptionTimer();
        break;
    case eSubscribeResponseNoAction:
        break;
    }
    return result;
}


// Shared handling of an answer for managers with a single subscription. The result tells
// SignalSubscriptionResponseFilter whether to consult the response table: false when the matter is
// settled, true when the code may call for a new attempt.
bool CSubscriptionMgr::OnSingleSubscriptionAnswer(const Msg::CSignalSubscribeResponseEvent& event,
                                                  const Utils::CStringW& managerName, int logCategory,
                                                  const wchar_t* what, const wchar_t* failureFormat, int& duration)
{
    // Any answer, good or bad, ends the wait that the guard timer watches over.
    CancelTransactionTimer();
    const int code = event.responseCode;
    // While unsubscribing, every code ends the subscription: a refusal is only logged, and the
    // owner is told it has terminated just as after a 200.
    if (IsUnregistering()) {
        if (code > 299)
            Log().Debug(logCategory, L"Unsubscription for %ls answered %d.\n", what, code);
        SendSubscriptionActivityEvent(managerName, eSubscriptionTerminated);
        OnSubscriptionEnded();
        return false;
    }
    if (code == 200 || code == 202) {
        SendSubscriptionActivityEvent(managerName, eSubscriptionActive);
        return false;
    }
    if (code == 423) {
        // Writes to the caller's own field, which the next start uses. Record and state are left
        // alone, so that the new SUBSCRIBE goes out at once on the held line.
        duration = event.minExpires;
        return true;
    }
    Log().Error(logCategory, failureFormat, code);
    // The record is dropped for every other code, and the table then decides on a retry: 503 gets
    // one after the delay, while 403 is not listed and gets none.
    OnSubscriptionEnded();
    SendSubscriptionActivityEvent(managerName, eSubscriptionTerminated);
    return true;
}

} // namespace Control
