// The bit-rate heuristics of our H.264 video: reference rates by picture size, the frame-rate
// factor curve, the encoder's clock values by frame rate and the mapping of RTCP loss to the
// encoder's loss setting.
#pragma once

#include <cstdint>

namespace webrtc {

// kbit/s for a picture of width × height at fps frames per second.
uint32_t FindLayerBitrate(int width, int height, double fps);

// The encoder clock of a frame rate: a frame lasts 2 × numUnits / timeScale seconds. Always true.
bool GetTimeScaleAndNumUnitsByFPS(double fps, uint32_t& timeScale, uint32_t& numUnits);

// The RTCP loss fraction (0..255) as the encoder's expected loss in percent.
int LossPercentFromFraction(uint32_t packetLoss);

} // namespace webrtc
