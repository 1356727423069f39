/*
 * Checks RTP and RTCP parsing and the playout buffer on bytes built in memory. The RTP rows append
 * a tail to a 12-byte header, the RTCP test feeds BuildRtcp output back to ParseRtcp whole and
 * cut, and the buffer test plays through a stub decoder whose samples tell which packet they came
 * from. Each test owns its buffers, so none depends on another.
 */
#include "external/mediaengine/PlayoutBuffer.h"
#include "external/mediaengine/RtpWire.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mediaengine;

TEST(RtpWire, RejectsLengthsOutsideTheDatagram)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t payload;
    };
    const std::vector<uint8_t> header = {0x80, 0x00, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    // Takes the header by value, so the shared arrays stay as they are for the next row.
    auto with = [&](std::vector<uint8_t> h, std::vector<uint8_t> tail) {
        h.insert(h.end(), tail.begin(), tail.end());
        return h;
    };
    std::vector<uint8_t> csrc = header;
    csrc[0] = 0x82; // two CSRCs, only one present
    std::vector<uint8_t> ext = header;
    ext[0] = 0x90;
    std::vector<uint8_t> pad = header;
    pad[0] = 0xA0;
    // One extension word is 4 bytes, so of 10 tail bytes 4 + 4 go and 2 stay as payload. The last
    // padding byte counts itself, so {1, 2, 0, 2} also leaves 2.
    const Case cases[] = {
        {"plain", with(header, {1, 2, 3}), true, 3},
        {"too short", {0x80, 0, 0, 1}, false, 0},
        {"version 1", with({0x40, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, {1}), false, 0},
        {"CSRC beyond the end", with(csrc, {0, 0, 0, 9}), false, 0},
        {"extension header cut", with(ext, {0xBE, 0xDE}), false, 0},
        {"extension beyond the end", with(ext, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), false, 0},
        {"extension inside", with(ext, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 7, 7}), true, 2},
        {"padding of zero", with(pad, {1, 2, 0}), false, 0},
        {"padding beyond the payload", with(pad, {1, 2, 9}), false, 0},
        {"padding inside", with(pad, {1, 2, 0, 2}), true, 2},
    };
    for (const Case& c : cases) {
        RtpView v;
        EXPECT_EQ(c.ok, ParseRtp(c.bytes.data(), c.bytes.size(), v)) << c.what;
        if (c.ok) {
            EXPECT_EQ(c.payload, v.payloadLen) << c.what;
        }
    }
}

TEST(RtpWire, RtcpCompoundRoundTripAndTruncation)
{
    SenderInfo sender{0x11223344, 0x55667788, 1234, 50, 8000};
    ReportBlock block;
    block.ssrc = 0xABCDEF01;
    block.fractionLost = 25;
    block.cumulativeLost = 7;
    // Past 65535, so the value carries one sequence wrap: 65536 + 4464.
    block.extendedMax = 70000;
    block.jitter = 33;
    block.lastSr = 0x33445566;
    block.delaySinceLastSr = 65536;
    uint8_t buf[512];
    const size_t n = BuildRtcp(buf, sizeof buf, 0x01020304, &sender, &block, "alice@host", true);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(0u, n % 4);
    RtcpCompound c;
    ASSERT_TRUE(ParseRtcp(buf, n, c));
    EXPECT_TRUE(c.haveSr);
    EXPECT_EQ(0x01020304u, c.senderSsrc);
    EXPECT_EQ(1234u, c.sender.rtpTimestamp);
    ASSERT_EQ(1u, c.blocks.size());
    EXPECT_EQ(25, c.blocks[0].fractionLost);
    EXPECT_EQ(7, c.blocks[0].cumulativeLost);
    EXPECT_EQ(70000u, c.blocks[0].extendedMax);
    EXPECT_EQ("alice@host", c.cname);
    EXPECT_TRUE(c.bye);
    // The sender report is 8 + 20 + 24 = 52 bytes. From there on a cut on a 4-byte boundary may
    // fall right after a whole packet, so those lengths are not asserted.
    for (size_t cut = 1; cut < n; ++cut) {
        RtcpCompound partial;
        // A cut inside the first packet or any later length breaks the compound.
        if (cut % 4 != 0 || cut < 52) {
            EXPECT_FALSE(ParseRtcp(buf, cut, partial)) << cut;
        }
    }
    // A compound must start with a report.
    const size_t rr = BuildRtcp(buf, sizeof buf, 5, nullptr, nullptr, "x", false);
    RtcpCompound c2;
    EXPECT_TRUE(ParseRtcp(buf, rr, c2));
    // An empty receiver report takes 8 bytes, so buf + 8 begins at the packet after it.
    EXPECT_FALSE(ParseRtcp(buf + 8, rr - 8, c2));
}

namespace {
class CountingDecoder : public AudioDecoder {
public:
    int SampleRate() const override { return 8000; }
    size_t Decode(const uint8_t* p, size_t len, int16_t* out, size_t cap) override
    {
        // Every sample takes the packet's first byte, so one sample is enough to name its packet.
        for (size_t i = 0; i < len && i < cap; ++i)
            out[i] = p[0];
        return std::min(len, cap);
    }
    void Conceal(int16_t* out, size_t n) override
    {
        ++concealed;
        // -1 cannot come from a payload byte, which is 0 to 255.
        std::fill(out, out + n, int16_t{-1});
    }
    int concealed = 0;
};
} // namespace

TEST(SimplePlayoutBuffer, ReordersConcealsGapsAndStaysBounded)
{
    SimplePlayoutBuffer buffer;
    CountingDecoder decoder;
    std::vector<uint8_t> payload(160);
    auto put = [&](uint16_t seq) {
        payload.assign(160, static_cast<uint8_t>(seq & 0x7F));
        return buffer.Put(payload.data(), payload.size(), seq, seq * 160u, 0);
    };
    // 65534, 65536 (0) and 1 arrive out of order across the wrap; 65535 is lost.
    EXPECT_TRUE(put(65534));
    EXPECT_TRUE(put(1));
    EXPECT_TRUE(put(0));
    EXPECT_FALSE(put(0)); // duplicate
    int16_t frame[80];
    std::vector<int> firsts;
    // A packet holds 160 samples and a frame 80, so two calls play one packet; eight cover 126
    // (65534 & 0x7F), the gap, 0 and 1.
    for (int i = 0; i < 8; ++i) {
        buffer.Get(frame, 80, decoder);
        firsts.push_back(frame[0]);
    }
    EXPECT_EQ((std::vector<int>{65534 & 0x7F, 65534 & 0x7F, -1, -1, 0, 0, 1, 1}), firsts);
    EXPECT_FALSE(put(65535)); // too late now

    // A flood keeps at most kMaxPackets.
    for (int s = 2; s < 2000; ++s)
        put(static_cast<uint16_t>(s));
    // 1998 packets go in with no Get between them, so all but kMaxPackets must be counted as
    // discarded.
    EXPECT_GE(buffer.Stats().discarded, 2000u - 2 - SimplePlayoutBuffer::kMaxPackets);
}
