// H.263 and H.263-1998 between our video channels and GStreamer on 127.0.0.1, both ways: our test
// pattern through rtph263depay / rtph263pdepay and avdec_h263, and GStreamer's videotestsrc
// through avenc_h263 with rtph263pay and avenc_h263p with rtph263ppay into our channel.
#include "VideoPeerSupport.h"

#include <cstdio>

using namespace webrtc;
using namespace vetest;

namespace {

// One row drives both tests: GStreamerDecodesOurs puts depay in its receiving pipeline,
// WeDecodeGStreamers puts encodeAndPay in its sending one, and name and pt go to our codec record
// in both.
struct H263Case {
    const char* name;     // payload name
    uint8_t pt;
    const char* depay;    // GStreamer's depayloader
    // Spliced between the raw video caps and udpsink, so it has no leading or trailing "!"; its
    // pt= must equal the pt field, or the channel would see a payload type it was not set up for.
    const char* encodeAndPay;
};

const H263Case kCases[] = {
    {"H263", 34, "rtph263depay", "avenc_h263 ! rtph263pay pt=34 mtu=1200"},
    {"H263-1998", 96, "rtph263pdepay", "avenc_h263p ! rtph263ppay pt=96 mtu=1200"},
};

// Both formats use the same codec type; only the payload name and number tell them apart.
VideoCodec H263(const char* name, uint8_t pt)
{
    VideoCodec c{};
    VideoCodingModule::Codec(kVideoCodecH263, &c);
    std::snprintf(c.plName, sizeof c.plName, "%s", name);
    c.plType = pt;
    // 352x288 is one of the few picture sizes baseline H.263 can carry, and the camera, the
    // pipelines and the checks repeat it.
    c.width = 352;
    c.height = 288;
    c.startBitrate = c.minBitrate = c.maxBitrate = 1200;
    return c;
}

class H263Peer : public ::testing::TestWithParam<H263Case> {
protected:
    // mkdtemp overwrites the X's in place, so this has to be a writable array, and it names a real
    // directory only after SetUp.
    char m_dir[64] = "/tmp/orsavel-video-XXXXXX";
    void SetUp() override { ASSERT_NE(nullptr, mkdtemp(m_dir)); }
    // The log goes with the directory, which is why the tests copy its text into their failure
    // messages.
    void TearDown() override { std::system((std::string("rm -rf ") + m_dir).c_str()); }
    std::string Log() const { return std::string(m_dir) + "/gst.log"; }
};

} // namespace

TEST_P(H263Peer, GStreamerDecodesOurs)
{
    const H263Case& c = GetParam();
    VEngine e;
    int port = 0;
    const int channel = e.Channel(port);
    const int gstPort = peertest::FreePort(SOCK_DGRAM);
    const std::string out = std::string(m_dir) + "/from-us.y4m";
    std::ostringstream pipeline;
    pipeline << "udpsrc address=127.0.0.1 port=" << gstPort
             << " caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=" << c.name
             << ",payload=" << int(c.pt) << " ! " << c.depay
             << " ! avdec_h263 direct-rendering=false ! video/x-raw,format=I420 ! y4menc"
             << " ! filesink buffer-mode=unbuffered location=" << out;
    peertest::Process gst;
    ASSERT_TRUE(gst.Start(Words(pipeline.str()), Log()));
    // UDP sent to a port nobody has bound is lost, so sending starts only once GStreamer listens;
    // otherwise the opening key frame could be missed.
    ASSERT_TRUE(WaitBound(gstPort)) << peertest::ReadFile(Log());
    const int camera = e.TestPattern(352, 288, 30);
    ASSERT_EQ(0, e.codec->SetSendCodec(channel, H263(c.name, c.pt)));
    ASSERT_EQ(0, e.network->SetSendDestination(channel, "127.0.0.1", static_cast<unsigned short>(gstPort)));
    ASSERT_EQ(0, e.capture->ConnectCaptureDevice(camera, channel));
    ASSERT_EQ(0, e.base->StartSend(channel));
    external::VideoChannelCounts counts;
    // Each poll refreshes counts, so the value compared with the file below is the one from the
    // last poll; 45 frames take about 1.5 s at 30 fps.
    ASSERT_TRUE(WaitFor([&] {
        external::GetVideoChannelCounts(e.engine, channel, counts);
        return counts.framesEncoded >= 45;
    }, 10000));
    ASSERT_EQ(0, e.base->StopSend(channel));
    // Leaves time for packets in flight to be decoded and written before GStreamer is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    gst.Stop();
    e.capture->ReleaseCaptureDevice(camera);
    const Y4m y = ReadY4m(out);
    std::printf("%s: %zu frames from GStreamer of %u sent\n", c.name, y.frames.size(), counts.framesEncoded);
    ASSERT_EQ(352, y.width);
    ASSERT_EQ(288, y.height);
    // One frame may be missing: with 45 counted, 44 in the file still pass.
    EXPECT_GE(y.frames.size() + 1, counts.framesEncoded);
    uint32_t previous = 0;
    for (size_t i = 0; i < y.frames.size(); ++i) {
        const uint32_t counter = mediaengine::ReadTestPatternCounter(y.frames[i].data(), 352, 288);
        // Strictly rising counters rule out repeated or reordered pictures, while gaps are
        // allowed.
        if (i > 0) {
            EXPECT_GT(counter, previous) << "frame " << i;
        }
        previous = counter;
        // Compares luma only, within 12 steps, since the coding is lossy.
        for (int b = 0; b < 8; ++b)
            EXPECT_NEAR(mediaengine::kTestPatternBars[b].y,
                        mediaengine::SampleTestPatternBar(y.frames[i].data(), 352, 288, b).y, 12)
                << "frame " << i << " bar " << b;
    }
}

