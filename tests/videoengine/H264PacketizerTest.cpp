// The H.264 access-unit scanner and RFC 6184 packetisation: what leaves for a frame, what a
// received payload yields, and the streams and packets that are refused.
#include "external/mediaengine_additions/H264Information.h"
#include "external/mediaengine_additions/H264Packetizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace webrtc;

namespace {

using Bytes = std::vector<uint8_t>;

// A NAL unit of the given header byte and total length (header included), filled with a
// pattern that holds no zero byte.
Bytes Nal(uint8_t header, size_t length)
{
    Bytes nal(length);
    nal[0] = header;
    for (size_t i = 1; i < length; ++i)
        nal[i] = static_cast<uint8_t>(1 + i % 250);
    return nal;
}

Bytes AnnexB(const std::vector<Bytes>& nals, size_t startCode = 4)
{
    Bytes out;
    for (const Bytes& nal : nals) {
        out.insert(out.end(), startCode - 1, 0);
        out.push_back(1);
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

struct Packet {
    Bytes payload;
    bool marker;
    int storage;
};

class Collector : public RtpPayloadSink {
public:
    bool SendPayload(const uint8_t* payload, size_t length, bool marker, int storage) override
    {
        packets.push_back({Bytes(payload, payload + length), marker, storage});
        return !failNext;
    }
    std::vector<Packet> packets;
    bool failNext = false;
};

const Bytes kSps = Nal(0x67, 10);
const Bytes kPps = Nal(0x68, 4);

} // namespace

TEST(H264Information, ScansUnitsTypesAndLayers)
{
    const Bytes idr = Nal(0x65, 300);
    const Bytes stream = AnnexB({kSps, kPps, idr});
    H264Information scanner(false);
    const H264Info* info = nullptr;
    ASSERT_EQ(0, scanner.GetInfo(stream.data(), static_cast<uint32_t>(stream.size()), info));
    ASSERT_EQ(3, info->nalCount);
    const uint8_t types[] = {7, 8, 5};
    const uint32_t lengths[] = {10, 4, 300};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(4, info->startCodeLength[i]);
        EXPECT_EQ(types[i], info->nalType[i]);
        EXPECT_EQ(lengths[i], info->nalLength[i]);
        EXPECT_EQ(0x60, info->nri[i]);
    }
    EXPECT_EQ(1, info->svcHeader[2].idr_flag);
    EXPECT_EQ(1, info->layerCount);
    EXPECT_EQ(static_cast<int32_t>(stream.size()), info->layerEnd[0]);
    EXPECT_EQ(kRtpH264Video, scanner.Type());
    EXPECT_EQ(kRtpH264SvcVideo, H264Information(true).Type());
}

TEST(H264Information, StartCodesLeadingAndTrailingZeros)
{
    // A 3-byte start code first, bytes before it counted to it, trailing zeros given to the next.
    Bytes stream = {0xAA, 0, 0, 1};
    const Bytes a = Nal(0x41, 20);
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), {0, 0, 0, 0, 0, 1});
    const Bytes b = Nal(0x41, 8);
    stream.insert(stream.end(), b.begin(), b.end());
    H264Information scanner(false);
    const H264Info* info = nullptr;
    ASSERT_EQ(0, scanner.GetInfo(stream.data(), static_cast<uint32_t>(stream.size()), info));
    ASSERT_EQ(2, info->nalCount);
    EXPECT_EQ(4, info->startCodeLength[0]);
    EXPECT_EQ(20u, info->nalLength[0]);
    EXPECT_EQ(6, info->startCodeLength[1]);
    EXPECT_EQ(8u, info->nalLength[1]);
}

