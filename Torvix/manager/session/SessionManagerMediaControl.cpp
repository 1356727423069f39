// The user's requests on a running or ringing call besides hold, resume and transfer: deny or
// ignore, INFO, media actions (video start and stop, mute), the far end's fast-update request and
// the camera change.

#include "core/Logger.h"
#include "core/media/IMediaManager.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/session/RemoteSessionManager.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/Sessions.h"
#include "message/MediaConversion.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

constexpr int kFailed = 1;
constexpr int kParameterTypeMismatch = 10;
constexpr int kCameraWaitSeconds = 5;

const wchar_t* const kFastUpdateBody = L"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                                       L"<media_control><vc_primitive><to_encoder><picture_fast_update/>"
                                       L"</to_encoder></vc_primitive></media_control>";

} // namespace

int CSessionManager::DenyCallSession(int sessionId)
{
    CCallSession* call = m_pSessionList != nullptr ? m_pSessionList->FindCallSession(sessionId, false) : nullptr;
    if (call == nullptr)
        return kSessionNotFound;
    return call->Decline(403, L"Authorization Denied") ? 0 : kFailed;
}

void CSessionManager::OnRequestDenySession(Msg::CDenySessionRequest* request)
{
    Reached(L"OnRequestDenySession");
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"OnRequestDenySession(). Session id= %d. Denial Code= %d.\n",
                request->connectionId, request->denialCode);
    Msg::CDenySessionResponse response;
    response.connectionId = request->connectionId;
    if (!m_bStarted) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    int code = 0;
    if (request->denialCode != 0) {
        code = DenyCallSession(request->connectionId);
    } else {
        // Ignore: the call keeps ringing at the far end, silently here.
        if (CCallSession* call =
                m_pSessionList != nullptr ? m_pSessionList->FindCallSession(request->connectionId, false) : nullptr)
            call->Ignore();
        else if (CRemoteSession* remote = m_pRemoteSessions != nullptr
                                              ? m_pRemoteSessions->GetSessionFromSessionId(request->connectionId)
                                              : nullptr)
            StopRemoteTone(*remote); // a bridged call rings on silently
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"OnRequestDenySession(): Incoming session is being ignored.\n");
    }
    GenerateResponse(request, &response, code);
    Msg::CSessionDeniedEvent denied;
    denied.connectionId = request->connectionId;
    denied.denialCode = request->denialCode;
    Post(denied);
}

void CSessionManager::OnRequestSendInfoMessage(Msg::CSendInfoMessageRequest* request)
{
    Reached(L"OnRequestSendInfoMessage");
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"OnRequestSendInfoMessage().\n");
    Msg::CSendInfoMessageResponse response;
    if (!m_bStarted) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    CCallSession* call = m_pSessionList != nullptr ? m_pSessionList->GetActiveCallSession(false) : nullptr;
    if (call == nullptr) {
        GenerateResponse(request, &response, kSessionNotFound);
        return;
    }
    etInfoDataType type = eInfoDataTypeUnknown;
    switch (request->type) {
    case Msg::eINFO_TYPE_MEDIA_CONTROL:
        type = eInfoDataTypeMediaControl;
        break;
    case Msg::eINFO_TYPE_TORVIX_XML:
        type = eInfoDataTypeTorvix;
        break;
    case Msg::eINFO_TYPE_VORKL:
        type = eInfoDataTypeVorkl;
        break;
    default:
        GenerateResponse(request, &response, kParameterTypeMismatch);
        return;
    }
    GenerateResponse(request, &response, call->SendData(request->data, type) ? 0 : kFailed);
}

