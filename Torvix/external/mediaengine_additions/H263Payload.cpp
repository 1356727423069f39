/*
 * Cuts encoded H.263 pictures into RTP payloads and puts received payloads back together, in two
 * payload formats. The senders check the picture start code, build each payload in a stack buffer
 * and hand it to the sink in order, flagging the one that ends the picture. The Append functions
 * do the reverse, one payload at a time, onto a frame vector that the caller keeps between calls,
 * so payloads must arrive in order. Cuts can fall inside a byte in the RFC 2190 form, and sender
 * and receiver then share that byte through the SBIT count.
 */
#include "H263Payload.h"

#include <algorithm>
#include <cstring>

namespace webrtc {

namespace {

// Reads bits from the most significant end of each byte. A read that runs out leaves the position
// at the end, so later reads fail as well; callers can therefore skip fields unchecked and test a
// later result.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : m_data(data), m_bits(length * 8) {}
    // -1 past the end
    int Bits(int n)
    {
        int value = 0;
        for (int i = 0; i < n; ++i) {
            if (m_pos >= m_bits)
                return -1;
            value = (value << 1) | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1);
            ++m_pos;
        }
        return value;
    }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_pos = 0;
};

// The start code is 22 bits long, so the mask drops the low two bits of the third byte, which
// belong to the next field. Bytes 0x80 to 0x83 match, while 0x84 does not.
bool IsPictureStart(const uint8_t* p, size_t n) { return n >= 3 && p[0] == 0 && p[1] == 0 && (p[2] & 0xFC) == 0x80; }

struct PictureHeader {
    int tr = 0, src = 0, intra = 1, u = 0, s = 0, a = 0;
};

bool ReadPictureHeader(const uint8_t* frame, size_t length, PictureHeader& h)
{
    if (!IsPictureStart(frame, length))
        return false;
    BitReader r(frame, length);
    r.Bits(22);
    h.tr = r.Bits(8);
    const int ptype = r.Bits(13);
    // The three reads take 43 bits, so a picture shorter than 6 bytes fails here.
    if (h.tr < 0 || ptype < 0)
        return false;
    h.src = (ptype >> 7) & 7;
    // A coding bit of 0 means intra, hence the inversion; the payload headers invert it back.
    h.intra = ((ptype >> 4) & 1) == 0;
    h.u = (ptype >> 3) & 1;
    h.s = (ptype >> 2) & 1;
    h.a = (ptype >> 1) & 1;
    return true;
}

// Sets one bits but does not clear any, so the target must be zeroed beforehand. Only the low n
// bits of the value count, so a motion vector byte of 0xFF (-1) is written in 7 bits as 0x7F.
void PutBits(uint8_t* p, int& pos, int n, uint32_t value)
{
    for (int i = n - 1; i >= 0; --i, ++pos)
        if ((value >> i) & 1)
            p[pos / 8] = static_cast<uint8_t>(p[pos / 8] | (0x80 >> (pos % 8)));
}

} // namespace

// The bytes 00 00 80 02 08 read as source format 2 with coding bit 0, so intra; with 0A as the
// last byte the coding bit is 1 and the result is false.
bool H263PictureIsIntra(const uint8_t* frame, size_t length)
{
    if (!frame || !IsPictureStart(frame, length))
        return false;
    BitReader r(frame, length);
    r.Bits(22 + 8);
    if (r.Bits(2) != 2)
        return false;
    r.Bits(3); // split screen, document camera, freeze release
    const int src = r.Bits(3);
    if (src < 0)
        return false;
    if (src != 7)
        return r.Bits(1) == 0;
    // PLUSPTYPE: UFEP, the optional part when it is present, then the picture type
    const int ufep = r.Bits(3);
    // The optional part is 18 bits and has to be skipped to reach the picture type. Other values,
    // including the -1 of a truncated header, are refused.
    if (ufep == 1)
        r.Bits(18);
    else if (ufep != 0)
        return false;
    return r.Bits(3) == 0;
}

