/*
 * Ties one telecommuter phone call and a list of participant calls into a single arrangement and
 * renegotiates their media with each other. Signal events arrive by line, go to the call concerned
 * first, and then move two sets of states: those of the arrangement and the shuffle state of each
 * participant. The arrangement ends with the phone call, after a failed shuffle, or when the last
 * participant leaves. The final report may delete this object, so the event and ending methods
 * that return bool answer true once it is made, and their callers must then leave every member
 * alone.
 */
#include "manager/session/TelecommuterSession.h"

#include "core/media/MediaConnection.h"
#include "config/ConfigUtils.h"
#include "manager/dial/DialingRulesMgr.h"
#include "manager/session/CallSession.h"
#include "manager/session/CallSessionSupport.h"
#include "manager/session/SessionObservers.h"
#include "message/signal/SignalMessages.h"

namespace Control {

using namespace CallSessionSupport;

namespace {

// Debug level serves the general flow, info level the steps of a participant's media shuffle.
constexpr int kLogDbh = Utils::eLOG_DEBUG;
constexpr int kLogDbg = Utils::eLOG_INFO;

const wchar_t* StateText(int state) { return Config::GetCallStateString(state); }

const wchar_t* NameOf(const Msg::CSignalBaseEvent* event) { return W(event->messageName); }

// Gives -1 for an event that carries no line, which OnSignalingEvent then looks up like any other
// number.
int LineOf(const Msg::CSignalBaseEvent* event)
{
    const auto* line = dynamic_cast<const Msg::CSignalLineEvent*>(event);
    return line != nullptr ? line->lineId : -1;
}

int g_nLocalTCIDCounter = 0;

} // namespace

// A null helper is accepted here and leaves the signalling interface unset; Start() is what
// refuses to work without it. The telecommute number is read once, and the dialing rules are
// applied only if their manager already exists, otherwise the number stays as configured.
CTelecommuterSession::CTelecommuterSession(ITelecommuterObserver* telecommuterObserver,
                                           ISessionObserver* sessionObserver, ISessionHelper* helper)
    : m_nLocalTCID(GenerateLocalTCID()), m_pTelecommuterObserver(telecommuterObserver),
      m_pSessionObserver(sessionObserver), m_pSessionHelper(helper)
{
    if (helper != nullptr)
        m_pSignalInterface = helper->GetSignalingInterface();
    m_strTCTelNum = StringParameter(Config::eTelecommuteNumber);
    if (CDialingRulesMgr* rules = CDialingRulesMgr::InstanceIfExists())
        m_strTCTelNum = rules->ApplyDialingRulesToNumber(m_strTCTelNum);
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: CTelecommuterSession()\n", m_nLocalTCID);
}

CTelecommuterSession::~CTelecommuterSession()
{
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: ~CTelecommuterSession() - START.\n", m_nLocalTCID);
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: ~CTelecommuterSession() - COMPLETED.\n", m_nLocalTCID);
    m_nLocalTCID = -1;
}

// Runs from 1 to 100 and starts again: the call that reaches 100 returns it and sets the counter
// to 0, so the next one returns 1. The number labels log lines, and two objects can carry the same
// one, so don't use it as a key.
int CTelecommuterSession::GenerateLocalTCID()
{
    const int id = ++g_nLocalTCIDCounter;
    if (id >= 100)
        g_nLocalTCIDCounter = 0;
    return id;
}

const wchar_t* CTelecommuterSession::GetTCCallStateString(etTCCallSessionState state)
{
    switch (state) {
    case eTCS_IDLE:
        return L"idle";
    case eTCS_SETUP:
        return L"setup";
    case eTCS_SHUFFLING:
        return L"shuffling";
    case eTCS_ACTIVE:
        return L"active";
    case eTCS_ERRORED:
        return L"errored";
    case eTCS_ENDING:
        return L"ending";
    }
    return L"unknown";
}

// State of the arrangement as a whole. While the phone call is being set up it mirrors that call's
// own state; the ending paths set it directly.
void CTelecommuterSession::SetSessionState(etSessionState state)
{
    m_eSessionState = state;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: SetSessionState() TC-STATE<%ls>.\n", m_nLocalTCID,
                   StateText(state));
}

// Progress of the phone call's media, kept apart from the session state: idle until the phone
// connects, setup once that is reported, shuffling while a renegotiation runs, then active.
// StartMediaShuffle reads it to decide whether to renegotiate.
void CTelecommuterSession::SetCallSessionState(etTCCallSessionState state)
{
    m_eTCCallState = state;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: SetCallSessionState() TC-CALL-STATE<%ls>.\n",
                   m_nLocalTCID, GetTCCallStateString(state));
}

void CTelecommuterSession::SetJoinSessionRequest(Msg::CJoinSessionRequest* request)
{
    // The request is copied, so the caller keeps its own; a null leaves the earlier copy in place.
    if (request != nullptr)
        m_JoinSessionRequest = *request;
}

