/*
 * Runs a client's view of a conference hosted on a server, as a state machine fed by Start() and
 * OnSignalingEvent(). A new conference first calls a factory address to learn its URI, then calls
 * that URI and subscribes to the conference state; one made from an existing call starts at the
 * subscription. Notifications then keep m_Participants in step with the server, while participants
 * with a call of their own are moved in by transfer. Events are routed by line number to the call,
 * subscription or participant concerned. Some handlers delete the conference itself, so nothing
 * may touch it after they return true.
 */
#include "manager/session/ClientConference.h"

#include <cwctype>
#include <vector>

#include "config/ConfigUtils.h"
#include "manager/session/CallSession.h"
#include "manager/session/CallSessionSupport.h"
#include "manager/session/SessionObservers.h"
#include "manager/signal/ISignalInterface.h"
#include "message/sipevents/ConferenceEvent.h"
#include "message/signal/SignalMessages.h"

namespace Control {

using namespace CallSessionSupport;

namespace {

// These four are results for the caller or observer, cast to eReturnCode where FailCreation()
// reports them. A factory call refused with 404 gives kServerResourcesUsedUp, other errors there
// give kCreationFailed, and a full participant list gives kLimitReached.
constexpr int kCreationFailed = 522;
constexpr int kServerResourcesUsedUp = 529;
constexpr int kLimitReached = 524;
constexpr int kContactNotAURI = 6000;
// Compared with the document state of a parsed notification. A document with either of these two
// values is merged into the participant list; one with another value replaces the list.
constexpr int kDocumentPartial = 1;
constexpr int kDocumentDeleted = 2;
// Compared with the status of a user's first endpoint. An unknown user is added on
// kStatusConnected alone, and a known one is removed on kStatusDisconnected; other values just
// refresh a known user.
constexpr int kStatusConnected = 6;
constexpr int kStatusDisconnected = 9;

// Tells whether a subscription state begins with the word "terminated", in either case and after
// optional white space. Parameters may follow: " Terminated;reason=noresource" gives true, because
// the character after the word is ';'. "active;expires=60" fails at its first letter, and an empty
// string gives false.
bool IsTerminated(const Utils::CStringW& state)
{
    static const wchar_t kTerminated[] = L"terminated";
    int at = 0;
    while (at < state.GetLength() && std::iswspace(static_cast<wint_t>(state[at])))
        ++at;
    // Just the received text is lowered, so kTerminated has to stay in lower case. The length test
    // comes first in the condition, which keeps state[at] from being read past the end of a short
    // string such as "term".
    for (int i = 0; kTerminated[i] != L'\0'; ++i, ++at)
        if (at >= state.GetLength() ||
            std::towlower(static_cast<wint_t>(state[at])) != static_cast<wint_t>(kTerminated[i]))
            return false;
    // The word must end here: a further letter, as in "terminatedx", makes it another word, while
    // ';', a space or the end of the text is accepted.
    return at == state.GetLength() || !std::iswalpha(static_cast<wint_t>(state[at]));
}

// Gives -1 for an event that carries no line. Code that compares the result with the unsigned
// subscription id has to rule out negative values first.
int LineOf(Msg::CSignalBaseEvent* event)
{
    auto* line = dynamic_cast<Msg::CSignalLineEvent*>(event);
    return line != nullptr ? line->lineId : -1;
}

// Linear search, enough for the short list of session ids collected while one notification is
// handled.
bool Contains(const std::vector<int>& ids, int id)
{
    for (int i : ids)
        if (i == id)
            return true;
    return false;
}

} // namespace

// Prepares a conference that doesn't exist on the server yet; Start() will look for its URI. The
// local user's URI is kept because notifications also list the local user, who must be left out of
// m_Participants, and because its domain completes the addresses of newly reported users.
CC2CConferenceSession::CC2CConferenceSession(IConferenceSessionObserver* conferenceObserver,
                                             ISessionObserver* sessionObserver, ISessionHelper* helper)
    : CBaseConferenceSession(conferenceObserver, sessionObserver, helper)
{
    m_eConferenceType = kEmptyConference;
    if (Config::CConfigurationManager* config = Config::CConfigurationManager::Instance())
        m_strLocalUserURI = config->GetCurrentUserSIPURI();
}

// Takes over a call that is already connected to a conference. The conference owns the call from
// here on, and the destructor deletes it. The delegated constructor sets the type to
// kEmptyConference first, so the type has to be set again in this body.
CC2CConferenceSession::CC2CConferenceSession(IConferenceSessionObserver* conferenceObserver,
                                             ISessionObserver* sessionObserver, ISessionHelper* helper,
                                             CCallSession* call, Utils::CStringW conferenceURI)
    : CC2CConferenceSession(conferenceObserver, sessionObserver, helper)
{
    m_eConferenceType = kConferenceFromCall;
    m_pConferenceSession = call;
    if (call != nullptr) {
        // The conference reports to the observers in place of this call, so the call's own events
        // and history record are switched off; otherwise the user would see both a call and a
        // conference.
        call->SetGenerateEvents(false);
        call->SetGenerateCallHistoryRecord(false);
        call->SetConferenceID(m_nConferenceID);
        call->SetConferenceType(kConferenceFromCall);
    }
    // The URI and the call are at hand, so the two earlier setup states are skipped and just the
    // subscription is left for Start().
    m_eConferenceState.SetState(eSS_CONF_EVENT_SUBSCRIPTION_SETUP);
    if (m_pSignalInterface != nullptr)
        m_strConferenceURI = m_pSignalInterface->GetURLFromSIPURL(conferenceURI, false);
}

// Ends and deletes the two calls the conference owns. It sends no unsubscribe and doesn't touch
// the participants' calls, so code that deletes a conference with a live subscription must call
// EndStateSubscription() before.
CC2CConferenceSession::~CC2CConferenceSession()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]::~CC2CConferenceSession.\n", m_nConferenceID);
    // The list holds the addresses of the members, not copies of the pointers, so that setting
    // *owned to null clears the member itself.
    for (CCallSession** owned : {&m_pConferenceSession, &m_pConferenceFactorySession}) {
        if (*owned != nullptr) {
            (*owned)->End();
            delete *owned;
            *owned = nullptr;
        }
    }
}

// Returns a started call that the caller owns, or null if it couldn't be started, in which case
// the call is already deleted. The factory call is made without media, since it serves just to
// learn a URI; conference and participant calls are made with media.
CCallSession* CC2CConferenceSession::CreateCall(const Utils::CStringW& address, bool withMedia)
{
    auto* call = new CCallSession(m_pSessionObserver, m_pSessionHelper, address, Utils::CStringW(), -1, -1,
                                  Utils::CStringW(), false);
    // Has to come before Start(), so that the media is known when the call goes out. It uses
    // m_LocalAddress, which Start() of the conference must have stored by then.
    if (withMedia)
        call->PrepareMediaCapabilities(m_LocalAddress, Utils::MEDIA_DIRECTION_SENDRECV, false,
                                       eSessionMediaUnspecified);
    if (call->Start(true, false, false) < 0) {
        delete call;
        return nullptr;
    }
    return call;
}

