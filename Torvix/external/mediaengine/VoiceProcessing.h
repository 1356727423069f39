// Audio processing over webrtc-audio-processing, kept apart from the engine's interface headers
// (the library declares types of the same names). Every frame is 10 ms of mono PCM, at 16 kHz
// unless said otherwise; the microphone's path also runs at 8 kHz for narrowband calls.
// Each object serialises its own calls: the recording and playout threads and the engine's API
// may use one object at once.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace mediaengine {

constexpr int kProcessingRate = 16000;
constexpr size_t kProcessingFrame = 160;

// 10 ms between 8 and 16 kHz (or copied at one rate): pairs averaged down, neighbours interpolated
// up. inRate and outRate are each 8000 or 16000.
void Resample10ms(const int16_t* in, int inRate, int16_t* out, int outRate);

// The library's own settings that the engine's modes map onto.
enum class EchoControl { kOff, kAecModerate, kAecHigh, kMobile };
enum class GainMode { kAdaptiveAnalog, kAdaptiveDigital, kFixedDigital };
struct GainSettings {
    bool enabled = false;
    GainMode mode = GainMode::kAdaptiveAnalog;
    int targetLevelDbfs = 3; // 0..31 below full scale
    int compressionGainDb = 9;
    bool limiter = true;
};

// The microphone's path: echo cancellation against the playout, noise suppression, gain control
// and voice detection.
class CaptureProcessing {
public:
    CaptureProcessing();
    ~CaptureProcessing();
    CaptureProcessing(const CaptureProcessing&) = delete;
    CaptureProcessing& operator=(const CaptureProcessing&) = delete;

    bool SetEchoControl(EchoControl control);
    // level 0 (low) .. 3 (very high)
    bool SetNoiseSuppression(bool enabled, int level);
    bool SetGain(const GainSettings& settings);
    // 0: speech seen most readily .. 3: least
    bool SetVoiceLikelihood(int likelihood);

    // Processes one recorded frame in place, 10 ms at rateHz (8000 or 16000): the module follows
    // the rate of the frames it is given, its settings kept. micLevel (0..255) is the device's
    // microphone volume, changed where analog gain control wants it otherwise. Returns whether the
    // frame held speech.
    bool ProcessRecorded(int16_t* pcm, int delayMs, int& micLevel, int rateHz = kProcessingRate);
    // The far end, as played out: 10 ms at 16 kHz, analysed at the rate the recorded frames run at.
    void AnalyzePlayout(const int16_t* pcm);
    // The rate the module runs at now (16 kHz until a recorded frame says otherwise).
    int Rate() const { return m_rate.load(); }
    // Makes the library's module, with the settings given so far, if not made yet: the engine calls
    // it before the device first plays or records, so that no audio thread makes it (the frames
    // would make it on their own otherwise). A start that makes no call never loads the library.
    void Prepare();

private:
    struct Impl;
    std::mutex m_mutex;
    std::unique_ptr<Impl> m_impl;
    std::atomic<int> m_rate{kProcessingRate}; // the module's; changed under m_mutex
};

// One channel's received audio: noise suppression and gain control.
class ReceiveProcessing {
public:
    ReceiveProcessing();
    ~ReceiveProcessing();
    ReceiveProcessing(const ReceiveProcessing&) = delete;
    ReceiveProcessing& operator=(const ReceiveProcessing&) = delete;

    bool SetNoiseSuppression(bool enabled, int level);
    bool SetGain(const GainSettings& settings);
    bool Active();
    void Process(int16_t* pcm);

private:
    struct Impl;
    std::mutex m_mutex;
    std::unique_ptr<Impl> m_impl;
};

// Speech level of the last 100 ms of frames: 0..9 and 0..32767 (the peak). Updated by one
// thread, read by any.
class SpeechLevel {
public:
    void Update(const int16_t* pcm, size_t samples);
    unsigned int Level() const { return m_level; }
    unsigned int FullRange() const { return m_fullRange; }

private:
    int m_frames = 0;
    int m_peak = 0;
    std::atomic<unsigned int> m_level{0};
    std::atomic<unsigned int> m_fullRange{0};
};

} // namespace mediaengine
