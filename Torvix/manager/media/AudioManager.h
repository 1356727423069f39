#pragma once
// The audio half of the media layer: it owns the audio adaptor, builds a call's codec list and
// SRTP offer, narrows the far end's offers and answers, drives the call's audio through the
// adaptor and keeps the adaptor's settings in step with the configuration.

#include <atomic>
#include <mutex>

#include "adaptor/audio/BaseAudioAdaptor.h"
#include "core/SyncLock.h"
#include "core/media/IMediaManager.h"
#include "core/media/MediaMetrics.h"
#include "message/InternalMessages.h"
#include "message/catalogue/Media.h"

namespace Msg {
class CBaseMessage;
class CBaseRequest;
class CBaseResponse;
}

namespace Media {

class CAudioManager : public IAudioManager,
                      public IBaseAudioObserver,
                      public IAudioEventObserver,
                      private IAudioDeviceListener {
public:
    // The timer that gathers a burst of device changes into one reload.
    static constexpr int kUpdateDevicesTimerId = 36;
    static constexpr unsigned int kUpdateDevicesPeriodMs = 1000;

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
    int PlayAudio(const Utils::CStringW& file, bool repeat, bool playLocal, bool mixLocal, bool playRemote,
                  bool mixRemote);

    // Devices and volumes. The lists are the adaptor's view at the last reload.
    bool GetDevices(Utils::CArray<Utils::CStringW>& names, etMediaDeviceCategory category);
    bool GetCurrentDevice(Utils::CStringW& name, etMediaDeviceCategory category);
    bool SelectDevice(Utils::CStringW name, Utils::CStringW uid, etMediaDeviceCategory category);
    bool OnDeviceChange(int) { return true; }
    void RemoteMuteIndication(const Utils::CMediaSession&) {}
    void RemoteUnMuteIndication(const Utils::CMediaSession&) {}
    int GetVolume(etMediaDeviceCategory category);
    bool SetVolume(int volume, Utils::CStringW device, etMediaDeviceCategory category);
    void LoadMediaDevices();
    void AudioDevicesChanged();
    void DefaultInputAudioDeviceChanged();
    void DefaultOutputAudioDeviceChanged();
    void OnUpdateAudioDevicesTimeout();
    void PostUpdateAudioDevicesTimer();
    bool IsUpdateAudioDevicesTimerRunning();
    Utils::CArray<Msg::CDeviceStatus> GetDeviceList(etMediaDeviceCategory category);

    // Reports of an adaptor.
    void OnPlaybackVolumeChanged(int volume) override { GenerateVolumeUpdatedEvent(L"playback", volume); }
    void OnRingerVolumeChanged(int volume) override { GenerateVolumeUpdatedEvent(L"ringer", volume); }
    void OnMicrophoneVolumeChanged(int volume) override { GenerateVolumeUpdatedEvent(L"microphone", volume); }
    void SelectedAudioDeviceChange(Utils::CStringW playback, bool playbackPreferred, Utils::CStringW ringer,
                                   bool ringerPreferred, Utils::CStringW microphone, bool microphonePreferred) override;
    void MicrophonePowerReadHandler(int power) override;
    void AutoDetectReceiveClarityEndedHandler() override;
    void SilenceDetectionEndedHandler() override;
    void OnPlaybackDeviceChanged(Utils::CStringW name);

    // The receive-filter hook: a packet seen by the filter of that name. A filter named with the
    // prefix carries its session's number after the first '-'; the packet's headers go to the
    // adaptor with it. Nothing of this program installs such a filter.
    void OnPacketReceive(const Utils::CStringW& filterName, const char* bytes, int length);
    void OnPacketTransmit(const Utils::CStringW& filterName, const char* bytes, int length);
    static Utils::CStringW m_sFilterNamePrefix;

    // Start-up status, configuration updates, the audio requests and the two timers, from the
    // media manager's listener.
    void OnMessageReceived(Msg::CBaseMessage* message);

    bool IsMetricSubscriptionActive() const { return m_bMetricSubscription; }

private:
    void OnAudioDeviceChange(etAudioDeviceChange change) override;
    void LoadDevices(etMediaDeviceCategory category);
    void UpdateSelectionState(etMediaDeviceCategory category);
    Utils::CArray<Msg::CDeviceStatus>& ListOf(etMediaDeviceCategory category);
    template <class Event>
    void BroadcastLists(const wchar_t* line);
    void GenerateVolumeUpdatedEvent(const Utils::CStringW& type, int volume);
    void GenerateDeviceStatusEvent(const Utils::CArray<Msg::CDeviceStatus>& list);
    void AnnounceMuteState();
    // Copies the request's addressing into the response, sets its status and sends it.
    void Respond(const Msg::CBaseRequest& request, Msg::CBaseResponse& response, int status);
    void HandleRequest(Msg::CBaseRequest& request);
    void ResetMicrophoneLevel();
    void HandOverCallContext();
    void WriteReportParameters();
    void StartMetricSubscriptions();
    void EndMetricSubscriptions();
    void GenerateMutedEvent(int connectionId, int sessionId);
    void GenerateUnmutedEvent(int connectionId, int sessionId);
    void CreateNetworkFilter(const Utils::CMediaSession&) {}
    void DeleteNetworkFilter(const Utils::CMediaSession&) {}

    IBaseAudioAdaptor* m_pAdaptor;
    Utils::CArray<Msg::CDeviceStatus> m_PlaybackDevices;
    Utils::CArray<Msg::CDeviceStatus> m_RingerDevices;
    Utils::CArray<Msg::CDeviceStatus> m_MicrophoneDevices;
    Utils::CSyncLock m_Lock;
    // The device thread arms the timer while the listener cancels it: it has a lock of its own.
    std::mutex m_TimerMutex;
    Msg::CTimerMessage m_UpdateDevicesTimer;
    std::mutex m_MicLevelMutex;
    int m_nMicLevelSamples = 0;
    int m_nMicLevelMax = 0;
    std::atomic<bool> m_bMetricSubscription{false};
    std::atomic<int> m_nQueueId{-1};
};

} // namespace Media