int CTelecommuterSession::Start(const Utils::CIPAddress&)
{
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: Start() TC-STATE<%ls>.\n", m_nLocalTCID,
                   StateText(m_eSessionState));
    // Checks the collaborators only and places no call. The other methods test some of these
    // pointers again, because they can run without a successful Start().
    if (m_pTelecommuterObserver == nullptr || m_pSessionObserver == nullptr || m_pSessionHelper == nullptr ||
        m_pSignalInterface == nullptr) {
        Logger().Warning(kSessionLogCategory, L"TC[%d]: Start() NOT INITIALIZED.\n", m_nLocalTCID);
        return kNotInitialized;
    }
    return kSuccess;
}

// ---- look-ups ------------------------------------------------------------------------------------

bool CTelecommuterSession::HasLineID(int lineId) const
{
    // The phone's line is tried before the participants, the same order in which OnSignalingEvent
    // routes an event.
    if (m_pTCSession != nullptr && m_pTCSession->GetUALineID() == lineId)
        return true;
    return GetParticipantIndexByLineNumber(lineId) >= 0;
}

bool CTelecommuterSession::HasSession(int sessionId) const
{
    // The stored id alone is not enough for a match: the phone call and the participant's call
    // must both still be there, so a record whose call pointer has been cleared counts as absent.
    if (m_pTCSession != nullptr && m_nTCSessionID == sessionId)
        return true;
    for (const CTelecommuterParticipant& participant : m_Participants)
        if (participant.m_pSession != nullptr && participant.m_pSession->GetSessionID() == sessionId)
            return true;
    return false;
}

int CTelecommuterSession::GetParticipantIndexByLineNumber(int lineId) const
{
    for (size_t i = 0; i < m_Participants.size(); ++i)
        if (m_Participants[i].m_pSession != nullptr && m_Participants[i].m_pSession->GetUALineID() == lineId)
            return static_cast<int>(i);
    return -1;
}

// Finds the first match in the order of joining, not the best one. With a ringing call at 0 and an
// active one at 1, the answer is 0 when ringing calls count and 1 when they don't.
int CTelecommuterSession::GetActiveParticipantIndex(bool includeRinging) const
{
    for (size_t i = 0; i < m_Participants.size(); ++i) {
        const CCallSession* call = m_Participants[i].m_pSession;
        if (call == nullptr)
            continue;
        if (call->GetState() == eSS_ACTIVE || (includeRinging && call->GetState() == eSS_RINGING))
            return static_cast<int>(i);
    }
    return -1;
}

CCallSession* CTelecommuterSession::GetActiveParticipant(bool includeRinging) const
{
    const int index = GetActiveParticipantIndex(includeRinging);
    return index >= 0 ? m_Participants[static_cast<size_t>(index)].m_pSession : nullptr;
}

// Compares the id stored in the record and never touches the call itself. OnParticipantEvent
// depends on this, since it searches at a point where the call may already have been freed.
int CTelecommuterSession::GetParticipantIndexFromSessionID(int sessionId) const
{
    for (size_t i = 0; i < m_Participants.size(); ++i)
        if (m_Participants[i].m_nSessionID == sessionId)
            return static_cast<int>(i);
    return -1;
}

// ---- joining ---------------------------------------------------------------------------------------

int CTelecommuterSession::JoinParticipant(CCallSession* session, bool isTCLine)
{
    // The only null check on this path: both methods chosen below use the session without testing
    // it.
    if (session == nullptr) {
        Logger().Error(kSessionLogCategory, L"TC[%d]: JoinParticipant() Null session received.\n", m_nLocalTCID);
        return kFailed;
    }
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: JoinParticipant(sessionId=%d, IsTCLine=%ls). TC-STATE<%ls>.\n",
                   m_nLocalTCID, session->GetSessionID(), isTCLine ? L"true" : L"false", StateText(m_eSessionState));
    return isTCLine ? SetUsersTelecommuterPhoneSession(session) : AddParticipantSession(session);
}

// There is one phone call per arrangement. Joining the same session again succeeds without effect,
// while a different one is refused and the first stays. From here on this object ends and deletes
// the call, in EndTelecommuterSession, unless a disconnect has freed it first.
int CTelecommuterSession::SetUsersTelecommuterPhoneSession(CCallSession* session)
{
    if (m_pTCSession != nullptr) {
        if (m_nTCSessionID != session->GetSessionID()) {
            Logger().Error(kSessionLogCategory, L"TC[%d]: SetUsersTelecommuterPhoneSession() Different session already set.\n",
                           m_nLocalTCID);
            return kFailed;
        }
        Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: SetUsersTelecommuterPhoneSession() Duplicate session.\n",
                       m_nLocalTCID);
        return kSuccess;
    }
    // Pointer and id are set together, and before the update event below, so that a look-up made
    // while that event is handled already finds the phone call.
    m_pTCSession = session;
    m_nTCSessionID = session->GetSessionID();
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: SetUsersTelecommuterPhoneSession() Set TELECOMMUTER<SID:%d>.\n",
                   m_nLocalTCID, m_nTCSessionID);
    session->GenerateUpdatedEvent();
    SetSessionState(eSS_ACTIVE);
    return kSuccess;
}

