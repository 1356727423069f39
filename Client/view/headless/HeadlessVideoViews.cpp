#include "Client/view/headless/HeadlessVideoViews.h"

#include "Client/view/headless/HeadlessControl.h"

#include <algorithm>

namespace Client::View {

// Views and overlays keep the backend's common control state (not in the window's keyboard path).
using ControlState = headless::Control;

struct HeadlessVideoWindow::View final : ControlState, IVideoView, IVideoFrameInput {
    View(std::string name, int tag) : ControlState(std::move(name), false), m_Tag(tag) {}
    void setContentSize(int w, int h) override { m_Content = {w, h}; }
    std::pair<int, int> contentSize() const override { return m_Content; }
    int tag() const override { return m_Tag; }
    IVideoFrameInput& frameInput() override { return *this; }
    void setFrame(const VideoRect& frame) override { m_Frame = frame; }
    VideoRect frame() const override { return m_Frame; }
    void clearPicture() override { m_Buffer.clear(); }
    uint64_t framesReceived() const override { return m_Buffer.written(); }
    I420Picture shownPicture() override
    {
        bool fresh = false;
        const I420Picture* p = m_Buffer.take(&fresh);
        m_Shown += fresh ? 1 : 0;
        return p ? *p : I420Picture{};
    }
    uint64_t framesShown() const override { return m_Shown; }
    void deliverFrame(const I420Planes& planes) override { m_Buffer.write(planes); }

    int m_Tag;
    uint64_t m_Shown = 0;
    std::pair<int, int> m_Content{0, 0};
    VideoRect m_Frame;
    LatestPictureBuffer m_Buffer;
};

struct HeadlessVideoWindow::Overlay final : ControlState, IVideoOverlay {
    Overlay(std::string name, std::unique_ptr<IPanel> panel) : ControlState(std::move(name), false), m_pPanel(std::move(panel)) {}
    IPanel& panel() override { return *m_pPanel; }
    void setFrame(const VideoRect& frame) override { m_Frame = frame; }
    VideoRect frame() const override { return m_Frame; }
    void setOpacity(double opacity) override { m_Opacity = std::clamp(opacity, 0.0, 1.0); }
    double opacity() const override { return m_Opacity; }
    void setBackgroundColour(float, float, float, float) override {}
    void raise() override {}

    std::unique_ptr<IPanel> m_pPanel;
    VideoRect m_Frame;
    double m_Opacity = 1;
};

HeadlessVideoWindow::HeadlessVideoWindow(std::string name, IViewFactory& panels) : m_Name(std::move(name)), m_Panels(panels) {}
HeadlessVideoWindow::~HeadlessVideoWindow() = default;

IVideoView& HeadlessVideoWindow::addVideoView(const std::string& accessibleName, int tag)
{
    m_Views.push_back(std::make_unique<View>(accessibleName, tag));
    return *m_Views.back();
}

IVideoOverlay& HeadlessVideoWindow::addOverlay(const std::string& accessibleName)
{
    m_Overlays.push_back(std::make_unique<Overlay>(accessibleName, m_Panels.makePanel(accessibleName)));
    return *m_Overlays.back();
}

IVideoView* HeadlessVideoWindow::viewWithTag(int tag)
{
    for (auto& v : m_Views)
        if (v->m_Tag == tag)
            return v.get();
    return nullptr;
}

void HeadlessVideoWindow::beginSheet(const std::string& message, const std::string& button, std::function<void()> done)
{
    m_HasSheet = true;
    m_SheetMessage = message;
    m_SheetButton = button;
    m_SheetDone = std::move(done);
    ++m_SheetsShown;
}

void HeadlessVideoWindow::endSheet()
{
    if (!m_HasSheet)
        return;
    m_HasSheet = false;
    m_SheetMessage.clear();
    m_SheetButton.clear();
    if (auto done = std::move(m_SheetDone))
        done();
}

void HeadlessVideoWindow::resizeByUser(float width, float height)
{
    m_Frame.width = width;
    m_Frame.height = height;
    if (m_Resized)
        m_Resized();
}

void HeadlessVideoWindow::moveByUser(float x, float y)
{
    m_Frame.x = x;
    m_Frame.y = y;
    if (m_Moved)
        m_Moved();
}

void HeadlessVideoWindow::movePointer(float x, float y)
{
    auto inside = [this](float px, float py) { return px >= 0 && py >= 0 && px < m_Frame.width && py < m_Frame.height; };
    const bool was = inside(m_PointerX, m_PointerY), is = inside(x, y);
    m_PointerX = x;
    m_PointerY = y;
    if (!m_Pointer)
        return;
    if (is && !was)
        m_Pointer(PointerEvent::Entered, x, y);
    else if (is)
        m_Pointer(PointerEvent::Moved, x, y);
    else if (was)
        m_Pointer(PointerEvent::Exited, x, y);
}

void HeadlessVideoWindow::completeFullScreenTransition()
{
    if (!fullScreenPending())
        return;
    m_FullScreen = *m_Requested;
    if (m_FullScreen) {
        m_NormalFrame = m_Frame;
        m_Frame = {0, 0, 1920, 1080};
    } else {
        m_Frame = m_NormalFrame;
    }
    if (m_FullScreenChanged)
        m_FullScreenChanged(m_FullScreen);
    if (m_Resized)
        m_Resized();
}

} // namespace Client::View
