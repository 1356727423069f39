#include "Client/ContactsUI/FavoritesTrackingPolicy.h"

namespace Client {

namespace {
void Show(FavoritesTrackingPolicy& p, bool shown)
{
    for (View::IControl* c : {static_cast<View::IControl*>(p.audioButton), static_cast<View::IControl*>(p.videoButton),
                              static_cast<View::IControl*>(p.showMore), static_cast<View::IControl*>(p.favoriteButton)})
        if (c)
            c->setHidden(!shown);
}
} // namespace

void FavoritesTrackingPolicy::showButtons() { Show(*this, true); }
void FavoritesTrackingPolicy::hideButtons() { Show(*this, false); }

} // namespace Client
