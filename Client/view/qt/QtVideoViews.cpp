/*
 * Builds the video window on Qt: a black top-level frame holding video surfaces and translucent
 * overlay panels, with a message sheet over it when asked. Pictures may arrive on any thread
 * through deliverFrame, which stores them in the view's buffer and queues one repaint; the surface
 * then takes the newest on the main thread, converts it and draws it. The frame turns Qt's events
 * into the handlers set on the window. The window owns views, overlays and frame, and takes them
 * down in that dependency order, children before the frame.
 */
#include "Client/view/qt/QtVideoViews.h"

#include "Client/view/qt/QtAccessibility.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <libyuv/convert_argb.h>

namespace Client::View {

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }
// Position and size are rounded separately, so the right edge can differ from its own rounding: x
// 10.4 with width 20.4 gives 10 and 20, ending at 30, though 30.8 would round to 31.
QRect R(const VideoRect& r)
{
    return QRect(int(std::lround(r.x)), int(std::lround(r.y)), int(std::lround(r.width)), int(std::lround(r.height)));
}

// Paints the newest picture scaled to its size, black without one; the conversion from I420 runs
// here, on the main thread, from the buffer that only this side reads.
class Surface final : public QWidget {
public:
    explicit Surface(QWidget* parent, LatestPictureBuffer& buffer) : QWidget(parent), m_Buffer(buffer)
    {
        // Qt need not clear the background first, because paintEvent fills the whole rectangle in
        // both of its branches.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Without focus here, key presses stay with the window.
        setFocusPolicy(Qt::NoFocus);
    }
    void clear()
    {
        m_Buffer.clear();
        m_Image = QImage();
        update();
    }
    // Counts pictures converted for painting, not paints: redrawing the same picture adds nothing,
    // and pictures overwritten before a paint are not counted.
    uint64_t shown() const { return m_Shown; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A repaint for another reason, such as a resize, takes the same picture again; the number
        // comparison then skips the conversion and m_Image is drawn as it is.
        const I420Picture* p = m_Buffer.take();
        if (!p)
            m_Image = QImage();
        else if (m_Buffer.takenNumber() != m_Converted || m_Image.isNull()) {
            m_Converted = m_Buffer.takenNumber();
            ++m_Shown;
            // The image is allocated again only when the picture size changes.
            if (m_Image.width() != p->width || m_Image.height() != p->height)
                m_Image = QImage(p->width, p->height, QImage::Format_RGB32);
            libyuv::I420ToARGB(p->y(), p->width, p->u(), p->chromaWidth(), p->v(), p->chromaWidth(), m_Image.bits(),
                               int(m_Image.bytesPerLine()), p->width, p->height);
        }
        QPainter painter(this);
        if (m_Image.isNull())
            painter.fillRect(rect(), Qt::black);
        else
            painter.drawImage(rect(), m_Image);
    }

private:
    LatestPictureBuffer& m_Buffer;
    QImage m_Image;
    uint64_t m_Shown = 0;
    uint64_t m_Converted = 0; // the number of the picture in m_Image
};

