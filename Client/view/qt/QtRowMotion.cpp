// Row motions on the Qt backend. A row's slide is its layout's left margin growing or shrinking;
// the row's leading controls, while shown, take their width out of that margin, so they stand in
// the slid space. A row fading out is hidden, and a picture of it, over a blank space of its height
// in the list's layout, fades and shrinks with that space.

#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Client/view/RowMotionViews.h"
#include "Client/view/qt/QtAnimation.h"
#include "Client/view/qt/QtViews.h"

namespace Client::View {

// Slides list rows sideways and fades removed ones out, each motion ending in the caller's done. A
// slide is kept in a RowShift hung on the row's widget, so its offset outlasts the motion object
// that began it, while a QtRowMotion just lists the shifts it has used. A fade belongs to the
// motion: a picture and a spacer stand in for the hidden row until EndFade removes both. Whether
// an animation runs out, is cut short or is skipped, the same finishing code sets the end state.
// The destructor sets it too, but drops the callbacks.
QScrollArea* rowListScrollArea(IRowList& list);
std::vector<QWidget*> rowListRowWidgets(QWidget* content);
QWidget* rowWidgetOf(IRow& row);

namespace {

// One row's slid state; a child of the row's frame, so it goes with the row.
class RowShift final : public QObject {
public:
    // The left margin found here is the zero of later slides, so a row must get its shift before
    // it has been slid: a second shift would take a slid margin as its base. A row without a box
    // layout keeps its offset, but its margins are left alone.
    explicit RowShift(QWidget* row) : QObject(row), m_pLayout(qobject_cast<QBoxLayout*>(row->layout()))
    {
        if (m_pLayout)
            m_Base = m_pLayout->contentsMargins().left();
        // Leading controls shown or hidden ask the row to lay out again: their width moves.
        row->installEventFilter(this);
    }

    void slide(int offset, int leading, bool animated, std::function<void()> done)
    {
        // A slide still running jumps to its end and its done runs before the new target is
        // stored, so no callback is lost.
        finish(true);
        m_Leading = leading;
        m_Target = offset;
        m_Done = std::move(done);
        auto* row = static_cast<QWidget*>(parent());
        // Without an animation the end state is set and done runs before slide returns. This path
        // also applies a changed leading count when the offset is the same.
        if (!animated || !row->isVisible() || m_Current == offset) {
            finish(true);
            return;
        }
        // The start is copied because m_Current changes with each step: from 0 to 80, a value of
        // 0.25 gives 20.
        const double from = m_Current;
        m_pAnimation = qt::MakeAnimation(this, IRowMotion::kDurationMs);
        QObject::connect(m_pAnimation, &QVariantAnimation::valueChanged, this, [this, from](const QVariant& v) {
            m_Current = from + (m_Target - from) * v.toDouble();
            Apply();
        });
        QObject::connect(m_pAnimation, &QAbstractAnimation::finished, this, [this] { finish(true); });
        m_pAnimation->start();
    }

    // Puts the row where its slide ends; done runs when asked for.
    void finish(bool runDone)
    {
        qt::DropAnimation(m_pAnimation);
        m_Current = m_Target;
        Apply();
        // The callback is moved out and the member emptied before it runs, since done may slide
        // this row again and store a new one.
        std::function<void()> done = std::move(m_Done);
        m_Done = nullptr;
        if (runDone && done)
            done();
    }

    // The offset the row is heading for, which during a slide differs from where it stands.
    int offset() const { return m_Target; }
    bool isAnimating() const { return m_pAnimation != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::LayoutRequest)
            Apply();
        // The request is only watched, so it still reaches the row.
        return false;
    }

private:
    // Sets the left margin to the base plus whatever part of the slide the leading controls don't
    // fill. With base 12, slide 80 and one shown control 24 wide with spacing 8, 32 is taken and
    // the margin is 12 + 48 = 60. At slide 20 the difference is negative, so the margin stays 12.
    void Apply()
    {
        if (!m_pLayout)
            return;
        int taken = 0;
        // The item of a hidden control counts as empty and takes no width. A negative spacing,
        // Qt's sign for none set, counts as zero.
        for (int i = 0; i < m_Leading && i < m_pLayout->count(); ++i)
            if (QLayoutItem* item = m_pLayout->itemAt(i); item && !item->isEmpty())
                taken += item->sizeHint().width() + std::max(0, m_pLayout->spacing());
        QMargins margins = m_pLayout->contentsMargins();
        margins.setLeft(m_Base + std::max(0, int(std::lround(m_Current)) - taken));
        // Unchanged margins ask for no layout, so this cannot feed itself.
        if (margins != m_pLayout->contentsMargins())
            m_pLayout->setContentsMargins(margins);
    }