// Reports a failed setup with an empty URI and then deletes the conference, so the object must
// live on the heap. The result is true in each case, which lets a handler write "return
// FailCreation(...)" and pass on that the object is gone. The observer must not delete the
// conference itself, as this method does so right after the callback.
bool CC2CConferenceSession::FailCreation(int code)
{
    if (m_pConferenceObserver != nullptr)
        m_pConferenceObserver->ConferenceCreationResult(static_cast<eReturnCode>(code), m_nConferenceID,
                                                        Utils::CStringW());
    delete this;
    return true;
}

// Calls m_strConferenceURI, which the factory handler must have filled in. On failure
// m_pConferenceSession is left null and the caller decides how to end the setup. On success the
// call is silenced in the same way as one taken over by the second constructor.
bool CC2CConferenceSession::StartConferenceCall()
{
    m_pConferenceSession = CreateCall(m_strConferenceURI, true);
    if (m_pConferenceSession == nullptr)
        return false;
    m_pConferenceSession->SetGenerateEvents(false);
    m_pConferenceSession->SetGenerateCallHistoryRecord(false);
    m_pConferenceSession->SetConferenceID(m_nConferenceID);
    m_pConferenceSession->SetConferenceType(m_eConferenceType);
    return true;
}

// Used for the first subscription and again after a signaling link has recovered. Callers take
// both 0 and eConfInProgress as success. The id in m_nSubscriptionID afterwards is the line on
// which OnSignalingEvent() recognises the notifications. m_pSignalInterface must be set.
int CC2CConferenceSession::StartStateSubscription()
{
    // The duration is read from the configuration once and then kept, so a later change of the
    // setting doesn't affect this conference.
    if (m_nSubscriptionDuration == 0)
        m_nSubscriptionDuration = IntParameter(Config::eOutboundSubscriptionRequestDuration, 86400);
    return m_pSignalInterface->StartSubscription(m_strConferenceURI, m_strEventPackage, m_nSubscriptionDuration,
                                                 m_nSubscriptionID);
}

// Can be called repeatedly: after the first call the id is 0 and the method returns at once.
// Clearing the id also stops later events on the old line from being taken for notifications of
// this conference.
void CC2CConferenceSession::EndStateSubscription()
{
    if (m_nSubscriptionID == 0 || m_pSignalInterface == nullptr)
        return;
    m_pSignalInterface->StartUnsubscription(m_strConferenceURI, m_strEventPackage, m_nSubscriptionID);
    m_nSubscriptionID = 0;
}

// Begins the setup and answers eConfInProgress when a request is under way; the outcome arrives
// later through signaling events. A nonzero answer from the base class is passed on before
// anything is sent.
int CC2CConferenceSession::Start(Utils::CIPAddress& localAddress)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: Start(). State= %ls.\n", m_nConferenceID,
                   StateText());
    const int base = CBaseConferenceSession::Start(localAddress);
    if (base != 0)
        return base;
    // Stored before a call is created, because CreateCall() reads it when media is prepared, also
    // for the conference call that is made later from an event.
    m_LocalAddress = localAddress;
    // The URI isn't known yet, so the factory address from the configuration is called first. Its
    // answer, a contact or a redirect, names the conference to call next.
    if (m_eConferenceType == kEmptyConference) {
        m_pConferenceFactorySession = CreateCall(StringParameter(Config::eConferenceServerUri), false);
        if (m_pConferenceFactorySession == nullptr) {
            Logger().Error(kSessionLogCategory,
                           L"CONF[%d]: Start(). Unable to start the conference URI discovery dialog.\n",
                           m_nConferenceID);
            return kCreationFailed;
        }
        m_pConferenceFactorySession->SetGenerateEvents(false);
        m_pConferenceFactorySession->SetGenerateCallHistoryRecord(false);
        // The factory handler accepts a connect, redirect or error just in this state, so it marks
        // that the URI is still being looked for.
        m_eConferenceState.SetState(eSS_CONF_URI_SETUP);
        return eConfInProgress;
    }
    // A conference made from a call is already connected and needs nothing but the subscription
    // that reports its participants.
    const int result = StartStateSubscription();
    if (result != 0 && result != eConfInProgress) {
        // The caller must not use the conference after this answer.
        FailCreation(kCreationFailed);
        return kCreationFailed;
    }
    m_eConferenceState.SetState(eSS_CONF_EVENT_SUBSCRIPTION_SETUP);
    return eConfInProgress;
}

// Looks at the two calls held directly by this class before asking the base class.
bool CC2CConferenceSession::HasSession(int sessionId)
{
    for (CCallSession* call : {m_pConferenceFactorySession, m_pConferenceSession})
        if (call != nullptr && call->GetSessionID() == sessionId)
            return true;
    return CBaseConferenceSession::HasSession(sessionId);
}

// Searches under the lock of m_ReferLines, which is held until the method returns, so the list
// can't change under the loop by code that takes the same lock.
bool CC2CConferenceSession::IsLineAssociatedWithRefer(int line)
{
    Utils::CSyncAutoLock guard(m_ReferLines.Lock());
    for (unsigned int i = 0; i < m_ReferLines.GetSize(); ++i)
        if (m_ReferLines[i] == line)
            return true;
    return false;
}

bool CC2CConferenceSession::HasLineID(int line)
{
    for (CCallSession* call : {m_pConferenceFactorySession, m_pConferenceSession})
        if (call != nullptr && call->GetUALineID() == line)
            return true;
    if (line >= 0 && static_cast<unsigned int>(line) == m_nSubscriptionID && m_nSubscriptionID != 0)
        return true;
    return IsLineAssociatedWithRefer(line) || CBaseConferenceSession::HasLineID(line);
}

// ---- events ----------------------------------------------------------------------------------------

void CC2CConferenceSession::OnSignalingEvent(Msg::CSignalBaseEvent* event)
{
    // Finds the owner of the event by its line and hands it over. The order is factory call,
    // conference call, subscription, refer lines, then the participants' own calls; the first
    // match wins. Each branch returns at once, since a handler may have deleted the conference.
    if (event == nullptr)
        return;
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CONF[%d]: OnSignalingEvent(event= %d). Conference ID= %d, Conference state= %ls.\n",
                   m_nConferenceID, static_cast<int>(event->messageType), m_nConferenceID, StateText());
    const int line = LineOf(event);
    if (m_pConferenceFactorySession != nullptr && line == m_pConferenceFactorySession->GetUALineID()) {
        OnConferenceServerFactoryEvent(event);
        return;
    }
    if (m_pConferenceSession != nullptr && line == m_pConferenceSession->GetUALineID()) {
        OnConferenceSessionEvent(event);
        return;
    }
    if (m_nSubscriptionID != 0 && line >= 0 && static_cast<unsigned int>(line) == m_nSubscriptionID) {
        OnConferenceSubscriptionEvent(event);
        return;
    }
    if (IsLineAssociatedWithRefer(line)) {
        OnReferRelatedEvent(event);
        return;
    }
    // The index found here is passed on directly and is valid just until the list next changes, so
    // the leg handler must be called before anything is added or removed.
    for (unsigned int i = 0; i < m_Participants.GetSize(); ++i) {
        CBaseSession* session = m_Participants[i].m_pSession;
        if (session != nullptr && session->GetUALineID() == line) {
            OnConferenceLegEvent(event, static_cast<int>(i));
            return;
        }
    }
    Logger().Error(kSessionLogCategory,
                   L"CONF[%d]: OnSignalingEvent: Received event does not match any of the existing dialogs within the "
                   L"conference.\n",
                   m_nConferenceID);
}

