// The audio adaptor over our voice engine: it owns the engine, offers the built-in formats, turns
// the configuration's audio-processing parameters into engine settings, and carries each media
// session's audio on a CIPCall of its session table. The audio manager serialises every call into
// the adaptor under its own lock.
#pragma once

#include <functional>

#include "IPCall.h"
#include "adaptor/audio/BaseAudioAdaptor.h"
#include "core/Array.h"

namespace webrtc {
class VoiceEngine;
class VoEBase;
} // namespace webrtc

class CWebRTCAudioAdaptor : public Media::IBaseAudioAdaptor {
public:
    // Below this many ports the range is widened at Initialize.
    static constexpr int kMinimumPortSpan = 20;

    // Runs between the engine's creation and its Init: where a caller chooses the engine's audio
    // device (external::SetAudioDevice); PulseAudio without one.
    using EngineSetup = std::function<void(webrtc::VoiceEngine*)>;

    CWebRTCAudioAdaptor();
    explicit CWebRTCAudioAdaptor(const EngineSetup& beforeInit);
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

    // Tones, alerts, DTMF, devices, volumes and metrics are not carried by this adaptor yet: each
    // reports that nothing was done.
    int PlayAlert(Media::etAlert, bool) override { return 0; }
    int PlayTone(Media::etTone, bool) override { return 0; }
    int PlayTone(const Utils::CStringW&, bool) override { return 0; }
    int StopPlay(unsigned int) override { return 0; }
    int PlayAlertAdvanced(Media::etAlert, bool, Media::etAlertIndex, Media::etAlertPage) override { return 0; }
    void SetAlertTable(unsigned int const (&)[3][13][8]) override {}
    void SetAlertTablePage(Media::etAlertPage) override {}
    void SetAlertTableIndex(Media::etAlertIndex) override {}
    int PlayFeedbackTone(Media::etTone, bool, int) override { return 0; }
    int PlayDTMF(Media::etDTMF, int) override { return 0; }
    bool SendDTMF(Media::etDTMF) override { return false; }
    bool GetPlaybackDevices(Utils::CArray<Media::CAudioDevice>&) override { return false; }
    bool GetMicrophoneDevices(Utils::CArray<Media::CAudioDevice>&) override { return false; }
    bool GetRingerDevices(Utils::CArray<Media::CAudioDevice>&) override { return false; }
    bool SetPlaybackDevice(Utils::CStringW, Utils::CStringW) override { return false; }
    bool SetMicrophoneDevice(Utils::CStringW, Utils::CStringW) override { return false; }
    bool SetRingerDevice(Utils::CStringW, Utils::CStringW, bool) override { return false; }
    Utils::CStringW GetPlaybackDeviceName() override { return {}; }
    Utils::CStringW GetMicrophoneDeviceName() override { return {}; }
    Utils::CStringW GetRingerDeviceName() override { return {}; }
    Utils::CStringW GetPlaybackDeviceUID() override { return {}; }
    Utils::CStringW GetMicrophoneDeviceUID() override { return {}; }
    Utils::CStringW GetRingerDeviceUID() override { return {}; }
    int GetPlaybackVolume() override { return 0; }
    int GetRingerVolume() override { return 0; }
    int GetMicrophoneVolume() override { return 0; }
    void SetPlaybackVolume(int, Utils::CStringW) override {}
    void SetRingerVolume(int, Utils::CStringW) override {}
    void SetMicrophoneVolume(int, Utils::CStringW) override {}
    bool ScalePlaybackVolume(float scale) override;
    bool GetCurrentSessionAudioMetrics(Media::CAudioMediaMetrics&) override { return false; }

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
    const Media::CAudioSettings& GetAudioSettings() const { return m_audioSettings; }

private:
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
};
