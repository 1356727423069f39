#pragma once
// The service's video: the render handles of the interface's views given to the core, the camera
// list and choice, the camera acquire mode, and the core's video messages (category ctVIDEODISP).
// Main thread only.

#include <string>

#include "useragent/MainThread.h"
#include "useragent/TorvixService/Categories/TorvixServiceContext.h"

namespace Msg {
class CSetVideoWindowResponse;
class CVideoResolutionChangeEvent;
class CGetVideoCameraInfoResponse;
class CSetCameraAcquireModeResponse;
class CCameraSelectionChangeEvent;
class CCaptureDeviceChangeEvent;
} // namespace Msg

class TorvixServiceVideo {
public:
    // How long a stop waits for the core to answer a camera acquire mode request.
    static constexpr double kCameraAcquireModeWaitSeconds = 2.0;

    explicit TorvixServiceVideo(ITorvixServiceContext& service) : m_Service(service) {}

    // Either view may be null: that view's picture is withdrawn.
    void setVideoWindowsWithLocalView(void* localView, void* remoteView);
    void setCameraAcquireMode(bool acquire);
    void getCaptureDevices();
    // During calls the core switches at once; otherwise the next call takes it from the
    // configuration.
    void changeCamera(const std::string& cameraName);
    std::string preferredCamera();

    // YES from a posted acquire mode request until its answer.
    bool cameraAcquireModeProcessing() const { return m_bCameraAcquireModeProcessing; }
    // YES when the last camera list named a camera.
    bool videoCaptureDeviceExists() const { return m_bVideoCaptureDeviceExists; }
    // On the main thread, keeps the loop turning until the outstanding acquire mode request is
    // answered, at most kCameraAcquireModeWaitSeconds; false (logged) when it stopped waiting.
    bool waitForCameraAcquireModeResponse(IMainThread& mainThread, const char* tag);

    void processVideoEvents(Msg::CBaseMessage* message);

private:
    struct CRows;

    void processSetVideoWindowResponse();
    void processWindowResolutionChangeEvent(const Msg::CVideoResolutionChangeEvent& event);
    void processGetVideoCameraInfoResponse(const Msg::CGetVideoCameraInfoResponse& response);
    void processSetCameraAcquireModeResponse();
    void processCameraSelectionChangeEvent(const Msg::CCameraSelectionChangeEvent& event);
    void processCaptureDeviceChangeEvent();

    ITorvixServiceContext& m_Service;
    bool m_bCameraAcquireModeProcessing = false;
    bool m_bVideoCaptureDeviceExists = false;
};
