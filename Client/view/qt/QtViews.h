#pragma once
// The desktop backend over Qt 6 Widgets, the only code that includes Qt. Windows and sheets are
// dialogs (a sheet is window-modal over its parent); labels and fields take plain text only.

#include <QObject>
#include <QSocketNotifier>
#include <map>
#include <QTimer>
#include <functional>
#include <memory>

#include "Client/platform/RunLoop.h"
#include "Client/view/Views.h"

namespace Client::View {

class QtViewFactory final : public IViewFactory {
public:
    explicit QtViewFactory(const IImageCatalog* images = nullptr) : m_pImages(images) {}
    // The texts of the windows' descriptions (form labels, tool tips): keys of the main string
    // table; until given, each key stands for itself.
    static void setInterfaceTexts(std::function<std::string(const std::string&)> texts);
    std::unique_ptr<IWindow> makeWindow(const std::string& accessibleName) override;
    std::unique_ptr<IWindow> makeSheet(IWindow& parent, const std::string& accessibleName) override;
    std::unique_ptr<IPopover> makePopover(IWindow& parent, const std::string& accessibleName) override;
    std::unique_ptr<IMenu> makeMenu(const std::string& accessibleName) override;
    std::unique_ptr<IPanel> makePanel(const std::string& accessibleName) override;
    std::unique_ptr<IAlert> makeAlert(IWindow* parent, const std::string& accessibleName) override;
    std::unique_ptr<IStatusIcon> makeStatusIcon(const std::string& accessibleName) override;
    // Contact editor views (QtContactEditorViews.cpp).
    IImageDataView& addImageDataView(IWindow& window, const std::string& accessibleName) override;
    IEditableTextView& addEditableTextView(IWindow& window, const std::string& accessibleName) override;
    std::unique_ptr<IFileOpenDialog> makeFileOpenDialog(IWindow& parent, const std::string& accessibleName) override;
    void setControlFrame(IWindow& window, IControl& control, const Rect& frame) override;
    // Row drag (RowDragViews.h).
    std::unique_ptr<IRowDrag> makeRowDrag(IRowList& list) override;
    // The video call window.
    std::unique_ptr<IVideoWindow> makeVideoWindow(const std::string& accessibleName) override;
    // Row list input (RowListInputViews.h).
    std::unique_ptr<IRowListInput> makeRowListInput(IRowList& list) override;
    // Hover areas.
    IHoverArea& addHoverArea(IWindow& window, const std::string& accessibleName) override;
    // Panel scrolling.
    std::unique_ptr<IPanelScroller> makePanelScroller(IPanel& panel) override;
    // Controls opening out of their top edge.
    std::unique_ptr<ISlideReveal> makeSlideReveal(IWindow& window, std::vector<IControl*> controls) override;
    // Recent calls' row animations.
    std::unique_ptr<IRowAnimator> makeRowAnimator(IRowList& list) override;
    // Favourites' row motions.
    std::unique_ptr<IRowMotion> makeRowMotion(IRowList& list) override;

private:
    const IImageCatalog* m_pImages;
};

// Qt's event loop drives the run loop: posted tasks are run from Qt's queue, the next timer is
// kept as a single-shot Qt timer, each watched descriptor has its socket notifiers, and the loop's
// sources are prepared each time Qt is about to wait. Construct it before other threads post, and
// keep it as long as they may.
class QtRunLoopDriver final : public QObject {
public:
    explicit QtRunLoopDriver(RunLoop& loop);
    ~QtRunLoopDriver() override;

private:
    void Drain();
    void ArmTimer();
    void FollowWatches();
    struct Notifiers {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> read, write;
    };
    RunLoop& m_Loop;
    QTimer m_Timer;
    std::map<RunLoop::WatchId, Notifiers> m_Notifiers;
    QMetaObject::Connection m_AboutToBlock;
};

} // namespace Client::View

namespace Client::View {

// The desktop application object: Qt's application over the process arguments, known to the
// desktop by its desktop entry's id. Closing the last window does not quit; the quit key (Ctrl+Q)
// reaches the quit handler from every window, and the handler decides.
class QtApplication {
public:
    QtApplication(int& argc, char** argv, const std::string& desktopFileName, const std::string& displayName);
    ~QtApplication();
    QtApplication(const QtApplication&) = delete;
    QtApplication& operator=(const QtApplication&) = delete;
    void setQuitHandler(std::function<void()> handler);
    // Called with true when one of the application's windows becomes active, false when none is.
    void setActivationHandler(std::function<void(bool active)> handler);
    bool isActive() const;
    // Runs Qt's event loop until exit; returns its code.
    int exec();
    void exit(int code);
    // Whether a platform that shows windows is in use (not the offscreen one).
    static bool hasDisplay();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace Client::View