// Waits for the factory to name the conference URI. A connect or redirect breaks out of the switch
// and goes on to call that URI; the other cases return from inside it. The result is true when the
// conference has been deleted.
bool CC2CConferenceSession::OnConferenceServerFactoryEvent(Msg::CSignalBaseEvent* event)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: OnConferenceServerFactoryEvent().\n",
                   m_nConferenceID);
    // Taken once at the start, so that each case judges the event by the state in which it
    // arrived.
    const bool discovering = GetState() == eSS_CONF_URI_SETUP;
    switch (event->messageType) {
    case Msg::CSignalRemoteConnectEvent::kMessageType: {
        if (!discovering) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CONF[%d]: OnConferenceServerFactoryEvent: Event (eSM_REMOTE_CONNECT) /state mismatch.\n",
                           m_nConferenceID);
            return false;
        }
        auto* connect = static_cast<Msg::CSignalRemoteConnectEvent*>(event);
        // The first contact of the answer is the conference URI. Without a contact there is
        // nothing to call, so the setup ends here.
        if (connect->contacts.GetSize() == 0)
            return FailCreation(eConfFailed);
        m_strConferenceURI = connect->contacts.GetAt(0)->url;
        // The call is hung up but not deleted. It stays in m_pConferenceFactorySession so that its
        // disconnect event can still be matched by line, and that event then deletes it.
        m_pConferenceFactorySession->End();
        break;
    }
    case Msg::CSignalRemoteRedirectEvent::kMessageType: {
        if (!discovering) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CONF[%d]: OnConferenceServerFactoryEvent: Event (eSM_REMOTE_REDIRECT) /state mismatch.\n",
                           m_nConferenceID);
            return false;
        }
        auto* redirect = static_cast<Msg::CSignalRemoteRedirectEvent*>(event);
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CONF[%d]: OnConferenceServerFactoryEvent: Remote redirect: remote party= %ls, response code= "
                       L"%d.\n",
                       m_nConferenceID, W(redirect->redirectUrl), redirect->responseCode);
        // A redirect is a final answer to the call attempt, so no connected call has to be hung up
        // and no later disconnect is waited for; the object can go at once.
        delete m_pConferenceFactorySession;
        m_pConferenceFactorySession = nullptr;
        m_strConferenceURI = m_pSignalInterface->GetURLFromSIPURL(redirect->redirectUrl, false);
        break;
    }
    case Msg::CSignalRemoteDisconnectEvent::kMessageType:
    case Msg::CSignalLocalDisconnectEvent::kMessageType:
        // A disconnect before the URI is known means the factory gave no answer that can be used.
        // Once the state has moved on, the same event is the normal end of the factory call.
        if (discovering)
            return FailCreation(eConfFailed);
        // The factory call has done its work.
        delete m_pConferenceFactorySession;
        m_pConferenceFactorySession = nullptr;
        return false;
    case Msg::CSignalRemoteErrorEvent::kMessageType: {
        if (!discovering) {
            Logger().Error(kSessionLogCategory, L"CONF[%d]: OnConferenceServerFactoryEvent: Event/state mismatch.\n",
                           m_nConferenceID);
            return false;
        }
        auto* error = static_cast<Msg::CSignalRemoteErrorEvent*>(event);
        return FailCreation(error->responseCode == 404 ? kServerResourcesUsedUp : kCreationFailed);
    }
    default:
        Logger().Error(kSessionLogCategory,
                       L"CONF[%d]: OnConferenceServerFactoryEvent: Event not supported for the session with the "
                       L"conference server factory.\n",
                       m_nConferenceID);
        return false;
    }
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: Conference URI= %ls.\n", m_nConferenceID,
                   W(m_strConferenceURI));
    // Reached after a connect or redirect, with m_strConferenceURI set. The state moves on just
    // after the call has been started, and the connect of that call then leads to the
    // subscription.
    if (!StartConferenceCall()) {
        Logger().Error(kSessionLogCategory,
                       L"CONF[%d]: OnConferenceServerFactoryEvent: Unable to start the conference session.\n",
                       m_nConferenceID);
        return FailCreation(eConfFailed);
    }
    m_eConferenceState.SetState(eSS_CONF_SESSION_SETUP);
    return false;
}

