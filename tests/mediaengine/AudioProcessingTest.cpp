// The recorded audio's processing on the WAV-file device: the microphone comes from a file, the
// far end is a peer that sends u-law in real time, and what the engine sends back is measured.
#include "AudioTestSupport.h"
#include "external/mediaengine/VoiceProcessing.h"

#include <cmath>
#include <random>

using namespace metest;

namespace {

constexpr int kRate = 16000;

// A periodic sum of tones (its period 10 ms): any delayed copy of it is the same sum with other
// phases, so a microphone file can hold the echo of a playout whose start is not known exactly.
std::vector<int16_t> MultiTone(int rate, int frames, double dbfs, int delaySamples)
{
    static const double kHz[] = {300, 700, 1100, 1700, 2300};
    const double amp = 32767.0 * std::pow(10, dbfs / 20) / 5;
    std::vector<int16_t> pcm(static_cast<size_t>(rate / 100 * frames));
    for (size_t i = 0; i < pcm.size(); ++i) {
        double v = 0;
        for (double hz : kHz)
            v += amp * std::sin(2 * M_PI * hz * (static_cast<double>(i) - delaySamples) / rate);
        pcm[i] = static_cast<int16_t>(std::lround(v));
    }
    return pcm;
}

struct Session {
    std::vector<int16_t> sent;    // what the engine sent, at 8 kHz
    std::vector<int> voice;       // the activity indicator every 50 ms
};

// Runs a call for `ms` on the WAV device with `mic` as the microphone while the far end sends
// what `farEnd` makes; `configure` sets the processing first.
Session RunCall(const std::vector<int16_t>& mic, std::function<void(int16_t*)> farEnd,
                const std::function<void(webrtc::VoEAudioProcessing*, int channel)>& configure, int ms)
{
    TempDir tmp;
    const std::string in = tmp.Path() + "/mic.wav";
    SaveWav(in, mic, kRate);
    auto device = webrtc::CreateWavFileAudioDeviceModule(in, tmp.Path() + "/speaker.wav");
    Session result;
    Engine e(device.get());
    webrtc::VoEAudioProcessing* apm = webrtc::VoEAudioProcessing::GetInterface(e.engine);
    int port = 0;
    const int ch = e.Channel(port);
    PcmuPeer peer(port, std::move(farEnd));
    EXPECT_EQ(0, e.codec->SetSendCodec(ch, Codec("PCMU", 0, 8000, 160, 64000)));
    EXPECT_EQ(0, e.base->SetSendDestination(ch, peer.Port(), "127.0.0.1"));
    configure(apm, ch);
    EXPECT_EQ(0, e.base->StartReceive(ch));
    EXPECT_EQ(0, e.base->StartPlayout(ch));
    EXPECT_EQ(0, e.base->StartSend(ch));
    for (int t = 0; t < ms; t += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        result.voice.push_back(apm->VoiceActivityIndicator(ch));
    }
    EXPECT_EQ(0, e.base->StopSend(ch));
    result.sent = peer.Received();
    apm->Release();
    return result;
}

void Silence(int16_t* pcm) { std::fill(pcm, pcm + 160, int16_t{0}); }

} // namespace

TEST(AudioProcessing, EchoCancellationLowersTheEchoOfThePlayout)
{
    // The far end plays the sum of tones at -12 dBFS; the microphone hears it 10 dB weaker and
    // 23 ms late.
    const std::vector<int16_t> mic = MultiTone(kRate, 700, -22, 368);
    auto farEnd = [tone = MultiTone(8000, 2, -12, 0), at = size_t{0}](int16_t* pcm) mutable {
        for (int i = 0; i < 160; ++i, at = (at + 1) % tone.size())
            pcm[i] = tone[at];
    };
    auto echo = [&](bool on) {
        const Session s = RunCall(mic, farEnd, [&](webrtc::VoEAudioProcessing* apm, int) {
            EXPECT_EQ(0, apm->SetEcStatus(on, webrtc::kEcAec));
        }, 5000);
        const std::vector<int16_t> tail = Tail(s.sent, 8000);
        EXPECT_EQ(8000u, tail.size());
        return tail.empty() ? 0.0 : LevelDb(tail);
    };
    const double off = echo(false);
    const double on = echo(true);
    EXPECT_NEAR(-32, off, 3) << "the echo as recorded (five tones: RMS 10 dB below the peak)";
    EXPECT_LT(on, off - 15) << "off " << off << " dB, on " << on << " dB";
}

