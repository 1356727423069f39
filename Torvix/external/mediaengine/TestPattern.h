// The test-pattern camera's pictures: eight colour bars over the top three quarters and the frame
// counter in binary (16 cells, most significant first, white = 1) across the bottom quarter.
// Deterministic, so that a test can check colours and read the counter back after a codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mediaengine {

struct Yuv {
    uint8_t y, u, v;
};

// The bars from left to right: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Yuv kTestPatternBars[8] = {
    {235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
    {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128},
};
constexpr int kCounterCells = 16;

inline size_t I420Size(int width, int height) { return static_cast<size_t>(width) * height * 3 / 2; }

// Draws frame number `frame` into an I420 picture of width × height (both even).
void DrawTestPattern(uint8_t* i420, int width, int height, uint32_t frame);
// The counter as drawn in an I420 picture (its low 16 bits).
uint32_t ReadTestPatternCounter(const uint8_t* i420, int width, int height);
// The colour at the middle of bar `bar`, a few rows below the top.
Yuv SampleTestPatternBar(const uint8_t* i420, int width, int height, int bar);

} // namespace mediaengine