TEST(H264Information, SvcHeadersAndLayerEnds)
{
    // prefix (14) + base slice (1), then two type-20 units of different dependency_id
    Bytes prefix = {0x6E, 0x40 | 5, (2 << 4) | 3, (4 << 5) | 0x04};
    Bytes ext1 = {0x74, 0x00, (1 << 4), 0x00, 9, 9};
    Bytes ext2 = {0x74, 0x00, (2 << 4), 0x00, 9, 9};
    const Bytes stream = AnnexB({prefix, Nal(0x41, 12), ext1, ext2});
    H264Information scanner(true);
    const H264Info* info = nullptr;
    ASSERT_EQ(0, scanner.GetInfo(stream.data(), static_cast<uint32_t>(stream.size()), info));
    ASSERT_EQ(4, info->nalCount);
    EXPECT_EQ(1, info->svcHeader[0].idr_flag);
    EXPECT_EQ(5, info->svcHeader[0].priority_id);
    // the base slice carries the prefix's values
    EXPECT_EQ(2, info->svcHeader[1].dependency_id);
    EXPECT_EQ(3, info->svcHeader[1].quality_id);
    EXPECT_EQ(4, info->svcHeader[1].temporal_id);
    EXPECT_EQ(1, info->svcHeader[1].output_flag);
    // a layer ends before the first type-20 unit and between the two
    EXPECT_EQ(3, info->layerCount);
    EXPECT_EQ(1, info->pacsi[2].S);
    EXPECT_EQ(1, info->pacsi[2].E);
    EXPECT_EQ(1, info->pacsi[3].S);
    EXPECT_EQ(static_cast<int32_t>(stream.size()), info->layerEnd[2]);
    EXPECT_LT(info->layerEnd[0], info->layerEnd[1]);
}

TEST(H264Information, CachedByLengthAndRefused)
{
    H264Information scanner(false);
    const H264Info* info = nullptr;
    Bytes stream = AnnexB({Nal(0x41, 20)});
    ASSERT_EQ(0, scanner.GetInfo(stream.data(), static_cast<uint32_t>(stream.size()), info));
    // same length, other bytes: the first result, not rescanned
    Bytes other = AnnexB({Nal(0x65, 20)});
    ASSERT_EQ(0, scanner.GetInfo(other.data(), static_cast<uint32_t>(other.size()), info));
    EXPECT_EQ(1, info->nalType[0]);

    struct Case {
        const char* what;
        Bytes stream;
    };
    Bytes tooMany;
    for (int i = 0; i < 129; ++i) {
        const Bytes n = AnnexB({Nal(0x41, 3)});
        tooMany.insert(tooMany.end(), n.begin(), n.end());
    }
    const Case cases[] = {
        {"three bytes", {0, 0, 1}},
        {"no start code", Bytes(10, 0x41)},
        {"type 0", AnnexB({Nal(0x00, 5)})},
        {"empty last unit", {0, 0, 0, 1, 0x41, 5, 0, 0, 1}},
        {"truncated SVC extension", AnnexB({Bytes{0x74, 0x00, 0x10}})},
        {"129 units", tooMany},
    };
    for (const Case& c : cases) {
        H264Information fresh(true);
        EXPECT_EQ(-1, fresh.GetInfo(c.stream.data(), static_cast<uint32_t>(c.stream.size()), info)) << c.what;
    }
    EXPECT_EQ(-1, scanner.GetInfo(nullptr, 10, info));
}

TEST(H264Information, SeiScalabilityMessageCaptured)
{
    // SEI with payload type 24, size 3, then the trailing bits
    const Bytes sei = {0x06, 24, 3, 7, 8, 9, 0x80};
    const Bytes stream = AnnexB({sei, Nal(0x65, 10)});
    H264Information scanner(false);
    const H264Info* info = nullptr;
    ASSERT_EQ(0, scanner.GetInfo(stream.data(), static_cast<uint32_t>(stream.size()), info));
    EXPECT_EQ(1, info->pacsi[0].seiMessageCount);
    const Bytes expected = {0x06, 24, 3, 7, 8, 9, 0x80};
    EXPECT_EQ(expected, Bytes(info->pacsi[0].seiMessage.begin(), info->pacsi[0].seiMessage.begin() + 7));
    // a size running past the unit stops the walk without failing
    const Bytes bad = AnnexB({Bytes{0x06, 24, 40, 1}, Nal(0x65, 10)});
    H264Information other(false);
    EXPECT_EQ(0, other.GetInfo(bad.data(), static_cast<uint32_t>(bad.size()), info));
    EXPECT_EQ(0, info->pacsi[0].seiMessageCount);
}

