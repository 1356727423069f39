#include "Client/ContactsUI/FavoritesController.h"

namespace Client {

FavoritesController::FavoritesController(ContactScreensEnvironment environment, View::ISlideContainer& container)
    : WJNavigationController(*environment.ui.views, *environment.ui.window, container,
                             std::make_unique<FavoritesTableViewController>(environment))
{
}

FavoritesTableViewController& FavoritesController::list() const
{
    return static_cast<FavoritesTableViewController&>(*rootViewController());
}

} // namespace Client
