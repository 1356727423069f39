// The voice engine's interfaces: the engine object and the sub-interfaces that callers take from it
// with GetInterface and give back with Release. Channels are numbered from 0; every operation that
// fails returns -1 and leaves its reason in VoEBase::LastError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/media/MediaTypes.h"

namespace webrtc {

class AudioDeviceModule;
class AudioDeviceObserver;

// Passed for an argument that should take the engine's own value.
constexpr int kVoEDefault = -1;

struct CodecInst {
    int pltype = 0;
    char plname[32] = {};
    int plfreq = 0;  // sampling frequency in Hz
    int pacsize = 0; // samples per packet at plfreq
    int channels = 1;
    int rate = 0;    // bit/s
};

struct CallStatistics {
    unsigned short fractionLost = 0; // in 1/256, over the last report interval
    unsigned int cumulativeLost = 0;
    unsigned int extendedMax = 0;
    unsigned int jitterSamples = 0;
    int rttMs = -1; // -1 until a report with our sender report's time has come back
    int bytesSent = 0;
    int packetsSent = 0;
    int bytesReceived = 0;
    int packetsReceived = 0;
};

enum NetEqModes { kNetEqDefault = 0, kNetEqStreaming = 1, kNetEqFax = 2 };
enum NetEqBgnModes { kBgnOn = 0, kBgnFade = 1, kBgnOff = 2 };
enum VadModes { kVadConventional = 0, kVadAggressiveLow, kVadAggressiveMid, kVadAggressiveHigh };
enum PayloadFrequencies { kFreq8000Hz = 8000, kFreq16000Hz = 16000, kFreq32000Hz = 32000 };

// Audio processing modes. "Unchanged" keeps the mode set before; "Default" is the engine's choice.
enum NsModes {
    kNsUnchanged = 0,
    kNsDefault,
    kNsConference,
    kNsLowSuppression,
    kNsModerateSuppression,
    kNsHighSuppression,
    kNsVeryHighSuppression
};
enum AgcModes { kAgcUnchanged = 0, kAgcDefault, kAgcAdaptiveAnalog, kAgcAdaptiveDigital, kAgcFixedDigital };
enum EcModes { kEcUnchanged = 0, kEcDefault, kEcConference, kEcAec, kEcAecm };
struct AgcConfig {
    unsigned short targetLeveldBOv = 3;         // 0..31 below full scale
    unsigned short digitalCompressionGaindB = 9; // 0..90
    bool limiterEnable = true;
};
enum StereoChannel { kStereoLeft = 0, kStereoRight, kStereoBoth };

// The engine's error codes, read with VoEBase::LastError.
enum VoEErrors {
    VE_OK = 0,
    VE_NOT_INITED = 8001,
    VE_CHANNEL_NOT_VALID = 8002,
    VE_INVALID_ARGUMENT = 8003,
    VE_INVALID_PORT_NMBR = 8004,
    VE_INVALID_IP_ADDRESS = 8005,
    VE_SOCKET_ERROR = 8006,
    VE_BINDING_SOCKET_TO_LOCAL_ADDRESS_FAILED = 8007,
    VE_SOCKETS_NOT_INITED = 8008,
    VE_DESTINATION_NOT_INITED = 8009,
    VE_UNSUPPORTED_CODEC = 8010, // a codec this build has no implementation of (iSAC, G.723.1)
    VE_CANNOT_SET_SEND_CODEC = 8011,
    VE_NOT_SENDING = 8012,
    VE_ALREADY_SENDING = 8013,
    VE_SEND_SOCKET_TOS_ERROR = 8014,
    VE_TOO_MANY_CHANNELS = 8015,
    VE_INVALID_PLTYPE = 8016,
    VE_RTP_RTCP_MODULE_ERROR = 8017,
    VE_SEND_DTMF_FAILED = 8018,
    VE_GET_STATS_ERROR = 8019,
    VE_RECEIVE_PACKET_TIMEOUT = 8020,
    VE_BAD_ARGUMENT = 8021,
    VE_NULL_POINTER = 8022,
    VE_SRTP_ERROR = 8023, // the SRTP library refused the suite, parameters or key
    VE_AUDIO_DEVICE_ERROR = 8024, // the audio device module failed or timed out
    VE_APM_ERROR = 8025,          // the audio processing library refused a setting
};

class VoiceEngine {
public:
    static VoiceEngine* Create();
    // Deletes the engine and nulls the pointer; false when given none.
    static bool Delete(VoiceEngine*& voiceEngine);

protected:
    VoiceEngine() = default;
    virtual ~VoiceEngine() = default;
};

class VoEBase {
public:
    static VoEBase* GetInterface(VoiceEngine* voiceEngine);
    // Gives back one reference; returns the references left, or -1 when there were none.
    virtual int Release() = 0;

