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

namespace {

// The echo canceller alone on frames handed in directly: the far end is noise played at 16 kHz,
// the microphone hears it 10 dB weaker and 23 ms late, recorded at `rate`. Returns the level of
// the last second recorded and of what came out of the canceller, in dB.
void EchoAtRate(mediaengine::CaptureProcessing& capture, int rate, std::mt19937& random, double& inDb, double& outDb)
{
    std::normal_distribution<double> noise(0, 32767 * std::pow(10, -15 / 20.0));
    constexpr int kFrames = 600;
    constexpr size_t kDelay = 368; // at 16 kHz
    std::vector<int16_t> far(static_cast<size_t>(kFrames) * 160 + kDelay, 0);
    for (size_t i = kDelay; i < far.size(); ++i)
        far[i] = static_cast<int16_t>(std::clamp(noise(random), -32768.0, 32767.0));
    const size_t n = static_cast<size_t>(rate / 100);
    std::vector<int16_t> in, out;
    for (int f = 0; f < kFrames; ++f) {
        capture.AnalyzePlayout(far.data() + kDelay + static_cast<size_t>(f) * 160);
        int16_t wide[160], frame[160];
        for (size_t i = 0; i < 160; ++i)
            wide[i] = static_cast<int16_t>(far[static_cast<size_t>(f) * 160 + i] * 0.316);
        mediaengine::Resample10ms(wide, 16000, frame, rate);
        int level = 255;
        if (f >= kFrames - 100)
            in.insert(in.end(), frame, frame + n);
        capture.ProcessRecorded(frame, 0, level, rate);
        if (f >= kFrames - 100)
            out.insert(out.end(), frame, frame + n);
    }
    inDb = LevelDb(in);
    outDb = LevelDb(out);
}

} // namespace

// The microphone's path runs at 8 kHz for narrowband calls: the echo canceller still cancels there,
// and a change of rate in either direction keeps the settings and cancels again at the new rate.
TEST(AudioProcessing, EchoIsCancelledAtEitherRateAndAcrossAChangeOfRate)
{
    const std::vector<std::vector<int>> sequences = {{8000}, {16000}, {16000, 8000}, {8000, 16000, 8000}};
    std::mt19937 random(11);
    for (const auto& rates : sequences) {
        mediaengine::CaptureProcessing capture;
        ASSERT_TRUE(capture.SetEchoControl(mediaengine::EchoControl::kAecModerate));
        for (size_t i = 0; i < rates.size(); ++i) {
            SCOPED_TRACE("sequence of " + std::to_string(rates.size()) + ", at " + std::to_string(rates[i]));
            double in = 0, out = 0;
            EchoAtRate(capture, rates[i], random, in, out);
            EXPECT_EQ(rates[i], capture.Rate());
            // White noise averaged in pairs down to 8 kHz keeps half its power.
            EXPECT_NEAR(rates[i] == 8000 ? -28 : -25, in, 1.5);
            EXPECT_LT(out, in - 15) << "in " << in << " dB, out " << out << " dB";
        }
    }
    // Without echo control the same path passes the echo on (the high-pass filter aside).
    mediaengine::CaptureProcessing plain;
    double in = 0, out = 0;
    EchoAtRate(plain, 8000, random, in, out);
    EXPECT_NEAR(in, out, 1);
}

namespace {

// The packets of one payload type that reached the socket within `ms`, decoded.
std::vector<int16_t> Heard(const UdpSocket& socket, mediaengine::AudioDecoder& decoder, uint8_t pt, int ms)
{
    std::vector<int16_t> pcm;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        const auto packet = socket.Receive(20);
        webrtc::RtpPacket rtp;
        if (packet.empty() || !rtp.Parse(packet.data(), packet.size()) || rtp.PayloadType() != pt)
            continue;
        int16_t out[640];
        const size_t n = decoder.Decode(rtp.Payload(), rtp.PayloadSize(), out, 640);
        pcm.insert(pcm.end(), out, out + n);
    }
    return pcm;
}

// Waits up to 5 s for the engine's recorded audio to be processed at `rate`, draining the socket.
bool ReachesRate(webrtc::VoiceEngine* engine, const UdpSocket& socket, int rate)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (webrtc::external::GetCaptureProcessingRate(engine) != rate) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        socket.Receive(10);
    }
    return true;
}

} // namespace

