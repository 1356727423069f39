#include "VideoTypes.h"

#include <strings.h>

namespace webrtc {

namespace {

struct PayloadName {
    const char* name;
    size_t compared; // characters compared, case-insensitively
    int rtpType;
    bool receiveOnly;
};

// In this order: "H264-SVC" before "H264", whose name is a prefix of it.
constexpr PayloadName kPayloadNames[] = {
    {"VP8", 3, kRtpVp8Video, false},
    {"H264-SVC", 8, kRtpH264SvcVideo, false},
    {"H264", 4, kRtpH264Video, false},
    {"H263-1998", 9, kRtpH2631998Video, false},
    {"H263-2000", 9, kRtpH2631998Video, false},
    {"H263", 4, kRtpH263Video, false},
    {"MP4V-ES", 7, kRtpMpeg4Video, false},
    {"I420", 4, kRtpNoVideo, false},
    {"ULPFEC", 6, kRtpFecVideo, true},
};

} // namespace

RTPVideoHeaderCodec RtpTypeToVideoHeaderCodec(int rtpType)
{
    switch (rtpType) {
    case kRtpNoVideo: return kRTPVideoGeneric;
    case kRtpH263Video:
    case kRtpH2631998Video: return kRTPVideoH263;
    case kRtpMpeg4Video: return kRTPVideoMPEG4;
    case kRtpH264Video: return kRTPVideoH264;
    case kRtpH264SvcVideo: return kRTPVideoH264SVC;
    case kRtpFecVideo: return kRTPVideoFEC;
    case kRtpVp8Video: return kRTPVideoVP8;
    default: return kRTPVideoNoCodec;
    }
}

VideoCodecType VideoHeaderCodecToCodecType(int headerCodec)
{
    switch (headerCodec) {
    case kRTPVideoH263: return kVideoCodecH263;
    case kRTPVideoH264: return kVideoCodecH264;
    case kRTPVideoH264SVC: return kVideoCodecH264SVC;
    case kRTPVideoVP8: return kVideoCodecVP8;
    case kRTPVideoI420: return kVideoCodecI420;
    default: return kVideoCodecUnknown;
    }
}

int RtpTypeForPayloadName(const char* name, bool receive)
{
    if (!name)
        return -1;
    for (const PayloadName& entry : kPayloadNames) {
        if (strncasecmp(name, entry.name, entry.compared) != 0)
            continue;
        if (entry.receiveOnly && !receive)
            return -1;
        return entry.rtpType;
    }
    return -1;
}

} // namespace webrtc
