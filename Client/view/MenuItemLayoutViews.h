#pragma once
// Two things a list of choices shows beyond its titles: a menu item set in from the menu's edge by
// levels (the items under a disabled heading), and a pop-up item that is shown, and may be the
// selected one, but cannot be chosen. Both backends' menu items and pop-ups have them.

#include "Client/view/Views.h"

namespace Client::View {

class IIndentedMenuItem {
public:
    virtual ~IIndentedMenuItem() = default;
    // 0 is the menu's edge; negative levels count as 0.
    virtual void setIndentationLevel(int level) = 0;
    virtual int indentationLevel() const = 0;
};

class IPopUpItemStates {
public:
    virtual ~IPopUpItemStates() = default;
    // Every item is enabled after setItems; out of range is ignored. A disabled item is skipped
    // by the keyboard, and choosing it does nothing; selectItem still selects it.
    virtual void setItemEnabled(int index, bool enabled) = 0;
    // False out of range.
    virtual bool isItemEnabled(int index) const = 0;
};

// Through the backend's item; nothing (and level 0, enabled) for an item of neither backend.
void setIndentationLevel(IMenuItem& item, int level);
int indentationLevel(const IMenuItem& item);
void setPopUpItemEnabled(IPopUp& popUp, int index, bool enabled);
bool isPopUpItemEnabled(const IPopUp& popUp, int index);

} // namespace Client::View
