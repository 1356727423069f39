#include "Client/ContactsUI/ContactsController.h"

#include "Client/ContactsUI/ContactListController.h"

namespace Client {

ContactsController::ContactsController(ContactsScreenEnvironment environment, View::ISlideContainer& container)
    : WJNavigationController(*environment.ui.views, *environment.ui.window, container,
                             std::make_unique<ContactGroupsController>(environment))
{
    pushViewController(std::make_unique<ContactListController>(std::move(environment), nullptr, true), false);
}

} // namespace Client
