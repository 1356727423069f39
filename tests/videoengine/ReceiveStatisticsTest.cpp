// The far end's stream as a voice and a video channel count it, one transport for both: a sender
// that restarts its sequence numbers on the same source is followed from its second packet in
// sequence, so the highest number and the loss go on from there instead of freezing at the jump.
#include "VideoTestSupport.h"

#include "external/mediaengine/RtpPacket.h"
#include "external/mediaengine/VideoChannel.h"
#include "external/mediaengine/VoiceChannel.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

std::vector<uint8_t> Rtp(uint8_t pt, uint16_t seq, uint32_t ts)
{
    const std::vector<uint8_t> payload(160, 0x55);
    webrtc::RtpPacket p;
    p.SetPayloadType(pt);
    p.SetSequenceNumber(seq);
    p.SetTimestamp(ts);
    p.SetSsrc(0x1234);
    p.SetPayload(payload.data(), payload.size());
    std::vector<uint8_t> wire(p.Size());
    p.Write(wire.data(), wire.size());
    return wire;
}

struct Counted {
    unsigned int extendedMax = 0;
    unsigned int cumulativeLost = 0;
};

struct Kind {
    const char* name;
    uint8_t pt;
    // Feeds the packets (sequence numbers) to a fresh channel and reads its receive statistics.
    std::function<Counted(const std::vector<uint16_t>&)> feed;
};

TEST(ReceiveStatistics, ASenderThatRestartsItsNumbersIsFollowedFromItsSecondPacket)
{
    const Kind kinds[] = {
        {"voice", 0,
         [](const std::vector<uint16_t>& seqs) {
             mediaengine::VoiceChannel channel(1);
             uint64_t at = 1000000;
             uint32_t ts = 5000;
             for (uint16_t seq : seqs) {
                 std::vector<uint8_t> wire = Rtp(0, seq, ts);
                 channel.ReceivePacket(wire.data(), wire.size(), false, at);
                 at += 20000;
                 ts += 160;
             }
             webrtc::CallStatistics stats{};
             EXPECT_EQ(0, channel.GetRTCPStatistics(stats));
             return Counted{stats.extendedMax, stats.cumulativeLost};
         }},
        {"video", 98,
         [](const std::vector<uint16_t>& seqs) {
             mediaengine::VideoChannel channel(1);
             EXPECT_EQ(0, channel.SetReceiveCodec(vetest::H264(352, 288)));
             uint32_t ts = 9000;
             for (uint16_t seq : seqs) {
                 std::vector<uint8_t> wire = Rtp(98, seq, ts);
                 channel.ReceivePacket(wire.data(), wire.size(), false);
                 ts += 3000;
             }
             Counted counted;
             unsigned short fraction = 0;
             unsigned int jitter = 0;
             int rtt = 0;
             EXPECT_EQ(0, channel.GetReceivedRTCPStatistics(fraction, counted.cumulativeLost, counted.extendedMax,
                                                            jitter, rtt));
             return counted;
         }},
    };
    // 100 to 149, then the sender starts again at 40000 and goes on to 40049; one lost before the jump.
    std::vector<uint16_t> seqs;
    for (uint16_t s = 100; s < 150; ++s)
        if (s != 120)
            seqs.push_back(s);
    for (uint16_t s = 40000; s < 40050; ++s)
        seqs.push_back(s);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const Counted before = kind.feed(std::vector<uint16_t>(seqs.begin(), seqs.begin() + 49));
        EXPECT_EQ(before.extendedMax, 149u);
        EXPECT_EQ(before.cumulativeLost, 1u);
        // The first packet after the jump is not counted; the second restarts the count there.
        const Counted after = kind.feed(seqs);
        EXPECT_EQ(after.extendedMax, 40049u);
        EXPECT_EQ(after.cumulativeLost, 0u);
    }
}

} // namespace
