// GStreamer as a sender that stalls: it replays, in real time, a capture of a PCMU tone whose
// sender held ten packets (180 ms) and then sent them at once before its 20 ms pace again. Our
// channel plays it out: the tone has no gap longer than the stall and no click, every packet
// plays, and the pitch is the tone's.
#include "PeerSupport.h"

#include "external/mediaengine/AudioCodecs.h"
#include "external/mediaengine/RtpPacket.h"

#include <cmath>
#include <string>
#include <vector>

using namespace metest;

namespace {

constexpr int kRate = 8000;
constexpr double kHz = 1130; // its period does not divide a packet: a packet dropped whole would leave a step
constexpr double kAmplitude = 8000;
constexpr int kPackets = 150;
constexpr int kHeldFrom = 60; // packets 60 to 69 wait for the 69th's capture
constexpr int kHeld = 10;

std::vector<Datagram> StallingSender(uint16_t port)
{
    std::vector<Datagram> datagrams;
    for (int i = 0; i < kPackets; ++i) {
        std::vector<uint8_t> payload(160);
        for (int k = 0; k < 160; ++k) {
            const double t = static_cast<double>(i * 160 + k) / kRate;
            payload[k] = mediaengine::LinearToUlaw(
                static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * kHz * t))));
        }
        webrtc::RtpPacket rtp;
        rtp.SetPayloadType(0);
        rtp.SetSequenceNumber(static_cast<uint16_t>(1000 + i));
        rtp.SetTimestamp(static_cast<uint32_t>(i * 160));
        rtp.SetSsrc(0x5ca11ed);
        rtp.SetPayload(payload.data(), payload.size());
        std::vector<uint8_t> wire(rtp.Size());
        rtp.Write(wire.data(), wire.size());
        const bool held = i >= kHeldFrom && i < kHeldFrom + kHeld;
        const uint64_t atUs = held ? (kHeldFrom + kHeld - 1) * 20000ull + (i - kHeldFrom) * 100ull : i * 20000ull;
        datagrams.push_back({1000000 + atUs, port, std::move(wire)});
    }
    return datagrams;
}

} // namespace

TEST(StallingSender, ItsBurstPlaysWithoutAGapLongerThanTheStallOrAClick)
{
    TempDir tmp;
    Engine e;
    int port = 0, farPort = 0;
    const int ch = ReceivingChannel(e, port, farPort);
    const std::string capture = tmp.Path() + "/stall.pcap";
    SaveCapture(capture, StallingSender(static_cast<uint16_t>(port)));
    peertest::Process gst;
    // pcapparse stamps the packets of one read of the file alike: small reads keep each packet's time.
    ASSERT_TRUE(gst.Start({"/usr/bin/gst-launch-1.0", "-q", "filesrc", "location=" + capture, "blocksize=64", "!",
                           "pcapparse", "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(port),
                           "bind-port=" + std::to_string(farPort), "sync=true"},
                          tmp.Path() + "/gst.log"));
    // Played out 10 ms at a time, as the device would, until GStreamer has sent everything and a
    // while after, for the buffer to drain (a first start of GStreamer may take seconds).
    std::vector<int16_t> heard, frame(kRate / 100);
    webrtc::CallStatistics stats{};
    for (int chunk = 0; chunk < 40; ++chunk) {
        Paced(50, [&](int) {
            ASSERT_EQ(0, webrtc::external::PullFrame(e.engine, ch, frame.data(), frame.size(), kRate));
            heard.insert(heard.end(), frame.begin(), frame.end());
        });
        ASSERT_EQ(0, e.rtp->GetRTCPStatistics(ch, stats));
        if (stats.packetsReceived >= kPackets && !gst.Running())
            break;
    }
    ASSERT_EQ(0, gst.Wait(5000)) << peertest::ReadFile(tmp.Path() + "/gst.log");
    EXPECT_EQ(kPackets, stats.packetsReceived);
    unsigned int average = 0, maximum = 0, discarded = 99;
    ASSERT_EQ(0, e.rtp->GetRTPStatistics(ch, average, maximum, discarded));
    EXPECT_EQ(0u, discarded) << "every packet plays: the burst is compressed, not dropped";

    // From the first sound to the end of the tone.
    size_t first = 0;
    while (first < heard.size() && std::abs(heard[first]) < kAmplitude / 4)
        ++first;
    size_t last = heard.size();
    while (last > first && std::abs(heard[last - 1]) < kAmplitude / 4)
        --last;
    ASSERT_GT(last - first, static_cast<size_t>(2 * kRate)) << "too little of the tone came";
    const std::vector<int16_t> tone(heard.begin() + static_cast<long>(first), heard.begin() + static_cast<long>(last));
    // The longest stretch where the tone fell silent (concealment fading out during the stall).
    size_t quiet = 0, longestQuiet = 0;
    int largestStep = 0;
    for (size_t i = 1; i < tone.size(); ++i) {
        quiet = std::abs(tone[i]) < kAmplitude / 8 ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
        largestStep = std::max(largestStep, std::abs(tone[i] - tone[i - 1]));
    }
    EXPECT_LE(static_cast<double>(longestQuiet) * 1000 / kRate, 20.0 * (kHeld - 1)) << "a gap longer than the stall";
    // The tone's own largest step, a little more for a crossfade and u-law's rounding.
    EXPECT_LE(largestStep, 1.15 * 2 * kAmplitude * std::sin(M_PI * kHz / kRate) + 200) << "a click";
    EXPECT_NEAR(kHz, PeakFrequency(tone, kRate, kHz), kHz / 100);
    std::printf("stalling sender: %zu samples of tone, longest quiet %.1f ms, largest step %d\n", tone.size(),
                static_cast<double>(longestQuiet) * 1000 / kRate, largestStep);
}
