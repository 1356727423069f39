#include "manager/media/RemoteVideoAdaptor.h"

#include <algorithm>
#include <memory>

#include "adaptor/qos/QoSAdaptor.h"
#include "core/Logger.h"
#include "core/media/MediaMetrics.h"
#include "bus/CoreMsgManager.h"
#include "bus/RemoteRequestRegistry.h"
#include "manager/qos/QoSManager.h"
#include "message/MediaConversion.h"
#include "message/MessageCategory.h"
#include "message/MetricConverter.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"

namespace Media {

namespace {

constexpr int kVideo = 59; // VIDEO
constexpr int kError = 3;
constexpr int kWarning = 4;
constexpr int kDebug = 7;
constexpr int kVideoMediaType = 1;
constexpr int kVideoQoS = 2;

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

IBaseQoSAdaptor* VideoQoS()
{
    CQoSManager* qos = CQoSManager::Instance();
    return qos != nullptr ? qos->GetQoSAdaptor(kVideoQoS) : nullptr;
}

Msg::CMediaInformation Information(const Utils::CMediaSession& session, etMediaCapContext context)
{
    Msg::CMediaInformation info;
    CMessageConverter::ConvertToMediaInformation(info, session.GetVideoConnection(),
                                                 static_cast<Msg::etMEDIA_TYPE>(kVideoMediaType), context);
    return info;
}

template <class Request>
void Address(Request& request, const Utils::CMediaSession& session)
{
    request.connectionId = session.GetCallId();
    request.sessionId = session.GetMediaResourceId();
}

} // namespace

CRemoteVideoAdaptor::CRemoteVideoAdaptor(unsigned int clientId, unsigned int remoteQueueId)
    : m_unClientId(clientId), m_unRemoteQueueId(remoteQueueId)
{
}

CRemoteVideoAdaptor::~CRemoteVideoAdaptor() { Terminate(); }

int CRemoteVideoAdaptor::Initialize() { return Initialize(nullptr); }

int CRemoteVideoAdaptor::Initialize(IBaseAudioAdaptor*)
{
    if (m_bListening)
        return 0;
    m_Listener.SetObserver(this);
    m_Listener.SetName(L"tRemoteVideoAdaptor");
    // The client's answers come straight to this queue; the bus is heard only for the client's
    // disconnection, which ends the waits on it at once.
    Utils::CArray<int> categories;
    categories.Add(Msg::ctCONFIG);
    m_Listener.SetMessageCategories(categories);
    m_bListening = m_Listener.Run() == 0;
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::Initialize(): Remove Video Adaptor Initialized Successfully\n");
    return 0;
}

int CRemoteVideoAdaptor::Terminate()
{
    if (m_bListening) {
        m_Listener.End();
        m_bListening = false;
        Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::Terminate(): Remote Video Adaptor Terminated\n");
    }
    return 0;
}

bool CRemoteVideoAdaptor::SetMediaCapabilities(const Utils::CArray<Msg::CMediaFormat>& formats)
{
    if (formats.GetSize() == 0)
        return false;
    m_MediaCapabilities.RemoveAllFormats();
    Msg::CMediaConversion conversion;
    for (unsigned int i = 0; i < formats.GetSize(); ++i) {
        std::unique_ptr<Utils::CMediaFormat> format(conversion.ConvertFromXML(formats[i]));
        if (format)
            m_MediaCapabilities.AddFormat(format.get());
    }
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::SetMediaCapabilities() Media Capabilities Set To:\n");
    m_MediaCapabilities.Log();
    return true;
}

// ---- Request and answer ----

bool CRemoteVideoAdaptor::SendRequest(Msg::CBaseRequest* request)
{
    if (request == nullptr)
        return false;
    if (request->requestId == 0)
        request->requestId = CCoreMsgManager::Instance()->GetNextRequestId();
    return CCoreMsgManager::Instance()->PutMessage(request, static_cast<int>(m_unRemoteQueueId));
}

bool CRemoteVideoAdaptor::WaitForResponse(Msg::CBaseRequest* request, Msg::CBaseMessage** response,
                                          unsigned int expectedType)
{
    PendingRequest record;
    *response = nullptr;
    request->clientId = static_cast<int32_t>(m_unClientId);
    if (request->requestId == 0)
        request->requestId = CCoreMsgManager::Instance()->GetNextRequestId();
    record.clientId = m_unClientId;
    record.requestId = request->requestId;
    record.expectedType = expectedType;
    record.response = response;
    const int clientId = static_cast<int>(m_unClientId);
    const int type = static_cast<int>(expectedType);
    {
        // Registered before the post, so that an answer given at once is not lost.
        Utils::CSyncAutoLock guard(m_Lock);
        if (m_bClientGone)
            return true;
        m_PendingRequests.push_back(&record);
        Bus::CRemoteRequestRegistry::Instance().Add({clientId, record.requestId, type, GetListenerQueueId()});
    }
    SendRequest(request);
    // Counted in seconds: five of them, the whole of what a call's set-up may wait here.
    record.answered.Wait(kResponseWaitSeconds);
    {
        // After this, a late answer finds no record and is dropped.
        Utils::CSyncAutoLock guard(m_Lock);
        Bus::CRemoteRequestRegistry::Instance().Remove(clientId, record.requestId, type);
        m_PendingRequests.erase(std::remove(m_PendingRequests.begin(), m_PendingRequests.end(), &record),
                                m_PendingRequests.end());
    }
    return true;
}

CRemoteVideoAdaptor::PendingRequest* CRemoteVideoAdaptor::FindPendingRequest(Msg::CBaseResponse* response)
{
    for (PendingRequest* record : m_PendingRequests)
        if (record->requestId == response->requestId && static_cast<int>(record->clientId) == response->clientId &&
            static_cast<int>(record->expectedType) == response->messageType)
            return record;
    return nullptr;
}

void CRemoteVideoAdaptor::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return;
    if (auto* gone = dynamic_cast<Msg::CClientDisconnectedEvent*>(message)) {
        if (gone->disconnectedClientId != static_cast<int>(m_unClientId))
            return;
        // No answer can come any more: the waits end now, and later requests are not sent.
        Utils::CSyncAutoLock guard(m_Lock);
        m_bClientGone = true;
        for (PendingRequest* record : m_PendingRequests)
            record->answered.Set();
        return;
    }
    if (message->messageCategory != Msg::ctMEDIA)
        return;
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::OnMessageReceived() Message Received: %ls \n",
                static_cast<const wchar_t*>(message->messageName));
    if (message->messageKind != 2)
        return;
    auto* response = static_cast<Msg::CBaseResponse*>(message);
    Utils::CSyncAutoLock guard(m_Lock);
    if (PendingRequest* record = FindPendingRequest(response)) {
        if (*record->response == nullptr)
            *record->response = response->Clone();
        record->answered.Set();
    }
}

