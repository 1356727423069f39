// The engine video adaptor's codec side: the H.263 and H.264 picture size and rate choices as
// tables, the codec records built from negotiated formats, and the formats it offers, checked
// against the video engine's own codec list.

#include <gtest/gtest.h>

#include <string>

#include "core/media/MediaCapabilities.h"
#include "core/media/VideoFormat.h"
#include "external/mediaengine/VideoEngine.h"
#include "useragent/VideoAdaptor/WebRTCVideoCodecs.h"

namespace {

using Media::CWebRTCVideoCodecs;

Utils::CH263Format H263(uint16_t sqcif, uint16_t qcif, uint16_t cif, uint16_t cif4,
                        Utils::etCodecType codec = Utils::CODEC_H263)
{
    Utils::CH263Format f(codec);
    f.SetSQCIFMPI(sqcif);
    f.SetQCIFMPI(qcif);
    f.SetCIFMPI(cif);
    f.SetCIF4MPI(cif4);
    f.SetMaxBitRate(1000);
    return f;
}

Utils::CH264Format H264(Msg::etH264_LEVEL level, int mode = 0)
{
    Utils::CH264Format f(level);
    f.SetPacketizationMode(mode);
    return f;
}

std::string SizeText(bool ok, unsigned short w, unsigned short h, unsigned char r)
{
    return ok ? std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(r) : "none";
}

// A running video engine whose codec list the adaptor reads.
struct Engine {
    webrtc::VideoEngine* engine = webrtc::VideoEngine::Create();
    webrtc::ViEBase* base = webrtc::ViEBase::GetInterface(engine);
    webrtc::ViECodec* codec = webrtc::ViECodec::GetInterface(engine);
    Engine() { EXPECT_EQ(0, base->Init()); }
    ~Engine()
    {
        codec->Release();
        base->Release();
        EXPECT_TRUE(webrtc::VideoEngine::Delete(engine));
    }
};

TEST(VideoCodecConversion, H263PictureChoice)
{
    const struct {
        const char* what;
        Utils::CH263Format format;
        Utils::CH263CustomMPI custom;
        uint16_t cameraWidth, cameraHeight;
        bool performance;
        const char* expected;
    } cases[] = {
        {"4CIF beyond the camera; smaller sizes bring no higher rate", H263(1, 1, 1, 1), {}, 640, 480, false,
         "352x288@30"},
        {"QCIF at 30 replaces CIF at 15", H263(0, 1, 2, 0), {}, 0, 0, false, "176x144@30"},
        {"performance mode keeps the larger picture", H263(0, 1, 2, 0), {}, 0, 0, true, "352x288@15"},
        {"an interval of 5 is 6 frames a second: never", H263(0, 0, 5, 0), {}, 0, 0, false, "none"},
        {"an interval of 4 is 7 frames a second", H263(0, 0, 4, 0), {}, 0, 0, false, "352x288@7"},
        {"a larger custom size at a higher rate", H263(0, 0, 2, 0), {1, 640, 480}, 0, 0, false, "640x480@30"},
        {"a custom size no larger than CIF is not tried", H263(0, 0, 2, 0), {1, 320, 480}, 0, 0, false,
         "352x288@15"},
        {"nothing offered", H263(0, 0, 0, 0), {}, 0, 0, false, "none"},
    };
    for (const auto& c : cases) {
        Utils::CMediaCapabilities own;
        CWebRTCVideoCodecs codecs(own);
        codecs.SetCameraMaxSize(c.cameraWidth, c.cameraHeight);
        codecs.SetPerformanceMode(c.performance);
        Utils::CH263Format format = c.format;
        format.SetCustomMPI(c.custom);
        unsigned short w = 0, h = 0;
        unsigned char r = 0;
        const bool ok = codecs.CalculateMaxH263Parameters(&format, w, h, r);
        EXPECT_EQ(SizeText(ok, w, h, r), c.expected) << c.what;
    }
}

TEST(VideoCodecConversion, H264PictureChoiceByLevelCameraAndBitRate)
{
    const struct {
        Msg::etH264_LEVEL level;
        int bitRate;
        bool performance;
        uint16_t cameraWidth, cameraHeight;
        const char* expected;
    } cases[] = {
        {Msg::H264_LEVEL_3_1, 768, false, 1280, 720, "960x720@30"}, // HD needs more than 768
        {Msg::H264_LEVEL_3_1, 769, false, 1280, 720, "1280x720@30"},
        {Msg::H264_LEVEL_3_1, 700, false, 960, 540, "960x540@30"},
        {Msg::H264_LEVEL_3_1, 512, false, 0, 0, "960x540@30"},
        {Msg::H264_LEVEL_3_1, 511, false, 0, 0, "704x576@30"},
        {Msg::H264_LEVEL_3_1, 400, true, 0, 0, "640x480@30"},
        {Msg::H264_LEVEL_3_0, 500, true, 352, 288, "352x288@50"}, // 3 and 2.2 refused by the camera
        {Msg::H264_LEVEL_3_0, 500, false, 352, 288, "352x288@50"},
        {Msg::H264_LEVEL_3_0, 500, true, 0, 0, "704x576@25"},
        {Msg::H264_LEVEL_3_0, 500, false, 0, 0, "640x480@30"},
        {Msg::H264_LEVEL_2_2, 266, true, 0, 0, "640x480@12"},
        {Msg::H264_LEVEL_2_2, 265, true, 0, 0, "352x288@30"},
        {Msg::H264_LEVEL_2_2, 219, false, 0, 0, "640x480@15"},
        {Msg::H264_LEVEL_1_2, 1000, true, 0, 0, "352x288@15"},
        {Msg::H264_LEVEL_1_2, 1000, false, 0, 0, "176x144@30"},
        {Msg::H264_LEVEL_1_1, 1000, true, 0, 0, "320x240@10"},
        {Msg::H264_LEVEL_1_0, 1000, false, 0, 0, "128x96@30"},
        {Msg::H264_LEVEL_1_0, 1000, false, 100, 80, "none"},
        {Msg::H264_LEVEL_3_2, 1000, false, 0, 0, "960x720@60"},
        {Msg::H264_LEVEL_5_1, 1000, false, 0, 0, "1440x1080@30"},
        {Msg::H264_LEVEL_6_0, 1000, false, 0, 0, "1440x1080@30"}, // beyond the table: the top row
    };
    for (const auto& c : cases) {
        Utils::CMediaCapabilities own;
        CWebRTCVideoCodecs codecs(own);
        codecs.SetCameraMaxSize(c.cameraWidth, c.cameraHeight);
        codecs.SetPerformanceMode(c.performance);
        Utils::CH264Format format = H264(c.level);
        unsigned short w = 0, h = 0;
        unsigned char r = 0;
        const bool ok = codecs.CalculateMaxH264Parameters(&format, c.bitRate, w, h, r);
        EXPECT_EQ(SizeText(ok, w, h, r), c.expected)
            << "level " << c.level << " at " << c.bitRate << (c.performance ? " perf" : "") << " camera "
            << c.cameraWidth << "x" << c.cameraHeight;
    }
    // Below 1 the format's own maximum counts: level 3.1's 14000.
    Utils::CMediaCapabilities own;
    CWebRTCVideoCodecs codecs(own);
    Utils::CH264Format format = H264(Msg::H264_LEVEL_3_1);
    unsigned short w = 0, h = 0;
    unsigned char r = 0;
    ASSERT_TRUE(codecs.CalculateMaxFormatParameters(&format, w, h, r));
    EXPECT_EQ(SizeText(true, w, h, r), "1280x720@30");
}

TEST(VideoCodecConversion, H263Records)
{
    Utils::CMediaCapabilities own;
    CWebRTCVideoCodecs codecs(own);
    webrtc::VideoCodec codec{};

    Utils::CH263Format plain = H263(0, 1, 1, 0);
    plain.SetPayloadType(34);
    ASSERT_TRUE(codecs.ConvertToWebRTCCodec(600, static_cast<const Utils::CVideoFormat&>(plain), codec, true));
    EXPECT_EQ(codec.codecType, webrtc::kVideoCodecH263);
    EXPECT_STREQ(codec.plName, "H263");
    EXPECT_EQ(codec.plType, 34);
    EXPECT_EQ(codec.width, 352);
    EXPECT_EQ(codec.maxFramerate, 30);
    EXPECT_EQ(codec.startBitrate, 600u);
    EXPECT_EQ(codec.maxBitrate, 600u);
    EXPECT_EQ(codec.minBitrate, 600u);
    EXPECT_EQ(codec.codecSpecific.H263.quality, 4);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(CWebRTCVideoCodecs::CodecToString(codec))),
              L"Codec:\n\tName:H263\n\tPayload:34\n\tBitRate:600\n\tMaxBitRate:600\n\tMinBitRate:600\n"
              L"\tFrame Rate:30\n\tHeight:288\n\tWidth:352\n\tQuality:4\n");

    // No connection limit: the format's own maximum, not an unbounded rate.
    Utils::CH263Format h2631998 = H263(0, 1, 0, 0, Utils::CODEC_H263_1998);
    ASSERT_TRUE(codecs.ConvertToWebRTCCodec(-1, h2631998, codec, false));
    EXPECT_STREQ(codec.plName, "H263-1998");
    EXPECT_EQ(codec.maxBitrate, 1000u);

    // Never converted: H.263-2000, a format without a picture size, a codec of another class.
    webrtc::VideoCodec untouched{};
    untouched.plType = 77;
    codec = untouched;
    EXPECT_FALSE(codecs.ConvertToWebRTCCodec(600, H263(0, 1, 1, 0, Utils::CODEC_H263_2000), codec, true));
    EXPECT_FALSE(codecs.ConvertToWebRTCCodec(600, H263(0, 0, 0, 0), codec, true));
    Utils::CH261Format h261;
    EXPECT_FALSE(codecs.ConvertToWebRTCCodec(600, static_cast<const Utils::CVideoFormat&>(h261), codec, true));
    EXPECT_EQ(codec.plType, 77);
}

