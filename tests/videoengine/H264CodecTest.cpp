// The H.264 adapters over openh264: rate limits and tables, key-frame requests, the loss mapping,
// and the test pattern through encoder and decoder (sizes, colours, counter). The codec list and
// the codec database's entries and checks.
#include "external/mediaengine/TestPattern.h"
#include "external/mediaengine_additions/CodecDatabase.h"
#include "external/mediaengine_additions/H264Information.h"
#include "external/mediaengine_additions/H264RateTables.h"
#include "external/mediaengine_additions/VSSH264Codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace webrtc;
using mediaengine::DrawTestPattern;
using mediaengine::ReadTestPatternCounter;

namespace {

// svc picks the list entry and with it the codec type, which the encoder compares with its own
// flavour in InitEncode. Whatever is not overwritten here, such as the frame rate of 30 and the
// H.264 level, keeps the list's value.
VideoCodec H264Record(int width, int height, uint32_t start, uint32_t min, uint32_t max, bool svc = false)
{
    VideoCodec c{};
    VideoCodingModule::Codec(svc ? kVideoCodecH264SVC : kVideoCodecH264, &c);
    c.width = static_cast<uint16_t>(width);
    c.height = static_cast<uint16_t>(height);
    c.startBitrate = start;
    c.minBitrate = min;
    c.maxBitrate = max;
    return c;
}

// Serves as encoder and decoder callback at once and copies each picture, so the tests can compare
// them after all calls are done. Encoded and decoded pictures are kept in separate sets of
// vectors, each set sharing one index.
struct Frames : EncodedImageCallback, DecodedImageCallback {
    int32_t Encoded(EncodedImage& image) override
    {
        encoded.emplace_back(image._buffer, image._buffer + image._length);
        types.push_back(image._frameType);
        timestamps.push_back(image._timeStamp);
        return 0;
    }
    int32_t Decoded(RawImage& image) override
    {
        decoded.emplace_back(image._buffer, image._buffer + image._length);
        widths.push_back(image._width);
        heights.push_back(image._height);
        decodedTimestamps.push_back(image._timeStamp);
        return 0;
    }
    std::vector<std::vector<uint8_t>> encoded;
    std::vector<VideoFrameType> types;
    std::vector<uint32_t> timestamps;
    std::vector<std::vector<uint8_t>> decoded;
    std::vector<int> widths, heights;
    std::vector<uint32_t> decodedTimestamps;
};

// The picture is a local buffer that dies on return, so the encoder has to be finished with the
// pixels when Encode comes back. The time stamp is 3000 times the frame number, which lets the
// tests match decoded pictures to their source. The result is Encode's own code.
int EncodePattern(VSSH264Encoder& encoder, int width, int height, uint32_t frame, const VideoFrameType* type = nullptr)
{
    std::vector<uint8_t> picture(mediaengine::I420Size(width, height));
    DrawTestPattern(picture.data(), width, height, frame);
    RawImage image;
    image._buffer = picture.data();
    image._length = image._size = static_cast<uint32_t>(picture.size());
    image._width = static_cast<uint16_t>(width);
    image._height = static_cast<uint16_t>(height);
    image._timeStamp = frame * 3000;
    return encoder.Encode(image, nullptr, type);
}

} // namespace

