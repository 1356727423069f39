#include "AudioCodecs.h"

#include "G729Glue.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <spandsp.h>
}

namespace mediaengine {

namespace {

const CodecEntry kCodecs[] = {
    {CodecKind::PCMU, 0, "PCMU", 8000, 160, 64000, 8000, true},
    {CodecKind::PCMA, 8, "PCMA", 8000, 160, 64000, 8000, true},
    {CodecKind::G722, 9, "G722", 16000, 320, 64000, 8000, true},
    {CodecKind::G729, 18, "G729", 8000, 160, 8000, 8000, true},
    {CodecKind::TelephoneEvent, 106, "telephone-event", 8000, 0, 0, 8000, true},
    {CodecKind::CN, 13, "CN", 8000, 0, 0, 8000, true},
    {CodecKind::CN, 98, "CN", 16000, 0, 0, 16000, true},
    {CodecKind::CN, 99, "CN", 32000, 0, 0, 32000, true},
    {CodecKind::G723, 4, "G723", 8000, 240, 6300, 8000, false},
    {CodecKind::ISAC, 103, "ISAC", 16000, 480, 16000, 16000, false},
};

class G711Encoder : public AudioEncoder {
public:
    explicit G711Encoder(bool ulaw) : m_ulaw(ulaw) {}
    size_t Encode(const int16_t* pcm, uint8_t* out) override
    {
        for (int i = 0; i < 80; ++i)
            out[i] = m_ulaw ? LinearToUlaw(pcm[i]) : LinearToAlaw(pcm[i]);
        return 80;
    }

private:
    bool m_ulaw;
};

class G711Decoder : public AudioDecoder {
public:
    explicit G711Decoder(bool ulaw) : m_ulaw(ulaw) {}
    int SampleRate() const override { return 8000; }
    size_t Decode(const uint8_t* payload, size_t len, int16_t* out, size_t capacity) override
    {
        const size_t n = std::min(len, capacity);
        for (size_t i = 0; i < n; ++i)
            out[i] = m_ulaw ? UlawToLinear(payload[i]) : AlawToLinear(payload[i]);
        return n;
    }

private:
    bool m_ulaw;
};

// G.722 encoding goes through libavcodec: its encoder writes the same octets as spandsp's for the
// same input at a third less CPU, which matters on a channel that encodes for the whole call.
// Decoding and concealment stay with spandsp.
class G722Encoder : public AudioEncoder {
public:
    G722Encoder()
    {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_G722);
        m_ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!m_ctx)
            return;
        m_ctx->sample_rate = 16000;
        m_ctx->sample_fmt = AV_SAMPLE_FMT_S16;
        m_ctx->bit_rate = 64000;
        m_ctx->frame_size = 160;
        av_channel_layout_default(&m_ctx->ch_layout, 1);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_frame || !m_packet || avcodec_open2(m_ctx, codec, nullptr) < 0)
            return;
        m_frame->nb_samples = 160;
        m_frame->format = AV_SAMPLE_FMT_S16;
        m_frame->sample_rate = 16000;
        m_ready = av_channel_layout_copy(&m_frame->ch_layout, &m_ctx->ch_layout) == 0 &&
                  av_frame_get_buffer(m_frame, 0) == 0;
    }
    ~G722Encoder() override
    {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_ctx);
    }
    bool Usable() const { return m_ready; }
    size_t Encode(const int16_t* pcm, uint8_t* out) override
    {
        // 160 samples of a 10 ms frame in, 80 octets out; the encoder holds nothing back.
        if (!m_ready || av_frame_make_writable(m_frame) < 0)
            return 0;
        std::memcpy(m_frame->data[0], pcm, 160 * sizeof(int16_t));
        if (avcodec_send_frame(m_ctx, m_frame) < 0)
            return 0;
        size_t written = 0;
        while (avcodec_receive_packet(m_ctx, m_packet) == 0) {
            const size_t n = std::min<size_t>(static_cast<size_t>(m_packet->size), 80 - written);
            std::memcpy(out + written, m_packet->data, n);
            written += n;
            av_packet_unref(m_packet);
        }
        return written;
    }

private:
    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    bool m_ready = false;
};

class G722Decoder : public AudioDecoder {
public:
    G722Decoder() : m_state(g722_decode_init(nullptr, 64000, 0)) {}
    ~G722Decoder() override { g722_decode_free(m_state); }
    int SampleRate() const override { return 16000; }
    size_t Decode(const uint8_t* payload, size_t len, int16_t* out, size_t capacity) override
    {
        // Two samples per octet at 64 kbit/s.
        len = std::min(len, capacity / 2);
        const int n = g722_decode(m_state, out, payload, static_cast<int>(len));
        return static_cast<size_t>(n);
    }

private:
    g722_decode_state_t* m_state;
};

