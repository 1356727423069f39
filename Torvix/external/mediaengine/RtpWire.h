// The few RTP and RTCP fields a channel reads and writes (RFC 3550), every length checked against
// the datagram before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mediaengine {

struct RtpView {
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    const uint8_t* payload = nullptr;
    size_t payloadLen = 0;
};

// False for anything but a well-formed RTP version 2 packet (CSRC list, extension and padding
// inside the datagram).
bool ParseRtp(const uint8_t* data, size_t len, RtpView& out);
// Writes the 12-byte header followed by the payload; returns the packet length.
size_t BuildRtp(uint8_t* out, size_t capacity, bool marker, uint8_t payloadType, uint16_t seq, uint32_t timestamp,
                uint32_t ssrc, const uint8_t* payload, size_t payloadLen);

struct ReportBlock {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;
    uint32_t extendedMax = 0;
    uint32_t jitter = 0;
    uint32_t lastSr = 0;
    uint32_t delaySinceLastSr = 0;
};

struct SenderInfo {
    uint32_t ntpHigh = 0;
    uint32_t ntpLow = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packets = 0;
    uint32_t octets = 0;
};

struct RtcpCompound {
    bool haveSr = false;
    uint32_t senderSsrc = 0;
    SenderInfo sender;
    std::vector<ReportBlock> blocks;
    std::string cname;
    bool bye = false;
};

// False when the datagram is not a valid compound (RFC 3550 6.1: the first packet SR or RR, every
// length inside the datagram); at most kMaxBlocks report blocks are kept.
bool ParseRtcp(const uint8_t* data, size_t len, RtcpCompound& out);
constexpr size_t kMaxBlocks = 31;

// An SR (with sender info) or RR, at most one report block, SDES with the CNAME, and BYE when
// asked; returns the compound's length, 0 when it does not fit.
size_t BuildRtcp(uint8_t* out, size_t capacity, uint32_t ssrc, const SenderInfo* sender, const ReportBlock* block,
                 const std::string& cname, bool bye);

} // namespace mediaengine
