#pragma once
// The Qt backend's indented menu items and disabled pop-up items. A menu has no indentation of
// its own: an indented item's level is a property of its action, and the menu sets the item's text
// in from the edge when it lays it out, so that the text itself (what a screen reader reads) carries
// no padding. A pop-up item is disabled through the combo box's item model.

#include <QComboBox>
#include <QMenu>
#include <QString>

namespace Client::View::QtLayout {

// A menu whose items with an indentation level are set in by two em spaces' width per level.
class IndentingMenu final : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

void setIndentationLevel(QAction* action, int level);
int indentationLevel(const QAction* action);
// How far the action's text is set in beyond the menu's other items, in pixels.
int indentation(const QAction* action, const QFontMetrics& metrics);
void setComboItemEnabled(QComboBox* combo, int index, bool enabled);
bool isComboItemEnabled(const QComboBox* combo, int index);

} // namespace Client::View::QtLayout