    // With a device module the engine plays out and records through it (the caller keeps it and
    // must keep it alive until Terminate); without one the engine makes its own, as chosen by
    // external::SetAudioDevice (PulseAudio unless chosen otherwise).
    virtual int Init(AudioDeviceModule* external_adm = nullptr) = 0;
    virtual int Terminate() = 0;
    virtual int CreateChannel() = 0;
    virtual int DeleteChannel(int channel) = 0;
    // Binds the RTP port and the RTCP port (port + 1 by default) on ipAddr (any address when
    // null or empty); fails when a port is taken. A multicast group is not supported.
    virtual int SetLocalReceiver(int channel, int port, int RTCPport = kVoEDefault, const char* ipAddr = nullptr,
                                 const char* multiCastAddr = nullptr) = 0;
    virtual int SetSendDestination(int channel, int port, const char* ipAddr, int sourcePort = kVoEDefault,
                                   int RTCPport = kVoEDefault) = 0;
    virtual int StartReceive(int channel) = 0;
    virtual int StopReceive(int channel) = 0;
    virtual int StartPlayout(int channel) = 0;
    virtual int StopPlayout(int channel) = 0;
    virtual int StartSend(int channel) = 0;
    virtual int StopSend(int channel) = 0;
    virtual int SetNetEQPlayoutMode(int channel, NetEqModes mode) = 0;
    virtual int SetNetEQBGNMode(int channel, NetEqBgnModes mode) = 0;
    virtual int GetVersion(char version[1024]) = 0;
    virtual int LastError() = 0;

protected:
    virtual ~VoEBase() = default;
};

class VoECodec {
public:
    static VoECodec* GetInterface(VoiceEngine* voiceEngine);
    virtual int Release() = 0;

    virtual int NumOfCodecs() = 0;
    virtual int GetCodec(int index, CodecInst& codec) = 0;
    virtual int SetSendCodec(int channel, const CodecInst& codec) = 0;
    virtual int GetSendCodec(int channel, CodecInst& codec) = 0;
    virtual int SetRecPayloadType(int channel, const CodecInst& codec) = 0;
    virtual int SetSendCNPayloadType(int channel, int type, PayloadFrequencies frequency = kFreq16000Hz) = 0;
    virtual int SetVADStatus(int channel, bool enable, VadModes mode = kVadConventional, bool disableDTX = false) = 0;

protected:
    virtual ~VoECodec() = default;
};

class VoENetwork {
public:
    static VoENetwork* GetInterface(VoiceEngine* voiceEngine);
    virtual int Release() = 0;

    // Marks the channel's RTP and RTCP packets with DSCP (0..63). An 802.1p priority and the
    // alternative socket option are not supported: priority must be default, useSetSockopt false.
    virtual int SetSendTOS(int channel, int DSCP, int priority = kVoEDefault, bool useSetSockopt = false) = 0;

protected:
    virtual ~VoENetwork() = default;
};

class VoERTP_RTCP {
public:
    static VoERTP_RTCP* GetInterface(VoiceEngine* voiceEngine);
    virtual int Release() = 0;

