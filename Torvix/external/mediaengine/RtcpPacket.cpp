#include "external/mediaengine/RtcpPacket.h"

#include <algorithm>
#include <cstring>

#include "external/mediaengine/RtpPacket.h"

namespace webrtc {

namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kSenderInfoSize = 20;
constexpr size_t kReportBlockSize = 24;
constexpr uint8_t kSdesCname = 1;

RtcpReportBlock ReadReportBlock(const uint8_t* p) {
    RtcpReportBlock b;
    b.ssrc = ReadBE32(p);
    b.fractionLost = p[4];
    // Sign-extend the 24-bit count.
    uint32_t lost = (static_cast<uint32_t>(p[5]) << 16) | (static_cast<uint32_t>(p[6]) << 8) | p[7];
    b.cumulativeLost = (lost & 0x800000) ? static_cast<int32_t>(lost | 0xff000000u) : static_cast<int32_t>(lost);
    b.extendedHighestSequence = ReadBE32(p + 8);
    b.jitter = ReadBE32(p + 12);
    b.lastSenderReport = ReadBE32(p + 16);
    b.delaySinceLastSenderReport = ReadBE32(p + 20);
    return b;
}

void WriteReportBlock(uint8_t* p, const RtcpReportBlock& b) {
    WriteBE32(p, b.ssrc);
    p[4] = b.fractionLost;
    const int32_t clamped = std::clamp<int32_t>(b.cumulativeLost, -0x800000, 0x7fffff);
    const uint32_t lost = static_cast<uint32_t>(clamped) & 0xffffff;
    p[5] = static_cast<uint8_t>(lost >> 16);
    p[6] = static_cast<uint8_t>(lost >> 8);
    p[7] = static_cast<uint8_t>(lost);
    WriteBE32(p + 8, b.extendedHighestSequence);
    WriteBE32(p + 12, b.jitter);
    WriteBE32(p + 16, b.lastSenderReport);
    WriteBE32(p + 20, b.delaySinceLastSenderReport);
}

void WriteHeader(uint8_t* p, size_t count, uint8_t type, size_t packetSize) {
    p[0] = static_cast<uint8_t>(0x80 | (count & 0x1f));
    p[1] = type;
    WriteBE16(p + 2, static_cast<uint16_t>(packetSize / 4 - 1));
}

} // namespace

