// Row animations on the Qt backend. Rows put in are held to a height growing from 0 to their own;
// where rows were taken out, a blank space of a row's height shrinks to nothing (a spacer of the
// list's layout, which is no row: presses and drags never find it). One animation drives them all;
// its end gives the rows their own height back and takes the spaces out.

#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

#include "Client/view/RowAnimationViews.h"
#include "Client/view/qt/QtAnimation.h"
#include "Client/view/qt/QtViews.h"

namespace Client::View {

QScrollArea* rowListScrollArea(IRowList& list);
std::vector<QWidget*> rowListRowWidgets(QWidget* content);

namespace {

class QtRowAnimator final : public IRowAnimator {
public:
    explicit QtRowAnimator(IRowList& list)
    {
        if (QScrollArea* area = rowListScrollArea(list))
            m_pContent = area->widget();
    }
    ~QtRowAnimator() override { finish(); }

    void rowsChanged(const std::vector<int>& removed, const std::vector<int>& inserted, RowAnimation) override
    {
        finish();
        auto* layout = m_pContent ? qobject_cast<QBoxLayout*>(m_pContent->layout()) : nullptr;
        if (!layout || !m_pContent->isVisible() || (removed.empty() && inserted.empty()))
            return;
        const std::vector<QWidget*> rows = rowListRowWidgets(m_pContent);
        // Rows just made show only once Qt's events run: shown now (unless hidden on purpose), they
        // have their place from the first step on.
        for (QWidget* row : rows)
            if (!row->testAttribute(Qt::WA_WState_ExplicitShowHide))
                row->show();
        layout->activate();
        const int count = int(rows.size());
        std::vector<int> kept;
        for (int i = 0; i < count; ++i)
            if (std::find(inserted.begin(), inserted.end(), i) == inserted.end())
                kept.push_back(i);
        for (int row : inserted)
            if (row >= 0 && row < count)
                m_Opening.push_back({rows[size_t(row)], rows[size_t(row)]->sizeHint().height()});
        // A removed row's place: after the kept rows that stood before it.
        m_GapHeight = count > 0 ? rows.front()->sizeHint().height() : 0;
        std::vector<int> gone(removed);
        std::sort(gone.begin(), gone.end());
        for (size_t g = 0; g < gone.size() && m_GapHeight > 0; ++g) {
            const size_t before = size_t(gone[g]) - g;
            const int at = before < kept.size() ? kept[before] : count;
            auto* gap = new QSpacerItem(0, m_GapHeight, QSizePolicy::Minimum, QSizePolicy::Fixed);
            layout->insertItem(at + int(g), gap);
            m_Gaps.push_back(gap);
        }
        m_pAnimation = qt::MakeAnimation(m_pContent, kDurationMs);
        QObject::connect(m_pAnimation, &QVariantAnimation::valueChanged, [this](const QVariant& v) { Place(v.toDouble()); });
        QObject::connect(m_pAnimation, &QAbstractAnimation::finished, [this] { finish(); });
        Place(0.0);
        m_pAnimation->start();
    }

    void finish() override
    {
        qt::DropAnimation(m_pAnimation);
        for (auto& [row, height] : m_Opening)
            if (row)
                row->setMaximumHeight(QWIDGETSIZE_MAX);
        m_Opening.clear();
        QLayout* layout = m_pContent ? m_pContent->layout() : nullptr;
        for (QSpacerItem* gap : m_Gaps)
            qt::RemoveSpacer(layout, gap);
        m_Gaps.clear();
    }

    bool isAnimating() const override { return m_pAnimation != nullptr; }

private:
    // 0 at the start, 1 at the end.
    void Place(double t)
    {
        for (auto& [row, height] : m_Opening)
            if (row)
                row->setMaximumHeight(int(height * t));
        for (QSpacerItem* gap : m_Gaps)
            gap->changeSize(0, int(m_GapHeight * (1.0 - t)), QSizePolicy::Minimum, QSizePolicy::Fixed);
        if (m_pContent && m_pContent->layout())
            m_pContent->layout()->invalidate();
    }

    QPointer<QWidget> m_pContent;
    QPointer<QVariantAnimation> m_pAnimation;
    std::vector<std::pair<QPointer<QWidget>, int>> m_Opening;
    std::vector<QSpacerItem*> m_Gaps;
    int m_GapHeight = 0;
};

} // namespace

std::unique_ptr<IRowAnimator> QtViewFactory::makeRowAnimator(IRowList& list)
{
    return std::make_unique<QtRowAnimator>(list);
}

} // namespace Client::View
