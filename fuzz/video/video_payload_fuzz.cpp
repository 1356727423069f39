// libFuzzer entry point for video over RTP: every input is read as a received H.264 payload and
// as received H.263 payloads of both formats (and the picture header of what they build), and as
// an Annex B access unit that the scanner describes and the sender cuts into packets. Nothing may
// read outside the input; what the sender cuts must come back unit for unit from the receiver.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "external/mediaengine_additions/H263Payload.h"
#include "external/mediaengine_additions/H264Information.h"
#include "external/mediaengine_additions/H264Packetizer.h"

using namespace webrtc;

namespace {

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

class Rebuild : public RtpPayloadSink {
public:
    bool SendPayload(const uint8_t* payload, size_t length, bool marker, int) override {
        Check(length > 0 && length <= maxPayload && !ended);
        ended = marker;
        H264ParsedPayload parsed;
        Check(receiver.ParseH264(payload, length, parsed));
        out.insert(out.end(), parsed.data, parsed.data + parsed.length);
        return true;
    }
    size_t maxPayload = 0;
    bool ended = false;
    RTPReceiverVideo receiver;
    std::vector<uint8_t> out;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RTPReceiverVideo receiver;
    H264ParsedPayload parsed;
    if (receiver.ParseH264(data, size, parsed)) {
        Check(parsed.length <= 2 * size + 4);
    }
    for (bool rfc4629 : {false, true}) {
        std::vector<uint8_t> frame = {0, 0, 0x80};
        H263Append appended;
        const bool ok = rfc4629 ? AppendH263Rfc4629(data, size, frame, appended)
                                : AppendH263Rfc2190(data, size, frame, appended);
        Check(!ok || frame.size() <= size + 5);
        H263PictureIsIntra(frame.data(), frame.size());
    }
    if (size < 2) {
        return 0;
    }
    // The first byte picks the payload room and the mode; the rest is the access unit.
    const size_t maxPayload = 8 + data[0] * 4;
    const bool single = data[1] & 1;
    H264Information scanner(false);
    const H264Info* info = nullptr;
    if (scanner.GetInfo(data + 2, static_cast<uint32_t>(size - 2), info) != 0) {
        return 0;
    }
    std::vector<uint8_t> expected;
    bool comparable = true;
    const uint8_t* p = data + 2;
    for (int i = 0; i < info->nalCount; ++i) {
        p += info->startCodeLength[i];
        expected.insert(expected.end(), {0, 0, 0, 1});
        expected.insert(expected.end(), p, p + info->nalLength[i]);
        comparable = comparable && !(p[0] & 0x80);
        p += info->nalLength[i];
    }
    Rebuild rebuild;
    rebuild.maxPayload = maxPayload;
    RTPSenderVideo sender(rebuild);
    sender.SetH264PacketizationMode(single ? kH264SingleMode : kH264NonInterleavedMode);
    if (sender.SendH264(kDeltaFrame, data + 2, static_cast<uint32_t>(size - 2), maxPayload) == 0) {
        Check(rebuild.ended);
        Check(!comparable || rebuild.out == expected);
    }
    return 0;
}
