/*
 * Translates between raw datagrams and plain structs with fixed byte offsets, high byte first.
 * Parsing keeps a running offset and compares it with the datagram length before reading further,
 * so a field is loaded only after the bytes holding it are known to exist. Building works the
 * other way: the total size is computed first, and nothing is written when it exceeds the
 * capacity. A parsed RTP payload points into the caller's buffer, so that buffer must outlive the
 * view, whereas RTCP results are copied out.
 */
#include "RtpWire.h"

#include <algorithm>
#include <cstring>

namespace mediaengine {

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

} // namespace

bool ParseRtp(const uint8_t* data, size_t len, RtpView& out)
{
    if (len < 12 || (data[0] >> 6) != 2)
        return false;
    // The low four bits count the CSRC entries of 4 bytes each, so a first byte of 0x82 puts the
    // end of the header at 12 + 8 = 20.
    const size_t csrc = data[0] & 0x0F;
    size_t header = 12 + 4 * csrc;
    if (header > len)
        return false;
    if (data[0] & 0x10) {
        if (header + 4 > len)
            return false;
        // The extension's length field counts 32-bit words after its own 4-byte head: a value of 2
        // adds 4 + 8 = 12 bytes. The offset on the right still uses the old header value.
        header += 4 + 4 * static_cast<size_t>(Get16(data + header + 2));
        if (header > len)
            return false;
    }
    size_t end = len;
    if (data[0] & 0x20) {
        // The last byte gives the padding size and counts itself, so zero is invalid. With 100
        // bytes, a 12-byte header and a last byte of 4, the payload is 84 bytes; padding that
        // fills the whole remainder leaves an empty payload.
        const size_t padding = data[len - 1];
        if (padding == 0 || padding > end - header)
            return false;
        end -= padding;
    }
    // The output is written from here on, after the last check, so a rejected packet leaves it
    // untouched.
    out.marker = (data[1] & 0x80) != 0;
    out.payloadType = data[1] & 0x7F;
    out.seq = Get16(data + 2);
    out.timestamp = Get32(data + 4);
    out.ssrc = Get32(data + 8);
    out.payload = data + header;
    out.payloadLen = end - header;
    return true;
}

size_t BuildRtp(uint8_t* out, size_t capacity, bool marker, uint8_t payloadType, uint16_t seq, uint32_t timestamp,
                uint32_t ssrc, const uint8_t* payload, size_t payloadLen)
{
    if (capacity < 12 + payloadLen)
        return 0;
    // Version 2 with no padding, extension or CSRC entries, which is why the payload starts at
    // byte 12.
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    Put16(out + 2, seq);
    Put32(out + 4, timestamp);
    Put32(out + 8, ssrc);
    // An empty payload may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (payloadLen)
        std::memcpy(out + 12, payload, payloadLen);
    return 12 + payloadLen;
}

namespace {

void ReadBlocks(const uint8_t* p, size_t count, RtcpCompound& out)
{
    for (size_t i = 0; i < count; ++i, p += 24) {
        // One packet can announce at most 31 blocks, but a compound may hold several reports, so
        // the cap applies to the total gathered so far.
        if (out.blocks.size() >= kMaxBlocks)
            return;
        ReportBlock b;
        b.ssrc = Get32(p);
        b.fractionLost = p[4];
        int32_t lost = static_cast<int32_t>(static_cast<uint32_t>(p[5]) << 16 | p[6] << 8 | p[7]);
        // The loss count is a signed 24-bit number, since duplicates can make it negative:
        // 0xFFFFFE becomes 16777214 - 16777216 = -2.
        if (lost & 0x800000)
            lost -= 0x1000000;
        b.cumulativeLost = lost;
        b.extendedMax = Get32(p + 8);
        b.jitter = Get32(p + 12);
        b.lastSr = Get32(p + 16);
        b.delaySinceLastSr = Get32(p + 20);
        out.blocks.push_back(b);
    }
}

void ReadSdes(const uint8_t* p, size_t len, size_t chunks, RtcpCompound& out)
{
    // Only the first chunk's CNAME is of interest; items are type, length, text.
    if (chunks == 0 || len < 4)
        return;
    // Items begin after the chunk's 4-byte SSRC. A CNAME of 5 characters occupies bytes 4 to 10,
    // and the next item is looked for at 11.
    size_t at = 4;
    while (at < len && p[at] != 0) {
        if (at + 2 > len)
            return;
        const size_t itemLen = p[at + 1];
        if (at + 2 + itemLen > len)
            return;
        if (p[at] == 1)
            out.cname.assign(reinterpret_cast<const char*>(p + at + 2), itemLen);
        at += 2 + itemLen;
    }
}

} // namespace

