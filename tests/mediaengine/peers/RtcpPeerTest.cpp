// RTCP with GStreamer's rtpbin as the far end: it reads our sender reports and CNAME, and its
// receiver reports give us the round-trip time and its view of our stream.
#include "PeerSupport.h"

#include <cstdlib>
#include <filesystem>

using namespace metest;

TEST(RtcpPeer, RtpbinReadsOurSenderReportsAndCname)
{
    TempDir tmp;
    const std::string dir = tmp.Path();
    // rtpbin logs what it reads from each report; set before any thread of ours starts.
    setenv("GST_DEBUG", "rtpsession:5,rtpsource:5", 1);
    setenv("GST_DEBUG_NO_COLOR", "1", 1);
    {
        Engine e;
        int port = 0;
        const int ch = e.Channel(port);
        const int gstPort = peertest::FreePort(SOCK_DGRAM) & ~1;
        const std::string caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0";
        std::ostringstream pipeline;
        pipeline << "rtpbin name=rb udpsrc port=" << gstPort << " caps=" << caps
                 << " ! rb.recv_rtp_sink_0 rb. ! rtppcmudepay ! fakesink udpsrc port=" << gstPort + 1
                 << " ! rb.recv_rtcp_sink_0 rb.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=" << port + 1
                 << " sync=false async=false";
        peertest::Process gst;
        ASSERT_TRUE(gst.Start(Words("/usr/bin/gst-launch-1.0", pipeline.str()), dir + "/gst.log"));
        ASSERT_TRUE(WaitBound(gstPort) && WaitBound(gstPort + 1)) << peertest::ReadFile(dir + "/gst.log");

        ASSERT_EQ(0, e.rtp->SetRTCP_CNAME(ch, "sip:alice@127.0.0.1"));
        ASSERT_EQ(0, webrtc::external::SetRtcpInterval(e.engine, ch, 500));
        ASSERT_EQ(0, e.base->SetSendDestination(ch, gstPort, "127.0.0.1"));
        ASSERT_EQ(0, e.base->StartReceive(ch));
        ASSERT_EQ(0, e.base->StartSend(ch));
        Tone tone(1000, -12, 8000);
        std::vector<int16_t> frame(80);
        webrtc::CallStatistics stats;
        // rtpbin reports every few seconds; wait for one that refers to our sender report.
        for (int second = 0; second < 12 && stats.rttMs < 0; ++second) {
            Paced(100, [&](int) {
                tone.Next(frame.data(), 80);
                webrtc::external::PushFrame(e.engine, ch, frame.data(), 80, 8000);
            });
            ASSERT_EQ(0, e.rtp->GetRTCPStatistics(ch, stats));
        }
        gst.Stop();
        const std::string log = peertest::ReadFile(dir + "/gst.log");
        EXPECT_NE(std::string::npos, log.find("data sip:alice@127.0.0.1")) << "rtpbin did not read our CNAME";
        const size_t sr = log.find("rtp_source_process_sr");
        ASSERT_NE(std::string::npos, sr) << "rtpbin read no sender report";
        EXPECT_EQ(std::string::npos, log.find("PC 0,", sr)) << "a sender report without packets";
        // Its receiver report names our last sender report: the round trip on loopback is short.
        EXPECT_GE(stats.rttMs, 0);
        EXPECT_LT(stats.rttMs, 100);
        unsigned int high = 0, low = 0, ts = 0, playout = 0, jitter = 99;
        unsigned short fraction = 99;
        ASSERT_EQ(0, e.rtp->GetRemoteRTCPData(ch, high, low, ts, playout, &jitter, &fraction));
        EXPECT_EQ(0, fraction);
        EXPECT_LT(jitter, 80u);
    }
    unsetenv("GST_DEBUG");
    unsetenv("GST_DEBUG_NO_COLOR");
}
