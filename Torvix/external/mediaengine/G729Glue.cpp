#include "G729Glue.h"

#include <cstring>
#include <new>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

struct G729EncInst {
    bcg729EncoderChannelContextStruct* coder = nullptr;
    int16_t dtx = 0;
    int16_t frame = 0;
};

struct G729DecInst {
    bcg729DecoderChannelContextStruct* coder = nullptr;
};

namespace {

constexpr int kSpeechWidths[] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
constexpr int kSidWidths[] = {1, 5, 4, 5};
constexpr int16_t kFrameSamples = 80;

template <size_t N>
int16_t Pack(const int16_t* params, uint8_t* out, const int (&widths)[N])
{
    int bit = 0;
    for (size_t i = 0; i < N; ++i) {
        for (int b = widths[i] - 1; b >= 0; --b, ++bit) {
            const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
            if ((params[i] >> b) & 1)
                out[bit / 8] |= mask;
            else
                out[bit / 8] &= static_cast<uint8_t>(~mask);
        }
    }
    return static_cast<int16_t>(bit);
}

template <size_t N>
int16_t Unpack(const uint8_t* in, int16_t* params, const int (&widths)[N])
{
    int bit = 0;
    for (size_t i = 0; i < N; ++i) {
        int16_t value = 0;
        for (int b = 0; b < widths[i]; ++b, ++bit)
            value = static_cast<int16_t>((value << 1) | ((in[bit / 8] >> (7 - bit % 8)) & 1));
        params[i] = value;
    }
    return static_cast<int16_t>(bit);
}

} // namespace

int16_t Store_Params(const int16_t* params, uint8_t* out, int16_t frameType)
{
    if (frameType == 1)
        return Pack(params, out, kSpeechWidths);
    if (frameType == 2) {
        Pack(params, out, kSidWidths);
        out[1] &= 0xFE;
        return 16;
    }
    return 0;
}

int16_t Restore_Params(const uint8_t* in, int16_t* params, int16_t frameType)
{
    if (frameType == 1)
        return Unpack(in, params, kSpeechWidths);
    if (frameType == 2)
        return Unpack(in, params, kSidWidths);
    return 0;
}

int16_t WebRtcG729_CreateEnc(G729EncInst** inst)
{
    *inst = new (std::nothrow) G729EncInst();
    return *inst ? 0 : -1;
}

int16_t WebRtcG729_CreateDec(G729DecInst** inst)
{
    *inst = new (std::nothrow) G729DecInst();
    return *inst ? 0 : -1;
}

int16_t WebRtcG729_FreeEnc(G729EncInst* inst)
{
    if (inst && inst->coder)
        closeBcg729EncoderChannel(inst->coder);
    delete inst;
    return 0;
}

int16_t WebRtcG729_FreeDec(G729DecInst* inst)
{
    if (inst && inst->coder)
        closeBcg729DecoderChannel(inst->coder);
    delete inst;
    return 0;
}

int16_t WebRtcG729_EncoderInit(G729EncInst* inst, int16_t dtx)
{
    if (!inst)
        return -1;
    if (inst->coder)
        closeBcg729EncoderChannel(inst->coder);
    *inst = G729EncInst();
    inst->dtx = dtx ? 1 : 0;
    inst->coder = initBcg729EncoderChannel(static_cast<uint8_t>(inst->dtx));
    return inst->coder ? 0 : -1;
}

int16_t WebRtcG729_DecoderInit(G729DecInst* inst)
{
    if (!inst)
        return -1;
    if (inst->coder)
        closeBcg729DecoderChannel(inst->coder);
    inst->coder = initBcg729DecoderChannel();
    return inst->coder ? 0 : -1;
}

int16_t WebRtcG729_Encode(G729EncInst* inst, const int16_t* speechIn, int16_t len, uint8_t* encoded)
{
    if (!inst || !inst->coder || len != kFrameSamples)
        return 0;
    inst->frame = inst->frame == 32767 ? 256 : static_cast<int16_t>(inst->frame + 1);
    uint8_t bytes = 0;
    uint8_t out[10] = {};
    bcg729Encoder(inst->coder, speechIn, out, &bytes);
    if (bytes != 10 && bytes != 2)
        return 0;
    std::memcpy(encoded, out, bytes);
    return bytes;
}

int16_t WebRtcG729_Decode(G729DecInst* inst, const uint8_t* encoded, int16_t len, int16_t* decoded,
                          int16_t* speechType)
{
    if (!inst || !inst->coder)
        return -1;
    static const uint8_t kNothing[10] = {};
    if (len == 0) {
        // No transmission: the comfort-noise decoder goes on from the last SID.
        bcg729Decoder(inst->coder, kNothing, 0, 0, 1, 0, decoded);
        *speechType = 2;
    } else if (len == 10 || len == 2) {
        bcg729Decoder(inst->coder, encoded, static_cast<uint8_t>(len), 0, len == 2 ? 1 : 0, 0, decoded);
        *speechType = 1;
    } else {
        bcg729Decoder(inst->coder, kNothing, 10, 1, 0, 0, decoded);
        *speechType = 1;
    }
    return kFrameSamples;
}

int16_t WebRtcG729_DecodePlc(G729DecInst* inst, int16_t* decoded, int16_t frames)
{
    if (!inst || !inst->coder || frames <= 0)
        return 0;
    static const uint8_t kNothing[10] = {};
    for (int16_t i = 0; i < frames; ++i)
        bcg729Decoder(inst->coder, kNothing, 10, 1, 0, 0, decoded + i * kFrameSamples);
    return static_cast<int16_t>(frames * kFrameSamples);
}

int16_t WebRtcG729_Version(char* version, int16_t length)
{
    static const char kVersion[] = "1.2.0\n";
    if (!version || length <= static_cast<int16_t>(sizeof kVersion - 1))
        return -1;
    std::memcpy(version, kVersion, sizeof kVersion);
    return 0;
}
