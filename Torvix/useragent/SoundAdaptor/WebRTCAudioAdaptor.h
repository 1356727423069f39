// The audio adaptor over our voice engine: it owns the engine, offers the built-in formats, turns
// the configuration's audio-processing parameters into engine settings, and carries each media
// session's audio on a CIPCall of its session table. The audio manager serialises every call into
// the adaptor under its own lock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "IPCall.h"
#include "SoundPlayer.h"
#include "adaptor/audio/BaseAudioAdaptor.h"
#include "core/Array.h"
#include "core/media/MediaMetrics.h"

namespace webrtc {
class AudioDeviceModule;
class VoiceEngine;
class VoEBase;
struct CallStatistics;
} // namespace webrtc

class CWebRTCAudioAdaptor : public Media::IBaseAudioAdaptor {
public:
    // Below this many ports the range is widened at Initialize.
    static constexpr int kMinimumPortSpan = 20;

    // Runs between the engine's creation and its Init: where a caller chooses the engine's audio
    // device (external::SetAudioDevice); PulseAudio without one.
    using EngineSetup = std::function<void(webrtc::VoiceEngine*)>;
    // The user's own settings of the application layer: the text under a key, none when unset.
    using UserDefaultLookup = std::function<std::optional<std::string>(const std::string& key)>;

    CWebRTCAudioAdaptor();
    explicit CWebRTCAudioAdaptor(const EngineSetup& beforeInit);
    // An engine on the given device module (borrowed: it must outlive the adaptor).
    CWebRTCAudioAdaptor(const EngineSetup& beforeInit, webrtc::AudioDeviceModule* device);
    ~CWebRTCAudioAdaptor() override;
    CWebRTCAudioAdaptor(const CWebRTCAudioAdaptor&) = delete;
    CWebRTCAudioAdaptor& operator=(const CWebRTCAudioAdaptor&) = delete;

    int Initialize() override;
    int Terminate() override;
    void SetSDESParamValues(Utils::CStringW uri, Utils::CStringW userId, Utils::CStringW application) override;
    void AddSRTPCapabilities(Utils::CMediaCapabilities& capabilities) override;
    void InitializeSRTP(const Utils::CMediaSession& session) override;
    void DeleteSRTP(const Utils::CMediaSession& session) override;
    int CreateSession(Utils::CMediaSession& session) override;
    int ModifySession(const Utils::CMediaSession&) override { return 0; }
    int StartSession(const Utils::CMediaSession& session) override;
    int EndSession(Utils::CMediaSession& session, bool retain) override;
    int MuteSession(const Utils::CMediaSession& session) override;
    int UnMuteSession(const Utils::CMediaSession& session) override;
    bool IsMuted(const Utils::CMediaSession& session) override;
    int GetSessionCount() override { return static_cast<int>(m_sessions.GetSize()); }
    bool Mute() override;
    bool Unmute() override;
    bool IsAdaptorMuted() override { return m_bMuted; }

    // Alerts, tones and sound files go to the sound player by name; DTMF through the engine.
    int PlayAlert(Media::etAlert alert, bool continuous) override;
    int PlayTone(Media::etTone tone, bool continuous) override;
    int PlayTone(const Utils::CStringW&, bool) override { return 0; }
    int StopPlay(unsigned int playId) override;
    int PlayAlertAdvanced(Media::etAlert alert, bool continuous, Media::etAlertIndex, Media::etAlertPage) override;
    void SetAlertTable(unsigned int const (&)[3][13][8]) override;
    void SetAlertTablePage(Media::etAlertPage) override;
    void SetAlertTableIndex(Media::etAlertIndex) override;
    int PlayFeedbackTone(Media::etTone tone, bool continuous, int) override;
    int PlayAudio(Utils::CStringW const& file, Media::etPlayType type, bool repeat, bool playLocal, bool mixLocal,
                  bool playRemote, bool mixRemote) override;
    int PlayDTMF(Media::etDTMF key, int) override;
    bool SendDTMF(Media::etDTMF key) override;

    // Devices: the engine's lists, the active device of each category, the selection kept in the
    // configuration.
    bool GetPlaybackDevices(Utils::CArray<Media::CAudioDevice>& devices) override;
    bool GetMicrophoneDevices(Utils::CArray<Media::CAudioDevice>& devices) override;
    bool GetRingerDevices(Utils::CArray<Media::CAudioDevice>& devices) override;
    bool SetPlaybackDevice(Utils::CStringW name, Utils::CStringW uid) override;
    bool SetMicrophoneDevice(Utils::CStringW name, Utils::CStringW uid) override;
    bool SetRingerDevice(Utils::CStringW name, Utils::CStringW uid, bool) override;
    Utils::CStringW GetPlaybackDeviceName() override;
    Utils::CStringW GetMicrophoneDeviceName() override;
    Utils::CStringW GetRingerDeviceName() override;
    Utils::CStringW GetPlaybackDeviceUID() override;
    Utils::CStringW GetMicrophoneDeviceUID() override;
    Utils::CStringW GetRingerDeviceUID() override;
    void SetDeviceListener(Media::IAudioDeviceListener* listener) override;

    // Volumes on the engine's scale 0..255.
    int GetPlaybackVolume() override;
    int GetRingerVolume() override { return GetPlaybackVolume(); }
    int GetMicrophoneVolume() override;
    void SetPlaybackVolume(int volume, Utils::CStringW) override;
    void SetRingerVolume(int volume, Utils::CStringW device) override { SetPlaybackVolume(volume, device); }
    void SetMicrophoneVolume(int volume, Utils::CStringW) override;
    bool ScalePlaybackVolume(float scale) override;
    bool GetCurrentSessionAudioMetrics(Media::CAudioMediaMetrics& metrics) override;