// Results accumulate in the output: blocks are appended and a later report replaces the sender's
// SSRC. Pass a fresh struct for each datagram, and disregard its contents on false, as earlier
// packets may already have been stored.
bool ParseRtcp(const uint8_t* data, size_t len, RtcpCompound& out)
{
    size_t at = 0;
    bool first = true;
    while (at < len) {
        if (len - at < 4 || (data[at] >> 6) != 2)
            return false;
        const uint8_t count = data[at] & 0x1F;
        const uint8_t type = data[at + 1];
        // The length field is in 32-bit words minus one, so 6 means 28 bytes. The result is at
        // least 4, which keeps the loop advancing.
        const size_t packetLen = 4 * (static_cast<size_t>(Get16(data + at + 2)) + 1);
        if (packetLen > len - at)
            return false;
        if (first && type != 200 && type != 201)
            return false;
        first = false;
        const uint8_t* p = data + at;
        if (type == 200) {
            if (packetLen < 28 + 24 * static_cast<size_t>(count))
                return false;
            out.haveSr = true;
            out.senderSsrc = Get32(p + 4);
            out.sender.ntpHigh = Get32(p + 8);
            out.sender.ntpLow = Get32(p + 12);
            out.sender.rtpTimestamp = Get32(p + 16);
            out.sender.packets = Get32(p + 20);
            out.sender.octets = Get32(p + 24);
            ReadBlocks(p + 28, count, out);
        } else if (type == 201) {
            if (packetLen < 8 + 24 * static_cast<size_t>(count))
                return false;
            out.senderSsrc = Get32(p + 4);
            ReadBlocks(p + 8, count, out);
        } else if (type == 202) {
            ReadSdes(p + 4, packetLen - 4, count, out);
        } else if (type == 203) {
            out.bye = true;
        }
        // Advancing by the declared length skips unknown packet types and whatever follows the
        // report blocks.
        at += packetLen;
    }
    // An empty datagram never enters the loop and is therefore refused.
    return !first;
}

size_t BuildRtcp(uint8_t* out, size_t capacity, uint32_t ssrc, const SenderInfo* sender, const ReportBlock* block,
                 const std::string& cname, bool bye)
{
    const size_t cnameLen = std::min<size_t>(cname.size(), 255);
    const size_t reportLen = 8 + (sender ? 20 : 0) + (block ? 24 : 0);
    // Adding 3 before dividing rounds up to a whole word: a 5-character name gives 19 / 4 * 4 =
    // 16, and a 6-character one gives 20.
    const size_t sdesLen = (4 + 4 + 2 + cnameLen + 1 + 3) / 4 * 4; // chunk ends with a null item, padded
    const size_t byeLen = bye ? 8 : 0;
    if (capacity < reportLen + sdesLen + byeLen)
        return 0;
    // Clearing the area supplies the null item and padding that end the SDES chunk, which are not
    // written separately.
    std::memset(out, 0, reportLen + sdesLen + byeLen);
    uint8_t* p = out;
    p[0] = static_cast<uint8_t>(0x80 | (block ? 1 : 0));
    p[1] = sender ? 200 : 201;
    Put16(p + 2, static_cast<uint16_t>(reportLen / 4 - 1));
    Put32(p + 4, ssrc);
    size_t at = 8;
    if (sender) {
        Put32(p + 8, sender->ntpHigh);
        Put32(p + 12, sender->ntpLow);
        Put32(p + 16, sender->rtpTimestamp);
        Put32(p + 20, sender->packets);
        Put32(p + 24, sender->octets);
        at = 28;
    }
    if (block) {
        Put32(p + at, block->ssrc);
        // Keeps the low 24 bits of the two's complement value, the inverse of the sign extension
        // in ReadBlocks: -2 goes out as 0xFFFFFE.
        const uint32_t lost = static_cast<uint32_t>(block->cumulativeLost) & 0xFFFFFF;
        Put32(p + at + 4, static_cast<uint32_t>(block->fractionLost) << 24 | lost);
        Put32(p + at + 8, block->extendedMax);
        Put32(p + at + 12, block->jitter);
        Put32(p + at + 16, block->lastSr);
        Put32(p + at + 20, block->delaySinceLastSr);
    }
    p = out + reportLen;
    p[0] = 0x81;
    p[1] = 202;
    Put16(p + 2, static_cast<uint16_t>(sdesLen / 4 - 1));
    Put32(p + 4, ssrc);
    p[8] = 1;
    p[9] = static_cast<uint8_t>(cnameLen);
    std::memcpy(p + 10, cname.data(), cnameLen);
    if (bye) {
        p = out + reportLen + sdesLen;
        p[0] = 0x81;
        p[1] = 203;
        Put16(p + 2, 1);
        Put32(p + 4, ssrc);
    }
    return reportLen + sdesLen + byeLen;
}

} // namespace mediaengine
