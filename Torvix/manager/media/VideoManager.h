#pragma once
// The video manager as the media manager holds it until video is built: it has no adaptor of its
// own, so video is unavailable and every operation answers what it answers without an adaptor. A
// video adaptor handed to it is only kept for its termination.

#include "adaptor/video/BaseVideoAdaptor.h"
#include "core/SyncLock.h"
#include "core/media/IMediaManager.h"

namespace Msg {
class CBaseMessage;
class CMediaFormat;
} // namespace Msg

namespace Media {

class CVideoManager : public IVideoManager {
public:
    CVideoManager() = default;
    ~CVideoManager() override;

    // Takes ownership of the adaptor, which is terminated and deleted by Terminate.
    int Initialize(IBaseVideoAdaptor* adaptor);
    int Terminate();
    bool IsEnabled() override { return false; }
    bool IsAvailable() override { return false; }
    bool SetLocalIPAddress(Utils::CStringW) { return true; }
    bool SetMediaPortRange(Utils::CPortRange) { return true; }
    bool SetRTCP(bool) { return true; }
    bool SetOverridingRTPPort(int) { return true; }
    bool SetQoS(int, int, int) { return true; }
    int CreateSession(Utils::CMediaSession&, bool) { return 0; }
    int StartSession(const Utils::CMediaSession&) { return 1; }
    int StopSession(Utils::CMediaSession&, Utils::etStopDirection) { return 1; }
    int EndSession(Utils::CMediaSession&, bool) { return 1; }
    int MuteSession(const Utils::CMediaSession&) { return 1; }
    int UnMuteSession(const Utils::CMediaSession&) { return 1; }
    bool IsMuted(const Utils::CMediaSession&) { return false; }
    void RemoteMuteIndication(const Utils::CMediaSession&) {}
    void RemoteUnMuteIndication(const Utils::CMediaSession&) {}
    int UpdateMediaSession(const Utils::CMediaSession&, Utils::CMediaSession&, bool& changed)
    {
        changed = false;
        return 0;
    }
    // Video is unavailable: a video connection of the call is disabled.
    int GetMediaCapabilities(Utils::CMediaSession& session, bool);
    int ProcessMediaCapabilities(Utils::CMediaSession& session, bool, etRemoteCapabilityContext);
    int ResetMediaState(Utils::CMediaSession& session);
    int RestrictMediaCapabilities(Utils::CMediaSession&, int, bool& renegotiate)
    {
        renegotiate = false;
        return 1;
    }
    Utils::CMediaCapabilities GetSupportedMediaCapabilities() { return Utils::CMediaCapabilities(); }
    bool Mute(bool) { return false; }
    bool Unmute(bool) { return false; }
    bool IsAdaptorMuted() { return false; }
    int SendVideoKeyFrame(const Utils::CMediaSession&) override { return 1; }
    bool AcquireCaptureDevice() override { return false; }
    bool GetCurrentSessionVideoMetrics(CVideoMediaMetrics&) { return false; }
    bool GetDevices(Utils::CArray<Utils::CStringW>&, etMediaDeviceCategory) { return false; }
    bool GetCurrentDevice(Utils::CStringW&, etMediaDeviceCategory) { return false; }
    bool SelectDevice(Utils::CStringW, Utils::CStringW, etMediaDeviceCategory) { return false; }
    bool OnDeviceChange(int) { return false; }
    bool CreateRemoteAdaptor(const Utils::CArray<Msg::CMediaFormat>&, int, int) { return false; }
    bool UpdateRemoteAdaptor(const Utils::CArray<Msg::CMediaFormat>&, int) { return false; }
    int RemoveRemoteAdaptor(int) { return 0; }
    void OnMessageReceived(Msg::CBaseMessage*) {}

private:
    Utils::CSyncLock m_Lock;
    IBaseVideoAdaptor* m_pAdaptor = nullptr;
};

} // namespace Media
