#pragma once
// The audio half of the media layer: it owns the audio adaptor, builds a call's codec list and
// SRTP offer, narrows the far end's offers and answers, drives the call's audio through the
// adaptor and keeps the adaptor's settings in step with the configuration.

#include <atomic>

#include "adaptor/audio/BaseAudioAdaptor.h"
#include "core/SyncLock.h"
#include "core/media/IMediaManager.h"
#include "core/media/MediaMetrics.h"

namespace Msg {
class CBaseMessage;
}

namespace Media {

class CAudioManager : public IAudioManager, public IBaseAudioObserver, public IAudioEventObserver {
public:
    // Takes ownership of the adaptor.
    explicit CAudioManager(IBaseAudioAdaptor* adaptor);
    ~CAudioManager() override;

    int Initialize();
    int Terminate();
    bool InitializeThread() { return true; }
    bool TerminateThread() { return true; }
    bool IsEnabled();
    bool IsAvailable() override;
    bool SetLocalIPAddress(Utils::CStringW address);
    bool SetMediaPortRange(Utils::CPortRange range);
    bool SetRTCP(bool enabled);
    bool SetOverridingRTPPort(int port);
    bool SetQoS(int vlanId, int priority, int dscp);
    void SetQueueId(int queueId) { m_nQueueId = queueId; }
    void SetTimerInfo(int queueId, int timerId);
    IBaseAudioAdaptor* GetAudioAdaptor() { return m_pAdaptor; }
    void ProcessNetworkConfigurationUpdates();
    void ProcessAudioConfigurationUpdates();

    // Sessions. Results: 0 success; 528 when the adaptor cannot reserve the call's resources.
    int CreateSession(Utils::CMediaSession& session, bool flag);
    int StartSession(const Utils::CMediaSession& session);
    int ModifySession(const Utils::CMediaSession& session);
    int StopSession(Utils::CMediaSession& session, Utils::etStopDirection direction);
    int EndSession(Utils::CMediaSession& session, bool retain);
    int MuteSession(const Utils::CMediaSession& session);
    int UnMuteSession(const Utils::CMediaSession& session);
    bool IsMuted(const Utils::CMediaSession& session);
    int UpdateMediaSession(const Utils::CMediaSession& previous, Utils::CMediaSession& current, bool& changed);
    int SetVoiceQuality(bool) { return 1; }
    bool GetCurrentSessionAudioMetrics(CAudioMediaMetrics& metrics);
    bool GetNetworkInfoData(CNtwkEventData& data, bool flag);
    int GetActiveVoIPSessions(int sessionId);
    int RemoveRemoteAdaptor(int) { return 0; }

    // Codec lists and SRTP.
    Utils::CMediaCapabilities GetSupportedMediaCapabilities();
    Utils::CMediaCapabilities GetSupportedMediaCapabilities(const Utils::CPayloadTypeCodecMapping& mapping);
    int GetMediaCapabilities(Utils::CMediaSession& session, bool answer);
    int ProcessMediaCapabilities(Utils::CMediaSession& session, bool negotiateSRTP, etRemoteCapabilityContext context);
    int ResetMediaState(Utils::CMediaSession& session);
    int AddSRTPCapabilities(Utils::CMediaCapabilities& capabilities);
    int ProcessSRTPCapabilities(Utils::CMediaCapabilities& farEnd, Utils::CMediaCapabilities& local);
    int CheckG729Format(Utils::CMediaSession& session, bool answer);

    // Adaptor-wide mute, tones and digits.
    bool Mute(bool flag);
    bool Unmute(bool flag);
    bool IsAdaptorMuted();
    int PlayTone(etTone tone, bool repeat) override;
    int PlayTone(const Utils::CStringW& name, bool repeat);
    int PlayAlert(etAlert alert, bool continuous) override;
    int PlayDTMF(etDTMF digit, int durationMs) override;
    bool StopPlay(unsigned int playId) override;
    bool SendDTMF(etDTMF digit) override;
    int PlayAlertAdvanced(etAlert alert, bool continuous, etAlertIndex index, etAlertPage page);
    int PlayFeedbackTone(etTone tone, int repeat);

    // Start-up status, configuration updates and the adaptor's timer, from the media manager's
    // listener.
    void OnMessageReceived(Msg::CBaseMessage* message);

    bool IsMetricSubscriptionActive() const { return m_bMetricSubscription; }

private:
    void HandOverCallContext();
    void WriteReportParameters();
    void StartMetricSubscriptions();
    void EndMetricSubscriptions();
    void GenerateMutedEvent(int connectionId, int sessionId);
    void GenerateUnmutedEvent(int connectionId, int sessionId);
    void CreateNetworkFilter(const Utils::CMediaSession&) {}
    void DeleteNetworkFilter(const Utils::CMediaSession&) {}

    IBaseAudioAdaptor* m_pAdaptor;
    Utils::CSyncLock m_Lock;
    std::atomic<bool> m_bMetricSubscription{false};
    std::atomic<int> m_nQueueId{-1};
};

} // namespace Media
