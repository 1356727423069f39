// The slide reveal on the Qt backend: each control's widget is raised by a share of its height and
// masked to the part below its own place, so it seems to come out from under whatever lies above
// it; one animation drives them all, and its end hands the widgets back to the window's
// arrangement, which puts them exactly in place.

#include <QLayout>
#include <QPointer>
#include <QRegion>
#include <QVariantAnimation>
#include <QWidget>

#include "Client/view/SlideRevealViews.h"
#include "Client/view/qt/QtAnimation.h"
#include "Client/view/qt/QtControlHost.h"
#include "Client/view/qt/QtViews.h"

namespace Client::View {

namespace {

class QtSlideReveal final : public ISlideReveal {
public:
    QtSlideReveal(IWindow& window, std::vector<IControl*> controls) : m_Controls(std::move(controls))
    {
        for (IControl* c : m_Controls)
            m_Widgets.emplace_back(qt::WidgetOfControl(window, *c));
    }
    ~QtSlideReveal() override
    {
        m_Done = nullptr;
        Stop();
    }
    void reveal(bool shown, std::function<void()> done) override
    {
        finishSlide();
        m_Shown = shown;
        m_Done = std::move(done);
        const bool wasShown = isRevealed();
        if (shown)
            for (IControl* c : m_Controls)
                c->setHidden(false);
        QWidget* first = m_Widgets.empty() ? nullptr : m_Widgets.front().data();
        if (!first || !m_Animates || !first->window()->isVisible() || wasShown == shown) {
            Finish();
            return;
        }
        // Controls just shown have no place yet until the window arranges them.
        if (QWidget* parent = first->parentWidget(); parent && parent->layout())
            parent->layout()->activate();
        m_Places.clear();
        for (const auto& w : m_Widgets)
            m_Places.push_back(w ? w->geometry() : QRect());
        // 0 is in place, 1 wholly above its place.
        m_pAnimation = qt::MakeAnimation(first, kDurationMs, shown ? 1.0 : 0.0, shown ? 0.0 : 1.0);
        QObject::connect(m_pAnimation, &QVariantAnimation::valueChanged, [this](const QVariant& v) { Place(v.toDouble()); });
        QObject::connect(m_pAnimation, &QAbstractAnimation::finished, [this] { Finish(); });
        Place(shown ? 1.0 : 0.0);
        m_pAnimation->start();
    }
    void finishSlide() override
    {
        if (m_pAnimation)
            Finish();
    }
    bool isRevealed() const override { return !m_Controls.empty() && !m_Controls.front()->isHidden(); }
    bool isSliding() const override { return !m_pAnimation.isNull(); }
    void setAnimates(bool animates) override { m_Animates = animates; }

private:
    void Place(double above)
    {
        for (size_t i = 0; i < m_Widgets.size() && i < m_Places.size(); ++i)
            if (QWidget* w = m_Widgets[i]) {
                const QRect& place = m_Places[i];
                const int up = int(above * place.height() + 0.5);
                w->move(place.x(), place.y() - up);
                // An empty mask would draw all of it: wholly hidden is a region outside it.
                w->setMask(up < place.height() ? QRegion(0, up, place.width(), place.height() - up) : QRegion(-1, -1, 1, 1));
            }
    }
    void Stop() { qt::DropAnimation(m_pAnimation); }
    // The end state whether the animation ran out or was cut short, then the caller's done.
    void Finish()
    {
        const bool ran = !m_Places.empty();
        Stop();
        m_Places.clear();
        for (const auto& w : m_Widgets)
            if (w)
                w->clearMask();
        if (!m_Shown)
            for (IControl* c : m_Controls)
                c->setHidden(true);
        if (QWidget* first = m_Widgets.empty() ? nullptr : m_Widgets.front().data(); ran && first)
            if (QWidget* parent = first->parentWidget(); parent && parent->layout()) {
                parent->layout()->invalidate();
                parent->layout()->activate();
            }
        if (auto done = std::move(m_Done)) {
            m_Done = nullptr;
            done();
        }
    }

    std::vector<IControl*> m_Controls;
    std::vector<QPointer<QWidget>> m_Widgets;
    std::vector<QRect> m_Places;
    QPointer<QVariantAnimation> m_pAnimation;
    std::function<void()> m_Done;
    bool m_Shown = false, m_Animates = true;
};

} // namespace

std::unique_ptr<ISlideReveal> QtViewFactory::makeSlideReveal(IWindow& window, std::vector<IControl*> controls)
{
    return std::make_unique<QtSlideReveal>(window, std::move(controls));
}

} // namespace Client::View
