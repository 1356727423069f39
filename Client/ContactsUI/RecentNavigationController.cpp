#include "Client/ContactsUI/RecentNavigationController.h"

namespace Client {

RecentNavigationController::RecentNavigationController(ContactScreensEnvironment environment,
                                                       View::ISlideContainer& container)
    : WJNavigationController(*environment.ui.views, *environment.ui.window, container,
                             std::make_unique<RecentListController>(environment))
{
}

RecentListController& RecentNavigationController::list() const
{
    return static_cast<RecentListController&>(*rootViewController());
}

} // namespace Client