// Adds the record but starts no shuffle; that waits for a media or connect event on the
// participant's line. A session already in the list is logged as an error yet answered with
// success, so a repeated join does the caller no harm.
int CTelecommuterSession::AddParticipantSession(CCallSession* session)
{
    for (const CTelecommuterParticipant& participant : m_Participants) {
        if (participant.m_pSession != nullptr && participant.m_pSession->GetSessionID() == session->GetSessionID()) {
            Logger().Error(kSessionLogCategory, L"TC[%d]: AddParticipantSession() PARTICIPANT<SID:%d>. already added.\n",
                           m_nLocalTCID, session->GetSessionID());
            return kSuccess;
        }
    }
    // Contact, name and address are taken as they are at the time of joining; later changes in the
    // call don't reach the record through this method.
    CTelecommuterParticipant participant;
    participant.m_nSessionID = session->GetSessionID();
    participant.m_pSession = session;
    participant.m_bJoined = true;
    participant.m_nContactID = session->GetAssociatedContactId();
    participant.m_strDisplayName = session->GetRemoteUserDisplayName();
    participant.m_strAddress = session->GetDestinationURL();
    participant.m_strHandle = Utils::CURI(participant.m_strAddress).GetHandle();
    m_Participants.push_back(participant);
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: AddParticipantSession() Added PARTICIPANT<SID:%d>.\n",
                   m_nLocalTCID, participant.m_nSessionID);
    return kSuccess;
}

// ---- signal events ---------------------------------------------------------------------------------

void CTelecommuterSession::OnSignalingEvent(Msg::CSignalBaseEvent* event)
{
    // Routes the event by its line number. The bool results of both handlers are dropped here,
    // which is sound only because nothing follows them: either one may have led to this object's
    // deletion.
    if (event == nullptr)
        return;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: OnSignalingEvent(%ls) TC-STATE<%ls>.\n", m_nLocalTCID,
                   NameOf(event), StateText(m_eSessionState));
    const int line = LineOf(event);
    if (m_pTCSession != nullptr && line == m_pTCSession->GetUALineID()) {
        OnTelecommuterSessionEvent(event);
        return;
    }
    const int index = GetParticipantIndexByLineNumber(line);
    if (index >= 0) {
        OnParticipantEvent(event, index);
        return;
    }
    Logger().Error(kSessionLogCategory, L"TC[%d]: OnSignalingEvent(%ls) Unknown line number %d.\n", m_nLocalTCID,
                   NameOf(event), line);
}

// Lets the phone call handle the event first, then draws the consequences for the arrangement.
// True means that the arrangement has ended and was reported, so the object may be gone; false
// means that it stands.
bool CTelecommuterSession::OnTelecommuterSessionEvent(Msg::CSignalBaseEvent* event)
{
    if (m_pTCSession == nullptr) {
        Logger().Error(kSessionLogCategory, L"TC[%d]: OnTelecommuterSessionEvent(%ls) No Telecommuter session.\n",
                       m_nLocalTCID, NameOf(event));
        return false;
    }
    const int32_t type = event->messageType;
    const bool disconnect = type == Msg::CSignalRemoteDisconnectEvent::kMessageType ||
                            type == Msg::CSignalLocalDisconnectEvent::kMessageType;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: OnTelecommuterSessionEvent(%ls) Before: TC-SESSION-STATE<%ls>.\n",
                   m_nLocalTCID, NameOf(event), StateText(m_pTCSession->GetState()));
    // A disconnect frees the call inside its own handling; nothing of it is read afterwards.
    m_pTCSession->OnSignalingEvent(event);
    if (!disconnect)
        Logger().Trace(kSessionLogCategory, kLogDbh,
                       L"TC[%d]: OnTelecommuterSessionEvent(%ls) After: TC-SESSION-STATE<%ls>.\n", m_nLocalTCID,
                       NameOf(event), StateText(m_pTCSession->GetState()));

    switch (type) {
    case Msg::CSignalRemoteMediaChangeEvent::kMessageType:
    case Msg::CSignalRemoteMediaQueryEvent::kMessageType:
        SetSessionState(m_pTCSession->GetState());
        return false;
    case Msg::CSignalRemoteAlertEvent::kMessageType:
        // A failure to end the media is logged and otherwise ignored; the ringing phone call goes
        // on.
        if (m_pTCSession->EndMedia(true) != 0)
            Logger().Error(kSessionLogCategory, L"TC[%d]: OnTelecommuterSessionEvent(%ls): Error attempting to end media.\n",
                           m_nLocalTCID, NameOf(event));
        SetSessionState(m_pTCSession->GetState());
        return false;
    case Msg::CSignalRemoteMediaOfferEvent::kMessageType:
    case Msg::CSignalRemoteConnectEvent::kMessageType:
        SetSessionState(m_pTCSession->GetState());
        // The first offer or connect moves idle to setup and reports the phone as established.
        // Later ones complete a running shuffle or, when already active, change nothing. In the
        // remaining states the event is only logged.
        switch (m_eTCCallState) {
        case eTCS_IDLE:
            // Set before the report, so that a shuffle started from within it finds the setup
            // state that StartMediaShuffle needs in order to renegotiate for a single outgoing
            // call.
            SetCallSessionState(eTCS_SETUP);
            NotifyObserverTelecommuterSessionEstablished();
            break;
        case eTCS_SHUFFLING:
            SetCallSessionState(eTCS_ACTIVE);
            break;
        case eTCS_ACTIVE:
            break;
        default:
            Logger().Error(kSessionLogCategory,
                           L"TC[%d]: OnTelecommuterSessionEvent(%ls) Unexpected shuffling state TC-CALL-STATE<%ls>.\n",
                           m_nLocalTCID, NameOf(event), GetTCCallStateString());
            break;
        }
        return false;
    case Msg::CSignalRemoteErrorEvent::kMessageType: {
        const int code = static_cast<Msg::CSignalRemoteErrorEvent*>(event)->responseCode;
        // With SRTP available these three codes do not end the arrangement: a 488 is ignored,
        // whereas a 486, or a 488 without SRTP, ends the phone call and all participants.
        if ((code == 488 || code == 480 || code == 415) &&
            Config::CConfigurationManager::Instance()->IsSRTPCapable()) {
            Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: OnTelecommuterSessionEvent(%ls) Ignoring event.\n",
                           m_nLocalTCID, NameOf(event));
            return false;
        }
        Logger().Trace(kSessionLogCategory, kLogDbh,
                       L"TC[%d]: OnTelecommuterSessionEvent(%ls) Ending Telecommuter session.\n", m_nLocalTCID,
                       NameOf(event));
        // The variant without a report is needed here, because TCCallEnded reports once the
        // participants are ended too. Reporting at this point could delete the object before that
        // work is done.
        EndTelecommuterSessionWithoutNotification();
        Logger().Trace(kSessionLogCategory, kLogDbh,
                       L"TC[%d]: OnTelecommuterSessionEvent(%ls) Telecommuter session has been ended.\n", m_nLocalTCID,
                       NameOf(event));
        return TCCallEnded();
    }
    case Msg::CSignalRemoteDisconnectEvent::kMessageType:
    case Msg::CSignalLocalDisconnectEvent::kMessageType:
        Logger().Trace(kSessionLogCategory, kLogDbh,
                       L"TC[%d]: OnTelecommuterSessionEvent(%ls) Telecommuter session has been ended.\n", m_nLocalTCID,
                       NameOf(event));
        return TCCallEnded();
    case Msg::CSignalRemoteConnectAckEvent::kMessageType:
    case Msg::CSignalLineReservationEvent::kMessageType:
        return false;
    default:
        Logger().Error(kSessionLogCategory, L"TC[%d]: OnTelecommuterSessionEvent(%ls) Event not supported.\n",
                       m_nLocalTCID, NameOf(event));
        return false;
    }
}

