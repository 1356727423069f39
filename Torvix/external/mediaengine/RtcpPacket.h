#pragma once
// RTCP compound packets (RFC 3550, section 6): sender and receiver reports with their report
// blocks, the CNAME of a source description and BYE, read and written. Other packet types in a
// received compound are stepped over.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace webrtc {

struct RtcpReportBlock {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0; // 24-bit signed on the wire
    uint32_t extendedHighestSequence = 0;
    uint32_t jitter = 0;
    uint32_t lastSenderReport = 0;
    uint32_t delaySinceLastSenderReport = 0;

    bool operator==(const RtcpReportBlock&) const = default;
};

struct RtcpSenderInfo {
    uint32_t ntpSeconds = 0;
    uint32_t ntpFraction = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;

    bool operator==(const RtcpSenderInfo&) const = default;
};

enum RtcpPacketType : uint8_t {
    kRtcpSenderReport = 200,
    kRtcpReceiverReport = 201,
    kRtcpSourceDescription = 202,
    kRtcpBye = 203,
    kRtcpPayloadFeedback = 206, // RFC 4585
};

// A payload-specific feedback message (RFC 4585, 5104): picture loss indication (format 1), or a
// full intra request (format 4) for one media source with its command sequence number.
struct RtcpFeedback {
    static constexpr uint8_t kPli = 1;
    static constexpr uint8_t kFir = 4;
    uint8_t format = kPli;
    uint32_t mediaSsrc = 0; // the source asked for a picture
    uint8_t firSequence = 0;

    bool operator==(const RtcpFeedback&) const = default;
};

class RtcpCompound {
public:
    // Report blocks one report packet can hold (5-bit count); more go into further RR packets.
    static constexpr size_t kMaxReportBlocksPerPacket = 31;
    // A whole compound read from the wire holds at most this many blocks; the rest are ignored.
    static constexpr size_t kMaxReportBlocks = 64;
    static constexpr size_t kMaxCnameLength = 255;
    static constexpr size_t kMaxByeSsrcs = 31;
    // Feedback messages read from one compound; the rest are ignored.
    static constexpr size_t kMaxFeedback = 16;

    // Reads a compound. False, leaving an empty compound, when it is not valid: any packet not
    // version 2 or shorter than its length field, a length running past the end, a first packet
    // that is no report, padding anywhere but in the last packet, report blocks or SDES items
    // running past their packet.
    bool Parse(const uint8_t* data, size_t length);

    // Writes SR (with sender info) or RR, then SDES with the CNAME when one is set, then the
    // feedback messages, then BYE when set. Returns the size, or 0 when it does not fit in capacity.
    size_t Write(uint8_t* buffer, size_t capacity) const;
    size_t Size() const;

    bool hasSenderInfo = false;
    uint32_t senderSsrc = 0;
    RtcpSenderInfo senderInfo;
    std::vector<RtcpReportBlock> reportBlocks;
    // The CNAME of the first SDES chunk that carries one, with that chunk's SSRC.
    std::string cname;
    uint32_t cnameSsrc = 0;
    bool bye = false;
    std::vector<uint32_t> byeSsrcs;
    std::string byeReason;
    // PLI and FIR messages (other feedback formats are stepped over when read).
    std::vector<RtcpFeedback> feedback;

private:
    size_t FeedbackSize() const;
    size_t ReportPacketsSize() const;
    size_t SdesSize() const;
    size_t ByeSize() const;
};

} // namespace webrtc
