// Picture loss indications and full intra requests in an RTCP compound, written and read back,
// and refused when their lengths do not hold.
#include "external/mediaengine/RtcpPacket.h"

#include <gtest/gtest.h>

#include <vector>

using webrtc::RtcpCompound;
using webrtc::RtcpFeedback;

TEST(RtcpFeedback, PliAndFirRoundTrip)
{
    RtcpCompound c;
    c.senderSsrc = 0x11223344;
    c.cname = "video@test";
    c.feedback = {{RtcpFeedback::kPli, 0xAABBCCDD, 0}, {RtcpFeedback::kFir, 0x01020304, 7}};
    std::vector<uint8_t> wire(c.Size());
    ASSERT_EQ(wire.size(), c.Write(wire.data(), wire.size()));
    // RR (8) + SDES (24) + PLI (12) + FIR (20)
    ASSERT_EQ(64u, wire.size());
    EXPECT_EQ(0x81, wire[32]);
    EXPECT_EQ(206, wire[33]);
    EXPECT_EQ(0x84, wire[44]);
    RtcpCompound read;
    ASSERT_TRUE(read.Parse(wire.data(), wire.size()));
    EXPECT_EQ(c.feedback, read.feedback);
    EXPECT_EQ("video@test", read.cname);

    // a FIR whose control information is not whole entries is refused
    std::vector<uint8_t> badFir = wire;
    badFir[47] = 3; // 16 bytes: half a request
    EXPECT_FALSE(read.Parse(badFir.data(), 60));
    // a PLI without its media source is refused
    std::vector<uint8_t> shortPli(wire.begin(), wire.begin() + 40);
    shortPli[35] = 1;
    EXPECT_FALSE(read.Parse(shortPli.data(), shortPli.size()));
}