void CSessionManager::OnRequestSessionMediaAction(Msg::CSessionMediaActionRequest* request)
{
    Reached(L"OnRequestSessionMediaAction");
    const int conferenceId = request->hasConferenceId ? request->conferenceId : -1;
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                L"OnRequestChangeSessionCapabilities(). Session id= %d ConferenceId=%d \n", request->connectionId,
                conferenceId);
    Msg::CSessionMediaActionResponse response;
    response.connectionId = request->connectionId;
    response.action = request->action;
    response.mediaType = request->mediaType;
    if (!m_bStarted) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    bool success = false;
    const Utils::etMediaType media = CMessageConverter::ConvertMediaTypeFromMsg(request->mediaType);
    if (conferenceId > 0 && m_pSessionList != nullptr) {
        if (CBaseConferenceSession* conference = FindOwnConference(conferenceId)) {
            Log().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                        L"CSessionManager::OnRequestSessionMediaAction(). Found conference associated with the action "
                        L"request (SessionId=%d, ConferenceId=%d) \n",
                        request->connectionId, conferenceId);
            success = conference->ApplyMediaAction(request->action, media);
        } else {
            Log().Error(kSessionLogCategory,
                        L"CSessionManager::OnRequestSessionMediaAction(). There is no conference associated with the "
                        L"action request (SessionId=%d, ConferenceId=%d) \n",
                        request->connectionId, conferenceId);
        }
    }
    CCallSession* call = m_pSessionList != nullptr ? m_pSessionList->FindCallSession(request->connectionId, false) : nullptr;
    if (call != nullptr && OwnsSession(*call)) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                    L"CSessionManager::OnRequestSessionMediaAction(). Found session associated with the action request "
                    L"(SessionId=%d) \n",
                    request->connectionId);
        // The call's own result decides, also after its conference's.
        success = call->ApplyMediaAction(request->action, media);
    } else {
        Log().Trace(kSessionLogCategory, Utils::eLOG_INFO,
                    L"CSessionManager::OnRequestSessionMediaAction(). Could not find session associated with the action "
                    L"request (SessionId=%d) \n",
                    request->connectionId);
    }
    if (!success)
        Log().Error(kSessionLogCategory,
                    L"CSessionManager::OnRequestSessionMediaAction(). Could not succeed with action request "
                    L"(SessionId=%d, ConferenceId=%d) \n",
                    request->connectionId, conferenceId);
    GenerateResponse(request, &response, success ? 0 : kFailed);
}

void CSessionManager::OnRequestSendVideoKeyFrameRequest(Msg::CRequestSendVideoKeyFrameRequest* request)
{
    Reached(L"OnRequestSendVideoKeyFrameRequest");
    Msg::CRequestSendVideoKeyFrameResponse response;
    if (!m_bStarted) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    int code = kFailed;
    CCallSession* call = m_pSessionList != nullptr ? m_pSessionList->GetActiveCallSession(false) : nullptr;
    if (call != nullptr) {
        if (request->connectionId >= 0 && request->connectionId != call->GetSessionID()) {
            Log().Trace(kSessionLogCategory, Utils::eLOG_WARNING,
                        L"CSessionManager::OnRequestSendVideoKeyFrameRequest(): Ignoring action requested on session in "
                        L"invalid state (Request ConnectionId: %d, Active ConnectionId: %d).\n",
                        request->connectionId, call->GetSessionID());
        } else {
            if (request->connectionId < 0)
                Log().Trace(kSessionLogCategory, Utils::eLOG_WARNING,
                            L"CSessionManager::OnRequestSendVideoKeyFrameRequest(): Request Received without a valid "
                            L"connection id.\n");
            code = call->SendData(kFastUpdateBody, eInfoDataTypeMediaControl) ? 0 : kFailed;
        }
    } else if (CBaseConferenceSession* conference =
                   m_pSessionList != nullptr ? m_pSessionList->GetActiveConferenceSession() : nullptr) {
        if (request->connectionId >= 0 && !conference->HasSession(request->connectionId))
            Log().Trace(kSessionLogCategory, Utils::eLOG_WARNING,
                        L"CSessionManager::OnRequestSendVideoKeyFrameRequest(): Issuing fast update on conference which "
                        L"doesn't incorperated the session requested (Requested SessionId: %d, Active ConferenceId: "
                        L"%d).\n",
                        request->connectionId, conference->GetConferenceID());
        code = conference->SendCallData(kFastUpdateBody, eInfoDataTypeMediaControl);
    } else {
        Log().Error(kSessionLogCategory,
                    L"CSessionManager::OnRequestSendVideoKeyFrameRequest(). There is no session or conference "
                    L"associated with the action request (SessionId=%d).\n",
                    request->connectionId);
    }
    if (code != 0)
        Log().Error(kSessionLogCategory,
                    L"CSessionManager::OnRequestSendVideoKeyFrameRequest(). Failed to send video fast update request "
                    L"(SessionId=%d.\n",
                    request->connectionId);
    GenerateResponse(request, &response, code);
}

