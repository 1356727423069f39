// Local DTMF tones, volumes, output scaling, input mute, speech levels and processor loads, on the
// WAV-file device.
#include "AudioTestSupport.h"

using namespace metest;

namespace {

struct Key {
    int code;
    double low;
    double high;
};

const Key kKeys[] = {{0, 941, 1336},  {1, 697, 1209},  {2, 697, 1336},  {3, 697, 1477},
                     {4, 770, 1209},  {5, 770, 1336},  {6, 770, 1477},  {7, 852, 1209},
                     {8, 852, 1336},  {9, 852, 1477},  {10, 941, 1209}, {11, 941, 1477},
                     {12, 697, 1633}, {13, 770, 1633}, {14, 852, 1633}, {15, 941, 1633}};

// Runs of 10 ms frames louder than -50 dBFS: [first, last) sample of each.
std::vector<std::pair<size_t, size_t>> Bursts(const std::vector<int16_t>& pcm)
{
    std::vector<std::pair<size_t, size_t>> bursts;
    bool in = false;
    for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
        const bool loud = LevelDb(std::vector<int16_t>(pcm.begin() + at, pcm.begin() + at + 160)) > -50;
        if (loud && !in)
            bursts.emplace_back(at, at);
        if (loud)
            bursts.back().second = at + 160;
        in = loud;
    }
    return bursts;
}

} // namespace

TEST(LocalDtmf, EverySixteenKeysBothFrequenciesFor200Ms)
{
    TempDir tmp;
    const std::string out = tmp.Path() + "/speaker.wav";
    auto device = webrtc::CreateWavFileAudioDeviceModule("", out);
    {
        Engine e(device.get());
        int port = 0;
        const int ch = e.Channel(port);
        // A channel plays out (silence) throughout, so that the tones land in one recording.
        ASSERT_EQ(0, e.base->StartPlayout(ch));
        for (const Key& key : kKeys) {
            ASSERT_EQ(0, e.dtmf->PlayDtmfTone(key.code)) << key.code;
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
        }
        EXPECT_EQ(0, e.base->StopPlayout(ch));
    }
    const std::vector<int16_t> played = LoadWav(out);
    const auto bursts = Bursts(played);
    ASSERT_EQ(16u, bursts.size());
    for (size_t i = 0; i < 16; ++i) {
        const Key& key = kKeys[i];
        const auto [from, to] = bursts[i];
        EXPECT_NEAR(200, (to - from) / 16.0, 20) << "key " << key.code << " lasts in ms";
        const std::vector<int16_t> tone(played.begin() + from + 160, played.begin() + to - 160);
        const double low = ToneShare(tone.data(), tone.size(), key.low, 16000);
        const double high = ToneShare(tone.data(), tone.size(), key.high, 16000);
        EXPECT_GT(low, 0.3) << "key " << key.code;
        EXPECT_GT(high, 0.3) << "key " << key.code;
        EXPECT_GT(low + high, 0.9) << "key " << key.code;
        // 10 dB below the reference per tone: two tones together well below full scale.
        EXPECT_LT(LevelDb(tone), -10) << "key " << key.code;
    }
}

