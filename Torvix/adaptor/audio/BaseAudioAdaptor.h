#pragma once
// The audio adaptor the audio manager drives, the observers through which adaptors report
// upward, and the small records of their signatures.

#include "adaptor/audio/AudioDevices.h"
#include "adaptor/audio/BaseMediaAdaptor.h"
#include "core/Address.h"
#include "core/Array.h"

namespace Msg {
class CXmlRingToneParsedEvent;
}

namespace Media {

class CAudioMediaMetrics;

enum etPlayType : int {
    ePLAY_ALERT = 0, // on the ringer device
    ePLAY_TONE = 1,  // on the playback device
};

// Selectors of a personalised alert: an index into an alert table and a page of it.
enum etAlertIndex : int {};
enum etAlertPage : int {};

// Network information of the audio path; only the leading flag is used.
struct CNtwkEventData {
    bool m_bValid = false;
};

class IBaseAudioObserver {
public:
    virtual ~IBaseAudioObserver();
    virtual void OnPlaybackVolumeChanged(int) {}
    virtual void OnRingerVolumeChanged(int) {}
    virtual void OnMicrophoneVolumeChanged(int) {}
};

class IAudioEventObserver {
public:
    virtual void MicrophonePowerReadHandler(int) {}
    virtual void AutoDetectReceiveClarityEndedHandler() {}
    virtual void SilenceDetectionEndedHandler() {}
    virtual void SelectedAudioDeviceChange(Utils::CStringW, bool, Utils::CStringW, bool, Utils::CStringW, bool) {}

protected:
    ~IAudioEventObserver() = default;
};

// Changes of the system's audio devices as an adaptor reports them, on a thread of its own.
enum class etAudioDeviceChange { eDEVICES_CHANGED, eDEFAULT_INPUT_CHANGED, eDEFAULT_OUTPUT_CHANGED };

class IAudioDeviceListener {
public:
    virtual void OnAudioDeviceChange(etAudioDeviceChange change) = 0;

protected:
    ~IAudioDeviceListener() = default;
};

class IBaseAudioAdaptor : public IBaseMediaAdaptor {
public:
    ~IBaseAudioAdaptor() override;

    void SetSDESParamValues(Utils::CStringW uri, Utils::CStringW userId, Utils::CStringW application) override;
    Utils::CMediaCapabilities& GetMediaCapabilities() override { return m_MediaCapabilities; }
    int PlayTone(etTone tone, bool continuous) override = 0;
    int StopPlay(unsigned int playId) override = 0;

