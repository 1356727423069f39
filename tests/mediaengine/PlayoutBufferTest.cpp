/*
 * Feeds a SimplePlayoutBuffer 160-byte packets filled with the low seven bits of their sequence
 * number, and reads it back 80 samples at a time. The decoder copies a packet's first byte into
 * its samples and conceals with -1, so a frame's first sample tells which packet it came from, or
 * that it was concealed.
 */
#include "external/mediaengine/PlayoutBuffer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mediaengine;

namespace {
class CountingDecoder : public AudioDecoder {
public:
    int SampleRate() const override { return 8000; }
    size_t Decode(const uint8_t* p, size_t len, int16_t* out, size_t cap) override
    {
        for (size_t i = 0; i < len && i < cap; ++i)
            out[i] = p[0];
        return std::min(len, cap);
    }
    void Conceal(int16_t* out, size_t n) override
    {
        ++concealed;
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
    for (int i = 0; i < 8; ++i) {
        buffer.Get(frame, 80, decoder);
        firsts.push_back(frame[0]);
    }
    // A packet's 160 samples fill two frames, so eight frames span four sequence numbers: 126
    // twice, -1 twice for 65535, then 0 and 1 twice each.
    EXPECT_EQ((std::vector<int>{65534 & 0x7F, 65534 & 0x7F, -1, -1, 0, 0, 1, 1}), firsts);
    EXPECT_FALSE(put(65535)); // too late now

    // A flood keeps at most kMaxPackets.
    for (int s = 2; s < 2000; ++s)
        put(static_cast<uint16_t>(s));
    EXPECT_GE(buffer.Stats().discarded, 2000u - 2 - SimplePlayoutBuffer::kMaxPackets);
}