TEST(H264Sender, StapAOfParameterSetsAndSlice)
{
    const Bytes frame = AnnexB({kSps, kPps, Nal(0x65, 300)});
    for (bool sendParameterSets : {true, false}) {
        Collector out;
        RTPSenderVideo sender(out);
        sender.SetH264SendModeNALU_PPS_SPS(!sendParameterSets);
        ASSERT_EQ(0, sender.SendH264(kKeyFrame, frame.data(), static_cast<uint32_t>(frame.size()), 1400));
        ASSERT_EQ(1u, out.packets.size());
        const Packet& p = out.packets[0];
        EXPECT_EQ(0x78, p.payload[0]);
        EXPECT_TRUE(p.marker);
        EXPECT_EQ(2, p.storage);
        RTPReceiverVideo receiver;
        H264ParsedPayload parsed;
        ASSERT_TRUE(receiver.ParseH264(p.payload.data(), p.payload.size(), parsed));
        const Bytes expected = sendParameterSets ? frame : AnnexB({Nal(0x65, 300)});
        EXPECT_EQ(expected, Bytes(parsed.data, parsed.data + parsed.length));
        EXPECT_TRUE(parsed.idr);
        EXPECT_TRUE(parsed.firstPacket);
    }
}

TEST(H264Sender, FragmentsAndSingleUnits)
{
    constexpr size_t kMax = 1400;
    struct Case {
        const char* what;
        H264Packetization mode;
        size_t slice;
        int result;
        size_t packets;
    };
    const Case cases[] = {
        {"FU-A in mode 0", kH264NonInterleavedMode, 4000, 0, 3},
        {"too long for STAP-A, fits a packet", kH264NonInterleavedMode, kMax - 1, 0, 1},
        {"exactly one packet", kH264NonInterleavedMode, kMax, 0, 1},
        {"too long in single mode", kH264SingleMode, 4000, -1, 0},
        {"single mode", kH264SingleMode, 900, 0, 1},
        {"interleaved refused", kH264InterleavedMode, 100, -1, 0},
    };
    for (const Case& c : cases) {
        Collector out;
        RTPSenderVideo sender(out);
        sender.SetH264PacketizationMode(c.mode);
        const Bytes slice = Nal(0x65, c.slice);
        const Bytes frame = AnnexB({slice});
        EXPECT_EQ(c.result, sender.SendH264(kKeyFrame, frame.data(), static_cast<uint32_t>(frame.size()), kMax))
            << c.what;
        ASSERT_EQ(c.packets, out.packets.size()) << c.what;
        if (c.packets == 1) {
            EXPECT_EQ(slice, out.packets[0].payload) << c.what;
            EXPECT_EQ(1, out.packets[0].storage);
            EXPECT_TRUE(out.packets[0].marker);
        }
    }
    // The 4,000-byte slice: S on the first, E and the marker on the last, full payloads but the last.
    Collector out;
    RTPSenderVideo sender(out);
    const Bytes slice = Nal(0x65, 4000);
    const Bytes frame = AnnexB({slice});
    ASSERT_EQ(0, sender.SendH264(kKeyFrame, frame.data(), static_cast<uint32_t>(frame.size()), kMax));
    ASSERT_EQ(3u, out.packets.size());
    RTPReceiverVideo receiver;
    Bytes rebuilt;
    for (size_t i = 0; i < out.packets.size(); ++i) {
        const Packet& p = out.packets[i];
        const bool first = i == 0, last = i + 1 == out.packets.size();
        EXPECT_EQ(0x7C, p.payload[0]);
        EXPECT_EQ((first ? 0x80 : 0) | (last ? 0x40 : 0) | 5, p.payload[1]);
        EXPECT_EQ(last, p.marker);
        if (!last) {
            EXPECT_EQ(kMax, p.payload.size());
        }
        H264ParsedPayload parsed;
        ASSERT_TRUE(receiver.ParseH264(p.payload.data(), p.payload.size(), parsed));
        EXPECT_EQ(first, parsed.firstPacket);
        rebuilt.insert(rebuilt.end(), parsed.data, parsed.data + parsed.length);
    }
    EXPECT_EQ(frame, rebuilt);
}

TEST(H264Sender, SendFailureEndsTheFrame)
{
    Collector out;
    out.failNext = true;
    RTPSenderVideo sender(out);
    const Bytes frame = AnnexB({Nal(0x65, 4000)});
    EXPECT_EQ(-1, sender.SendH264(kKeyFrame, frame.data(), static_cast<uint32_t>(frame.size()), 1400));
    EXPECT_EQ(1u, out.packets.size());
    const Bytes garbage(10, 0x41);
    EXPECT_EQ(-1, sender.SendH264(kDeltaFrame, garbage.data(), 10, 1400));
    // a unit whose type names a packet kind cannot travel as itself
    Collector other;
    RTPSenderVideo second(other);
    const Bytes packetKind = AnnexB({Nal(0x41, 10), Nal(0x78, 10)});
    EXPECT_EQ(-1, second.SendH264(kDeltaFrame, packetKind.data(), static_cast<uint32_t>(packetKind.size()), 1400));
    EXPECT_TRUE(other.packets.empty());
}

