#pragma once
// The one entry point of the core's media layer: it owns the audio and the video manager, routes
// every operation to them by media type, numbers the media sessions, serves the QoS manager's
// metric reads and answers the media requests of the bus on its listener "tMediaManager".

#include "adaptor/audio/BaseAudioAdaptor.h"
#include "adaptor/video/BaseVideoAdaptor.h"
#include "core/Array.h"
#include "core/SyncLock.h"
#include "core/media/IMediaManager.h"
#include "manager/media/AudioManager.h"
#include "manager/media/VideoManager.h"
#include "bus/MessageListener.h"
#include "manager/qos/QoSManager.h"

namespace Msg {
class CBaseRequest;
class CBaseResponse;
class CStartupStatusEvent;
class CConfigurationUpdatedEvent;
class CClientDisconnectedEvent;
class CUSBDeviceChangeEvent;
class CMuteMediaRequest;
class CUnMuteMediaRequest;
class CGetMuteStateRequest;
class CPlayToneRequest;
class CPlayAlertRequest;
class CRegisterMediaCapabilitiesRequest;
class CSetMediaCapabilitiesRequest;
class CGetMediaCapabilitiesRequest;
} // namespace Msg

namespace Media {

// A remote client that receives the signalled capabilities of calls.
struct CSignalingCapsSubscription {
    int m_nClientId = -1;
    bool m_bVideo = false;
    bool m_bAudio = false;
    bool operator==(const CSignalingCapsSubscription& other) const
    {
        return m_nClientId == other.m_nClientId && m_bVideo == other.m_bVideo && m_bAudio == other.m_bAudio;
    }
};

class CMediaManager : public IMediaManager, public IMediaMetricsSource, public IMessageListenerObserver {
public:
    // Takes ownership of both adaptors (either may be null).
    CMediaManager(IBaseAudioAdaptor* audioAdaptor, IBaseVideoAdaptor* videoAdaptor);
    ~CMediaManager() override;

    int Initialize();
    int InitializeMedia(Utils::etMediaType type);
    int TerminateMedia(Utils::etMediaType type);
    int Terminate();
    CAudioManager* GetAudioManager() override { return m_pAudioManager; }
    CVideoManager* GetVideoManager() override { return m_pVideoManager; }

    int SetLocalIPAddress(const Utils::CStringW& address, Utils::etMediaType type) override;
    bool SetMediaPortRange(Utils::CPortRange range, Utils::etMediaType type);
    bool SetRTCP(bool enabled, Utils::etMediaType type);
    bool SetOverridingRTPPort(int port, Utils::etMediaType type);
    bool SetQoS(int vlanId, int priority, int dscp, Utils::etMediaType type);
    int CreateSession(Utils::CMediaSession& session, bool flag, Utils::etMediaType type, bool keepId) override;
    int StartSession(const Utils::CMediaSession& session, Utils::etMediaType type) override;
    int StopSession(Utils::CMediaSession& session, Utils::etMediaType type, Utils::etStopDirection direction);
    int EndSession(Utils::CMediaSession& session, bool keep, Utils::etMediaType type) override;
    int UpdateMediaSession(const Utils::CMediaSession& current, Utils::CMediaSession& next,
                           Utils::etMediaType type) override;
    int GetCurrentSessionMetrics(Utils::CArray<CSessionMediaMetrics*>& metrics, int type) override;
    int MuteSession(const Utils::CMediaSession& session, Utils::etMediaType type) override;
    int UnMuteSession(const Utils::CMediaSession& session, Utils::etMediaType type) override;
    bool IsMuted(const Utils::CMediaSession& session, Utils::etMediaType type);
    void RemoteMuteIndication(const Utils::CMediaSession& session, Utils::etMediaType type) override;
    void RemoteUnMuteIndication(const Utils::CMediaSession& session, Utils::etMediaType type) override;
    int PlayAlert(etAlert alert, bool continuous, Utils::etMediaType type) override;
    int PlayTone(etTone tone, bool continuous, Utils::etMediaType type) override;
    int PlayTone(const Utils::CStringW& name, bool continuous, Utils::etMediaType type);
    bool StopPlay(unsigned int playId, Utils::etMediaType type) override;
    int GetMediaCapabilities(Utils::CMediaSession& session, bool flag, Utils::etMediaType type) override;
    Utils::etMediaType ProcessMediaCapabilities(Utils::CMediaSession& session, bool srtp,
                                                etRemoteCapabilityContext context) override;
    int ResetMediaState(Utils::CMediaSession& session, Utils::etMediaType type) override;
    void AddSignalCapabilitiesSubClient(int clientId, bool audio, bool video);
    void RemoveSignalCapabilitiesSubClient(int clientId);
    int RestrictMediaCapabilities(Utils::CMediaSession& session, int value, bool& renegotiate, Utils::etMediaType type);
    bool GetDevices(Utils::CArray<Utils::CStringW>& devices, etMediaDeviceCategory category, Utils::etMediaType type);
    bool GetCurrentDevice(Utils::CStringW& name, etMediaDeviceCategory category, Utils::etMediaType type) override;
    bool SelectDevice(Utils::CStringW name, Utils::CStringW uid, etMediaDeviceCategory category, Utils::etMediaType type);
    bool Mute(Utils::etMediaType type, bool flag) override;
    bool Unmute(Utils::etMediaType type, bool flag) override;
    bool IsAdaptorMuted(Utils::etMediaType type) override;
    bool Stop(Utils::CMediaSession& session, Utils::etMediaType type) override;