// Common end for a phone call that is already over, either freed by its own disconnect handling or
// ended and deleted after an error. It therefore only forgets the pointer, and the report comes
// last.
bool CTelecommuterSession::TCCallEnded()
{
    EndAllParticipantsSessions();
    RemoveUsersTelecommuterPhoneSession();
    SetSessionState(eSS_INACTIVE);
    NotifyObserverTelecommuterSessionEnded();
    return true;
}

// Handles an event on a participant's line. The order matters: take what is needed from the call,
// let the call process the event, find the record again, and only then act on the event type. True
// means that the arrangement was ended and reported.
bool CTelecommuterSession::OnParticipantEvent(Msg::CSignalBaseEvent* event, int index)
{
    if (index < 0 || index >= GetNumberOfParticipants()) {
        Logger().Error(kSessionLogCategory, L"TC[%d]: OnParticipantEvent(%ls) Index %d out of bounds.\n", m_nLocalTCID,
                       NameOf(event), index);
        return false;
    }
    CTelecommuterParticipant& participant = m_Participants[static_cast<size_t>(index)];
    CCallSession* call = participant.m_pSession;
    if (call == nullptr) {
        Logger().Error(kSessionLogCategory, L"TC[%d]: OnParticipantEvent(%ls) PARTICIPANT<SID:%d> session is NULL.\n",
                       m_nLocalTCID, NameOf(event), participant.m_nSessionID);
        return false;
    }
    // Copied out because the reference to the record may be stale after the call has handled the
    // event.
    const int sid = participant.m_nSessionID;
    const etSessionState before = call->GetState();
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: OnParticipantEvent(%ls), Before: PARTICIPANT<SID:%d>-STATE<%ls>.\n",
                   m_nLocalTCID, NameOf(event), participant.m_nSessionID, StateText(before));
    const int32_t type = event->messageType;
    // Decided before the call sees the event, since that can change its state or free it. An error
    // drops the participant only if the call was still joining; a call that was already active
    // stays in the list. A refer notification during a transfer drops it when the processing
    // returns 0.
    bool drop = true;
    if (type == Msg::CSignalReferNotificationEvent::kMessageType && before == eSS_TRANSFERRING)
        drop = call->ProcessReferNotificationEvent(static_cast<Msg::CSignalReferNotificationEvent*>(event)) == 0;
    else if (type == Msg::CSignalRemoteErrorEvent::kMessageType)
        drop = before == eSS_JOINING;

    // The participant's call may free itself on a disconnect, and its reports may change the
    // records: only the record found again by its id is used after this.
    call->OnSignalingEvent(event);
    index = GetParticipantIndexFromSessionID(sid);
    // The record went away while the event was handled, so there is nothing left to update.
    if (index < 0)
        return false;

    switch (type) {
    case Msg::CSignalRemoteMediaChangeEvent::kMessageType:
    case Msg::CSignalRemoteMediaOfferEvent::kMessageType:
    case Msg::CSignalRemoteConnectEvent::kMessageType:
    case Msg::CSignalRemoteConnectAckEvent::kMessageType:
        return ProcessParticipantMediaShuffle(index);
    case Msg::CSignalRemoteAlertEvent::kMessageType: {
        auto* alert = static_cast<Msg::CSignalRemoteAlertEvent*>(event);
        // An alert starts the shuffle only if it brings an audio connection and a media list that
        // is not empty, in other words media before the answer. A plain ringing alert is logged
        // and ignored.
        if (alert->GetAudioConnection() != nullptr && alert->mediaConnections.GetSize() > 0)
            return ProcessParticipantMediaShuffle(index);
        Logger().Error(kSessionLogCategory, L"TC[%d]: OnParticipantEvent(%ls) Ignoring event.\n", m_nLocalTCID,
                       NameOf(event));
        return false;
    }
    case Msg::CSignalRemoteMediaQueryEvent::kMessageType:
    case Msg::CSignalRemoteUpdateContactInfoEvent::kMessageType:
    case Msg::CSignalLineReservationEvent::kMessageType:
        return false;
    case Msg::CSignalRemoteErrorEvent::kMessageType:
    case Msg::CSignalReferNotificationEvent::kMessageType:
        if (!drop)
            return false;
        RemoveParticipantFromArray(index);
        return EndAndDeleteTelecommuterSessionIfNoRemainingParticipants();
    case Msg::CSignalRemoteDisconnectEvent::kMessageType:
    case Msg::CSignalLocalDisconnectEvent::kMessageType:
        // Only the record is removed, as the call sees to its own release on a disconnect. If it
        // was the last one, the phone call is ended as well.
        RemoveParticipantFromArray(index);
        return EndAndDeleteTelecommuterSessionIfNoRemainingParticipants();
    default:
        Logger().Error(kSessionLogCategory, L"TC[%d]: OnParticipantEvent(%ls) Event not supported.\n", m_nLocalTCID,
                       NameOf(event));
        return false;
    }
}

