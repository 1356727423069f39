#pragma once
// The state of every contact row's controls: the name, the audio and video buttons (video only
// while video calls are allowed), the more button (only with numbers) and the favourite star of an
// address book contact, kept current while the row shows: address book edits, favourites changes
// and video availability. The row keeps its own actions. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Client/Contacts/Contact.h"
#include "Client/Contacts/ContactsDelegate.h"
#include "Client/Contacts/ContactsInteractor.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/Notifications.h"
#include "Client/view/Views.h"

class UserAgent;

namespace Client {

class ContactsCellUIUpdaterDelegate {
public:
    virtual ~ContactsCellUIUpdaterDelegate() = default;
    virtual View::IButton* audioCallButton() = 0;
    virtual View::IButton* videoCallButton() = 0;
    virtual View::IButton* moreButton() = 0;
    virtual View::IToggleButton* favoriteButton() = 0;
    virtual View::ILabel* displayNameTextField() = 0;
    // In place of the contact's preferred number as both call buttons' tool tip; none keeps it.
    virtual std::optional<std::string> toolTipforCallButton() { return std::nullopt; }
};

class ContactsCellUIUpdater final : private ContactsDelegate {
public:
    ContactsCellUIUpdater(std::shared_ptr<Contact> contact, NotificationCenter& center, UserAgent* userAgent,
                          const Localizer* texts);
    ~ContactsCellUIUpdater() override;
    ContactsCellUIUpdater(const ContactsCellUIUpdater&) = delete;
    ContactsCellUIUpdater& operator=(const ContactsCellUIUpdater&) = delete;

    void setDelegate(ContactsCellUIUpdaterDelegate* delegate) { m_pDelegate = delegate; }
    void updateCellInformation();
    void contactUpdated(const std::string& uniqueId) override;

private:
    void UpdateName();
    void UpdateCallButtons();
    void UpdateMoreButton();
    void SetStar(bool on);
    std::string Text(const std::string& key) const;

    std::shared_ptr<Contact> m_pContact;
    NotificationCenter& m_Center;
    UserAgent* m_pUserAgent;
    const Localizer* m_pTexts;
    ContactsCellUIUpdaterDelegate* m_pDelegate = nullptr;
    std::unique_ptr<ContactsInteractor> m_pContactsInteractor;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client
