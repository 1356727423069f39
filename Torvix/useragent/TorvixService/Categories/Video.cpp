#include "useragent/TorvixService/Categories/Video.h"

#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/MessageDispatch.h"
#include "message/catalogue/Media.h"
#include "useragent/Calls/CallCache.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/StringExtensions.h"
#include "useragent/UserAgentDelegate.h"
#include "useragent/VideoViewHandle.h"
#include "useragent/WJCoreLogger.h"

namespace {

Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

// A window over the whole of its view.
Msg::CVideoWindow Window(const void* view, const wchar_t* zOrder)
{
    Msg::CVideoWindow window;
    window.handle = VideoViewHandleText(view);
    window.zOrder = zOrder;
    window.left = L"0";
    window.top = L"0";
    window.right = L"1";
    window.bottom = L"1";
    return window;
}

} // namespace

struct TorvixServiceVideo::CRows {
    using Self = TorvixServiceVideo;
    using Dispatch =
        Bus::CDispatch<Self, Bus::On<Msg::CSetVideoWindowResponse, &Self::processSetVideoWindowResponse>,
                       Bus::On<Msg::CVideoResolutionChangeEvent, &Self::processWindowResolutionChangeEvent>,
                       Bus::On<Msg::CGetVideoCameraInfoResponse, &Self::processGetVideoCameraInfoResponse>,
                       Bus::On<Msg::CSetCameraAcquireModeResponse, &Self::processSetCameraAcquireModeResponse>,
                       Bus::On<Msg::CCameraSelectionChangeEvent, &Self::processCameraSelectionChangeEvent>,
                       Bus::On<Msg::CCaptureDeviceChangeEvent, &Self::processCaptureDeviceChangeEvent>>;
};

// ---- Operations ----

void TorvixServiceVideo::setVideoWindowsWithLocalView(void* localView, void* remoteView)
{
    Msg::CSetVideoWindowRequest request;
    request.localWindow = Window(localView, L"0");
    request.remoteWindow = Window(remoteView, L"1");
    m_Service.SendRequest(request);
}

void TorvixServiceVideo::setCameraAcquireMode(bool acquire)
{
    Msg::CSetCameraAcquireModeRequest request;
    request.acquireCamera = acquire;
    if (m_Service.SendRequest(request) != -1)
        m_bCameraAcquireModeProcessing = true;
}

void TorvixServiceVideo::getCaptureDevices()
{
    Msg::CGetVideoCameraInfoRequest request;
    m_Service.SendRequest(request);
}

void TorvixServiceVideo::changeCamera(const std::string& cameraName)
{
    const Utils::CStringW name = CString::CStringWithNSString(cameraName).value_or(Utils::CStringW());
    if (m_Service.hasCalls()) {
        Msg::CSetCameraRequest request;
        request.cameraName = name;
        request.targetId = Msg::eTargetAllManagers;
        m_Service.SendRequest(request);
        return;
    }
    Configuration().SetParameter(Config::eVideoPreferredCamera, name);
}

std::string TorvixServiceVideo::preferredCamera()
{
    return CString::stringWithSCString(Configuration().GetStringParameter(Config::eVideoPreferredCamera, L"AUTO"));
}

bool TorvixServiceVideo::waitForCameraAcquireModeResponse(IMainThread& mainThread, const char* tag)
{
    if (!m_bCameraAcquireModeProcessing || !mainThread.isMainThread())
        return true;
    if (mainThread.runUntil([this] { return !m_bCameraAcquireModeProcessing; }, kCameraAcquireModeWaitSeconds))
        return true;
    WJCoreLogger::logWarnInMethod(tag, "No answer to the camera acquire mode request after %.0f s: stopped waiting.\n",
                                  kCameraAcquireModeWaitSeconds);
    return false;
}

// ---- The core's video messages ----

void TorvixServiceVideo::processVideoEvents(Msg::CBaseMessage* message)
{
    CRows::Dispatch::Deliver(*this, message, Bus::kSilent);
}

void TorvixServiceVideo::processSetVideoWindowResponse()
{
    UserAgentDelegate& delegate = m_Service.Report();
    if (delegate.respondsTo(UserAgentDelegate::Callback::videoWindowSet))
        delegate.videoWindowSet(m_Service.userAgent());
}

void TorvixServiceVideo::processWindowResolutionChangeEvent(const Msg::CVideoResolutionChangeEvent& event)
{
    const WJSize size{static_cast<float>(event.width), static_cast<float>(event.height)};
    if (event.isRemote)
        m_Service.Report().remoteWindowResolutionChanged(m_Service.userAgent(), size);
    else
        m_Service.Report().localWindowResolutionChanged(m_Service.userAgent(), size);
}

void TorvixServiceVideo::processGetVideoCameraInfoResponse(const Msg::CGetVideoCameraInfoResponse& response)
{
    WJCameraList cameras;
    for (unsigned int i = 0; i < response.cameraList.GetSize(); ++i)
        cameras.emplace_back(CString::stringWithSCString(response.cameraList[i]),
                             response.cameraList[i] == response.selectedCamera);
    m_bVideoCaptureDeviceExists = !cameras.empty();
    m_Service.Report().videoSupportChanged(m_Service.userAgent(), m_Service.isVideoAllowed());
    // A video call whose camera went away falls back to audio.
    const WJCallRef active = m_Service.callCache().activeCall();
    if (active && active->hasVideo() && !m_bVideoCaptureDeviceExists)
        active->deEscalateCalltoAudio();
    m_Service.Report().videoDevicesUpdated(m_Service.userAgent(), cameras);
}

void TorvixServiceVideo::processSetCameraAcquireModeResponse() { m_bCameraAcquireModeProcessing = false; }

void TorvixServiceVideo::processCameraSelectionChangeEvent(const Msg::CCameraSelectionChangeEvent& event)
{
    m_Service.Report().cameraSelectionChanged(m_Service.userAgent(), CString::stringWithSCString(event.selectedCamera),
                                              event.acquireCameraMode);
}

void TorvixServiceVideo::processCaptureDeviceChangeEvent() { getCaptureDevices(); }
