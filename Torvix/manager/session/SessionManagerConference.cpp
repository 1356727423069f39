// The user's conference requests and the conferences' reports. A move or drop that goes over SIP
// is answered only when its conference reports the outcome: the request waits in the pending list
// until a report with its own conference and connection ids arrives.

#include "core/Logger.h"
#include "core/media/IMediaManager.h"
#include "manager/session/ServerConference.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/Sessions.h"
#include "manager/session/TelecommuterSession.h"
#include "manager/signal/ISignalInterface.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

constexpr int kFailed = 1;
constexpr int kConferenceCreationFailed = 522;
constexpr int kOperationInProgress = 58;
constexpr int kNoActiveCallToHold = 532;

Utils::CStringW MediaOf(const CCallSession* call)
{
    return call != nullptr && (static_cast<int>(call->GetConnectionMediaTypes()) & 2) != 0 ? L"video" : L"audio";
}

} // namespace

// ---- requests ------------------------------------------------------------------------------------

void CSessionManager::OnRequestCreateConference(Msg::CCreateConferenceRequest* request)
{
    Reached(L"OnRequestCreateConference");
    Msg::CCreateConferenceResponse response;
    if (!m_bStarted) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    if (m_pMediaManager == nullptr || m_pMediaManager->GetAudioManager() == nullptr ||
        !m_pMediaManager->GetAudioManager()->IsAvailable()) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                    L"OnRequestCreateConference(). Handsfree device disabled!!!, request rejected\n");
        GenerateResponse(request, &response, kAudioUnavailable);
        return;
    }
    int conferenceId = -1;
    const int result = CreateConferenceSession(conferenceId, request->lineAppearanceId);
    if (result == kInProgress) {
        AddPendingRequest(*request);
        return;
    }
    response.conferenceId = conferenceId;
    response.hasConferenceId = true;
    GenerateResponse(request, &response, result);
    if (result == 0) {
        Msg::CConferenceCreatedEvent created;
        created.conferenceId = conferenceId;
        Post(created);
    }
}

void CSessionManager::OnRequestMoveSessionToConference(Msg::CMoveSessionToConferenceRequest* request)
{
    Reached(L"OnRequestMoveSessionToConference");
    Msg::CMoveSessionToConferenceResponse response;
    response.conferenceId = request->conferenceId;
    response.connectionId = request->connectionId;
    if (!m_bStarted) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    const int result = JoinParticipantToConference(request->conferenceId, request->connectionId);
    if (result == kInProgress) {
        AddPendingRequest(*request);
        return;
    }
    if (result == 0) {
        CBaseConferenceSession* conference =
            m_pSessionList != nullptr ? m_pSessionList->FindConferenceFromConferenceID(request->conferenceId) : nullptr;
        GenerateEstablishedEvent(request->connectionId, request->conferenceId, -1,
                                 MediaOf(conference != nullptr ? conference->GetConferenceSession() : nullptr),
                                 Utils::CStringW(), Utils::CStringW());
    }
    GenerateResponse(request, &response, result);
}

// The participant operations the server-hosted conference answers with 4; the drop it carries out.
template <class Response, class Request, class Operation>
void CSessionManager::AnswerParticipantRequest(Request* request, const wchar_t* handler, const wchar_t* missing,
                                               Operation operation)
{
    Reached(handler);
    Response response;
    if (!m_bStarted) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    CBaseConferenceSession* conference = FindOwnConference(request->conferenceId);
    if (conference == nullptr) {
        Log().Error(kSessionLogCategory, missing, request->conferenceId);
        GenerateResponse(request, &response, kFailed);
        return;
    }
    // Started: the conference's report answers it (the server-hosted one reports drops only).
    const int result = operation(*conference);
    if (result == 0) {
        AddPendingRequest(*request);
        return;
    }
    GenerateResponse(request, &response, result);
}

void CSessionManager::OnRequestAddParticipant(Msg::CAddParticipantRequest* request)
{
    AnswerParticipantRequest<Msg::CAddParticipantResponse>(
        request, L"OnRequestAddParticipant",
        L"OnRequestAddParticipant: Unable to locate the conference session object with conference ID= %d.\n",
        [&](CBaseConferenceSession& c) { return c.AddParticipant(request->phoneNumber); });
}

