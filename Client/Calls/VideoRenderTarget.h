#pragma once
// A video view handed to the engine as a render target: a sink in the engine's registry that
// forwards the engine's pictures to the view through a link. The engine's renderer keeps its own
// reference to the sink and may be inside a call to it at any time, so withdrawal cuts the link
// first (waiting out a picture on its way), and only then is the sink unregistered; every handing
// over makes a new sink with a new link. Main thread, except the pictures.

#include <memory>

#include "Client/view/VideoViews.h"

namespace Client::Calls {

class VideoRenderTarget {
public:
    explicit VideoRenderTarget(View::IVideoFrameInput& view);
    ~VideoRenderTarget();
    VideoRenderTarget(const VideoRenderTarget&) = delete;
    VideoRenderTarget& operator=(const VideoRenderTarget&) = delete;

    // The handle that names the view to the engine, registered on first use after a withdrawal.
    void* handle();
    bool isRegistered() const { return m_Handle != nullptr; }
    // From its return on, no picture reaches the view.
    void cut();
    // Cuts (when not yet cut) and takes the sink out of the registry.
    void unregister();

private:
    struct Link;
    class Sink;
    View::IVideoFrameInput& m_View;
    std::shared_ptr<Link> m_pLink;
    void* m_Handle = nullptr;
};

} // namespace Client::Calls