TEST(VideoCodecConversion, H264Records)
{
    Utils::CMediaCapabilities own;
    CWebRTCVideoCodecs codecs(own);
    webrtc::VideoCodec codec{};

    // The bit rate is the smallest of the limit, the format's maximum and the level's.
    const struct {
        int limit;
        int formatMax;
        Msg::etH264_LEVEL level;
        uint32_t bitRate;
    } rates[] = {
        {300, 2000, Msg::H264_LEVEL_2_0, 300},
        {5000, 3000, Msg::H264_LEVEL_3_0, 3000},
        {5000, 9000, Msg::H264_LEVEL_2_0, 2000},
        {-1, -1, Msg::H264_LEVEL_1_0, 64},
    };
    for (const auto& r : rates) {
        Utils::CH264Format format = H264(r.level);
        format.SetMaxBitRate(r.formatMax);
        ASSERT_TRUE(codecs.ConvertToWebRTCCodec(r.limit, format, codec, true)) << r.limit;
        EXPECT_EQ(codec.startBitrate, r.bitRate);
        EXPECT_EQ(codec.maxBitrate, r.bitRate);
        EXPECT_EQ(codec.minBitrate, r.bitRate);
    }

    // Packetization: mode 0 is single NAL units, mode 1 non-interleaved, mode 2 refused.
    Utils::CH264Format format = H264(Msg::H264_LEVEL_3_0, 0);
    format.SetPayloadType(109);
    ASSERT_TRUE(codecs.ConvertToWebRTCCodec(2000, format, codec, true));
    EXPECT_EQ(codec.codecType, webrtc::kVideoCodecH264);
    EXPECT_STREQ(codec.plName, "H264");
    EXPECT_EQ(codec.plType, 109);
    EXPECT_EQ(codec.codecSpecific.H264.packetization, webrtc::kH264SingleMode);
    EXPECT_EQ(codec.codecSpecific.H264.level, 30);
    EXPECT_EQ(codec.codecSpecific.H264.quality, 4);
    EXPECT_EQ(codec.codecSpecific.H264.configParametersSize, 0);
    const std::wstring text = static_cast<const wchar_t*>(CWebRTCVideoCodecs::CodecToString(codec));
    EXPECT_NE(text.find(L"\tProfile:0\n\tLevel:30\n\tPacketization:1\n\tComplexity:0\n\tQuality:4\n\tUse FMO:0\n"
                        L"\tConfig Param:\n"),
              std::wstring::npos)
        << text;
    ASSERT_TRUE(codecs.ConvertToWebRTCCodec(2000, H264(Msg::H264_LEVEL_3_0, 1), codec, true));
    EXPECT_EQ(codec.codecSpecific.H264.packetization, webrtc::kH264NonInterleavedMode);
    EXPECT_FALSE(codecs.ConvertToWebRTCCodec(2000, H264(Msg::H264_LEVEL_3_0, 2), codec, true));

    // The far end's parameter sets go to the decoder when they fit the record.
    for (size_t length : {size_t{128}, size_t{129}}) {
        Utils::CH264Format withSets = H264(Msg::H264_LEVEL_3_0);
        withSets.SetFarSpropParameterSets(Utils::CStringW(std::wstring(length, L'Z').c_str()));
        ASSERT_TRUE(codecs.ConvertToWebRTCCodec(2000, withSets, codec, false));
        EXPECT_EQ(codec.codecSpecific.H264.configParametersSize, length == 128 ? 128 : 0);
        if (length == 128) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(codec.codecSpecific.H264.configParameters), 128),
                      std::string(128, 'Z'));
        }
    }
}

