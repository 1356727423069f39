#pragma once
// The favourites tab: its navigation stack, the favourites list at the root. Main thread only.

#include "Client/ContactsUI/FavoritesTableViewController.h"

namespace Client {

// The favourites tab's stack, whose root is the list.
class FavoritesController final : public WJNavigationController {
public:
    FavoritesController(ContactScreensEnvironment environment, View::ISlideContainer& container);
    FavoritesTableViewController& list() const;
};

} // namespace Client
