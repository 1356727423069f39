/*
 * Wraps the WebRTC audio processing module for the microphone's path and for received audio, and
 * meters speech level. On the capture side a setter applies its value at once if the module exists
 * and then keeps it; Ready() makes the module on first need and replays the kept values.
 * ProcessRecorded and AnalyzePlayout share that module, one lock and one frame buffer, and the
 * rate of the recorded frames decides whether the playout is resampled. The receive side makes its
 * module when noise suppression or gain is first switched on, and leaves audio untouched while
 * both are off.
 */
#include "VoiceProcessing.h"

#include "webrtc/modules/audio_processing/include/audio_processing.h"
#include "webrtc/modules/interface/module_common_types.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mediaengine {

namespace {

using webrtc::AudioProcessing;

webrtc::NoiseSuppression::Level NsLevel(int level)
{
    static const webrtc::NoiseSuppression::Level kLevels[] = {
        webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate, webrtc::NoiseSuppression::kHigh,
        webrtc::NoiseSuppression::kVeryHigh};
    // Clamping keeps the index inside the table: level 7 reads as 3 (very high), -1 as 0 (low).
    return kLevels[std::clamp(level, 0, 3)];
}

webrtc::GainControl::Mode AgcMode(GainMode mode)
{
    switch (mode) {
    case GainMode::kAdaptiveAnalog:
        return webrtc::GainControl::kAdaptiveAnalog;
    case GainMode::kAdaptiveDigital:
        return webrtc::GainControl::kAdaptiveDigital;
    case GainMode::kFixedDigital:
        // Leaves the switch for the last return, which also gives a value outside the enum a
        // defined result.
        break;
    }
    return webrtc::GainControl::kFixedDigital;
}

// Input, output and playout streams all get the same rate and one channel, so AnalyzePlayout has
// to deliver its frames at the capture rate.
bool InitializeAt(AudioProcessing& apm, int rate)
{
    return apm.Initialize(rate, rate, rate, AudioProcessing::kMono, AudioProcessing::kMono, AudioProcessing::kMono) ==
           AudioProcessing::kNoError;
}

// The caller owns the returned pointer, which may be null; both users put it straight into a
// unique_ptr. The config takes ownership of the option objects allocated here.
AudioProcessing* MakeProcessing()
{
    webrtc::Config config;
    // The playout-to-microphone delay of a desktop is not known well: the canceller finds it.
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    AudioProcessing* apm = AudioProcessing::Create(config);
    if (apm)
        InitializeAt(*apm, kProcessingRate);
    return apm;
}

// The chain stops at the first value the library refuses and then returns false. Enable(true)
// comes last, so gain control is not switched on by a call whose settings were refused. When
// disabling, the other settings are ignored.
bool ApplyGain(AudioProcessing& apm, const GainSettings& s)
{
    webrtc::GainControl* agc = apm.gain_control();
    if (!s.enabled)
        return agc->Enable(false) == 0;
    return agc->set_mode(AgcMode(s.mode)) == 0 && agc->set_analog_level_limits(0, 255) == 0 &&
           agc->set_target_level_dbfs(s.targetLevelDbfs) == 0 &&
           agc->set_compression_gain_db(s.compressionGainDb) == 0 && agc->enable_limiter(s.limiter) == 0 &&
           agc->Enable(true) == 0;
}

void Fill(webrtc::AudioFrame& frame, const int16_t* pcm, int rate = kProcessingRate)
{
    // 10 ms of samples: 160 at 16000 Hz, 80 at 8000 Hz. pcm must hold at least that many.
    const size_t samples = static_cast<size_t>(rate / 100);
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = samples;
    std::copy(pcm, pcm + samples, frame.data_);
}

} // namespace