class VideoView final : public IVideoView, public IVideoFrameInput {
public:
    VideoView(QWidget* parent, const std::string& name, int tag) : m_pSurface(new Surface(parent, m_Buffer)), m_Tag(tag)
    {
        m_pSurface->setAccessibleName(Q(name));
        m_pSurface->show();
    }
    // The pointer is null if the parent widget has already deleted the surface, and deleting null
    // does nothing.
    ~VideoView() override { delete m_pSurface.data(); }
    std::string accessibleName() const override { return S(m_pSurface->accessibleName()); }
    void setEnabled(bool e) override { m_pSurface->setEnabled(e); }
    bool isEnabled() const override { return m_pSurface->isEnabled(); }
    void setHidden(bool h) override { m_pSurface->setHidden(h); }
    bool isHidden() const override { return m_pSurface->isHidden(); }
    // The caller's text is kept beside the widget's, which holds the escaped form.
    void setToolTip(const std::string& t) override { m_pSurface->setToolTip(Q(t).toHtmlEscaped()); m_ToolTip = t; }
    std::string toolTip() const override { return m_ToolTip; }
    void setContentSize(int w, int h) override { m_Content = {w, h}; }
    std::pair<int, int> contentSize() const override { return m_Content; }
    int tag() const override { return m_Tag; }
    IVideoFrameInput& frameInput() override { return *this; }
    void setFrame(const VideoRect& frame) override
    {
        m_Frame = frame;
        m_pSurface->setGeometry(R(frame));
    }
    VideoRect frame() const override { return m_Frame; }
    void clearPicture() override { m_pSurface->clear(); }
    uint64_t framesReceived() const override { return m_Buffer.written(); }
    // Returns a copy, or an empty picture when there is none. Taking it here doesn't cost the
    // surface its paint, since that goes by the picture's number. It reads the same side of the
    // buffer as painting, so it belongs on the main thread.
    I420Picture shownPicture() override
    {
        const I420Picture* p = m_Buffer.take();
        return p ? *p : I420Picture{};
    }
    uint64_t framesShown() const override { return m_pSurface->shown(); }
    // Any thread: one repaint asked for at a time, so that a fast sender does not fill Qt's queue.
    void deliverFrame(const I420Planes& planes) override
    {
        // The exchange returns the old flag: if a repaint is already queued, the new picture just
        // waits in the buffer and that repaint shows it. A picture the buffer doesn't accept asks
        // for nothing.
        if (!m_Buffer.write(planes) || m_RepaintAsked.exchange(true))
            return;
        // With the surface as its context, a queued call is dropped when the surface is deleted,
        // so it can't reach a view that is gone.
        QMetaObject::invokeMethod(
            m_pSurface.data(),
            [this] {
                // Cleared before update, so a picture arriving from here on queues a repaint of
                // its own.
                m_RepaintAsked = false;
                m_pSurface->update();
            },
            Qt::QueuedConnection);
    }

private:
    // Must stay declared before the surface, which is built with a reference to it.
    LatestPictureBuffer m_Buffer;
    QPointer<Surface> m_pSurface;
    int m_Tag;
    std::string m_ToolTip;
    std::pair<int, int> m_Content{0, 0};
    VideoRect m_Frame;
    std::atomic<bool> m_RepaintAsked{false};
};

