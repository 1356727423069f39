// Cameras: the test-pattern camera's pictures and pacing, the V4L2 size choice, and ids that are
// no camera refused before anything is opened.
#include "external/mediaengine/TestPattern.h"
#include "external/mediaengine/V4l2Capture.h"
#include "external/mediaengine/VideoCapture.h"
#include "external/mediaengine/VideoExternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace mediaengine;

TEST(Capture, TestPatternCameraCountsItsPictures)
{
    std::unique_ptr<CaptureSource> camera = OpenCaptureSource(kTestPatternId);
    ASSERT_NE(nullptr, camera);
    std::mutex mutex;
    std::vector<uint32_t> counters;
    std::atomic<int> wrongSize{0};
    ASSERT_TRUE(camera->Start(320, 240, 30, [&](const uint8_t* p, int w, int h, uint64_t) {
        if (w != 320 || h != 240)
            ++wrongSize;
        std::lock_guard<std::mutex> lock(mutex);
        counters.push_back(ReadTestPatternCounter(p, w, h));
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    camera->Stop();
    std::lock_guard<std::mutex> lock(mutex);
    const size_t stopped = counters.size();
    // about 12 pictures in 400 ms at 30 a second (fewer on a loaded machine), numbered from 0 in order
    EXPECT_GE(stopped, 5u);
    EXPECT_LE(stopped, 14u);
    for (size_t i = 0; i < counters.size(); ++i)
        EXPECT_EQ(i, counters[i]);
    EXPECT_EQ(0, wrongSize.load());
    EXPECT_EQ(kTestPatternId, EnumerateCaptureDevices()[0].uniqueId);
}

TEST(Capture, V4l2SizesAndIds)
{
    struct Case {
        std::vector<FrameSize> offered;
        int width, height;
        int wantWidth, wantHeight;
    };
    const Case cases[] = {
        {{{320, 240}, {640, 480}, {1280, 720}}, 640, 480, 640, 480},
        {{{320, 240}, {1280, 720}}, 640, 480, 320, 240},  // the largest not above the wish
        {{{1280, 720}, {1920, 1080}}, 640, 480, 1280, 720}, // all larger: the smallest
        {{}, 352, 288, 352, 288},                          // nothing said: as wished
    };
    for (const Case& c : cases) {
        const FrameSize s = ChooseFrameSize(c.offered, c.width, c.height);
        EXPECT_EQ(c.wantWidth, s.width);
        EXPECT_EQ(c.wantHeight, s.height);
    }
    EXPECT_TRUE(V4l2FrameSizes("/etc/passwd").empty());
    EXPECT_TRUE(V4l2FrameSizes("/dev/video1/../../etc/passwd").empty());
    EXPECT_EQ(nullptr, OpenCaptureSource("/etc/passwd"));
    EXPECT_EQ(nullptr, OpenCaptureSource(""));
    std::unique_ptr<CaptureSource> notADevice = MakeV4l2Source("/dev/null");
    EXPECT_FALSE(notADevice->Start(640, 480, 30, [](const uint8_t*, int, int, uint64_t) {}));
}

// The entries of /dev that the camera list opens: exactly the names /dev/video0 to /dev/video63
// that probing those paths one by one would find.
TEST(Capture, VideoNodeNamesOfDev)
{
    const std::pair<const char*, int> cases[] = {
        {"video0", 0},   {"video9", 9},    {"video10", 10}, {"video63", 63}, {"video64", -1},
        {"video100", -1}, {"video01", -1}, {"video00", -1}, {"video", -1},   {"video-1", -1},
        {"video1a", -1}, {"videoX", -1},   {"Video1", -1},  {"vbi0", -1},    {"media0", -1},
        {"", -1},
    };
    for (const auto& [name, number] : cases)
        EXPECT_EQ(number, VideoNodeNumber(name)) << name;
    EXPECT_EQ(-1, VideoNodeNumber(nullptr));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(i, VideoNodeNumber(("video" + std::to_string(i)).c_str()));
}

// The second test camera, listed only while a test asks for it, draws its bars the other way round.
TEST(Capture, SecondTestCameraHasItsBarsReversed)
{
    EXPECT_EQ(nullptr, OpenCaptureSource(kSecondTestPatternId));
    webrtc::external::SetSecondTestCamera(true);
    const auto devices = EnumerateCaptureDevices();
    ASSERT_GE(devices.size(), 2u);
    EXPECT_EQ(kTestPatternName, devices[0].name);
    EXPECT_EQ(kSecondTestPatternName, devices[1].name);
    std::unique_ptr<CaptureSource> camera = OpenCaptureSource(kSecondTestPatternId);
    ASSERT_NE(nullptr, camera);
    std::mutex mutex;
    std::condition_variable got;
    std::vector<Yuv> bars;
    ASSERT_TRUE(camera->Start(320, 240, 30, [&](const uint8_t* p, int w, int h, uint64_t) {
        std::lock_guard<std::mutex> lock(mutex);
        if (bars.empty())
            for (int b = 0; b < 8; ++b)
                bars.push_back(SampleTestPatternBar(p, w, h, b));
        got.notify_all();
    }));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(got.wait_for(lock, std::chrono::seconds(5), [&] { return !bars.empty(); }));
    }
    camera->Stop();
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(kTestPatternBars[7 - b].y, bars[size_t(b)].y) << b;
        EXPECT_EQ(kTestPatternBars[7 - b].u, bars[size_t(b)].u) << b;
        EXPECT_EQ(kTestPatternBars[7 - b].v, bars[size_t(b)].v) << b;
    }
    webrtc::external::SetSecondTestCamera(false);
    EXPECT_EQ(nullptr, OpenCaptureSource(kSecondTestPatternId));
}