// ---- media shuffle --------------------------------------------------------------------------------

bool CTelecommuterSession::ProcessParticipantMediaShuffle(int index)
{
    // The index is checked again because it is only valid for the list as it stands now; any
    // removal shifts the records behind it.
    if (index < 0 || index >= GetNumberOfParticipants())
        return false;
    CTelecommuterParticipant& participant = m_Participants[static_cast<size_t>(index)];
    const int sid = participant.m_nSessionID;
    Logger().Trace(kSessionLogCategory, kLogDbg, L"TC[%d]: ProcessParticipantMediaShuffle() PARTICIPANT<SID:%d>.\n",
                   m_nLocalTCID, sid);
    // Acts on the participant's own shuffle state, so that the several media events of one call
    // set-up start a single shuffle. An idle participant starts it, an active one is left alone.
    switch (participant.m_eShuffleState) {
    case eTCS_ACTIVE:
        Logger().Trace(kSessionLogCategory, kLogDbg,
                       L"TC[%d]: ProcessParticipantMediaShuffle() PARTICIPANT<SID:%d>-CALL-STATE<active>.\n", m_nLocalTCID,
                       sid);
        return false;
    case eTCS_SHUFFLING:
        Logger().Trace(kSessionLogCategory, kLogDbg,
                       L"TC[%d]: ProcessParticipantMediaShuffle() PARTICIPANT<SID:%d>-CALL-STATE<shuffling>.\n",
                       m_nLocalTCID, sid);
        if (m_pTelecommuterObserver != nullptr)
            m_pTelecommuterObserver->TelecommuterShuffled(m_pTCSession, participant.m_pSession);
        participant.m_eShuffleState = eTCS_ACTIVE;
        return false;
    case eTCS_IDLE: {
        Logger().Trace(kSessionLogCategory, kLogDbg,
                       L"TC[%d]: ProcessParticipantMediaShuffle() PARTICIPANT<SID:%d>-CALL-STATE<idle>.\n", m_nLocalTCID,
                       sid);
        // Set before the attempt: if the shuffle is delayed, the record stays in setup and a
        // further media event only reaches the default branch instead of starting a second
        // attempt.
        participant.m_eShuffleState = eTCS_SETUP;
        const int result = StartMediaShuffle();
        // A delay is no failure, as the phone has just not been connected yet. Any other result
        // goes to EndArrangement, which ends all calls if there is a phone call.
        if (result == kSuccess || result == kDelayed)
            return false;
        Logger().Error(kSessionLogCategory, L"TC[%d]: ProcessParticipantMediaShuffle() PARTICIPANT<SID:%d> Shuffle FAILED.\n",
                       m_nLocalTCID, sid);
        int ignored = 0;
        return EndArrangement(ignored);
    }
    default:
        Logger().Error(kSessionLogCategory, L"TC[%d]: ProcessParticipantMediaShuffle() Unexpected shuffling state %d.\n",
                       m_nLocalTCID, static_cast<int>(participant.m_eShuffleState));
        return false;
    }
}