bool RtcpCompound::Parse(const uint8_t* data, size_t length) {
    *this = RtcpCompound();
    RtcpCompound c;
    size_t offset = 0;
    bool first = true;
    bool cnameFound = false;
    if (data == nullptr || length < kHeaderSize) {
        return false;
    }
    while (offset < length) {
        if (length - offset < kHeaderSize) {
            return false;
        }
        const uint8_t* p = data + offset;
        if ((p[0] >> 6) != 2) {
            return false;
        }
        const bool padding = (p[0] & 0x20) != 0;
        const size_t count = p[0] & 0x1f;
        const uint8_t type = p[1];
        const size_t packetSize = (static_cast<size_t>(ReadBE16(p + 2)) + 1) * 4;
        if (packetSize > length - offset) {
            return false;
        }
        const bool last = offset + packetSize == length;
        if (first && type != kRtcpSenderReport && type != kRtcpReceiverReport) {
            return false;
        }
        size_t bodySize = packetSize;
        if (padding) {
            const size_t pad = p[packetSize - 1];
            if (!last || pad == 0 || pad > packetSize - kHeaderSize) {
                return false;
            }
            bodySize -= pad;
        }
        const uint8_t* body = p + kHeaderSize;
        const size_t bodyLength = bodySize - kHeaderSize;
        switch (type) {
        case kRtcpSenderReport:
        case kRtcpReceiverReport: {
            const size_t infoSize = 4 + (type == kRtcpSenderReport ? kSenderInfoSize : 0);
            if (bodyLength < infoSize || (bodyLength - infoSize) / kReportBlockSize < count) {
                return false;
            }
            if (first) {
                c.senderSsrc = ReadBE32(body);
                if (type == kRtcpSenderReport) {
                    c.hasSenderInfo = true;
                    c.senderInfo.ntpSeconds = ReadBE32(body + 4);
                    c.senderInfo.ntpFraction = ReadBE32(body + 8);
                    c.senderInfo.rtpTimestamp = ReadBE32(body + 12);
                    c.senderInfo.packetCount = ReadBE32(body + 16);
                    c.senderInfo.octetCount = ReadBE32(body + 20);
                }
            }
            for (size_t i = 0; i < count && c.reportBlocks.size() < kMaxReportBlocks; ++i) {
                c.reportBlocks.push_back(ReadReportBlock(body + infoSize + i * kReportBlockSize));
            }
            break;
        }
        case kRtcpSourceDescription: {
            size_t pos = 0;
            for (size_t chunk = 0; chunk < count; ++chunk) {
                if (bodyLength - pos < 4) {
                    return false;
                }
                const uint32_t ssrc = ReadBE32(body + pos);
                pos += 4;
                // Items until the null item, then padding to the next 32-bit boundary.
                for (;;) {
                    if (pos >= bodyLength) {
                        return false;
                    }
                    const uint8_t item = body[pos];
                    if (item == 0) {
                        pos = (pos + 4) & ~static_cast<size_t>(3);
                        if (pos > bodyLength) {
                            return false;
                        }
                        break;
                    }
                    if (bodyLength - pos < 2 || bodyLength - pos - 2 < body[pos + 1]) {
                        return false;
                    }
                    const size_t itemLength = body[pos + 1];
                    if (item == kSdesCname && !cnameFound) {
                        c.cname.assign(reinterpret_cast<const char*>(body + pos + 2), itemLength);
                        c.cnameSsrc = ssrc;
                        cnameFound = true;
                    }
                    pos += 2 + itemLength;
                }
            }
            break;
        }
        case kRtcpBye: {
            if (bodyLength / 4 < count) {
                return false;
            }
            c.bye = true;
            for (size_t i = 0; i < count; ++i) {
                c.byeSsrcs.push_back(ReadBE32(body + i * 4));
            }
            const size_t pos = count * 4;
            if (pos < bodyLength) {
                const size_t reasonLength = body[pos];
                if (bodyLength - pos - 1 < reasonLength) {
                    return false;
                }
                c.byeReason.assign(reinterpret_cast<const char*>(body + pos + 1), reasonLength);
            }
            break;
        }
        case kRtcpPayloadFeedback: {
            // sender SSRC, media SSRC, then the format's control information
            if (bodyLength < 8) {
                return false;
            }
            const uint32_t media = ReadBE32(body + 4);
            if (count == RtcpFeedback::kPli) {
                if (c.feedback.size() < kMaxFeedback) {
                    c.feedback.push_back({RtcpFeedback::kPli, media, 0});
                }
            } else if (count == RtcpFeedback::kFir) {
                if ((bodyLength - 8) % 8 != 0) {
                    return false;
                }
                for (size_t pos = 8; pos < bodyLength && c.feedback.size() < kMaxFeedback; pos += 8) {
                    c.feedback.push_back({RtcpFeedback::kFir, ReadBE32(body + pos), body[pos + 4]});
                }
            }
            break;
        }
        default:
            break;
        }
        first = false;
        offset += packetSize;
    }
    *this = std::move(c);
    return true;
}

size_t RtcpCompound::ReportPacketsSize() const {
    const size_t blocks = std::min(reportBlocks.size(), kMaxReportBlocks);
    const size_t firstBlocks = std::min(blocks, kMaxReportBlocksPerPacket);
    size_t size = kHeaderSize + 4 + (hasSenderInfo ? kSenderInfoSize : 0) + firstBlocks * kReportBlockSize;
    // Further blocks travel in extra RR packets from the same sender.
    for (size_t rest = blocks - firstBlocks; rest > 0;) {
        const size_t n = std::min(rest, kMaxReportBlocksPerPacket);
        size += kHeaderSize + 4 + n * kReportBlockSize;
        rest -= n;
    }
    return size;
}

size_t RtcpCompound::SdesSize() const {
    if (cname.empty()) {
        return 0;
    }
    const size_t nameLength = std::min(cname.size(), kMaxCnameLength);
    // SSRC, item type and length, the name, at least one null octet, rounded to 32 bits.
    return kHeaderSize + ((4 + 2 + nameLength + 1 + 3) & ~static_cast<size_t>(3));
}

