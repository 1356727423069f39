#pragma once
// The video call window's views: surfaces that the far end's and the camera's pictures are drawn
// into, boxes of controls floating over them, and the window that holds both with its size, its
// pointer, its keys and its full-screen state. Places are in points in the window's content, the
// origin at the top left. Pictures arrive from any thread; everything else is main thread only.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Client/view/Views.h"

namespace Client::View {

struct VideoRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const VideoRect&) const = default;
};

// An I420 picture as a sender hands it over: three planes with their row strides, read only during
// the call that carries them.
struct I420Planes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int strideY = 0, strideU = 0, strideV = 0;
    int width = 0, height = 0;
};

// An I420 picture of its own, the planes packed one after the other without padding.
struct I420Picture {
    // Larger pictures than this are refused: no camera or far end of a call sends them.
    static constexpr int kMaxSide = 4096;
    int width = 0, height = 0;
    std::vector<uint8_t> data;

    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
    const uint8_t* y() const { return data.data(); }
    const uint8_t* u() const { return data.data() + size_t(width) * size_t(height); }
    const uint8_t* v() const { return u() + size_t(chromaWidth()) * size_t(chromaHeight()); }
    bool empty() const { return width == 0 || height == 0; }
    // Copies the planes in; false (and nothing kept) for a size out of bounds or a missing plane.
    bool assign(const I420Planes& planes);
};

// The newest picture, passed from writers on any thread to one reader on the main thread through
// three buffers: a writer never waits for the reader, and the reader paints from a buffer that no
// writer touches, with no lock held. Writers take turns among themselves.
class LatestPictureBuffer {
public:
    // Any thread: false when the picture was refused (see I420Picture::assign).
    bool write(const I420Planes& planes);
    // Reader: the newest picture, or null before the first; stays valid and unchanged until the
    // next take or clear. newPicture says whether it arrived since the last take.
    const I420Picture* take(bool* newPicture = nullptr);
    // Reader: the number of the picture take answered last (counting writes from 1), 0 for none.
    uint64_t takenNumber() const { return m_HasFront ? m_Sequence[m_Front] : 0; }
    // Reader: forgets every picture, so that take answers null until the next write.
    void clear();
    // Any thread: the pictures written so far.
    uint64_t written() const { return m_Written.load(); }

private:
    static constexpr unsigned kFresh = 4; // set on the middle index when it holds an untaken picture
    std::array<I420Picture, 3> m_Pictures;
    std::array<uint64_t, 3> m_Sequence{}; // each buffer's picture's number, counting writes from 1
    std::mutex m_Writers;
    unsigned m_Back = 0;               // the writers'
    std::atomic<unsigned> m_Middle{1}; // exchanged between the two sides
    unsigned m_Front = 2;              // the reader's
    bool m_HasFront = false;
    uint64_t m_ClearedAt = 0;          // the reader's: pictures up to this number were cleared
    std::atomic<uint64_t> m_Written{0};
};

// Where a sender hands pictures to a view; any thread. The sender keeps the view alive while it
// calls (the video window cuts its senders off before its views go).
class IVideoFrameInput {
public:
    virtual ~IVideoFrameInput() = default;
    virtual void deliverFrame(const I420Planes& planes) = 0;
};

// A surface that shows the newest picture delivered to it, scaled to its frame; black without one.
class IVideoView : public IRenderView {
public:
    virtual int tag() const = 0;
    virtual IVideoFrameInput& frameInput() = 0;
    virtual void setFrame(const VideoRect& frame) = 0;
    virtual VideoRect frame() const = 0;
    VideoRect bounds() const { return {0, 0, frame().width, frame().height}; }
    // Drops the picture shown: black until the next one arrives.
    virtual void clearPicture() = 0;
    // Any thread: the pictures delivered so far (refused ones not counted).
    virtual uint64_t framesReceived() const = 0;
    // The picture shown now (a copy); empty when none.
    virtual I420Picture shownPicture() = 0;
    // Main thread: the pictures painted so far, each counted once (a backend that paints nothing
    // counts those it took).
    virtual uint64_t framesShown() const = 0;
};

// A box of controls over the window's video views, placed and sized by its controller; one added
// later lies above one added before, and raise puts it above all. Its controls are those of its
// panel, laid out side by side.
class IVideoOverlay : public virtual IControl {
public:
    virtual IPanel& panel() = 0;
    virtual void setFrame(const VideoRect& frame) = 0;
    virtual VideoRect frame() const = 0;
    // 0 transparent to 1 opaque.
    virtual void setOpacity(double opacity) = 0;
    virtual double opacity() const = 0;
    // Red, green, blue and alpha from 0 to 1; transparent by default.
    virtual void setBackgroundColour(float red, float green, float blue, float alpha) = 0;
    virtual void raise() = 0;
};

enum class PointerEvent { Entered, Exited, Moved };

// A top-level window with a black background that holds video views and overlays.
class IVideoWindow {
public:
    virtual ~IVideoWindow() = default;
    virtual std::string accessibleName() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;
    virtual IVideoView& addVideoView(const std::string& accessibleName, int tag) = 0;
    virtual IVideoOverlay& addOverlay(const std::string& accessibleName) = 0;
    // The view of that tag, or null.
    virtual IVideoView* viewWithTag(int tag) = 0;
    // Shows the window (brought to the front) or hides it.
    virtual void show() = 0;
    virtual bool isShown() const = 0;
    virtual void close() = 0;
    // The window's place on the screen and the size of its content.
    virtual VideoRect frame() const = 0;
    virtual void setFrame(const VideoRect& frame) = 0;
    // Run after the user or the desktop resized or moved the window.
    virtual void setResizeHandler(std::function<void()> handler) = 0;
    virtual void setMoveHandler(std::function<void()> handler) = 0;
    // The pointer entering, leaving and moving over the content, at a place in the content.
    virtual void setPointerHandler(std::function<void(PointerEvent, float x, float y)> handler) = 0;
    // Where the pointer is in the content's coordinates now (possibly outside it).
    virtual std::pair<float, float> pointerLocation() const = 0;
    // Asks for full screen or its end; the handler hears the change once the desktop made it.
    virtual void setFullScreen(bool fullScreen) = 0;
    virtual bool isFullScreen() const = 0;
    virtual void setFullScreenHandler(std::function<void(bool fullScreen)> handler) = 0;
    // A key pressed in the window, by name ("F11"); the handler answers whether it took it.
    virtual void setKeyHandler(std::function<bool(const std::string& key)> handler) = 0;
    // A document-modal message over the window with one button; done runs once when it ends, by the
    // button or by endSheet.
    virtual void beginSheet(const std::string& message, const std::string& button, std::function<void()> done) = 0;
    virtual bool hasSheet() const = 0;
    virtual std::string sheetMessage() const = 0;
    virtual void endSheet() = 0;
};

} // namespace Client::View
