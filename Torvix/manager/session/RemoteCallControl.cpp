// The call server driving the softphone by out-of-dialog REFER (make, answer, hold, resume, join),
// and the calls that outlive an unanswering call server (preserved) until its feature set is found
// again. The line library has already checked that the REFER came from the configured proxy and
// the adaptor that its sender is an authorised controller; here the session manager decides what
// it will do, and answers on the control request's own line.

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigurationManager.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/Sessions.h"
#include "manager/signal/ISignalInterface.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// A null buffer becomes an empty string, because the %ls in the trace lines below must get a real
// pointer.
const wchar_t* Text(const Utils::CStringW& text)
{
    const wchar_t* raw = static_cast<const wchar_t*>(text);
    return raw != nullptr ? raw : L"";
}

// SIP status 403, Forbidden, used both to refuse a request outright and to report a failure after
// it was accepted.
constexpr int kForbidden = 403;

} // namespace

// Raised just before a remotely requested call is created, so that it is already set while
// InternalCreateSession runs. On3pccControlEvent lowers it if that creation fails.
std::atomic<bool> CSessionManager::s_bIs3PccCall{false};

// True means the message was consumed. Types 811 to 815 are consumed without a check; 796 and 827
// only when the object really has the expected class, otherwise the message is reported as not
// handled.
bool CSessionManager::RouteRemoteControlEvent(Msg::CBaseMessage* message)
{
    switch (message->messageType) {
    case 811: case 812: case 813: case 814: case 815:
        On3pccControlEvent(static_cast<Msg::CSignalBaseEvent*>(message));
        return true;
    case 796:
        if (auto* discovered = dynamic_cast<Msg::CFeatureSetDiscovered*>(message)) {
            ProcessFeatureSetDiscoveredEvent(discovered);
            return true;
        }
        return false;
    case 827:
        if (auto* timeout = dynamic_cast<Msg::CSignalFastResponseEvent*>(message)) {
            ProcessFastResponseEvent(timeout);
            return true;
        }
        return false;
    default:
        return false;
    }
}