    QBoxLayout* m_pLayout;
    int m_Base = 0;
    int m_Leading = 0;
    int m_Target = 0;
    double m_Current = 0;
    QPointer<QVariantAnimation> m_pAnimation;
    std::function<void()> m_Done;
};

// The row's shift lives as long as the row (its child), whichever motion made it.
constexpr const char* kShiftProperty = "orsavelRowShift";
// Gives null for a row that was never slid. The static cast relies on slideRow being the one place
// that sets this property.
RowShift* ShiftOf(QWidget* row) { return static_cast<RowShift*>(row->property(kShiftProperty).value<QObject*>()); }

class QtRowMotion final : public IRowMotion {
public:
    explicit QtRowMotion(IRowList& list)
    {
        if (QScrollArea* area = rowListScrollArea(list))
            m_pContent = area->widget();
    }
    // The fades' animations call back into this object, so they must be ended before it goes.
    ~QtRowMotion() override { End(false); }

    void slideRow(IRow& row, int offset, int leading, bool animated, std::function<void()> done) override
    {
        QWidget* widget = rowWidgetOf(row);
        if (!widget) {
            if (done)
                done();
            return;
        }
        RowShift* shift = ShiftOf(widget);
        if (!shift) {
            shift = new RowShift(widget);
            widget->setProperty(kShiftProperty, QVariant::fromValue<QObject*>(shift));
        }
        // A shift is listed once however often its row slides, and before slide runs, so that
        // finish and isAnimating can find it.
        if (std::find(m_Shifts.begin(), m_Shifts.end(), shift) == m_Shifts.end()) {
            // Rows freed with the list took their shifts with them.
            m_Shifts.erase(std::remove_if(m_Shifts.begin(), m_Shifts.end(), [](const QPointer<RowShift>& s) { return !s; }),
                           m_Shifts.end());
            m_Shifts.emplace_back(shift);
        }
        shift->slide(offset, std::max(0, leading), animated, std::move(done));
    }

    int rowOffset(IRow& row) const override
    {
        QWidget* widget = rowWidgetOf(row);
        RowShift* shift = widget ? ShiftOf(widget) : nullptr;
        return shift ? shift->offset() : 0;
    }

    // Hides the row at the given index and lets its picture shrink in its place. The row widget is
    // neither deleted nor shown again here. With no such row, done runs at once; with the list or
    // the row not visible, the row is hidden first.
    void fadeOutRow(int index, std::function<void()> done) override
    {
        auto* layout = m_pContent ? qobject_cast<QBoxLayout*>(m_pContent->layout()) : nullptr;
        const std::vector<QWidget*> rows = rowListRowWidgets(m_pContent);
        if (!layout || index < 0 || index >= int(rows.size())) {
            if (done)
                done();
            return;
        }
        QWidget* row = rows[size_t(index)];
        if (!m_pContent->isVisible() || row->isHidden()) {
            row->hide();
            if (done)
                done();
            return;
        }
        Fade& fade = m_Fades.emplace_back();
        fade.done = std::move(done);
        // Size, place and picture are taken while the row is still laid out, before hiding it
        // moves anything.
        fade.height = row->height();
        fade.top = row->geometry().topLeft();
        fade.width = row->width();
        fade.picture = new QLabel(m_pContent);
        fade.picture->setPixmap(row->grab());
        fade.picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        fade.picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        fade.picture->setAccessibleName(QStringLiteral("Removed row"));
        fade.opacity = new QGraphicsOpacityEffect(fade.picture);
        fade.picture->setGraphicsEffect(fade.opacity);
        fade.gap = new QSpacerItem(0, fade.height, QSizePolicy::Minimum, QSizePolicy::Fixed);
        // The gap goes in at the row's own index with the row's height, so the rows below don't
        // jump when the row is hidden.
        layout->insertItem(layout->indexOf(row), fade.gap);
        row->hide();
        fade.picture->show();
        fade.picture->raise();
        fade.animation = qt::MakeAnimation(m_pContent, IRowMotion::kDurationMs);
        // The callbacks find their fade by this pointer and not by a reference, because m_Fades
        // may move its elements when another fade starts or ends.
        QVariantAnimation* animation = fade.animation;
        QObject::connect(animation, &QVariantAnimation::valueChanged, [this, animation](const QVariant& v) {
            if (Fade* f = FadeOf(animation))
                Place(*f, v.toDouble());
        });
        QObject::connect(animation, &QAbstractAnimation::finished, [this, animation] { EndFade(animation, true); });
        Place(fade, 0.0);
        animation->start();
    }