template <class Response>
std::unique_ptr<Response> CRemoteVideoAdaptor::Exchange(Msg::CBaseRequest& request, unsigned int expectedType)
{
    Msg::CBaseMessage* answer = nullptr;
    WaitForResponse(&request, &answer, expectedType);
    std::unique_ptr<Msg::CBaseMessage> owned(answer);
    if (dynamic_cast<Response*>(owned.get()) == nullptr)
        return nullptr;
    return std::unique_ptr<Response>(dynamic_cast<Response*>(owned.release()));
}

// ---- Session ownership ----

bool CRemoteVideoAdaptor::ReserveAdaptor(const Utils::CMediaSession& session)
{
    int reserved = m_nReservedSessionId.load();
    const int id = session.GetMediaResourceId();
    if (reserved != id && reserved >= 0)
        return false;
    return m_nReservedSessionId.compare_exchange_strong(reserved, id) || reserved == id;
}

bool CRemoteVideoAdaptor::ReleaseAdaptor(const Utils::CMediaSession& session)
{
    int id = session.GetMediaResourceId();
    return m_nReservedSessionId.compare_exchange_strong(id, -1);
}

bool CRemoteVideoAdaptor::IsActiveSession(const Utils::CMediaSession& session) const
{
    return m_nReservedSessionId.load() == session.GetMediaResourceId();
}

// ---- Sessions ----

