/*
 * Checks the RTP and RTCP wire formats from both sides: what Write produces is parsed back field
 * by field, and hand-built bytes with a wrong version, count or length must be refused. A refused
 * Parse must also leave the object cleared, so the refusal tests set a field before calling it.
 * FullCompound supplies the filled compound that the RTCP tests write, extend with another packet
 * type, or cut short.
 */
#include "external/mediaengine/RtcpPacket.h"
#include "external/mediaengine/RtpPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using webrtc::RtcpCompound;
using webrtc::RtcpReportBlock;
using webrtc::RtpPacket;

// Each value is cut to its low eight bits, so one list can mix numbers with characters such as
// 't'.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) {
        v.push_back(static_cast<uint8_t>(b));
    }
    return v;
}

TEST(RtpPacket, RoundTripsEveryHeaderField) {
    const uint8_t payload[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    const uint8_t extension[] = {0xaa, 0xbb, 0xcc, 0xdd, 0x11, 0x22, 0x33, 0x44};
    struct Case {
        const char* name;
        size_t csrcs;
        bool extension;
        size_t padding;
        size_t payload;
    } cases[] = {
        {"plain", 0, false, 0, sizeof(payload)},
        {"empty payload", 0, false, 0, 0},
        {"fifteen csrcs", 15, false, 0, 4},
        {"extension", 2, true, 0, 3},
        {"padding", 1, true, 7, 5},
        {"padding only", 0, false, 1, 0},
        {"largest padding", 0, false, 255, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpPacket p;
        // The marker and the payload type share the second header byte, so setting both shows that
        // neither disturbs the other.
        p.SetMarker(true);
        p.SetPayloadType(8);
        p.SetSequenceNumber(0xfffe);
        p.SetTimestamp(0x89abcdef);
        p.SetSsrc(0x01020304);
        for (size_t i = 0; i < c.csrcs; ++i) {
            ASSERT_TRUE(p.AddCsrc(0x1000 + static_cast<uint32_t>(i)));
        }
        if (c.extension) {
            p.SetExtension(0xbede, extension, sizeof(extension));
        }
        p.SetPayload(payload, c.payload);
        // The last padding byte holds the padding's length, itself included. So a padding of 1 is
        // that count byte alone, and 255 is the most one byte can state.
        p.SetPaddingSize(c.padding);
        // In the "padding" case the standard layout gives 12 bytes of fixed header, 4 for one
        // CSRC, 4 + 8 for the extension, 5 of payload and 7 of padding: 40 in all.
        std::vector<uint8_t> wire(p.Size());
        ASSERT_EQ(p.Write(wire.data(), wire.size()), wire.size());
        EXPECT_EQ(p.Write(wire.data(), wire.size() - 1), 0u) << "one byte short must not write";

        RtpPacket q;
        ASSERT_TRUE(q.Parse(wire.data(), wire.size()));
        EXPECT_TRUE(q.Marker());
        EXPECT_EQ(q.PayloadType(), 8);
        EXPECT_EQ(q.SequenceNumber(), 0xfffe);
        EXPECT_EQ(q.Timestamp(), 0x89abcdefu);
        EXPECT_EQ(q.Ssrc(), 0x01020304u);
        // An assertion rather than an expectation, because the loop below indexes the CSRCs up to
        // this count. The extension and payload sizes are asserted for the same reason before
        // their bytes are read.
        ASSERT_EQ(q.CsrcCount(), c.csrcs);
        for (size_t i = 0; i < c.csrcs; ++i) {
            EXPECT_EQ(q.Csrc(i), 0x1000 + i);
        }
        EXPECT_EQ(q.HasExtension(), c.extension);
        if (c.extension) {
            EXPECT_EQ(q.ExtensionProfile(), 0xbede);
            ASSERT_EQ(q.ExtensionSize(), sizeof(extension));
            EXPECT_EQ(std::vector<uint8_t>(q.ExtensionData(), q.ExtensionData() + 8),
                      std::vector<uint8_t>(extension, extension + 8));
        }
        ASSERT_EQ(q.PayloadSize(), c.payload);
        EXPECT_EQ(std::vector<uint8_t>(q.Payload(), q.Payload() + q.PayloadSize()),
                  std::vector<uint8_t>(payload, payload + c.payload));
        EXPECT_EQ(q.PaddingSize(), c.padding);
    }
    // The header counts CSRCs in four bits, so fifteen fit and the sixteenth must be refused.
    RtpPacket full;
    for (int i = 0; i < 15; ++i) {
        full.AddCsrc(1);
    }
    EXPECT_FALSE(full.AddCsrc(1));
}

TEST(RtpPacket, RefusesLengthsPastTheEnd) {
    // The first byte sets the version, padding, extension and CSRC count. 0x82 announces two CSRCs
    // where only four bytes follow the 12-byte header. An extension's length counts 32-bit words,
    // so 2 asks for eight bytes where four remain. In the last case header and extension take 20
    // of 21 bytes, and a padding count of 2 would reach one byte back into the extension.
    const struct {
        const char* name;
        std::vector<uint8_t> wire;
    } cases[] = {
        {"empty", {}},
        {"eleven bytes", Bytes({0x80, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0})},
        {"version 1", Bytes({0x40, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1})},
        {"version 0 (STUN-like)", Bytes({0x00, 1, 0, 0, 0x21, 0x12, 0xa4, 0x42, 0, 0, 0, 0})},
        {"csrc count past the end", Bytes({0x82, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 5})},
        {"extension header cut", Bytes({0x90, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xbe, 0xde})},
        {"extension length past the end", Bytes({0x90, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xbe, 0xde, 0, 2, 1, 2, 3, 4})},
        {"extension length 0xffff", Bytes({0x90, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xbe, 0xde, 0xff, 0xff})},
        {"padding count 0", Bytes({0xa0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 0})},
        {"padding into the header", Bytes({0xa0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 4})},
        {"padding into the extension", Bytes({0xb0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RtpPacket p;
        // A value from before the call, so that reading 0 afterwards shows Parse cleared the old
        // state as well as anything it had read from the wire.
        p.SetSsrc(77);
        EXPECT_FALSE(p.Parse(c.wire.data(), c.wire.size()));
        EXPECT_EQ(p.Ssrc(), 0u) << "a refused packet leaves nothing behind";
        EXPECT_EQ(p.PayloadSize(), 0u);
    }
    // Padding exactly up to the end of the header is legal: an empty payload.
    const auto padded = Bytes({0xa0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 3});
    // The count of 3 takes in all three bytes after the 12-byte header, itself included. With the
    // same three bytes, a count of 4 is among the refused cases above.
    RtpPacket p;
    ASSERT_TRUE(p.Parse(padded.data(), padded.size()));
    EXPECT_EQ(p.PayloadSize(), 0u);
}

// Uses each kind of content the compound carries. The second block's loss of -3 is there for the
// sign: the cumulative loss travels as a signed 24-bit number and must come back negative.
RtcpCompound FullCompound() {
    RtcpCompound c;
    c.hasSenderInfo = true;
    c.senderSsrc = 0x11223344;
    c.senderInfo = {0xe5000000, 0x80000000, 160000, 1000, 160000};
    c.reportBlocks.push_back({0x55667788, 25, 12, 0x0001ffff, 33, 0x12345678, 65536});
    c.reportBlocks.push_back({0x99aabbcc, 0, -3, 7, 0, 0, 0});
    c.cname = "alice@127.0.0.1";
    c.bye = true;
    c.byeSsrcs = {0x11223344};
    c.byeReason = "call ended";
    return c;
}

TEST(RtcpCompound, RoundTripsReportsSdesAndBye) {
    RtcpCompound rr;
    rr.senderSsrc = 5;
    // A report packet counts its blocks in five bits, at most 31, so 40 blocks need a second
    // packet and Parse has to gather them into one list in order. The losses run down to -39000,
    // which still fits 24 bits.
    for (uint32_t i = 0; i < 40; ++i) { // more than one report packet holds
        rr.reportBlocks.push_back({i, static_cast<uint8_t>(i), -static_cast<int32_t>(i) * 1000, i, i, i, i});
    }
    rr.cname = std::string(300, 'c'); // cut to what an SDES item can carry
    for (const RtcpCompound& original : {FullCompound(), rr}) {
        std::vector<uint8_t> wire(original.Size());
        ASSERT_EQ(original.Write(wire.data(), wire.size()), wire.size());
        ASSERT_EQ(wire.size() % 4, 0u);
        // RTCP packets are whole 32-bit words, so the buffer is made one word too small; Write
        // must then report 0, not a shortened compound.
        EXPECT_EQ(original.Write(wire.data(), wire.size() - 4), 0u);
        RtcpCompound read;
        ASSERT_TRUE(read.Parse(wire.data(), wire.size()));
        EXPECT_EQ(read.hasSenderInfo, original.hasSenderInfo);
        EXPECT_EQ(read.senderSsrc, original.senderSsrc);
        EXPECT_EQ(read.senderInfo, original.senderInfo);
        EXPECT_EQ(read.reportBlocks, original.reportBlocks);
        // Cutting the expected name at the limit serves both compounds: the 300 characters come
        // back shortened, while FullCompound's short name comes back whole.
        EXPECT_EQ(read.cname, original.cname.substr(0, RtcpCompound::kMaxCnameLength));
        EXPECT_EQ(read.cnameSsrc, original.senderSsrc);
        EXPECT_EQ(read.bye, original.bye);
        EXPECT_EQ(read.byeSsrcs, original.byeSsrcs);
        EXPECT_EQ(read.byeReason, original.byeReason);
    }
}

TEST(RtcpCompound, StepsOverOtherPacketTypes) {
    RtcpCompound c = FullCompound();
    // Without the BYE, the APP packet appended below follows the reports and the CNAME.
    c.bye = false;
    std::vector<uint8_t> wire(c.Size());
    ASSERT_GT(c.Write(wire.data(), wire.size()), 0u);
    // An APP packet (name "test", 4 bytes of data) after the reports.
    const auto app = Bytes({0x80, 204, 0, 3, 0x11, 0x22, 0x33, 0x44, 't', 'e', 's', 't', 1, 2, 3, 4});
    // The APP packet's length field of 3 means (3 + 1) * 4 = 16 bytes. That field is enough to
    // step over a packet whose content is not understood.
    wire.insert(wire.end(), app.begin(), app.end());
    RtcpCompound read;
    ASSERT_TRUE(read.Parse(wire.data(), wire.size()));
    EXPECT_EQ(read.cname, c.cname);
    EXPECT_EQ(read.reportBlocks.size(), 2u);
}

TEST(RtcpCompound, RefusesBrokenCompounds) {
    // Its length field of 1 means (1 + 1) * 4 = 8 bytes. Placed before a broken packet it gives
    // the compound the report it must open with, so the refusal has to come from the packet after
    // it.
    const auto rr = Bytes({0x80, 201, 0, 1, 0, 0, 0, 9}); // an empty RR
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Most of these keep the packet length right and break something inside it. The SDES item
    // claims 20 characters where two remain; the chunk without end fills its packet exactly,
    // leaving no room for the closing zero. The BYE with count 3 holds one SSRC, and its reason
    // claims nine characters where three remain. Padding may appear only in the last packet, so a
    // valid count of 4 is still refused in the first.
    const struct {
        const char* name;
        std::vector<uint8_t> wire;
    } cases[] = {
        {"empty", {}},
        {"header cut", Bytes({0x80, 201, 0})},
        {"version 1", Bytes({0x40, 201, 0, 1, 0, 0, 0, 9})},
        {"first packet not a report", Bytes({0x81, 202, 0, 1, 0, 0, 0, 9})},
        {"length past the end", Bytes({0x80, 201, 0, 2, 0, 0, 0, 9})},
        {"trailing bytes", join(rr, Bytes({0x80, 203}))},
        {"report count past the packet", Bytes({0x81, 201, 0, 1, 0, 0, 0, 9})},
        {"SR without sender info", Bytes({0x80, 200, 0, 1, 0, 0, 0, 9})},
        {"SDES item past the packet", join(rr, Bytes({0x81, 202, 0, 2, 0, 0, 0, 9, 1, 20, 'a', 'b'}))},
        {"SDES chunk without end", join(rr, Bytes({0x81, 202, 0, 2, 0, 0, 0, 9, 1, 2, 'a', 'b'}))},
        {"SDES chunk count past the packet", join(rr, Bytes({0x82, 202, 0, 2, 0, 0, 0, 9, 1, 1, 'a', 0}))},
        {"BYE count past the packet", join(rr, Bytes({0x83, 203, 0, 1, 0, 0, 0, 9}))},
        {"BYE reason past the packet", join(rr, Bytes({0x81, 203, 0, 2, 0, 0, 0, 9, 9, 'x', 'y', 'z'}))},
        {"padding zero", join(rr, Bytes({0xa0, 203, 0, 1, 0, 0, 0, 0}))},
        {"padding past the packet", join(rr, Bytes({0xa0, 203, 0, 1, 0, 0, 0, 9}))},
        {"padding in a packet not the last", join(Bytes({0xa0, 201, 0, 1, 0, 0, 0, 4}), rr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RtcpCompound read;
        // Gives Parse something to clear; on a fresh object the check for an empty name would pass
        // even if a refusal left old values in place.
        read.cname = "left over";
        EXPECT_FALSE(read.Parse(c.wire.data(), c.wire.size()));
        EXPECT_TRUE(read.cname.empty());
        EXPECT_TRUE(read.reportBlocks.empty());
    }
    // A compound cut anywhere but at the end of one of its packets is refused whole.
    const RtcpCompound full = FullCompound();
    std::vector<uint8_t> wire(full.Size());
    ASSERT_EQ(full.Write(wire.data(), wire.size()), wire.size());
    std::vector<size_t> ends;
    // Bytes 2 and 3 of each packet hold its length in words less one, high byte first, which leads
    // to the next packet. The offsets gathered are packet starts, and so the ends of the packets
    // before them; the leading 0 is never matched, as the cuts begin at 1.
    for (size_t at = 0; at < wire.size(); at += (static_cast<size_t>(wire[at + 2] << 8 | wire[at + 3]) + 1) * 4) {
        ends.push_back(at);
    }
    for (size_t cut = 1; cut < wire.size(); ++cut) {
        const bool atEnd = std::find(ends.begin(), ends.end(), cut) != ends.end();
        RtcpCompound read;
        // A cut between packets leaves a shorter compound that still opens with its report, so it
        // must be accepted. In the standard layout the first such cut comes after the sender
        // report, at 8 + 20 + 2 * 24 = 76 bytes.
        EXPECT_EQ(read.Parse(wire.data(), cut), atEnd) << "cut at " << cut;
    }
}

} // namespace