// Lays a panel over the video as one box with its own background and opacity. The panel owns the
// widget, and the widget owns the effect, so the raw pointers here are never deleted.
class Overlay final : public IVideoOverlay {
public:
    Overlay(QWidget* parent, std::unique_ptr<IPanel> panel) : m_pPanel(std::move(panel)), m_pWidget(QtPanelWidget(*m_pPanel))
    {
        // Giving a widget a new parent hides it, hence the show at the end.
        m_pWidget->setParent(parent);
        // Whatever direction the panel's box had, its controls stand side by side here.
        if (auto* box = qobject_cast<QBoxLayout*>(m_pWidget->layout()))
            box->setDirection(QBoxLayout::LeftToRight);
        m_pEffect = new QGraphicsOpacityEffect(m_pWidget);
        m_pEffect->setOpacity(1.0);
        m_pWidget->setGraphicsEffect(m_pEffect);
        // Qt paints a style sheet background on a plain widget only with this attribute set.
        m_pWidget->setAttribute(Qt::WA_StyledBackground);
        // The name must match the selector in ApplyStyle, or the background is lost.
        m_pWidget->setObjectName(QStringLiteral("videoOverlay"));
        ApplyStyle();
        m_pWidget->show();
    }
    // The panel takes its widget with it.
    ~Overlay() override = default;
    std::string accessibleName() const override { return S(m_pWidget->accessibleName()); }
    void setEnabled(bool e) override { m_pWidget->setEnabled(e); }
    bool isEnabled() const override { return m_pWidget->isEnabled(); }
    void setHidden(bool h) override { m_pWidget->setHidden(h); }
    bool isHidden() const override { return m_pWidget->isHidden(); }
    void setToolTip(const std::string& t) override { m_ToolTip = t; m_pWidget->setToolTip(Q(t).toHtmlEscaped()); }
    std::string toolTip() const override { return m_ToolTip; }
    IPanel& panel() override { return *m_pPanel; }
    void setFrame(const VideoRect& frame) override
    {
        m_Frame = frame;
        m_pWidget->setGeometry(R(frame));
    }
    VideoRect frame() const override { return m_Frame; }
    // Values outside 0 to 1 are clamped, so 1.4 becomes 1.
    void setOpacity(double opacity) override { m_pEffect->setOpacity(std::clamp(opacity, 0.0, 1.0)); }
    double opacity() const override { return m_pEffect->opacity(); }
    // Colour parts run from 0 to 1 and are cut down, not rounded: 0.5 becomes 127. The whole sheet
    // is set again, because the colour is part of its text.
    void setBackgroundColour(float r, float g, float b, float a) override
    {
        m_Background = QStringLiteral("rgba(%1, %2, %3, %4)")
                           .arg(int(r * 255))
                           .arg(int(g * 255))
                           .arg(int(b * 255))
                           .arg(double(a));
        ApplyStyle();
    }
    void raise() override { m_pWidget->raise(); }

private:
    // The face is the box's own: a rule without a selector would reach every control inside it and
    // paint the buttons over in the face's colour. Texts lie on the dark video, so they are light,
    // and centred on it.
    void ApplyStyle()
    {
        m_pWidget->setStyleSheet(QStringLiteral("#videoOverlay { background-color: %1; }"
                                                "QLabel { color: #f2f2f2; qproperty-alignment: AlignCenter; }")
                                     .arg(m_Background));
    }
    std::unique_ptr<IPanel> m_pPanel;
    QWidget* m_pWidget; // the panel's
    QString m_Background = QStringLiteral("transparent");
    QGraphicsOpacityEffect* m_pEffect;
    std::string m_ToolTip;
    VideoRect m_Frame;
};

// The top-level widget, which passes its events on to handlers. Each handler is empty until set
// and is checked before it is called.
class Frame final : public QWidget {
public:
    std::function<void()> resized, moved;
    std::function<void(PointerEvent, float, float)> pointer;
    std::function<void(bool)> fullScreenChanged;
    std::function<bool(const std::string&)> keys;

