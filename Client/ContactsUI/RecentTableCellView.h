#pragma once
// One recent call's row: the caller's name, the call's age ("2 minutes ago", "Today, 9:41 AM") and
// kind icon, and on hover the call buttons, the star or the save button, and the more button.
// Main thread only.

#include <functional>
#include <memory>

#include "Client/Contacts/ContactsCellUIUpdater.h"
#include "Client/Contacts/Recents/UCRecentCall.h"
#include "Client/Contacts/WJTableView.h"
#include "Client/ContactsUI/RecentsTrackingPolicy.h"
#include "Client/platform/LocaleInteractor.h"

namespace Client {

class RecentTableCellView final : public TableCellView, public ContactsCellUIUpdaterDelegate {
public:
    struct Actions {
        std::function<void(RecentTableCellView&, bool video)> call;
        std::function<void(RecentTableCellView&)> showDetails, addToAddressBook, showAllNumbers;
        // Return on a caller with one number: the audio call to the record's address.
        std::function<void(RecentTableCellView&)> callBack;
    };
    struct Services {
        NotificationCenter* center = nullptr;
        UserAgent* userAgent = nullptr;
        const Localizer* texts = nullptr;
    };
    RecentTableCellView(View::IRow& row, Services services, Actions actions);
    ~RecentTableCellView() override;

    void setLocalContact(std::shared_ptr<Contact> contact);
    void setLocaleInteractor(LocaleInteractor* interactor) { m_pLocale = interactor; }
    void fillFieldsWithRecentCall(const UCRecentCall& call);
    void updateCellInformation();
    void updateTimeForRecentCall(const UCRecentCall& call);
    void toggleFavorite();
    const UCRecentCall& recentCall() const { return m_Call; }
    const std::shared_ptr<Contact>& contact() const { return m_pContact; }
    View::ILabel* callTimeStamp() { return m_pTime; }
    // How the call ended: its length, or the word for it ("Busy", "Missed", ...).
    View::ILabel* callOutcome() { return m_pOutcome; }
    View::IImageView* callFilterType() { return m_pKind; }
    View::IButton* createNewContactButton() { return m_pCreate; }
    RecentsTrackingPolicy& policy() { return m_Policy; }

    TrackingPolicy* trackingPolicy() override { return &m_Policy; }
    View::IButton* moreButton() override { return m_pMore; }
    // The row action: the disclosure button at the row's end.
    View::IButton* detailsButton() { return m_pDetails; }
    bool performEnterKeyAction() override;

    View::IButton* audioCallButton() override { return m_pAudio; }
    View::IButton* videoCallButton() override { return m_pVideo; }
    View::IToggleButton* favoriteButton() override { return m_pStar; }
    View::ILabel* displayNameTextField() override { return m_pName; }
    // Typing finds the row by the name it shows.
    std::string typeSelectString() override { return m_pName->text(); }
    std::optional<std::string> toolTipforCallButton() override { return m_Call.address.value_or(""); }

private:
    View::IRow& m_Row;
    Services m_Services;
    Actions m_Actions;
    View::ILabel* m_pName;
    View::ILabel* m_pTime;
    View::ILabel* m_pOutcome;
    View::IImageView* m_pKind;
    View::IButton* m_pAudio;
    View::IButton* m_pVideo;
    View::IToggleButton* m_pStar;
    View::IButton* m_pCreate;
    View::IButton* m_pMore;
    View::IButton* m_pDetails;
    RecentsTrackingPolicy m_Policy;
    LocaleInteractor* m_pLocale = nullptr;
    std::shared_ptr<Contact> m_pContact;
    std::unique_ptr<ContactsCellUIUpdater> m_pUpdater;
    UCRecentCall m_Call;
};

} // namespace Client