void CSessionManager::OnRequestRenameParticipant(Msg::CRenameParticipantRequest* request)
{
    AnswerParticipantRequest<Msg::CRenameParticipantResponse>(
        request, L"OnRequestRenameParticipant",
        L"OnRequestRenameParticipant: Unable to locate the conference session object with conference ID= %d.\n",
        [&](CBaseConferenceSession& c) { return c.RenameParticipant(request->participantId, request->name); });
}

void CSessionManager::OnRequestMuteParticipant(Msg::CMuteParticipantRequest* request)
{
    AnswerParticipantRequest<Msg::CMuteParticipantResponse>(
        request, L"OnRequestMuteParticipant",
        L"OnRequestMuteParticipant: Unable to locate the conference session object with conference ID= %d.\n",
        [&](CBaseConferenceSession& c) { return c.MuteParticipant(request->participantId, request->muteState); });
}

void CSessionManager::OnRequestHoldParticipant(Msg::CHoldParticipantRequest* request)
{
    AnswerParticipantRequest<Msg::CHoldParticipantResponse>(
        request, L"OnRequestHoldParticipant",
        L"OnRequestHoldParticipant: Unable to locate the conference session object with conference ID= %d.\n",
        [&](CBaseConferenceSession& c) { return c.HoldParticipant(request->participantId, request->holdState); });
}

void CSessionManager::OnRequestDropParticipant(Msg::CDropParticipantRequest* request)
{
    AnswerParticipantRequest<Msg::CDropParticipantResponse>(
        request, L"OnRequestDropParticipant",
        L"OnRequestDropParticipant: Unable to locate the conference session object with conference ID= %d.\n",
        [&](CBaseConferenceSession& c) { return c.DropParticipant(request->connectionId); });
}

void CSessionManager::OnRequestEndConference(Msg::CEndConferenceRequest* request)
{
    Reached(L"OnRequestEndConference");
    Msg::CEndConferenceResponse response;
    if (!m_bStarted) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    GenerateResponse(request, &response, EndConference(request->conferenceId));
    if (m_pSessionList == nullptr || !m_pSessionList->IsCurrentlyOnCall(m_pSignalInterface)) {
        Msg::CCallStateIdleEvent idle;
        idle.targetId = m_nId;
        Post(idle);
    }
}

void CSessionManager::OnRequestHoldConference(Msg::CConferenceHoldRequest* request)
{
    Reached(L"OnRequestHoldConference");
    Msg::CConferenceHoldResponse response;
    GenerateResponse(request, &response, HoldConference(request->conferenceId));
}

void CSessionManager::OnRequestUnholdConference(Msg::CConferenceUnholdRequest* request)
{
    Reached(L"OnRequestUnholdConference");
    Msg::CConferenceUnholdResponse response;
    GenerateResponse(request, &response, UnholdConference(request->conferenceId));
}

void CSessionManager::OnRequestMuteConference(Msg::CMuteConferenceRequest* request)
{
    Reached(L"OnRequestMuteConference");
    Msg::CMuteConferenceResponse response;
    GenerateResponse(request, &response, MuteConference(request->conferenceId, request->muteState));
}

void CSessionManager::OnRequestSecureConference(Msg::CSecureConferenceRequest* request)
{
    Reached(L"OnRequestSecureConference");
    Msg::CSecureConferenceResponse response;
    GenerateResponse(request, &response, SecureConference(request->conferenceId, request->state));
}

void CSessionManager::OnRequestRenameConference(Msg::CRenameConferenceRequest* request)
{
    Reached(L"OnRequestRenameConference");
    Msg::CRenameConferenceResponse response;
    GenerateResponse(request, &response, RenameConference(request->conferenceId, request->name));
}

// ---- operations ------------------------------------------------------------------------------------

CBaseConferenceSession* CSessionManager::FindOwnConference(int conferenceId)
{
    CBaseConferenceSession* conference =
        m_pSessionList != nullptr ? m_pSessionList->FindConferenceFromConferenceID(conferenceId) : nullptr;
    // Another line's conference is not this manager's to change.
    return conference != nullptr && conference->GetSignalingInterface() == m_pSignalInterface ? conference : nullptr;
}

