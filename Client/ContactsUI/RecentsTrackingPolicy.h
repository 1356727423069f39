#pragma once
// The hover buttons of a recent call's row: the call buttons and the more button, and the star of
// an address book caller or, for any other caller while the address book is open, the button that
// saves the caller as a contact.

#include <memory>

#include "Client/Contacts/BaseTrackingPolicy.h"
#include "Client/Contacts/Contact.h"

namespace Client {

class RecentsTrackingPolicy final : public BaseTrackingPolicy {
public:
    View::IButton* audioButton = nullptr;
    View::IButton* videoButton = nullptr;
    View::IButton* moreButton = nullptr;
    View::IButton* createNewContactButton = nullptr;
    View::IToggleButton* favoriteButton = nullptr;
    const std::shared_ptr<Contact>& contact() const { return m_pContact; }
    void setContact(std::shared_ptr<Contact> contact) { m_pContact = std::move(contact); }
    void showButtons() override;
    void hideButtons() override;

private:
    std::shared_ptr<Contact> m_pContact;
};

} // namespace Client