TEST(H264RateTables, ReferenceRatesClockAndLoss)
{
    // The same formula as in the lines below: 645 / 0.7 * 1.45 is 1336.07 and the fraction is cut
    // off. 645 belongs to the 640 x 480 row and 1.45 to 60 pictures a second.
    EXPECT_EQ(1336u, FindLayerBitrate(640, 480, 60));
    EXPECT_EQ(4010u, FindLayerBitrate(1280, 720, 60));
    EXPECT_EQ(static_cast<uint32_t>(213 / 0.7 * 0.68), FindLayerBitrate(352, 288, 15));
    // nearest row by area; beyond the table the last row
    EXPECT_EQ(FindLayerBitrate(640, 480, 60), FindLayerBitrate(642, 480, 60));
    // 642 x 480 is still nearest to the 640 x 480 row, but the 312,000 pixels of 650 x 480 are
    // nearer to another row, the one with 653, which gives 1352.
    EXPECT_EQ(static_cast<uint32_t>(653 / 0.7 * 1.45), FindLayerBitrate(650, 480, 60));
    EXPECT_EQ(FindLayerBitrate(1920, 1080, 60), FindLayerBitrate(4096, 2160, 60));
    // The row stays the same and only the factor follows the frame rate: at 2 pictures a second it
    // is 0.40, which gives 368.
    EXPECT_EQ(static_cast<uint32_t>(645 / 0.7 * 0.40), FindLayerBitrate(640, 480, 2));

    struct Clock {
        double fps;
        uint32_t scale, units;
    };
    // H.264 counts two ticks for a frame, so scale divided by units is twice the frame rate: 60000
    // / 1000 is 60 for 30 pictures a second, and 60000 / 1001 is 59.94 for 29.97.
    const Clock clocks[] = {{30, 60000, 1000}, {29.97, 60000, 1001}, {7.5, 15000, 1000}, {13, 26000, 1000}};
    for (const Clock& c : clocks) {
        uint32_t scale = 0, units = 0;
        EXPECT_TRUE(GetTimeScaleAndNumUnitsByFPS(c.fps, scale, units));
        EXPECT_EQ(c.scale, scale) << c.fps;
        EXPECT_EQ(c.units, units) << c.fps;
    }
    // Left is the loss fraction as a byte, right the percentage given to the encoder. It does not
    // fall below 1 even without loss, and both 120 and 255 end at 20.
    const int loss[][2] = {{0, 1}, {20, 4}, {50, 9}, {120, 20}, {255, 20}};
    for (const auto& l : loss)
        EXPECT_EQ(l[1], LossPercentFromFraction(static_cast<uint32_t>(l[0]))) << l[0];
}

TEST(H264Encoder, RateLimitsAndRateChanges)
{
    struct Case {
        uint32_t start, min, max;
        uint32_t wantMin, wantStart, wantMax;
    };
    // Zeros are filled in from the bottom up: the minimum becomes 30, a missing start rate takes
    // the minimum, and a missing maximum is three times the start, so 0, 0, 0 gives 30, 30 and 90.
    // A maximum that is given can still be lowered: 5000 becomes 2672.
    const Case cases[] = {
        {0, 0, 0, 30, 30, 90},      // 3 × start, below the cap
        {100, 0, 0, 30, 100, 300},
        {500, 100, 5000, 100, 500, 2672}, // capped at twice the table's 1336
    };
    for (const Case& c : cases) {
        std::unique_ptr<VSSH264Encoder> encoder(VSSH264Encoder::Create(false));
        const VideoCodec record = H264Record(640, 480, c.start, c.min, c.max);
        ASSERT_EQ(0, encoder->InitEncode(&record, 1, 1400));
        EXPECT_EQ(c.wantMin, encoder->MinRate());
        EXPECT_EQ(c.wantStart, encoder->StartRate());
        EXPECT_EQ(c.wantMax, encoder->MaxRate());
        // Encoding begins at the start rate, unlike the H.263 encoder, which begins at its
        // maximum.
        EXPECT_EQ(static_cast<int>(c.wantStart), ruzkit::v4e_get_current_kbps(encoder->KitHandle()));
    }
    std::unique_ptr<VSSH264Encoder> encoder(VSSH264Encoder::Create(false));
    const VideoCodec record = H264Record(640, 480, 300, 100, 1000);
    ASSERT_EQ(0, encoder->InitEncode(&record, 1, 1400));
    EXPECT_EQ(0, encoder->SetRates(500, 30));
    EXPECT_EQ(500, ruzkit::v4e_get_current_kbps(encoder->KitHandle()));
    // a rate beyond the maximum keeps the previous one; the frame rate still changes
    EXPECT_EQ(0, encoder->SetRates(5000, 15));
    EXPECT_EQ(500u, encoder->CurrentRate());
    // A frame rate outside the range is refused with -4, while a bit rate that is too high is
    // passed over with 0. Both 61 and 0 lie outside.
    EXPECT_EQ(-4, encoder->SetRates(500, 61));
    EXPECT_EQ(-4, encoder->SetRates(500, 0));
    EXPECT_EQ(0, encoder->SetChannelParameters(50, 0));
    // The loss fraction of 50 has gone through LossPercentFromFraction, which turns it into 9.
    EXPECT_EQ(9, ruzkit::v4e_get_current_loss_percents(encoder->KitHandle()));
    encoder->Release();
    EXPECT_EQ(-7, encoder->SetRates(500, 30));
}