TEST(AudioProcessing, NoiseSuppressionLowersNoiseAndKeepsTheTone)
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 32767 * std::pow(10, -30 / 20.0));
    // The tone comes in bursts (300 ms of 500), as speech would: a steady tone is noise to the
    // suppressor.
    std::vector<int16_t> mic = ToneSamples(1000, -20, kRate, 400);
    for (size_t i = 0; i < mic.size(); ++i) {
        if (i % 8000 >= 4800)
            mic[i] = 0;
        mic[i] = static_cast<int16_t>(std::clamp(mic[i] + noise(random), -32768.0, 32767.0));
    }
    auto measure = [&](bool on, double& tone, double& rest) {
        const Session s = RunCall(mic, Silence, [&](webrtc::VoEAudioProcessing* apm, int) {
            EXPECT_EQ(0, apm->SetNsStatus(on, webrtc::kNsHighSuppression));
        }, 3000);
        const std::vector<int16_t> tail = Tail(s.sent, 16000);
        ASSERT_EQ(16000u, tail.size());
        // 50 ms windows: the loudest hold the bursts, the quietest the noise between them.
        std::vector<double> levels;
        for (size_t at = 0; at + 400 <= tail.size(); at += 80)
            levels.push_back(LevelDb(std::vector<int16_t>(tail.begin() + at, tail.begin() + at + 400)));
        std::sort(levels.begin(), levels.end());
        rest = levels[levels.size() / 10];
        tone = levels[levels.size() * 9 / 10];
    };
    double toneOff = 0, restOff = 0, toneOn = 0, restOn = 0;
    measure(false, toneOff, restOff);
    measure(true, toneOn, restOn);
    EXPECT_LT(restOn, restOff - 6) << "noise " << restOff << " dB off, " << restOn << " dB on";
    EXPECT_NEAR(toneOff, toneOn, 3);
}

// The fixed digital mode: the adaptive ones raise their gain over many seconds of speech.
TEST(AudioProcessing, GainControlBringsAQuietToneTowardsItsTarget)
{
    const std::vector<int16_t> mic = ToneSamples(1000, -40, kRate, 500);
    auto level = [&](bool on) {
        const Session s = RunCall(mic, Silence, [&](webrtc::VoEAudioProcessing* apm, int) {
            webrtc::AgcConfig config;
            config.targetLeveldBOv = 6;
            config.digitalCompressionGaindB = 30;
            config.limiterEnable = true;
            EXPECT_EQ(0, apm->SetAgcConfig(config));
            EXPECT_EQ(0, apm->SetAgcStatus(on, webrtc::kAgcFixedDigital));
        }, 3000);
        const std::vector<int16_t> tail = Tail(s.sent, 8000);
        EXPECT_EQ(8000u, tail.size());
        return tail.empty() ? -100.0 : LevelDb(tail);
    };
    const double off = level(false);
    const double on = level(true);
    EXPECT_NEAR(-43, off, 2);
    EXPECT_GT(on, off + 20);
    EXPECT_LT(on, -6 - 3) << "not above the target (a sine's RMS lies 3 dB below its peak)";
}

TEST(AudioProcessing, ActivityIndicatorFollowsToneAndSilence)
{
    // Two seconds of tone, then silence.
    std::vector<int16_t> mic = ToneSamples(440, -15, kRate, 200);
    mic.resize(mic.size() * 2, 0);
    const Session s = RunCall(mic, Silence, [](webrtc::VoEAudioProcessing*, int) {}, 3500);
    ASSERT_GE(s.voice.size(), 60u);
    const int duringTone = static_cast<int>(std::count(s.voice.begin() + 10, s.voice.begin() + 35, 1));
    const int duringSilence = static_cast<int>(std::count(s.voice.begin() + 50, s.voice.begin() + 60, 1));
    EXPECT_GT(duringTone, 20) << "of 25";
    EXPECT_EQ(0, duringSilence);
}

