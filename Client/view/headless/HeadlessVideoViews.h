#pragma once
// The headless video call window: what controllers set is kept, pictures are counted and the last
// one kept, and the user's and the desktop's part (resizing, the pointer, keys, the full-screen
// change, the sheet's button) is played by the test.

#include <memory>
#include <string>
#include <vector>

#include "Client/view/VideoViews.h"

namespace Client::View {

class HeadlessVideoWindow final : public IVideoWindow {
public:
    // Overlays hold panels of the factory.
    HeadlessVideoWindow(std::string name, IViewFactory& panels);
    ~HeadlessVideoWindow() override;

    std::string accessibleName() const override { return m_Name; }
    void setTitle(const std::string& title) override { m_Title = title; }
    std::string title() const override { return m_Title; }
    IVideoView& addVideoView(const std::string& accessibleName, int tag) override;
    IVideoOverlay& addOverlay(const std::string& accessibleName) override;
    IVideoView* viewWithTag(int tag) override;
    void show() override { m_Shown = true; }
    bool isShown() const override { return m_Shown; }
    void close() override { m_Shown = false; }
    VideoRect frame() const override { return m_Frame; }
    void setFrame(const VideoRect& frame) override { m_Frame = frame; }
    void setResizeHandler(std::function<void()> handler) override { m_Resized = std::move(handler); }
    void setMoveHandler(std::function<void()> handler) override { m_Moved = std::move(handler); }
    void setPointerHandler(std::function<void(PointerEvent, float, float)> handler) override
    {
        m_Pointer = std::move(handler);
    }
    std::pair<float, float> pointerLocation() const override { return {m_PointerX, m_PointerY}; }
    void setFullScreen(bool fullScreen) override { m_Requested = fullScreen; }
    bool isFullScreen() const override { return m_FullScreen; }
    void setFullScreenHandler(std::function<void(bool)> handler) override { m_FullScreenChanged = std::move(handler); }
    void setKeyHandler(std::function<bool(const std::string&)> handler) override { m_Keys = std::move(handler); }
    void beginSheet(const std::string& message, const std::string& button, std::function<void()> done) override;
    bool hasSheet() const override { return m_HasSheet; }
    std::string sheetMessage() const override { return m_SheetMessage; }
    void endSheet() override;

    // The user's and the desktop's part.
    void resizeByUser(float width, float height);
    void moveByUser(float x, float y);
    // The pointer to a place of the content: entering, moving and leaving as it crosses the edge.
    void movePointer(float x, float y);
    bool pressKey(const std::string& key) { return m_Keys && m_Keys(key); }
    // Whether a full-screen change was asked for and not yet made.
    bool fullScreenPending() const { return m_Requested.has_value() && *m_Requested != m_FullScreen; }
    // The desktop makes the change asked for.
    void completeFullScreenTransition();
    std::string sheetButton() const { return m_SheetButton; }
    void clickSheetButton() { endSheet(); }
    int sheetsShown() const { return m_SheetsShown; }

private:
    struct View;
    struct Overlay;
    std::string m_Name, m_Title;
    IViewFactory& m_Panels;
    std::vector<std::unique_ptr<View>> m_Views;
    std::vector<std::unique_ptr<Overlay>> m_Overlays;
    bool m_Shown = false;
    VideoRect m_Frame{100, 100, 640, 480};
    std::function<void()> m_Resized, m_Moved;
    std::function<void(PointerEvent, float, float)> m_Pointer;
    float m_PointerX = -1, m_PointerY = -1;
    std::optional<bool> m_Requested;
    bool m_FullScreen = false;
    VideoRect m_NormalFrame;
    std::function<void(bool)> m_FullScreenChanged;
    std::function<bool(const std::string&)> m_Keys;
    bool m_HasSheet = false;
    std::string m_SheetMessage, m_SheetButton;
    std::function<void()> m_SheetDone;
    int m_SheetsShown = 0;
};

} // namespace Client::View