int CRemoteVideoAdaptor::CreateSession(Utils::CMediaSession& session)
{
    Msg::CCreateMediaSessionRequest request;
    Address(request, session);
    const auto response = Exchange<Msg::CCreateMediaSessionResponse>(request, 535);
    if (response == nullptr) {
        Log().Trace(kVideo, kError, L"CRemoteVideoAdaptor::CreateSession(): Request Timed out to Remote Adaptor \n");
        return kTimedOut;
    }
    const int result = response->statusCode;
    if (result != 0)
        return result;
    Log().Trace(kVideo, kDebug,
                L"CRemoteVideoAdaptor::CreateSession(): Session Successfully Created on Remote Video Adaptor\n");
    Utils::CVideoConnection* video = session.GetVideoConnection();
    if (video == nullptr)
        return result;
    for (unsigned int i = 0; i < response->mediaInfoIn.GetSize(); ++i) {
        const Msg::CMediaInformation& info = response->mediaInfoIn[i];
        if (static_cast<int>(info.mediaType) != kVideoMediaType)
            continue;
        video->SetLocalAddress(Utils::CTransportAddress(info.localIPAddress, static_cast<unsigned short>(info.localRtpPort)));
        const int state = static_cast<int>(info.mediaState);
        if (state != 0 && state != 1) {
            video->SetTxState(Utils::MEDIA_STATE_MUTED, false);
            video->SetMediaUserStartMode(static_cast<Utils::etMediaUserStartMode>(2));
            m_bMuted = true;
        }
        break;
    }
    return result;
}

int CRemoteVideoAdaptor::StartSession(const Utils::CMediaSession& session)
{
    const int id = session.GetMediaResourceId();
    Log().Trace(kVideo, kDebug,
                L"CRemoteVideoAdaptor::StartSession(): Creating a Video Session on the Remote Adaptor (Session Id: %d)\n", id);
    if (!ReserveAdaptor(session)) {
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::StartSession: Unable to Reserve Adaptor for Session (Session Id: %d)\n", id);
        return 1;
    }
    Utils::CVideoConnection* video = session.GetVideoConnection();
    if (video == nullptr) {
        Log().Trace(kVideo, kError, L"CRemoteVideoAdaptor::StartSession(): Failed due to null video connection\n");
        return 1;
    }
    IBaseQoSAdaptor* qos = VideoQoS();
    if (qos != nullptr) {
        if (m_nDscp != -1)
            qos->SetQOSDSCP(video->GetLocalAddress(), video->GetRemoteAddress(), static_cast<uint8_t>(m_nDscp),
                            Utils::eSocketTypeUDP);
        if (m_nLayer2Priority != -1)
            qos->SetQOS802pTag(video->GetLocalAddress(), video->GetRemoteAddress(),
                               static_cast<uint8_t>(m_nLayer2Priority), Utils::eSocketTypeUDP);
    }
    Msg::CStartMediaSessionRequest request;
    Address(request, session);
    request.mediaInfoRx.Add(Information(session, eMEDIA_CAP_RX));
    request.mediaInfoTx.Add(Information(session, eMEDIA_CAP_TX));
    int result = kTimedOut;
    if (const auto response = Exchange<Msg::CBaseResponse>(request, 539))
        result = response->statusCode;
    else
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::StartSession(): Failed due to a response timeout from the remote adaptor\n");
    if (result != 0 && qos != nullptr)
        qos->ResetQOS(video->GetLocalAddress(), video->GetRemoteAddress());
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::StartSession(): Completed with response code %d\n", result);
    return result;
}

