// The H.263 adapters over libavcodec and the RFC 2190 and RFC 4629 payloads: rate limits, key
// frames asked for and marked, the test pattern through encoder, packets and decoder.
#include "VideoTestSupport.h"

#include "external/mediaengine_additions/H263Payload.h"
#include "external/mediaengine_additions/VSSH263Codec.h"

#include <cstring>
#include <memory>

using namespace webrtc;

namespace {

// Starts from the codec list's H.263 entry, so the payload type and frame rate come from there,
// then overwrites name, size and rates. Both H.263 flavours share one codec type, so the name
// alone tells the codec which flavour is meant.
VideoCodec H263Record(const char* name, int width, int height, uint32_t start, uint32_t min, uint32_t max)
{
    VideoCodec c{};
    VideoCodingModule::Codec(kVideoCodecH263, &c);
    std::snprintf(c.plName, sizeof c.plName, "%s", name);
    c.width = static_cast<uint16_t>(width);
    c.height = static_cast<uint16_t>(height);
    c.startBitrate = start;
    c.minBitrate = min;
    c.maxBitrate = max;
    return c;
}

// One object stands at three exits of the chain: encoder, packetizer and decoder. Everything is
// copied, so the tests can look at it after the delivering call has returned. frames, types and
// mbInfo share one index, as do decoded, sizes and timestamps, and likewise packets and markers.
struct Pictures : EncodedImageCallback, DecodedImageCallback, RtpPayloadSink {
    int32_t Encoded(EncodedImage& image) override
    {
        frames.emplace_back(image._buffer, image._buffer + image._length);
        types.push_back(image._frameType);
        mbInfo.emplace_back(image._macroblockInfo, image._macroblockInfo + image._macroblockInfoSize);
        return 0;
    }
    int32_t Decoded(RawImage& image) override
    {
        decoded.emplace_back(image._buffer, image._buffer + image._length);
        sizes.emplace_back(image._width, image._height);
        timestamps.push_back(image._timeStamp);
        return 0;
    }
    bool SendPayload(const uint8_t* payload, size_t length, bool marker, int) override
    {
        packets.emplace_back(payload, payload + length);
        markers.push_back(marker);
        return true;
    }
    std::vector<std::vector<uint8_t>> frames, mbInfo, decoded, packets;
    std::vector<VideoFrameType> types;
    std::vector<std::pair<int, int>> sizes;
    std::vector<uint32_t> timestamps;
    std::vector<bool> markers;
};

// The returned image only points into buffer, so the caller must keep the buffer alive until the
// image is encoded; the next call with the same buffer draws over it. The time stamp advances by
// 3000 a picture, a thirtieth of a second on RTP's 90 kHz video clock: picture 2 gets 7000.
RawImage Pattern(std::vector<uint8_t>& buffer, int width, int height, uint32_t frame)
{
    buffer.resize(mediaengine::I420Size(width, height));
    mediaengine::DrawTestPattern(buffer.data(), width, height, frame);
    RawImage image;
    image._buffer = buffer.data();
    image._length = image._size = static_cast<uint32_t>(buffer.size());
    image._width = static_cast<uint16_t>(width);
    image._height = static_cast<uint16_t>(height);
    image._timeStamp = 1000 + frame * 3000;
    return image;
}

} // namespace