// Follows the call to the conference itself. It passes events on to the call, derives the
// conference state from the call's state once setup is over, and closes the conference when the
// call ends. The result is true when the conference has been deleted. The caller has checked that
// m_pConferenceSession isn't null.
bool CC2CConferenceSession::OnConferenceSessionEvent(Msg::CSignalBaseEvent* event)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: OnConferenceSessionEvent().\n",
                   m_nConferenceID);
    const etSessionState state = GetState();
    // While this is true the conference keeps its own state. Copying the call's state now would
    // hide the setup step, which the connect, disconnect and subscription cases use to decide what
    // to do next.
    const bool settingUp = state == eSS_CONF_SESSION_SETUP || state == eSS_CONF_EVENT_SUBSCRIPTION_SETUP;
    switch (event->messageType) {
    case Msg::CSignalRemoteMediaChangeEvent::kMessageType:
    case Msg::CSignalRemoteMediaQueryEvent::kMessageType:
    case Msg::CSignalRemoteAlertEvent::kMessageType:
    case Msg::CSignalRemoteConnectAckEvent::kMessageType:
        m_pConferenceSession->OnSignalingEvent(event);
        if (!settingUp)
            m_eConferenceState.SetState(m_pConferenceSession->GetState());
        return false;
    case Msg::CSignalRemoteConnectEvent::kMessageType: {
        auto* connect = static_cast<Msg::CSignalRemoteConnectEvent*>(event);
        // The contact is checked before the call sees the event, so that a server answer without a
        // proper URI ends the setup early. The value isn't stored: the subscription uses
        // m_strConferenceURI.
        const Utils::CStringW contact = m_pConferenceSession->ReadContactURL(connect->pais, connect->contacts,
                                                                             Utils::CStringW(), nullptr);
        if (!Utils::CURI(contact).IsURI()) {
            Logger().Error(kSessionLogCategory,
                           L"CONF[%d]: OnConferenceSessionEvent: Conference URL does not include a valid identifier. "
                           L"Received contact: %ls.\n",
                           m_nConferenceID, W(contact));
            return FailCreation(kContactNotAURI);
        }
        m_pConferenceSession->OnSignalingEvent(event);
        // The first connect during setup starts the subscription. With
        // eSS_CONF_EVENT_SUBSCRIPTION_SETUP the state stays as it is, and in later states a
        // connect, such as the answer to a hold, just copies the call's new state.
        if (state == eSS_CONF_SESSION_SETUP) {
            m_eConferenceState.SetState(eSS_CONF_EVENT_SUBSCRIPTION_SETUP);
            const int result = StartStateSubscription();
            if (result != 0 && result != eConfInProgress)
                return FailCreation(kCreationFailed);
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CONF[%d]: Conference state subscription session ID= %d.\n", m_nConferenceID,
                           static_cast<int>(m_nSubscriptionID));
        } else if (state != eSS_CONF_EVENT_SUBSCRIPTION_SETUP) {
            m_eConferenceState.SetState(m_pConferenceSession->GetState());
        }
        return false;
    }
    case Msg::CSignalRemoteDisconnectEvent::kMessageType:
    case Msg::CSignalLocalDisconnectEvent::kMessageType:
    case Msg::CSignalRemoteErrorEvent::kMessageType: {
        // A disconnect deletes the call; only the pointer is forgotten afterwards.
        CCallSession* call = m_pConferenceSession;
        // On a disconnect the member is cleared before the call gets the event, so the destructor
        // won't delete the call a second time. On an error the call doesn't delete itself; the
        // pointer stays and the destructor frees it.
        const bool deletesItself = event->messageType != Msg::CSignalRemoteErrorEvent::kMessageType;
        if (deletesItself)
            m_pConferenceSession = nullptr;
        call->OnSignalingEvent(event);
        if (state == eSS_CONF_SESSION_SETUP)
            return FailCreation(kCreationFailed);
        // The subscription may already be running in this state. It has to be ended before
        // FailCreation(), since the destructor doesn't do it.
        if (state == eSS_CONF_EVENT_SUBSCRIPTION_SETUP) {
            EndStateSubscription();
            m_eConferenceState.SetState(eSS_INACTIVE);
            return FailCreation(kCreationFailed);
        }
        // An established conference lives as long as its call. The observer gets the still
        // existing object and must not delete it, because the state is set and the object deleted
        // right after the callback. In states outside this list, such as eSS_INACTIVE after End(),
        // the event is logged and the object is kept.
        if (state == eSS_ACTIVE || state == eSS_HOLDING || state == eSS_HELD || state == eSS_UNHOLDING ||
            state == eSS_ENDING || state == eSS_TRANSFERRING) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CONF[%d]: OnConferenceSessionEvent: Conference session has been ended.\n", m_nConferenceID);
            EndStateSubscription();
            if (m_pConferenceObserver != nullptr)
                m_pConferenceObserver->ConferenceEnded(*this);
            m_eConferenceState.SetState(eSS_INACTIVE);
            delete this;
            return true;
        }
        Logger().Error(kSessionLogCategory, L"CONF[%d]: OnConferenceSessionEvent: Event/state mismatch.\n",
                       m_nConferenceID);
        return false;
    }
    case Msg::CSignalReferResponseEvent::kMessageType:
        // The server has answered the REFER, so the call goes back from transferring to active,
        // whatever the response code was.
        if (m_pConferenceSession->GetState() == eSS_TRANSFERRING)
            m_pConferenceSession->SetState(eSS_ACTIVE);
        return false;
    case Msg::CSignalRemoteUpdateContactInfoEvent::kMessageType:
        m_pConferenceSession->OnSignalingEvent(event);
        return false;
    case Msg::CSignalReferNotificationEvent::kMessageType:
        return false;
    default:
        Logger().Error(kSessionLogCategory,
                       L"CONF[%d]: OnConferenceSessionEvent: Event not supported for the session with the conference "
                       L"session.\n",
                       m_nConferenceID);
        return false;
    }
}

// Handles two events on the subscription line: notifications, which update the participant list,
// and the answer to the subscribe request, which completes the setup. The result is true just when
// a refused subscription has led to the deletion of the conference.
bool CC2CConferenceSession::OnConferenceSubscriptionEvent(Msg::CSignalBaseEvent* event)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: OnConferenceSubscriptionEvent().\n",
                   m_nConferenceID);
    if (event->messageType == Msg::CSignalConferenceStateNotificationEvent::kMessageType) {
        auto* notify = static_cast<Msg::CSignalConferenceStateNotificationEvent*>(event);
        // The server has closed the subscription, so the id is dropped without an unsubscribe
        // request. The body of this last notification is still evaluated below.
        if (IsTerminated(notify->state))
            m_nSubscriptionID = 0;
        if (notify->attachments.GetSize() == 0) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CONF[%d]: OnConferenceSubscriptionEvent: No attachments available.\n", m_nConferenceID);
            return false;
        }
        // Just the first attachment is read as the conference document.
        const Utils::CStringW body = notify->attachments[0];
        if (body.IsEmpty()) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CONF[%d]: Notification with active subscription state and empty body reported. Ignoring "
                           L"the message.\n",
                           m_nConferenceID);
            return false;
        }
        SipEvents::CConferenceEvent document;
        if (!document.ParseXML(body)) {
            Logger().Error(kSessionLogCategory, L"CONF[%d]: Unable to parse the conference notification.\n",
                           m_nConferenceID);
            return false;
        }
        // A document without users changes nothing. Passed on to ReplaceConfereeInformation(), it
        // would remove each participant that has no call of its own.
        if (document.m_Participants.GetSize() == 0) {
            Logger().Error(kSessionLogCategory, L"CONF[%d]: Unable to locate the conference participant information.\n",
                           m_nConferenceID);
            return false;
        }
        // A partial document names just what has changed, so users it leaves out must stay in the
        // list. A full one is the complete list, and those it leaves out have gone.
        if (document.m_nDocumentState == kDocumentPartial || document.m_nDocumentState == kDocumentDeleted)
            ConsolidateConfereeInformation(document);
        else
            ReplaceConfereeInformation(document);
        LogSessions();
        return false;
    }
    if (event->messageType == Msg::CSignalSubscribeResponseEvent::kMessageType) {
        const int status = static_cast<Msg::CSignalSubscribeResponseEvent*>(event)->responseCode;
        // The subscription was accepted, which ends the setup: from now on the conference takes
        // its state from the call. Creation is reported for a conference built through the
        // factory; one made from a call was there before.
        if (status == 200 || status == 202) {
            StartSessionHistoryRecord();
            if (m_pConferenceSession != nullptr)
                m_eConferenceState.SetState(m_pConferenceSession->GetState());
            if (m_eConferenceType == kEmptyConference && m_pConferenceObserver != nullptr)
                m_pConferenceObserver->ConferenceCreationResult(static_cast<eReturnCode>(eConfSuccess),
                                                                m_nConferenceID, m_strConferenceURI);
            return false;
        }
        Logger().Error(kSessionLogCategory, L"CONF[%d]: OnConferenceSubscriptionEvent: Conference state subscription "
                                            L"failed.\n",
                       m_nConferenceID);
        // A new conference fails if the server refuses the subscription during setup. One made
        // from a call goes on, because its call still works; it takes over the call's state but
        // gets no reports about participants.
        if (GetState() == eSS_CONF_EVENT_SUBSCRIPTION_SETUP) {
            if (m_eConferenceType == kEmptyConference)
                return FailCreation(eConfFailed);
            if (m_pConferenceSession != nullptr)
                m_eConferenceState.SetState(m_pConferenceSession->GetState());
        }
        return false;
    }
    Logger().Error(kSessionLogCategory, L"CONF[%d]: OnConferenceSubscriptionEvent: Unexpected event received.\n",
                   m_nConferenceID);
    return false;
}