int CRemoteVideoAdaptor::UpdateSession(const Utils::CMediaSession& session)
{
    if (!IsActiveSession(session)) {
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::UpdateSession: Failed - Adaptor in use by another session (Session Id: %d)\n",
                    session.GetMediaResourceId());
        return 1;
    }
    Utils::CVideoConnection* video = session.GetVideoConnection();
    if (video == nullptr) {
        Log().Trace(kVideo, kError, L"CRemoteVideoAdaptor::UpdateSession(): Failed due to null video connection\n");
        return 1;
    }
    Msg::CUpdateMediaSessionRequest request;
    Address(request, session);
    const bool tx = video->GetLocalCapabilities().GetSize() > 0;
    const bool rx = video->GetFarEndCapabilities().GetSize() > 0;
    if (tx || !rx)
        request.txMediaInfo.Add(Information(session, eMEDIA_CAP_TX));
    if (rx)
        request.rxMediaInfo.Add(Information(session, eMEDIA_CAP_RX));
    const auto response = Exchange<Msg::CBaseResponse>(request, 541);
    if (response == nullptr) {
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::UpdateSession(): Failed due to a response timeout from the remote adaptor\n");
        return kTimedOut;
    }
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::UpdateSession(): Completed with response code %d\n",
                response->statusCode);
    return response->statusCode;
}

int CRemoteVideoAdaptor::StopSession(Utils::CMediaSession& session, Utils::etStopDirection direction)
{
    if (!IsActiveSession(session)) {
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::StopSession: Failed - Adaptor in use by another session (Session Id: %d)\n",
                    session.GetMediaResourceId());
        return 1;
    }
    if (session.GetVideoConnection() == nullptr) {
        Log().Trace(kVideo, kError, L"CRemoteVideoAdaptor::StopSession(): Failed due to null video connection\n");
        return 1;
    }
    Msg::CStopMediaSessionRequest request;
    Address(request, session);
    request.mediaType = static_cast<Msg::etMEDIA_TYPE>(kVideoMediaType);
    int directionValue = 2;
    const wchar_t* label = L"BOTH";
    // By the direction's name: the message counts rx 0, tx 1, both 2.
    if (direction == Utils::STOP_DIRECTION_RX) {
        directionValue = 0;
        label = L"RX";
    } else if (direction == Utils::STOP_DIRECTION_TX) {
        directionValue = 1;
        label = L"TX";
    }
    request.mediaDirection = static_cast<Msg::etMEDIA_DIRECTION>(directionValue);
    const auto response = Exchange<Msg::CBaseResponse>(request, 543);
    if (response == nullptr) {
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::StopSession()  %ls: Failed due to a response timeout from the remote adaptor\n",
                    label);
        return kTimedOut;
    }
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::StopSession() %ls: Completed with response code %d\n", label,
                response->statusCode);
    return response->statusCode;
}

int CRemoteVideoAdaptor::EndSession(Utils::CMediaSession& session, bool)
{
    const int reserved = m_nReservedSessionId.load();
    if (reserved >= 0 && reserved != session.GetMediaResourceId()) {
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::EndSession: Failed - Adaptor in use by another session (Session Id: %d)\n "
                    L"Reserved by Session Id: %d\n",
                    session.GetMediaResourceId(), reserved);
        return 1;
    }
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::EndSession(): Ending Session terminating local resources\n");
    Msg::CTerminateMediaSessionRequest request;
    Address(request, session);
    const auto response = Exchange<Msg::CBaseResponse>(request, 545);
    if (response == nullptr) {
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::EndSession(): Failed due to a response timeout from the remote adaptor\n");
        ReleaseAdaptor(session);
        return kTimedOut;
    }
    const int result = response->statusCode;
    Utils::CVideoConnection* video = session.GetVideoConnection();
    if (IBaseQoSAdaptor* qos = VideoQoS(); qos != nullptr && video != nullptr)
        qos->ResetQOS(video->GetLocalAddress(), video->GetRemoteAddress());
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::EndSession(): Completed with response code %d\n", result);
    ReleaseAdaptor(session);
    return result;
}

int CRemoteVideoAdaptor::MuteSession(const Utils::CMediaSession& session)
{
    if (!IsActiveSession(session)) {
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::MuteSession: Failed - Adaptor in use by another session (Session Id: %d)\n",
                    session.GetMediaResourceId());
        return 1;
    }
    const bool ok = SendMuteMediaRequest();
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::MuteSession(): Completed - IsSuccessful=%d\n", ok ? 1 : 0);
    return ok ? 0 : 1;
}

int CRemoteVideoAdaptor::UnMuteSession(const Utils::CMediaSession& session)
{
    if (!IsActiveSession(session)) {
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::UnMuteSession: Failed - Adaptor in use by another session (Session Id: %d)\n",
                    session.GetMediaResourceId());
        return 1;
    }
    const bool ok = SendUnMuteMediaRequest();
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::UnMuteSession(): Completed - IsSuccessful=%d\n", ok ? 1 : 0);
    return ok ? 0 : 1;
}

