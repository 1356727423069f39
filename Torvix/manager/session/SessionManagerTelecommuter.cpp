// Telecommuter mode: the session manager's side of the arrangement that carries the user's calls
// to another phone. It creates the telecommuter session, places the call to that phone, and once
// that call is answered brings in the call the user wanted.

#include <memory>

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/session/CallSession.h"
#include "manager/session/RemoteSession.h"
#include "manager/session/RemoteSessionManager.h"
#include "manager/session/ServerConference.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/TelecommuterSession.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

} // namespace

bool CSessionManager::IsTelecommuterMode()
{
    return Config::CConfigurationManager::Instance()->GetIntParameter(Config::eLoginMode, 1) == 3;
}

void CSessionManager::CreateTelecommuterSession()
{
    m_pTelecommuterSession = new CTelecommuterSession(this, this, this);
    m_pTelecommuterSession->Start(m_VirtualLocalAddress);
}

CCallSession* CSessionManager::StartTelecommuterSession(CCallSession* session, int)
{
    if (!IsTelecommuterMode()) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                    L"CSessionManager::StartTelecommuterSession: Telecommuter mode is Inactive.\n");
        return nullptr;
    }
    if (m_pTelecommuterSession == nullptr)
        CreateTelecommuterSession();
    if (m_pTelecommuterSession->GetTCSession() != nullptr) {
        m_pTelecommuterSession->JoinParticipant(session, false);
        return nullptr;
    }
    // On the heap: this runs deep in the listener's stack.
    auto request = std::make_unique<Msg::CCreateSessionRequest>();
    request->remoteAddress = m_pTelecommuterSession->GetTCTelNum();
    request->mediaType = L"audio";
    CBaseSession* created = nullptr;
    if (InternalCreateSession(request.get(), &created, -1, session, true, false, true) != 0)
        return nullptr;
    auto* tcCall = dynamic_cast<CCallSession*>(created);
    if (tcCall == nullptr)
        return nullptr;
    m_pTelecommuterSession->JoinParticipant(tcCall, true);
    // The call to the telecommuter phone belongs to the telecommuter session, not to the call list.
    if (m_pSessionList != nullptr)
        m_pSessionList->RemoveCallSession(tcCall->GetSessionID());
    if (session != nullptr) {
        m_pTelecommuterSession->SetIncomingParticipantSession(session);
        m_pTelecommuterSession->JoinParticipant(session, false);
    }
    return tcCall;
}

bool CSessionManager::HasEmptyTelecommuterSession() const
{
    return m_pTelecommuterSession != nullptr && m_pTelecommuterSession->GetNumberOfParticipants() == 0;
}

void CSessionManager::EndTelecommuterSession()
{
    if (m_pTelecommuterSession != nullptr)
        m_pTelecommuterSession->End();
}

bool CSessionManager::IsTelecommuterTCRinging() const
{
    return m_pTelecommuterSession != nullptr && m_pTelecommuterSession->GetTCSession() != nullptr &&
           m_pTelecommuterSession->GetTCSession()->GetState() == eSS_RINGING;
}

void CSessionManager::TelecommuterEnded(const CTelecommuterSession&)
{
    // Whatever session reports, the one this manager holds is the one that ended.
    delete m_pTelecommuterSession;
    m_pTelecommuterSession = nullptr;
}

