// The encoder and decoder interfaces of the video engine and the images they exchange: raw I420
// pictures in, Annex B or codec payloads out, and back.
#pragma once

#include "VideoTypes.h"

#include <cstddef>
#include <cstdint>

namespace webrtc {

// Result codes of the video codecs.
enum {
    WEBRTC_VIDEO_CODEC_OK = 0,
    WEBRTC_VIDEO_CODEC_ERROR = -1,
    WEBRTC_VIDEO_CODEC_MEMORY = -3,
    WEBRTC_VIDEO_CODEC_ERR_PARAMETER = -4,
    WEBRTC_VIDEO_CODEC_UNINITIALIZED = -7,
};

// An I420 picture: width × height luma bytes, then the two quarter-size chroma planes.
struct RawImage {
    uint16_t _width = 0;
    uint16_t _height = 0;
    uint32_t _timeStamp = 0; // 90 kHz
    uint8_t* _buffer = nullptr;
    uint32_t _length = 0;
    uint32_t _size = 0;
};

struct EncodedImage {
    uint32_t _encodedWidth = 0;
    uint32_t _encodedHeight = 0;
    uint32_t _timeStamp = 0;
    VideoFrameType _frameType = kDeltaFrame;
    uint8_t* _buffer = nullptr;
    uint32_t _length = 0;
    uint32_t _size = 0;
    bool _completeFrame = false;
    // H.263: 12-byte macroblock records for splitting a picture at macroblocks (RFC 2190 mode B).
    const uint8_t* _macroblockInfo = nullptr;
    uint32_t _macroblockInfoSize = 0;
};

class EncodedImageCallback {
public:
    virtual ~EncodedImageCallback() = default;
    // Called inside or after Encode with one whole access unit or picture.
    virtual int32_t Encoded(EncodedImage& encodedImage) = 0;
};

class DecodedImageCallback {
public:
    virtual ~DecodedImageCallback() = default;
    virtual int32_t Decoded(RawImage& decodedImage) = 0;
};

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    virtual int32_t Version(char* version, int32_t length) const = 0;
    virtual int32_t InitEncode(const VideoCodec* codecSettings, int32_t numberOfCores, uint32_t maxPayloadSize) = 0;
    // frameTypes: null, or one entry; kKeyFrame asks for a key frame.
    virtual int32_t Encode(const RawImage& inputImage, const void* codecSpecificInfo,
                           const VideoFrameType* frameTypes) = 0;
    virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
    virtual int32_t Release() = 0;
    virtual int32_t Reset() = 0;
    // packetLoss: the RTCP loss fraction (0..255); rtt in ms.
    virtual int32_t SetChannelParameters(uint32_t packetLoss, int rtt) = 0;
    virtual int32_t SetRates(uint32_t newBitRate, uint32_t frameRate) = 0;
    virtual int32_t SetPeriodicKeyFrames(bool) { return WEBRTC_VIDEO_CODEC_ERROR; }
    virtual int32_t CodecConfigParameters(uint8_t*, int32_t) { return WEBRTC_VIDEO_CODEC_ERROR; }
};

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
    virtual int32_t InitDecode(const VideoCodec* codecSettings, int32_t numberOfCores) = 0;
    virtual int32_t Decode(const EncodedImage& inputImage, bool missingFrames, const void* fragmentation,
                           const void* codecSpecificInfo, int64_t renderTimeMs) = 0;
    virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
    virtual int32_t Release() = 0;
    virtual int32_t Reset() = 0;
    virtual int32_t SetCodecConfigParameters(const uint8_t*, int32_t) { return WEBRTC_VIDEO_CODEC_OK; }
    virtual VideoDecoder* Copy() { return nullptr; }
};

} // namespace webrtc