TEST(H264Encoder, SettingsFromTheRecord)
{
    std::unique_ptr<VSSH264Encoder> encoder(VSSH264Encoder::Create(false));
    VideoCodec record = H264Record(352, 288, 200, 100, 400);
    record.codecSpecific.H264.profile = 1;
    record.codecSpecific.H264.complexity = 2;
    record.codecSpecific.H264.level = 31;
    record.maxFramerate = 15;
    ASSERT_EQ(0, encoder->InitEncode(&record, 1, 1400));
    const ruzkit::v4e_settings_t& s = encoder->Settings();
    // The record holds small codes, the settings hold what the encoder uses: profile 1 becomes 77,
    // the profile_idc of Main profile, and complexity 2 becomes speed 3. The level is passed on as
    // it is.
    EXPECT_EQ(77, s.profile_idc);
    EXPECT_EQ(3, s.speed);
    EXPECT_EQ(31, s.level_idc);
    // Twice the record's 15 pictures a second, times 1000 units a tick.
    EXPECT_EQ(30000u, s.gop.time_scale);
    EXPECT_EQ(1, s.er.cir_start_offset);
    EXPECT_EQ(45, s.er.cir_explicit_period);
    // The last argument of InitEncode ends up as the limit for a slice, so that a slice fits one
    // packet.
    EXPECT_EQ(1400, s.slice.param);
    // wrong flavour, no size
    std::unique_ptr<VSSH264Encoder> svc(VSSH264Encoder::Create(true));
    // An encoder's flavour is fixed by Create, and a record of the other flavour is refused in
    // both directions.
    EXPECT_EQ(-4, svc->InitEncode(&record, 1, 1400));
    const VideoCodec svcRecord = H264Record(640, 480, 160, 100, 2000, true);
    EXPECT_EQ(-4, encoder->InitEncode(&svcRecord, 1, 1400));
    VideoCodec empty = record;
    empty.width = 0;
    EXPECT_EQ(-4, encoder->InitEncode(&empty, 1, 1400));
    EXPECT_EQ(-4, encoder->InitEncode(nullptr, 1, 1400));
    // settings calls
    ruzkit::v4e_settings_t copy{};
    EXPECT_EQ(-169, encoder->GetSettings(nullptr));
    EXPECT_EQ(0, encoder->GetDefaultSettings(&copy));
    // GetDefaultSettings fills in the structure's own size as well.
    EXPECT_EQ(sizeof copy, copy.size);
    encoder->Release();
    // Settings can be handed over even while the encoder is released.
    EXPECT_EQ(0, encoder->SetSettings(&copy));
    char version[32] = {};
    EXPECT_EQ(24, encoder->Version(version, sizeof version));
    EXPECT_STREQ("RUZ H.264/AVC Codec 4.6\n", version);
    // The text has 24 characters, so a buffer of 23 is refused with -4.
    EXPECT_EQ(-4, VSSH264Encoder::VersionStatic(version, 23));
}

