// The adaptor's camera, its views and its mute state; all of it runs on the media manager's thread.

#include <cstring>

#include "core/Logger.h"
#include "core/TextConversion.h"
#include "core/media/MediaSession.h"
#include "useragent/StringExtensions.h"
#include "useragent/VideoAdaptor/WebRTCVideoAdaptor.h"

namespace Media {

namespace {

constexpr int kVideo = 59; // VIDEO
constexpr int kError = 3;
constexpr int kWarning = 4;
constexpr int kDebug = 7;
constexpr unsigned int kNameLength = 256;

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

bool IsPseudo(const Utils::CStringW& name, const wchar_t* pseudo)
{
    Utils::CStringW upper(name);
    upper.MakeUpper();
    return upper == Utils::CStringW(pseudo);
}

} // namespace

// ---- cameras ----

int CWebRTCVideoAdaptor::GetCaptureDevices(Utils::CArray<Utils::CStringW>& devices)
{
    devices.RemoveAll();
    devices.Add(Utils::CStringW(L"AUTO"));
    devices.Add(Utils::CStringW(L"NONE"));
    webrtc::ViECapture* capture = m_subAPIs.IsInitialized() ? m_subAPIs.ViECapture() : nullptr;
    if (capture == nullptr)
        return 0;
    const int count = capture->NumberOfCaptureDevices();
    for (int i = 0; i < count; ++i) {
        char name[kNameLength] = {};
        char id[kNameLength] = {};
        if (capture->GetCaptureDevice(static_cast<unsigned int>(i), name, kNameLength, id, kNameLength) == -1) {
            Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::GetCaptureDevices() Error Getting Device %d\n", i);
            continue;
        }
        devices.Add(Utils::UTF8ToUnicode(name));
    }
    return 0;
}

Utils::CStringW CWebRTCVideoAdaptor::GetUniqueIdForName(const Utils::CStringW& name)
{
    webrtc::ViECapture* capture = m_subAPIs.IsInitialized() ? m_subAPIs.ViECapture() : nullptr;
    if (capture == nullptr)
        return Utils::CStringW();
    const int count = capture->NumberOfCaptureDevices();
    for (int i = 0; i < count; ++i) {
        char device[kNameLength] = {};
        char id[kNameLength] = {};
        if (capture->GetCaptureDevice(static_cast<unsigned int>(i), device, kNameLength, id, kNameLength) == 0 &&
            Utils::UTF8ToUnicode(device) == name)
            return Utils::UTF8ToUnicode(id);
    }
    return Utils::CStringW();
}

bool CWebRTCVideoAdaptor::SelectCapDevice(const Utils::CStringW& name)
{
    if (name.IsEmpty() || IsPseudo(name, L"NONE")) {
        if (!m_strSelectedCaptureDevice.IsEmpty())
            StopCaptureAndReleaseCamera();
        m_strSelectedCaptureDevice = Utils::CStringW();
        return true;
    }
    if (IsPseudo(name, L"AUTO")) {
        Utils::CArray<Utils::CStringW> cameras;
        if (GetCaptureDevices(cameras) != 0)
            return false;
        for (unsigned int i = 0; i < cameras.GetSize(); ++i) {
            if (cameras[i] == Utils::CStringW(L"AUTO") || cameras[i] == Utils::CStringW(L"NONE"))
                continue;
            if (SelectCapDevice(cameras[i]))
                return true;
        }
        SelectCapDevice(Utils::CStringW());
        return false;
    }
    const Utils::CStringW id = GetUniqueIdForName(name);
    if (!id.IsEmpty()) {
        if (name == m_strSelectedCaptureDevice && m_nCaptureId >= 0)
            return true;
        if (m_nCaptureId >= 0)
            StopCaptureAndReleaseCamera();
        if (DoCaptureAndRendering(CString::stringWithSCString(id).c_str(), name) == 0)
            return true;
    }
    Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::SetCaptureDevice: Error Selecting Capture Device %ls (WebRTC Error Code:%d)\n",
                static_cast<const wchar_t*>(name), LastError());
    return false;
}

