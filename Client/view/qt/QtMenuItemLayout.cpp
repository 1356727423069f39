#include "Client/view/qt/QtMenuItemLayout.h"

#include <QStandardItemModel>

namespace Client::View::QtLayout {

namespace {
const QString kLevel = QStringLiteral("\u2003\u2003");
}

QString indentedText(const QString& text, int level) { return kLevel.repeated(level < 0 ? 0 : level) + text; }

QString withoutIndentation(const QString& text, int level)
{
    const QString prefix = kLevel.repeated(level < 0 ? 0 : level);
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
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