TEST(H264Encoder, SvcDefaultLayout)
{
    std::unique_ptr<VSSH264Encoder> encoder(VSSH264Encoder::Create(true));
    const VideoCodec record = H264Record(640, 480, 160, 100, 2000, true);
    ASSERT_EQ(0, encoder->InitEncode(&record, 1, 1400));
    const ruzkit::v4e_settings_t& s = encoder->Settings();
    // The frame size in the settings is that of the base layer, half the record's width and
    // height, not the size of the pictures passed to Encode.
    EXPECT_EQ(320, s.frame_width);
    EXPECT_EQ(240, s.frame_height);
    EXPECT_EQ(333, s.rc.kbps);
    // The base layer is not counted here: its rate is in rc.kbps, and svc.layer holds the three
    // above it. H264SVCInitDefaultLayers counts all four, so layer[1] here matches svcLayers[2]
    // there. The top layer gets the record's maximum of 2000.
    ASSERT_EQ(3, s.svc.num_layers);
    EXPECT_EQ(834, s.svc.layer[0].kbps);
    EXPECT_EQ(1336, s.svc.layer[1].kbps);
    EXPECT_EQ(2000, s.svc.layer[2].kbps);
    Frames frames;
    encoder->RegisterEncodeCompleteCallback(&frames);
    ASSERT_EQ(0, EncodePattern(*encoder, 640, 480, 1));
    ASSERT_EQ(1u, frames.encoded.size());
    // openh264 carries the spatial layers: the access unit scans as SVC with a type-20 slice
    H264Information scanner(true);
    const H264Info* info = nullptr;
    ASSERT_EQ(0, scanner.GetInfo(frames.encoded[0].data(), static_cast<uint32_t>(frames.encoded[0].size()), info));
    bool extension = false;
    // NAL type 20 is the slice extension that carries SVC's enhancement layers. One such unit is
    // enough, as the base layer uses ordinary slice types.
    for (int i = 0; i < info->nalCount; ++i)
        extension = extension || info->nalType[i] == 20;
    EXPECT_TRUE(extension);
}

TEST(H264Codec, TestPatternThroughEncoderAndDecoder)
{
    constexpr int kWidth = 640, kHeight = 480, kFrames = 20;
    std::unique_ptr<VSSH264Encoder> encoder(VSSH264Encoder::Create(false));
    const VideoCodec record = H264Record(kWidth, kHeight, 800, 100, 1500);
    ASSERT_EQ(0, encoder->InitEncode(&record, 1, 1400));
    Frames frames;
    encoder->RegisterEncodeCompleteCallback(&frames);
    std::unique_ptr<VSSH264Decoder> decoder(VSSH264Decoder::CreateAVC());
    ASSERT_EQ(0, decoder->InitDecode(&record, 1));
    decoder->RegisterDecodeCompleteCallback(&frames);
    const VideoFrameType key = kKeyFrame;
    for (uint32_t f = 0; f < kFrames; ++f) {
        if (f == 10) {
            ASSERT_EQ(0, encoder->Encode(RawImage(), nullptr, &key)); // an empty request: the next is key
        }
        ASSERT_EQ(0, EncodePattern(*encoder, kWidth, kHeight, f));
    }
    // There were 21 Encode calls but only 20 pictures come out: the empty request at picture 10
    // yields none and only changes the type of the picture after it.
    ASSERT_EQ(static_cast<size_t>(kFrames), frames.encoded.size());
    EXPECT_EQ(kKeyFrame, frames.types[0]);
    EXPECT_EQ(kDeltaFrame, frames.types[5]);
    EXPECT_EQ(kKeyFrame, frames.types[10]);
    EXPECT_EQ(kDeltaFrame, frames.types[11]);
    for (size_t f = 0; f < frames.encoded.size(); ++f) {
        EXPECT_EQ(f * 3000, frames.timestamps[f]);
        // Each access unit gets a scanner of its own, so nothing carries over from the picture
        // before.
        H264Information scanner(false);
        const H264Info* info = nullptr;
        ASSERT_EQ(0, scanner.GetInfo(frames.encoded[f].data(), static_cast<uint32_t>(frames.encoded[f].size()), info));
        for (int i = 0; i < info->nalCount; ++i)
            EXPECT_LE(info->nalLength[i], 1400u) << "slices of at most 1,400 bytes";
        EncodedImage image;
        image._buffer = frames.encoded[f].data();
        image._length = static_cast<uint32_t>(frames.encoded[f].size());
        image._timeStamp = frames.timestamps[f];
        EXPECT_EQ(0, decoder->Decode(image, false, nullptr, nullptr, 0));
    }
    // One picture comes out for each access unit put in, so none is held back inside the decoder
    // when the loop ends.
    ASSERT_EQ(static_cast<size_t>(kFrames), frames.decoded.size());
    for (size_t f = 0; f < frames.decoded.size(); ++f) {
        EXPECT_EQ(kWidth, frames.widths[f]);
        EXPECT_EQ(kHeight, frames.heights[f]);
        EXPECT_EQ(f * 3000, frames.decodedTimestamps[f]);
        EXPECT_EQ(f, ReadTestPatternCounter(frames.decoded[f].data(), kWidth, kHeight));
        for (int bar = 0; bar < 8; ++bar) {
            const mediaengine::Yuv got = mediaengine::SampleTestPatternBar(frames.decoded[f].data(), kWidth, kHeight, bar);
            const mediaengine::Yuv want = mediaengine::kTestPatternBars[bar];
            // The coding is lossy, so a bar may differ by up to 8 in brightness and in both colour
            // components.
            EXPECT_NEAR(want.y, got.y, 8) << "bar " << bar;
            EXPECT_NEAR(want.u, got.u, 8) << "bar " << bar;
            EXPECT_NEAR(want.v, got.v, 8) << "bar " << bar;
        }
    }
    // A picture of another size is refused rather than read past its end.
    std::vector<uint8_t> small(100);
    RawImage wrong;
    wrong._buffer = small.data();
    // A 640 x 480 picture in I420 takes 460,800 bytes, and this buffer holds 100.
    wrong._length = 100;
    EXPECT_EQ(-4, encoder->Encode(wrong, nullptr, nullptr));
}