TEST(AudioProcessing, ModesAndSettingsAreKeptAndCheckedPerEngineAndChannel)
{
    auto device = webrtc::CreateNullAudioDeviceModule();
    Engine e(device.get());
    webrtc::VoEAudioProcessing* apm = webrtc::VoEAudioProcessing::GetInterface(e.engine);
    int port = 0;
    const int ch = e.Channel(port);
    bool enabled = false;
    webrtc::EcModes ec;
    ASSERT_EQ(0, apm->SetEcStatus(true, webrtc::kEcAecm));
    ASSERT_EQ(0, apm->SetEcStatus(true)); // unchanged mode
    ASSERT_EQ(0, apm->GetEcStatus(enabled, ec));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(webrtc::kEcAecm, ec);
    EXPECT_EQ(-1, apm->SetEcStatus(true, static_cast<webrtc::EcModes>(5)));
    EXPECT_EQ(webrtc::VE_INVALID_ARGUMENT, e.base->LastError());
    webrtc::NsModes ns;
    for (int mode = 1; mode <= 6; ++mode)
        EXPECT_EQ(0, apm->SetNsStatus(true, static_cast<webrtc::NsModes>(mode))) << mode;
    ASSERT_EQ(0, apm->GetNsStatus(enabled, ns));
    EXPECT_EQ(webrtc::kNsVeryHighSuppression, ns);
    for (int mode = 1; mode <= 4; ++mode)
        EXPECT_EQ(0, apm->SetAgcStatus(true, static_cast<webrtc::AgcModes>(mode))) << mode;
    webrtc::AgcConfig config;
    config.targetLeveldBOv = 32;
    EXPECT_EQ(-1, apm->SetAgcConfig(config));
    config.targetLeveldBOv = 31;
    config.digitalCompressionGaindB = 90;
    EXPECT_EQ(0, apm->SetAgcConfig(config));

    ASSERT_EQ(0, apm->SetRxNsStatus(ch, true, webrtc::kNsLowSuppression));
    ASSERT_EQ(0, apm->SetRxAgcStatus(ch, true, webrtc::kAgcAdaptiveAnalog));
    ASSERT_EQ(0, apm->SetRxAgcConfig(ch, config));
    webrtc::AgcModes agc;
    ASSERT_EQ(0, apm->GetRxNsStatus(ch, enabled, ns));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(webrtc::kNsLowSuppression, ns);
    ASSERT_EQ(0, apm->GetRxAgcStatus(ch, enabled, agc));
    EXPECT_EQ(webrtc::kAgcAdaptiveAnalog, agc);
    webrtc::AgcConfig read;
    ASSERT_EQ(0, apm->GetRxAgcConfig(ch, read));
    EXPECT_EQ(31, read.targetLeveldBOv);
    EXPECT_EQ(-1, apm->SetRxNsStatus(ch + 7, true));
    EXPECT_EQ(webrtc::VE_CHANNEL_NOT_VALID, e.base->LastError());
    EXPECT_EQ(-1, apm->VoiceActivityIndicator(ch + 7));
    EXPECT_EQ(0, apm->VoiceActivityIndicator(ch)); // not sending
    apm->Release();
}

// The capture path keeps its settings until the device first records: a gain outside the module's
// ranges is refused when given, as the module itself would refuse it, and one taken then is in force
// from the first frame.
TEST(AudioProcessing, CaptureSettingsAreCheckedBeforeTheModuleIsMade)
{
    const struct {
        int target, compression;
        bool taken;
    } cases[] = {{3, 9, true}, {0, 0, true}, {31, 90, true}, {32, 9, false}, {-1, 9, false}, {3, 91, false}, {3, -1, false}};
    for (const auto& c : cases) {
        mediaengine::CaptureProcessing capture;
        mediaengine::GainSettings gain;
        gain.enabled = true;
        gain.mode = mediaengine::GainMode::kFixedDigital;
        gain.targetLevelDbfs = c.target;
        gain.compressionGainDb = c.compression;
        EXPECT_EQ(capture.SetGain(gain), c.taken) << c.target << " " << c.compression;
    }
    mediaengine::CaptureProcessing capture;
    EXPECT_FALSE(capture.SetVoiceLikelihood(4));
    EXPECT_TRUE(capture.SetVoiceLikelihood(3));
    mediaengine::GainSettings gain;
    gain.enabled = true;
    gain.mode = mediaengine::GainMode::kFixedDigital;
    gain.compressionGainDb = 30;
    ASSERT_TRUE(capture.SetGain(gain));
    // A quiet tone comes out louder from the first frames on: the module was made with the gain.
    std::vector<int16_t> frame(mediaengine::kProcessingFrame);
    int peakIn = 0, peakOut = 0;
    for (int f = 0; f < 20; ++f) {
        for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<int16_t>(100 * std::sin(2 * M_PI * 500 * (f * frame.size() + i) / 16000.0));
            peakIn = std::max(peakIn, std::abs(static_cast<int>(frame[i])));
        }
        int level = 0;
        capture.ProcessRecorded(frame.data(), 0, level);
        for (int16_t s : frame)
            peakOut = std::max(peakOut, std::abs(static_cast<int>(s)));
    }
    EXPECT_GT(peakOut, 2 * peakIn) << peakIn << " in, " << peakOut << " out";
}