    void OnMessageReceived(Msg::CBaseMessage* message) override;
    int GetListenerQueueId() const { return m_Listener.GetQueueId(); }

private:
    int TerminateAudioManager();
    int TerminateVideoManager();
    void GenerateResponse(Msg::CBaseRequest* request, Msg::CBaseResponse* response);
    void SendSignalCapabilitiesEvent(const Utils::CMediaSession& session, Utils::etMediaType type);
    // Bit routing: the audio manager for bit 1, then the video manager for bit 2, each when present.
    template <class Fn>
    void Route(Utils::etMediaType type, Fn&& fn)
    {
        if (Audio(type))
            fn(*m_pAudioManager);
        if (Video(type))
            fn(*m_pVideoManager);
    }
    bool Audio(Utils::etMediaType type) const { return (type & Utils::MEDIA_TYPE_AUDIO) != 0 && m_pAudioManager; }
    bool Video(Utils::etMediaType type) const { return (type & Utils::MEDIA_TYPE_VIDEO) != 0 && m_pVideoManager; }

    // Message handlers, on the listener thread with the lock held.
    void OnTimer(Msg::CBaseMessage* message);
    void OnOtherMessage(Msg::CBaseMessage* message);
    void OnStartupStatusEvent(Msg::CStartupStatusEvent* event);
    void OnConfigurationUpdatedEvent(Msg::CConfigurationUpdatedEvent* event);
    void OnClientDisconnectedEvent(Msg::CClientDisconnectedEvent* event);
    void OnUSBDeviceChangeEvent(Msg::CUSBDeviceChangeEvent* event);
    void OnMuteRequest(Msg::CMuteMediaRequest* request);
    void OnUnmuteRequest(Msg::CUnMuteMediaRequest* request);
    void OnGetMuteStateRequest(Msg::CGetMuteStateRequest* request);
    void OnPlayToneRequest(Msg::CPlayToneRequest* request);
    void OnPlayAlertRequest(Msg::CPlayAlertRequest* request);
    void OnRegisterMediaCapabilitiesRequest(Msg::CRegisterMediaCapabilitiesRequest* request);
    void OnSetMediaCapabilitiesRequest(Msg::CSetMediaCapabilitiesRequest* request);
    void OnGetMediaCapabilitiesRequest(Msg::CGetMediaCapabilitiesRequest* request);

    CMessageListener m_Listener;
    Utils::CSyncLock m_Lock;
    CAudioManager* m_pAudioManager = nullptr;
    CVideoManager* m_pVideoManager = nullptr;
    int m_nNextSessionId = 1;
    uint32_t m_unCurrentAlertId = 0xFFFFFFFFu;
    Utils::CArray<CSignalingCapsSubscription> m_Subscribers;
};

} // namespace Media