void Resample10ms(const int16_t* in, int inRate, int16_t* out, int outRate)
{
    if (inRate == outRate) {
        std::copy(in, in + inRate / 100, out);
    } else if (inRate == 16000) {
        // 160 samples become 80: a pair of 100 and 200 gives 150. The sum is computed as int, so
        // two loud samples cannot overflow 16 bits.
        for (int i = 0; i < 80; ++i)
            out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
    } else {
        for (int i = 0; i < 80; ++i) {
            // The last sample has no right neighbour within the frame, so it is repeated. Inputs
            // 10, 20 come out as 10, 15, 20 and so on; no state is carried to the next frame.
            const int next = i + 1 < 80 ? in[i + 1] : in[i];
            out[2 * i] = in[i];
            out[2 * i + 1] = static_cast<int16_t>((in[i] + next) / 2);
        }
    }
}

struct CaptureProcessing::Impl {
    // Made when the device first plays or records (a call or a tone), not with the engine: the
    // settings given before are kept here and put in force then.
    std::unique_ptr<AudioProcessing> apm;
    // Set once when making the module fails. Ready() then returns null without another try, and
    // the setters return false.
    bool failed = false;
    // Scratch buffer for both the recorded and the playout path. Its contents matter only while
    // the lock is held, so results must be copied out before the lock is released.
    webrtc::AudioFrame frame;
    EchoControl echo = EchoControl::kOff;
    bool ns = false;
    int nsLevel = 0;
    GainSettings gain;
    int likelihood = 0;

    // The module, made on the first call; under the object's lock. Null when it could not be made.
    AudioProcessing* Ready();
};

namespace {

// Indexed by the 0..3 value of SetVoiceLikelihood. The order runs from the most to the least
// likely to report speech, so the index can't be replaced by a cast to the library's enum.
const webrtc::VoiceDetection::Likelihood kLikelihoods[] = {
    webrtc::VoiceDetection::kHighLikelihood, webrtc::VoiceDetection::kModerateLikelihood,
    webrtc::VoiceDetection::kLowLikelihood, webrtc::VoiceDetection::kVeryLowLikelihood};

bool ApplyEcho(AudioProcessing& apm, EchoControl control)
{
    // The full canceller and the mobile one exclude each other.
    if (control == EchoControl::kOff)
        return apm.echo_cancellation()->Enable(false) == 0 && apm.echo_control_mobile()->Enable(false) == 0;
    if (control == EchoControl::kMobile)
        return apm.echo_cancellation()->Enable(false) == 0 && apm.echo_control_mobile()->Enable(true) == 0;
    const auto level = control == EchoControl::kAecHigh ? webrtc::EchoCancellation::kHighSuppression
                                                        : webrtc::EchoCancellation::kModerateSuppression;
    // The mobile canceller goes off before the full one goes on, so the two are never enabled
    // together; the kMobile branch does the same the other way round.
    return apm.echo_control_mobile()->Enable(false) == 0 && apm.echo_cancellation()->set_suppression_level(level) == 0 &&
           apm.echo_cancellation()->Enable(true) == 0;
}

bool ApplyNoise(AudioProcessing& apm, bool enabled, int level)
{
    if (!enabled)
        return apm.noise_suppression()->Enable(false) == 0;
    return apm.noise_suppression()->set_level(NsLevel(level)) == 0 && apm.noise_suppression()->Enable(true) == 0;
}

} // namespace

CaptureProcessing::CaptureProcessing() : m_impl(std::make_unique<Impl>()) {}

CaptureProcessing::~CaptureProcessing() = default;

// The caller must hold m_mutex, since this reads and writes apm, failed and the kept settings
// without locking.
AudioProcessing* CaptureProcessing::Impl::Ready()
{
    if (apm || failed)
        return apm.get();
    apm.reset(MakeProcessing());
    // Without a module nothing is processed and every later setting is refused.
    failed = apm == nullptr;
    if (failed)
        return nullptr;
    // Each setting was checked when given: the module takes every value the setters let through.
    apm->voice_detection()->Enable(true);
    apm->voice_detection()->set_likelihood(kLikelihoods[likelihood]);
    apm->high_pass_filter()->Enable(true);
    ApplyEcho(*apm, echo);
    // nsLevel is kept as it was given, without a range check; NsLevel clamps it when it is
    // applied.
    ApplyNoise(*apm, ns, nsLevel);
    ApplyGain(*apm, gain);
    return apm.get();
}

void CaptureProcessing::Prepare()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_impl->Ready();
}

