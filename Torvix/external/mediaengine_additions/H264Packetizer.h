// H.264 and H.264 SVC over RTP (RFC 6184): an Annex B access unit cut into single NAL unit,
// STAP-A and FU-A payloads, and received payloads turned back into an Annex B stream.
#pragma once

#include "H264Information.h"
#include "VideoTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace webrtc {

// Where the sender's payloads go; the RTP header (payload type, time stamp, sequence number) is
// the caller's. storage: 1 kept but never retransmitted, 2 retransmittable.
class RtpPayloadSink {
public:
    virtual ~RtpPayloadSink() = default;
    // false when the packet could not be sent.
    virtual bool SendPayload(const uint8_t* payload, size_t length, bool marker, int storage) = 0;
};

class RTPSenderVideo {
public:
    explicit RTPSenderVideo(RtpPayloadSink& sink) : m_sink(sink) {}

    int SetH264PacketizationMode(H264Packetization mode);
    int SetH264SendModeNALU_PPS_SPS(bool dontSendParameterSets);
    int SetHighestSendLayer(uint8_t dependencyQualityLayer, uint8_t temporalLayer);
    int HighestSendLayer(uint8_t& dependencyQualityLayer, uint8_t& temporalLayer) const;
    H264Packetization PacketizationMode() const { return m_h264Mode; }

    // One access unit; maxPayload is the RTP payload room of a packet. 0, or -1 when the scanner
    // refused the frame, a unit is too long in single NAL unit mode, the mode is interleaved or a
    // send failed (packets already sent stay sent).
    int SendH264(VideoFrameType frameType, const uint8_t* payloadData, uint32_t payloadSize, size_t maxPayload);
    int SendH264SVC(VideoFrameType frameType, const uint8_t* payloadData, uint32_t payloadSize, size_t maxPayload);

    // The SVC layer filter's decision for one NAL unit; true = send.
    bool SendH264SVCLayer(VideoFrameType frameType, uint8_t temporalID, uint8_t dependencyQualityID,
                          bool& highestLayer);

private:
    struct Cursor {
        const H264Info* info;
        int index;
        uint32_t remaining;
        const uint8_t* data;
        size_t maxPayload;
    };
    H264Information* Scanner(bool svc);
    int SendH264_SingleMode(Cursor& c);
    int SendH264_FU_A(Cursor& c);
    int SendH264_STAP_A(Cursor& c, bool& switchToFUA);

    RtpPayloadSink& m_sink;
    std::unique_ptr<H264Information> m_codecInfo;
    H264Packetization m_h264Mode = kH264NonInterleavedMode;
    bool m_sendParameterSets = true;
    bool m_useHighestSendLayer = false;
    uint8_t m_highestDependencyOld = 7;
    uint8_t m_highestDependencyQualityOld = 127;
    uint8_t m_highestDependency = 0;
    uint8_t m_highestDependencyQuality = 0;
    uint8_t m_highestTemporal = 0;
};

// What one received payload yields.
struct H264ParsedPayload {
    const uint8_t* data = nullptr; // Annex B bytes, valid until the next parse
    uint32_t length = 0;
    bool firstPacket = false; // a NAL unit starts in this packet
    bool idr = false;         // it carries (the start of) an IDR slice
};

class RTPReceiverVideo {
public:
    // false when the payload is dropped: empty, STAP-B/MTAP, a STAP-A unit running past the end
    // or empty, an FU-A shorter than two bytes.
    bool ParseH264(const uint8_t* payload, size_t length, H264ParsedPayload& out);
    uint32_t BufferSize() const { return static_cast<uint32_t>(m_h264Buffer.size()); }

private:
    std::vector<uint8_t> m_h264Buffer; // grows on demand, never shrinks
};

} // namespace webrtc
