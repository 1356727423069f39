// What tshark reads on the wire from our channels: RFC 4733 telephone events, DSCP marking, and
// the loss and jitter of a stream through a lossy relay compared with our own statistics.
#include "PeerSupport.h"

#include <filesystem>

using namespace metest;

namespace {

class WirePeer : public ::testing::Test {
protected:
    TempDir m_tmp;
    const std::string m_dir = m_tmp.Path();
};

std::vector<std::vector<std::string>> Rows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Running as user") != std::string::npos || line.empty())
            continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

} // namespace

// Telephone events as tshark decodes them: the right codes, 160 ms, three end packets, volume 10;
// every RTP and RTCP packet marked with DSCP 46 (expedited forwarding).
TEST_F(WirePeer, TelephoneEventsAndDscpOnTheWire)
{
    Engine e;
    int port = 0;
    const int ch = e.Channel(port);
    UdpSocket farRtp, farRtcp(farRtp.port + 1);
    ASSERT_EQ(0, e.network->SetSendTOS(ch, 46));
    ASSERT_EQ(0, webrtc::external::SetRtcpInterval(e.engine, ch, 200));
    ASSERT_EQ(0, e.base->SetSendDestination(ch, farRtp.port, "127.0.0.1"));
    ASSERT_EQ(0, e.dtmf->SetSendTelephoneEventPayloadType(ch, 101));
    ASSERT_EQ(0, e.base->StartSend(ch));
    Capture capture(m_dir,
                    "udp and src host 127.0.0.1 and (src port " + std::to_string(port) + " or src port " +
                        std::to_string(port + 1) + ")",
                    3);
    const int codes[] = {1, 11, 0, 16};
    for (int code : codes)
        ASSERT_EQ(0, e.dtmf->SendTelephoneEvent(ch, code, true, 160, 10));
    std::vector<int16_t> silence(80, 0);
    Paced(150, [&](int) { webrtc::external::PushFrame(e.engine, ch, silence.data(), 80, 8000); });
    const std::string text =
        capture.Read(m_dir, {"-d", "udp.port==" + std::to_string(farRtp.port) + ",rtp", "-d",
                             "udp.port==" + std::to_string(farRtcp.port) + ",rtcp", "-T", "fields", "-E",
                             "separator=,", "-e", "ip.dsfield.dscp", "-e", "rtp.p_type", "-e", "rtp.timestamp", "-e",
                             "rtpevent.event_id", "-e", "rtpevent.end_of_event", "-e", "rtpevent.volume", "-e",
                             "rtpevent.duration", "-e", "rtcp.pt"});
    struct Event {
        int code = -1;
        int interim = 0;
        int ends = 0;
        int endDuration = 0;
    };
    std::map<std::string, Event> events; // by timestamp
    std::vector<std::string> order;
    int rtp = 0, rtcp = 0;
    for (const auto& f : Rows(text)) {
        ASSERT_GE(f.size(), 1u) << text;
        EXPECT_EQ("46", f[0]) << text;
        if (f.size() > 7 && !f[7].empty())
            ++rtcp;
        if (f.size() < 2 || f[1].empty())
            continue;
        ++rtp;
        if (f[1] != "101")
            continue;
        ASSERT_GE(f.size(), 7u);
        if (!events.count(f[2]))
            order.push_back(f[2]);
        Event& ev = events[f[2]];
        ev.code = std::stoi(f[3]);
        EXPECT_EQ("10", f[5]);
        const bool end = f[4] == "1" || f[4] == "True";
        if (end) {
            ++ev.ends;
            ev.endDuration = std::stoi(f[6]);
        } else {
            ++ev.interim;
        }
    }
    EXPECT_GT(rtcp, 0);
    EXPECT_GT(rtp, 40);
    ASSERT_EQ(4u, order.size()) << text;
    for (size_t i = 0; i < order.size(); ++i) {
        const Event& ev = events[order[i]];
        EXPECT_EQ(codes[i], ev.code);
        EXPECT_EQ(3, ev.ends);
        EXPECT_EQ(1280, ev.endDuration); // 160 ms at 8 kHz
        EXPECT_EQ(7, ev.interim);
    }
}

