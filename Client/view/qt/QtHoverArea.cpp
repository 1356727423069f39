// The hover area on the Qt backend: a focusable frame of its own in the window's arrangement, and
// the enter and leave events of it and its members' widgets.

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QPointer>
#include <QTimer>

#include "Client/view/HoverAreaViews.h"
#include "Client/view/qt/QtControlHost.h"
#include "Client/view/qt/QtViews.h"

namespace Client::View {

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

class QtHoverArea final : public QObject, public HoverAreaBase {
public:
    QtHoverArea(IWindow& window, QFrame* frame, const std::string& name) : m_Window(window), m_pFrame(frame)
    {
        frame->setAccessibleName(Q(name));
        frame->setFocusPolicy(Qt::StrongFocus);
        frame->installEventFilter(this);
        // Ends with this object or its frame, whichever goes first.
        QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (m_pFrame)
                FocusMoved(now);
        });
    }
    std::string accessibleName() const override { return m_pFrame ? m_pFrame->accessibleName().toStdString() : std::string(); }
    void setEnabled(bool e) override
    {
        if (m_pFrame)
            m_pFrame->setEnabled(e);
    }
    bool isEnabled() const override { return m_pFrame && m_pFrame->isEnabled(); }
    void setHidden(bool h) override
    {
        if (m_pFrame)
            m_pFrame->setHidden(h);
    }
    bool isHidden() const override { return !m_pFrame || m_pFrame->isHidden(); }
    void setToolTip(const std::string& t) override { m_ToolTip = t; }
    std::string toolTip() const override { return m_ToolTip; }

    void setMembers(std::vector<IControl*> members) override
    {
        for (QWidget* w : m_Members)
            if (w)
                w->removeEventFilter(this);
        m_Members.clear();
        for (IControl* c : members)
            if (QWidget* w = c ? qt::WidgetOfControl(m_Window, *c) : nullptr) {
                w->installEventFilter(this);
                m_Members.emplace_back(w);
            }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Enter)
            pointerEnter();
        else if (event->type() == QEvent::Leave)
            // Moving onto a neighbouring member leaves one widget before it enters the next: the
            // area is left only when, once the events are in, no part of it is under the pointer.
            QTimer::singleShot(0, this, [this] {
                if (!UnderPointer())
                    pointerLeave();
            });
        return QObject::eventFilter(watched, event);
    }

private:
    bool Holds(const QWidget* w) const
    {
        if (!w)
            return false;
        if (m_pFrame && (w == m_pFrame || m_pFrame->isAncestorOf(w)))
            return true;
        for (const QPointer<QWidget>& m : m_Members)
            if (m && (w == m || m->isAncestorOf(w)))
                return true;
        return false;
    }
    bool UnderPointer() const
    {
        if (m_pFrame && m_pFrame->underMouse())
            return true;
        for (const QPointer<QWidget>& m : m_Members)
            if (m && m->isVisible() && m->underMouse())
                return true;
        return false;
    }
    void FocusMoved(QWidget* now) { FocusInside(Holds(now)); }

    IWindow& m_Window;
    QPointer<QFrame> m_pFrame; // owned by its window
    std::vector<QPointer<QWidget>> m_Members;
    std::string m_ToolTip;
};

} // namespace

IHoverArea& QtViewFactory::addHoverArea(IWindow& window, const std::string& accessibleName)
{
    auto* frame = new QFrame;
    auto area = std::make_unique<QtHoverArea>(window, frame, accessibleName);
    IHoverArea& ref = *area;
    qt::AdoptControl(window, frame, std::move(area));
    return ref;
}

} // namespace Client::View
