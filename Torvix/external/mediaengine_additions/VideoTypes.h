// The video engine's codec types and its codec record: the type values of the three numberings
// (engine, RTP module, RTP video header) and how they map, the payload names that select an RTP
// module type, and the VideoCodec record with its H.263, H.264 and H.264 SVC variants.
#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtc {

enum VideoCodecType {
    kVideoCodecH263 = 0,
    kVideoCodecH264 = 1,
    kVideoCodecH264SVC = 2,
    kVideoCodecVP8 = 3,
    kVideoCodecMPEG4 = 4,
    kVideoCodecI420 = 5,
    kVideoCodecRED = 6,
    kVideoCodecULPFEC = 7,
    kVideoCodecUnknown = 8,
};

// Types of the RTP module's payloads.
enum RtpVideoCodecTypes {
    kRtpNoVideo = 0, // generic / I420
    kRtpH263Video = 1,
    kRtpH2631998Video = 2,
    kRtpMpeg4Video = 5,
    kRtpH264Video = 6,
    kRtpH264SvcVideo = 7,
    kRtpFecVideo = 10,
    kRtpVp8Video = 11,
};

// Codec of a received packet's video header.
enum RTPVideoHeaderCodec {
    kRTPVideoGeneric = 0,
    kRTPVideoH263 = 1,
    kRTPVideoMPEG4 = 5,
    kRTPVideoH264 = 6,
    kRTPVideoH264SVC = 7,
    kRTPVideoVP8 = 8,
    kRTPVideoFEC = 11,
    kRTPVideoI420 = 12,
    kRTPVideoNoCodec = -1,
};

// RTP module type to video header codec; kRTPVideoNoCodec fails the packet.
RTPVideoHeaderCodec RtpTypeToVideoHeaderCodec(int rtpType);
// Video header codec to the engine's codec type (the jitter buffer's conversion).
VideoCodecType VideoHeaderCodecToCodecType(int headerCodec);
// The RTP module type a payload name selects, or -1 when it is refused. ULPFEC only on receive.
int RtpTypeForPayloadName(const char* name, bool receive);

enum VideoFrameType { kKeyFrame = 0, kDeltaFrame = 1, kGoldenFrame = 2, kAltRefFrame = 3, kSkipFrame = 4 };

enum H264Packetization {
    kH264NonInterleavedMode = 0, // STAP-A and FU-A
    kH264SingleMode = 1,         // one NAL unit a packet
    kH264InterleavedMode = 2,    // refused by the sender
};

constexpr size_t kConfigParameterSize = 128;
constexpr size_t kConfigFileSize = 256;
constexpr size_t kMaxSvcLayers = 8;
constexpr size_t kPayloadNameSize = 32;

struct VideoCodecH263 {
    char quality;
};

struct VideoCodecH264 {
    H264Packetization packetization;
    bool dontSendParameterSets;
    int complexity; // 0..3
    int profile;    // 0 baseline, 1 main, 2 high
    char level;     // level_idc, 0 = the encoder's default
    char quality;
    bool useFMO;
    uint8_t configParameters[kConfigParameterSize];
    uint8_t configParametersSize;
    uint8_t keyFrameInterval; // 0 = cyclic intra refresh instead
    char configFile[kConfigFileSize];
};

struct SvcLayer {
    uint32_t bitrate; // kbit/s
    uint32_t layerType; // 0 base, 1, 2, 3, 15, 100
    uint16_t width;
    uint16_t height;
};

struct VideoCodecH264SVC {
    H264Packetization packetization;
    bool dontSendParameterSets;
    int complexity;
    int profile;
    char level;
    char quality;
    bool useFMO;
    uint8_t configParameters[kConfigParameterSize];
    uint8_t configParametersSize;
    uint8_t keyFrameInterval;
    uint16_t svcLayerCount; // 0 = the encoder's default layout
    uint16_t reserved;
    SvcLayer svcLayers[kMaxSvcLayers];
    char configFile[kConfigFileSize];
};

struct VideoCodecVP8 {
    bool pictureLossIndicationOn;
    bool feedbackModeOn;
    int complexity;
    int resilience;
    unsigned char numberOfTemporalLayers;
};

union VideoCodecUnion {
    VideoCodecH263 H263;
    VideoCodecH264 H264;
    VideoCodecH264SVC H264SVC;
    VideoCodecVP8 VP8;
};

struct VideoCodec {
    VideoCodecType codecType;
    char plName[kPayloadNameSize];
    uint8_t plType;
    uint16_t width;
    uint16_t height;
    uint32_t startBitrate; // kbit/s
    uint32_t maxBitrate;
    uint32_t minBitrate;
    uint8_t maxFramerate;
    VideoCodecUnion codecSpecific;
    uint8_t numberOfSimulcastStreams;
};

} // namespace webrtc