// Before the module exists the value is just stored and true is returned. Once it exists, the
// library must accept the value first, so a refusal leaves the kept one unchanged.
bool CaptureProcessing::SetEchoControl(EchoControl control)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_impl->failed || (m_impl->apm && !ApplyEcho(*m_impl->apm, control)))
        return false;
    m_impl->echo = control;
    return true;
}

bool CaptureProcessing::SetNoiseSuppression(bool enabled, int level)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_impl->failed || (m_impl->apm && !ApplyNoise(*m_impl->apm, enabled, level)))
        return false;
    m_impl->ns = enabled;
    m_impl->nsLevel = level;
    return true;
}

bool CaptureProcessing::SetGain(const GainSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The module's ranges, checked here too for a setting kept until the module is made.
    const bool inRange = settings.targetLevelDbfs >= 0 && settings.targetLevelDbfs <= 31 &&
                         settings.compressionGainDb >= 0 && settings.compressionGainDb <= 90;
    // The range check comes before the module is touched: a compression gain of 95 is refused
    // whether or not the module exists.
    if (m_impl->failed || !inRange || (m_impl->apm && !ApplyGain(*m_impl->apm, settings)))
        return false;
    m_impl->gain = settings;
    return true;
}

bool CaptureProcessing::SetVoiceLikelihood(int likelihood)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_impl->failed || likelihood < 0 || likelihood > 3)
        return false;
    if (m_impl->apm && m_impl->apm->voice_detection()->set_likelihood(kLikelihoods[likelihood]) != 0)
        return false;
    m_impl->likelihood = likelihood;
    return true;
}

// False means either no speech or a failure, and the caller can't tell them apart. If processing
// fails, pcm and micLevel keep their values, because the module works on a copy in the frame.
bool CaptureProcessing::ProcessRecorded(int16_t* pcm, int delayMs, int& micLevel, int rateHz)
{
    if (rateHz != 8000 && rateHz != 16000)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    AudioProcessing* apm = m_impl->Ready();
    if (!apm)
        return false;
    // A new rate starts the filters afresh (the echo path is learnt again); the settings stay.
    if (rateHz != m_rate.load()) {
        if (!InitializeAt(*apm, rateHz))
            return false;
        // Stored only after the module accepted the rate, so a failed switch is tried again on the
        // next frame. The atomic lets Rate() read it without the lock.
        m_rate.store(rateHz);
    }
    webrtc::AudioFrame& frame = m_impl->frame;
    Fill(frame, pcm, rateHz);
    // The delay and the analog level describe the frame about to be processed, so they are set
    // before ProcessStream. A delay of 620 ms is passed as 500.
    apm->set_stream_delay_ms(std::clamp(delayMs, 0, 500));
    const bool analog = m_impl->gain.enabled && m_impl->gain.mode == GainMode::kAdaptiveAnalog;
    if (analog)
        apm->gain_control()->set_stream_analog_level(std::clamp(micLevel, 0, 255));
    if (apm->ProcessStream(&frame) != AudioProcessing::kNoError)
        return false;
    std::copy(frame.data_, frame.data_ + rateHz / 100, pcm);
    // The level the module wants is read after ProcessStream, as this frame may have changed it.
    // In the digital modes micLevel is left alone.
    if (analog)
        micLevel = apm->gain_control()->stream_analog_level();
    return apm->voice_detection()->stream_has_voice();
}

// With both cancellers off the far end is of no use, so the frame is dropped, though the module
// has been made by then. pcm must hold 160 samples.
void CaptureProcessing::AnalyzePlayout(const int16_t* pcm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AudioProcessing* apm = m_impl->Ready();
    if (!apm || !(apm->echo_cancellation()->is_enabled() || apm->echo_control_mobile()->is_enabled()))
        return;
    const int rate = m_rate.load();
    if (rate == kProcessingRate) {
        Fill(m_impl->frame, pcm);
    } else {
        // 80 samples are enough: ProcessRecorded accepts just 8000 and 16000, so any rate reaching
        // this branch is 8000.
        int16_t narrow[kProcessingFrame / 2];
        Resample10ms(pcm, kProcessingRate, narrow, rate);
        Fill(m_impl->frame, narrow, rate);
    }
    apm->AnalyzeReverseStream(&m_impl->frame);
}

