// The H.263 and H.263-1998 encoder and decoder adapters over the H.263 codec kit.
#pragma once

#include "RuzH263Kit.h"
#include "VideoCodecInterface.h"

#include <mutex>
#include <vector>

namespace webrtc {

// The newline at the end is part of the text and counts in the length that VersionStatic reports.
constexpr char kH263VersionText[] = "RUZ H.263 Codec 4.6\n";

// Owns one kit encoder, from a successful InitEncode or Reset until Release or destruction. The
// kit holds a pointer to this object as its callback context, so the object must stay where it is
// while the encoder is open.
class VSSH263Encoder : public VideoEncoder {
public:
    static VSSH263Encoder* Create();
    static int32_t VersionStatic(char* version, int32_t length);
    ~VSSH263Encoder() override;

    int32_t Version(char* version, int32_t length) const override;
    int32_t InitEncode(const VideoCodec* codec, int32_t numberOfCores, uint32_t maxPayloadSize) override;
    int32_t Encode(const RawImage& image, const void* codecSpecificInfo, const VideoFrameType* frameTypes) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Reset() override;
    int32_t SetChannelParameters(uint32_t packetLoss, int rtt) override;
    int32_t SetRates(uint32_t newBitRate, uint32_t frameRate) override;
    int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) override;

    uint32_t MinRate() const { return m_minRate; }
    uint32_t StartRate() const { return m_startRate; }
    uint32_t MaxRate() const { return m_maxRate; }
    const ruzkit::ruz_h263_enc_settings_t& Settings() const { return m_settings; }

private:
    VSSH263Encoder();
    static void Completion(void* context, const ruzkit::ruz_frame_data_t* frame);
    void OnEncoded(const ruzkit::ruz_frame_data_t& frame);

    // Guards the callback pointer, m_buffer and m_encodedImage, not the kit's handle or the rates.
    std::mutex m_lock;
    ruzkit::ruz_h263_enc_settings_t m_settings{};
    ruzkit::ruz_h263_encoder* m_encoder = nullptr;
    EncodedImage m_encodedImage;
    // Backs m_encodedImage, whose _buffer points into it, so resizing it makes the old pointer
    // invalid.
    std::vector<uint8_t> m_buffer;
    EncodedImageCallback* m_callback = nullptr;
    uint32_t m_maxRate = 0, m_minRate = 0, m_startRate = 0, m_currentRate = 0, m_currentFps = 0;
    // Raised by Encode and lowered once a picture has taken the request along.
    bool m_keyFrameRequested = false;
    uint32_t m_lastTimeStamp = 0;
    // Picture count since the encoder was opened, used as the kit's clock. InitEncode and Reset
    // start it again at 0.
    int64_t m_frameIndex = 0;
};

// Owns one kit decoder and delivers pictures in a buffer of its own, valid until the next picture
// or Release.
class VSSH263Decoder : public VideoDecoder {
public:
    static VSSH263Decoder* Create();
    ~VSSH263Decoder() override;

    int32_t InitDecode(const VideoCodec* codec, int32_t numberOfCores) override;
    int32_t Decode(const EncodedImage& image, bool missingFrames, const void* fragmentation,
                   const void* codecSpecificInfo, int64_t renderTimeMs) override;
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Reset() override;
    int32_t SetCodecConfigParameters(const uint8_t* data, int32_t size) override;
    VideoDecoder* Copy() override;

private:
    VSSH263Decoder();
    static void Completion(void* context, const ruzkit::ruz_frame_data_t* frame);
    void OnDecoded(const ruzkit::ruz_frame_data_t& frame);

    std::mutex m_lock;
    VideoCodec m_codec{};
    int32_t m_numberOfCores = 0;
    ruzkit::ruz_h263_decoder* m_decoder = nullptr;
    ruzkit::ruz_h263_dec_settings_t m_settings{};
    RawImage m_decodedImage;
    std::vector<uint8_t> m_buffer;
    // Picture size from InitDecode, used when an encoded image does not state one.
    uint16_t m_width = 0, m_height = 0;
    DecodedImageCallback* m_callback = nullptr;
};

} // namespace webrtc
