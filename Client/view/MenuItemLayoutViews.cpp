#include "Client/view/MenuItemLayoutViews.h"

namespace Client::View {

void setIndentationLevel(IMenuItem& item, int level)
{
    if (auto* indented = dynamic_cast<IIndentedMenuItem*>(&item))
        indented->setIndentationLevel(level < 0 ? 0 : level);
}

int indentationLevel(const IMenuItem& item)
{
    const auto* indented = dynamic_cast<const IIndentedMenuItem*>(&item);
    return indented ? indented->indentationLevel() : 0;
}

void setPopUpItemEnabled(IPopUp& popUp, int index, bool enabled)
{
    if (auto* states = dynamic_cast<IPopUpItemStates*>(&popUp))
        states->setItemEnabled(index, enabled);
}

bool isPopUpItemEnabled(const IPopUp& popUp, int index)
{
    const auto* states = dynamic_cast<const IPopUpItemStates*>(&popUp);
    if (states)
        return states->isItemEnabled(index);
    return index >= 0 && index < static_cast<int>(popUp.items().size());
}

} // namespace Client::View