int CWebRTCVideoAdaptor::DoCaptureAndRendering(const char* uniqueId, const Utils::CStringW& name)
{
    if (uniqueId == nullptr || name.IsEmpty()) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::DoCaptureAndRendering: Failed because UniqueName or DeviceName is empty \n");
        return -1;
    }
    webrtc::ViECapture* capture = m_subAPIs.ViECapture();
    if (capture->AllocateCaptureDevice(uniqueId, kNameLength, m_nCaptureId) != 0) {
        Log().Trace(kVideo, kError,
                    L"CWebRTCVideoAdaptor::DoCaptureAndRendering: AllocateCaptureDevice Error:  Capture Device %ls (WRTC Error Code:%d)\n",
                    static_cast<const wchar_t*>(name), LastError());
        m_nCaptureId = -1;
        return -1;
    }
    bool started = false;
    if (capture->StartCapture(m_nCaptureId, webrtc::CaptureCapability()) != 0) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::DoCaptureAndRendering: StartCapture Failed (id: %d)  (WRTC Error Code:%d)\n",
                    m_nCaptureId, LastError());
    } else if (m_localWindow.m_pHandle != nullptr && StartLocalRendering() != 0) {
        Log().Trace(kVideo, kError,
                    L"CWebRTCVideoAdaptor::DoCaptureAndRendering: StartLocalRendering Failed (id: %d)  (Gips Error Code:%d)\n",
                    m_nCaptureId, LastError());
        capture->StopCapture(m_nCaptureId);
    } else {
        started = true;
    }
    if (started) {
        Log().Trace(kVideo, kDebug, L"CWebRTCVideoAdaptor::DoCaptureAndRendering(): Set Selected device %ls, \n ",
                    static_cast<const wchar_t*>(name));
        m_strSelectedCaptureDevice = name;
        return 0;
    }
    Log().Trace(kVideo, kDebug, L"CWebRTCVideoAdaptor::DoCaptureAndRendering(): Failed to Select Capture device: %ls, releasing camera \n ",
                static_cast<const wchar_t*>(name));
    if (capture->ReleaseCaptureDevice(m_nCaptureId) == 0)
        m_nCaptureId = -1;
    else
        Log().Trace(kVideo, kError,
                    L"CWebRTCVideoAdaptor::DoCaptureAndRendering(): Failed to release the capture device (id: %d)  (WebRTC Error Code:%d)\n",
                    m_nCaptureId, LastError());
    return -1;
}

bool CWebRTCVideoAdaptor::StopCaptureAndReleaseCamera()
{
    if (m_localWindow.m_pHandle != nullptr)
        StopLocalRendering();
    if (m_nCaptureId < 0) {
        Log().Trace(kVideo, kError,
                    L"CWebRTCVideoAdaptor::StopCaptureAndReleaseCamera: No device is allocated now. Capture Device (id: %d)\n",
                    m_nCaptureId);
        return false;
    }
    webrtc::ViECapture* capture = m_subAPIs.ViECapture();
    if (capture->StopCapture(m_nCaptureId) != 0)
        Log().Trace(kVideo, kError,
                    L"CWebRTCVideoAdaptor::StopCaptureAndReleaseCamera: Failed to stop capturing with Capture Device (id: %d) (WRTC Error Code:%d)\n",
                    m_nCaptureId, LastError());
    if (capture->ReleaseCaptureDevice(m_nCaptureId) != 0) {
        Log().Trace(kVideo, kError,
                    L"CWebRTCVideoAdaptor::StopCaptureAndReleaseCamera: Failed to release  Capture Device (id: %d) (WRTC Error Code:%d)\n",
                    m_nCaptureId, LastError());
        return false;
    }
    m_nCaptureId = -1;
    return true;
}

bool CWebRTCVideoAdaptor::ProcessCameraResolutions(const Utils::CStringW& name, unsigned short& width,
                                                   unsigned short& height)
{
    Log().Trace(kVideo, kDebug, L"CWebRTCVideoAdaptor::ProcessCameraResolutions: Querying Camera Device %ls\n",
                static_cast<const wchar_t*>(name));
    if (m_pVideoHelper == nullptr)
        return false;
    const auto size = m_pVideoHelper->MaxSupportedResolutionForCamera(name);
    if (size.first == 0.0f)
        return false;
    width = static_cast<unsigned short>(size.first);
    height = static_cast<unsigned short>(size.second);
    return true;
}