TEST(H264Decoder, StatesAndRefusals)
{
    std::unique_ptr<VSSH264Decoder> decoder(VSSH264Decoder::CreateAVC());
    Frames frames;
    EncodedImage image;
    uint8_t byte = 0x41;
    image._buffer = &byte;
    image._length = 1;
    // Decode needs InitDecode and a registered callback first, and answers -7 until it has both.
    // Only then is an empty image reported as a bad argument, with -4.
    EXPECT_EQ(-7, decoder->Decode(image, false, nullptr, nullptr, 0));
    const VideoCodec record = H264Record(176, 144, 100, 100, 200);
    ASSERT_EQ(0, decoder->InitDecode(&record, 1));
    EXPECT_EQ(-7, decoder->Decode(image, false, nullptr, nullptr, 0)); // no callback
    decoder->RegisterDecodeCompleteCallback(&frames);
    EncodedImage empty;
    EXPECT_EQ(-4, decoder->Decode(empty, false, nullptr, nullptr, 0));
    // a parameter set alone gives no picture: -1 for that call
    const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x0b, 0x8c, 0x8d, 0x40, 0x50, 0x1e, 0xd0, 0x0f, 0x08, 0x84, 0x6a};
    image._buffer = const_cast<uint8_t*>(sps);
    image._length = sizeof sps;
    EXPECT_EQ(-1, decoder->Decode(image, false, nullptr, nullptr, 0));
    // Copy hands over a new decoder that the caller owns. It works only while the original is
    // initialised: after Release it returns null.
    std::unique_ptr<VideoDecoder> copy(decoder->Copy());
    EXPECT_NE(nullptr, copy);
    EXPECT_EQ(0, decoder->Reset());
    decoder->Release();
    EXPECT_EQ(nullptr, decoder->Copy());
    EXPECT_EQ(-7, decoder->Reset());
}