void CSessionManager::On3pccControlEvent(Msg::CSignalBaseEvent* event)
{
    // Each answer below needs the line of the request, so an event without one, or a manager
    // without a signalling interface, ends the work silently.
    auto* lineEvent = dynamic_cast<Msg::CSignalLineEvent*>(event);
    if (lineEvent == nullptr || m_pSignalInterface == nullptr)
        return;
    const auto line = static_cast<unsigned int>(lineEvent->lineId);
    // A request is either refused or accepted. After accept a failure can no longer be refused and
    // goes out through notify, which is why the cases below make their state checks first.
    const auto refuse = [&](const wchar_t* reason) { m_pSignalInterface->DenySession(line, kForbidden, reason); };
    const auto accept = [&] { m_pSignalInterface->AcceptControlRequest(line, false, 0); };
    const auto notify = [&](int code, const wchar_t* text) { m_pSignalInterface->NotifyController(line, code, text); };

    if (!m_bKelvaneEnvironment) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                    L"On3pccControlEvent: Not in the Kelvane Environment -  Reject request : %ls\n",
                    Text(event->messageName));
        refuse(L"Forbidden");
        return;
    }
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"On3pccControlEvent: Processing 3PCC Control Event: %ls\n",
                Text(event->messageName));
    // An off-hook session counts as busy, as an active call does. Only make and join look at this,
    // since answer, hold and resume work on an existing call.
    const bool busy = (m_pSessionList != nullptr && m_pSessionList->IsCurrentlyOnActiveCall()) ||
                      m_pOffHookSession != nullptr;
    // The controlled call of an answer, hold or resume, null when the line has none.
    const auto controlled = [&](int controlledLine) -> CBaseSession* {
        if (controlledLine == -1 || m_pSessionList == nullptr)
            return nullptr;
        return m_pSessionList->FindSessionFromLineID(controlledLine);
    };

    switch (event->messageType) {
    case 811: {
        // The message type number alone decides the static casts in this switch, so a type must
        // always arrive with its own class.
        auto* make = static_cast<Msg::CSignalControlMakeCallEvent*>(event);
        if (busy) {
            refuse(L"Failure due to an active call");
            return;
        }
        // The request's own line is handed on to InternalCreateSession. Only a failure is notified
        // in this case; success sends no notice from here.
        accept();
        Msg::CCreateSessionRequest request;
        request.targetId = -1;
        request.remoteAddress = make->remoteAddress;
        request.mediaType = L"audio";
        s_bIs3PccCall = true;
        CBaseSession* session = nullptr;
        if (InternalCreateSession(&request, &session, lineEvent->lineId, nullptr, true, true, false) != 0) {
            s_bIs3PccCall = false;
            notify(kForbidden, L"Unable to create a new call");
        }
        return;
    }
    case 812: {
        CBaseSession* session = controlled(static_cast<Msg::CSignalControlAnswerCallEvent*>(event)->controlledLineId);
        if (session == nullptr) {
            refuse(L"Call not found");
            return;
        }
        const etSessionState state = session->GetState();
        // A call that is already up or on hold passes this check and is simply confirmed with 200
        // below; only a ringing one has to be answered first.
        if (state != eSS_ACTIVE && state != eSS_HELD && state != eSS_HOLDING && state != eSS_UNHOLDING &&
            state != eSS_INCOMING_RINGING) {
            refuse(L"Call not in valid state");
            return;
        }
        accept();
        if (state == eSS_INCOMING_RINGING) {
            // The id is copied first, so that nothing below needs the session pointer once
            // AnswerCallSession has run.
            const int sessionId = session->GetSessionID();
            if (AnswerCallSession(sessionId, 1) != 0) {
                notify(kForbidden, L"Call cannot be answered");
                return;
            }
            GenerateEstablishedEvent(sessionId, -1, -1, L"audio", Utils::CStringW(), Utils::CStringW());
        }
        notify(200, L"OK");
        return;
    }
    case 813: {
        CBaseSession* session = controlled(static_cast<Msg::CSignalControlHoldCallEvent*>(event)->controlledLineId);
        if (session == nullptr) {
            refuse(L"Call not found");
            return;
        }
        const etSessionState state = session->GetState();
        // A hold already under way counts as success: with eSS_HOLDING no second HoldCallSession
        // is made and the controller gets 200 at once.
        if (state != eSS_ACTIVE && state != eSS_HOLDING) {
            refuse(L"Call not in valid state");
            return;
        }
        accept();
        if (state == eSS_ACTIVE && HoldCallSession(session->GetSessionID()) != 0) {
            notify(kForbidden, L"Call cannot be held");
            return;
        }
        notify(200, L"OK");
        return;
    }
    case 814: {
        CBaseSession* session = controlled(static_cast<Msg::CSignalControlResumeCallEvent*>(event)->controlledLineId);
        if (session == nullptr) {
            refuse(L"Call not found");
            return;
        }
        const etSessionState state = session->GetState();
        // The counterpart of hold: eSS_HELD is resumed, eSS_UNHOLDING is only confirmed, and an
        // active call is refused because nothing is held.
        if (state != eSS_HELD && state != eSS_UNHOLDING) {
            refuse(L"Call not in valid state");
            return;
        }
        accept();
        if (state == eSS_HELD && UnholdCallSession(session->GetSessionID()) != 0) {
            notify(kForbidden, L"Call cannot be resumed");
            return;
        }
        notify(200, L"OK");
        return;
    }
    case 815: {
        auto* join = static_cast<Msg::CSignalControlSSConferenceEvent*>(event);
        if (busy) {
            Log().Error(kSessionLogCategory,
                        L"On3pccControlEvent: CSignalControlSSConferenceEvent: Failure due to an active call\n");
            refuse(L"Failure due to an active call");
            return;
        }
        join->remoteAddress = SecureTarget(join->remoteAddress, true);
        accept();
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                    L"On3pccControlEvent: CSignalControlSSConferenceEvent Calling StartJoinSession\n");
        CCallSession* call = nullptr;
        // The call to join is named by its dialog: call id, local tag and remote tag. As with
        // make, the request's line goes along and only a failure is notified.
        if (StartJoinSession(Msg::eJOIN_TYPE_SINGLE_STEP_CONFERENCE, join->remoteAddress, Utils::CStringW(),
                             join->targetCallId, join->targetLocalTag, join->targetRemoteTag, &call,
                             join->lineAppearanceId, Utils::CStringW(), -1, Utils::CStringW(), lineEvent->lineId,
                             nullptr, false) != 0)
            notify(kForbidden, L"Failed to join call");
        return;
    }
    default:
        return;
    }
}

