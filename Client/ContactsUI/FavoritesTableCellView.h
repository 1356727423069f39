#pragma once
// One favourite's row: the name, the delete button and the drag handle shown while the list is
// edited (the row's controls then slide 26 points to the right), and on hover the call buttons, the star and
// the more button, whose state is the cell updater's. Main thread only.

#include <functional>
#include <memory>

#include "Client/Contacts/ContactsCellUIUpdater.h"
#include "Client/Contacts/Favorite.h"
#include "Client/Contacts/LocalContact.h"
#include "Client/Contacts/WJTableView.h"
#include "Client/ContactsUI/FavoritesTrackingPolicy.h"
#include "Client/view/RowMotionViews.h"

namespace Client {

inline constexpr int kFavoriteEditingIndent = 26;

class FavoritesTableCellView final : public TableCellView, public ContactsCellUIUpdaterDelegate {
public:
    struct Actions {
        // The row's delete button (the list removes the row) and its more button.
        std::function<void(FavoritesTableCellView&)> showDetails, deleteRow, showAllNumbers;
    };
    struct Services {
        ServiceFinder* services = nullptr;
        NotificationCenter* center = nullptr;
        UserAgent* userAgent = nullptr;
        const Localizer* texts = nullptr;
        // Slides the row's controls; without it they stand in place at once.
        View::IRowMotion* motion = nullptr;
    };
    FavoritesTableCellView(View::IRow& row, Services services, Actions actions);
    ~FavoritesTableCellView() override;

    void fillFieldsForFavorite(const Favorite& favorite);
    void reInitWithLocalContact(std::shared_ptr<LocalContact> contact);
    void updateCellInformation();
    void makeAudioCall() { Call(false); }
    void makeVideoCall() { Call(true); }
    // The star's own removal: no row animation, the store's notification reloads the list.
    void removeFavorite();
    // The editing layout (slid right, then the delete button and handle shown) or the normal one
    // (the delete button hidden, slid back, then the handle hidden).
    void setEditingLayout(bool editing, bool animated = false);
    int indent() const { return m_Indent; }
    const std::shared_ptr<LocalContact>& localContact() const { return m_pContact; }
    View::IRow& row() { return m_Row; }
    View::IButton* deleteButton() { return m_pDelete; }
    View::IImageView* reorderControl() { return m_pReorder; }

    TrackingPolicy* trackingPolicy() override { return &m_Policy; }
    View::IButton* moreButton() override { return m_pMore; }
    // The row action: the disclosure button at the row's end.
    View::IButton* detailsButton() { return m_pDetails; }
    bool performEnterKeyAction() override;
    void showKeyBoardHighlight() override;
    void hideKeyBoardHighlight() override;

    View::IButton* audioCallButton() override { return m_pAudio; }
    View::IButton* videoCallButton() override { return m_pVideo; }
    View::IToggleButton* favoriteButton() override { return m_pStar; }
    View::ILabel* displayNameTextField() override { return m_pName; }
    // Typing finds the row by the name it shows.
    std::string typeSelectString() override { return m_pName->text(); }

private:
    void Call(bool video);
    void Slide(int offset, bool animated, std::function<void()> done);

    View::IRow& m_Row;
    Services m_Services;
    Actions m_Actions;
    View::IButton* m_pDelete;
    View::IImageView* m_pReorder;
    View::ILabel* m_pName;
    View::IButton* m_pAudio;
    View::IButton* m_pVideo;
    View::IToggleButton* m_pStar;
    View::IButton* m_pMore;
    View::IButton* m_pDetails;
    FavoritesTrackingPolicy m_Policy;
    std::shared_ptr<LocalContact> m_pContact;
    std::unique_ptr<ContactsCellUIUpdater> m_pUpdater;
    int m_Indent = 0;
    // A slide's end may come after the row is gone.
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

} // namespace Client
