#pragma once
// The Qt backend's indented menu items and disabled pop-up items. A menu has no indentation of
// its own, so an indented item's text starts with two em spaces per level; the title read back
// leaves them out. A pop-up item is disabled through the combo box's item model.

#include <QComboBox>
#include <QString>

namespace Client::View::QtLayout {

QString indentedText(const QString& text, int level);
QString withoutIndentation(const QString& text, int level);
void setComboItemEnabled(QComboBox* combo, int index, bool enabled);
bool isComboItemEnabled(const QComboBox* combo, int index);

} // namespace Client::View::QtLayout
