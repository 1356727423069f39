#include "Client/Calls/VideoRenderTarget.h"

#include <mutex>

#include "external/mediaengine/VideoRender.h"

namespace Client::Calls {

struct VideoRenderTarget::Link {
    std::mutex mutex;
    View::IVideoFrameInput* view = nullptr; // null once cut
};

class VideoRenderTarget::Sink final : public webrtc::external::VideoRenderSink {
public:
    explicit Sink(std::shared_ptr<Link> link) : m_pLink(std::move(link)) {}
    void RenderFrame(int, const webrtc::RawImage& frame) override
    {
        const int w = frame._width, h = frame._height;
        const size_t luma = size_t(w) * size_t(h), chroma = size_t((w + 1) / 2) * size_t((h + 1) / 2);
        if (!frame._buffer || w == 0 || h == 0 || frame._length < luma + 2 * chroma)
            return;
        View::I420Planes planes;
        planes.y = frame._buffer;
        planes.u = frame._buffer + luma;
        planes.v = planes.u + chroma;
        planes.strideY = w;
        planes.strideU = planes.strideV = (w + 1) / 2;
        planes.width = w;
        planes.height = h;
        // Held while the view copies the picture: a cut waits for it.
        std::lock_guard lock(m_pLink->mutex);
        if (m_pLink->view)
            m_pLink->view->deliverFrame(planes);
    }

private:
    std::shared_ptr<Link> m_pLink;
};

VideoRenderTarget::VideoRenderTarget(View::IVideoFrameInput& view) : m_View(view) {}

VideoRenderTarget::~VideoRenderTarget() { unregister(); }

void* VideoRenderTarget::handle()
{
    if (!m_Handle) {
        m_pLink = std::make_shared<Link>();
        m_pLink->view = &m_View;
        m_Handle = webrtc::external::RegisterRenderSink(std::make_shared<Sink>(m_pLink));
    }
    return m_Handle;
}

void VideoRenderTarget::cut()
{
    if (!m_pLink)
        return;
    std::lock_guard lock(m_pLink->mutex);
    m_pLink->view = nullptr;
}

void VideoRenderTarget::unregister()
{
    cut();
    if (m_Handle)
        webrtc::external::UnregisterRenderSink(m_Handle);
    m_Handle = nullptr;
    m_pLink.reset();
}

} // namespace Client::Calls
