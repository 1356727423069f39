// The picture scaler against the plain nearest-neighbour rule (source index = output index ×
// source size / output size, per plane), for enlarging, shrinking and uneven ratios, and one
// scaler reused across size pairs (its tables must follow the sizes).
#include "external/mediaengine/I420Scaler.h"
#include "external/mediaengine/TestPattern.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

std::vector<uint8_t> Reference(const std::vector<uint8_t>& in, int inW, int inH, int outW, int outH)
{
    std::vector<uint8_t> out(mediaengine::I420Size(outW, outH));
    auto plane = [](const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x)
                dst[y * dw + x] = src[(y * sh / dh) * sw + x * sw / dw];
    };
    plane(in.data(), inW, inH, out.data(), outW, outH);
    const uint8_t* inU = in.data() + inW * inH;
    uint8_t* outU = out.data() + outW * outH;
    plane(inU, inW / 2, inH / 2, outU, outW / 2, outH / 2);
    plane(inU + (inW / 2) * (inH / 2), inW / 2, inH / 2, outU + (outW / 2) * (outH / 2), outW / 2, outH / 2);
    return out;
}

std::vector<uint8_t> Noise(int w, int h, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> p(mediaengine::I420Size(w, h));
    for (auto& b : p)
        b = static_cast<uint8_t>(random());
    return p;
}

} // namespace

TEST(I420Scaler, MatchesNearestNeighbourForEverySizePair)
{
    struct Case {
        int inW, inH, outW, outH;
    };
    const Case cases[] = {
        {640, 480, 1280, 720}, // the camera's default enlarged to a 720p send size
        {1280, 720, 320, 180}, // shrunk
        {176, 144, 352, 288},  // doubled: every row repeated
        {352, 288, 176, 144},  // halved
        {320, 240, 202, 158},  // uneven ratios both ways
        {2, 2, 6, 4},          // chroma of a single sample
        {64, 48, 64, 48},      // same size
    };
    mediaengine::I420Scaler shared; // one scaler across all pairs, as a channel keeps one
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inW << "x" << c.inH << " -> " << c.outW << "x" << c.outH);
        const auto in = Noise(c.inW, c.inH, static_cast<unsigned>(c.inW * 7 + c.outH));
        std::vector<uint8_t> out(mediaengine::I420Size(c.outW, c.outH), 0xAA);
        shared.Scale(in.data(), c.inW, c.inH, out.data(), c.outW, c.outH);
        EXPECT_EQ(Reference(in, c.inW, c.inH, c.outW, c.outH), out);
    }
}