size_t RtcpCompound::ByeSize() const {
    if (!bye) {
        return 0;
    }
    const size_t ssrcs = std::min(byeSsrcs.size(), kMaxByeSsrcs);
    const size_t reason = std::min<size_t>(byeReason.size(), 255);
    return kHeaderSize + ssrcs * 4 + (reason > 0 ? (1 + reason + 3) & ~static_cast<size_t>(3) : 0);
}

size_t RtcpCompound::FeedbackSize() const {
    size_t size = 0;
    for (size_t i = 0; i < std::min(feedback.size(), kMaxFeedback); ++i) {
        size += kHeaderSize + 8 + (feedback[i].format == RtcpFeedback::kFir ? 8 : 0);
    }
    return size;
}

size_t RtcpCompound::Size() const { return ReportPacketsSize() + SdesSize() + FeedbackSize() + ByeSize(); }

size_t RtcpCompound::Write(uint8_t* buffer, size_t capacity) const {
    const size_t total = Size();
    if (buffer == nullptr || total > capacity) {
        return 0;
    }
    std::memset(buffer, 0, total);
    uint8_t* p = buffer;
    const size_t blocks = std::min(reportBlocks.size(), kMaxReportBlocks);
    size_t written = 0;
    bool firstReport = true;
    do {
        const size_t n = std::min(blocks - written, kMaxReportBlocksPerPacket);
        const bool sr = firstReport && hasSenderInfo;
        const size_t size = kHeaderSize + 4 + (sr ? kSenderInfoSize : 0) + n * kReportBlockSize;
        WriteHeader(p, n, sr ? kRtcpSenderReport : kRtcpReceiverReport, size);
        WriteBE32(p + 4, senderSsrc);
        uint8_t* q = p + 8;
        if (sr) {
            WriteBE32(q, senderInfo.ntpSeconds);
            WriteBE32(q + 4, senderInfo.ntpFraction);
            WriteBE32(q + 8, senderInfo.rtpTimestamp);
            WriteBE32(q + 12, senderInfo.packetCount);
            WriteBE32(q + 16, senderInfo.octetCount);
            q += kSenderInfoSize;
        }
        for (size_t i = 0; i < n; ++i, q += kReportBlockSize) {
            WriteReportBlock(q, reportBlocks[written + i]);
        }
        written += n;
        p += size;
        firstReport = false;
    } while (written < blocks);
    if (const size_t size = SdesSize(); size > 0) {
        const size_t nameLength = std::min(cname.size(), kMaxCnameLength);
        WriteHeader(p, 1, kRtcpSourceDescription, size);
        WriteBE32(p + 4, senderSsrc);
        p[8] = kSdesCname;
        p[9] = static_cast<uint8_t>(nameLength);
        std::memcpy(p + 10, cname.data(), nameLength);
        p += size; // the null item and padding are the zeros already there
    }
    for (size_t i = 0; i < std::min(feedback.size(), kMaxFeedback); ++i) {
        const RtcpFeedback& f = feedback[i];
        const bool fir = f.format == RtcpFeedback::kFir;
        const size_t size = kHeaderSize + 8 + (fir ? 8 : 0);
        WriteHeader(p, fir ? RtcpFeedback::kFir : RtcpFeedback::kPli, kRtcpPayloadFeedback, size);
        WriteBE32(p + 4, senderSsrc);
        if (fir) {
            // RFC 5104: the media source field is zero; the source is named in the request
            WriteBE32(p + 12, f.mediaSsrc);
            p[16] = f.firSequence;
        } else {
            WriteBE32(p + 8, f.mediaSsrc);
        }
        p += size;
    }
    if (const size_t size = ByeSize(); size > 0) {
        const size_t ssrcs = std::min(byeSsrcs.size(), kMaxByeSsrcs);
        WriteHeader(p, ssrcs, kRtcpBye, size);
        for (size_t i = 0; i < ssrcs; ++i) {
            WriteBE32(p + 4 + i * 4, byeSsrcs[i]);
        }
        const size_t reason = std::min<size_t>(byeReason.size(), 255);
        if (reason > 0) {
            p[4 + ssrcs * 4] = static_cast<uint8_t>(reason);
            std::memcpy(p + 5 + ssrcs * 4, byeReason.data(), reason);
        }
        p += size;
    }
    return static_cast<size_t>(p - buffer);
}

} // namespace webrtc
