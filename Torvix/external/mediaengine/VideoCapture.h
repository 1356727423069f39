// Cameras: the deterministic test-pattern camera and V4L2 devices through libv4l2. A source
// delivers I420 pictures from a thread of its own until it is stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mediaengine {

constexpr char kTestPatternName[] = "Test pattern";
constexpr char kTestPatternId[] = "testpattern";
constexpr char kSecondTestPatternName[] = "Second test pattern";
constexpr char kSecondTestPatternId[] = "testpattern2";
// Whether the second test-pattern camera is listed (a test's choice, off by default).
void SetSecondTestPattern(bool present);

struct CaptureDeviceInfo {
    std::string name;
    std::string uniqueId;
};

// The test-pattern camera first, then every V4L2 device that captures video.
std::vector<CaptureDeviceInfo> EnumerateCaptureDevices();

class CaptureSource {
public:
    // One I420 picture of width × height, captured at captureMs (steady clock).
    using FrameHandler = std::function<void(const uint8_t* i420, int width, int height, uint64_t captureMs)>;
    virtual ~CaptureSource() = default;
    // 0 for width, height or fps: the source chooses. False when the device cannot start.
    virtual bool Start(int width, int height, int fps, FrameHandler handler) = 0;
    // Returns when the handler will not be called again.
    virtual void Stop() = 0;
    // Asks a running source to deliver width × height from a coming picture on; false when the
    // source cannot change its size while it runs. Safe from the source's own handler.
    virtual bool Resize(int width, int height)
    {
        (void)width;
        (void)height;
        return false;
    }
};

// null for an unknown id.
std::unique_ptr<CaptureSource> OpenCaptureSource(const std::string& uniqueId);

uint64_t SteadyNowMs();

} // namespace mediaengine
