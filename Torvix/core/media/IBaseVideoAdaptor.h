#pragma once
// The video adaptor's interface as far as the core's media model needs it: three mode flags
// and their setters. The adaptor derives from it and adds the engine operations.

namespace Media {

class IBaseVideoAdaptor {
public:
    virtual ~IBaseVideoAdaptor();

    // Each stores its flag and returns it.
    virtual bool SetInCameraAcquireMode(bool enabled);
    virtual bool SetVideoAutoStartState(bool enabled);
    virtual bool SetVideoPerformanceMode(bool enabled);

    bool IsInCameraAcquireMode() const { return m_bInCameraAcquireMode; }
    bool GetVideoAutoStartState() const { return m_bVideoAutoStartState; }
    bool GetVideoPerformanceMode() const { return m_bVideoPerformanceMode; }

protected:
    IBaseVideoAdaptor() = default;

    bool m_bInCameraAcquireMode = false;
    bool m_bVideoAutoStartState = false;
    bool m_bVideoPerformanceMode = false;
};

} // namespace Media