int CSessionManager::CreateConferenceSession(int& conferenceId, int lineAppearanceId)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CreateConferenceSession(line appearance id= %d).\n",
                lineAppearanceId);
    if (!m_bKelvaneEnvironment || m_pSessionList == nullptr)
        return kConferenceCreationFailed;
    auto* conference = new CZTFConferenceSession(this, this, this);
    Utils::CIPAddress local = m_VirtualLocalAddress;
    const int result = conference->Start(local);
    if (result != 0 && result != kInProgress) {
        delete conference;
        return kConferenceCreationFailed;
    }
    conferenceId = conference->GetConferenceID();
    m_pSessionList->m_aConferenceSessions.Add(conference);
    return result;
}

int CSessionManager::JoinParticipantToConference(int conferenceId, int sessionId)
{
    CBaseConferenceSession* conference = FindOwnConference(conferenceId);
    if (conference == nullptr) {
        Log().Error(kSessionLogCategory,
                    L"JoinParticipantToConference: Unable to locate the conference (ID= %d). Session creation failed.\n",
                    conferenceId);
        return kFailed;
    }
    CCallSession* call = m_pSessionList->FindCallSession(sessionId, false);
    if (call == nullptr || !OwnsSession(*call)) {
        Log().Error(kSessionLogCategory,
                    L"JoinParticipantToConference: Unable to locate the session (ID= %d). Session cannot be added to "
                    L"the conference.\n",
                    sessionId);
        return kFailed;
    }
    for (unsigned int i = 0; i < m_pSessionList->m_aConferenceSessions.GetSize(); ++i) {
        CBaseConferenceSession* other = m_pSessionList->m_aConferenceSessions[i];
        if (other != nullptr && other != conference && other->IsConferenceLeg(sessionId))
            other->RemoveConferenceLeg(sessionId);
    }
    // The conference may delete itself before this returns (a merge that left it without calls).
    return conference->JoinParticipant(call);
}

int CSessionManager::EndConference(int conferenceId)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CSessionManager::EndConference(id= %d).\n", conferenceId);
    CBaseConferenceSession* conference = FindOwnConference(conferenceId);
    if (conference == nullptr)
        return kSessionNotFound;
    // The server conference's own leg may be a telecommuter participant; it leaves with the conference.
    const CCallSession* leg =
        dynamic_cast<CZTFConferenceSession*>(conference) != nullptr ? conference->GetConferenceSession() : nullptr;
    const int legId = leg != nullptr ? leg->GetSessionID() : -1;
    const int result = conference->End();
    if (m_pTelecommuterSession != nullptr && legId != -1)
        m_pTelecommuterSession->DropParticipant(legId);
    if (conference->GetConferenceIDString().IsEmpty()) {
        // No server conference reports this one's end: it goes now (ConferenceEnded unlisted it).
        m_pSessionList->RemoveConferenceSession(conferenceId);
        delete conference;
    }
    return result;
}

int CSessionManager::HoldConference(int conferenceId)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"HoldConference(conference ID= %d).\n", conferenceId);
    CBaseConferenceSession* conference = FindOwnConference(conferenceId);
    return conference != nullptr ? conference->Hold() : kSessionNotFound;
}

int CSessionManager::UnholdConference(int conferenceId)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"UnholdConference(conference ID= %d).\n", conferenceId);
    CBaseConferenceSession* conference = FindOwnConference(conferenceId);
    if (conference == nullptr)
        return kSessionNotFound;
    if (m_pSessionList->IsSessionInState(eSS_HOLDING) || m_pSessionList->IsSessionInState(eSS_UNHOLDING))
        return kOperationInProgress;
    if (m_pMediaManager == nullptr || m_pMediaManager->GetAudioManager() == nullptr ||
        !m_pMediaManager->GetAudioManager()->IsAvailable()) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                    L"UnholdConference(). Handsfree device disabled!!!, request rejected\n");
        return kAudioUnavailable;
    }
    int result = EndOffHookDialedSession();
    if (result != 0)
        return result;
    result = AutoHoldActiveSession(-1, false);
    if (result != 0 && result != kNoActiveCallToHold)
        return result;
    return conference->Unhold();
}