    virtual int SetRTCP_CNAME(int channel, const char cName[256]) = 0;
    virtual int GetRTCPStatistics(int channel, CallStatistics& stats) = 0;
    // The far end's last sender report (NTP time and RTP timestamp), our last played timestamp, and
    // what its last report block said of our stream.
    virtual int GetRemoteRTCPData(int channel, unsigned int& NTPHigh, unsigned int& NTPLow, unsigned int& timestamp,
                                  unsigned int& playoutTimestamp, unsigned int* jitter = nullptr,
                                  unsigned short* fractionLost = nullptr) = 0;
    virtual int GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                                 unsigned int& discardedPackets) = 0;

protected:
    virtual ~VoERTP_RTCP() = default;
};

class VoEDtmf {
public:
    static VoEDtmf* GetInterface(VoiceEngine* voiceEngine);
    virtual int Release() = 0;

    // Out of band: RFC 4733 events (0..255) on the telephone-event payload type; in band: the DTMF
    // tones of events 0..15 in place of the channel's audio.
    virtual int SendTelephoneEvent(int channel, int eventCode, bool outOfBand = true, int lengthMs = 160,
                                   int attenuationDb = 10) = 0;
    virtual int SetSendTelephoneEventPayloadType(int channel, unsigned char type) = 0;
    // Plays the DTMF tone of event 0..15 on the playout device, mixed with the calls' audio.
    virtual int PlayDtmfTone(int eventCode, int lengthMs = 200, int attenuationDb = 10) = 0;

protected:
    virtual ~VoEDtmf() = default;
};

// Processing of the recorded audio (echo cancellation with the playout as far end, noise
// suppression, gain control, voice activity) for the engine as a whole, and of each channel's
// received audio (noise suppression, gain control).
class VoEAudioProcessing {
public:
    static VoEAudioProcessing* GetInterface(VoiceEngine* voiceEngine);
    virtual int Release() = 0;

    virtual int SetNsStatus(bool enable, NsModes mode = kNsUnchanged) = 0;
    virtual int GetNsStatus(bool& enabled, NsModes& mode) = 0;
    virtual int SetAgcStatus(bool enable, AgcModes mode = kAgcUnchanged) = 0;
    virtual int GetAgcStatus(bool& enabled, AgcModes& mode) = 0;
    virtual int SetAgcConfig(AgcConfig config) = 0;
    virtual int GetAgcConfig(AgcConfig& config) = 0;
    virtual int SetEcStatus(bool enable, EcModes mode = kEcUnchanged) = 0;
    virtual int GetEcStatus(bool& enabled, EcModes& mode) = 0;
    virtual int SetRxNsStatus(int channel, bool enable, NsModes mode = kNsUnchanged) = 0;
    virtual int GetRxNsStatus(int channel, bool& enabled, NsModes& mode) = 0;
    virtual int SetRxAgcStatus(int channel, bool enable, AgcModes mode = kAgcUnchanged) = 0;
    virtual int GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) = 0;
    virtual int SetRxAgcConfig(int channel, AgcConfig config) = 0;
    virtual int GetRxAgcConfig(int channel, AgcConfig& config) = 0;
    // 1 when the last recorded frame held speech, 0 when not, -1 for an unknown channel. The
    // channel's voice-activity mode (VoECodec::SetVADStatus, 0..3) sets how readily speech is seen.
    virtual int VoiceActivityIndicator(int channel) = 0;

protected:
    virtual ~VoEAudioProcessing() = default;
};

// Device volumes on the scale 0..255, input mute and output scaling per channel, speech levels.
class VoEVolumeControl {
public:
    static VoEVolumeControl* GetInterface(VoiceEngine* voiceEngine);
    virtual int Release() = 0;