    virtual void SetRFC2833DTMFSupported(bool supported);
    virtual bool IsRFC2833DTMFSupported();
    // One observer, held as a single borrowed pointer.
    virtual void RegisterAudioObserver(IBaseAudioObserver* observer);
    virtual void UnregisterAudioObserver(IBaseAudioObserver* observer);
    // One listener; null removes it, and once that call returns the old one is no longer called.
    // The default reports nothing.
    virtual void SetDeviceListener(IAudioDeviceListener*) {}
    virtual int PlayAlertAdvanced(etAlert alert, bool continuous, etAlertIndex index, etAlertPage page) = 0;
    virtual void SetAlertTable(unsigned int const (&table)[3][13][8]) = 0;
    virtual void SetAlertTablePage(etAlertPage page) = 0;
    virtual void SetAlertTableIndex(etAlertIndex index) = 0;
    virtual int PlayFeedbackTone(etTone tone, bool continuous, int repeat) = 0;
    int PlayTone(const Utils::CStringW& name, bool continuous) override = 0;
    virtual int PlayDTMF(etDTMF key, int durationMs) = 0;
    virtual bool SendDTMF(etDTMF key) = 0;
    // The default 4 is "method not supported".
    virtual int PlayAudio(Utils::CStringW const& file, etPlayType type, bool repeat, bool playLocal,
                                   bool mixLocal, bool playRemote, bool mixRemote);
    virtual bool GetPlaybackDevices(Utils::CArray<CAudioDevice>& devices) = 0;
    virtual bool GetMicrophoneDevices(Utils::CArray<CAudioDevice>& devices) = 0;
    virtual bool GetRingerDevices(Utils::CArray<CAudioDevice>& devices) = 0;
    virtual bool SetPlaybackDevice(Utils::CStringW name, Utils::CStringW uid) = 0;
    virtual bool SetMicrophoneDevice(Utils::CStringW name, Utils::CStringW uid) = 0;
    virtual bool SetRingerDevice(Utils::CStringW name, Utils::CStringW uid, bool flag) = 0;
    virtual Utils::CStringW GetPlaybackDeviceName() = 0;
    virtual Utils::CStringW GetMicrophoneDeviceName() = 0;
    virtual Utils::CStringW GetRingerDeviceName() = 0;
    virtual Utils::CStringW GetPlaybackDeviceUID() = 0;
    virtual Utils::CStringW GetMicrophoneDeviceUID() = 0;
    virtual Utils::CStringW GetRingerDeviceUID() = 0;
    virtual int GetPlaybackVolume() = 0;
    virtual int GetRingerVolume() = 0;
    virtual int GetMicrophoneVolume() = 0;
    virtual void SetPlaybackVolume(int volume, Utils::CStringW device) = 0;
    virtual void SetRingerVolume(int volume, Utils::CStringW device) = 0;
    virtual void SetMicrophoneVolume(int volume, Utils::CStringW device) = 0;
    virtual bool ScalePlaybackVolume(float scale) = 0;
    virtual int SetDefaultAudioDevice(Utils::CStringW device);
    virtual int SetAudioOperationalModes(int handsfreeMode, int headsetMode);
    virtual bool SetDeviceAGC(Utils::CStringW path, bool enabled);
    virtual void UpdateAudioEnvSettings(int environment, int handsetSidetone, int headsetSidetone);
    virtual bool GetCurrentSessionAudioMetrics(CAudioMediaMetrics& metrics) = 0;
    virtual bool GetNetworkInfoData(CNtwkEventData& data, bool flag);
    virtual bool IsAudioAvailable();
    virtual void SetSRTP(bool enabled) = 0;
    virtual int GetFarEndAudioPortNumber();
    virtual int GetNearEndAudioPortNumber();
    virtual Utils::CStringW GetFarEndAudioIpAddress();
    virtual void SetFarEndAudioPortNumber(int port);
    virtual void SetFarEndAudioIpAddress(Utils::CStringW address);
    virtual void SetRtcpMonitorParameters(Utils::CStringW address, unsigned int port, unsigned int period);
    virtual void SetZXEProxyAddress(Utils::CIPAddress& proxy);
    virtual void ProcessLayer2AndLayer3Header(int kind, const char* header, int length);
    virtual Utils::CStringW GetTransmitAudioCodecName() const;
    virtual Utils::CStringW GetReceiveAudioCodecName() const;
    // Active calls other than the given session (all for a negative id); -1 is unknown.
    virtual int GetActiveVoIPSessions(int sessionId, bool widen);
    virtual int UpdateRtpAudioParameters(unsigned int ownPort, unsigned int portBase, unsigned int portRange,
                                         unsigned int symmetricRtp, int ingressDtmfLevel);
    virtual void TimerInfo(int queueId, int timerId) = 0;
    virtual void ProcessTimerMessage() = 0;
    virtual int ProgramRingTone(Msg::CXmlRingToneParsedEvent* event);
    virtual void UpdateCallProgressTones(Utils::CStringW tones);
    virtual void processAudioConfigurationChanges();
    virtual void UpdateLoggingSettings(int level, Utils::CStringW prefix);

    IBaseAudioObserver* GetAudioObserver() const { return m_pAudioObserver; }

protected:
    IBaseAudioAdaptor() = default;

    bool m_bRFC2833DTMFSupported = false;
    IBaseAudioObserver* m_pAudioObserver = nullptr;
};

} // namespace Media