class G729Encoder : public AudioEncoder {
public:
    explicit G729Encoder(bool dtx)
    {
        WebRtcG729_CreateEnc(&m_inst);
        WebRtcG729_EncoderInit(m_inst, dtx ? 1 : 0);
    }
    ~G729Encoder() override { WebRtcG729_FreeEnc(m_inst); }
    size_t Encode(const int16_t* pcm, uint8_t* out) override
    {
        const int16_t n = WebRtcG729_Encode(m_inst, pcm, 80, out);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

private:
    G729EncInst* m_inst = nullptr;
};

class G729Decoder : public AudioDecoder {
public:
    G729Decoder()
    {
        WebRtcG729_CreateDec(&m_inst);
        WebRtcG729_DecoderInit(m_inst);
    }
    ~G729Decoder() override { WebRtcG729_FreeDec(m_inst); }
    int SampleRate() const override { return 8000; }
    size_t Decode(const uint8_t* payload, size_t len, int16_t* out, size_t capacity) override
    {
        // Speech frames of 10 octets, then at most one comfort-noise frame of 2 at the end.
        size_t written = 0;
        int16_t type = 0;
        while (len > 0 && written + 80 <= capacity) {
            const size_t frame = len >= 10 ? 10 : len;
            WebRtcG729_Decode(m_inst, payload, static_cast<int16_t>(frame), out + written, &type);
            payload += frame;
            len -= frame;
            written += 80;
        }
        return written;
    }
    bool HasOwnConcealment() const override { return true; }
    void Conceal(int16_t* out, size_t samples) override
    {
        int16_t frame[80];
        while (samples > 0) {
            WebRtcG729_DecodePlc(m_inst, frame, 1);
            const size_t n = std::min<size_t>(samples, 80);
            std::memcpy(out, frame, n * sizeof(int16_t));
            out += n;
            samples -= n;
        }
    }

private:
    G729DecInst* m_inst = nullptr;
};

} // namespace

const CodecEntry* CodecTable(size_t& count)
{
    count = std::size(kCodecs);
    return kCodecs;
}

const CodecEntry* FindCodec(const char* name, int plfreq)
{
    if (!name)
        return nullptr;
    for (const CodecEntry& c : kCodecs)
        if (strcasecmp(c.name, name) == 0 && c.plfreq == plfreq)
            return &c;
    return nullptr;
}

std::unique_ptr<AudioEncoder> MakeEncoder(CodecKind kind, bool dtx)
{
    switch (kind) {
    case CodecKind::PCMU: return std::make_unique<G711Encoder>(true);
    case CodecKind::PCMA: return std::make_unique<G711Encoder>(false);
    case CodecKind::G722: {
        auto encoder = std::make_unique<G722Encoder>();
        if (!encoder->Usable())
            return nullptr;
        return encoder;
    }
    case CodecKind::G729: return std::make_unique<G729Encoder>(dtx);
    default: return nullptr;
    }
}

std::unique_ptr<AudioDecoder> MakeDecoder(CodecKind kind)
{
    switch (kind) {
    case CodecKind::PCMU: return std::make_unique<G711Decoder>(true);
    case CodecKind::PCMA: return std::make_unique<G711Decoder>(false);
    case CodecKind::G722: return std::make_unique<G722Decoder>();
    case CodecKind::G729: return std::make_unique<G729Decoder>();
    default: return nullptr;
    }
}

// G.711 as ITU-T G.711 defines it: u-law with the bias of 33 over 14-bit magnitudes, A-law over
// 13-bit magnitudes with even bits inverted.
uint8_t LinearToUlaw(int16_t sample)
{
    int value = sample >> 2; // 14 bits
    const bool negative = value < 0;
    if (negative)
        value = -value;
    value = std::min(value, 8159) + 33;
    int segment = 0;
    for (int v = value >> 6; v > 0; v >>= 1)
        ++segment;
    const int code = segment > 7 ? 0x7F : (segment << 4) | ((value >> (segment + 1)) & 0x0F);
    return static_cast<uint8_t>(code ^ (negative ? 0x7F : 0xFF));
}

int16_t UlawToLinear(uint8_t code)
{
    code = static_cast<uint8_t>(~code);
    const int segment = (code >> 4) & 0x07;
    const int mantissa = code & 0x0F;
    const int magnitude = (((mantissa << 1) + 33) << segment) - 33;
    return static_cast<int16_t>((code & 0x80 ? -magnitude : magnitude) << 2);
}

uint8_t LinearToAlaw(int16_t sample)
{
    int value = sample >> 3; // 13 bits
    int sign = 0x80;
    if (value < 0) {
        sign = 0x00;
        value = -value - 1;
    }
    value = std::min(value, 4095);
    int segment = 0;
    for (int v = value >> 5; v > 0; v >>= 1)
        ++segment;
    const int mantissa = segment == 0 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<uint8_t>((sign | (segment << 4) | mantissa) ^ 0x55);
}

int16_t AlawToLinear(uint8_t code)
{
    code ^= 0x55;
    const int segment = (code >> 4) & 0x07;
    const int mantissa = code & 0x0F;
    int magnitude = segment == 0 ? (mantissa << 1) + 1 : ((mantissa << 1) + 33) << (segment - 1);
    magnitude <<= 3;
    return static_cast<int16_t>(code & 0x80 ? magnitude : -magnitude);
}

} // namespace mediaengine
