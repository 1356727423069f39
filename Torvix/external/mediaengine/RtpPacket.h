#pragma once
// An RTP packet (RFC 3550, section 5.1) read from and written to a byte buffer. A parsed packet
// is a view: its CSRC list is copied, but extension and payload point into the parsed buffer.

#include <array>
#include <cstddef>
#include <cstdint>

namespace webrtc {

class RtpPacket {
public:
    static constexpr size_t kFixedHeaderSize = 12;
    static constexpr size_t kMaxCsrcs = 15;
    static constexpr uint8_t kVersion = 2;

    // Reads a packet; false for anything that is not a well-formed version 2 packet: shorter than
    // its header, a CSRC list, extension or padding running past the end, a padding count of 0.
    // On false the object holds no packet.
    bool Parse(const uint8_t* data, size_t length);

    // Bytes the header takes (fixed part, CSRCs, extension) and the whole packet as written.
    size_t HeaderSize() const;
    size_t Size() const { return HeaderSize() + m_payloadSize + m_paddingSize; }
    // Writes the packet; returns its size, or 0 when it does not fit in capacity or a field is
    // out of range (extension not a whole number of 32-bit words, padding over 255).
    size_t Write(uint8_t* buffer, size_t capacity) const;

    bool Marker() const { return m_marker; }
    void SetMarker(bool marker) { m_marker = marker; }
    uint8_t PayloadType() const { return m_payloadType; }
    void SetPayloadType(uint8_t pt) { m_payloadType = pt & 0x7f; }
    uint16_t SequenceNumber() const { return m_sequenceNumber; }
    void SetSequenceNumber(uint16_t seq) { m_sequenceNumber = seq; }
    uint32_t Timestamp() const { return m_timestamp; }
    void SetTimestamp(uint32_t ts) { m_timestamp = ts; }
    uint32_t Ssrc() const { return m_ssrc; }
    void SetSsrc(uint32_t ssrc) { m_ssrc = ssrc; }

    size_t CsrcCount() const { return m_csrcCount; }
    uint32_t Csrc(size_t i) const { return i < m_csrcCount ? m_csrcs[i] : 0; }
    // False when the list is full.
    bool AddCsrc(uint32_t csrc);

    bool HasExtension() const { return m_hasExtension; }
    uint16_t ExtensionProfile() const { return m_extensionProfile; }
    const uint8_t* ExtensionData() const { return m_extensionData; }
    size_t ExtensionSize() const { return m_extensionSize; }
    // The data (a whole number of 32-bit words) must outlive the packet.
    void SetExtension(uint16_t profile, const uint8_t* data, size_t size);

    const uint8_t* Payload() const { return m_payload; }
    size_t PayloadSize() const { return m_payloadSize; }
    // The payload must outlive the packet.
    void SetPayload(const uint8_t* payload, size_t size) { m_payload = payload; m_payloadSize = size; }

    // Padding bytes after the payload, the count byte included (0 for none).
    size_t PaddingSize() const { return m_paddingSize; }
    void SetPaddingSize(size_t size) { m_paddingSize = size; }

private:
    bool m_marker = false;
    uint8_t m_payloadType = 0;
    uint16_t m_sequenceNumber = 0;
    uint32_t m_timestamp = 0;
    uint32_t m_ssrc = 0;
    std::array<uint32_t, kMaxCsrcs> m_csrcs{};
    size_t m_csrcCount = 0;
    bool m_hasExtension = false;
    uint16_t m_extensionProfile = 0;
    const uint8_t* m_extensionData = nullptr;
    size_t m_extensionSize = 0;
    const uint8_t* m_payload = nullptr;
    size_t m_payloadSize = 0;
    size_t m_paddingSize = 0;
};

// Big-endian helpers shared by the packet readers and writers.
inline uint16_t ReadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t ReadBE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void WriteBE16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v >> 8); p[1] = static_cast<uint8_t>(v); }
inline void WriteBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24); p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8); p[3] = static_cast<uint8_t>(v);
}

} // namespace webrtc
