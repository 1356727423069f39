// H.264 between our video channels and GStreamer on 127.0.0.1: our test pattern (openh264, both
// packetisation modes) decoded by rtph264depay, h264parse and avdec_h264 into a Y4M file; and
// GStreamer's videotestsrc through x264enc and rtph264pay (STAP-A, MTU 1200) decoded by us, with
// packets lost in a relay, our picture loss indication, and GStreamer's IDR that answers it.
#include "VideoPeerSupport.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace webrtc;
using namespace vetest;

namespace {

class H264Peer : public ::testing::TestWithParam<int> {
protected:
    char m_dir[64] = "/tmp/orsavel-video-XXXXXX";
    void SetUp() override { ASSERT_NE(nullptr, mkdtemp(m_dir)); }
    void TearDown() override { std::system((std::string("rm -rf ") + m_dir).c_str()); }
};

} // namespace

TEST_P(H264Peer, GStreamerDecodesOurTestPattern)
{
    const int packetization = GetParam(); // the record's value: 0 STAP-A and FU-A, 1 single NAL unit
    VEngine e;
    int port = 0;
    const int channel = e.Channel(port);
    const int gstPort = peertest::FreePort(SOCK_DGRAM);
    const std::string out = std::string(m_dir) + "/from-us.y4m";
    std::ostringstream pipeline;
    pipeline << "udpsrc address=127.0.0.1 port=" << gstPort
             << " caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=98"
             << " ! rtph264depay ! h264parse ! avdec_h264 direct-rendering=false ! video/x-raw,format=I420 ! y4menc"
             << " ! filesink buffer-mode=unbuffered location=" << out;
    peertest::Process gst;
    ASSERT_TRUE(gst.Start(Words(pipeline.str()), std::string(m_dir) + "/gst.log"));
    ASSERT_TRUE(WaitBound(gstPort)) << peertest::ReadFile(std::string(m_dir) + "/gst.log");

    const int camera = e.TestPattern(640, 480, 30);
    ASSERT_EQ(0, e.codec->SetSendCodec(channel, vetest::H264(640, 480, 98, 1500, packetization)));
    ASSERT_EQ(0, e.network->SetSendDestination(channel, "127.0.0.1", static_cast<unsigned short>(gstPort)));
    ASSERT_EQ(0, e.capture->ConnectCaptureDevice(camera, channel));
    ASSERT_EQ(0, e.base->StartSend(channel));
    external::VideoChannelCounts counts;
    ASSERT_TRUE(WaitFor([&] {
        external::GetVideoChannelCounts(e.engine, channel, counts);
        return counts.framesEncoded >= 60;
    }, 10000));
    ASSERT_EQ(0, e.base->StopSend(channel));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    gst.Stop();
    e.capture->ReleaseCaptureDevice(camera);

    const Y4m y = ReadY4m(out);
    std::printf("mode %d: %zu frames from GStreamer of %u sent\n", packetization, y.frames.size(), counts.framesEncoded);
    ASSERT_EQ(640, y.width);
    ASSERT_EQ(480, y.height);
    // every frame we sent, decoded, with its counter in order and the bars' colours in place
    EXPECT_GE(y.frames.size() + 1, counts.framesEncoded);
    uint32_t previous = 0;
    for (size_t i = 0; i < y.frames.size(); ++i) {
        const uint32_t counter = mediaengine::ReadTestPatternCounter(y.frames[i].data(), 640, 480);
        if (i > 0) {
            EXPECT_GT(counter, previous) << "frame " << i;
        }
        previous = counter;
        for (int b = 0; b < 8; ++b) {
            const mediaengine::Yuv got = mediaengine::SampleTestPatternBar(y.frames[i].data(), 640, 480, b);
            EXPECT_NEAR(mediaengine::kTestPatternBars[b].y, got.y, 10) << "frame " << i << " bar " << b;
            EXPECT_NEAR(mediaengine::kTestPatternBars[b].u, got.u, 10) << "frame " << i << " bar " << b;
            EXPECT_NEAR(mediaengine::kTestPatternBars[b].v, got.v, 10) << "frame " << i << " bar " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PacketisationModes, H264Peer, ::testing::Values(0, 1));

TEST(H264PeerX264, WeDecodeGStreamerAndAskForAKeyFrameAfterLoss)
{
    char dir[] = "/tmp/orsavel-video-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string log = std::string(dir) + "/gst.log";
    VEngine e;
    int port = 0;
    const int channel = e.Channel(port);
    // GStreamer's end: RTP leaves from anywhere, its RTCP arrives at gstRtp + 1.
    const int gstRtp = peertest::FreePort(SOCK_DGRAM) & ~1;
    vetest::Relay relay(gstRtp, port, [](size_t i) { return i == 90 || i == 91; });
    auto frames = std::make_shared<external::FrameCounterSink>();
    void* window = external::RegisterRenderSink(frames);
    VideoCodec codec = vetest::H264(352, 288, 96);
    ASSERT_EQ(0, e.codec->SetReceiveCodec(channel, codec));
    ASSERT_EQ(0, e.network->SetSendDestination(channel, "127.0.0.1", static_cast<unsigned short>(relay.BPort())));
    ASSERT_EQ(0, e.render->AddRenderer(channel, window, 0, 0, 0, 1, 1));
    ASSERT_EQ(0, e.render->StartRender(channel));
    ASSERT_EQ(0, e.base->StartReceive(channel));

    std::ostringstream pipeline;
    pipeline << "rtpbin name=rb videotestsrc is-live=true num-buffers=240 pattern=smpte"
             << " ! video/x-raw,width=320,height=240,framerate=30/1 ! x264enc tune=zerolatency"
             << " speed-preset=ultrafast key-int-max=1000 bitrate=600 ! video/x-h264,profile=constrained-baseline"
             << " ! rtph264pay pt=96 mtu=1200 aggregate-mode=zero-latency config-interval=-1 ! rb.send_rtp_sink_0"
             << " rb.send_rtp_src_0 ! udpsink host=127.0.0.1 port=" << relay.APort()
             << " rb.send_rtcp_src_0 ! udpsink host=127.0.0.1 sync=false async=false port=" << relay.APort() + 1
             << " udpsrc address=127.0.0.1 port=" << gstRtp + 1 << " ! rb.recv_rtcp_sink_0";
    peertest::Process gst;
    ASSERT_TRUE(gst.Start(Words(pipeline.str()), log));
    // Its 240 pictures take 8 s. The pipeline then ends only once its RTCP session has said BYE, which a
    // busy machine was seen to hold up past 20 s: what is checked below is what reached us, so a pipeline
    // still ending by then is stopped rather than failed.
    const int status = gst.Wait(20000);
    if (status == -1)
        gst.Stop();
    else
        ASSERT_EQ(0, status) << peertest::ReadFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    external::VideoChannelCounts counts;
    ASSERT_EQ(0, external::GetVideoChannelCounts(e.engine, channel, counts));
    std::printf("x264: %u frames decoded, %u dropped, %u PLI sent, %u key frames received\n", counts.framesDecoded,
                counts.framesDropped, counts.plisSent, counts.keyFramesReceived);
    EXPECT_EQ(2u, relay.Dropped());
    EXPECT_EQ(320u, frames->LastWidth());
    EXPECT_EQ(240u, frames->LastHeight());
    EXPECT_GE(counts.plisSent, 1u);
    // the first IDR and the one that answered our request
    EXPECT_GE(counts.keyFramesReceived, 2u);
    EXPECT_GE(counts.framesDropped, 1u);
    // pictures again after the loss: nearly every frame shown
    EXPECT_GE(counts.framesDecoded, 150u);
    e.base->DeleteChannel(channel);
    external::UnregisterRenderSink(window);
    std::system((std::string("rm -rf ") + dir).c_str());
}