// Just logs how requests on the refer lines went. The participant list isn't changed here; it
// follows the notifications about the conference state.
void CC2CConferenceSession::OnReferRelatedEvent(Msg::CSignalBaseEvent* event)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: OnReferRelatedEvent().\n", m_nConferenceID);
    if (auto* response = dynamic_cast<Msg::CSignalReferResponseEvent*>(event)) {
        if (response->responseCode != 200 && response->responseCode != 202)
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CONF[%d]: OnReferRelatedEvent(): Dropping participant failed.\n", m_nConferenceID);
    } else if (event->messageType == Msg::CSignalReferNotificationEvent::kMessageType) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: OnReferRelatedEvent(): Notification received.\n",
                       m_nConferenceID);
    }
}

// Follows the participant's own call while it is being moved to the conference. A REFER asks the
// far end to call the conference, and its response and notifications arrive on the line of this
// call.
void CC2CConferenceSession::OnConferenceLegEvent(Msg::CSignalBaseEvent* event, int index)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: OnConferenceLegEvent().\n", m_nConferenceID);
    if (index < 0 || static_cast<unsigned int>(index) >= m_Participants.GetSize()) {
        Logger().Error(kSessionLogCategory, L"OnConferenceLegEvent: Index out of bound. Index value= %d.\n", index);
        return;
    }
    CBaseSession* session = m_Participants[static_cast<unsigned int>(index)].m_pSession;
    if (session == nullptr) {
        Logger().Error(kSessionLogCategory, L"OnConferenceLegEvent: Session is NULL.\n");
        return;
    }
    // Read now because some cases delete the session and need the id for the observer or for the
    // removal afterwards.
    const int sessionId = session->GetSessionID();
    switch (event->messageType) {
    case Msg::CSignalReferNotificationEvent::kMessageType: {
        auto* notify = static_cast<Msg::CSignalReferNotificationEvent*>(event);
        // Notifications in between just report progress. The terminated one carries the final
        // result in its response code: 200 or 202 is reported as eConfSuccess, anything else as
        // eConfFailed.
        if (!IsTerminated(notify->state))
            return;
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CONF[%d]: OnConferenceLegEvent: Participant has been successfully transferred to the conference "
                       L"bridge.\n",
                       m_nConferenceID);
        const int result = notify->responseCode == 200 || notify->responseCode == 202 ? eConfSuccess : eConfFailed;
        if (m_pConferenceObserver != nullptr)
            m_pConferenceObserver->ConferenceParticipantJoinResult(static_cast<eReturnCode>(result), m_nConferenceID,
                                                                   sessionId);
        // The far end went to the conference: the participant stays, its call is gone.
        m_Participants[static_cast<unsigned int>(index)].m_pSession = nullptr;
        // The entry has let go of the pointer before this, so no lookup by line can reach the
        // deleted call. Without a session, DropParticipant() takes its REFER path for this
        // participant, and a full notification that doesn't list the participant removes the
        // entry.
        delete session;
        return;
    }
    case Msg::CSignalReferResponseEvent::kMessageType: {
        auto* response = static_cast<Msg::CSignalReferResponseEvent*>(event);
        // Acceptance means just that the far end will try; the result follows in a notification,
        // so the entry and its call are kept.
        if (response->responseCode == 200 || response->responseCode == 202)
            return;
        Logger().Error(kSessionLogCategory,
                       L"CONF[%d]: OnConferenceLegEvent: Refer of %ls to the conference server failed.\n",
                       m_nConferenceID, W(session->GetDestinationURL()));
        // The entry goes first, then the observer is told, and the call is deleted last. In the
        // callback the list no longer holds the participant, and the observer gets an id, not a
        // pointer to a call about to be deleted.
        RemoveParticipantFromArray(index);
        if (m_pConferenceObserver != nullptr)
            m_pConferenceObserver->ConferenceParticipantJoinResult(static_cast<eReturnCode>(eConfFailed),
                                                                   m_nConferenceID, sessionId);
        delete session;
        return;
    }
    case Msg::CSignalRemoteConnectEvent::kMessageType:
    case Msg::CSignalRemoteMediaChangeEvent::kMessageType:
    case Msg::CSignalRemoteMediaQueryEvent::kMessageType:
    case Msg::CSignalRemoteAlertEvent::kMessageType:
    case Msg::CSignalRemoteConnectAckEvent::kMessageType:
    case Msg::CSignalRemoteUpdateContactInfoEvent::kMessageType:
        session->OnSignalingEvent(event);
        return;
    case Msg::CSignalRemoteDisconnectEvent::kMessageType:
    case Msg::CSignalLocalDisconnectEvent::kMessageType:
        // The call deletes itself when it handles the disconnect, so the entry must drop the
        // pointer before the event is passed on. The entry stays without a call.
        m_Participants[static_cast<unsigned int>(index)].m_pSession = nullptr;
        session->OnSignalingEvent(event);
        return;
    case Msg::CSignalRemoteErrorEvent::kMessageType: {
        const int status = static_cast<Msg::CSignalRemoteErrorEvent*>(event)->responseCode;
        // The call handles the error before the observer is told. The observer gets a temporary
        // participant in which just the session pointer is filled in, so it has to take details
        // such as the name from the session.
        session->OnSignalingEvent(event);
        CConferenceParticipant failed;
        failed.m_pSession = session;
        if (m_pConferenceObserver != nullptr)
            m_pConferenceObserver->ConferenceParticipantFailed(
                failed, static_cast<eReturnCode>(Config::GetReturnCodeFromSignalCode(status)));
        RemoveConferenceLeg(sessionId);
        return;
    }
    default:
        Logger().Error(kSessionLogCategory,
                       L"CONF[%d]: OnConferenceSessionEvent: Event not supported for the session with the conference "
                       L"session.\n",
                       m_nConferenceID);
        return;
    }
}

// ---- notifications -----------------------------------------------------------------------------------

