#pragma once
// A row of a contact list: the person's name, the presence of a watched person (one whose number
// is a SIP address), a button that opens the details, the call button that every row of the list
// shows, and while hovered (or the keyboard's row) the video, favourite and more buttons, whose
// state (and the call button's) the cell updater keeps; those are made when the row first needs
// them. Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "Client/Contacts/ContactsCellUIUpdater.h"
#include "Client/Contacts/LocalContact.h"
#include "Client/Contacts/WJTableView.h"
#include "Client/ContactsUI/ContactListTrackingPolicy.h"
#include "Client/ContactsUI/ContactRowControls.h"

class UserAgent;

namespace Client {

class ContactListCellView final : public TableCellView, public ContactsCellUIUpdaterDelegate {
public:
    struct Actions {
        std::function<void(ContactListCellView&)> showAllNumbers, showDetails;
    };
    ContactListCellView(View::IRow& row, Actions actions, NotificationCenter& center, UserAgent* userAgent,
                        const Localizer* texts);
    ~ContactListCellView() override;

    // The row shows this contact from now on; its buttons get a fresh updater when first needed.
    void reInitWithLocalContact(std::shared_ptr<LocalContact> contact);
    // Makes the updater now, unless the row has one, and lets it fill the row.
    void updateCellInformation();
    const std::shared_ptr<LocalContact>& localContact() const { return m_pContact; }
    ContactsCellUIUpdater* contactsCellUIUpdater() const { return m_pUpdater.get(); }
    ContactListTrackingPolicy& policy() { return m_Policy; }
    View::IButton* detailsButton() const { return m_pDetails; }
    View::ILabel* presenceLabel() const { return m_pPresence; }
    // Shows the presence the user agent last heard for the person's SIP addresses.
    void updatePresence();

    void makeAudioCall() { Call(false); }
    void makeVideoCall() { Call(true); }
    void toggleFavoriteButton();

    TrackingPolicy* trackingPolicy() override { return &m_Policy; }
    View::IButton* moreButton() override;
    void showKeyBoardHighlight() override;
    bool performEnterKeyAction() override;

    View::IButton* audioCallButton() override { return m_pCall; }
    View::IButton* videoCallButton() override { return m_Controls.controls().video; }
    View::IToggleButton* favoriteButton() override { return m_Controls.controls().star; }
    View::ILabel* displayNameTextField() override { return m_pName; }

private:
    void Call(bool video);
    void MakeButtons();

    Actions m_Actions;
    NotificationCenter& m_Center;
    UserAgent* m_pUserAgent;
    const Localizer* m_pTexts;
    View::ILabel* m_pName;
    View::ILabel* m_pPresence;
    View::IButton* m_pDetails;
    View::IButton* m_pCall;
    // Made with the updater.
    LazyContactRowControls m_Controls;
    ContactListTrackingPolicy m_Policy;
    std::shared_ptr<LocalContact> m_pContact;
    std::unique_ptr<ContactsCellUIUpdater> m_pUpdater;
};

} // namespace Client