// Connects the media of the phone call and of one participant. It returns kNotFound when one of
// the two is missing, kDelayed when the phone is not connected yet, and an error when the media
// can't be set or renegotiated. The participant is marked active only on success.
int CTelecommuterSession::StartMediaShuffle()
{
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: StartMediaShuffle() Participant count is <%d>.\n",
                   m_nLocalTCID, GetNumberOfParticipants());
    if (m_Participants.empty()) {
        Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: StartMediaShuffle() No participants; no action.\n",
                       m_nLocalTCID);
        return kNotFound;
    }
    if (m_pTCSession == nullptr) {
        Logger().Trace(kSessionLogCategory, kLogDbh,
                       L"TC[%d]: StartMediaShuffle() No Telecommuter session; no action.\n", m_nLocalTCID);
        return kNotFound;
    }
    // Ringing calls count too, so media can be joined before the answer. The first match is taken,
    // which need not be the participant whose event led here.
    const int index = GetActiveParticipantIndex(true);
    if (index < 0) {
        Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: StartMediaShuffle() No active PARTICIPANT; no action.\n",
                       m_nLocalTCID);
        return kNotFound;
    }
    CTelecommuterParticipant& participant = m_Participants[static_cast<size_t>(index)];
    CCallSession* call = participant.m_pSession;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: StartMediaShuffle() PARTICIPANT<SID:%d>-STATE<%ls> TC-STATE<%ls>.\n",
                   m_nLocalTCID, participant.m_nSessionID, StateText(call->GetState()),
                   StateText(m_pTCSession->GetState()));
    const etSessionState tcState = m_pTCSession->GetState();
    // The phone must be connected, but it may be on hold: holding and held are accepted along with
    // active.
    if (tcState != eSS_ACTIVE && tcState != eSS_HOLDING && tcState != eSS_HELD) {
        Logger().Error(kSessionLogCategory,
                       L"TC[%d]: StartMediaShuffle() TC session is not in an active state... delaying shuffle \n",
                       m_nLocalTCID);
        return kDelayed;
    }
    // With more than one participant the phone already has media from an earlier call, so it has
    // to be renegotiated whatever the direction of the new call or the current call state.
    const bool several = m_Participants.size() > 1;
    if (call->GetSessionType() == eSK_OUTGOING_CALL || several) {
        const int set = m_pTCSession->SetMediaForShuffle(call);
        if (set != 0) {
            Logger().Error(kSessionLogCategory, L"TC[%d]::StartMediaShuffle() Error setting media for TC line.\n",
                           m_nLocalTCID);
            return set;
        }
        // The direction is set back to both ways before the renegotiation below, so that it is in
        // place when that starts.
        if (Utils::CAudioConnection* audio = m_pTCSession->GetAudioConnection())
            audio->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, false);
        // For a single outgoing call the state decides: in setup the phone is renegotiated and
        // goes to shuffling, and its next connect event makes it active. For a second participant
        // the state may already be active, and the renegotiation takes place all the same.
        if (m_eTCCallState == eTCS_SETUP || several) {
            if (!m_pTCSession->RenegotiateMedia(Utils::MEDIA_TYPE_AUDIO_VIDEO, false, true)) {
                Logger().Error(kSessionLogCategory,
                               L"TC[%d]: StartMediaShuffle() Error attempting renegotiation for TC line.\n", m_nLocalTCID);
                return kFailed;
            }
            SetCallSessionState(eTCS_SHUFFLING);
        }
    } else {
        // The TC call was placed with the incoming call's media and that call is answered with the
        // TC call's: no re-INVITE is needed.
        if (m_pTCSession->EndMedia(true) != 0)
            Logger().Error(kSessionLogCategory, L"TC[%d]: StartMediaShuffle() Error attempting to end media.\n",
                           m_nLocalTCID);
        // No answer is awaited on this path, so the state skips shuffling and becomes active at
        // once.
        SetCallSessionState(eTCS_ACTIVE);
    }
    // Done for both paths, and only after the phone side has succeeded: the early returns above
    // leave the participant's media untouched.
    if (call->EndMedia(true) != 0)
        Logger().Error(kSessionLogCategory, L"TC[%d]: StartMediaShuffle() Error attempting to end media.\n",
                       m_nLocalTCID);
    participant.m_eShuffleState = eTCS_ACTIVE;
    return kSuccess;
}

// ---- ending ---------------------------------------------------------------------------------------

int CTelecommuterSession::End()
{
    // A local variable, because the object may have been deleted by the time the value is
    // returned.
    int result = 0;
    EndArrangement(result);
    return result;
}

// Ends everything by passing the phone call's own id to Cleanup. The outcome goes into the
// caller's variable rather than a member, so it survives this object; true tells the caller that
// the object may be gone.
bool CTelecommuterSession::EndArrangement(int& result)
{
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: End() - START.\n", m_nLocalTCID);
    SetSessionState(eSS_ENDING);
    // Must return at once on true: even the trace below reads a member.
    if (Cleanup(m_nTCSessionID, result))
        return true;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: End() - COMPLETED.\n", m_nLocalTCID);
    return false;
}