    Frame()
    {
        // Black behind the video, for the window alone: the rule reaches the windows opened over it
        // too (its sheet, the dial pad), which would be drawn black with black texts without the
        // selector.
        setAttribute(Qt::WA_StyledBackground);
        setObjectName(QStringLiteral("videoWindow"));
        setStyleSheet(QStringLiteral("#videoWindow { background-color: black; }"));
        setMouseTracking(true);
        // Moves over child widgets go to those children, so the filter sits on the application and
        // picks out the ones inside this window.
        qApp->installEventFilter(this);
    }
    ~Frame() override { qApp->removeEventFilter(this); }

protected:
    // Moves over the views and overlays count as moves over the video.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove && pointer) {
            auto* w = qobject_cast<QWidget*>(watched);
            // isAncestorOf holds only within one window, so moves over a sheet or another window
            // opened from this one don't count.
            if (w && (w == this || isAncestorOf(w))) {
                // The event's own position is relative to the widget it was sent to, so the global
                // one is mapped into the frame.
                const QPointF at = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition());
                // Qt offers one move to each widget up the chain; the first one counts.
                if (m_LastMove != at) {
                    m_LastMove = at;
                    pointer(PointerEvent::Moved, float(at.x()), float(at.y()));
                }
            }
        }
        // The move is reported but not consumed, so controls still receive it.
        return false;
    }
    void enterEvent(QEnterEvent* event) override
    {
        if (pointer)
            pointer(PointerEvent::Entered, float(event->position().x()), float(event->position().y()));
    }
    void leaveEvent(QEvent*) override
    {
        if (pointer) {
            // A leave event carries no position, so the cursor is asked; the point may lie outside
            // the window.
            const QPoint at = mapFromGlobal(QCursor::pos());
            pointer(PointerEvent::Exited, float(at.x()), float(at.y()));
        }
    }
    void resizeEvent(QResizeEvent*) override
    {
        if (resized)
            resized();
    }
    void moveEvent(QMoveEvent*) override
    {
        if (moved)
            moved();
    }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange) {
            const bool full = windowState() & Qt::WindowFullScreen;
            // Minimising and maximising send this event as well, so the handler is called only
            // when the full-screen state itself has changed, whoever changed it.
            if (full != m_FullScreen) {
                m_FullScreen = full;
                if (fullScreenChanged)
                    fullScreenChanged(full);
            }
        }
        QWidget::changeEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        QString name;
        // The key's distance from F1 gives its name: F5 is 4 past F1, plus 1 makes "F5". Other
        // keys leave the name empty and go to Qt, as do function keys for which the handler
        // returns false.
        if (event->key() >= Qt::Key_F1 && event->key() <= Qt::Key_F35)
            name = QStringLiteral("F%1").arg(event->key() - Qt::Key_F1 + 1);
        if (!name.isEmpty() && keys && keys(S(name)))
            return;
        QWidget::keyPressEvent(event);
    }
    // Closing from the frame hides the window; its controller decides the rest.
    void closeEvent(QCloseEvent* event) override { QWidget::closeEvent(event); }

private:
    bool m_FullScreen = false;
    // Starts far outside any screen, so the first real move is never taken for a repeat.
    QPointF m_LastMove{-1e9, -1e9};
};

