// V4L2 cameras through libv4l2, which converts the device's formats to I420 for us.
#pragma once

#include "VideoCapture.h"

#include <memory>
#include <string>
#include <vector>

namespace mediaengine {

// Devices /dev/video0 .. /dev/video63 that capture video, in their number's order; the unique id
// is the device path.
std::vector<CaptureDeviceInfo> EnumerateV4l2Devices();
// N for an entry of /dev named "videoN" (0 to 63, written without leading zeros), else -1.
int VideoNodeNumber(const char* name);

struct FrameSize {
    int width, height;
};
// The discrete sizes the device offers in I420 (VIDIOC_ENUM_FRAMESIZES), or the bounds of a
// stepwise range; empty when the device cannot be asked.
std::vector<FrameSize> V4l2FrameSizes(const std::string& path);
// The offered size nearest to the wished one in area (the largest not above it first).
FrameSize ChooseFrameSize(const std::vector<FrameSize>& sizes, int width, int height);

std::unique_ptr<CaptureSource> MakeV4l2Source(const std::string& path);

} // namespace mediaengine