TEST(CodecDatabase, ListEntriesAndCreation)
{
    EXPECT_EQ(6, VideoCodingModule::NumberOfCodecs());
    struct Entry {
        const char* name;
        VideoCodecType type;
        uint8_t plType;
        uint32_t start, min;
    };
    // In list order, since the loop below uses the position as the list index. Both H.263 entries
    // have the same type and differ in name and payload type.
    const Entry entries[] = {
        {"VP8", kVideoCodecVP8, 120, 100, 30},          {"I420", kVideoCodecI420, 124, 36495, 30},
        {"H264", kVideoCodecH264, 98, 160, 100},       {"H264-SVC", kVideoCodecH264SVC, 99, 160, 100},
        {"H263", kVideoCodecH263, 34, 360, 200},       {"H263-1998", kVideoCodecH263, 121, 360, 200},
    };
    for (uint8_t i = 0; i < 6; ++i) {
        VideoCodec c{};
        ASSERT_EQ(0, VideoCodingModule::Codec(i, &c));
        EXPECT_STREQ(entries[i].name, c.plName);
        EXPECT_EQ(entries[i].type, c.codecType);
        EXPECT_EQ(entries[i].plType, c.plType);
        EXPECT_EQ(entries[i].start, c.startBitrate);
        EXPECT_EQ(entries[i].min, c.minBitrate);
        EXPECT_EQ(352, c.width);
        EXPECT_EQ(288, c.height);
        EXPECT_EQ(30, c.maxFramerate);
    }
    VideoCodec c{};
    // Index 6 is one past the last entry.
    EXPECT_EQ(-4, VideoCodingModule::Codec(uint8_t{6}, &c));
    // Looking up by type gives the first match, so plain H263 is found and not H263-1998.
    ASSERT_EQ(0, VideoCodingModule::Codec(kVideoCodecH263, &c));
    EXPECT_STREQ("H263", c.plName);
    ASSERT_EQ(0, VideoCodingModule::Codec(kVideoCodecH264, &c));
    EXPECT_EQ(30, c.codecSpecific.H264.level);

    EXPECT_EQ(nullptr, VCMCodecDataBase::CreateEncoder(kVideoCodecI420, true));
    std::unique_ptr<VideoEncoder> svc(VCMCodecDataBase::CreateEncoder(kVideoCodecH264SVC, false));
    ASSERT_NE(nullptr, svc);
    // The downcast holds because CreateEncoder makes a VSSH264Encoder for this type; the check
    // shows that it is the SVC flavour.
    EXPECT_TRUE(static_cast<VSSH264Encoder*>(svc.get())->IsSvc());
    std::unique_ptr<VideoDecoder> decoder(VCMCodecDataBase::CreateDecoder(kVideoCodecH264SVC));
    ASSERT_NE(nullptr, decoder);
    EXPECT_TRUE(static_cast<VSSH264Decoder*>(decoder.get())->IsSvc());
    EXPECT_EQ(nullptr, VCMCodecDataBase::CreateDecoder(kVideoCodecRED));
}

TEST(CodecDatabase, PayloadNamesAndTypeMaps)
{
    struct Name {
        const char* name;
        bool receive;
        int type;
    };
    // Case is ignored and a longer name can match by its beginning: H264X counts as H264. The
    // longer names H264-SVC and H263-1998 therefore have to win over H264 and H263. ULPFEC is
    // known for receiving only.
    const Name names[] = {
        {"h264-svc", true, 7}, {"H264", true, 6},   {"H264X", true, 6},   {"H263-1998", false, 2},
        {"h263-2000", false, 2}, {"H263", false, 1}, {"VP8", false, 11}, {"MP4V-ES", false, 5},
        {"I420", false, 0},    {"ULPFEC", true, 10}, {"ULPFEC", false, -1}, {"G722", true, -1},
    };
    for (const Name& n : names)
        EXPECT_EQ(n.type, RtpTypeForPayloadName(n.name, n.receive)) << n.name;
    // Three numberings meet here. VP8, for example, is 11 as an RTP type, 8 in the video header
    // and 3 as a codec type. Types 1 and 2, the two H.263 payloads, share header codec 1, and an
    // unmapped type gives -1.
    const int toHeader[][2] = {{0, 0}, {1, 1}, {2, 1}, {5, 5}, {6, 6}, {7, 7}, {10, 11}, {11, 8}, {3, -1}};
    for (const auto& m : toHeader)
        EXPECT_EQ(m[1], RtpTypeToVideoHeaderCodec(m[0])) << m[0];
    const int toCodec[][2] = {{1, 0}, {6, 1}, {7, 2}, {8, 3}, {12, 5}, {0, 8}, {5, 8}};
    for (const auto& m : toCodec)
        EXPECT_EQ(m[1], VideoHeaderCodecToCodecType(m[0])) << m[0];
}