bool CRemoteVideoAdaptor::SendMuteMediaRequest()
{
    Msg::CMuteMediaRequest request;
    request.video = true;
    request.hasVideo = true;
    const auto response = Exchange<Msg::CBaseResponse>(request, 547);
    if (response == nullptr) {
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::SendMuteMediaRequest(): Failed due to a response timeout from the remote adaptor\n");
        return false;
    }
    const bool ok = response->statusCode == 0;
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::SendMuteMediaRequest(): Completed - Result:%d\n", ok ? 1 : 0);
    return ok;
}

bool CRemoteVideoAdaptor::SendUnMuteMediaRequest()
{
    Msg::CUnMuteMediaRequest request;
    request.video = true;
    request.hasVideo = true;
    const auto response = Exchange<Msg::CBaseResponse>(request, 549);
    if (response == nullptr) {
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::UnMute(): Failed due to a response timeout from the remote adaptor\n");
        return false;
    }
    const bool ok = response->statusCode == 0;
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::Unmute(): Completed - Result:%d\n", ok ? 1 : 0);
    return ok;
}

bool CRemoteVideoAdaptor::IsMuted(const Utils::CMediaSession& session)
{
    const Utils::CVideoConnection* video = session.GetVideoConnection();
    if (video == nullptr) {
        Log().Trace(kVideo, kWarning, L"CRemoteVideoAdaptor::IsMuted(): Invalid Session - Adaptor Only IsMuted=%d\n",
                    m_bMuted.load() ? 1 : 0);
        return m_bMuted.load();
    }
    const bool muted = m_bMuted.load() || video->IsUserMuted();
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::IsMuted(): Session IsMuted=%d\n", muted ? 1 : 0);
    return muted;
}

bool CRemoteVideoAdaptor::Mute()
{
    m_bMuted = true;
    if (m_pVideoObserver != nullptr)
        m_pVideoObserver->AdaptorMuteStateChanged(true);
    return true;
}

bool CRemoteVideoAdaptor::Unmute()
{
    m_bMuted = false;
    if (m_pVideoObserver != nullptr)
        m_pVideoObserver->AdaptorMuteStateChanged(false);
    return true;
}

int CRemoteVideoAdaptor::SendVideoKeyFrame(const Utils::CMediaSession& session)
{
    if (!IsActiveSession(session)) {
        Log().Trace(kVideo, kError,
                    L"CRemoteVideoAdaptor::SendVideoKeyFrame: Failed - Adaptor in use by another session (Session Id: %d)\n",
                    session.GetMediaResourceId());
        return 1;
    }
    Msg::CSendVideoKeyFrameRequest request;
    Address(request, session);
    const auto response = Exchange<Msg::CBaseResponse>(request, 551);
    if (response == nullptr) {
        Log().Trace(kVideo, kWarning,
                    L"CRemoteVideoAdaptor::SendVideoKeyFrame(): Failed due to a response timeout from the remote adaptor\n");
        return 1;
    }
    Log().Trace(kVideo, kDebug, L"CRemoteVideoAdaptor::SendVideoKeyFrame(): Completed with response code %d\n",
                response->statusCode);
    return response->statusCode;
}

bool CRemoteVideoAdaptor::GetCurrentSessionVideoMetrics(CVideoMediaMetrics& metrics)
{
    Msg::CGetRemoteAdaptorMetricsRequest request;
    const auto response = Exchange<Msg::CGetRemoteAdaptorMetricsResponse>(request, 564);
    if (response == nullptr)
        return false;
    if (response->statusCode == 0 && response->hasVideoMediaMetrics)
        CMetricConverter::CopyFromMsgToMedia(response->videoMediaMetrics, metrics);
    Log().Trace(kVideo, kDebug,
                L"CRemoteVideoAdaptor::GetCurrentSessionVideoMetrics(): Completed with response code %d\n",
                response->statusCode);
    return response->statusCode == 0;
}

} // namespace Media