void CC2CConferenceSession::ReplaceConfereeInformation(SipEvents::CConferenceEvent& document)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"ReplaceConfereeInformation().\n");
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: NOTIFY is about %d participants.\n",
                   m_nConferenceID, static_cast<int>(document.m_Participants.GetSize()));
    const Utils::CStringW selfHandle = Utils::CURI(m_strLocalUserURI).GetHandle();
    // Session ids of the entries already paired with a user. Someone may be in the conference
    // twice under one handle: with entries 5 and 6 for the same handle, the first such user takes
    // 5, and the second skips it and takes 6.
    std::vector<int> matched;
    for (unsigned int u = 0; u < document.m_Participants.GetSize(); ++u) {
        const SipEvents::CConfParticipant& user = document.m_Participants[u];
        const Utils::CStringW url =
            m_pSignalInterface != nullptr ? m_pSignalInterface->GetURLFromSIPURL(user.m_sEntity, true) : user.m_sEntity;
        const Utils::CStringW handle = Utils::CURI(url).GetHandle();
        // The server lists the local user as well, who isn't kept as a participant.
        if (handle == selfHandle) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: Skipping the entry for self '%ls'.\n",
                           m_nConferenceID, W(url));
            continue;
        }
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CONF[%d]: Looking for %ls in the list of conference participants.\n", m_nConferenceID, W(url));
        int index = -1;
        for (unsigned int p = 0; p < m_Participants.GetSize(); ++p)
            if (m_Participants[p].m_strHandle == handle && !Contains(matched, m_Participants[p].m_nSessionID)) {
                index = static_cast<int>(p);
                matched.push_back(m_Participants[p].m_nSessionID);
                break;
            }
        // Comes after the search, so a known user without endpoints is already in matched: the
        // entry isn't updated, but the second pass keeps it.
        if (user.m_Endpoints.GetSize() == 0) {
            Logger().Error(kSessionLogCategory,
                           L"CONF[%d]: No endpoint information is available. Ignoring the status update for %ls.\n",
                           m_nConferenceID, W(url));
            continue;
        }
        const int status = user.m_Endpoints[0].m_nStatus;
        if (index >= 0) {
            CConferenceParticipant& participant = m_Participants[static_cast<unsigned int>(index)];
            if (status == kStatusDisconnected) {
                // The observer is told before the removal, because participant refers to the slot
                // in the array that the removal takes away.
                if (m_pConferenceObserver != nullptr)
                    m_pConferenceObserver->ConferenceParticipantEnded(participant, m_nConferenceID);
                RemoveParticipantFromArray(index);
            } else {
                participant.m_strContactURL = url;
                // A name found through a contact is preferred; the text from the server is used
                // just where no contact is known.
                if (participant.m_nContactID == -1)
                    participant.m_strDisplayName = user.m_sDisplayText;
            }
            continue;
        }
        // Someone unknown who isn't connected yet isn't shown. The user is added when a later
        // notification reports the connected status.
        if (status != kStatusConnected) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                          L"CONF[%d]: Unexpected participant status received. Received status= %d.\n", m_nConferenceID,
                          status);
            continue;
        }
        CConferenceParticipant participant;
        // This participant has no call here that could supply an id, so one is generated;
        // DropParticipant() finds the entry by it.
        participant.m_nSessionID = GenerateSessionID();
        // The address joins the reported handle with the local user's domain, as the server may
        // report its own host. It is used for the contact lookup, while the contact URL keeps the
        // entity as reported.
        participant.m_strAddress = Utils::CURI(handle, Utils::CURI(m_strLocalUserURI).GetDomain()).GetURI();
        participant.m_strContactURL = user.m_sEntity;
        participant.m_strHandle = handle;
        participant.m_nContactID = FindAssociatedContact(participant.m_strAddress, participant.m_strDisplayName);
        if (participant.m_strDisplayName.IsEmpty())
            participant.m_strDisplayName = user.m_sDisplayText;
        AddParticipantToArray(participant);
        RecordParticipantJoin(participant);
        // Without this the second pass would find the new entry unmatched and remove it again at
        // once.
        matched.push_back(participant.m_nSessionID);
        if (m_pConferenceObserver != nullptr)
            m_pConferenceObserver->NewConferenceParticipant(participant, m_nConferenceID);
    }
    // p moves on just when an entry is kept, because after a removal the next entry sits at the
    // same index. With ids 5, 7, 8 and matched holding 5, index 0 is kept, 7 is removed at index
    // 1, then 8 at index 1, and the loop ends.
    for (unsigned int p = 0; p < m_Participants.GetSize();) {
        const CConferenceParticipant participant = m_Participants[p];
        // Someone still being transferred may not be in the server's list yet. As long as the
        // entry has a call, that call's events decide when it goes.
        if (Contains(matched, participant.m_nSessionID) || participant.m_pSession != nullptr) {
            ++p;
            continue;
        }
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CONF[%d]: '%ls' is no longer in the conference. Removing it from the list...\n",
                       m_nConferenceID, W(participant.m_strAddress));
        if (m_pConferenceObserver != nullptr)
            m_pConferenceObserver->ConferenceParticipantEnded(participant, m_nConferenceID);
        RemoveParticipantFromArray(static_cast<int>(p));
    }
}

void CC2CConferenceSession::ConsolidateConfereeInformation(SipEvents::CConferenceEvent& document)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: ConsolidateConfereeInformation().\n",
                   m_nConferenceID);
    const Utils::CStringW selfHandle = Utils::CURI(m_strLocalUserURI).GetHandle();
    for (unsigned int u = 0; u < document.m_Participants.GetSize(); ++u) {
        const SipEvents::CConfParticipant& user = document.m_Participants[u];
        const Utils::CStringW url =
            m_pSignalInterface != nullptr ? m_pSignalInterface->GetURLFromSIPURL(user.m_sEntity, true) : user.m_sEntity;
        const Utils::CStringW handle = Utils::CURI(url).GetHandle();
        if (handle == selfHandle)
            continue;
        int index = -1;
        for (unsigned int p = 0; p < m_Participants.GetSize(); ++p)
            if (m_Participants[p].m_strHandle == handle) {
                index = static_cast<int>(p);
                break;
            }
        if (user.m_Endpoints.GetSize() == 0) {
            Logger().Error(kSessionLogCategory,
                           L"CONF[%d]: No endpoint information is available. Ignoring the status update for %ls.\n",
                           m_nConferenceID, W(url));
            continue;
        }
        const int status = user.m_Endpoints[0].m_nStatus;
        if (index >= 0) {
            CConferenceParticipant& participant = m_Participants[static_cast<unsigned int>(index)];
            if (status == kStatusDisconnected) {
                // As with a full document, the callback must come before the removal ends the life
                // of the reference.
                if (m_pConferenceObserver != nullptr)
                    m_pConferenceObserver->ConferenceParticipantEnded(participant, m_nConferenceID);
                RemoveParticipantFromArray(index);
            } else {
                participant.m_strContactURL = url;
                participant.m_strDisplayName = user.m_sDisplayText;
            }
            continue;
        }
        if (status != kStatusConnected) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_INFO, L"CONF[%d]: Unexpected participant status received.\n", m_nConferenceID);
            continue;
        }
        CConferenceParticipant participant;
        participant.m_nSessionID = GenerateSessionID();
        participant.m_strAddress = Utils::CURI(handle, Utils::CURI(m_strLocalUserURI).GetDomain()).GetURI();
        participant.m_strContactURL = user.m_sEntity;
        participant.m_strHandle = handle;
        participant.m_strDisplayName = user.m_sDisplayText;
        // A separate variable keeps the server's text as the display name when the contact lookup
        // yields no name.
        Utils::CStringW name;
        participant.m_nContactID = FindAssociatedContact(participant.m_strAddress, name);
        if (!name.IsEmpty())
            participant.m_strDisplayName = name;
        AddParticipantToArray(participant);
        // Comes before the join is recorded, so that there is a history record to which the join
        // can belong.
        StartSessionHistoryRecord();
        RecordParticipantJoin(participant);
        if (m_pConferenceObserver != nullptr)
            m_pConferenceObserver->NewConferenceParticipant(participant, m_nConferenceID);
    }
}