void CSessionManager::TelecommuterTCEstablished(CCallSession*)
{
    if (m_pTelecommuterSession == nullptr)
        return;
    CTelecommuterSession& tc = *m_pTelecommuterSession;
    if (tc.GetJoinSessionRequest()->connectionId != -1) {
        CompleteTelecommuterJoin();
        return;
    }
    const Utils::CStringW number = tc.GetOutgoingParticipantTelNum();
    const Utils::CStringW requestURL = tc.GetOutgoingParticipantRequestURL();
    if (number.IsEmpty() && requestURL.IsEmpty()) {
        CCallSession* incoming = tc.GetIncomingParticipantSession();
        if (incoming == nullptr)
            return;
        tc.SetIncomingParticipantSession(nullptr);
        // The user's answer waited for the telecommuter phone; the usual accept handling answers now.
        Msg::CAcceptSessionRequest accept;
        accept.connectionId = incoming->GetSessionID();
        Post(accept);
        return;
    }

    CCallSession* call = nullptr;
    if (m_pOffHookSession != nullptr) {
        call = m_pOffHookSession;
        call->SetRequestURL(requestURL);
        call->SetLinkedSession(tc.GetTCSession());
        call->SetMediaForShuffle(tc.GetTCSession());
        if (Utils::CAudioConnection* audio = call->GetAudioConnection())
            audio->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, false);
        call->GoOffHook(false, true);
        const int offHookId = call->GetSessionID();
        DigitsDialed(number, Utils::CStringW());
        // Dialling may replace the open line by a new call (an emergency number): look it up again.
        call = m_pSessionList != nullptr ? m_pSessionList->FindCallSession(offHookId, false) : nullptr;
    } else {
        Msg::CCreateSessionRequest request;
        request.mediaType = L"audio";
        request.remoteAddress = number;
        if (!requestURL.IsEmpty())
            request.requestURL = requestURL;
        CBaseSession* created = nullptr;
        if (InternalCreateSession(&request, &created, -1, tc.GetTCSession(), false, requestURL.IsEmpty(), false) != 0)
            Log().Error(kSessionLogCategory, L"TelecommuterTCEstablished(): Internal Create Session failed.\n");
        else
            call = dynamic_cast<CCallSession*>(created);
    }
    // The telecommuter session may have ended under the steps above.
    if (call == nullptr || m_pTelecommuterSession == nullptr)
        return;
    CCallSession* tcCall = m_pTelecommuterSession->GetTCSession();
    if (tcCall == nullptr) {
        Log().Error(kSessionLogCategory, L"TelecommuterTCEstablished(): Call session is NULL.\n");
        return;
    }
    call->SetLinkedSession(tcCall);
    m_pTelecommuterSession->JoinParticipant(call, false);
    tcCall->SetLinkedSession(call);

    Msg::CCreateSessionResponse response;
    response.requestId = 0;
    response.statusCode = 0;
    response.connectionId = call->GetSessionID();
    response.remoteAddress = call->GetDestinationURL();
    response.mediaType = (static_cast<int>(call->GetConnectionMediaTypes()) & Utils::MEDIA_TYPE_VIDEO) ? L"video" : L"audio";
    if (call->GetAssociatedContactId() != -1) {
        response.remoteUserContactId = call->GetAssociatedContactId();
        response.hasRemoteUserContactId = true;
    }
    response.requestURL = requestURL;
    m_pTelecommuterSession->SetOutgoingParticipantTelNum(Utils::CStringW());
    m_pTelecommuterSession->SetOutgoingParticipantRequestURL(Utils::CStringW());
    CCoreMsgManager::Instance()->PutResponse(&response);
}

namespace {

// A line owner without a domain gets the user's own SIP domain; its scheme is not kept.
Utils::CStringW NormalizeLineOwnerInformation(const Utils::CStringW& owner)
{
    const Utils::CURI uri(owner);
    if (!uri.GetHandle().IsEmpty() && uri.GetDomain().IsEmpty())
        return uri.GetHandle() + L"@" +
               Utils::CURI(Config::CConfigurationManager::Instance()->GetCurrentUserSIPURI()).GetDomain();
    return owner;
}

} // namespace

void CSessionManager::CompleteTelecommuterJoin()
{
    // A copy: a failed join may end the telecommuter session, and the kept request with it.
    Msg::CJoinSessionRequest kept;
    kept = *m_pTelecommuterSession->GetJoinSessionRequest();
    Msg::CJoinSessionResponse response;
    response.connectionId = kept.connectionId;
    CRemoteSession* remote = nullptr;
    Utils::CStringW remoteURL;
    int code = LocateBridgedJoin(kept.connectionId, remote, remoteURL);
    if (code == 0) {
        const SipEvents::CDialogInfo dialog = remote->GetDialogInfo();
        const bool initiator = dialog.m_nDirection == 1;
        CCallSession* call = nullptr;
        code = StartJoinSession(Msg::eJOIN_TYPE_BRIDGE, remoteURL, dialog.m_Remote.m_sDisplay, dialog.m_sCallId,
                                initiator ? dialog.m_sLocalTag : dialog.m_sRemoteTag,
                                initiator ? dialog.m_sRemoteTag : dialog.m_sLocalTag, &call, dialog.m_Local.m_nLine,
                                NormalizeLineOwnerInformation(dialog.m_Local.m_sIdentity), remote->GetID(),
                                SecureTarget(dialog.m_Remote.m_sTarget, false), -1,
                                m_pTelecommuterSession->GetTCSession(), true);
        if (code != 0)
            m_pRemoteSessions->RemoveSession(kept.connectionId);
    }
    GenerateResponse(&kept, &response, code);
    if (m_pTelecommuterSession != nullptr)
        m_pTelecommuterSession->GetJoinSessionRequest()->connectionId = -1;
}

