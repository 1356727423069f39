// Audio frames handed to a channel and taken from it directly, in place of the audio devices: the
// way tests feed and hear a call; and the choice of the engine's own audio device.
#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtc {

class VoiceEngine;

namespace external {

// The device the engine makes for itself when VoEBase::Init is given none; read by the next Init.
// kNone: no device at all, audio only through PushFrame and PullFrame. The WAV files are those of
// CreateWavFileAudioDeviceModule.
enum class AudioDeviceKind { kPulseAudio, kNull, kWavFile, kNone };
int SetAudioDevice(VoiceEngine* engine, AudioDeviceKind kind, const char* inputWav = nullptr,
                   const char* outputWav = nullptr);

// Hands 10 ms of mono PCM at rateHz (8000 or 16000) to the channel's send path; it is resampled
// to the send codec's rate, encoded and sent when a packet is full. -1 when the channel does not
// exist, is not sending, or the frame is not 10 ms long.
int PushFrame(VoiceEngine* engine, int channel, const int16_t* pcm, size_t samples, int rateHz);

// Takes 10 ms of decoded playout at rateHz; silence while nothing has arrived. -1 when the
// channel does not exist or is not playing out.
int PullFrame(VoiceEngine* engine, int channel, int16_t* pcm, size_t samples, int rateHz);

// The nominal RTCP report interval of a channel in ms (5000 by default, as RFC 3550's minimum);
// tests shorten it so that reports come back within their time.
int SetRtcpInterval(VoiceEngine* engine, int channel, int intervalMs);

// Packets a channel received and dropped, by reason.
struct DroppedPacketCounts {
    unsigned int foreign = 0;         // from another address, or another port than the latched one
    unsigned int malformed = 0;       // lengths that do not hold, or too short for SRTP
    unsigned int unauthenticated = 0; // SRTP tag did not verify: altered, other key, or plain RTP
    unsigned int replayed = 0;        // SRTP index seen before or too old
};
int GetDroppedPackets(VoiceEngine* engine, int channel, DroppedPacketCounts& counts);

// The rate (8000 or 16000) that the recorded audio was last processed at: 8 kHz while every
// sending channel has a narrowband send codec, 16 kHz otherwise. -1 without an engine.
int GetCaptureProcessingRate(VoiceEngine* engine);

} // namespace external
} // namespace webrtc
