/*
 * Adapts the H.263 codec kit to the engine's encoder and decoder interfaces. Encode and Decode
 * wrap the caller's image in a kit frame and hand it over. The result comes back through a static
 * Completion function that finds the object from its context pointer. OnEncoded and OnDecoded then
 * copy the data into m_buffer and call the registered callback under m_lock. InitEncode or
 * InitDecode must succeed before pictures are accepted, and Release closes the kit's handle before
 * it empties the buffers.
 */
#include "VSSH263Codec.h"

#include <cstring>

namespace webrtc {

using namespace ruzkit;

namespace {
// Leaves out the terminator: the text has 20 characters, its newline included.
constexpr int32_t kVersionLength = sizeof kH263VersionText - 1;

// Compares the first nine characters only, so a longer name that starts with either text counts as
// well. The result becomes the kit's h263plus setting.
bool IsH263Plus(const VideoCodec& codec)
{
    return std::strncmp(codec.plName, "H263-1998", 9) == 0 || std::strncmp(codec.plName, "H263-2000", 9) == 0;
}
} // namespace

VSSH263Encoder* VSSH263Encoder::Create() { return new VSSH263Encoder(); }

VSSH263Encoder::VSSH263Encoder()
{
    ruz_h263_enc_get_default_settings(&m_settings);
    m_settings.callback = &VSSH263Encoder::Completion;
    m_settings.context = this;
}

VSSH263Encoder::~VSSH263Encoder() { Release(); }

int32_t VSSH263Encoder::VersionStatic(char* version, int32_t length)
{
    if (!version || length < kVersionLength)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    std::memcpy(version, kH263VersionText, kVersionLength);
    // The terminator is written only when there is room: a buffer of 20 bytes gets the bare text,
    // one of 21 gets the zero too. The returned length never counts it.
    if (length > kVersionLength)
        version[kVersionLength] = '\0';
    return kVersionLength;
}

int32_t VSSH263Encoder::Version(char* version, int32_t length) const { return VersionStatic(version, length); }

int32_t VSSH263Encoder::InitEncode(const VideoCodec* codec, int32_t, uint32_t)
{
    // Closing comes before the parameter check, so a refused codec leaves no encoder open, even if
    // one was running.
    Release();
    if (!codec || codec->width == 0 || codec->height == 0 || codec->codecType != kVideoCodecH263)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    // One uncompressed 4:2:0 picture as a starting size: 176 x 144 gives 38016 bytes. OnEncoded
    // enlarges the buffer when a coded picture needs more.
    m_buffer.assign(static_cast<size_t>(codec->width) * codec->height * 3 / 2, 0);
    m_maxRate = codec->maxBitrate;
    m_minRate = codec->minBitrate;
    m_startRate = codec->startBitrate;
    // Missing rates are filled in from the bottom up, each step using the one before. With all
    // three at 0 the result is minimum 30, start 30 and maximum 90.
    if (m_minRate == 0)
        m_minRate = 30;
    if (m_startRate < m_minRate)
        m_startRate = m_minRate;
    if (m_maxRate < m_startRate)
        m_maxRate = 3 * m_startRate;
    // The settings are rebuilt from the defaults, so nothing of an earlier codec stays in them.
    // The callback and context have to be set again after that, as the constructor did.
    ruz_h263_enc_get_default_settings(&m_settings);
    m_settings.callback = &VSSH263Encoder::Completion;
    m_settings.context = this;
    if (codec->maxFramerate != 0)
        m_settings.fps1000 = codec->maxFramerate * 1000;
    // The kit counts in thousandths of a frame per second, while SetRates compares whole frames,
    // so 15000 is kept here as 15.
    m_currentFps = static_cast<uint32_t>(m_settings.fps1000 / 1000);
    // the encoder starts at the maximum rate
    m_settings.kbps = static_cast<int>(m_maxRate);
    m_currentRate = m_maxRate;
    m_settings.width = codec->width;
    m_settings.height = codec->height;
    m_settings.h263plus = IsH263Plus(*codec) ? 1 : 0;
    if (ruz_h263_check_settings(&m_settings) < 0)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    if (ruz_h263_enc_open(&m_encoder, &m_settings) != 0 || !m_encoder) {
        m_encoder = nullptr;
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    m_frameIndex = 0;
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VSSH263Encoder::Encode(const RawImage& image, const void*, const VideoFrameType* frameTypes)
{
    if (!m_encoder)
        return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    // Key-frame requests are honoured: the next picture is coded intra.
    if (frameTypes && frameTypes[0] == kKeyFrame)
        m_keyFrameRequested = true;
    // An empty image may carry nothing but a key-frame request. The flag set above stays up until
    // a picture arrives.
    if (image._length == 0)
        return WEBRTC_VIDEO_CODEC_OK;
    ruz_frame_data_t frame{};
    frame.length = image._length;
    frame.buffer_size = image._size;
    frame.width = image._width;
    frame.height = image._height;
    frame.timestamp = m_frameIndex++; // the kit's clock counts pictures; the RTP time stamp is kept here
    frame.data = image._buffer;
    frame.intra = m_keyFrameRequested ? 1 : 0;
    m_keyFrameRequested = false;
    // Stored before the kit gets the picture, because OnEncoded puts this stamp on its output.
    m_lastTimeStamp = image._timeStamp;
    return ruz_h263_enc_set_frame(m_encoder, &frame, 0) < 0 ? WEBRTC_VIDEO_CODEC_ERROR : WEBRTC_VIDEO_CODEC_OK;
}

void VSSH263Encoder::Completion(void* context, const ruz_frame_data_t* frame)
{
    if (context && frame)
        static_cast<VSSH263Encoder*>(context)->OnEncoded(*frame);
}

void VSSH263Encoder::OnEncoded(const ruz_frame_data_t& frame)
{
    // The lock is held through the Encoded call as well. The callback must not call
    // RegisterEncodeCompleteCallback or Release, which take the same non-recursive lock.
    std::lock_guard<std::mutex> lock(m_lock);
    if (frame.length == 0)
        return;
    // The buffer only grows between releases, so _size may be larger than _length. The next
    // picture overwrites the data, so a receiver that needs it longer has to copy it.
    if (m_buffer.size() < frame.length)
        m_buffer.resize(frame.length);
    std::memcpy(m_buffer.data(), frame.data, frame.length);
    m_encodedImage._buffer = m_buffer.data();
    m_encodedImage._size = static_cast<uint32_t>(m_buffer.size());
    m_encodedImage._length = frame.length;
    m_encodedImage._completeFrame = true;
    // intra pictures are key frames
    m_encodedImage._frameType = frame.intra ? kKeyFrame : kDeltaFrame;
    m_encodedImage._timeStamp = m_lastTimeStamp;
    m_encodedImage._encodedWidth = static_cast<uint32_t>(frame.width);
    m_encodedImage._encodedHeight = static_cast<uint32_t>(frame.height);
    m_encodedImage._macroblockInfo = frame.mb_info;
    m_encodedImage._macroblockInfoSize = frame.mb_info_size;
    if (m_callback)
        m_callback->Encoded(m_encodedImage);
    // The macroblock data belongs to the kit's frame and was only lent to the callback. Clearing
    // the pointer keeps it from outliving that frame.
    m_encodedImage._macroblockInfo = nullptr;
    m_encodedImage._macroblockInfoSize = 0;
}

int32_t VSSH263Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_callback = callback;
    return WEBRTC_VIDEO_CODEC_OK;
}

// A bit rate outside the minimum and maximum is not refused but replaced by the current one, so
// the frame rate can still change. With limits 30 and 90 and a current rate of 60, asking for 200
// at a new frame rate keeps 60.
int32_t VSSH263Encoder::SetRates(uint32_t newBitRate, uint32_t frameRate)
{
    if (!m_encoder)
        return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    if (frameRate < 1 || frameRate > 60)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    bool rateChanged = false;
    if (newBitRate < m_minRate || newBitRate > m_maxRate)
        newBitRate = m_currentRate;
    else
        rateChanged = newBitRate != m_currentRate;
    if (frameRate == m_currentFps && !rateChanged)
        return WEBRTC_VIDEO_CODEC_OK;
    const int rc = ruz_h263_enc_set_rates(m_encoder, static_cast<int>(newBitRate), static_cast<int>(frameRate * 1000));
    m_currentRate = newBitRate;
    m_currentFps = frameRate;
    // Reset opens the encoder from m_settings, so the new bit rate has to be written there to
    // survive it.
    m_settings.kbps = static_cast<int>(newBitRate);
    return rc < 0 ? WEBRTC_VIDEO_CODEC_ERR_PARAMETER : WEBRTC_VIDEO_CODEC_OK;
}

int32_t VSSH263Encoder::SetChannelParameters(uint32_t, int)
{
    return m_encoder ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_UNINITIALIZED;
}

int32_t VSSH263Encoder::Reset()
{
    if (m_encoder) {
        // The null frame goes in while the callback is still in place, so a picture the kit
        // delivers at this point still reaches OnEncoded.
        ruz_h263_enc_set_frame(m_encoder, nullptr, 0);
        ruz_h263_enc_close(m_encoder);
        m_encoder = nullptr;
    }
    if (ruz_h263_enc_open(&m_encoder, &m_settings) != 0 || !m_encoder) {
        m_encoder = nullptr;
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    m_frameIndex = 0;
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VSSH263Encoder::Release()
{
    if (m_encoder) {
        ruz_h263_enc_set_frame(m_encoder, nullptr, 0);
        ruz_h263_enc_close(m_encoder);
        m_encoder = nullptr;
    }
    // Taken only after the kit is closed: OnEncoded needs this lock for any picture delivered
    // while closing. The image is reset together with the buffer it points into.
    std::lock_guard<std::mutex> lock(m_lock);
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_encodedImage = EncodedImage();
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VSSH263Encoder::CodecConfigParameters(uint8_t*, int32_t) { return WEBRTC_VIDEO_CODEC_OK; }

VSSH263Decoder* VSSH263Decoder::Create() { return new VSSH263Decoder(); }

VSSH263Decoder::VSSH263Decoder()
{
    ruz_h263_dec_get_default_settings(&m_settings);
    m_settings.callback = &VSSH263Decoder::Completion;
    m_settings.context = this;
}

VSSH263Decoder::~VSSH263Decoder() { Release(); }

int32_t VSSH263Decoder::InitDecode(const VideoCodec* codec, int32_t numberOfCores)
{
    if (m_decoder)
        Release();
    if (!codec || codec->codecType != kVideoCodecH263 || codec->width == 0 || codec->height == 0)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    m_numberOfCores = numberOfCores;
    // Kept so that Reset and Copy can open a decoder with the same parameters.
    m_codec = *codec;
    m_width = codec->width;
    m_height = codec->height;
    ruz_h263_dec_get_default_settings(&m_settings);
    m_settings.callback = &VSSH263Decoder::Completion;
    m_settings.context = this;
    m_settings.h263plus = IsH263Plus(*codec) ? 1 : 0;
    if (ruz_h263_dec_open(&m_decoder, &m_settings) < 0 || !m_decoder) {
        m_decoder = nullptr;
        return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    }
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VSSH263Decoder::Decode(const EncodedImage& image, bool, const void*, const void*, int64_t)
{
    // A callback has to be registered before the first Decode, not just before the first picture
    // comes out.
    if (!m_callback || !m_decoder)
        return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    if (!image._buffer || image._length == 0)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    {
        // Set before decoding as the fallback stamp; OnDecoded replaces it when the kit's frame
        // has a stamp of its own. The lock is dropped before the kit call because OnDecoded takes
        // it.
        std::lock_guard<std::mutex> lock(m_lock);
        m_decodedImage._timeStamp = image._timeStamp;
    }
    ruz_frame_data_t frame{};
    frame.length = image._length;
    frame.buffer_size = image._size;
    // An image without a size of its own takes the one given to InitDecode.
    frame.width = image._encodedWidth ? static_cast<int>(image._encodedWidth) : m_width;
    frame.height = image._encodedHeight ? static_cast<int>(image._encodedHeight) : m_height;
    frame.timestamp = image._timeStamp;
    frame.data = image._buffer;
    return ruz_h263_dec_set_compressed_frame(m_decoder, &frame) < 0 ? WEBRTC_VIDEO_CODEC_ERROR
                                                                    : WEBRTC_VIDEO_CODEC_OK;
}

void VSSH263Decoder::Completion(void* context, const ruz_frame_data_t* frame)
{
    if (context && frame)
        static_cast<VSSH263Decoder*>(context)->OnDecoded(*frame);
}

void VSSH263Decoder::OnDecoded(const ruz_frame_data_t& frame)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (frame.length == 0)
        return;
    if (m_buffer.size() < frame.length)
        m_buffer.resize(frame.length);
    std::memcpy(m_buffer.data(), frame.data, frame.length);
    m_decodedImage._buffer = m_buffer.data();
    m_decodedImage._size = static_cast<uint32_t>(m_buffer.size());
    m_decodedImage._length = frame.length;
    m_decodedImage._width = static_cast<uint16_t>(frame.width);
    m_decodedImage._height = static_cast<uint16_t>(frame.height);
    // Zero means the kit passed no stamp, so the one stored by Decode stays.
    if (frame.timestamp != 0)
        m_decodedImage._timeStamp = static_cast<uint32_t>(frame.timestamp);
    if (m_callback)
        m_callback->Decoded(m_decodedImage);
}

int32_t VSSH263Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback)
{
    m_callback = callback;
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VSSH263Decoder::Release()
{
    if (m_decoder) {
        ruz_h263_dec_set_compressed_frame(m_decoder, nullptr);
        ruz_h263_dec_close(m_decoder);
        m_decoder = nullptr;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_decodedImage = RawImage();
    return WEBRTC_VIDEO_CODEC_OK;
}

// Reopens an open decoder with its stored parameters. A closed one stays closed and the caller is
// told so.
int32_t VSSH263Decoder::Reset()
{
    if (m_decoder) {
        const VideoCodec codec = m_codec;
        return InitDecode(&codec, m_numberOfCores);
    }
    Release();
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
}

int32_t VSSH263Decoder::SetCodecConfigParameters(const uint8_t*, int32_t) { return WEBRTC_VIDEO_CODEC_OK; }

// The caller owns the new decoder. It shares the parameters but neither decoding state nor
// callback, so a callback must be registered on it before Decode.
VideoDecoder* VSSH263Decoder::Copy()
{
    if (!m_decoder)
        return nullptr;
    VSSH263Decoder* copy = Create();
    if (copy->InitDecode(&m_codec, m_numberOfCores) != WEBRTC_VIDEO_CODEC_OK) {
        delete copy;
        return nullptr;
    }
    return copy;
}

} // namespace webrtc
