#include "Client/ContactsUI/ContactListTrackingPolicy.h"

namespace Client {

void ContactListTrackingPolicy::showButtons()
{
    if (beforeShowingButtons)
        beforeShowingButtons();
    for (View::IControl* c : std::initializer_list<View::IControl*>{audioButton, videoButton, moreButton, favoriteButton})
        if (c)
            c->setHidden(false);
}

void ContactListTrackingPolicy::hideButtons()
{
    for (View::IControl* c : std::initializer_list<View::IControl*>{audioButton, videoButton, moreButton, favoriteButton})
        if (c)
            c->setHidden(true);
}

} // namespace Client
