#pragma once
// The hover policy of a contact list row: its audio, video, favourite and more buttons show while
// the pointer is over the row. Whether the call buttons are enabled is the cell updater's business.

#include <functional>
#include <memory>

#include "Client/Contacts/BaseTrackingPolicy.h"
#include "Client/Contacts/Contact.h"

namespace Client {

class ContactListTrackingPolicy final : public BaseTrackingPolicy {
public:
    View::IButton* audioButton = nullptr;
    View::IButton* videoButton = nullptr;
    View::IButton* moreButton = nullptr;
    View::IToggleButton* favoriteButton = nullptr;
    // Runs before the buttons show (the row fills them then).
    std::function<void()> beforeShowingButtons;

    void setContact(std::shared_ptr<Contact> contact) { m_pContact = std::move(contact); }
    const std::shared_ptr<Contact>& contact() const { return m_pContact; }
    void showButtons() override;
    void hideButtons() override;

private:
    std::shared_ptr<Contact> m_pContact;
};

} // namespace Client
