// A voice channel's receive statistics as GetRTPStatistics and GetRTCPStatistics read them back,
// for streams handed to the channel with arrival times of the test's own: they restart with a new
// source, and a timestamp far off (one, or a stream of them) leaves the running jitter alone.
#include "MediaTestSupport.h"

#include "external/mediaengine/VoiceChannel.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using metest::MakeRtp;

struct Packet {
    uint32_t ssrc;
    uint16_t seq;
    uint32_t ts;
    uint64_t arrivalUs;
    uint8_t pt = 0;
};

// 20 ms PCMU packets, arriving every 20 ms plus `wobbleUs` on every other one.
std::vector<Packet> Stream(uint32_t ssrc, int count, uint64_t fromUs, int64_t wobbleUs = 0, uint16_t seq0 = 1,
                           uint32_t ts0 = 5000) {
    std::vector<Packet> v;
    for (int i = 0; i < count; ++i) {
        const uint64_t at = fromUs + static_cast<uint64_t>(i) * 20000 + static_cast<uint64_t>(i % 2 ? wobbleUs : 0);
        v.push_back({ssrc, static_cast<uint16_t>(seq0 + i), ts0 + static_cast<uint32_t>(i) * 160, at});
    }
    return v;
}

std::vector<Packet> Join(std::vector<Packet> a, const std::vector<Packet>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Figures {
    unsigned int averageMs = 0;
    unsigned int maxMs = 0;
    unsigned int discarded = 0; // unknown payload types, and what playout dropped
    webrtc::CallStatistics call{};
};

Figures Feed(const std::vector<Packet>& packets) {
    mediaengine::VoiceChannel channel(1);
    const std::vector<uint8_t> payload(160, 0xff);
    for (const Packet& p : packets) {
        std::vector<uint8_t> wire = MakeRtp(p.pt, p.seq, p.ts, p.ssrc, payload);
        channel.ReceivePacket(wire.data(), wire.size(), false, p.arrivalUs);
    }
    Figures f;
    EXPECT_EQ(0, channel.GetRTPStatistics(f.averageMs, f.maxMs, f.discarded));
    EXPECT_EQ(0, channel.GetRTCPStatistics(f.call));
    return f;
}

TEST(ReceiveStatistics, JitterFiguresRestartWithTheSourceAndIgnoreTimestampsFarOff) {
    const uint64_t t0 = 1000000000;
    std::mt19937 rng(83);
    std::vector<Packet> hostile = Stream(7, 20, t0);
    for (int i = 0; i < 3000; ++i) {
        hostile.push_back({7, static_cast<uint16_t>(21 + i), static_cast<uint32_t>(rng()), t0 + 400000 + i * 20000ull});
    }
    std::vector<Packet> farOff = Stream(7, 100, t0);
    farOff[50].ts += 1000000; // about two minutes ahead
    // 10 ms of wobble on every other packet, some of them lost and some of an unknown payload type:
    // then another source, steady.
    std::vector<Packet> wobbly = Stream(7, 100, t0, 10000);
    for (int i = 10; i < 20; ++i) {
        wobbly[i].pt = 96;
    }
    wobbly.erase(wobbly.begin() + 60, wobbly.begin() + 70);
    // Few enough to stay within the playout buffer, which nothing plays out here.
    const std::vector<Packet> other = Stream(8, 12, t0 + 2000000, 0, 40000, 77);
    const struct {
        const char* name;
        std::vector<Packet> packets;
        unsigned int minMax, maxMax; // the maximum jitter, ms
        unsigned int maxAverage;
        unsigned int lost;
    } cases[] = {
        {"steady", Stream(7, 100, t0), 0, 0, 0, 0},
        // RFC 3550's estimate tends to the 10 ms the transit changes by from packet to packet.
        {"wobbling by 10 ms", Stream(7, 200, t0, 10000), 8, 10, 10, 0},
        {"wobbling, some lost, some of a type unknown", wobbly, 8, 10, 10, 10},
        {"a new source halfway", Join(wobbly, other), 0, 0, 0, 0},
        {"one timestamp far off", farOff, 0, 0, 0, 0},
        {"hostile random timestamps", hostile, 0, 0, 0, 0},
        // and the same source, steady again afterwards, reads steady
        {"hostile, then steady", Join(hostile, Stream(7, 100, t0 + 70000000, 0, 3021, 900000)), 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Figures f = Feed(c.packets);
        EXPECT_GE(f.maxMs, c.minMax);
        EXPECT_LE(f.maxMs, c.maxMax);
        EXPECT_LE(f.averageMs, c.maxAverage);
        EXPECT_LE(f.averageMs, f.maxMs);
        EXPECT_EQ(f.call.cumulativeLost, c.lost);
        EXPECT_LE(f.call.jitterSamples, c.maxMax * 8);
    }
    // After a new source the figures are its own, the packets dropped among them.
    const Figures both = Feed(Join(wobbly, other));
    const Figures alone = Feed(other);
    EXPECT_GT(Feed(wobbly).discarded, alone.discarded);
    EXPECT_EQ(both.discarded, alone.discarded);
    EXPECT_EQ(both.averageMs, alone.averageMs);
    EXPECT_EQ(both.maxMs, alone.maxMs);
    EXPECT_EQ(both.call.cumulativeLost, alone.call.cumulativeLost);
    EXPECT_EQ(both.call.extendedMax, alone.call.extendedMax);
}

} // namespace
