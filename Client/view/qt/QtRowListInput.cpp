#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>

#include "Client/view/RowListInputViews.h"
#include "Client/view/qt/QtViews.h"

namespace Client::View {

QScrollArea* rowListScrollArea(IRowList& list);

// The row widgets of a row list's content widget in list order: every layout item but the
// closing stretch.
std::vector<QWidget*> rowListRowWidgets(QWidget* content)
{
    std::vector<QWidget*> rows;
    if (QLayout* layout = content ? content->layout() : nullptr)
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget* w = layout->itemAt(i)->widget())
                rows.push_back(w);
    return rows;
}

// The shown row at a height of the content widget, or -1.
int rowListRowAt(QWidget* content, int y)
{
    const auto rows = rowListRowWidgets(content);
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i]->isHidden() && y >= rows[i]->y() && y < rows[i]->y() + rows[i]->height())
            return int(i);
    return -1;
}

namespace {

unsigned ModifiersOf(Qt::KeyboardModifiers m)
{
    unsigned modifiers = 0;
    if (m & Qt::ShiftModifier) modifiers |= kShiftKey;
    if (m & Qt::ControlModifier) modifiers |= kControlKey;
    if (m & Qt::AltModifier) modifiers |= kOptionKey;
    if (m & Qt::MetaModifier) modifiers |= kCommandKey;
    return modifiers;
}

Qt::KeyboardModifiers QtModifiers(unsigned modifiers)
{
    Qt::KeyboardModifiers m;
    if (modifiers & kShiftKey) m |= Qt::ShiftModifier;
    if (modifiers & kControlKey) m |= Qt::ControlModifier;
    if (modifiers & kOptionKey) m |= Qt::AltModifier;
    if (modifiers & kCommandKey) m |= Qt::MetaModifier;
    return m;
}

// Watches the list's scroll area for typed characters and its content widget for presses; a
// press goes on to the rows (buttons keep their own clicks, labels and frames pass it up).
class QtRowListInput final : public QObject, public RowListInputBase {
public:
    explicit QtRowListInput(QScrollArea* area) : m_pArea(area)
    {
        if (area) {
            m_pArea->installEventFilter(this);
            m_pContent = area->widget();
            if (m_pContent)
                m_pContent->installEventFilter(this);
        }
    }
    ~QtRowListInput() override
    {
        if (m_pArea)
            m_pArea->removeEventFilter(this);
        if (m_pContent)
            m_pContent->removeEventFilter(this);
    }

    void pressRow(int row) override
    {
        // Rows added since the last turn of the loop get their places first.
        if (QLayout* layout = m_pContent ? m_pContent->layout() : nullptr)
            layout->activate();
        const auto rows = Rows();
        if (!m_pContent || row < 0 || row >= int(rows.size())) {
            RowListInputBase::pressRow(row);
            return;
        }
        const QPointF at(rows[size_t(row)]->x() + 1, rows[size_t(row)]->y() + rows[size_t(row)]->height() / 2);
        const QPointF global = m_pContent->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_pContent, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(m_pContent, &release);
    }
    bool typeCharacter(char32_t c, unsigned modifiers, bool autoRepeat) override
    {
        if (!m_pArea)
            return false;
        QKeyEvent press(QEvent::KeyPress, 0, QtModifiers(modifiers), QString::fromUcs4(&c, 1), autoRepeat);
        QApplication::sendEvent(m_pArea, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, QtModifiers(modifiers), QString::fromUcs4(&c, 1), autoRepeat);
        QApplication::sendEvent(m_pArea, &release);
        return press.isAccepted() && m_LastTaken;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_pArea && event->type() == QEvent::KeyPress) {
            auto* e = static_cast<QKeyEvent*>(event);
            QString text = e->text();
            // A Ctrl letter arrives as a control character: the handler hears the letter itself.
            if ((e->modifiers() & Qt::ControlModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
                text = QChar(char16_t(u'a' + (e->key() - Qt::Key_A)));
            m_LastTaken = false;
            if (text.size() == 1 && text.at(0).isPrint() &&
                RowListInputBase::typeCharacter(text.at(0).unicode(), ModifiersOf(e->modifiers()), e->isAutoRepeat())) {
                m_LastTaken = true;
                e->accept();
                return true;
            }
            return false;
        }
        if (watched == m_pContent && event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton)
                RowListInputBase::pressRow(RowAt(int(e->position().y())));
        }
        return false;
    }

private:
    std::vector<QWidget*> Rows() const { return rowListRowWidgets(m_pContent); }
    int RowAt(int y) const { return rowListRowAt(m_pContent, y); }

    QPointer<QScrollArea> m_pArea;
    QPointer<QWidget> m_pContent;
    bool m_LastTaken = false;
};

} // namespace

std::unique_ptr<IRowListInput> QtViewFactory::makeRowListInput(IRowList& list)
{
    return std::make_unique<QtRowListInput>(rowListScrollArea(list));
}

} // namespace Client::View
