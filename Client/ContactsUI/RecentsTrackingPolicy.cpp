#include "Client/ContactsUI/RecentsTrackingPolicy.h"

#include "Client/AddressBook/ABAddressBook.h"

namespace Client {

void RecentsTrackingPolicy::showButtons()
{
    for (View::IButton* b : {audioButton, videoButton, moreButton})
        if (b)
            b->setHidden(false);
    const bool local = m_pContact && m_pContact->isLocalContact();
    if (favoriteButton)
        favoriteButton->setHidden(!local);
    if (createNewContactButton)
        createNewContactButton->setHidden(local || !ABAddressBook::sharedAddressBook());
}

void RecentsTrackingPolicy::hideButtons()
{
    for (View::IButton* b : {audioButton, videoButton, moreButton, createNewContactButton})
        if (b)
            b->setHidden(true);
    if (favoriteButton)
        favoriteButton->setHidden(true);
}

} // namespace Client