void CC2CConferenceSession::LogSessions()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: URI= %ls, Number of participants= %d\n{\n",
                   m_nConferenceID, W(m_strConferenceURI), static_cast<int>(m_Participants.GetSize()));
    for (unsigned int i = 0; i < m_Participants.GetSize(); ++i) {
        const CConferenceParticipant& p = m_Participants[i];
        // A null session pointer in this output marks a participant without a call of its own,
        // which is normal for those reported by the server.
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"\tParticipant[%d]: Session ID= %d, Session Ptr= %p, User URL= %ls, Contact URL= %ls, Name= "
                       L"%ls.\n",
                       static_cast<int>(i), p.m_nSessionID, static_cast<void*>(p.m_pSession), W(p.m_strAddress),
                       W(p.m_strContactURL), W(p.m_strDisplayName));
    }
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"}\n");
}

// ---- operations ------------------------------------------------------------------------------------

CConferenceParticipantResponse CC2CConferenceSession::AddParticipant(CConferenceParticipant& participant)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: AddParticipant(). Conference state= %ls.\n",
                   m_nConferenceID, StateText());
    CConferenceParticipantResponse response;
    Utils::CStringW name;
    participant.m_nContactID = FindAssociatedContact(participant.m_strAddress, name);
    if (!name.IsEmpty())
        participant.m_strDisplayName = name;
    response.m_eResult = eConfSuccess;
    // Either a session id or an address is enough to go on; the request is refused just when both
    // are missing.
    if (participant.m_nSessionID < 0 && participant.m_strAddress.IsEmpty()) {
        Logger().Error(kSessionLogCategory, L"CONF[%d]: AddParticipant: Participant add request is invalid.\n",
                       m_nConferenceID);
        response.m_eResult = eConfInvalidRequest;
        return response;
    }
    // Counts the new participant as well. With a limit of 6, a list of 5 gives 6 > 6 and the
    // request passes; a list of 6 gives 7 > 6 and it is refused.
    if (static_cast<int>(m_Participants.GetSize()) + 1 > IntParameter(Config::eMaxLocalConferenceParties, 6)) {
        Logger().Error(kSessionLogCategory,
                       L"CONF[%d]: Maximum conference limit is reached. Add participant request is denied.\n",
                       m_nConferenceID);
        response.m_eResult = kLimitReached;
        return response;
    }
    CBaseSession* session = participant.m_pSession;
    if (session == nullptr) {
        CCallSession* call = CreateCall(participant.m_strAddress, true);
        if (call == nullptr) {
            response.m_eResult = eConfSessionCreationFailed;
            return response;
        }
        participant.m_pSession = call;
        participant.m_nSessionID = call->GetSessionID();
        // The call's own view of the contact and name replaces what the lookup above found, and
        // the response is filled from these values.
        participant.m_nContactID = call->GetAssociatedContactId();
        participant.m_strDisplayName = call->GetRemoteUserDisplayName();
        session = call;
    } else {
        // The id of the existing session counts, even if the caller passed another one.
        participant.m_nSessionID = session->GetSessionID();
    }
    session->SetConferenceID(m_nConferenceID);
    response.m_nSessionID = participant.m_nSessionID;
    response.m_nContactID = participant.m_nContactID;
    RecordParticipantInvite(participant);
    AddParticipantToArray(participant);
    return response;
}

// Moves a call into the conference by transferring its far end to the conference address.
// eConfInProgress means that the transfer has been requested; OnConferenceLegEvent() reports the
// outcome to the observer. Without a conference call there is no destination, so the request
// fails.
int CC2CConferenceSession::JoinParticipant(CBaseSession* session)
{
    auto* call = dynamic_cast<CCallSession*>(session);
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CONF[%d]: JoinParticipant(session ID= %d). Conference state= %ls.\n", m_nConferenceID,
                   call != nullptr ? call->GetSessionID() : -1, StateText());
    if (call == nullptr || m_pConferenceSession == nullptr)
        return eConfFailed;
    // The pointers are compared as well as the ids, so a different session with the same id
    // doesn't count as this call already being part of the conference.
    if (GetSessionFromID(call->GetSessionID()) == call) {
        for (unsigned int i = 0; i < m_Participants.GetSize(); ++i) {
            CConferenceParticipant& participant = m_Participants[i];
            participant.m_bJoined = true;
            if (participant.m_pSession == call) {
                participant.m_strDisplayName = call->GetRemoteUserDisplayName();
                RecordParticipantJoin(participant);
                break;
            }
        }
    } else {
        call->SetConferenceID(m_nConferenceID);
        CConferenceParticipant participant;
        participant.m_nSessionID = call->GetSessionID();
        participant.m_nContactID = call->GetAssociatedContactId();
        participant.m_bJoined = true;
        participant.m_pSession = call;
        participant.m_strDisplayName = call->GetRemoteUserDisplayName();
        participant.m_strAddress = call->GetDestinationURL();
        // Notifications are matched by handle. Without it the server's report of this user would
        // add a second entry for the same person.
        participant.m_strHandle = Utils::CURI(participant.m_strAddress).GetHandle();
        AddParticipantToArray(participant);
        RecordParticipantJoin(participant);
    }
    LogSessions();
    // The entry has to be in the list by now, since the answers to the transfer are routed through
    // it by the call's line.
    const int result = call->UnattendedTransfer(m_pConferenceSession->GetDestinationURL());
    return result == 0 ? eConfInProgress : result;
}

