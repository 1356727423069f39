// The session manager's call-control requests on a running call: hold and resume. A call linked
// to another (the telecommuter's two legs) takes its partner with it.

#include "core/Logger.h"
#include "core/media/IMediaManager.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/Sessions.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

constexpr int kInvalidInState = 58;

} // namespace

int CSessionManager::HoldCallSession(int sessionId)
{
    CCallSession* call = m_pSessionList != nullptr ? m_pSessionList->FindCallSession(sessionId, false) : nullptr;
    if (call == nullptr)
        return kSessionNotFound;
    int result = call->Hold(false, false);
    if (result == 0) {
        if (CCallSession* linked = call->GetLinkedSession()) {
            linked->SetLinkedSession(call);
            result = linked->Hold(false, true);
        }
    }
    return result;
}

int CSessionManager::UnholdCallSession(int sessionId)
{
    if (m_pSessionList == nullptr || m_pSessionList->FindCallSession(sessionId, false) == nullptr)
        return kSessionNotFound;
    // One re-INVITE at a time: another call still changing its hold waits for its answer.
    if (m_pSessionList->IsSessionInState(eSS_UNHOLDING) || m_pSessionList->IsSessionInState(eSS_HOLDING))
        return kInvalidInState;
    Media::IAudioManager* audio = m_pMediaManager != nullptr ? m_pMediaManager->GetAudioManager() : nullptr;
    if (audio == nullptr || !audio->IsAvailable()) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"UnholdCallSession(). Handsfree device disabled!!!, request rejected\n");
        return kAudioUnavailable;
    }
    int result = EndOffHookDialedSession();
    if (result != 0)
        return result;
    result = AutoHoldActiveSession(sessionId, true);
    if (result != 0 && result != 532)
        return result;
    // Looked up again: ending the off-hook call or holding the active one may have changed the list.
    CCallSession* call = m_pSessionList->FindCallSession(sessionId, false);
    if (call == nullptr)
        return kSessionNotFound;
    result = call->Unhold(false);
    if (result == 0) {
        if (CCallSession* linked = call->GetLinkedSession()) {
            linked->SetLinkedSession(call);
            result = linked->Unhold(false);
        }
    }
    return result;
}

void CSessionManager::OnRequestHoldSession(Msg::CHoldSessionRequest* request)
{
    Reached(L"OnRequestHoldSession");
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"OnRequestHoldSession(). Session id= %d\n", request->connectionId);
    Msg::CHoldSessionResponse response;
    response.connectionId = request->connectionId;
    CBaseSession* session = m_pSessionList != nullptr ? m_pSessionList->FindSession(request->connectionId, false) : nullptr;
    // A preserved call is held and resumed locally, also while its line is stopped.
    if (!m_bStarted && (session == nullptr || !session->IsPreservedCall() || !OwnsSession(*session))) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    if (session == nullptr || !OwnsSession(*session)) {
        GenerateResponse(request, &response, kSessionNotFound);
        return;
    }
    GenerateResponse(request, &response, HoldCallSession(request->connectionId));
}

void CSessionManager::OnRequestUnholdSession(Msg::CUnholdSessionRequest* request)
{
    Reached(L"OnRequestUnholdSession");
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"OnRequestUnholdSession(). Session id= %d\n",
                request->connectionId);
    Msg::CUnholdSessionResponse response;
    response.connectionId = request->connectionId;
    CBaseSession* session = m_pSessionList != nullptr ? m_pSessionList->FindSession(request->connectionId, false) : nullptr;
    // A preserved call is held and resumed locally, also while its line is stopped.
    if (!m_bStarted && (session == nullptr || !session->IsPreservedCall() || !OwnsSession(*session))) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    if (session == nullptr || !OwnsSession(*session)) {
        GenerateResponse(request, &response, kSessionNotFound);
        return;
    }
    GenerateResponse(request, &response, UnholdCallSession(request->connectionId));
}

} // namespace Control