int CSessionManager::MuteConference(int conferenceId, bool mute)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"MuteConference(conference ID= %d).\n", conferenceId);
    CBaseConferenceSession* conference = FindOwnConference(conferenceId);
    return conference != nullptr ? conference->Mute(mute) : kSessionNotFound;
}

int CSessionManager::SecureConference(int conferenceId, bool secure)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"SecureConference(conference ID= %d).\n", conferenceId);
    CBaseConferenceSession* conference = FindOwnConference(conferenceId);
    return conference != nullptr ? conference->Secure(secure) : kSessionNotFound;
}

int CSessionManager::RenameConference(int conferenceId, const Utils::CStringW& name)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"RenameConference(conference ID= %d).\n", conferenceId);
    CBaseConferenceSession* conference = FindOwnConference(conferenceId);
    return conference != nullptr ? conference->Rename(name) : kSessionNotFound;
}

// ---- pending requests --------------------------------------------------------------------------------

Msg::CBaseRequest* CSessionManager::TakePendingConferenceRequest(unsigned int type, int conferenceId, int connectionId)
{
    Utils::CSyncAutoLock guard(m_aPendingRequests.Lock());
    for (unsigned int i = 0; i < m_aPendingRequests.GetSize(); ++i) {
        Msg::CBaseRequest* request = m_aPendingRequests[i];
        if (request == nullptr || static_cast<unsigned int>(request->messageType) != type)
            continue;
        int requestConference = -1;
        int requestConnection = -1;
        if (auto* move = dynamic_cast<Msg::CMoveSessionToConferenceRequest*>(request)) {
            requestConference = move->conferenceId;
            requestConnection = move->connectionId;
        } else if (auto* drop = dynamic_cast<Msg::CDropParticipantRequest*>(request)) {
            requestConference = drop->conferenceId;
            requestConnection = drop->connectionId;
        } else {
            continue;
        }
        if (type == 643)
            Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                        L"ERROR: ConferenceParticipantJoinResult: pending request (conf id=%d, connection id=%d)\n",
                        requestConference, requestConnection);
        if (requestConference == conferenceId && requestConnection == connectionId) {
            m_aPendingRequests.RemoveAt(i);
            return request;
        }
    }
    return nullptr;
}

// ---- reports of the conferences ------------------------------------------------------------------------

void CSessionManager::ConferenceCreationResult(eReturnCode result, int conferenceId, Utils::CStringW serverURI)
{
    Msg::CBaseRequest* request = GetPendingMessage(641);
    if (request == nullptr) {
        Log().Error(kSessionLogCategory, L"Unable to locate pending conference create request.\n");
        return;
    }
    Msg::CCreateConferenceResponse response;
    if (result == 0) {
        response.conferenceServerURI = serverURI;
        response.conferenceId = conferenceId;
    } else {
        if (m_pSessionList != nullptr)
            m_pSessionList->RemoveConferenceSession(conferenceId);
        response.conferenceId = -1;
    }
    GenerateResponse(request, &response, static_cast<int>(result));
    delete request;
    if (result == 0) {
        Msg::CConferenceCreatedEvent created;
        created.conferenceId = conferenceId;
        created.conferenceServerURI = serverURI;
        Post(created);
    }
}

void CSessionManager::ConferenceUpdated(const CBaseConferenceSession& conference, int lineAppearanceId,
                                        const Utils::CStringW& lineAppearanceOwner)
{
    Msg::CConferenceUpdatedEvent updated;
    updated.conferenceId = conference.GetConferenceID();
    if (lineAppearanceId >= 0) {
        updated.lineAppearanceId = lineAppearanceId;
        updated.hasLineAppearanceId = true;
    }
    updated.lineAppearanceOwner = lineAppearanceOwner;
    Post(updated);
}

