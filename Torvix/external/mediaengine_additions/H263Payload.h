// H.263 over RTP: RFC 2190 (H.263, modes A and B) and RFC 4629 (H.263-1998), both ways, and the
// picture header's coding type.
#pragma once

#include "H264Packetizer.h" // RtpPayloadSink

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

// A picture cut at its GOB start codes (mode A) or, where a GOB does not fit, at the macroblocks
// of the encoder's 12-byte records (mode B). False when a stretch has no place to cut, a send
// failed, or the picture has no picture start code.
bool SendH263Rfc2190(const uint8_t* frame, size_t length, const uint8_t* mbInfo, size_t mbInfoSize,
                     size_t maxPayload, RtpPayloadSink& sink);
// A picture cut into RFC 4629 packets: the first carries the picture start (P bit, its two zero
// bytes left out), the rest follow on.
bool SendH263Rfc4629(const uint8_t* frame, size_t length, size_t maxPayload, RtpPayloadSink& sink);

// What a received packet adds to the picture being assembled. False when the packet is too
// short for its header or its bit counts do not hold; the picture is then broken.
struct H263Append {
    bool firstPacket = false; // it begins a picture
};
bool AppendH263Rfc2190(const uint8_t* payload, size_t length, std::vector<uint8_t>& frame, H263Append& out);
bool AppendH263Rfc4629(const uint8_t* payload, size_t length, std::vector<uint8_t>& frame, H263Append& out);

// Whether a picture (starting at its picture start code) is intra coded, from PTYPE or, for
// H.263-1998 pictures, PLUSPTYPE. False when the header cannot be read.
bool H263PictureIsIntra(const uint8_t* frame, size_t length);

} // namespace webrtc