// A stream through a relay that drops every tenth packet and delays the others by up to 30 ms: our
// loss equals the relay's count and tshark's, our jitter agrees with tshark's RTP analysis.
TEST_F(WirePeer, LossAndJitterAgreeWithTheRelayAndTshark)
{
    Engine e;
    int portA = 0, portB = 0;
    const int a = e.Channel(portA);
    const int b = e.Channel(portB);
    Relay relay(portB, 30);
    ASSERT_EQ(0, e.base->SetSendDestination(a, relay.Port(), "127.0.0.1"));
    ASSERT_EQ(0, e.base->SetSendDestination(b, relay.Port(), "127.0.0.1"));
    ASSERT_EQ(0, e.base->StartReceive(b));
    ASSERT_EQ(0, e.base->StartPlayout(b));
    ASSERT_EQ(0, e.base->StartSend(a));
    Capture capture(m_dir, "udp and dst port " + std::to_string(portB), 5);
    Tone tone(440, -20, 8000);
    std::vector<int16_t> in(80), out(80);
    Paced(300, [&](int) {
        tone.Next(in.data(), 80);
        webrtc::external::PushFrame(e.engine, a, in.data(), 80, 8000);
        webrtc::external::PullFrame(e.engine, b, out.data(), 80, 8000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string text = capture.Read(
        m_dir, {"-q", "-d", "udp.port==" + std::to_string(portB) + ",rtp", "-z", "rtp,streams"});
    // "... 0xSSRC payload packets lost (percent) minDelta meanDelta maxDelta minJitter meanJitter maxJitter"
    std::vector<std::string> t;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line) && t.empty();) {
        std::istringstream words(line);
        bool afterSsrc = false;
        for (std::string w; words >> w;) {
            if (afterSsrc)
                t.push_back(w);
            afterSsrc = afterSsrc || w.rfind("0x", 0) == 0;
        }
    }
    ASSERT_GE(t.size(), 10u) << text;
    const int tsharkPackets = std::stoi(t[1]);
    const int tsharkLost = std::stoi(t[2]);
    const double tsharkMeanJitter = std::stod(t[8]);
    const double tsharkMaxJitter = std::stod(t[9]);

    webrtc::CallStatistics stats;
    ASSERT_EQ(0, e.rtp->GetRTCPStatistics(b, stats));
    unsigned int avgJitter = 0, maxJitter = 0, discarded = 0;
    ASSERT_EQ(0, e.rtp->GetRTPStatistics(b, avgJitter, maxJitter, discarded));
    std::printf("relay: %d forwarded, %d dropped; tshark: %d packets, %d lost, jitter mean %.2f max %.2f ms; "
                "ours: %d packets, %u lost, jitter mean %u max %u ms, now %u samples\n",
                relay.Forwarded(), relay.Dropped(), tsharkPackets, tsharkLost, tsharkMeanJitter, tsharkMaxJitter,
                stats.packetsReceived, stats.cumulativeLost, avgJitter, maxJitter, stats.jitterSamples);
    EXPECT_EQ(relay.Forwarded(), stats.packetsReceived);
    EXPECT_EQ(tsharkPackets, stats.packetsReceived);
    // The relay drops the last packet or not; the lost count can trail it by that one.
    EXPECT_NEAR(relay.Dropped(), static_cast<int>(stats.cumulativeLost), 1);
    EXPECT_EQ(tsharkLost, static_cast<int>(stats.cumulativeLost));
    // The same estimator (RFC 3550 6.4.1) over capture and arrival times: within 1.5 ms or 20%.
    EXPECT_NEAR(tsharkMeanJitter, avgJitter, std::max(1.5, tsharkMeanJitter * 0.2));
    EXPECT_NEAR(tsharkMaxJitter, maxJitter, std::max(1.5, tsharkMaxJitter * 0.2));
}