int CWebRTCVideoAdaptor::SetCaptureDevice(const Utils::CStringW& device)
{
    Log().Trace(kVideo, kDebug, L"CWebRTCVideoAdaptor::SetCaptureDevice(%ls)\n", static_cast<const wchar_t*>(device));
    m_nCameraMaxWidth = 0;
    m_nCameraMaxHeight = 0;
    const bool ok = SelectCapDevice(device);
    if (m_strSelectedCaptureDevice.IsEmpty()) {
        if (m_nReservedSessionId >= 0)
            Mute();
    } else {
        if (ProcessCameraResolutions(m_strSelectedCaptureDevice, m_nCameraMaxWidth, m_nCameraMaxHeight)) {
            Notify([&](IVideoEventObserver& o) { o.LocalFrameSizeChanged(m_nCameraMaxWidth, m_nCameraMaxHeight); });
        } else {
            Log().Trace(kVideo, kError,
                        L"CWebRTCVideoAdaptor::SetCaptureDevice: Error Finding Max Resolution - Reseting to Zero Camera: %ls (WebRTC Error Code:%d)\n",
                        static_cast<const wchar_t*>(m_strSelectedCaptureDevice), LastError());
            m_nCameraMaxWidth = 0;
            m_nCameraMaxHeight = 0;
        }
        Unmute();
    }
    m_Codecs.SetCameraMaxSize(m_nCameraMaxWidth, m_nCameraMaxHeight);
    if (ok)
        return 0;
    Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::SetCaptureDevice: Error Selecting Capture Device %ls (WebRTC Error Code:%d)\n",
                static_cast<const wchar_t*>(device), LastError());
    return 1;
}

// ---- rendering ----

int CWebRTCVideoAdaptor::StartLocalRendering()
{
    if (!m_subAPIs.IsInitialized()) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::StartLocalRendering: WebRTC SubAPI's not initialized.\n");
        return 1;
    }
    if (m_localWindow.m_pHandle == nullptr) {
        Log().Trace(kVideo, kDebug, L"CWebRTCVideoAdaptor::StartLocalRendering: Local rendering window handle is NULL. \n");
        return 1;
    }
    if (m_nCaptureId < 0) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::StartLocalRendering: Invalid capture Id %d \n", m_nCaptureId);
        return 1;
    }
    webrtc::ViERender* render = m_subAPIs.ViERender();
    const CVideoWindow& w = m_localWindow;
    if (render->AddRenderer(m_nCaptureId, w.m_pHandle, static_cast<unsigned int>(w.m_nZOrder), w.m_fLeft, w.m_fTop,
                            w.m_fRight, w.m_fBottom) != 0) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::StartLocalRendering: Failed to add renderer; capture id - %d; WRTC code = %d\n",
                    m_nCaptureId, LastError());
        return 1;
    }
    if (render->StartRender(m_nCaptureId) == 0) {
        Log().Trace(kVideo, kDebug, L"Successfully started local rendering. CaptureId %d. \n", m_nCaptureId);
        return 0;
    }
    Log().Trace(kVideo, kError,
                L"CWebRTCVideoAdaptor::StartLocalRendering: StartRender failed, removing renderer; capture id - %d; WRTC code = %d\n",
                m_nCaptureId, LastError());
    if (render->RemoveRenderer(m_nCaptureId) != 0)
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::StartLocalRendering: Failed to remove renderer. WRTC code = %d",
                    LastError());
    return 1;
}

int CWebRTCVideoAdaptor::StopLocalRendering()
{
    if (m_nCaptureId < 0 || !m_subAPIs.IsInitialized()) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::StopLocalRendering: Invalid GIPSCaptureID (%i)\n", m_nCaptureId);
        return 1;
    }
    webrtc::ViERender* render = m_subAPIs.ViERender();
    if (render->StopRender(m_nCaptureId) != 0) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::StopLocalRendering: StopRender failed (%i) Local Renderer (%d)\n",
                    LastError(), m_nCaptureId);
        return 1;
    }
    if (render->RemoveRenderer(m_nCaptureId) == 0) {
        Log().Trace(kVideo, kDebug, L"Successfully stopped local rendering. CaptureId %d. \n", m_nCaptureId);
        return 0;
    }
    Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::StopLocalRendering: RemoveRenderer failed (%i) Local Renderer (%d)\n",
                LastError(), m_nCaptureId);
    return 1;
}