TEST(CodecDatabase, CodecCheckAndDefaultLayers)
{
    struct Case {
        const char* what;
        VideoCodecType type;
        const char* name;
        int width, height;
        uint32_t start, min;
        uint8_t simulcast;
        const char* reason;
    };
    // An empty reason means that the record passes. The RED row would fail on size, rates and
    // simulcast count together, which shows that its type skips these checks. 328 is not a
    // multiple of 16, while 320 and 240 are.
    const Case cases[] = {
        {"H.264 too large", kVideoCodecH264, "H264", 2048, 1152, 160, 100, 0, "Invalid codec size: 2048 x 1152"},
        {"H.264 1080", kVideoCodecH264, "H264", 1920, 1088, 160, 100, 0, ""},
        {"H.264 720p", kVideoCodecH264, "H264", 1280, 720, 160, 100, 0, ""},
        {"name of another type", kVideoCodecH264, "H263", 352, 288, 160, 100, 0, "Codec type doesn't match pl_name"},
        {"start too low", kVideoCodecH264, "H264", 352, 288, 29, 100, 0, "Invalid start_bitrate: 29"},
        {"min too low", kVideoCodecH264, "H264", 352, 288, 160, 20, 0, "Invalid min_bitrate: 20"},
        {"one simulcast stream", kVideoCodecH264, "H264", 352, 288, 160, 100, 1, "Number of Simulcast streams can not be 1"},
        {"H.263 CIF", kVideoCodecH263, "H263", 352, 288, 360, 200, 0, ""},
        {"H.263 odd size", kVideoCodecH263, "H263", 320, 240, 360, 200, 0, "Invalid size for H.263"},
        {"H.263-1998 by 16", kVideoCodecH263, "H263-1998", 320, 240, 360, 200, 0, ""},
        {"H.263-1998 not by 16", kVideoCodecH263, "H263-1998", 328, 240, 360, 200, 0, "Invalid size for H.263-1998"},
        {"RED unchecked", kVideoCodecRED, "red", 5000, 5000, 0, 0, 1, ""},
    };
    for (const Case& c : cases) {
        // The maximum rate stays 0 in all rows, and the rows that pass show that this is no error.
        VideoCodec codec{};
        codec.codecType = c.type;
        std::snprintf(codec.plName, sizeof codec.plName, "%s", c.name);
        codec.width = static_cast<uint16_t>(c.width);
        codec.height = static_cast<uint16_t>(c.height);
        codec.startBitrate = c.start;
        codec.minBitrate = c.min;
        codec.numberOfSimulcastStreams = c.simulcast;
        EXPECT_EQ(c.reason, CodecValid(codec)) << c.what;
    }
    VideoCodec svc = H264Record(640, 480, 160, 100, 5000, true);
    H264SVCInitDefaultLayers(&svc);
    const VideoCodecH264SVC& s = svc.codecSpecific.H264SVC;
    ASSERT_EQ(4, s.svcLayerCount);
    EXPECT_EQ(40, s.level);
    EXPECT_EQ(320, s.svcLayers[0].width);
    // The base layer gets the table's rate for its size at 36 pictures a second, but not less than
    // the record's minimum of 100.
    EXPECT_EQ(std::max(100u, FindLayerBitrate(320, 240, 36)), s.svcLayers[0].bitrate);
    EXPECT_EQ(1336u, s.svcLayers[2].bitrate);
    EXPECT_EQ(5000u, s.svcLayers[3].bitrate);
    // A null record is tolerated; the test passes if the call simply returns.
    H264SVCInitDefaultLayers(nullptr);
}