// Each round chooses the bit where the packet ends, writes the header, copies the bytes and moves
// on. A false return can come after earlier packets were already sent. The size limits keep the
// payload inside the packet buffer and leave room for data after the longer header.
bool SendH263Rfc2190(const uint8_t* frame, size_t length, const uint8_t* mbInfo, size_t mbInfoSize,
                     size_t maxPayload, RtpPayloadSink& sink)
{
    PictureHeader picture;
    if (!frame || maxPayload <= 12 || maxPayload > 1500 || !ReadPictureHeader(frame, length, picture))
        return false;
    const size_t totalBits = length * 8;
    const size_t records = mbInfo ? mbInfoSize / 12 : 0;
    size_t pos = 0;            // bit where the next packet starts
    const uint8_t* info = nullptr; // its macroblock record, when it does not start at a start code
    uint8_t packet[1500 + 16];
    while (pos < totalBits) {
        const size_t header = info ? 8 : 4;
        const size_t startByte = pos / 8;
        const size_t limit = startByte + (maxPayload - header); // bytes up to here fit
        size_t end = totalBits;
        const uint8_t* nextInfo = nullptr;
        if (limit < length) {
            end = 0;
            // Searches backwards for the last start code that still fits, to fill the packet.
            // Starting no later than length - 3 keeps the three-byte test in bounds, and stopping
            // above startByte ensures that the loop advances.
            for (size_t s = std::min(limit, length - 3); s > startByte; --s)
                if (frame[s] == 0 && frame[s + 1] == 0 && (frame[s + 2] & 0x80)) {
                    end = s * 8;
                    break;
                }
            if (end == 0) {
                // Without a start code, takes the last record whose position fits, which relies on
                // the records being in ascending order. A record begins with its bit position, low
                // byte first.
                for (size_t i = records; i-- > 0;) {
                    const uint8_t* rec = mbInfo + 12 * i;
                    const uint32_t bit = static_cast<uint32_t>(rec[0]) | (static_cast<uint32_t>(rec[1]) << 8) |
                                         (static_cast<uint32_t>(rec[2]) << 16) | (static_cast<uint32_t>(rec[3]) << 24);
                    if (bit > pos && (bit + 7) / 8 <= limit && bit < totalBits) {
                        end = bit;
                        nextInfo = rec;
                        break;
                    }
                }
            }
            if (end == 0)
                return false;
        }
        const size_t endByte = (end + 7) / 8;
        const int sbit = static_cast<int>(pos % 8);
        // A cut inside a byte sends that byte in both packets. A cut at bit 8005 gives endByte
        // 1001 and ebit 3; the next packet starts at byte 1000 with sbit 5. The outer remainder
        // turns 8 into 0 for an aligned cut.
        const int ebit = static_cast<int>((8 - end % 8) % 8);
        std::memset(packet, 0, header);
        int b = 0;
        if (!info) {
            PutBits(packet, b, 1, 0); // F
            PutBits(packet, b, 1, 0); // P
            PutBits(packet, b, 3, static_cast<uint32_t>(sbit));
            PutBits(packet, b, 3, static_cast<uint32_t>(ebit));
            PutBits(packet, b, 3, static_cast<uint32_t>(picture.src));
            PutBits(packet, b, 1, picture.intra ? 0 : 1);
            PutBits(packet, b, 1, static_cast<uint32_t>(picture.u));
            PutBits(packet, b, 1, static_cast<uint32_t>(picture.s));
            PutBits(packet, b, 1, static_cast<uint32_t>(picture.a));
            PutBits(packet, b, 4 + 2 + 3, 0); // R, DBQ, TRB
            PutBits(packet, b, 8, static_cast<uint32_t>(picture.tr));
        } else {
            PutBits(packet, b, 1, 1); // F
            PutBits(packet, b, 1, 0); // P
            PutBits(packet, b, 3, static_cast<uint32_t>(sbit));
            PutBits(packet, b, 3, static_cast<uint32_t>(ebit));
            PutBits(packet, b, 3, static_cast<uint32_t>(picture.src));
            PutBits(packet, b, 5, info[4]);                                         // QUANT
            PutBits(packet, b, 5, info[5]);                                         // GOBN
            PutBits(packet, b, 9, static_cast<uint32_t>(info[6] | (info[7] << 8))); // MBA
            PutBits(packet, b, 2, 0);                                               // R
            PutBits(packet, b, 1, picture.intra ? 0 : 1);
            PutBits(packet, b, 1, static_cast<uint32_t>(picture.u));
            PutBits(packet, b, 1, static_cast<uint32_t>(picture.s));
            PutBits(packet, b, 1, static_cast<uint32_t>(picture.a));
            PutBits(packet, b, 7, info[8]);  // HMV1
            PutBits(packet, b, 7, info[9]);  // VMV1
            PutBits(packet, b, 7, info[10]); // HMV2
            PutBits(packet, b, 7, info[11]); // VMV2
        }
        const size_t bytes = endByte - startByte;
        std::memcpy(packet + header, frame + startByte, bytes);
        if (!sink.SendPayload(packet, header + bytes, end >= totalBits, 1))
            return false;
        pos = end;
        // Null after a start code cut, so the next packet gets the 4-byte header; otherwise the
        // record supplies the fields of the 8-byte one.
        info = nextInfo;
    }
    return true;
}

