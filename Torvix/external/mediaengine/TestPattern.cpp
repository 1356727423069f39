/*
 * Paints a frame number into an I420 picture and reads it back from the luma plane. Drawing and
 * reading share the same edge and split arithmetic, so both must change together and be given the
 * same dimensions.
 */
#include "TestPattern.h"

#include <cstring>

namespace mediaengine {

namespace {
// Fills a rectangle whose right and bottom edges are exclusive. Coordinates must be even, because
// the chroma planes hold one sample per 2 × 2 pixels.
void Fill(uint8_t* i420, int width, int height, int x0, int y0, int x1, int y1, Yuv c)
{
    uint8_t* u = i420 + width * height;
    uint8_t* v = u + (width / 2) * (height / 2);
    for (int y = y0; y < y1; ++y)
        std::memset(i420 + y * width + x0, c.y, static_cast<size_t>(x1 - x0));
    for (int y = y0 / 2; y < y1 / 2; ++y) {
        std::memset(u + y * (width / 2) + x0 / 2, c.u, static_cast<size_t>((x1 - x0) / 2));
        std::memset(v + y * (width / 2) + x0 / 2, c.v, static_cast<size_t>((x1 - x0) / 2));
    }
}
// Cell and bar edges on even columns, so that chroma follows luma exactly.
int Edge(int i, int parts, int width) { return (i * width / parts) & ~1; }
} // namespace

void DrawTestPattern(uint8_t* i420, int width, int height, uint32_t frame)
{
    const int split = (height * 3 / 4) & ~1;
    for (int b = 0; b < 8; ++b)
        Fill(i420, width, height, Edge(b, 8, width), 0, Edge(b + 1, 8, width), split, kTestPatternBars[b]);
    for (int i = 0; i < kCounterCells; ++i) {
        // Cell 0 shows bit 15, so frame 5 lights cells 13 and 15.
        const bool one = (frame >> (kCounterCells - 1 - i)) & 1;
        Fill(i420, width, height, Edge(i, kCounterCells, width), split, Edge(i + 1, kCounterCells, width), height,
             one ? Yuv{235, 128, 128} : Yuv{16, 128, 128});
    }
}

uint32_t ReadTestPatternCounter(const uint8_t* i420, int width, int height)
{
    const int split = (height * 3 / 4) & ~1;
    const int y = (split + height) / 2;
    uint32_t value = 0;
    for (int i = 0; i < kCounterCells; ++i) {
        const int x = (Edge(i, kCounterCells, width) + Edge(i + 1, kCounterCells, width)) / 2;
        // Sampling mid-cell and comparing with 128, between black at 16 and white at 235,
        // tolerates codec blur and noise.
        value = (value << 1) | (i420[y * width + x] > 128 ? 1u : 0u);
    }
    return value;
}

Yuv SampleTestPatternBar(const uint8_t* i420, int width, int height, int bar)
{
    const int x = (Edge(bar, 8, width) + Edge(bar + 1, 8, width)) / 2;
    const int y = height / 4;
    const uint8_t* u = i420 + width * height;
    const uint8_t* v = u + (width / 2) * (height / 2);
    return {i420[y * width + x], u[(y / 2) * (width / 2) + x / 2], v[(y / 2) * (width / 2) + x / 2]};
}

} // namespace mediaengine