// No failure flag here, unlike on the capture side: if making the module fails, the next call that
// switches something on tries again. ns and agc mirror what the module last accepted, so Process
// can tell whether there is work.
struct ReceiveProcessing::Impl {
    std::unique_ptr<AudioProcessing> apm; // made when first enabled
    webrtc::AudioFrame frame;
    bool ns = false;
    bool agc = false;
};

ReceiveProcessing::ReceiveProcessing() : m_impl(std::make_unique<Impl>()) {}
ReceiveProcessing::~ReceiveProcessing() = default;

bool ReceiveProcessing::SetNoiseSuppression(bool enabled, int level)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Made only when something is switched on: most channels process nothing.
    if (!enabled && !m_impl->apm) {
        m_impl->ns = false;
        return true;
    }
    if (!m_impl->apm)
        m_impl->apm.reset(MakeProcessing());
    AudioProcessing* apm = m_impl->apm.get();
    if (!apm)
        return false;
    const bool ok = enabled ? apm->noise_suppression()->set_level(NsLevel(level)) == 0 &&
                                  apm->noise_suppression()->Enable(true) == 0
                            : apm->noise_suppression()->Enable(false) == 0;
    if (ok)
        m_impl->ns = enabled;
    return ok;
}

// Settings given while disabled and without a module are not kept, so the enabling call must carry
// the full set. Value ranges are left to the library, whose refusal comes back as false.
bool ReceiveProcessing::SetGain(const GainSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!settings.enabled && !m_impl->apm) {
        m_impl->agc = false;
        return true;
    }
    if (!m_impl->apm)
        m_impl->apm.reset(MakeProcessing());
    if (!m_impl->apm)
        return false;
    // No volume to turn on the receive side: analog control works digitally here.
    GainSettings digital = settings;
    if (digital.mode == GainMode::kAdaptiveAnalog)
        digital.mode = GainMode::kAdaptiveDigital;
    if (!ApplyGain(*m_impl->apm, digital))
        return false;
    m_impl->agc = settings.enabled;
    return true;
}

bool ReceiveProcessing::Active()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_impl->ns || m_impl->agc;
}

// Expects 160 samples at 16 kHz. If the module reports an error, pcm keeps the unprocessed audio.
void ReceiveProcessing::Process(int16_t* pcm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_impl->apm || !(m_impl->ns || m_impl->agc))
        return;
    Fill(m_impl->frame, pcm);
    m_impl->apm->set_stream_delay_ms(0);
    if (m_impl->apm->ProcessStream(&m_impl->frame) == AudioProcessing::kNoError)
        std::copy(m_impl->frame.data_, m_impl->frame.data_ + kProcessingFrame, pcm);
}

// Counts calls, not samples: with 10 ms frames the published values change on every tenth call and
// hold the previous result in between.
void SpeechLevel::Update(const int16_t* pcm, size_t samples)
{
    for (size_t i = 0; i < samples; ++i)
        m_peak = std::max(m_peak, std::abs(static_cast<int>(pcm[i])));
    if (++m_frames < 10)
        return;
    // The absolute value of -32768 is 32768 as an int, one above the top of the range, so it is
    // capped.
    const int peak = std::min(m_peak, 32767);
    m_fullRange = static_cast<unsigned int>(peak);
    // 0..9 in steps of 5 dB from -45 dBFS up, 0 below.
    const double db = 20 * std::log10(std::max(peak, 1) / 32767.0);
    // A peak of 1000 is about -30.3 dB, and (-30.3 + 50) / 5 = 3.9 gives level 3. Full scale gives
    // 10, clamped to 9. Silence is counted as a peak of 1, which avoids the logarithm of zero and
    // ends at 0.
    m_level = static_cast<unsigned int>(std::clamp(static_cast<int>(std::floor((db + 50) / 5)), 0, 9));
    m_frames = 0;
    m_peak = 0;
}

} // namespace mediaengine