TEST(H264Receiver, PayloadKinds)
{
    struct Case {
        const char* what;
        Bytes payload;
        bool accepted;
        Bytes output;
        bool first;
        bool idr;
    };
    const Case cases[] = {
        {"single non-IDR reference slice", {0x61, 1, 2}, true, {0, 0, 0, 1, 0x61, 1, 2}, true, false},
        {"single IDR", {0x65, 1}, true, {0, 0, 0, 1, 0x65, 1}, true, true},
        {"STAP-A of two", {0x78, 0, 2, 0x67, 1, 0, 1, 0x68}, true, {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68}, true, false},
        {"STAP-A unit past the end", {0x78, 0, 2, 0x67, 1, 0, 9, 0x68}, false, {}, false, false},
        {"STAP-A odd byte at the end", {0x78, 0, 1, 0x67, 0}, false, {}, false, false},
        {"STAP-A header alone", {0x78}, true, {}, true, false},
        {"FU-A start", {0x7C, 0x85, 9, 8}, true, {0, 0, 0, 1, 0x65, 9, 8}, true, true},
        {"FU-A middle", {0x7C, 0x05, 7, 6}, true, {7, 6}, false, false},
        {"FU-A one byte", {0x7C}, false, {}, false, false},
        {"STAP-B", {0x79, 0, 0}, false, {}, false, false},
        {"MTAP24", {0x7B, 0, 0}, false, {}, false, false},
        {"type 29", {0x7D, 1, 2}, true, {}, false, false},
        {"empty", {}, false, {}, false, false},
    };
    for (const Case& c : cases) {
        RTPReceiverVideo receiver;
        H264ParsedPayload parsed;
        EXPECT_EQ(c.accepted, receiver.ParseH264(c.payload.data(), c.payload.size(), parsed)) << c.what;
        if (!c.accepted)
            continue;
        EXPECT_EQ(c.output, Bytes(parsed.data, parsed.data + parsed.length)) << c.what;
        EXPECT_EQ(c.first, parsed.firstPacket) << c.what;
        EXPECT_EQ(c.idr, parsed.idr) << c.what;
    }
    // A large payload grows the buffer beyond 16 bits' worth without wrapping.
    RTPReceiverVideo receiver;
    const Bytes big = Nal(0x41, 40000);
    H264ParsedPayload parsed;
    ASSERT_TRUE(receiver.ParseH264(big.data(), big.size(), parsed));
    EXPECT_EQ(40004u, parsed.length);
    EXPECT_GE(receiver.BufferSize(), 80000u);
}

TEST(H264Sender, SvcLayerFilter)
{
    Collector out;
    RTPSenderVideo sender(out);
    uint8_t dq = 0, t = 0;
    EXPECT_EQ(-1, sender.HighestSendLayer(dq, t));
    // Highest layer dependency 1, quality 0, temporal 1 at once (no switch pending from the start).
    sender.SetHighestSendLayer(0x10, 1);
    ASSERT_EQ(0, sender.HighestSendLayer(dq, t));
    EXPECT_EQ(0x10, dq);
    bool highest = false;
    // pending switch up from 7 (old) down to 1: a delta frame is filtered by the old layer
    EXPECT_TRUE(sender.SendH264SVCLayer(kDeltaFrame, 0, 0x00, highest));
    EXPECT_FALSE(sender.SendH264SVCLayer(kDeltaFrame, 1, 0x20, highest));
    // a key frame with d <= 1 completes the switch down
    EXPECT_TRUE(sender.SendH264SVCLayer(kKeyFrame, 0, 0x10, highest));
    EXPECT_TRUE(highest);
    EXPECT_FALSE(sender.SendH264SVCLayer(kDeltaFrame, 2, 0x10, highest));
    EXPECT_FALSE(sender.SendH264SVCLayer(kDeltaFrame, 0, 0x20, highest));
    EXPECT_TRUE(sender.SendH264SVCLayer(kDeltaFrame, 1, 0x10, highest));
    EXPECT_TRUE(highest);
}