// Works by id. Say the phone is 4 and the participants are 5 and 6, with no conference: 5 removes
// one record and returns false, 6 then empties the list and ends the phone call too, while 4 at
// any time ends all of them. A participant's call is not ended here, only its record removed. The
// id is passed by value, since the member it may come from is reset on the way.
bool CTelecommuterSession::Cleanup(int sessionId, int& result)
{
    if (m_pTCSession != nullptr && sessionId == m_nTCSessionID) {
        Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: Cleanup() - Ending TELECOMMUTER<SID:%d>.\n",
                       m_nLocalTCID, sessionId);
        EndAllParticipantsSessions();
        // Written before the ending, whose report may delete the object.
        result = kSuccess;
        return EndTelecommuterSessionWithNotification();
    }
    const int index = GetParticipantIndexFromSessionID(sessionId);
    if (index < 0) {
        Logger().Error(kSessionLogCategory, L"TC[%d]: Cleanup() Unknown PARTICIPANT<SID:%d>.\n", m_nLocalTCID,
                       sessionId);
        result = kNotFound;
    } else {
        Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: Cleanup() PARTICIPANT<SID:%d> Ended.\n", m_nLocalTCID,
                       sessionId);
        m_Participants.erase(m_Participants.begin() + index);
        result = kSuccess;
    }
    // A conference id other than -1 keeps the phone call up even with no participants. An unknown
    // id also gets this far, so with an empty list it still ends the phone call.
    if (!m_Participants.empty() || m_nTCConferenceID != -1)
        return false;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: Cleanup() No remaining participants; Ending TC Session.\n",
                   m_nLocalTCID);
    return EndTelecommuterSessionWithNotification();
}

// Fails only when there is no phone call. The result of Cleanup is dropped, so an unknown id also
// returns success.
int CTelecommuterSession::DropParticipant(int sessionId)
{
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: DropParticipant() PARTICIPANT<SID:%d> TC-STATE<%ls>.\n",
                   m_nLocalTCID, sessionId, StateText(m_eSessionState));
    if (m_pTCSession == nullptr) {
        Logger().Error(kSessionLogCategory, L"TC[%d]: DropParticipant() No Telecommuter session object.\n",
                       m_nLocalTCID);
        return kFailed;
    }
    m_pTCSession->SetState(eSS_ACTIVE);
    int ignored = 0;
    // The last participant took the phone call with it; the trace below would read members of an
    // object that may be deleted.
    if (Cleanup(sessionId, ignored))
        return kSuccess;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: DropParticipant() Dropped PARTICIPANT<SID:%d>.\n",
                   m_nLocalTCID, sessionId);
    return kSuccess;
}

// Answers only for the phone call's session. The id of a participant gives kNotFound and changes
// nothing, so the caller can tell that the event was not handled here.
int CTelecommuterSession::ProcessSessionEndedEvent(Msg::CSessionEndedEvent* event)
{
    if (event == nullptr)
        return kNotFound;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: ProcessSessionEndedEvent() START TC-STATE<%ls>.\n",
                   m_nLocalTCID, StateText(m_eSessionState));
    const int sessionId = event->connectionId;
    if (sessionId != m_nTCSessionID) {
        Logger().Trace(kSessionLogCategory, kLogDbh,
                       L"TC[%d]: ProcessSessionEndedEvent() TCSessionId Mismatch TC Session ID: %d and Incoming Session ID: %d.\n",
                       m_nLocalTCID, m_nTCSessionID, sessionId);
        return kNotFound;
    }
    if (m_eSessionState == eSS_RINGING && m_pTCSession != nullptr) {
        Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: ProcessSessionEndedEvent() Ending from ringing state.\n",
                       m_nLocalTCID);
        m_pTCSession->End();
    }
    int result = 0;
    // Both branches return the same local value; the early one avoids the trace, which needs the
    // object.
    if (Cleanup(sessionId, result))
        return result;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: ProcessSessionEndedEvent() COMPLETED.\n", m_nLocalTCID);
    return result;
}

bool CTelecommuterSession::EndTelecommuterSessionWithNotification()
{
    return EndTelecommuterSession(L"EndTelecommuterSessionWithNotification()", true);
}

void CTelecommuterSession::EndTelecommuterSessionWithoutNotification()
{
    EndTelecommuterSession(L"EndTelecommuterSessionWithoutNotification()", false);
}

