#include "external/mediaengine/RtpPacket.h"

#include <cstring>

namespace webrtc {

bool RtpPacket::Parse(const uint8_t* data, size_t length) {
    *this = RtpPacket();
    if (data == nullptr || length < kFixedHeaderSize || (data[0] >> 6) != kVersion) {
        return false;
    }
    const bool padding = (data[0] & 0x20) != 0;
    const bool extension = (data[0] & 0x10) != 0;
    const size_t csrcCount = data[0] & 0x0f;
    size_t offset = kFixedHeaderSize + csrcCount * 4;
    if (offset > length) {
        return false;
    }
    RtpPacket p;
    p.m_marker = (data[1] & 0x80) != 0;
    p.m_payloadType = data[1] & 0x7f;
    p.m_sequenceNumber = ReadBE16(data + 2);
    p.m_timestamp = ReadBE32(data + 4);
    p.m_ssrc = ReadBE32(data + 8);
    p.m_csrcCount = csrcCount;
    for (size_t i = 0; i < csrcCount; ++i) {
        p.m_csrcs[i] = ReadBE32(data + kFixedHeaderSize + i * 4);
    }
    if (extension) {
        if (length - offset < 4) {
            return false;
        }
        const size_t extSize = static_cast<size_t>(ReadBE16(data + offset + 2)) * 4;
        if (length - offset - 4 < extSize) {
            return false;
        }
        p.m_hasExtension = true;
        p.m_extensionProfile = ReadBE16(data + offset);
        p.m_extensionData = data + offset + 4;
        p.m_extensionSize = extSize;
        offset += 4 + extSize;
    }
    size_t paddingSize = 0;
    if (padding) {
        // The count includes itself and may not reach into the header.
        paddingSize = data[length - 1];
        if (paddingSize == 0 || paddingSize > length - offset) {
            return false;
        }
    }
    p.m_payload = data + offset;
    p.m_payloadSize = length - offset - paddingSize;
    p.m_paddingSize = paddingSize;
    *this = p;
    return true;
}

size_t RtpPacket::HeaderSize() const {
    return kFixedHeaderSize + m_csrcCount * 4 + (m_hasExtension ? 4 + m_extensionSize : 0);
}

bool RtpPacket::AddCsrc(uint32_t csrc) {
    if (m_csrcCount >= kMaxCsrcs) {
        return false;
    }
    m_csrcs[m_csrcCount++] = csrc;
    return true;
}

void RtpPacket::SetExtension(uint16_t profile, const uint8_t* data, size_t size) {
    m_hasExtension = true;
    m_extensionProfile = profile;
    m_extensionData = data;
    m_extensionSize = size;
}

size_t RtpPacket::Write(uint8_t* buffer, size_t capacity) const {
    if (m_extensionSize % 4 != 0 || m_extensionSize / 4 > 0xffff || m_paddingSize > 255 ||
        (m_payloadSize > 0 && m_payload == nullptr) || (m_extensionSize > 0 && m_extensionData == nullptr)) {
        return 0;
    }
    const size_t size = Size();
    if (buffer == nullptr || size > capacity) {
        return 0;
    }
    buffer[0] = static_cast<uint8_t>((kVersion << 6) | (m_paddingSize > 0 ? 0x20 : 0) | (m_hasExtension ? 0x10 : 0) |
                                     m_csrcCount);
    buffer[1] = static_cast<uint8_t>((m_marker ? 0x80 : 0) | m_payloadType);
    WriteBE16(buffer + 2, m_sequenceNumber);
    WriteBE32(buffer + 4, m_timestamp);
    WriteBE32(buffer + 8, m_ssrc);
    size_t offset = kFixedHeaderSize;
    for (size_t i = 0; i < m_csrcCount; ++i, offset += 4) {
        WriteBE32(buffer + offset, m_csrcs[i]);
    }
    if (m_hasExtension) {
        WriteBE16(buffer + offset, m_extensionProfile);
        WriteBE16(buffer + offset + 2, static_cast<uint16_t>(m_extensionSize / 4));
        if (m_extensionSize > 0) {
            std::memmove(buffer + offset + 4, m_extensionData, m_extensionSize);
        }
        offset += 4 + m_extensionSize;
    }
    if (m_payloadSize > 0) {
        std::memmove(buffer + offset, m_payload, m_payloadSize);
    }
    offset += m_payloadSize;
    if (m_paddingSize > 0) {
        std::memset(buffer + offset, 0, m_paddingSize - 1);
        buffer[offset + m_paddingSize - 1] = static_cast<uint8_t>(m_paddingSize);
        offset += m_paddingSize;
    }
    return offset;
}

} // namespace webrtc
