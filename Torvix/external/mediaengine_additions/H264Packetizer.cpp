/*
 * Cuts an Annex B access unit into RTP payloads for the sink, and turns received payloads back
 * into Annex B bytes. A send call scans the frame, refuses it whole if a unit cannot be carried,
 * then walks a Cursor over the units, aggregating small ones, fragmenting large ones, or sending
 * one per packet in single mode. The packet helpers move the Cursor's index, data and remaining in
 * step, and remaining reaching zero sets the marker. SVC frames first pass a layer filter whose
 * pending switches complete at key frames. The receiver keeps only its output buffer between
 * calls.
 */
#include "H264Packetizer.h"

#include <algorithm>
#include <cstring>

namespace webrtc {

namespace {
constexpr size_t kPacketBuffer = 1500;
constexpr int kStorageNoRetransmit = 1;
constexpr int kStorageRetransmit = 2;

bool IsParameterSet(uint8_t type) { return type == 7 || type == 8; }

// Types 23 to 31 name packet kinds on the wire (or nothing): a unit of such a type cannot travel
// as itself, and a receiver would misread it.
bool Carriable(const H264Info& info)
{
    for (int i = 0; i < info.nalCount; ++i)
        if (info.nalType[i] >= 23)
            return false;
    return true;
}
} // namespace

// Unknown values fall back to non-interleaved mode. Interleaved is stored, but SendH264 then
// returns -1 instead of sending.
int RTPSenderVideo::SetH264PacketizationMode(H264Packetization mode)
{
    m_h264Mode = mode == kH264InterleavedMode ? kH264InterleavedMode
                 : mode == kH264SingleMode    ? kH264SingleMode
                                              : kH264NonInterleavedMode;
    return 0;
}

int RTPSenderVideo::SetH264SendModeNALU_PPS_SPS(bool dontSendParameterSets)
{
    m_sendParameterSets = !dontSendParameterSets;
    return 0;
}

int RTPSenderVideo::SetHighestSendLayer(uint8_t dq, uint8_t temporal)
{
    // While no switch is pending, the quality in force is saved before it is overwritten, so the
    // filter can hold the old layer until a key frame. With 0x20 in force, a new dq of 0x10 saves
    // 0x20, while 0x21 stays in layer 2 and is saved itself.
    if (m_highestDependency == m_highestDependencyOld)
        m_highestDependencyQualityOld = (dq >> 4) == m_highestDependency ? dq : m_highestDependencyQuality;
    m_useHighestSendLayer = true;
    m_highestDependency = (dq >> 4) & 0x0F;
    m_highestDependencyQuality = dq;
    m_highestTemporal = temporal;
    return 0;
}

int RTPSenderVideo::HighestSendLayer(uint8_t& dq, uint8_t& temporal) const
{
    if (!m_useHighestSendLayer)
        return -1;
    dq = m_highestDependencyQuality;
    temporal = m_highestTemporal;
    return 0;
}

// Reset matters even when the type is unchanged: GetInfo repeats its earlier result for an equal
// length, so a new frame as long as the last would be cut by the old unit table. m_codecInfo keeps
// ownership of the returned scanner.
H264Information* RTPSenderVideo::Scanner(bool svc)
{
    const int type = svc ? kRtpH264SvcVideo : kRtpH264Video;
    if (m_codecInfo && m_codecInfo->Type() == type)
        m_codecInfo->Reset();
    else
        m_codecInfo = std::make_unique<H264Information>(svc);
    return m_codecInfo.get();
}

int RTPSenderVideo::SendH264(VideoFrameType, const uint8_t* payloadData, uint32_t payloadSize, size_t maxPayload)
{
    // A room of 4 is the least that leaves STAP-A a unit byte after its 3 bytes of overhead; the
    // upper limit is the size of the packet arrays on the stack.
    if (payloadSize == 0 || maxPayload < 4 || maxPayload > kPacketBuffer)
        return -1;
    const H264Info* info = nullptr;
    // Checked before the first packet goes out, so a refused frame is never half sent.
    if (Scanner(false)->GetInfo(payloadData, payloadSize, info) != 0 || !Carriable(*info))
        return -1;
    Cursor c{info, 0, payloadSize, payloadData, maxPayload};
    // Set by SendH264_STAP_A when the next unit is too big for it; the following pass then sends
    // that unit.
    bool switchToFUA = false;
    while (c.remaining > 0 && c.index < info->nalCount) {
        if (m_h264Mode == kH264InterleavedMode)
            return -1;
        if (m_h264Mode == kH264SingleMode) {
            if (SendH264_SingleMode(c) != 0)
                return -1;
        } else if (switchToFUA) {
            if (SendH264_FU_A(c) != 0)
                return -1;
            switchToFUA = false;
        } else if (SendH264_STAP_A(c, switchToFUA) != 0) {
            return -1;
        }
    }
    return 0;
}

int RTPSenderVideo::SendH264SVC(VideoFrameType frameType, const uint8_t* payloadData, uint32_t payloadSize,
                                size_t maxPayload)
{
    if (payloadSize == 0 || maxPayload < 4 || maxPayload > kPacketBuffer)
        return -1;
    const H264Info* info = nullptr;
    if (Scanner(true)->GetInfo(payloadData, payloadSize, info) != 0 || !Carriable(*info))
        return -1;
    if (m_useHighestSendLayer) {
        bool highest = false;
        // The first unit's SVC header decides for the whole access unit. A filtered frame counts
        // as success with nothing sent.
        const H264SvcHeader& h = info->svcHeader[0];
        if (!SendH264SVCLayer(frameType, h.temporal_id, static_cast<uint8_t>(h.dependency_id * 16 + h.quality_id),
                              highest))
            return 0;
    }
    Cursor c{info, 0, payloadSize, payloadData, maxPayload};
    while (c.remaining > 0 && c.index < info->nalCount) {
        bool switchToFUA = false;
        if (SendH264_STAP_A(c, switchToFUA) != 0)
            return -1;
        if (switchToFUA && SendH264_FU_A(c) != 0)
            return -1;
    }
    return 0;
}

int RTPSenderVideo::SendH264_SingleMode(Cursor& c)
{
    const int i = c.index;
    const uint32_t nalLength = c.info->nalLength[i];
    const uint8_t scl = c.info->startCodeLength[i];
    // Happens in single mode only, as SendH264_FU_A hands over just the units that fit. SendH264
    // turns the -3 into -1.
    if (nalLength > c.maxPayload)
        return -3;
    if (!m_sendParameterSets && IsParameterSet(c.info->nalType[i])) {
        // A withheld parameter set must still be consumed, or data and index would fall out of
        // step.
        c.remaining -= scl + nalLength;
        c.data += scl + nalLength;
        ++c.index;
        return 0;
    }
    uint8_t packet[kPacketBuffer];
    std::memcpy(packet, c.data + scl, nalLength);
    c.remaining -= nalLength + scl;
    const bool marker = c.remaining == 0;
    // Type bits kept, F cleared, NRI as scanned.
    packet[0] = static_cast<uint8_t>((packet[0] & 0x1F) | c.info->nri[i]);
    if (c.remaining > 0)
        c.data += scl + nalLength;
    ++c.index;
    return m_sink.SendPayload(packet, nalLength, marker, kStorageNoRetransmit) ? 0 : -1;
}

int RTPSenderVideo::SendH264_FU_A(Cursor& c)
{
    const int i = c.index;
    const uint32_t nalLength = c.info->nalLength[i];
    // Units slightly over the STAP-A capacity still fit alone: with maxPayload 1200, lengths 1198
    // to 1200 go out whole.
    if (nalLength <= c.maxPayload)
        return SendH264_SingleMode(c);
    const uint8_t scl = c.info->startCodeLength[i];
    // Two bytes go to the FU indicator and FU header, which also carry the NRI and type of the
    // omitted NAL header. With maxPayload 1200, a 3000-byte unit travels as 1198, 1198 and 603
    // bytes.
    const uint32_t fragment = static_cast<uint32_t>(c.maxPayload - 2);
    const uint8_t type = c.info->nalType[i];
    uint8_t packet[kPacketBuffer];
    packet[0] = static_cast<uint8_t>(c.info->nri[i] | 28);

    packet[1] = static_cast<uint8_t>(0x80 | type);
    std::memcpy(packet + 2, c.data + scl + 1, fragment);
    if (!m_sink.SendPayload(packet, fragment + 2, false, kStorageNoRetransmit))
        return -1;
    c.data += scl + 1 + fragment;
    c.remaining -= scl + 1 + fragment;

    // At least 2, since nalLength exceeds maxPayload, so the start and end bits never meet in one
    // packet.
    uint32_t left = nalLength - 1 - fragment;
    packet[1] = type;
    // Strictly greater, so a remainder of exactly one fragment is left for the closing packet with
    // the end bit.
    while (left > fragment) {
        std::memcpy(packet + 2, c.data, fragment);
        if (!m_sink.SendPayload(packet, fragment + 2, false, kStorageNoRetransmit))
            return -1;
        c.data += fragment;
        c.remaining -= fragment;
        left -= fragment;
    }
    packet[1] = static_cast<uint8_t>(0x40 | type);
    std::memcpy(packet + 2, c.data, left);
    const bool marker = left == c.remaining;
    c.remaining -= left;
    if (c.remaining > 0)
        c.data += left;
    ++c.index;
    return m_sink.SendPayload(packet, left + 2, marker, kStorageNoRetransmit) ? 0 : -1;
}

int RTPSenderVideo::SendH264_STAP_A(Cursor& c, bool& switchToFUA)
{
    // One byte for the STAP-A header and two for a unit's size field.
    const size_t capacity = c.maxPayload - 3;
    if (c.info->nalLength[c.index] > capacity) {
        switchToFUA = true;
        return 0;
    }
    uint8_t packet[kPacketBuffer];
    size_t aggregated = 0;
    uint8_t nri = 0;
    while (c.index < c.info->nalCount && c.remaining > 0) {
        const int i = c.index;
        const uint32_t nalLength = c.info->nalLength[i];
        const uint8_t scl = c.info->startCodeLength[i];
        if (!m_sendParameterSets && IsParameterSet(c.info->nalType[i])) {
            c.remaining -= scl + nalLength;
            c.data += scl + nalLength;
            ++c.index;
            continue;
        }
        // aggregated includes the size fields of the units before. With maxPayload 1200, units of
        // 700 and 400 bytes share a packet (400 + 702 <= 1197), and a following 100 does not fit
        // (100 + 1104).
        if (nalLength + aggregated > capacity)
            break;
        packet[1 + aggregated] = static_cast<uint8_t>(nalLength >> 8);
        packet[2 + aggregated] = static_cast<uint8_t>(nalLength);
        std::memcpy(packet + 1 + aggregated + 2, c.data + scl, nalLength);
        aggregated += nalLength + 2;
        // The aggregate carries the highest NRI of its units. The values already sit in header bit
        // position, so they can be compared and ORed directly.
        nri = std::max(nri, c.info->nri[i]);
        c.remaining -= scl + nalLength;
        c.data += scl + nalLength;
        ++c.index;
    }
    // Only withheld parameter sets were consumed: there is nothing to send, but the cursor has
    // moved on.
    if (aggregated == 0)
        return 0;
    packet[0] = static_cast<uint8_t>(24 | nri);
    return m_sink.SendPayload(packet, aggregated + 1, c.remaining == 0, kStorageRetransmit) ? 0 : -1;
}

// When both dependency values agree, units up to the chosen layer pass. Otherwise a switch is
// pending, and until a key frame completes it other frames are judged against the old layer.
bool RTPSenderVideo::SendH264SVCLayer(VideoFrameType frameType, uint8_t t, uint8_t dq, bool& highestLayer)
{
    const uint8_t d = dq >> 4;
    highestLayer = false;
    if (m_highestDependency == m_highestDependencyOld) {
        if (t > m_highestTemporal || d > m_highestDependency || dq > m_highestDependencyQuality)
            return false;
        highestLayer = d == m_highestDependency && dq == m_highestDependencyQuality;
        return true;
    }
    const bool up = m_highestDependencyOld < m_highestDependency;
    // Key frames pass whether accepted or not; acceptance only moves the layer in force to d.
    // Going from 0 to 2, a key frame with d = 1 puts 1 in force and leaves the switch pending.
    if (frameType == kKeyFrame) {
        const bool accept = up ? (m_highestDependencyOld < d && d <= m_highestDependency) : d <= m_highestDependency;
        if (accept) {
            m_highestDependencyOld = d;
            m_highestDependencyQualityOld = m_highestDependencyQuality;
            highestLayer = d == m_highestDependency && dq == m_highestDependencyQuality;
        }
        return true;
    }
    if (up) {
        if (t > m_highestTemporal || d > m_highestDependencyOld || dq > m_highestDependencyQualityOld)
            return false;
        highestLayer = d == m_highestDependencyOld && dq == m_highestDependencyQualityOld;
        return true;
    }
    // While switching down, the old layer is thinned to temporal layer 0 and quality 0: an old
    // value of 0x21 gives a limit of 0x20.
    const uint8_t masked = m_highestDependencyQualityOld & 0xF0;
    if (t > 0 || d > m_highestDependencyOld || dq > masked)
        return false;
    highestLayer = d == m_highestDependencyOld && dq == masked;
    return true;
}

bool RTPReceiverVideo::ParseH264(const uint8_t* payload, size_t n, H264ParsedPayload& out)
{
    // Cleared first, so a dropped payload leaves data null and length 0.
    out = H264ParsedPayload();
    if (!payload || n == 0 || n > 0xFFFF)
        return false;
    // Sized in 32 bits: a payload's Annex B form is at most twice its length.
    const size_t needed = n <= 1500 ? 3000 : 2 * n;
    // Growth is worst for a STAP-A of one-byte units, where 3 bytes in give 5 out.
    if (m_h264Buffer.size() < needed)
        m_h264Buffer.resize(needed);
    uint8_t* buffer = m_h264Buffer.data();
    const uint8_t b = payload[0];
    const uint8_t type = b & 0x1F;
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    uint32_t produced = 0;
    if (type <= 22) {
        std::memcpy(buffer, kStartCode, 4);
        std::memcpy(buffer + 4, payload, n);
        produced = static_cast<uint32_t>(n + 4);
        out.firstPacket = true;
        // Type 20 is an SVC slice, whose IDR flag is bit 0x40 of the byte after the NAL header;
        // the length test keeps that read in bounds.
        out.idr = type == 5 || (type == 20 && n > 1 && (payload[1] & 0x40));
    } else if (type == 24) {
        out.firstPacket = true;
        size_t offset = 1;
        while (offset < n) {
            if (n - offset < 2)
                return false;
            const size_t unit = (static_cast<size_t>(payload[offset]) << 8) | payload[offset + 1];
            offset += 2;
            if (unit == 0 || unit > n - offset)
                return false; // a unit running past the packet's end drops the packet
            std::memcpy(buffer + produced, kStartCode, 4);
            std::memcpy(buffer + produced + 4, payload + offset, unit);
            produced += static_cast<uint32_t>(unit + 4);
            const uint8_t unitType = payload[offset] & 0x1F;
            if (unitType == 5 || (unitType == 20 && unit > 1 && (payload[offset + 1] & 0x40)))
                out.idr = true;
            offset += unit;
        }
    } else if (type >= 25 && type <= 27) {
        return false;
    } else if (type == 28) {
        if (n < 2)
            return false;
        const uint8_t fuHeader = payload[1];
        const uint8_t unitType = fuHeader & 0x1F;
        if (fuHeader & 0x80) {
            std::memcpy(buffer, kStartCode, 4);
            // Rebuilds the NAL header that FU-A omits, from the indicator's F and NRI bits and the
            // FU header's type.
            buffer[4] = static_cast<uint8_t>((b & 0xE0) | unitType);
            std::memcpy(buffer + 5, payload + 2, n - 2);
            produced = static_cast<uint32_t>(n + 3);
            out.firstPacket = true;
            out.idr = unitType == 5;
        } else {
            // Later fragments get no start code: their bytes continue the unit, so the caller has
            // to append them in order.
            std::memcpy(buffer, payload + 2, n - 2);
            produced = static_cast<uint32_t>(n - 2);
        }
    }
    // 23, 29, 30, 31: nothing
    out.data = buffer;
    out.length = produced;
    return true;
}

} // namespace webrtc