// ---- camera change ----------------------------------------------------------------------------------------
// The worker only waits for the far end's answer to the video pause; the call is looked up, paused
// and resumed here on the listener thread, so no call is touched while this thread may delete it.

void CSessionManager::OnSetCameraRequest(Msg::CSetCameraRequest* request)
{
    Reached(L"OnSetCameraRequest");
    Msg::CSetCameraResponse response;
    if (!m_bStarted) {
        GenerateResponse(request, &response, kInvalidState);
        return;
    }
    // One camera change at a time: the earlier one is answered when its wait is over.
    if (m_nSetCameraSessionId >= 0) {
        GenerateResponse(request, &response, kFailed);
        return;
    }
    CCallSession* call = m_pSessionList != nullptr ? m_pSessionList->GetActiveCallSession(false) : nullptr;
    Utils::CVideoConnection* video = call != nullptr ? call->GetVideoConnection() : nullptr;
    if (video == nullptr || video->GetMediaState().GetTxState() != Utils::MEDIA_STATE_ACTIVE) {
        const bool stored = Config::CConfigurationManager::Instance()->SetParameter(Config::eVideoPreferredCamera,
                                                                                     request->cameraName) == 0;
        GenerateResponse(request, &response, stored ? 0 : kFailed);
        return;
    }
    // Reset before the pause goes out: an earlier answer must not count for this one.
    m_RemoteConnectionSignal.Reset();
    if (!call->ApplyMediaAction(Msg::eMEDIA_ACTION_MUTE, Utils::MEDIA_TYPE_VIDEO)) {
        GenerateResponse(request, &response, kFailed);
        return;
    }
    m_SetCameraRequest = *request;
    m_nSetCameraSessionId = call->GetSessionID();
    m_pSetCameraThread->Start(L"tSetCamera", &CSessionManager::SetCameraTask, this, Utils::CThread::kDefaultPriority,
                              Utils::CThread::kDefaultStackSize, false);
}

void* CSessionManager::SetCameraTask(void* argument)
{
    auto* manager = static_cast<CSessionManager*>(argument);
    const bool signalled = manager->m_RemoteConnectionSignal.Wait(kCameraWaitSeconds) == Utils::CSyncEvent::wrSignaled;
    if (manager->m_bSetCameraShutdown.load())
        return nullptr;
    Msg::CBaseMessage done;
    done.messageCategory = Msg::ctTIMER;
    done.messageType = kSetCameraDoneTimerId;
    done.clientId = signalled ? 1 : 0;
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&done, manager->m_nQueueId);
    return nullptr;
}

void CSessionManager::OnSetCameraWaitOver(Msg::CBaseMessage* message)
{
    Reached(L"OnSetCameraWaitOver");
    if (m_nSetCameraSessionId < 0)
        return;
    const int sessionId = m_nSetCameraSessionId;
    m_nSetCameraSessionId = -1;
    Msg::CSetCameraResponse response;
    if (message->clientId == 0) {
        // No answer to the pause: the video stays paused and the camera as it was.
        GenerateResponse(&m_SetCameraRequest, &response, kFailed);
        return;
    }
    Config::CConfigurationManager::Instance()->SetParameter(Config::eVideoPreferredCamera, m_SetCameraRequest.cameraName);
    if (m_pMediaManager != nullptr)
        if (Media::IVideoManager* videoManager = m_pMediaManager->GetVideoManager())
            videoManager->AcquireCaptureDevice();
    if (CCallSession* call = m_pSessionList != nullptr ? m_pSessionList->FindCallSession(sessionId, false) : nullptr)
        call->ApplyMediaAction(Msg::eMEDIA_ACTION_UNMUTE, Utils::MEDIA_TYPE_VIDEO);
    GenerateResponse(&m_SetCameraRequest, &response, 0);
}

} // namespace Control