bool SendH263Rfc4629(const uint8_t* frame, size_t length, size_t maxPayload, RtpPayloadSink& sink)
{
    if (!frame || !IsPictureStart(frame, length) || maxPayload <= 3 || maxPayload > 1500)
        return false;
    uint8_t packet[1500];
    size_t pos = 2; // the picture start's two zero bytes are implied by the P bit
    bool first = true;
    while (pos < length) {
        // Two bytes are kept for the header. A 3000-byte picture with maxPayload 1400 carries
        // 1398, 1398 and 202 bytes, and the third packet is flagged as last.
        const size_t n = std::min(length - pos, maxPayload - 2);
        packet[0] = first ? 0x04 : 0x00;
        packet[1] = 0;
        std::memcpy(packet + 2, frame + pos, n);
        pos += n;
        if (!sink.SendPayload(packet, n + 2, pos >= length, 1))
            return false;
        first = false;
    }
    return true;
}

bool AppendH263Rfc2190(const uint8_t* payload, size_t length, std::vector<uint8_t>& frame, H263Append& out)
{
    out = H263Append();
    if (!payload || length < 4)
        return false;
    const bool f = payload[0] & 0x80;
    const bool p = payload[0] & 0x40;
    // The F and P bits select the header length: 4 bytes without F, 8 with F alone, 12 with both.
    // At least one data byte must follow.
    const size_t header = !f ? 4 : (p ? 12 : 8);
    if (length <= header)
        return false;
    const int sbit = (payload[0] >> 3) & 7;
    const uint8_t* data = payload + header;
    const size_t n = length - header;
    if (sbit != 0) {
        if (frame.empty())
            return false; // the start of a shared byte that we never had
        const uint8_t mask = static_cast<uint8_t>(0xFF >> sbit);
        // The first sbit bits come from the byte already held, the rest from this packet. With
        // sbit 5 the mask is 0x07, so a held 0xB0 and a received 0x05 give 0xB5.
        frame.back() = static_cast<uint8_t>((frame.back() & ~mask) | (data[0] & mask));
        frame.insert(frame.end(), data + 1, data + n);
    } else {
        out.firstPacket = IsPictureStart(data, n);
        frame.insert(frame.end(), data, data + n);
    }
    return true;
}

bool AppendH263Rfc4629(const uint8_t* payload, size_t length, std::vector<uint8_t>& frame, H263Append& out)
{
    out = H263Append();
    if (!payload || length < 2)
        return false;
    const bool p = payload[0] & 0x04;
    const bool v = payload[0] & 0x02;
    // The length of the extra picture header has six bits, split over both bytes. That header and
    // the optional V byte are skipped, not added to the frame.
    const size_t plen = static_cast<size_t>(((payload[0] & 0x01) << 5) | (payload[1] >> 3));
    const size_t header = 2 + (v ? 1 : 0) + plen;
    if (length < header)
        return false;
    const uint8_t* data = payload + header;
    const size_t n = length - header;
    if (p) {
        const uint8_t zeros[2] = {0, 0};
        const size_t before = frame.size();
        frame.insert(frame.end(), zeros, zeros + 2);
        frame.insert(frame.end(), data, data + n);
        // P also marks start codes inside a picture, so the restored bytes are tested: 04 00 80 02
        // appends 00 00 80 02 and counts as a first packet.
        out.firstPacket = IsPictureStart(frame.data() + before, frame.size() - before);
    } else {
        frame.insert(frame.end(), data, data + n);
    }
    return true;
}

} // namespace webrtc
