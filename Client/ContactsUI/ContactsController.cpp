#include "Client/ContactsUI/ContactsController.h"

#include "Client/ContactsUI/ContactListController.h"

namespace Client {

ContactsController::ContactsController(ContactsScreenEnvironment environment, View::ISlideContainer& container)
    : WJNavigationController(*environment.ui.views, *environment.ui.window, container,
                             std::make_unique<ContactGroupsController>(environment))
{
    // The list opens above the groups, and its back button leads to them as the groups' own lists do.
    auto list = std::make_unique<ContactListController>(environment, nullptr, true);
    list->setBackButtonLabel(environment.text("kGroupsTitle"));
    pushViewController(std::move(list), false);
}

} // namespace Client