// ---- a call the server turns into a conference ---------------------------------------------------

CZTFConferenceSession* CSessionManager::InstantiateConference(CCallSession* session, const Utils::CStringW&, int)
{
    if (!m_bKelvaneEnvironment)
        return nullptr;
    return session != nullptr ? new CZTFConferenceSession(this, this, this, session)
                              : new CZTFConferenceSession(this, this, this);
}

void CSessionManager::OnIncomingConferenceSession(CCallSession* session, Utils::CStringW conferenceURI)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"OnIncomingConferenceSession(). Conference URI= %ls.\n",
                static_cast<const wchar_t*>(conferenceURI));
    if (session == nullptr) {
        Log().Error(kSessionLogCategory, L"OnIncomingConferenceSession: Input session is not valid. Ignoring incoming "
                                         L"conference indication.\n");
        return;
    }
    ConferenceAroundCall(session, conferenceURI, L"OnIncomingConferenceSession",
                         L"OnIncomingConferenceSession: EndOffHookDialedSession() Failed\n");
}

void CSessionManager::IncomingConferenceSession(const CBaseSession& session, const Utils::CStringW& conferenceAddress)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                L"IncomingConferenceSession(). Session id= %d, Conference address= %ls.\n", session.GetSessionID(),
                static_cast<const wchar_t*>(conferenceAddress));
    const int type = Config::CConfigurationManager::Instance()->GetIntParameter(Config::eConferenceType, -1);
    if (type != 0 && type != 2)
        return;
    CCallSession* call =
        m_pSessionList != nullptr ? m_pSessionList->FindCallSession(session.GetSessionID(), false) : nullptr;
    if (call == nullptr) {
        // Checked before anything is taken out of the list, so that an instant-message session stays listed.
        Log().Error(kSessionLogCategory,
                    L"IncomingConferenceSession: Conference is only supported for voice (non-IM) sessions.\n");
        return;
    }
    ConferenceAroundCall(call, conferenceAddress, L"IncomingConferenceSession",
                         L"IncomingConferenceSession: EndOffHookDialedSession Failed\n");
}

void CSessionManager::ConferenceAroundCall(CCallSession* session, const Utils::CStringW& conferenceURI,
                                           const wchar_t* caller, const wchar_t* endOffHookFailure)
{
    if (m_pSessionList != nullptr)
        m_pSessionList->RemoveCallSession(session->GetSessionID());
    GenerateSessionEndedEvent(session->GetSessionID(), Utils::CStringW());
    CZTFConferenceSession* conference = InstantiateConference(session, conferenceURI, 0);
    if (conference == nullptr) {
        Log().Error(kSessionLogCategory, L"%ls: Unable to create the conference session.\n", caller);
        // Out of the list and taken by no conference, the call would be lost with its line open.
        session->End();
        delete session;
        return;
    }
    Utils::CIPAddress local = m_VirtualLocalAddress;
    const int started = conference->Start(local);
    if (started != 0 && started != kInProgress) {
        delete conference;
        Log().Error(kSessionLogCategory, L"%ls: Unable to start the conference session.\n", caller);
        return;
    }
    const int conferenceId = conference->GetConferenceID();
    if (m_pSessionList != nullptr)
        m_pSessionList->m_aConferenceSessions.Add(conference);
    const auto drop = [this, conference, conferenceId](const wchar_t* text, const wchar_t* name) {
        if (m_pSessionList != nullptr)
            m_pSessionList->RemoveConferenceSession(conferenceId);
        delete conference;
        Log().Error(kSessionLogCategory, text, name);
    };
    if (EndOffHookDialedSession() != 0) {
        drop(L"%ls", endOffHookFailure);
        return;
    }
    // The other calls are held, not the new conference: its call is the one the user is on.
    if (AutoHoldActiveSession(static_cast<CBaseConferenceSession*>(conference), false) != 0) {
        drop(L"%ls: AutoHoldActiveSession Failed\n", caller);
        return;
    }
    Msg::CConferenceCreatedEvent created;
    created.conferenceId = conferenceId;
    created.conferenceServerURI = conference->GetConferenceURI();
    Post(created);
}

} // namespace Control