TEST(LocalDtmf, ToneAloneStartsThePlayoutAndStopsItAfterwards)
{
    auto device = webrtc::CreateNullAudioDeviceModule();
    Engine e(device.get());
    EXPECT_EQ(-1, e.dtmf->PlayDtmfTone(16));
    EXPECT_EQ(webrtc::VE_INVALID_ARGUMENT, e.base->LastError());
    EXPECT_EQ(-1, e.dtmf->PlayDtmfTone(1, 50));
    ASSERT_EQ(0, e.dtmf->PlayDtmfTone(5));
    EXPECT_TRUE(device->Playing());
    for (int i = 0; i < 50 && device->Playing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(device->Playing());

    Engine none(webrtc::external::AudioDeviceKind::kNone);
    EXPECT_EQ(-1, none.dtmf->PlayDtmfTone(5));
    EXPECT_EQ(webrtc::VE_AUDIO_DEVICE_ERROR, none.base->LastError());
}

TEST(VolumeControl, ScalingMuteVolumesAndLevels)
{
    TempDir tmp;
    const std::string in = tmp.Path() + "/mic.wav", out = tmp.Path() + "/speaker.wav";
    SaveWav(in, ToneSamples(700, -12, 16000, 400), 16000);
    auto device = webrtc::CreateWavFileAudioDeviceModule(in, out);
    {
        Engine e(device.get());
        webrtc::VoEVolumeControl* volume = webrtc::VoEVolumeControl::GetInterface(e.engine);
        webrtc::VoEHardware* hw = webrtc::VoEHardware::GetInterface(e.engine);
        int port = 0;
        const int ch = e.Channel(port);
        PcmuPeer peer(port, [tone = Tone(1000, -12, 8000)](int16_t* pcm) mutable { tone.Next(pcm, 160); });
        ASSERT_EQ(0, e.codec->SetSendCodec(ch, Codec("PCMU", 0, 8000, 160, 64000)));
        ASSERT_EQ(0, e.base->SetSendDestination(ch, peer.Port(), "127.0.0.1"));
        ASSERT_EQ(0, e.base->StartReceive(ch));
        ASSERT_EQ(0, e.base->StartPlayout(ch));
        ASSERT_EQ(0, e.base->StartSend(ch));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));

        unsigned int level = 0;
        const unsigned int peak = static_cast<unsigned int>(32767 * std::pow(10, -12 / 20.0)); // 8225
        EXPECT_EQ(0, volume->GetSpeechInputLevelFullRange(level));
        EXPECT_NEAR(peak, level, peak / 10);
        EXPECT_EQ(0, volume->GetSpeechInputLevel(level));
        EXPECT_EQ(7u, level); // 5 dB steps from -50 dBFS
        EXPECT_EQ(0, volume->GetSpeechOutputLevelFullRange(ch, level));
        EXPECT_NEAR(peak, level, peak / 10);

        ASSERT_EQ(0, volume->SetChannelOutputVolumeScaling(ch, 0.5f));
        EXPECT_EQ(-1, volume->SetChannelOutputVolumeScaling(ch, 10.5f));
        float scaling = 0;
        EXPECT_EQ(0, volume->GetChannelOutputVolumeScaling(ch, scaling));
        EXPECT_EQ(0.5f, scaling);
        ASSERT_EQ(0, volume->SetSpeakerVolume(128));
        EXPECT_EQ(-1, volume->SetSpeakerVolume(256));
        unsigned int speaker = 0;
        EXPECT_EQ(0, volume->GetSpeakerVolume(speaker));
        EXPECT_EQ(128u, speaker);
        ASSERT_EQ(0, volume->SetInputMute(ch, true));
        bool muted = false;
        EXPECT_EQ(0, volume->GetInputMute(ch, muted));
        EXPECT_TRUE(muted);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(0, volume->GetSpeechOutputLevelFullRange(ch, level));
        EXPECT_NEAR(peak / 2, level, peak / 20);
        EXPECT_EQ(0, e.base->StopPlayout(ch));
        EXPECT_EQ(0, e.base->StopSend(ch));
        // Muted, the channel sent silence.
        const std::vector<int16_t> sent = Tail(peer.Received(), 2400);
        ASSERT_EQ(2400u, sent.size());
        EXPECT_LT(LevelDb(sent), -60);

        int load = -1;
        EXPECT_EQ(0, hw->GetCPULoad(load));
        EXPECT_GE(load, 0);
        EXPECT_LE(load, 100);
        EXPECT_EQ(0, hw->GetSystemCPULoad(load));
        EXPECT_GE(load, 0);
        EXPECT_LE(load, 100);
        hw->Release();
        volume->Release();
    }
    // Half the channel's amplitude at half the speaker volume: 12 dB below the tone.
    const std::vector<int16_t> played = Tail(LoadWav(out), 4000);
    ASSERT_EQ(4000u, played.size());
    EXPECT_NEAR(-15 - 12, LevelDb(played), 1.5);
}
