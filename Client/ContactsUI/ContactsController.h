#pragma once
// The Contacts tab: a navigation stack whose root lists the groups, with the list of all contacts
// pushed on it at once, so the tab opens on all contacts and reaches the groups by going back.

#include "Client/ContactsUI/ContactGroupsController.h"

namespace Client {

class ContactsController final : public WJNavigationController {
public:
    // The screens show in the container, a place of the window.
    ContactsController(ContactsScreenEnvironment environment, View::ISlideContainer& container);
};

} // namespace Client