int CWebRTCVideoAdaptor::StartRemoteRendering()
{
    if (!m_subAPIs.IsInitialized()) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::StartRemoteRendering: WebRTC SubAPI's not initialized. \n");
        return 1;
    }
    if (m_remoteWindow.m_pHandle == nullptr) {
        Log().Trace(kVideo, kDebug, L"CWebRTCVideoAdaptor::StartRemoteRendering: Remote rendering window handle is NULL. \n");
        return 1;
    }
    if (m_nVideoChannel < 0) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::StartRemoteRendering: Incorrect channel ID (%d) \n", m_nVideoChannel);
        return 1;
    }
    webrtc::ViERender* render = m_subAPIs.ViERender();
    const CVideoWindow& w = m_remoteWindow;
    if (render->AddRenderer(m_nVideoChannel, w.m_pHandle, static_cast<unsigned int>(w.m_nZOrder), w.m_fLeft, w.m_fTop,
                            w.m_fRight, w.m_fBottom) != 0) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::StartRemoteRendering: Add Renderer failed for channel %d; WebRTC code = %d\n",
                    m_nVideoChannel, LastError());
        return 1;
    }
    if (render->StartRender(m_nVideoChannel) == 0) {
        Log().Trace(kVideo, kDebug, L"Successfully started remote rendering for channel= %d. \n", m_nVideoChannel);
        return 0;
    }
    Log().Trace(kVideo, kError,
                L"CWebRTCVideoAdaptor::StartRemoteRendering: Failed to Start Render for Remote channel %d; WebRTC code = %d\n",
                m_nVideoChannel, LastError());
    if (render->RemoveRenderer(m_nVideoChannel) != 0)
        Log().Trace(kVideo, kError,
                    L"CWebRTCVideoAdaptor::StartRemoteRendering: RemoveRenderer failed for Remote Renderer    Channel = %d WebRTC code = %d\n",
                    m_nVideoChannel, LastError());
    return 1;
}

int CWebRTCVideoAdaptor::StopRemoteRendering()
{
    if (m_nVideoChannel < 0 || !m_subAPIs.IsInitialized()) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::StopRemoteRendering: Invalid channel ID (%i)\n", m_nVideoChannel);
        return 1;
    }
    webrtc::ViERender* render = m_subAPIs.ViERender();
    if (render->StopRender(m_nVideoChannel) != 0) {
        Log().Trace(kVideo, kError,
                    L"CWebRTCVideoAdaptor::StopRemoteRendering: StopRender failed for Remote Renderer Channel  = %d WebRTC code = %d\n",
                    m_nVideoChannel, LastError());
        return 1;
    }
    if (render->RemoveRenderer(m_nVideoChannel) == 0) {
        Log().Trace(kVideo, kDebug, L"Successfully stopped remote rendering for channel= %d. \n", m_nVideoChannel);
        return 0;
    }
    Log().Trace(kVideo, kError,
                L"CWebRTCVideoAdaptor::StopRemoteRendering: RemoveRenderer failed for Remote Renderer Channel = %d WebRTC code = %d\n",
                m_nVideoChannel, LastError());
    return 1;
}

int CWebRTCVideoAdaptor::SetLocalWindow(void* view, int zOrder, float left, float top, float right, float bottom)
{
    const CVideoWindow window(view, zOrder, left, top, right, bottom);
    if (window.m_pHandle == m_localWindow.m_pHandle)
        return 0;
    if (m_nCaptureId >= 0 && m_localWindow.m_pHandle != nullptr)
        StopLocalRendering();
    m_localWindow = window;
    if (window.m_pHandle != nullptr && m_nCaptureId >= 0)
        StartLocalRendering();
    return 0;
}

int CWebRTCVideoAdaptor::SetRemoteWindow(void* view, int zOrder, float left, float top, float right, float bottom)
{
    const CVideoWindow window(view, zOrder, left, top, right, bottom);
    if (window.m_pHandle == m_remoteWindow.m_pHandle)
        return 0;
    if (m_nVideoChannel >= 0 && m_remoteWindow.m_pHandle != nullptr)
        StopRemoteRendering();
    m_remoteWindow = window;
    if (window.m_pHandle != nullptr && m_nVideoChannel >= 0)
        StartRemoteRendering();
    return 0;
}

void CWebRTCVideoAdaptor::SetEnableFlickerReduction(bool enable)
{
    if (m_subAPIs.IsInitialized() && m_nCaptureId >= 0 && m_subAPIs.ViEImgProc()->EnableDeflickering(m_nCaptureId, enable) == 0)
        Log().Trace(kVideo, kDebug, L"CWebRTCVideoAdaptor::EnableFlickerReduction(%d) Successful \n", enable ? 1 : 0);
    else
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::SetEnableFlickerReduction: Failed to Set Deflicker \n");
}

void CWebRTCVideoAdaptor::SetEnableDenoising(bool enable)
{
    if (m_subAPIs.IsInitialized() && m_nCaptureId >= 0 && m_subAPIs.ViEImgProc()->EnableDenoising(m_nCaptureId, enable) == 0)
        Log().Trace(kVideo, kDebug, L"CWebRTCVideoAdaptor::SetEnableDenoising(%d) Successful \n", enable ? 1 : 0);
    else
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::SetEnableDenoising: Failed to Set Denoising \n");
}

// ---- mute ----