TEST(H263Encoder, RatesAndRefusals)
{
    std::unique_ptr<VSSH263Encoder> encoder(VSSH263Encoder::Create());
    // Minimum and maximum are left at 0 for the encoder to fill in: the minimum becomes 30 and the
    // maximum 300, three times the start rate of 100.
    const VideoCodec record = H263Record("H263", 352, 288, 100, 0, 0);
    ASSERT_EQ(0, encoder->InitEncode(&record, 1, 1400));
    EXPECT_EQ(30u, encoder->MinRate());
    EXPECT_EQ(100u, encoder->StartRate());
    EXPECT_EQ(300u, encoder->MaxRate());
    EXPECT_EQ(300, encoder->Settings().kbps); // starts at the maximum
    EXPECT_EQ(0, encoder->SetRates(250, 15));
    EXPECT_EQ(250, encoder->Settings().kbps);
    EXPECT_EQ(0, encoder->SetRates(250, 15));
    // 1000 is above the maximum of 300. The call still returns 0 while the rate in use stays at
    // 250, so the return value does not tell a caller whether its rate was taken.
    EXPECT_EQ(0, encoder->SetRates(1000, 15));
    EXPECT_EQ(250, encoder->Settings().kbps);
    EXPECT_EQ(-4, encoder->SetRates(250, 61));
    // H.263 takes the standard sizes only; H.263-1998 any size by 16
    const VideoCodec odd = H263Record("H263", 320, 240, 300, 100, 300);
    EXPECT_EQ(-4, encoder->InitEncode(&odd, 1, 1400));
    const VideoCodec plus = H263Record("H263-1998", 320, 240, 300, 100, 300);
    // The refusal just before does not spoil the encoder: the same object accepts this record,
    // which differs only in its name.
    EXPECT_EQ(0, encoder->InitEncode(&plus, 1, 1400));
    encoder->Release();
    // Release puts the encoder back in the uninitialised state, which answers -7, where a bad
    // argument gets -4. Version still works in that state.
    EXPECT_EQ(-7, encoder->SetChannelParameters(0, 0));
    char version[32] = {};
    // 20 counts the text with its line feed but without the terminating null.
    EXPECT_EQ(20, encoder->Version(version, sizeof version));
    EXPECT_STREQ("RUZ H.263 Codec 4.6\n", version);

    std::unique_ptr<VSSH263Decoder> decoder(VSSH263Decoder::Create());
    VideoCodec h264{};
    VideoCodingModule::Codec(kVideoCodecH264, &h264);
    EXPECT_EQ(-4, decoder->InitDecode(&h264, 1));
    // The refused InitDecode leaves the decoder uninitialised, so there is nothing to copy or to
    // reset.
    EXPECT_EQ(nullptr, decoder->Copy());
    EXPECT_EQ(-7, decoder->Reset());
}