    bool IsAudioAvailable() override { return true; }
    // Encryption follows each session's negotiated crypto attributes; there is no global switch.
    void SetSRTP(bool) override {}
    int GetFarEndAudioPortNumber() override { return 0; }
    int GetNearEndAudioPortNumber() override { return 0; }
    Utils::CStringW GetFarEndAudioIpAddress() override { return {}; }
    void SetFarEndAudioPortNumber(int) override {}
    void SetFarEndAudioIpAddress(Utils::CStringW) override {}
    void SetRtcpMonitorParameters(Utils::CStringW, unsigned int, unsigned int) override {}
    void SetZXEProxyAddress(Utils::CIPAddress&) override {}
    Utils::CStringW GetTransmitAudioCodecName() const override { return {}; }
    Utils::CStringW GetReceiveAudioCodecName() const override { return {}; }
    int GetActiveVoIPSessions(int sessionId, bool widen) override;
    int UpdateRtpAudioParameters(unsigned int, unsigned int, unsigned int, unsigned int, int) override { return 0; }
    void TimerInfo(int, int) override {}
    void ProcessTimerMessage() override;
    void processAudioConfigurationChanges() override;

    webrtc::VoiceEngine* GetVoiceEngine() const { return m_pVoiceEngine; }
    void LoadConfigParameters();
    CIPCall* GetVoIPSession(int sessionId);
    bool Mute(int sessionId);
    bool Unmute(int sessionId);
    bool IsMuted() const { return m_bMuted; }
    bool IsMuted(const Utils::CAudioConnection* connection) const;
    Utils::CStringW GetAudioVersion();
    Utils::CStringW GetDefaultRingtoneFilePath() const { return L"ringoutside"; }
    // The sound player; the application layer's sound helper is made at first use when none
    // was given.
    void SetSoundPlayer(std::unique_ptr<ISoundPlayer> player) { m_pSoundHelper = std::move(player); }
    // Where the user's ring tone is read; without one every ring plays its own sound.
    void SetUserDefaults(UserDefaultLookup lookup) { m_userDefaults = std::move(lookup); }
    // The sound a name resolves to: the user's ring tone in place of the two ordinary rings.
    Utils::CStringW GetFilePath(const Utils::CStringW& soundName, const Utils::CStringW& extension);
    bool GetAudioDevices(Utils::CArray<Media::CAudioDevice>& devices, Media::etMediaDeviceCategory category);
    bool SetActiveDevice(unsigned int index, Media::CAudioDevicesList& list, Media::etMediaDeviceCategory category);
    int GetActiveDeviceIndex(Media::CAudioDevicesList& list, Media::etMediaDeviceCategory category);
    void StopPlayAllSessions();
    void StartPlayAllSessions();
    // 4 good, 2 poor, 1 critical, from the fraction lost (1/256), round trip and delay (ms).
    static int GetAudioQuality(int fractionLost, int roundTripMs, int delayMs);
    // The encryption metric of a crypto suite and its session parameters.
    static int EncryptionOf(int suite, int sessionParams);
    const Media::CAudioSettings& GetAudioSettings() const { return m_audioSettings; }

private:
    class DeviceObserver;

    void CreateEngine(const EngineSetup& beforeInit, webrtc::AudioDeviceModule* device);
    ISoundPlayer* SoundPlayer();
    int Play(Media::etPlayType type, const Utils::CStringW& file, bool repeat);
    Media::CAudioDevicesList& ListOf(Media::etMediaDeviceCategory category);
    int& ActiveIndexOf(Media::etMediaDeviceCategory category);
    bool SetDevice(Media::etMediaDeviceCategory category, const Utils::CStringW& name, const Utils::CStringW& uid);
    bool SelectActiveDevice(Media::CAudioDevicesList& list, Media::etMediaDeviceCategory category);
    Utils::CStringW ActiveText(Media::etMediaDeviceCategory category, bool uid);
    void UpdateCurrentSessionMetrics(CIPCall& call, const webrtc::CallStatistics& stats, Media::CAudioMediaMetrics& metrics);
    void UpdateCommonTxRxMetrics(CIPCall& call, int direction, const webrtc::CallStatistics& stats,
                                 Media::CCommonRxTxMediaMetrics& metrics);
    void UpdateCurrentRxMetrics(CIPCall& call, const webrtc::CallStatistics& stats, Media::CAudioRxMediaMetrics& metrics);
    void UpdateRealTimeMetrics(CIPCall& call, Media::CAudioRealTimeMediaMetrics& metrics);
    bool SetMute(bool mute);
    bool SetMute(int sessionId, bool mute);
    void RemoveCall(CIPCall* call);

    bool m_bInitialized = false;
    bool m_bMuted = false;
    Media::CAudioSettings m_audioSettings;
    webrtc::VoiceEngine* m_pVoiceEngine = nullptr;
    webrtc::VoEBase* m_pVoEBase = nullptr;
    Utils::CStringW m_sRtcpCName;
    Utils::CArray<CIPCall*> m_sessions;
    Media::CAudioDevicesList m_outputDevices;
    Media::CAudioDevicesList m_inputDevices;
    int m_nActivePlaybackIndex = -1;
    int m_nActiveMicrophoneIndex = -1;
    int m_nActiveRingerIndex = -1;
    Media::CAudioConfig m_audioConfig;
    std::unique_ptr<ISoundPlayer> m_pSoundHelper;
    UserDefaultLookup m_userDefaults;
    std::unique_ptr<DeviceObserver> m_pDeviceObserver;
};