// Removes a participant in one of two ways: one with a call here is hung up directly, one known
// just from notifications is removed by asking the server. Neither way takes the entry out of the
// list here.
int CC2CConferenceSession::DropParticipant(int sessionId)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CONF[%d]: DropParticipant(session ID= %d). Conference state= %ls.\n", m_nConferenceID, sessionId,
                   StateText());
    const int index = GetParticipantIndexFromSessionID(sessionId);
    if (index < 0) {
        Logger().Error(kSessionLogCategory,
                       L"CONF[%d]: DropParticipant: Session (ID= %d) cannot be located within the conference call.\n",
                       m_nConferenceID, sessionId);
        return 19;
    }
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"REMOVE: CONF[%d]: DropParticipant: Participant index= %d.\n",
                   m_nConferenceID, index);
    const CConferenceParticipant participant = m_Participants[static_cast<unsigned int>(index)];
    if (participant.m_pSession != nullptr) {
        const bool ended = participant.m_pSession->End();
        LogSessions();
        return ended ? eConfSuccess : eConfFailed;
    }
    if (m_pSignalInterface == nullptr || m_pConferenceSession == nullptr)
        return eConfFailed;
    const int line = m_pSignalInterface->StartSession(false);
    // Asks the server to send a BYE to this participant. The contact URL reported by the server is
    // preferred, and the address is used when there is none; the method parameter turns the
    // reference from a call into a hang-up.
    const Utils::CStringW target =
        (participant.m_strContactURL.IsEmpty() ? participant.m_strAddress : participant.m_strContactURL) +
        L";method=BYE";
    const int result = m_pSignalInterface->Refer(static_cast<unsigned int>(line), target,
                                                 m_pConferenceSession->GetDestinationURL(), Utils::CStringW());
    m_pConferenceSession->SetState(eSS_ACTIVE);
    if (result != 0) {
        Logger().Error(kSessionLogCategory,
                       L"CONF[%d]: DropParticipant: Problem occured trying to issue CSIPUAInterface.Refer .\n",
                       m_nConferenceID);
        return eConfFailed;
    }
    LogSessions();
    return eConfSuccess;
}

// Ends participants, subscription and calls in that order. The object isn't deleted here, and the
// observer must not delete it in ConferenceEnded(), because the calls and the state are still
// handled after that callback.
int CC2CConferenceSession::End()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: End().\n", m_nConferenceID);
    m_eConferenceState.SetState(eSS_ENDING);
    // The loop runs over a copy, so that changes to m_Participants made while calls end or
    // observers react can't upset the index.
    Utils::CArray<CConferenceParticipant> participants = m_Participants;
    for (unsigned int i = 0; i < participants.GetSize(); ++i) {
        if (participants[i].m_pSession != nullptr)
            participants[i].m_pSession->End();
        // Reported for each participant, also for those without a call here.
        if (m_pConferenceObserver != nullptr)
            m_pConferenceObserver->ConferenceParticipantEnded(participants[i], m_nConferenceID);
    }
    if (m_nSubscriptionID != 0)
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: End: Ending Conference state subscription...\n",
                       m_nConferenceID);
    EndStateSubscription();
    if (m_pConferenceObserver != nullptr)
        m_pConferenceObserver->ConferenceEnded(*this);
    for (CCallSession* call : {m_pConferenceSession, m_pConferenceFactorySession})
        if (call != nullptr)
            call->End();
    m_eConferenceState.SetState(eSS_INACTIVE);
    return eConfSuccess;
}

// Holds the conference by holding the one call to the server. The observer is told as soon as the
// request is made; the conference state moves on from eSS_HOLDING when later events copy the state
// of the call.
int CC2CConferenceSession::Hold()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: Hold: Conference state= %ls.\n",
                   m_nConferenceID, StateText());
    if (GetState() != eSS_ACTIVE || m_pConferenceSession == nullptr) {
        Logger().Error(kSessionLogCategory, L"CONF[%d]: Hold: Operation/State mismatch. Conference not active.\n",
                       m_nConferenceID);
        return eConfFailed;
    }
    m_pConferenceSession->Hold(false, false);
    m_eConferenceState.SetState(eSS_HOLDING);
    if (m_pConferenceObserver != nullptr)
        m_pConferenceObserver->ConferenceHeld(*this);
    return eConfSuccess;
}

int CC2CConferenceSession::Unhold()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: Unhold: Conference state= %ls.\n",
                   m_nConferenceID, StateText());
    // Also allowed while the hold is still under way, so the user needn't wait for the server to
    // confirm it.
    if ((GetState() != eSS_HOLDING && GetState() != eSS_HELD) || m_pConferenceSession == nullptr) {
        Logger().Error(kSessionLogCategory, L"CONF[%d]: Unhold: Operation/State mismatch.\n", m_nConferenceID);
        return eConfFailed;
    }
    m_pConferenceSession->Unhold(false);
    m_eConferenceState.SetState(eSS_UNHOLDING);
    if (m_pConferenceObserver != nullptr)
        m_pConferenceObserver->ConferenceResumed(*this);
    return eConfSuccess;
}

int CC2CConferenceSession::Transfer()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: Transfer.\n", m_nConferenceID);
    return eConfMethodNotSupported;
}

// Drops the subscription but keeps the calls and the participant list. With the id cleared,
// SignalingLinkRecovered() can start a new subscription.
void CC2CConferenceSession::SignalingLinkFailed()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: SignalingLinkFailed().\n", m_nConferenceID);
    if (m_nSubscriptionID != 0)
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CONF[%d]: SignalingLinkFailed: Ending Conference state subscription...\n", m_nConferenceID);
    EndStateSubscription();
}

void CC2CConferenceSession::SignalingLinkRecovered()
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CONF[%d]: SignalingLinkRecovered().\n", m_nConferenceID);
    if (m_pSignalInterface != nullptr)
        StartStateSubscription();
}

// Finds a call by line appearance. Id and owner must both match, as the same id may exist under
// another owner. The conference call is looked at first; the cast gives null for participants
// without a call, which are skipped.
CBaseSession* CC2CConferenceSession::GetSessionFromLineInformation(int lineId, const Utils::CStringW& owner)
{
    if (m_pConferenceSession != nullptr && m_pConferenceSession->GetLineAppearanceId() == lineId &&
        m_pConferenceSession->GetLineAppearanceOwner() == owner)
        return m_pConferenceSession;
    for (unsigned int i = 0; i < m_Participants.GetSize(); ++i) {
        auto* call = dynamic_cast<CCallSession*>(m_Participants[i].m_pSession);
        if (call != nullptr && call->GetLineAppearanceId() == lineId && call->GetLineAppearanceOwner() == owner)
            return call;
    }
    return nullptr;
}

// Sends the data over the call to the conference server, not to single participants, and turns the
// call's yes or no into a conference result.
int CC2CConferenceSession::SendCallData(const Utils::CStringW& data, etInfoDataType type)
{
    if (m_pConferenceSession == nullptr)
        return eConfFailed;
    return m_pConferenceSession->SendData(data, type) ? eConfSuccess : eConfFailed;
}

} // namespace Control
