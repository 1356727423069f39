// The H.264 and H.264 SVC encoder and decoder adapters over the codec kit: I420 in, Annex B
// access units (4-byte start codes) out, and back.
#pragma once

#include "RuzH264Kit.h"
#include "VideoCodecInterface.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace webrtc {

constexpr char kH264VersionText[] = "RUZ H.264/AVC Codec 4.6\n";

// Advanced settings: the kit's record itself. -169 for a null record.
class IVSSH264AdvancedEncoderSettings {
public:
    virtual ~IVSSH264AdvancedEncoderSettings() = default;
    virtual int32_t GetDefaultSettings(ruzkit::v4e_settings_t* settings) = 0;
    virtual int32_t ValidateSettings(ruzkit::v4e_settings_t* settings) = 0;
    virtual int32_t GetSettings(ruzkit::v4e_settings_t* settings) = 0;
    virtual int32_t SetSettings(const ruzkit::v4e_settings_t* settings) = 0;
};

class VSSH264Encoder : public VideoEncoder, public IVSSH264AdvancedEncoderSettings {
public:
    static VSSH264Encoder* Create(bool svc);
    static int32_t VersionStatic(char* version, int32_t length);
    ~VSSH264Encoder() override;

    int32_t Version(char* version, int32_t length) const override;
    int32_t InitEncode(const VideoCodec* codec, int32_t numberOfCores, uint32_t maxPayloadSize) override;
    int32_t Encode(const RawImage& image, const void* codecSpecificInfo, const VideoFrameType* frameTypes) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Reset() override;
    int32_t SetChannelParameters(uint32_t packetLoss, int rtt) override;
    int32_t SetRates(uint32_t newBitRate, uint32_t frameRate) override;
    int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) override;

    int32_t GetDefaultSettings(ruzkit::v4e_settings_t* settings) override;
    int32_t ValidateSettings(ruzkit::v4e_settings_t* settings) override;
    int32_t GetSettings(ruzkit::v4e_settings_t* settings) override;
    int32_t SetSettings(const ruzkit::v4e_settings_t* settings) override;

    bool IsSvc() const { return m_svc; }
    // What InitEncode made of the record's limits (kbit/s), and the kit's view, for tests.
    uint32_t MinRate() const { return m_minRate; }
    uint32_t StartRate() const { return m_startRate; }
    uint32_t MaxRate() const { return m_maxRate; }
    uint32_t CurrentRate() const { return m_currentRate; }
    const ruzkit::v4e_settings_t& Settings() const { return m_settings; }
    ruzkit::v4e_handle_t KitHandle() const { return m_encoderHandle; }

private:
    explicit VSSH264Encoder(bool svc);
    static void NalCallback(void* context, ruzkit::media_sample_t* samples);
    void OnNALUnit(ruzkit::media_sample_t* samples);
    int32_t ProcessFrame(ruzkit::media_sample_t* samples);
    void InitDefaultAVC();
    void InitDefaultSVC();
    int32_t InitAVC(const VideoCodec& codec);
    int32_t InitSVC(const VideoCodec& codec);
    void InitDefaultLayers(int width, int height, uint32_t minRate, uint32_t maxRate);
    bool InitLayers(const VideoCodecH264SVC& svc);
    int32_t InitVPRawFrame();
    int FrameRate(const VideoCodec& codec) const;
    void Close();
    void SignalFrameDone();

    std::mutex m_lock; // guards the NAL collection and delivery
    ruzkit::v4e_settings_t m_settings{};
    ruzkit::v4e_handle_t m_encoderHandle = nullptr;
    EncodedImage m_encodedImage;
    std::vector<uint8_t> m_encodedBuffer;
    EncodedImageCallback* m_encodeCallback = nullptr;
    ruzkit::media_sample_t* m_pendingNals = nullptr;
    uint32_t m_tableRate = 0;
    uint32_t m_maxRate = 0, m_minRate = 0, m_startRate = 0;
    uint32_t m_currentRate = 0;
    uint32_t m_currentFps = 0;
    std::mutex m_doneLock;
    std::condition_variable m_doneSignal;
    bool m_frameDone = false;
    bool m_keyFrameRequested = false;
    ruzkit::vp_raw_frame_t m_rawFrame{};
    uint8_t* m_rawBuffer = nullptr;
    uint32_t m_rawSize = 0;
    uint8_t m_frameControl[16] = {};
    ruzkit::v4e_nal_callback_pair_t m_nalCallback{};
    const bool m_svc;
};

class VSSH264Decoder : public VideoDecoder {
public:
    static VSSH264Decoder* CreateAVC();
    static VSSH264Decoder* CreateSVC();
    ~VSSH264Decoder() override = default;

    int32_t InitDecode(const VideoCodec* codec, int32_t numberOfCores) override;
    int32_t Decode(const EncodedImage& image, bool missingFrames, const void* fragmentation,
                   const void* codecSpecificInfo, int64_t renderTimeMs) override;
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Reset() override;
    int32_t SetCodecConfigParameters(const uint8_t* data, int32_t size) override;
    VideoDecoder* Copy() override;

    bool IsSvc() const { return m_svc; }
    // The kit's decoding state of the last access unit (0 clean): a damaged stream needs a key frame.
    int LastDecodeError() const { return m_lastError; }

protected:
    explicit VSSH264Decoder(bool svc) : m_svc(svc) {}
    virtual int32_t OpenDecoder() = 0;
    virtual int32_t FeedData(const EncodedImage& image) = 0;
    virtual int32_t ProcessDecoding() = 0;
    virtual void CloseDecoder() = 0;

    std::mutex m_lock; // created, not used for decoding
    VideoCodec m_codec{};
    int32_t m_numberOfCores = 0;
    ruzkit::v4d_handle_t m_decoderHandle = nullptr;
    RawImage m_decodedImage;
    std::vector<uint8_t> m_decodedBuffer;
    uint16_t m_width = 0, m_height = 0;
    DecodedImageCallback* m_decodeCallback = nullptr;
    bool m_svc;
    ruzkit::v4d_settings_t m_decoderSettings{};
    int m_lastError = 0;
};

class VSSH264Decoder47 : public VSSH264Decoder {
public:
    explicit VSSH264Decoder47(bool svc) : VSSH264Decoder(svc) {}
    ~VSSH264Decoder47() override;

protected:
    int32_t OpenDecoder() override;
    int32_t FeedData(const EncodedImage& image) override;
    int32_t ProcessDecoding() override;
    void CloseDecoder() override;
};

} // namespace webrtc
