// Where decoded and captured pictures go. A render "window" is a handle from this process-wide
// registry naming a sink: a frame callback, a frame counter, a Y4M writer (the window sink comes
// with the client). Sinks are called on the engine's capture and network threads.
#pragma once

#include "external/mediaengine_additions/VideoCodecInterface.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace webrtc {
namespace external {

class VideoRenderSink {
public:
    virtual ~VideoRenderSink() = default;
    // An I420 picture; its buffer is valid only during the call.
    virtual void RenderFrame(int renderId, const RawImage& frame) = 0;
};

// A handle for AddRenderer; the registry keeps the sink until it is unregistered (a renderer that
// still uses it keeps its own reference).
void* RegisterRenderSink(std::shared_ptr<VideoRenderSink> sink);
void UnregisterRenderSink(void* handle);
std::shared_ptr<VideoRenderSink> FindRenderSink(void* handle);

class FrameCallbackSink : public VideoRenderSink {
public:
    explicit FrameCallbackSink(std::function<void(int, const RawImage&)> callback) : m_callback(std::move(callback)) {}
    void RenderFrame(int renderId, const RawImage& frame) override { m_callback(renderId, frame); }

private:
    std::function<void(int, const RawImage&)> m_callback;
};

class FrameCounterSink : public VideoRenderSink {
public:
    void RenderFrame(int, const RawImage& frame) override;
    unsigned int Frames() const { return m_frames.load(); }
    unsigned int LastWidth() const { return m_width.load(); }
    unsigned int LastHeight() const { return m_height.load(); }

private:
    std::atomic<unsigned int> m_frames{0};
    std::atomic<unsigned int> m_width{0};
    std::atomic<unsigned int> m_height{0};
};

// Writes YUV4MPEG2 (C420jpeg); the header takes the first picture's size, and pictures of another
// size are skipped.
class Y4mWriterSink : public VideoRenderSink {
public:
    Y4mWriterSink(std::string path, int fps);
    ~Y4mWriterSink() override;
    void RenderFrame(int, const RawImage& frame) override;
    unsigned int FramesWritten() const;

private:
    mutable std::mutex m_mutex;
    std::string m_path;
    int m_fps;
    FILE* m_file = nullptr;
    int m_width = 0, m_height = 0;
    unsigned int m_frames = 0;
};

} // namespace external
} // namespace webrtc
