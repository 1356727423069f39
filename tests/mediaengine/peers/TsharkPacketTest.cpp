// What we write as RTP and RTCP, read by tshark's dissectors from a capture file.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "PeerSupport.h"
#include "PeerUtil.h"
#include "external/mediaengine/RtcpPacket.h"
#include "external/mediaengine/RtpPacket.h"

namespace {

using namespace rtpxpeer;

// Builds one RTP packet and two RTCP compounds, saves them to a capture file and compares the
// fields tshark prints with the values that were set. Tshark runs the program once per query and
// returns one string per matching packet. The port of each saved packet decides whether it is
// decoded as RTP or RTCP, so the capture and the command must use the same two constants.
constexpr uint16_t kRtpPort = 40000;
constexpr uint16_t kRtcpPort = 40001;

// Fields are separated by '|' and repeated values within a field by commas. The filter stands in
// single quotes for the shell, so it cannot contain one itself. The result is empty when nothing
// matches and also when the command cannot be started, so callers that need rows check the count.
std::vector<std::string> Tshark(const std::string& capture, const std::string& filter, const std::string& fields) {
    const std::string command = "/usr/bin/tshark -r " + capture + " -d udp.port==" + std::to_string(kRtpPort) +
                                ",rtp -d udp.port==" + std::to_string(kRtcpPort) + ",rtcp -Y '" + filter +
                                "' -T fields -E separator='|' -E occurrence=a -E aggregator=, " + fields +
                                " 2>/dev/null";
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return lines;
    }
    // A row longer than 8191 characters would come back in pieces; the longest one here, with
    // forty blocks, stays far below that.
    char buf[8192];
    while (fgets(buf, sizeof(buf), p) != nullptr) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        lines.push_back(line);
    }
    pclose(p);
    return lines;
}

TEST(TsharkReads, OurRtpAndRtcp) {
    TempDir dir;
    const std::string capture = dir.Path() + "/ours.pcap";

    const Bytes payload = Tone(20, 3);
    // One 32-bit word, which tshark reports as length 1. In the one-byte form marked by 0xbede,
    // 0x10 means identifier 1 with one data byte, 0xaa, and two zero bytes fill the word.
    const uint8_t extension[4] = {0x10, 0xaa, 0, 0};
    webrtc::RtpPacket rtp;
    rtp.SetMarker(true);
    rtp.SetPayloadType(8);
    // The largest sequence number, and below it a timestamp above 2^31, which would show up wrong
    // if either were treated as signed.
    rtp.SetSequenceNumber(65535);
    rtp.SetTimestamp(4000000000u);
    rtp.SetSsrc(0x11223344);
    rtp.AddCsrc(0xa1);
    rtp.AddCsrc(0xa2);
    rtp.AddCsrc(0xa3);
    rtp.SetExtension(0xbede, extension, sizeof(extension));
    rtp.SetPayload(payload.data(), payload.size());
    rtp.SetPaddingSize(4);
    Bytes rtpWire(rtp.Size());
    ASSERT_EQ(rtp.Write(rtpWire.data(), rtpWire.size()), rtpWire.size());

    webrtc::RtcpCompound sr;
    sr.hasSenderInfo = true;
    sr.senderSsrc = 0x11223344;
    sr.senderInfo = {3900000000u, 0x80000000u, 4000000000u, 1234, 197440};
    // The highest sequence 0x0001ffff holds 1 in its upper half and 65535 in its lower half; only
    // the latter appears in the expected row.
    sr.reportBlocks.push_back({0x55667788, 25, 12, 0x0001ffff, 33, 0x12345678, 65536});
    sr.reportBlocks.push_back({0x99aabbcc, 0, 0, 7, 0, 0, 0});
    sr.cname = "orsavel@127.0.0.1";
    sr.bye = true;
    sr.byeSsrcs = {0x11223344};
    sr.byeReason = "call ended";
    Bytes srWire(sr.Size());
    ASSERT_EQ(sr.Write(srWire.data(), srWire.size()), srWire.size());

    webrtc::RtcpCompound rr;
    rr.senderSsrc = 0x5eed;
    // The report count in an RTCP header has five bits, so one packet carries at most 31 blocks
    // and forty need a second.
    for (uint32_t i = 0; i < 40; ++i) {
        rr.reportBlocks.push_back({1000 + i, 1, static_cast<int32_t>(i), i, i, 0, 0});
    }
    rr.cname = "rr";
    Bytes rrWire(rr.Size());
    ASSERT_EQ(rr.Write(rrWire.data(), rrWire.size()), rrWire.size());

    // The order here fixes the order of the RTCP rows below: the sender report first, then the
    // receiver report.
    metest::SaveCapture(capture, {{1000000, kRtpPort, rtpWire}, {2000000, kRtcpPort, srWire}, {3000000, kRtcpPort, rrWire}});

    EXPECT_TRUE(Tshark(capture, "_ws.malformed || _ws.expert.severity >= error", "-e frame.number").empty())
        << "tshark finds nothing malformed";
    const auto rtpLines = Tshark(capture, "rtp",
                                 "-e rtp.marker -e rtp.p_type -e rtp.seq -e rtp.timestamp -e rtp.ssrc -e rtp.cc "
                                 "-e rtp.csrc.item -e rtp.ext.profile -e rtp.ext.len -e rtp.padding.count");
    ASSERT_EQ(rtpLines.size(), 1u);
    EXPECT_EQ(rtpLines[0], "1|8|65535|4000000000|0x11223344|3|0x000000a1,0x000000a2,0x000000a3|0xbede|1|4");

    const auto rtcpLines = Tshark(capture, "rtcp",
                                  "-e rtcp.pt -e rtcp.senderssrc -e rtcp.sender.packetcount -e rtcp.ssrc.identifier "
                                  "-e rtcp.ssrc.fraction -e rtcp.ssrc.cum_nr -e rtcp.ssrc.high_seq -e rtcp.ssrc.jitter "
                                  "-e rtcp.sdes.text");
    ASSERT_EQ(rtcpLines.size(), 2u);
    // Identifiers include the SDES chunk's and BYE's SSRC, the highest sequence is its low 16 bits,
    // and the BYE reason is shown among the SDES texts.
    EXPECT_EQ(rtcpLines[0], "200,202,203|0x11223344|1234|0x55667788,0x99aabbcc,0x11223344,0x11223344|25,0|12,0|"
                            "65535,7|33,0|orsavel@127.0.0.1,call ended");
    // The RR compound: forty blocks in two report packets, then the CNAME.
    std::vector<std::string> fields;
    std::string field;
    // The added '|' closes the last field, which would otherwise never be pushed.
    for (char ch : rtcpLines[1] + "|") {
        if (ch == '|') {
            fields.push_back(field);
            field.clear();
        } else {
            field += ch;
        }
    }
    // One entry for each of the nine requested fields, needed before indexing up to 8.
    ASSERT_EQ(fields.size(), 9u);
    EXPECT_EQ(fields[0], "201,201,202");
    std::string identifiers;
    for (uint32_t i = 0; i < 40; ++i) {
        char hex[16];
        // Runs from 0x000003e8 (1000) to 0x0000040f (1039). Each entry ends in a comma, so the
        // SSRC of the SDES chunk can be appended directly.
        std::snprintf(hex, sizeof(hex), "0x%08x,", 1000 + i);
        identifiers += hex;
    }
    EXPECT_EQ(fields[3], identifiers + "0x00005eed");
    EXPECT_EQ(fields[8], "rr");
}

} // namespace
