#include "VideoCapture.h"

#include "TestPattern.h"
#include "V4l2Capture.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace mediaengine {

uint64_t SteadyNowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

namespace {

// Colour bars and the frame counter, paced by the steady clock; frame n is drawn with counter n.
class TestPatternSource : public CaptureSource {
public:
    explicit TestPatternSource(bool reversed = false) : m_reversed(reversed) {}
    ~TestPatternSource() override { Stop(); }

    bool Start(int width, int height, int fps, FrameHandler handler) override
    {
        Stop();
        m_width = width > 0 ? width & ~1 : 640;
        m_height = height > 0 ? height & ~1 : 480;
        m_fps = fps > 0 && fps <= 60 ? fps : 30;
        m_wanted = Pack(m_width, m_height);
        m_handler = std::move(handler);
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
        pthread_setname_np(m_thread.native_handle(), "ViECapture");
        return true;
    }

    // Any even size can be drawn, so the camera follows what its channels send.
    bool Resize(int width, int height) override
    {
        if (width <= 0 || height <= 0)
            return false;
        m_wanted = Pack(width & ~1, height & ~1);
        return true;
    }

    void Stop() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    static uint64_t Pack(int width, int height)
    {
        return static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32 | static_cast<uint32_t>(height);
    }

    void Run()
    {
        int width = m_width, height = m_height;
        std::vector<uint8_t> picture(I420Size(width, height));
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t n = 0;; ++n) {
            const auto due = start + std::chrono::microseconds(1000000LL * n / m_fps);
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_wake.wait_until(lock, due, [this] { return m_stop; }))
                    return;
            }
            const uint64_t wanted = m_wanted.load();
            if (wanted != Pack(width, height)) {
                width = static_cast<int>(wanted >> 32);
                height = static_cast<int>(wanted & 0xffffffffu);
                picture.resize(I420Size(width, height));
            }
            DrawTestPattern(picture.data(), width, height, n);
            if (m_reversed)
                MirrorBars(picture.data(), width, height);
            m_handler(picture.data(), width, height, SteadyNowMs());
        }
    }

    // The bars (the top three quarters) mirrored left to right in all three planes.
    static void MirrorBars(uint8_t* i420, int width, int height)
    {
        const int bars = height * 3 / 4;
        auto mirror = [](uint8_t* plane, int w, int rows) {
            for (int r = 0; r < rows; ++r)
                std::reverse(plane + size_t(r) * size_t(w), plane + size_t(r) * size_t(w) + w);
        };
        mirror(i420, width, bars);
        mirror(i420 + size_t(width) * size_t(height), width / 2, bars / 2);
        mirror(i420 + size_t(width) * size_t(height) * 5 / 4, width / 2, bars / 2);
    }

    bool m_reversed;
    int m_width = 640, m_height = 480, m_fps = 30;
    std::atomic<uint64_t> m_wanted{0}; // width << 32 | height
    FrameHandler m_handler;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

std::atomic<bool> g_SecondTestPattern{false};

void SetSecondTestPattern(bool present) { g_SecondTestPattern = present; }

std::vector<CaptureDeviceInfo> EnumerateCaptureDevices()
{
    std::vector<CaptureDeviceInfo> devices = {{kTestPatternName, kTestPatternId}};
    if (g_SecondTestPattern)
        devices.push_back({kSecondTestPatternName, kSecondTestPatternId});
    for (const CaptureDeviceInfo& d : EnumerateV4l2Devices())
        devices.push_back(d);
    return devices;
}

std::unique_ptr<CaptureSource> OpenCaptureSource(const std::string& uniqueId)
{
    if (uniqueId == kTestPatternId)
        return std::make_unique<TestPatternSource>();
    if (uniqueId == kSecondTestPatternId && g_SecondTestPattern)
        return std::make_unique<TestPatternSource>(true);
    for (const CaptureDeviceInfo& d : EnumerateV4l2Devices())
        if (d.uniqueId == uniqueId)
            return MakeV4l2Source(uniqueId);
    return nullptr;
}

} // namespace mediaengine
