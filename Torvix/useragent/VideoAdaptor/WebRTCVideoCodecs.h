#pragma once
// The engine video adaptor's codec side: which formats it offers, and how a negotiated H.263 or
// H.264 format becomes the engine's codec record, with the picture size and frame rate chosen
// from the picture intervals or the H.264 level, the camera's largest size and the bit rate.
// The conversions run on the caller's thread and only read the engine's codec list.

#include <cstdint>

#include "core/Array.h"
#include "core/StringW.h"
#include "core/media/MediaCapabilities.h"
#include "core/media/VideoFormat.h"
#include "external/mediaengine/VideoEngine.h"

namespace Media {

// One picture size and rate the H.264 choice may propose, with the bit rate it needs:
// above `minBitRate`, or at least that much when `inclusive`.
struct H264Proposal {
    uint16_t width;
    uint16_t height;
    uint8_t rate;
    int minBitRate;
    bool inclusive;
};

class CWebRTCVideoCodecs {
public:
    // The list is the adaptor's own capability list: what it offers to receive.
    explicit CWebRTCVideoCodecs(Utils::CMediaCapabilities& capabilities) : m_Capabilities(capabilities) {}

    // The engine's interfaces once it is up; null while it is not.
    void SetEngine(webrtc::ViEBase* base, webrtc::ViECodec* codec)
    {
        m_pBase = base;
        m_pCodec = codec;
    }
    void SetPerformanceMode(bool on) { m_bPerformanceMode = on; }
    // The selected camera's largest picture; 0 when unknown.
    void SetCameraMaxSize(uint16_t width, uint16_t height)
    {
        m_nCameraMaxWidth = width;
        m_nCameraMaxHeight = height;
    }

    // `bitRateLimit` is the video connection's limit in kbit/s (negative: none); `send` is true
    // for the send codec.
    bool ConvertToWebRTCCodec(int bitRateLimit, const Utils::CVideoFormat& format, webrtc::VideoCodec& codec, bool send);
    bool ConvertToWebRTCCodec(int bitRateLimit, const Utils::CH263Format& format, webrtc::VideoCodec& codec, bool send);
    bool ConvertToWebRTCCodec(int bitRateLimit, const Utils::CH264Format& format, webrtc::VideoCodec& codec, bool send);
    bool InitializeWebRTCCodec(webrtc::VideoCodec& codec) const;

    bool CalculateMaxFormatParameters(const Utils::CVideoFormat* format, unsigned short& width,
                                      unsigned short& height, unsigned char& rate) const;
    bool CalculateMaxH263Parameters(const Utils::CH263Format* format, unsigned short& width, unsigned short& height,
                                    unsigned char& rate) const;
    // `bitRate` below 1 takes the format's maximum bit rate.
    bool CalculateMaxH264Parameters(const Utils::CH264Format* format, int bitRate, unsigned short& width,
                                    unsigned short& height, unsigned char& rate) const;
    bool IsPreferredNativeCaptureMode(unsigned short width, unsigned short height, unsigned char rate,
                                      unsigned char acceptedRate) const;

    Utils::CArray<Utils::etCodecType> GetWebRTCSupportedCodecs() const;
    bool SetH264Capability(const Utils::CH264Format& format);
    bool SetH2631998Capability(const Utils::CH263Format& format);
    bool SetH263Capability(const Utils::CH263Format& format);

    static Utils::CStringW CodecToString(const webrtc::VideoCodec& codec);
    // The maximum bit rate of an H.264 level (kbit/s); levels above 5.1 take 5.1's.
    static int LevelMaxBitRate(Msg::etH264_LEVEL level);

private:
    int LastError() const;
    bool SetCapability(Utils::etCodecType codec, const Utils::CMediaFormat& format, const wchar_t* refused,
                       const wchar_t* done);

    Utils::CMediaCapabilities& m_Capabilities;
    webrtc::ViEBase* m_pBase = nullptr;
    webrtc::ViECodec* m_pCodec = nullptr;
    bool m_bPerformanceMode = false;
    uint16_t m_nCameraMaxWidth = 0;
    uint16_t m_nCameraMaxHeight = 0;
};

} // namespace Media