TEST(VideoCodecConversion, ReceiveLevelBumpedForCustomLimits)
{
    Utils::CMediaCapabilities own;
    CWebRTCVideoCodecs codecs(own);
    webrtc::VideoCodec codec{};
    Utils::CH264Format boosted = H264(Msg::H264_LEVEL_2_0);
    boosted.SetCustomMaxFS(1620);

    // No capability of our own: the format's level stays.
    ASSERT_TRUE(codecs.ConvertToWebRTCCodec(2000, boosted, codec, false));
    EXPECT_EQ(codec.codecSpecific.H264.level, 20);

    own.AddFormat(Utils::CH264Format(Msg::H264_LEVEL_3_1));
    ASSERT_TRUE(codecs.ConvertToWebRTCCodec(2000, boosted, codec, false));
    EXPECT_EQ(codec.codecSpecific.H264.level, 31);
    ASSERT_TRUE(codecs.ConvertToWebRTCCodec(2000, boosted, codec, true)); // sending: not bumped
    EXPECT_EQ(codec.codecSpecific.H264.level, 20);
    ASSERT_TRUE(codecs.ConvertToWebRTCCodec(2000, H264(Msg::H264_LEVEL_2_0), codec, false)); // no custom limit
    EXPECT_EQ(codec.codecSpecific.H264.level, 20);
}

