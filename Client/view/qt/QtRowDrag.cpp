#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>

#include "Client/view/RowDragViews.h"
#include "Client/view/qt/QtViews.h"

namespace Client::View {

QScrollArea* rowListScrollArea(IRowList& list);
std::vector<QWidget*> rowListRowWidgets(QWidget* content);
int rowListRowAt(QWidget* content, int y);

namespace {

// Watches the list's content widget: the presses, moves and releases that its rows' labels and
// frames leave to it (buttons keep their own clicks). A move past the platform's drag distance
// starts the drag; the release over a row is the drop.
class QtRowDrag final : public QObject, public RowDragBase {
public:
    QtRowDrag(IRowList& list, QScrollArea* area) : RowDragBase(list), m_pArea(area)
    {
        if (area && area->widget()) {
            m_pContent = area->widget();
            m_pContent->installEventFilter(this);
        }
    }
    ~QtRowDrag() override
    {
        if (m_pContent)
            m_pContent->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_pContent || !isDragEnabled())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton)
                return false;
            m_Source = RowAt(e->position().toPoint().y());
            m_Start = e->position().toPoint();
            m_Dragging = false;
            return m_Source >= 0;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (m_Source < 0 || !(e->buttons() & Qt::LeftButton))
                return false;
            if (!m_Dragging && (e->position().toPoint() - m_Start).manhattanLength() >= QApplication::startDragDistance()) {
                m_Dragging = true;
                m_pContent->setCursor(Qt::ClosedHandCursor);
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton || m_Source < 0)
                return false;
            const int source = m_Source;
            const bool dragging = m_Dragging;
            m_Source = -1;
            m_Dragging = false;
            m_pContent->unsetCursor();
            if (dragging)
                dragRow(source, DropAt(e->position().toPoint().y()));
            return true;
        }
        default: return false;
        }
    }

private:
    std::vector<QWidget*> Rows() const { return rowListRowWidgets(m_pContent); }
    int RowAt(int y) const { return rowListRowAt(m_pContent, y); }
    RowDrop DropAt(int y) const
    {
        const auto rows = Rows();
        if (rows.empty() || y < rows.front()->y())
            return {0, DropOperation::Above};
        for (size_t i = 0; i < rows.size(); ++i)
            if (y >= rows[i]->y() && y < rows[i]->y() + rows[i]->height())
                return dropForPosition(int(i), y - rows[i]->y(), rows[i]->height());
        return {int(rows.size()), DropOperation::Above};
    }

    QPointer<QScrollArea> m_pArea;
    QPointer<QWidget> m_pContent;
    int m_Source = -1;
    QPoint m_Start;
    bool m_Dragging = false;
};

} // namespace

std::unique_ptr<IRowDrag> QtViewFactory::makeRowDrag(IRowList& list)
{
    return std::make_unique<QtRowDrag>(list, rowListScrollArea(list));
}

} // namespace Client::View
