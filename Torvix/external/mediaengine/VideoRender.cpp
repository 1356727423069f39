#include "VideoRender.h"

#include <map>

namespace webrtc {
namespace external {

namespace {
struct Registry {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<VideoRenderSink>> sinks;
    uintptr_t next = 0x5100;
};
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}
} // namespace

void* RegisterRenderSink(std::shared_ptr<VideoRenderSink> sink)
{
    if (!sink)
        return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const uintptr_t handle = r.next++;
    r.sinks[handle] = std::move(sink);
    return reinterpret_cast<void*>(handle);
}

void UnregisterRenderSink(void* handle)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.sinks.erase(reinterpret_cast<uintptr_t>(handle));
}

std::shared_ptr<VideoRenderSink> FindRenderSink(void* handle)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.sinks.find(reinterpret_cast<uintptr_t>(handle));
    return it == r.sinks.end() ? nullptr : it->second;
}

void FrameCounterSink::RenderFrame(int, const RawImage& frame)
{
    m_width.store(frame._width);
    m_height.store(frame._height);
    m_frames.fetch_add(1);
}

Y4mWriterSink::Y4mWriterSink(std::string path, int fps) : m_path(std::move(path)), m_fps(fps > 0 ? fps : 30) {}

Y4mWriterSink::~Y4mWriterSink()
{
    if (m_file)
        std::fclose(m_file);
}

void Y4mWriterSink::RenderFrame(int, const RawImage& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t size = static_cast<size_t>(frame._width) * frame._height * 3 / 2;
    if (!frame._buffer || frame._length < size || frame._width == 0)
        return;
    if (!m_file) {
        m_file = std::fopen(m_path.c_str(), "wb");
        if (!m_file)
            return;
        m_width = frame._width;
        m_height = frame._height;
        std::fprintf(m_file, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", m_width, m_height, m_fps);
    }
    if (frame._width != m_width || frame._height != m_height)
        return;
    std::fputs("FRAME\n", m_file);
    std::fwrite(frame._buffer, 1, size, m_file);
    std::fflush(m_file);
    ++m_frames;
}

unsigned int Y4mWriterSink::FramesWritten() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

} // namespace external
} // namespace webrtc