TEST(VideoCodecConversion, OfferedFormatsFollowTheEngineCodecList)
{
    Utils::CMediaCapabilities own;
    CWebRTCVideoCodecs codecs(own);
    EXPECT_EQ(codecs.GetWebRTCSupportedCodecs().GetSize(), 0u);
    EXPECT_FALSE(codecs.SetH264Capability(Utils::CH264Format(Msg::H264_LEVEL_3_1)));
    EXPECT_EQ(own.GetSize(), 0u);

    Engine engine;
    codecs.SetEngine(engine.base, engine.codec);
    const Utils::CArray<Utils::etCodecType> supported = codecs.GetWebRTCSupportedCodecs();
    EXPECT_GE(supported.Find(Utils::CODEC_H264), 0);
    EXPECT_GE(supported.Find(Utils::CODEC_H263), 0);

    ASSERT_TRUE(codecs.SetH264Capability(Utils::CH264Format(Msg::H264_LEVEL_3_1)));
    ASSERT_TRUE(codecs.SetH264Capability(Utils::CH264Format(Msg::H264_LEVEL_2_0)));
    ASSERT_TRUE(codecs.SetH263Capability(H263(0, 1, 1, 0)));
    ASSERT_EQ(own.FindMatchingFormats(Utils::CODEC_H264).GetSize(), 1u);
    EXPECT_EQ(dynamic_cast<Utils::CH264Format*>(own.GetFormat(own.FindFormat(Utils::CODEC_H264, -1)))->GetLevel(),
              Msg::H264_LEVEL_2_0);
    EXPECT_EQ(own.FindMatchingFormats(Utils::CODEC_H263).GetSize(), 1u);
    EXPECT_EQ(codecs.SetH2631998Capability(H263(0, 1, 1, 0, Utils::CODEC_H263_1998)),
              supported.Find(Utils::CODEC_H263_1998) >= 0);
}

} // namespace
