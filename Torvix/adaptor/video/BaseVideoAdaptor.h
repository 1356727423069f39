/*
 * An abstract interface to a video engine: session, capability, window and capture-device calls
 * are left to the concrete adaptor. Events go the other way, through a single registered observer
 * held as a plain pointer. The performance, auto-start and camera-acquire flags are merely kept
 * here, and setting one triggers no further call.
 */
#pragma once
// The video adaptor the video manager drives, and the observer through which it reports.

#include "adaptor/audio/BaseAudioAdaptor.h"

namespace Utils {
// Forward declarations are enough because these types appear below only as references; code that
// passes real objects needs the full definitions.
class CH263Format;
class CH264Format;
} // namespace Utils

namespace Media {

class CVideoMediaMetrics;

// The callbacks have empty bodies, so an observer overrides just those it needs.
class IVideoEventObserver {
public:
    virtual void RequestSendVideoFrame(int, int) {}
    virtual void AdaptorMuteStateChanged(bool) {}
    virtual void LocalFrameSizeChanged(int, int) {}
    virtual void RemoteFrameSizeChanged(int, int) {}
    virtual void ProcessCameraCapabilitiesUpdate() {}

protected:
    // Protected and non-virtual, so an observer cannot be deleted through this interface; its
    // lifetime stays with whoever created it.
    ~IVideoEventObserver() = default;
};

class IBaseVideoAdaptor : public IBaseMediaAdaptor {
public:
    ~IBaseVideoAdaptor() override;

    // A mutable reference, so callers can change the adaptor's capabilities in place.
    Utils::CMediaCapabilities& GetMediaCapabilities() override { return m_MediaCapabilities; }
    // The default answers "failed".
    int ModifySession(const Utils::CMediaSession& session) override;

    // There is one slot: a second registration silently replaces the first.
    virtual void RegisterVideoObserver(IVideoEventObserver* observer);
    virtual void UnregisterVideoObserver(IVideoEventObserver* observer);
    virtual int UpdateSession(const Utils::CMediaSession& session) = 0;
    virtual int StopSession(Utils::CMediaSession& session, Utils::etStopDirection direction) = 0;
    virtual int SendVideoKeyFrame(const Utils::CMediaSession& session) = 0;
    virtual bool GetCurrentSessionVideoMetrics(CVideoMediaMetrics& metrics) = 0;
    virtual bool SetH264Capability(const Utils::CH264Format& format) = 0;
    virtual bool SetH2631998Capability(const Utils::CH263Format& format) = 0;
    virtual bool SetH263Capability(const Utils::CH263Format& format) = 0;
    virtual bool IsInAutoAcquireCameraMode(const Utils::CVideoConnection* connection);
    // This setting and the three after it are ignored by default, so an adaptor without the
    // feature needs no override.
    virtual void SetEnableFlickerReduction(bool) {}
    virtual void SetEnableDenoising(bool) {}
    virtual void SetEnableFrameUpscaling(bool) {}
    virtual void SetEnableInterpolateScaling(bool) {}
    virtual int SetLocalWindow(void* view, int zOrder, float left, float top, float right, float bottom) = 0;
    virtual int SetRemoteWindow(void* view, int zOrder, float left, float top, float right, float bottom) = 0;
    virtual int GetCaptureDevices(Utils::CArray<Utils::CStringW>& devices) = 0;
    virtual int SetCaptureDevice(const Utils::CStringW& device) = 0;
    virtual Utils::CStringW GetSelectedCaptureDevice() = 0;
    using IBaseMediaAdaptor::Initialize;
    // Binds the video engine to the audio adaptor's voice engine.
    virtual int Initialize(IBaseAudioAdaptor* audioAdaptor) = 0;
    virtual bool IsTxInProgress() = 0;
    virtual Utils::CMediaSession* GetActiveSession() const = 0;

    // Set by the video manager only; each stores its flag.
    void SetVideoPerformanceMode(bool enabled) { m_bVideoPerformanceMode = enabled; }
    void SetVideoAutoStartState(bool enabled) { m_bVideoAutoStartState = enabled; }
    void SetInCameraAcquireMode(bool enabled) { m_bInCameraAcquireMode = enabled; }
    bool GetVideoPerformanceMode() const { return m_bVideoPerformanceMode; }
    bool GetVideoAutoStartState() const { return m_bVideoAutoStartState; }
    bool IsInCameraAcquireMode() const { return m_bInCameraAcquireMode; }
    // Null before registration and after unregistration, so test it before reporting an event.
    IVideoEventObserver* GetVideoObserver() const { return m_pVideoObserver; }

protected:
    IBaseVideoAdaptor() = default;

    // Not owned: an observer must unregister before it is destroyed, or this pointer is left
    // dangling.
    IVideoEventObserver* m_pVideoObserver = nullptr;
    bool m_bVideoPerformanceMode = false;
    bool m_bVideoAutoStartState = false;
    bool m_bInCameraAcquireMode = false;
};

} // namespace Media
