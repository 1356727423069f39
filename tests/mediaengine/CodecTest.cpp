#include "external/mediaengine/AudioCodecs.h"
#include "external/mediaengine/G729Glue.h"
#include "external/mediaengine/PlayoutBuffer.h"

#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <cmath>
#include <cstring>
#include <vector>

using namespace mediaengine;

TEST(G711, KnownCodesAndRoundTripWithinOneStep)
{
    // ITU-T G.711: silence is 0xFF (u-law) and 0xD5 (A-law); full scale the outermost codes.
    EXPECT_EQ(0xFF, LinearToUlaw(0));
    EXPECT_EQ(0xD5, LinearToAlaw(0));
    EXPECT_EQ(0x80, LinearToUlaw(32767));
    EXPECT_EQ(0x00, LinearToUlaw(-32768));
    EXPECT_EQ(0xAA, LinearToAlaw(32767));
    EXPECT_EQ(0x2A, LinearToAlaw(-32768));
    for (int v = -32768; v <= 32767; v += 7) {
        const int16_t s = static_cast<int16_t>(v);
        const int step = std::max(16, std::abs(v) / 16); // logarithmic quantisation
        EXPECT_NEAR(v, UlawToLinear(LinearToUlaw(s)), step) << v;
        EXPECT_NEAR(v, AlawToLinear(LinearToAlaw(s)), step) << v;
    }
    // Decoding then encoding every code gives the code back (but u-law's two zeros).
    for (int c = 0; c < 256; ++c) {
        if (c != 0x7F) {
            EXPECT_EQ(c, LinearToUlaw(UlawToLinear(static_cast<uint8_t>(c)))) << c;
        }
        EXPECT_EQ(c, LinearToAlaw(AlawToLinear(static_cast<uint8_t>(c)))) << c;
    }
}

TEST(G729Glue, PacksParametersMostSignificantBitFirst)
{
    const int speechWidths[] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
    int16_t params[11];
    for (int i = 0; i < 11; ++i)
        params[i] = static_cast<int16_t>((1 << speechWidths[i]) - 1);
    uint8_t out[10];
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(80, Store_Params(params, out, 1));
    for (uint8_t b : out)
        EXPECT_EQ(0xFF, b);

    const int16_t sid[4] = {1, 31, 15, 31};
    uint8_t sidOut[2] = {0, 0xFF};
    EXPECT_EQ(16, Store_Params(sid, sidOut, 2));
    EXPECT_EQ(0xFF, sidOut[0]);
    EXPECT_EQ(0xFE, sidOut[1]);
    EXPECT_EQ(0, Store_Params(params, out, 0));

    // Every written bit is set or cleared: packing zeros over ones clears them.
    int16_t zeros[11] = {};
    EXPECT_EQ(80, Store_Params(zeros, out, 1));
    for (uint8_t b : out)
        EXPECT_EQ(0, b);

    const int16_t mixed[11] = {0xA5, 0x2F1, 0x3C, 1, 0x1234, 0x9, 0x55, 0x11, 0x0F0F, 0x6, 0x2A};
    EXPECT_EQ(80, Store_Params(mixed, out, 1));
    int16_t back[11] = {};
    EXPECT_EQ(80, Restore_Params(out, back, 1));
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(mixed[i], back[i]) << i;
    int16_t sidBack[4] = {};
    EXPECT_EQ(15, Restore_Params(sidOut, sidBack, 2));
    EXPECT_EQ(0, Restore_Params(out, back, 3));
}

TEST(G729Glue, EncodeDecodeFrameRules)
{
    G729EncInst* enc = nullptr;
    G729DecInst* dec = nullptr;
    ASSERT_EQ(0, WebRtcG729_CreateEnc(&enc));
    ASSERT_EQ(0, WebRtcG729_CreateDec(&dec));
    ASSERT_EQ(0, WebRtcG729_EncoderInit(enc, 0));
    ASSERT_EQ(0, WebRtcG729_DecoderInit(dec));

    int16_t silence[160] = {};
    uint8_t bytes[10];
    EXPECT_EQ(0, WebRtcG729_Encode(enc, silence, 160, bytes));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(10, WebRtcG729_Encode(enc, silence, 80, bytes));

    // With DTX on, silence yields comfort-noise frames or nothing, never speech frames.
    ASSERT_EQ(0, WebRtcG729_EncoderInit(enc, 1));
    int sid = 0;
    for (int i = 0; i < 50; ++i) {
        const int16_t n = WebRtcG729_Encode(enc, silence, 80, bytes);
        if (i >= 5) {
            EXPECT_TRUE(n == 0 || n == 2) << i << ": " << n;
        }
        sid += n == 2;
    }
    EXPECT_GT(sid, 0);

    int16_t out[80];
    int16_t type = 0;
    EXPECT_EQ(80, WebRtcG729_Decode(dec, bytes, 0, out, &type));
    EXPECT_EQ(2, type);
    EXPECT_EQ(80, WebRtcG729_Decode(dec, bytes, 7, out, &type));
    EXPECT_EQ(1, type);
    int16_t plc[240];
    EXPECT_EQ(240, WebRtcG729_DecodePlc(dec, plc, 3));
    EXPECT_EQ(0, WebRtcG729_DecodePlc(dec, plc, 0));

    char version[7];
    EXPECT_EQ(-1, WebRtcG729_Version(version, 6));
    EXPECT_EQ(0, WebRtcG729_Version(version, 7));
    EXPECT_STREQ("1.2.0\n", version);
    EXPECT_EQ(0, WebRtcG729_FreeEnc(enc));
    EXPECT_EQ(0, WebRtcG729_FreeDec(dec));
    EXPECT_EQ(0, WebRtcG729_FreeDec(nullptr));
}