// The microphone's path follows the send codecs: 8 kHz for G.711 and G.729, 16 kHz for G.722 or
// while any channel sends wide band, switched by a codec change in mid-call. A G.722 call keeps
// what lies above 4 kHz.
TEST(AudioProcessing, RecordedAudioIsProcessedAtTheRateOfTheSendCodecs)
{
    // The microphone: 1 kHz and 6 kHz, each at -20 dBFS, for 20 s.
    std::vector<int16_t> mic = ToneSamples(1000, -20, kRate, 2000);
    const std::vector<int16_t> high = ToneSamples(6000, -20, kRate, 2000);
    for (size_t i = 0; i < mic.size(); ++i)
        mic[i] = static_cast<int16_t>(mic[i] + high[i]);
    TempDir tmp;
    const std::string in = tmp.Path() + "/mic.wav";
    SaveWav(in, mic, kRate);
    auto device = webrtc::CreateWavFileAudioDeviceModule(in, "");
    Engine e(device.get());
    webrtc::VoEAudioProcessing* apm = webrtc::VoEAudioProcessing::GetInterface(e.engine);
    // Echo control on (noise suppression would take the steady tones for noise).
    ASSERT_EQ(0, apm->SetEcStatus(true, webrtc::kEcAec));
    int port = 0;
    const int ch = e.Channel(port);
    UdpSocket peer;
    ASSERT_EQ(0, e.base->SetSendDestination(ch, peer.Port(), "127.0.0.1"));

    struct Step {
        const char* name;
        webrtc::CodecInst codec;
        mediaengine::CodecKind kind;
        int rate;
    };
    const Step steps[] = {
        {"PCMU", Codec("PCMU", 0, 8000, 160, 64000), mediaengine::CodecKind::PCMU, 8000},
        {"G722", Codec("G722", 9, 16000, 320, 64000), mediaengine::CodecKind::G722, 16000},
        {"PCMA", Codec("PCMA", 8, 8000, 160, 64000), mediaengine::CodecKind::PCMA, 8000},
        {"G729", Codec("G729", 18, 8000, 160, 8000), mediaengine::CodecKind::G729, 8000},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(0, e.codec->SetSendCodec(ch, s.codec));
        if (&s == steps)
            ASSERT_EQ(0, e.base->StartSend(ch));
        ASSERT_TRUE(ReachesRate(e.engine, peer, s.rate)) << webrtc::external::GetCaptureProcessingRate(e.engine);
        auto decoder = mediaengine::MakeDecoder(s.kind);
        // The first frames after the change may still be on their way at the old rate.
        Heard(peer, *decoder, static_cast<uint8_t>(s.codec.pltype), 200);
        const std::vector<int16_t> heard = Heard(peer, *decoder, static_cast<uint8_t>(s.codec.pltype), 600);
        ASSERT_GT(heard.size(), static_cast<size_t>(decoder->SampleRate() / 5));
        EXPECT_GT(ToneShare(heard.data(), heard.size(), 1000, decoder->SampleRate()), 0.2);
        if (s.rate == 16000)
            EXPECT_GT(ToneShare(heard.data(), heard.size(), 6000, decoder->SampleRate()), 0.2);
    }

    // A second channel sending wide band takes the path to 16 kHz; once it goes, back to 8 kHz.
    int port2 = 0;
    const int ch2 = e.Channel(port2);
    UdpSocket peer2;
    ASSERT_EQ(0, e.base->SetSendDestination(ch2, peer2.Port(), "127.0.0.1"));
    ASSERT_EQ(0, e.codec->SetSendCodec(ch2, Codec("G722", 9, 16000, 320, 64000)));
    EXPECT_EQ(8000, webrtc::external::GetCaptureProcessingRate(e.engine)) << "not sending yet";
    ASSERT_EQ(0, e.base->StartSend(ch2));
    EXPECT_TRUE(ReachesRate(e.engine, peer, 16000));
    ASSERT_EQ(0, e.base->DeleteChannel(ch2));
    EXPECT_TRUE(ReachesRate(e.engine, peer, 8000));
    EXPECT_EQ(0, e.base->StopSend(ch));
    apm->Release();
}