class VideoWindow final : public IVideoWindow {
public:
    VideoWindow(const std::string& name, IViewFactory& panels) : m_Panels(panels), m_pFrame(new Frame)
    {
        // A window of its own; its role before its name, which makes its accessible interface.
        qt::MarkAsFrame(m_pFrame);
        m_pFrame->setAccessibleName(Q(name));
        m_pFrame->resize(640, 480);
    }
    ~VideoWindow() override
    {
        // The sheet's finished handler uses this window, so it is cut off first: a sheet still
        // open goes with the frame and its done does not run.
        if (m_pSheet)
            m_pSheet->disconnect();
        // The overlays' panels and the views take their widgets before the frame goes.
        m_Overlays.clear();
        m_Views.clear();
        delete m_pFrame;
    }
    std::string accessibleName() const override { return S(m_pFrame->accessibleName()); }
    void setTitle(const std::string& title) override { m_pFrame->setWindowTitle(Q(title)); }
    std::string title() const override { return S(m_pFrame->windowTitle()); }
    // The returned reference stays valid as more views are added, since the vector holds pointers;
    // the same goes for overlays.
    IVideoView& addVideoView(const std::string& accessibleName, int tag) override
    {
        m_Views.push_back(std::make_unique<VideoView>(m_pFrame, accessibleName, tag));
        return *m_Views.back();
    }
    IVideoOverlay& addOverlay(const std::string& accessibleName) override
    {
        m_Overlays.push_back(std::make_unique<Overlay>(m_pFrame, m_Panels.makePanel(accessibleName)));
        return *m_Overlays.back();
    }
    // The first view added with the tag wins; null if none has it.
    IVideoView* viewWithTag(int tag) override
    {
        for (auto& v : m_Views)
            if (v->tag() == tag)
                return v.get();
        return nullptr;
    }
    void show() override
    {
        m_pFrame->show();
        m_pFrame->raise();
        m_pFrame->activateWindow();
    }
    bool isShown() const override { return m_pFrame->isVisible(); }
    // Only hides the frame, so views, overlays and handlers remain and show brings them back.
    void close() override { m_pFrame->hide(); }
    VideoRect frame() const override
    {
        // The area inside the title bar and borders, the same rectangle that setFrame sets, so the
        // two agree.
        const QRect g = m_pFrame->geometry();
        return {float(g.x()), float(g.y()), float(g.width()), float(g.height())};
    }
    void setFrame(const VideoRect& frame) override { m_pFrame->setGeometry(R(frame)); }
    void setResizeHandler(std::function<void()> handler) override { m_pFrame->resized = std::move(handler); }
    void setMoveHandler(std::function<void()> handler) override { m_pFrame->moved = std::move(handler); }
    void setPointerHandler(std::function<void(PointerEvent, float, float)> handler) override
    {
        m_pFrame->pointer = std::move(handler);
    }
    // Relative to the window's top left corner; negative or beyond its size when the pointer is
    // outside.
    std::pair<float, float> pointerLocation() const override
    {
        const QPoint at = m_pFrame->mapFromGlobal(QCursor::pos());
        return {float(at.x()), float(at.y())};
    }
    void setFullScreen(bool fullScreen) override
    {
        // Only the full-screen flag is changed, so a maximised window is still maximised after
        // leaving full screen.
        if (fullScreen)
            m_pFrame->setWindowState(m_pFrame->windowState() | Qt::WindowFullScreen);
        else
            m_pFrame->setWindowState(m_pFrame->windowState() & ~Qt::WindowFullScreen);
    }
    bool isFullScreen() const override { return m_pFrame->windowState() & Qt::WindowFullScreen; }
    void setFullScreenHandler(std::function<void(bool)> handler) override
    {
        m_pFrame->fullScreenChanged = std::move(handler);
    }
    void setKeyHandler(std::function<bool(const std::string&)> handler) override { m_pFrame->keys = std::move(handler); }
    // Shows one message over the window and returns at once; done runs when the sheet closes, by
    // its button or by endSheet. A sheet already open is ended first, which runs its own done.
    void beginSheet(const std::string& message, const std::string& button, std::function<void()> done) override
    {
        endSheet();
        auto* box = new QMessageBox(m_pFrame);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->setTextFormat(Qt::PlainText);
        box->setText(Q(message));
        box->setAccessibleName(Q(message));
        box->addButton(Q(button), QMessageBox::AcceptRole);
        m_SheetMessage = message;
        m_pSheet = box;
        QObject::connect(box, &QMessageBox::finished, m_pFrame, [this, done = std::move(done)] {
            // The sheet is forgotten before done runs, so hasSheet is false inside it and done can
            // begin another sheet.
            m_pSheet = nullptr;
            m_SheetMessage.clear();
            if (done)
                done();
        });
        box->open();
    }
    bool hasSheet() const override { return !m_pSheet.isNull(); }
    std::string sheetMessage() const override { return m_SheetMessage; }
    void endSheet() override
    {
        // Closing with done makes Qt emit finished, so the handler from beginSheet clears the
        // state and calls the caller back.
        if (m_pSheet)
            m_pSheet->done(0);
    }

private:
    IViewFactory& m_Panels;
    Frame* m_pFrame;
    std::vector<std::unique_ptr<VideoView>> m_Views;
    std::vector<std::unique_ptr<Overlay>> m_Overlays;
    QPointer<QMessageBox> m_pSheet;
    std::string m_SheetMessage;
};

} // namespace

// The factory is kept by reference and used for each new overlay, so it must outlive the window.
std::unique_ptr<IVideoWindow> MakeQtVideoWindow(const std::string& accessibleName, IViewFactory& panels)
{
    return std::make_unique<VideoWindow>(accessibleName, panels);
}

} // namespace Client::View
