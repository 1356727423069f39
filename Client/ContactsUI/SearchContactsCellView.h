#pragma once
// A contact row of the search results: the name, and while hovered (or the keyboard's row) the
// audio and video buttons, the star of an address book contact or the add button of a directory
// contact, and the more button. The buttons and the cell updater that keeps their state are made
// when the row is first hovered or highlighted; until then the row keeps only its name current.
// Main thread only.

#include <functional>
#include <memory>

#include "Client/Contacts/BaseTrackingPolicy.h"
#include "Client/Contacts/ContactsCellUIUpdater.h"
#include "Client/Contacts/WJTableView.h"
#include "Client/ContactsUI/ContactRowControls.h"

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
    // Runs before the buttons show (the row makes them then).
    std::function<void()> beforeShowingButtons;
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
    // An address book change of this row's person (an address book contact's), for a row without
    // its updater yet.
    void contactUpdated(const std::string& uniqueId);
    const std::shared_ptr<Contact>& contact() const { return m_pContact; }
    ContactsCellUIUpdater* contactsCellUIUpdater() const { return m_pUpdater.get(); }
    SearchTrackingPolicy& policy() { return m_Policy; }

    TrackingPolicy* trackingPolicy() override { return &m_Policy; }
    // None until the row is first hovered or highlighted.
    View::IButton* moreButton() override { return m_Controls.controls().more; }
    void showKeyBoardHighlight() override;
    bool performEnterKeyAction() override;
    void toggleFavorite();

    View::IButton* audioCallButton() override { return m_Controls.controls().audio; }
    View::IButton* videoCallButton() override { return m_Controls.controls().video; }
    View::IToggleButton* favoriteButton() override { return m_Controls.controls().star; }
    View::IButton* addButton() { return m_Controls.controls().add; }
    // Makes the hover buttons and their updater now, unless the row has them.
    void makeButtons();
    View::ILabel* displayNameTextField() override { return m_pName; }

private:
    void MakeUpdater();

    View::IRow& m_Row;
    Actions m_Actions;
    LazyContactRowControls m_Controls;
    View::ILabel* m_pName;
    SearchTrackingPolicy m_Policy;
    std::shared_ptr<Contact> m_pContact;
    NotificationCenter* m_pCenter = nullptr;
    UserAgent* m_pUserAgent = nullptr;
    const Localizer* m_pTexts = nullptr;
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