// Each codec through its own encoder and decoder keeps a 1 kHz tone's level, and the concealment
// the playout buffer gives it fills a loss with sound like it.
TEST(AudioCodecs, ToneThroughEncoderAndDecoder)
{
    for (CodecKind kind : {CodecKind::PCMU, CodecKind::PCMA, CodecKind::G722, CodecKind::G729}) {
        auto enc = MakeEncoder(kind, false);
        auto dec = MakeDecoder(kind);
        ASSERT_TRUE(enc && dec);
        auto concealer = MakeConcealer(*dec);
        const int rate = dec->SampleRate();
        const size_t n = rate / 100;
        std::vector<int16_t> out;
        double phase = 0;
        for (int f = 0; f < 100; ++f) {
            int16_t frame[160];
            for (size_t i = 0; i < n; ++i, phase += 2 * M_PI * 1000 / rate)
                frame[i] = static_cast<int16_t>(8000 * std::sin(phase));
            uint8_t bytes[160];
            const size_t len = enc->Encode(frame, bytes);
            int16_t pcm[160];
            const size_t got = dec->Decode(bytes, len, pcm, 160);
            ASSERT_EQ(n, got);
            concealer->OnFrame(pcm, got);
            if (f >= 20)
                out.insert(out.end(), pcm, pcm + got);
        }
        double sum = 0;
        for (int16_t s : out)
            sum += double(s) * s;
        const double rms = std::sqrt(sum / out.size());
        EXPECT_NEAR(8000 / std::sqrt(2.0), rms, 8000 / std::sqrt(2.0) * 0.3) << static_cast<int>(kind);
        // A loss right after good audio is filled with sound like it, then fades.
        std::vector<int16_t> lost(n * 3);
        concealer->Conceal(lost.data(), n);
        concealer->Conceal(lost.data() + n, 2 * n);
        double first = 0;
        for (size_t i = 0; i < n; ++i)
            first += double(lost[i]) * lost[i];
        EXPECT_GT(std::sqrt(first / n), rms * 0.3) << static_cast<int>(kind);
    }
}

// What our G.722 encoder sends is octet for octet what spandsp's own encoder makes of the same
// audio, so the decoder on the far end (ours is spandsp's) tracks the encoder's state exactly: a
// sweep across both sub-bands, full-scale steps, white noise and silence, frame after frame.
TEST(AudioCodecs, G722EncoderMatchesReferenceOctetForOctet)
{
    auto enc = MakeEncoder(CodecKind::G722, false);
    ASSERT_TRUE(enc);
    g722_encode_state_t* reference = g722_encode_init(nullptr, 64000, 0);
    ASSERT_NE(nullptr, reference);
    uint32_t noise = 12345;
    double phase = 0;
    size_t compared = 0;
    for (int f = 0; f < 600; ++f) {
        int16_t frame[160];
        for (int i = 0; i < 160; ++i) {
            const int t = f * 160 + i;
            int v = 0;
            if (f < 200) { // sweep 50 Hz .. 7.9 kHz
                phase += 2 * M_PI * (50 + 7850.0 * t / (200 * 160)) / 16000;
                v = static_cast<int>(12000 * std::sin(phase));
            } else if (f < 300) { // full-scale square steps
                v = ((t / 40) % 2) ? 32767 : -32768;
            } else if (f < 500) { // white noise
                noise = noise * 1103515245u + 12345u;
                v = static_cast<int16_t>(noise >> 16);
            }
            frame[i] = static_cast<int16_t>(v);
        }
        uint8_t ours[80];
        uint8_t theirs[80];
        ASSERT_EQ(80u, enc->Encode(frame, ours)) << f;
        ASSERT_EQ(80, g722_encode(reference, theirs, frame, 160)) << f;
        ASSERT_EQ(0, std::memcmp(ours, theirs, 80)) << "frame " << f;
        compared += 80;
    }
    EXPECT_EQ(600u * 80, compared);
    g722_encode_free(reference);
}
