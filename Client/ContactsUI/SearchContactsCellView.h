#pragma once
// A contact row of the search results: the name, and while hovered (or the keyboard's row) the
// audio and video buttons, the star of an address book contact or the add button of a directory
// contact, and the more button. Its controls' state is the cell updater's. Main thread only.

#include <functional>
#include <memory>

#include "Client/Contacts/BaseTrackingPolicy.h"
#include "Client/Contacts/ContactsCellUIUpdater.h"
#include "Client/Contacts/WJTableView.h"

namespace Client {

class SearchTrackingPolicy final : public BaseTrackingPolicy {
public:
    View::IButton* audioButton = nullptr;
    View::IButton* videoButton = nullptr;
    View::IButton* addEnterpriseContactToABButton = nullptr;
    View::IToggleButton* toggleFavoriteButton = nullptr;
    View::IButton* moreButton = nullptr;
    // Whether the application may write to the address book (the add button's condition).
    bool addressBookAvailable = true;
    void setContact(std::shared_ptr<Contact> contact) { m_pContact = std::move(contact); }
    void showButtons() override;
    void hideButtons() override;

private:
    std::shared_ptr<Contact> m_pContact;
};

class SearchContactCellDelegate {
public:
    virtual ~SearchContactCellDelegate() = default;
    // The row placed a call on Return.
    virtual void pressedEnterKey() = 0;
};

class SearchContactsCellView final : public TableCellView, public ContactsCellUIUpdaterDelegate {
public:
    struct Actions {
        std::function<void(SearchContactsCellView&, bool video)> call;
        std::function<void(SearchContactsCellView&)> addToAddressBook, showAllNumbers;
        // The Return call to the contact's one number.
        std::function<void(const std::shared_ptr<Contact>&)> callPreferred;
    };
    SearchContactsCellView(View::IRow& row, Actions actions);
    ~SearchContactsCellView() override;

    void setDelegate(SearchContactCellDelegate* delegate) { m_pDelegate = delegate; }
    void fillFieldsForContact(std::shared_ptr<Contact> contact, NotificationCenter& center, UserAgent* userAgent,
                              const Localizer* texts);
    const std::shared_ptr<Contact>& contact() const { return m_pContact; }
    SearchTrackingPolicy& policy() { return m_Policy; }

    TrackingPolicy* trackingPolicy() override { return &m_Policy; }
    View::IButton* moreButton() override { return m_pMore; }
    bool performEnterKeyAction() override;
    void toggleFavorite();

    View::IButton* audioCallButton() override { return m_pAudio; }
    View::IButton* videoCallButton() override { return m_pVideo; }
    View::IToggleButton* favoriteButton() override { return m_pStar; }
    View::ILabel* displayNameTextField() override { return m_pName; }

private:
    View::IRow& m_Row;
    Actions m_Actions;
    View::ILabel* m_pName;
    View::IButton* m_pAudio;
    View::IButton* m_pVideo;
    View::IToggleButton* m_pStar;
    View::IButton* m_pAdd;
    View::IButton* m_pMore;
    SearchTrackingPolicy m_Policy;
    std::shared_ptr<Contact> m_pContact;
    std::unique_ptr<ContactsCellUIUpdater> m_pUpdater;
    SearchContactCellDelegate* m_pDelegate = nullptr;
};

// A section title or a message row: text only, never selected.
class SearchTextCellView final : public TableCellView {
public:
    SearchTextCellView(View::IRow& row, const std::string& name, const std::string& text);
    TrackingPolicy* trackingPolicy() override { return nullptr; }
};

} // namespace Client