TEST_P(H263Peer, WeDecodeGStreamers)
{
    const H263Case& c = GetParam();
    VEngine e;
    int port = 0;
    const int channel = e.Channel(port);
    const int gstPort = peertest::FreePort(SOCK_DGRAM);
    auto frames = std::make_shared<external::FrameCounterSink>();
    void* window = external::RegisterRenderSink(frames);
    ASSERT_EQ(0, e.codec->SetReceiveCodec(channel, H263(c.name, c.pt)));
    ASSERT_EQ(0, e.network->SetSendDestination(channel, "127.0.0.1", static_cast<unsigned short>(gstPort)));
    ASSERT_EQ(0, e.render->AddRenderer(channel, window, 0, 0, 0, 1, 1));
    ASSERT_EQ(0, e.render->StartRender(channel));
    // The channel is receiving before GStreamer starts, so the stream's first packets are not
    // missed.
    ASSERT_EQ(0, e.base->StartReceive(channel));
    std::ostringstream pipeline;
    // num-buffers ends the pipeline by itself after 90 / 30 = 3 s, which lets Wait see a normal
    // exit; is-live paces the frames in real time instead of sending them in a burst.
    pipeline << "videotestsrc is-live=true num-buffers=90 pattern=smpte"
             << " ! video/x-raw,format=I420,width=352,height=288,framerate=30/1 ! " << c.encodeAndPay
             << " ! udpsink host=127.0.0.1 bind-address=127.0.0.1 bind-port=" << gstPort << " port=" << port;
    peertest::Process gst;
    ASSERT_TRUE(gst.Start(Words(pipeline.str()), Log()));
    ASSERT_EQ(0, gst.Wait(20000)) << peertest::ReadFile(Log());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    external::VideoChannelCounts counts;
    ASSERT_EQ(0, external::GetVideoChannelCounts(e.engine, channel, counts));
    std::printf("%s: %u frames decoded of 90, %u dropped, %u key frames\n", c.name, counts.framesDecoded,
                counts.framesDropped, counts.keyFramesReceived);
    // Up to two of the 90 frames may be missing.
    EXPECT_GE(counts.framesDecoded, 88u);
    EXPECT_EQ(0u, counts.malformedPackets);
    EXPECT_GE(counts.keyFramesReceived, 1u);
    EXPECT_EQ(352u, frames->LastWidth());
    EXPECT_EQ(288u, frames->LastHeight());
    // The channel goes first, so the sink is unregistered only when no channel renders to it.
    e.base->DeleteChannel(channel);
    external::UnregisterRenderSink(window);
}

// Test names may not contain "-", so the payload name can't be used as it is; a further row with a
// pt other than 34 would also get H263_1998 and clash.
INSTANTIATE_TEST_SUITE_P(Formats, H263Peer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.pt == 34 ? "H263" : "H263_1998"); });