// Ends and deletes the phone call, once per arrangement. True is returned only if the observer was
// told; a missing call, an ending already under way and the silent variant all give false. The
// participants are not touched, so callers deal with them first.
bool CTelecommuterSession::EndTelecommuterSession(const wchar_t* name, bool notify)
{
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: %ls START.\n", m_nLocalTCID, name);
    if (m_pTCSession == nullptr) {
        Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: %ls TC Session is NULL.\n", m_nLocalTCID, name);
        return false;
    }
    // End() below may lead back here through the session's own reports. Without this test the
    // inner pass would delete the call that the outer one is still using.
    if (m_bEndInProgress) {
        Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: %ls End process already started.\n", m_nLocalTCID, name);
        return false;
    }
    m_bEndInProgress = true;
    const int sid = m_nTCSessionID;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: %ls Ending TELECOMMUTER<SID:%d>.\n", m_nLocalTCID, name, sid);
    m_pTCSession->End();
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: %ls Ended TELECOMMUTER<SID:%d>.\n", m_nLocalTCID, name, sid);
    // Pointer and id are cleared together before the report, so that look-ups made by the observer
    // no longer find the deleted call.
    delete m_pTCSession;
    m_pTCSession = nullptr;
    m_nTCSessionID = -1;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: %ls FINISH.\n", m_nLocalTCID, name);
    if (!notify)
        return false;
    NotifyObserverTelecommuterSessionEnded();
    return true;
}

void CTelecommuterSession::EndAllParticipantsSessions()
{
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: EndAllParticipantSessions().\n", m_nLocalTCID);
    // Ending a call reports to the session manager, which may come back here; the records are
    // taken out first so that no report finds a half-ended list.
    std::vector<CTelecommuterParticipant> participants;
    participants.swap(m_Participants);
    for (CTelecommuterParticipant& participant : participants) {
        // A record already marked as ending belongs to a pass further up the call chain, which
        // frees that call itself.
        if (participant.m_pSession != nullptr && !participant.m_bEnding) {
            EndParticipantSession(participant);
            participant.m_pSession = nullptr;
        }
    }
}

// Ends, unregisters and deletes one participant's call. The record itself is left to the caller,
// with its pointer cleared.
void CTelecommuterSession::EndParticipantSession(CTelecommuterParticipant& participant)
{
    if (participant.m_bEnding || participant.m_pSession == nullptr) {
        Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: EndParticipantSession() Ignoring PARTICIPANT<SID:%d>.\n",
                       m_nLocalTCID, participant.m_nSessionID);
        return;
    }
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: EndParticipantSession() Ending PARTICIPANT<SID:%d>.\n",
                   m_nLocalTCID, participant.m_nSessionID);
    // Flag and pointer are changed before End(), so if its reports lead back to this record, the
    // test above turns the second pass away and the call is deleted once.
    participant.m_bEnding = true;
    CCallSession* call = participant.m_pSession;
    participant.m_pSession = nullptr;
    if (!call->End())
        Logger().Error(kSessionLogCategory, L"TC[%d]: EndParticipantSession() PARTICIPANT<SID:%d> not ended gracefully.\n",
                       m_nLocalTCID, participant.m_nSessionID);
    // Whatever End() reports, the call is over: the session manager forgets it and it is freed
    // here, as the manager's own ending of a call does.
    if (m_pSessionObserver != nullptr)
        m_pSessionObserver->SessionRemoved(*call);
    delete call;
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: EndParticipantSession() Ended PARTICIPANT<SID:%d>.\n",
                   m_nLocalTCID, participant.m_nSessionID);
}

// Run after a record has been removed. While participants remain it does nothing and returns
// false; otherwise the phone call is ended and reported.
bool CTelecommuterSession::EndAndDeleteTelecommuterSessionIfNoRemainingParticipants()
{
    if (!m_Participants.empty())
        return false;
    Logger().Trace(kSessionLogCategory, kLogDbh,
                   L"TC[%d]: EndAndDeleteTelecommuterSessionIfNoRemainingParticipants().\n", m_nLocalTCID);
    // Has to precede the ending, as the object may not exist afterwards.
    SetSessionState(eSS_INACTIVE);
    return EndTelecommuterSessionWithNotification();
}

// Drops the reference without deleting the call, so it is only for a call that has been freed
// elsewhere. EndTelecommuterSession is the way to end a live one.
void CTelecommuterSession::RemoveUsersTelecommuterPhoneSession()
{
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: RemoveUsersTelecommuterPhoneSession().\n", m_nLocalTCID);
    m_pTCSession = nullptr;
    m_nTCSessionID = -1;
}

// An index out of range is ignored. Erasing shifts the later records down by one, so indexes and
// references obtained earlier must not be used afterwards.
void CTelecommuterSession::RemoveParticipantFromArray(int index)
{
    if (index >= 0 && index < GetNumberOfParticipants())
        m_Participants.erase(m_Participants.begin() + index);
}

// Passes the phone call on while this object keeps it: the pointer stays set and is deleted here
// later.
void CTelecommuterSession::NotifyObserverTelecommuterSessionEstablished()
{
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: NotifyObserverTelecommuterSessionEstablished().\n",
                   m_nLocalTCID);
    if (m_pTelecommuterObserver != nullptr)
        m_pTelecommuterObserver->TelecommuterTCEstablished(m_pTCSession);
}

void CTelecommuterSession::NotifyObserverTelecommuterSessionEnded()
{
    Logger().Trace(kSessionLogCategory, kLogDbh, L"TC[%d]: NotifyObserverTelecommuterSessionEnded().\n", m_nLocalTCID);
    // The observer deletes this object here: the report is the last step of every path.
    if (m_pTelecommuterObserver != nullptr)
        m_pTelecommuterObserver->TelecommuterEnded(*this);
}

} // namespace Control