// Marks this interface's active and held calls as preserved and posts one event for each.
void CSessionManager::ProcessFastResponseEvent(const Msg::CSignalFastResponseEvent*)
{
    if (m_pSessionList == nullptr)
        return;
    // A copy: the held report may change the list.
    Utils::CArray<CCallSession*> calls = m_pSessionList->m_aCallSessions;
    for (unsigned int i = 0; i < calls.GetSize(); ++i) {
        CCallSession* call = calls[i];
        if (call == nullptr || call->GetSignalingInterface() != m_pSignalInterface ||
            m_pSessionList->FindCallSession(call->GetSessionID(), false) != call)
            continue;
        // A call still waiting for its hold is settled as held first; the next test then sees
        // eSS_HELD, so it is preserved in the same round. A ringing or starting call matches
        // neither test and stays as it is.
        if (call->GetState() == eSS_HOLDING) {
            call->SetState(eSS_HELD);
            SessionHeld(*call);
        }
        if (call->GetState() == eSS_HELD || call->GetState() == eSS_ACTIVE) {
            call->SetPreservedCall(true);
            Msg::CSendCallPreservedEvent preserved;
            preserved.callPreserved = true;
            preserved.connectionId = call->GetSessionID();
            Post(preserved);
        }
    }
}

// Only a found feature set with this manager's own index counts; a report for another signalling
// manager is ignored.
void CSessionManager::ProcessFeatureSetDiscoveredEvent(Msg::CFeatureSetDiscovered* event)
{
    if (event != nullptr && event->featureSetFound && event->signalingManagerIndex == m_nId)
        OnSocketConnected();
}

// Ends the preserved condition: a call must belong to this interface, be active and carry the
// mark. The mark is cleared before the event goes out, so a second discovery posts nothing more
// for it.
void CSessionManager::OnSocketConnected()
{
    if (m_pSessionList == nullptr)
        return;
    for (unsigned int i = 0; i < m_pSessionList->m_aCallSessions.GetSize(); ++i) {
        CCallSession* call = m_pSessionList->m_aCallSessions[i];
        if (call == nullptr || call->GetSignalingInterface() != m_pSignalInterface || call->GetState() != eSS_ACTIVE ||
            !call->IsPreservedCall())
            continue;
        call->SetPreservedCall(false);
        Msg::CSendCallPreservedEvent preserved;
        preserved.callPreserved = false;
        preserved.connectionId = call->GetSessionID();
        Post(preserved);
    }
    // Conferences follow the same rule, but their event names them by conferenceId instead of
    // connectionId.
    for (unsigned int i = 0; i < m_pSessionList->m_aConferenceSessions.GetSize(); ++i) {
        CBaseConferenceSession* conference = m_pSessionList->m_aConferenceSessions[i];
        if (conference == nullptr || conference->GetSignalingInterface() != m_pSignalInterface ||
            conference->GetState() != eSS_ACTIVE || !conference->IsPreservedCall())
            continue;
        conference->SetPreservedCall(false);
        Msg::CSendCallPreservedEvent preserved;
        preserved.callPreserved = false;
        preserved.conferenceId = conference->GetConferenceID();
        Post(preserved);
    }
}

} // namespace Control
