#include "Client/view/qt/QtMenuItemLayout.h"

#include <QActionEvent>
#include <QCoreApplication>
#include <QStandardItemModel>
#include <QStyleOptionMenuItem>

namespace Client::View::QtLayout {

namespace {
constexpr const char* kLevelProperty = "orsavelIndentationLevel";
}

void IndentingMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    QMenu::initStyleOption(option, action);
    // The styles place the text after the icon column: a wider column for this item sets its text in.
    if (const int extra = indentation(action, option->fontMetrics); extra > 0)
        option->maxIconWidth += extra;
}

void setIndentationLevel(QAction* action, int level)
{
    if (!action || indentationLevel(action) == (level < 0 ? 0 : level))
        return;
    action->setProperty(kLevelProperty, level < 0 ? 0 : level);
    // The menus showing it lay it out again.
    for (QObject* shown : action->associatedObjects()) {
        QActionEvent changed(QEvent::ActionChanged, action);
        QCoreApplication::sendEvent(shown, &changed);
    }
}

int indentationLevel(const QAction* action) { return action ? action->property(kLevelProperty).toInt() : 0; }

int indentation(const QAction* action, const QFontMetrics& metrics)
{
    return indentationLevel(action) * 2 * metrics.horizontalAdvance(QChar(0x2003));
}

void setComboItemEnabled(QComboBox* combo, int index, bool enabled)
{
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    if (!model || index < 0 || index >= combo->count())
        return;
    if (QStandardItem* item = model->item(index))
        item->setEnabled(enabled);
}

bool isComboItemEnabled(const QComboBox* combo, int index)
{
    if (index < 0 || index >= combo->count())
        return false;
    const QModelIndex at = combo->model()->index(index, combo->modelColumn(), combo->rootModelIndex());
    return (combo->model()->flags(at) & Qt::ItemIsEnabled) != 0;
}

} // namespace Client::View::QtLayout