    void finish() override { End(true); }

    bool isAnimating() const override
    {
        if (!m_Fades.empty())
            return true;
        return std::any_of(m_Shifts.begin(), m_Shifts.end(), [](const QPointer<RowShift>& s) { return s && s->isAnimating(); });
    }

private:
    // What one fade needs to draw itself and clean up. The guarded pointers turn null if the
    // list's content is destroyed first.
    struct Fade {
        QPointer<QVariantAnimation> animation;
        QPointer<QLabel> picture;
        QGraphicsOpacityEffect* opacity = nullptr; // the picture's
        QSpacerItem* gap = nullptr;                // the content layout's while it lives
        QPoint top;
        int width = 0, height = 0;
        std::function<void()> done;
    };

    Fade* FadeOf(QVariantAnimation* animation)
    {
        for (Fade& f : m_Fades)
            if (f.animation == animation)
                return &f;
        return nullptr;
    }

    // 0 at the start, 1 at the end.
    void Place(Fade& fade, double t)
    {
        // A row 48 high at t = 0.25 has a gap and a picture 36 high, at opacity 0.75.
        const int height = int(std::lround(fade.height * (1.0 - t)));
        fade.gap->changeSize(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
        if (fade.picture) {
            fade.picture->setGeometry(QRect(fade.top, QSize(fade.width, height)));
            fade.opacity->setOpacity(1.0 - t);
        }
        // A spacer's new size takes effect only once its layout is invalidated.
        if (m_pContent && m_pContent->layout())
            m_pContent->layout()->invalidate();
    }

    void EndFade(QVariantAnimation* animation, bool runDone)
    {
        const auto it = std::find_if(m_Fades.begin(), m_Fades.end(), [animation](const Fade& f) { return f.animation == animation; });
        if (it == m_Fades.end())
            return;
        // The fade leaves the list before anything else happens, so a second call for the same
        // animation finds nothing, and done may start a new fade or call finish.
        Fade fade = std::move(*it);
        m_Fades.erase(it);
        qt::DropAnimation(fade.animation);
        // The opacity effect is the picture's child and goes with it.
        delete fade.picture.data();
        if (QLayout* layout = m_pContent ? m_pContent->layout() : nullptr) {
            qt::RemoveSpacer(layout, fade.gap);
            layout->invalidate();
        }
        if (runDone && fade.done)
            fade.done();
    }

    void End(bool runDone)
    {
        // A done may slide a row again: a copy is walked.
        const std::vector<QPointer<RowShift>> shifts = m_Shifts;
        for (const QPointer<RowShift>& shift : shifts)
            if (shift)
                shift->finish(runDone);
        // Looking at the front afresh each time keeps the loop right when a done changes the list;
        // fades started by a done are ended here too.
        while (!m_Fades.empty())
            EndFade(m_Fades.front().animation.data(), runDone);
    }

    QPointer<QWidget> m_pContent;
    std::vector<QPointer<RowShift>> m_Shifts;
    std::vector<Fade> m_Fades;
};

} // namespace

std::unique_ptr<IRowMotion> QtViewFactory::makeRowMotion(IRowList& list)
{
    return std::make_unique<QtRowMotion>(list);
}

} // namespace Client::View
