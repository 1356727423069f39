// The engine audio adaptor and the audio manager on a private PulseAudio daemon with null sinks:
// a sink loaded while the manager runs reaches the bus as one device-status event, and a call's
// playback switched to another sink in mid-call goes on there (recorded from its monitor).

#include <gtest/gtest.h>

#include <csignal>

#include "../../mediaengine/AudioTestSupport.h"
#include "../../peers/PulseDaemon.h"
#include "../../runtime/RuntimeTestSupport.h"
#include "manager/media/MediaManager.h"
#include "bus/CoreMsgManager.h"
#include "message/catalogue/Media.h"
#include "useragent/SoundAdaptor/WebRTCAudioAdaptor.h"

namespace {

std::string Narrow(const Utils::CStringW& text)
{
    std::string out;
    for (int i = 0; i < text.GetLength(); ++i)
        out += static_cast<char>(text[i]);
    return out;
}

class AdaptorPulse : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        ASSERT_TRUE(daemon.Start()) << daemon.Log();
    }

    RuntimeTest::CConfigHome config;
    peertest::PulseDaemon daemon;
    metest::TempDir tmp;
};

TEST_F(AdaptorPulse, ALoadedSinkReachesTheBusAsOneDeviceStatusEvent)
{
    RuntimeTest::CBusCollector client{{Msg::ctAUDIO}, L"tAudioClient"};
    Media::CMediaManager media(new CWebRTCAudioAdaptor(), nullptr);
    ASSERT_EQ(media.Initialize(), 0);

    std::string module;
    ASSERT_EQ(0, daemon.Pactl({"load-module", "module-null-sink", "sink_name=orsavel_c"}, &module));
    ASSERT_TRUE(client.WaitUntil(
        [](const auto& messages) {
            for (const auto& m : messages)
                if (dynamic_cast<const Msg::CAudioDeviceStatusEvent*>(m.get()) != nullptr)
                    return true;
            return false;
        },
        std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // no second event for the same burst
    const auto events = client.Of<Msg::CAudioDeviceStatusEvent>();
    ASSERT_EQ(1u, events.size());
    bool listed = false;
    for (unsigned int i = 0; i < events[0].playbackList.GetSize(); ++i)
        listed = listed || Narrow(events[0].playbackList[i].deviceUId) == "orsavel_c";
    EXPECT_TRUE(listed);
    media.Terminate();
}

TEST_F(AdaptorPulse, PlaybackSwitchedInMidCallGoesOnOnTheOtherSink)
{
    CWebRTCAudioAdaptor adaptor;
    adaptor.SetLocalIPAddress(L"127.0.0.1");
    adaptor.SetMediaPortRange(Utils::CPortRange(41000, 41098));
    Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
    session.SetMediaResourceId(1);
    ASSERT_EQ(0, adaptor.CreateSession(session));
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    for (bool farEnd : {true, false})
        audio->AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1), farEnd);
    metest::Tone tone(1000, -12, 8000);
    metest::PcmuPeer far(audio->GetLocalAddress().GetPort(), [&](int16_t* pcm) { tone.Next(pcm, 160); });
    audio->SetRemoteAddress(Utils::CTransportAddress(L"127.0.0.1", static_cast<unsigned short>(far.Port())));
    ASSERT_EQ(0, adaptor.StartSession(session));

    Utils::CArray<Media::CAudioDevice> sinks;
    ASSERT_TRUE(adaptor.GetPlaybackDevices(sinks));
    int b = -1;
    for (unsigned int i = 0; i < sinks.GetSize(); ++i)
        if (Narrow(sinks[i].m_strDeviceUID) == "orsavel_b")
            b = static_cast<int>(i);
    ASSERT_GE(b, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::string wav = tmp.Path() + "/monitor.wav";
    peertest::Process parec;
    ASSERT_TRUE(parec.Start({"/usr/bin/parec", "-d", "orsavel_b.monitor", "--rate=16000", "--channels=1", "--format=s16le",
                             "--latency-msec=20", "--file-format=wav", wav},
                            tmp.Path() + "/parec.log"));
    ASSERT_TRUE(adaptor.SetPlaybackDevice(sinks[static_cast<unsigned int>(b)].m_strDeviceName,
                                          sinks[static_cast<unsigned int>(b)].m_strDeviceUID));
    EXPECT_EQ("orsavel_b", Narrow(adaptor.GetPlaybackDeviceUID()));
    // The recording grows as parec reads the monitor: wait until its latest half second is the far
    // end's tone, which a loaded machine may be slow to bring that far.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<int16_t> heard;
    for (bool clean = false; !clean && std::chrono::steady_clock::now() < deadline;) {
        heard = metest::Tail(metest::LoadWav(wav), 8000);
        clean = heard.size() == 8000u && std::abs(metest::Frequency(heard, 16000) - 1000) <= 10 &&
                metest::ToneShare(heard.data(), heard.size(), 1000, 16000) > 0.9;
        if (!clean)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(parec.Pid(), SIGINT); // parec writes out what it holds only when interrupted
    EXPECT_EQ(0, parec.Wait(5000));
    ASSERT_EQ(8000u, heard.size()) << peertest::ReadFile(tmp.Path() + "/parec.log");
    EXPECT_NEAR(1000, metest::Frequency(heard, 16000), 10);
    EXPECT_GT(metest::ToneShare(heard.data(), heard.size(), 1000, 16000), 0.9);
    EXPECT_EQ(0, adaptor.EndSession(session, false));
}

} // namespace