TEST(H263Codec, TestPatternThroughPayloadsBothWays)
{
    struct Case {
        const char* name;
        int width, height;
        bool rfc4629;
        bool modeB; // some GOB of the intra pictures does not fit one packet
    };
    const Case cases[] = {
        {"H263", 352, 288, false, false}, {"H263-1998", 320, 240, true, false}, {"H263", 704, 576, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoCodec record = H263Record(c.name, c.width, c.height, 1500, 200, 1500);
        std::unique_ptr<VSSH263Encoder> encoder(VSSH263Encoder::Create());
        std::unique_ptr<VSSH263Decoder> decoder(VSSH263Decoder::Create());
        Pictures p;
        ASSERT_EQ(0, encoder->InitEncode(&record, 1, 1400));
        ASSERT_EQ(0, decoder->InitDecode(&record, 1));
        encoder->RegisterEncodeCompleteCallback(&p);
        decoder->RegisterDecodeCompleteCallback(&p);
        std::vector<uint8_t> buffer;
        const VideoFrameType key = kKeyFrame;
        // Only picture 6 carries a frame type; the other calls pass null and leave the choice to
        // the encoder.
        for (uint32_t f = 0; f < 12; ++f)
            ASSERT_EQ(0, encoder->Encode(Pattern(buffer, c.width, c.height, f), nullptr, f == 6 ? &key : nullptr));
        ASSERT_EQ(12u, p.frames.size());
        // the first picture and the one asked for are intra, and marked as key frames
        for (size_t f = 0; f < p.frames.size(); ++f) {
            const bool intra = f == 0 || f == 6;
            EXPECT_EQ(intra ? kKeyFrame : kDeltaFrame, p.types[f]) << f;
            EXPECT_EQ(intra, H263PictureIsIntra(p.frames[f].data(), p.frames[f].size())) << f;
        }
        size_t modeBPackets = 0;
        for (size_t f = 0; f < p.frames.size(); ++f) {
            p.packets.clear();
            p.markers.clear();
            // RFC 2190 also takes the encoder's macroblock information, because a mode B header
            // describes the macroblock at which its packet starts. The limit of 1200 covers the
            // payload header too.
            const bool sent = c.rfc4629 ? SendH263Rfc4629(p.frames[f].data(), p.frames[f].size(), 1200, p)
                                        : SendH263Rfc2190(p.frames[f].data(), p.frames[f].size(), p.mbInfo[f].data(),
                                                          p.mbInfo[f].size(), 1200, p);
            ASSERT_TRUE(sent) << f;
            // Collects one picture's packets in order, so it has to start empty for each picture.
            std::vector<uint8_t> rebuilt;
            for (size_t i = 0; i < p.packets.size(); ++i) {
                EXPECT_LE(p.packets[i].size(), 1200u);
                EXPECT_EQ(i + 1 == p.packets.size(), p.markers[i]);
                H263Append a;
                ASSERT_TRUE(c.rfc4629 ? AppendH263Rfc4629(p.packets[i].data(), p.packets[i].size(), rebuilt, a)
                                      : AppendH263Rfc2190(p.packets[i].data(), p.packets[i].size(), rebuilt, a));
                EXPECT_EQ(i == 0, a.firstPacket);
                // The top bit of an RFC 2190 header is 0 for mode A and 1 for modes B and C. The
                // RFC 4629 header has no such bit, hence the guard.
                modeBPackets += !c.rfc4629 && (p.packets[i][0] & 0x80) ? 1 : 0;
            }
            EncodedImage image;
            image._buffer = rebuilt.data();
            image._length = static_cast<uint32_t>(rebuilt.size());
            // Numbered from 5000 and not as Pattern does it, so the later check shows that the
            // decoder passes on the stamp of the coded image.
            image._timeStamp = 5000 + static_cast<uint32_t>(f);
            ASSERT_EQ(0, decoder->Decode(image, false, nullptr, nullptr, 0));
        }
        if (c.modeB) {
            EXPECT_GT(modeBPackets, 0u);
        }
        ASSERT_EQ(12u, p.decoded.size());
        for (size_t f = 0; f < p.decoded.size(); ++f) {
            EXPECT_EQ(std::make_pair(c.width, c.height), p.sizes[f]);
            EXPECT_EQ(5000 + f, p.timestamps[f]);
            // The counter drawn into the picture shows that output f really is picture f, not just
            // some picture of the right size.
            EXPECT_EQ(f, mediaengine::ReadTestPatternCounter(p.decoded[f].data(), c.width, c.height));
            for (int b = 0; b < 8; ++b) {
                const mediaengine::Yuv got = mediaengine::SampleTestPatternBar(p.decoded[f].data(), c.width, c.height, b);
                EXPECT_NEAR(mediaengine::kTestPatternBars[b].y, got.y, 12) << f << " " << b;
            }
        }
    }
}

TEST(H263Payload, ReceivedPacketsRefused)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        bool rfc4629;
    };
    // The header bits decide each case. 0x10 says that the first 2 bits of the data finish a byte
    // begun earlier, but the frame is still empty. 0x05 0xF8 announces an extra picture header of
    // 63 bytes where only 2 follow. Mode B needs 8 header bytes and gets 6.
    const Case cases[] = {
        {"mode A header alone", {0x00, 0x40, 0, 0}, false},
        {"mode B cut short", {0x80, 0, 0, 0, 0, 0}, false},
        {"shared byte without its start", {0x10, 0x40, 0, 0, 0xAB}, false},
        {"extra picture header past the end", {0x04 | 0x01, 0xF8, 1, 2}, true},
        {"one byte", {0x04}, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame;
        H263Append a;
        EXPECT_FALSE(c.rfc4629 ? AppendH263Rfc4629(c.payload.data(), c.payload.size(), frame, a)
                               : AppendH263Rfc2190(c.payload.data(), c.payload.size(), frame, a))
            << c.what;
    }
    // a picture without a picture start code is not sent
    Pictures sink;
    // The remaining bytes are zero. An H.263 picture begins with two zero bytes and then the bits
    // 100000, and this one begins with 1.
    const uint8_t garbage[20] = {1, 2, 3};
    EXPECT_FALSE(SendH263Rfc2190(garbage, sizeof garbage, nullptr, 0, 1200, sink));
    EXPECT_FALSE(SendH263Rfc4629(garbage, sizeof garbage, 1200, sink));
}
