#include "Client/ContactsUI/RecentDetailsUnKnownCallerTrackingPolicy.h"

#include "Client/AddressBook/ABAddressBook.h"

namespace Client {

void RecentDetailsUnKnownCallerTrackingPolicy::showButtons()
{
    const bool book = ABAddressBook::sharedAddressBook() != nullptr;
    for (View::IButton* b : {createNewContactButton, addToExistingContactButton})
        if (b)
            b->setHidden(!book);
}

void RecentDetailsUnKnownCallerTrackingPolicy::hideButtons()
{
    for (View::IButton* b : {createNewContactButton, addToExistingContactButton})
        if (b)
            b->setHidden(true);
}

} // namespace Client
