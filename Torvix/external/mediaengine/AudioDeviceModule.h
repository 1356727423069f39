// The engine's audio device module: what plays out the mixed calls and records the microphone.
// Every device works in 10 ms frames of mono 16-bit PCM at 16 kHz and calls the engine's transport
// from a thread of its own. Three devices exist: PulseAudio (the user's own server, never system
// mode), a null device (silence in, nothing out) and a WAV-file device (input from a file, output
// to a file), the last two for tests and for machines without sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace webrtc {

constexpr int kAdmMaxDeviceNameSize = 256;
constexpr int kAdmMaxGuidSize = 256;
constexpr int kAdmSampleRate = 16000;
constexpr size_t kAdmFrameSamples = 160; // 10 ms

class AudioTransport {
public:
    // 10 ms recorded; delayMs estimates playout plus recording latency (for echo cancellation).
    virtual void RecordedDataIsAvailable(const int16_t* pcm, size_t samples, int delayMs) = 0;
    // 10 ms to play.
    virtual void NeedMorePlayData(int16_t* pcm, size_t samples) = 0;

protected:
    ~AudioTransport() = default;
};

enum class AudioDeviceChange {
    kDevicesChanged,       // a playout or recording device came or went
    kDefaultInputChanged,  // the server's default recording device changed
    kDefaultOutputChanged, // the server's default playout device changed
    kServerLost,           // the sound server went away; reconnection is under way
    kServerBack,           // connected again; the device lists may differ
};

class AudioDeviceObserver {
public:
    virtual void OnAudioDeviceChange(AudioDeviceChange change) = 0;

protected:
    ~AudioDeviceObserver() = default;
};

// Operations return 0 or -1. No operation blocks longer than the module's time-out.
class AudioDeviceModule {
public:
    virtual ~AudioDeviceModule() = default;

    virtual int32_t Init() = 0;
    virtual int32_t Terminate() = 0;
    // The engine's transport; null removes it. On return the previous one is no longer called.
    virtual int32_t RegisterAudioCallback(AudioTransport* transport) = 0;
    // Device changes, delivered on a thread that may call back into the module; null removes it.
    virtual int32_t RegisterDeviceObserver(AudioDeviceObserver* observer) = 0;

    // Device lists, taken afresh by each count; names and identifiers refer to the last count.
    virtual int16_t PlayoutDevices() = 0;
    virtual int16_t RecordingDevices() = 0;
    // index -1: the server's default device.
    virtual int32_t PlayoutDeviceName(int index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) = 0;
    virtual int32_t RecordingDeviceName(int index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) = 0;
    // index -1 follows the server's default; a running stream moves to the new device.
    virtual int32_t SetPlayoutDevice(int index) = 0;
    virtual int32_t SetRecordingDevice(int index) = 0;

    virtual int32_t StartPlayout() = 0;
    virtual int32_t StopPlayout() = 0;
    virtual bool Playing() const = 0;
    virtual int32_t StartRecording() = 0;
    virtual int32_t StopRecording() = 0;
    virtual bool Recording() const = 0;

    // 0..255 (255: unity, the device's nominal volume).
    virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
    virtual int32_t SpeakerVolume(uint32_t& volume) = 0;
    virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
    virtual int32_t MicrophoneVolume(uint32_t& volume) = 0;
};

std::unique_ptr<AudioDeviceModule> CreatePulseAudioDeviceModule();
std::unique_ptr<AudioDeviceModule> CreateNullAudioDeviceModule();
// Input read from a mono 16-bit WAV file at 16 kHz (silence after its end; empty path: silence),
// output written to a WAV file of the same kind (empty path: none). Runs in real time; the output
// file is complete after StopPlayout or Terminate. Volumes are applied as digital gain.
std::unique_ptr<AudioDeviceModule> CreateWavFileAudioDeviceModule(const std::string& inputPath,
                                                                  const std::string& outputPath);

} // namespace webrtc