void CSessionManager::ConferenceEnded(const CBaseConferenceSession& conference)
{
    const int conferenceId = conference.GetConferenceID();
    if (m_pTelecommuterSession != nullptr)
        m_pTelecommuterSession->SetTCConferenceID(-1);
    Msg::CConferenceEndedEvent ended;
    ended.conferenceId = conferenceId;
    Post(ended);
    if (m_pSessionList == nullptr)
        return;
    // A conference turned back into a plain call (inactive, its call kept) hands the call back.
    CBaseConferenceSession* listed = m_pSessionList->FindConferenceFromConferenceID(conferenceId);
    if (listed != nullptr && listed->GetState() == eSS_INACTIVE)
        ListCallSession(listed->GetConferenceSession());
    m_pSessionList->RemoveConferenceSession(conferenceId);
    if (!m_pSessionList->IsCurrentlyOnCall(m_pSignalInterface)) {
        Msg::CCallStateIdleEvent idle;
        idle.targetId = m_nId;
        Post(idle);
    }
}

void CSessionManager::ListCallSession(CCallSession* call)
{
    if (call == nullptr || m_pSessionList == nullptr || !OwnsSession(*call) ||
        m_pSessionList->FindCallSession(call->GetSessionID(), false) != nullptr)
        return;
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"ListCallSession(): Session id= %d back in the list.\n",
                call->GetSessionID());
    m_pSessionList->m_aCallSessions.Add(call);
}

void CSessionManager::ConferenceHeld(const CBaseConferenceSession& conference)
{
    Msg::CConferenceHeldEvent held;
    held.conferenceId = conference.GetConferenceID();
    Post(held);
}

void CSessionManager::ConferenceResumed(const CBaseConferenceSession& conference)
{
    Msg::CConferenceUnheldEvent resumed;
    resumed.conferenceId = conference.GetConferenceID();
    Post(resumed);
}

void CSessionManager::ConferenceParticipantJoinResult(eReturnCode result, int conferenceId, int sessionId)
{
    Msg::CBaseRequest* request = TakePendingConferenceRequest(643, conferenceId, sessionId);
    if (request == nullptr) {
        Log().Error(kSessionLogCategory,
                    L"ERROR: ConferenceParticipantJoinResult: Unable to locate pending request for session id (%d) in "
                    L"conference (id=%d)\n",
                    sessionId, conferenceId);
        return;
    }
    Msg::CMoveSessionToConferenceResponse response;
    response.conferenceId = conferenceId;
    response.connectionId = sessionId;
    GenerateResponse(request, &response, static_cast<int>(result));
    delete request;
    if (result == 0)
        GenerateEstablishedEvent(sessionId, conferenceId, -1,
                                 MediaOf(m_pSessionList != nullptr ? m_pSessionList->FindCallSession(sessionId, false)
                                                                   : nullptr),
                                 Utils::CStringW(), Utils::CStringW());
    if (m_pTelecommuterSession != nullptr && m_pTelecommuterSession->HasSession(sessionId))
        m_pTelecommuterSession->SetTCConferenceID(conferenceId);
}

void CSessionManager::ConferenceParticipantDropResult(eReturnCode result, int conferenceId, int sessionId)
{
    Msg::CBaseRequest* request = TakePendingConferenceRequest(649, conferenceId, sessionId);
    if (request == nullptr) {
        Log().Error(kSessionLogCategory, L"ERROR: ConferenceParticipantDropResult: Unable to locate pending request.\n");
        return;
    }
    if (m_pTelecommuterSession != nullptr)
        m_pTelecommuterSession->SetTCConferenceID(-1);
    Msg::CDropParticipantResponse response;
    response.conferenceId = conferenceId;
    response.connectionId = sessionId;
    GenerateResponse(request, &response, static_cast<int>(result));
    delete request;
}

void CSessionManager::NewConferenceParticipant(const CConferenceParticipant& participant, int conferenceId)
{
    Msg::CSessionCreatedEvent created;
    created.connectionId = participant.m_nSessionID;
    if (conferenceId != -1)
        created.conferenceId = conferenceId;
    created.mediaType = L"audio";
    created.remoteAddress = participant.m_strAddress;
    created.remoteUserName = participant.m_strDisplayName;
    if (participant.m_nContactID >= 0) {
        created.remoteUserContactId = participant.m_nContactID;
        created.hasRemoteUserContactId = true;
    }
    created.subject = L"new conference participant";
    Post(created);
}

void CSessionManager::ConferenceParticipantEnded(const CConferenceParticipant& participant, int)
{
    GenerateSessionEndedEvent(participant.m_nSessionID, L"conference participant dropped");
}

} // namespace Control