    virtual int SetSpeakerVolume(unsigned int volume) = 0;
    virtual int GetSpeakerVolume(unsigned int& volume) = 0;
    virtual int SetMicVolume(unsigned int volume) = 0;
    virtual int GetMicVolume(unsigned int& volume) = 0;
    // A muted channel sends silence; -1 mutes every channel.
    virtual int SetInputMute(int channel, bool enable) = 0;
    virtual int GetInputMute(int channel, bool& enabled) = 0;
    // Levels of the last frames: 0..9 and 0..32767; output of channel -1 is the mix.
    virtual int GetSpeechInputLevel(unsigned int& level) = 0;
    virtual int GetSpeechOutputLevel(int channel, unsigned int& level) = 0;
    virtual int GetSpeechInputLevelFullRange(unsigned int& level) = 0;
    virtual int GetSpeechOutputLevelFullRange(int channel, unsigned int& level) = 0;
    // 0.0..10.0, applied to the channel's playout.
    virtual int SetChannelOutputVolumeScaling(int channel, float scaling) = 0;
    virtual int GetChannelOutputVolumeScaling(int channel, float& scaling) = 0;

protected:
    virtual ~VoEVolumeControl() = default;
};

// The playout and recording devices, chosen by index, and the processor loads.
class VoEHardware {
public:
    static VoEHardware* GetInterface(VoiceEngine* voiceEngine);
    virtual int Release() = 0;

    virtual int GetNumOfPlayoutDevices(int& devices) = 0;
    virtual int GetNumOfRecordingDevices(int& devices) = 0;
    // Name and unique identifier of the device at index (-1: the server's default), each in a
    // 256-byte buffer, UTF-8.
    virtual int GetPlayoutDeviceName(int index, char strNameUTF8[256], char strGuidUTF8[256]) = 0;
    virtual int GetRecordingDeviceName(int index, char strNameUTF8[256], char strGuidUTF8[256]) = 0;
    // The index of the last listing (-1: the server's default); a running stream moves to it.
    virtual int SetPlayoutDevice(int index) = 0;
    virtual int SetRecordingDevice(int index, StereoChannel recordingChannel = kStereoBoth) = 0;
    // This process's share of the machine's processors, and the whole machine's load, in percent
    // since the previous call (or since the engine was made).
    virtual int GetCPULoad(int& loadPercent) = 0;
    virtual int GetSystemCPULoad(int& loadPercent) = 0;
    // Device changes (devices added or removed, defaults changed, the sound server lost or back)
    // go to one observer, on a thread of the device module; null removes it. After the call the
    // previous observer is no longer called.
    virtual int RegisterDeviceObserver(AudioDeviceObserver* observer) = 0;

protected:
    virtual ~VoEHardware() = default;
};

// SRTP and SRTCP (libsrtp2) per channel and direction: the crypto attribute's suite and session
// parameters (bits: 1 unencrypted SRTP, 2 unencrypted SRTCP, 4 unauthenticated SRTP) with the
// master key and salt as its inline key carries them, 16 bytes of key then 14 of salt (keyLength
// 30). The key is copied into the SRTP library and never reaches a log line or error text.
// While receive is enabled only packets that authenticate and are no replays are played; every
// other packet, plain RTP and RTCP among them, is counted and dropped.
class VoEEncryption {
public:
    static VoEEncryption* GetInterface(VoiceEngine* voiceEngine);
    virtual int Release() = 0;

    virtual int EnableSRTPSend(int channel, Utils::etCryptoSuite suite, int sessionParams, const unsigned char* key,
                               int keyLength) = 0;
    virtual int DisableSRTPSend(int channel) = 0;
    virtual int EnableSRTPReceive(int channel, Utils::etCryptoSuite suite, int sessionParams,
                                  const unsigned char* key, int keyLength) = 0;
    virtual int DisableSRTPReceive(int channel) = 0;

protected:
    virtual ~VoEEncryption() = default;
};

} // namespace webrtc