bool CWebRTCVideoAdaptor::Mute()
{
    if (m_bAdaptorMuted)
        return true;
    if (m_nReservedSessionId >= 0) {
        int result = 1;
        Utils::CMediaSession* active = nullptr;
        {
            Utils::CSyncAutoLock guard(m_activeSessionLock);
            active = m_pActiveSession.get();
            if (active != nullptr && active->GetMediaResourceId() != m_nReservedSessionId)
                active = nullptr;
        }
        if (active != nullptr) {
            result = MuteSession(*active);
            if (Utils::CVideoConnection* video = active->GetVideoConnection())
                video->SetMuteState(true);
        } else {
            Utils::CMediaSession held(Utils::MEDIA_TYPE_AUDIO_VIDEO);
            held.SetMediaResourceId(m_nReservedSessionId);
            result = MuteSession(held);
        }
        if (result != 0) {
            Log().Trace(kVideo, kWarning, L"CWebRTCVideoAdaptor::Mute(): Unable to Mute Current Session\n");
            return false;
        }
    }
    m_bAdaptorMuted = true;
    Notify([](IVideoEventObserver& o) { o.AdaptorMuteStateChanged(true); });
    return true;
}

bool CWebRTCVideoAdaptor::Unmute()
{
    if (!m_bAdaptorMuted)
        return true;
    m_bAdaptorMuted = false;
    Notify([](IVideoEventObserver& o) { o.AdaptorMuteStateChanged(false); });
    return true;
}

int CWebRTCVideoAdaptor::MuteSession(const Utils::CMediaSession& session)
{
    if (!IsActiveSession(session)) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::MuteSession: Failed - Adaptor in use by another session (Session Id: %d)\n",
                    session.GetMediaResourceId());
        return 1;
    }
    return m_nVideoChannel >= 0 && StopTransmit(m_nVideoChannel, session.GetVideoConnection()) ? 0 : 1;
}

int CWebRTCVideoAdaptor::UnMuteSession(const Utils::CMediaSession& session)
{
    if (!IsActiveSession(session)) {
        Log().Trace(kVideo, kError, L"CWebRTCVideoAdaptor::UnMuteSession: Failed - Adaptor in use by another session (Session Id: %d)\n",
                    session.GetMediaResourceId());
        return 1;
    }
    const Utils::CVideoConnection* video = session.GetVideoConnection();
    if (m_nVideoChannel < 0 || video == nullptr || !StartTransmit(m_nVideoChannel, video, true))
        return 1;
    Utils::CSyncAutoLock guard(m_activeSessionLock);
    if (m_pActiveSession != nullptr && m_pActiveSession->GetMediaResourceId() == session.GetMediaResourceId())
        if (Utils::CVideoConnection* copy = m_pActiveSession->GetVideoConnection()) {
            copy->SetMuteState(video->IsMuted());
            copy->SetMediaUserStartMode(video->GetMediaUserStartMode());
        }
    return 0;
}

bool CWebRTCVideoAdaptor::IsMuted(const Utils::CVideoConnection* connection)
{
    const bool adaptor = IsAdaptorMuted();
    if (connection == nullptr) {
        Log().Trace(kVideo, kWarning, L"CWebRTCVideoAdaptor::IsMuted(): Invalid Connection - Adaptor Only IsMuted=%d\n",
                    adaptor ? 1 : 0);
        return adaptor;
    }
    const bool muted = adaptor || connection->GetMediaUserStartMode() == Utils::MEDIA_USER_START_MUTED;
    Log().Trace(kVideo, kDebug, L"CWebRTCVideoAdaptor::IsMuted(): Connection IsMuted=%d\n", muted ? 1 : 0);
    return muted;
}

bool CWebRTCVideoAdaptor::IsMuted(const Utils::CMediaSession& session) { return IsMuted(session.GetVideoConnection()); }

bool CWebRTCVideoAdaptor::IsInAutoAcquireCameraMode(const Utils::CVideoConnection* connection)
{
    return connection != nullptr && connection->GetMediaUserStartMode() != Utils::MEDIA_USER_START_MUTED &&
           IsAdaptorMuted() && GetVideoAutoStartState() && !IsInCameraAcquireMode();
}

bool CWebRTCVideoAdaptor::IsTxInProgress()
{
    Utils::CSyncAutoLock guard(m_activeSessionLock);
    const Utils::CVideoConnection* video = m_pActiveSession != nullptr ? m_pActiveSession->GetVideoConnection() : nullptr;
    return video != nullptr && video->GetMediaState().GetTxState() == Utils::MEDIA_STATE_ACTIVE;
}

} // namespace Media
