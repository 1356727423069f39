#pragma once
// The favourites tab's list: the favourite people in the store's order, called from, opened,
// pruned and, while edited, reordered by dragging a row. Without address book access it shows only
// an explanation; without favourites a message. It rebuilds itself on every change of the store.
// Main thread only.

#include <memory>
#include <vector>

#include "Client/Contacts/FavoritesGateway.h"
#include "Client/ContactsUI/ContactScreenFactory.h"
#include "Client/ContactsUI/FavoritesTableCellView.h"
#include "Client/ContactsUI/PostedOnce.h"
#include "Client/view/RowDragViews.h"
#include "Client/view/RowMotionViews.h"

namespace Client {

class FavoritesTableViewController final : public WJViewController,
                                           private WJTableDataSource,
                                           private WJKeyeventDelegate,
                                           private TrackingPolicyDelegate,
                                           private ContactListPopoverDelegate {
public:
    explicit FavoritesTableViewController(ContactScreensEnvironment environment);
    ~FavoritesTableViewController() override;

    // Outlets, once the view is loaded.
    View::IToggleButton* editButton() const { return m_pEdit; }
    View::IButton* allContactsButton() const { return m_pAllContacts; }
    View::IRowList* list() const { return m_pList; }
    View::ILabel* noFavoriteMessage() const { return m_pNoFavorites; }
    View::ILabel* addressBookAccessRestrictedInfoLable() const { return m_pRestricted; }
    WJTableView* tableView() const { return m_pTable.get(); }
    View::IRowDrag* rowDrag() const { return m_pDrag.get(); }
    View::IRowMotion* rowMotion() const { return m_pMotion.get(); }
    const std::vector<Favorite>& favorites() const { return m_Favorites; }
    FavoritesTableCellView* cell(int row) const;
    ContactListPopover* contactListPopover() const { return m_pPopover.get(); }
    bool isEditing() const { return m_pEdit && m_pEdit->state(); }

    // Actions.
    void editFavorites();
    void deleteRow(int row);
    void showFavoriteDetails();
    // A row's own details button: that row's person, wherever the pointer and the keyboard are (a
    // screen reader presses it without either).
    void showFavoriteDetailsOfRow(int row);
    void showContacts();
    void showAllContacts(int row);

    void viewWillAppear(bool animated) override;

protected:
    std::unique_ptr<View::IPanel> loadView(View::IViewFactory& views) override;

private:
    int numberOfRows() override { return int(m_Favorites.size()); }
    std::unique_ptr<TableCellView> cellForRow(int row, View::IRow& rowView) override;
    bool shouldSelectRow(int) override { return !isEditing(); }
    bool shouldSupportKeyHandling() override { return !isEditing(); }
    void willShowMouseOverControlsOnView(View::IRow*) override;
    void didPerformCall() override {}
    bool ValidateDrop(int source, View::RowDrop& drop);
    bool AcceptDrop(int source, const View::RowDrop& drop);
    void DisplayFavoritesUI();
    void PostReload();
    void ReloadFavorites();
    void DisplayFavorites();
    void DisplayNoFavorites();
    void StartEditing();
    void EndEditing();
    void SetEditLook(bool editing);
    void EnableTracking();
    void PopoverClosed();
    FavoritesGateway* Store() const;
    std::string Text(const std::string& key) const;

    ContactScreensEnvironment m_Env;
    std::vector<Favorite> m_Favorites;
    View::IToggleButton* m_pEdit = nullptr;
    View::IButton* m_pAllContacts = nullptr;
    View::IRowList* m_pList = nullptr;
    View::ILabel* m_pNoFavorites = nullptr;
    View::ILabel* m_pRestricted = nullptr;
    std::unique_ptr<WJTableView> m_pTable;
    std::unique_ptr<View::IRowDrag> m_pDrag;
    std::unique_ptr<View::IRowMotion> m_pMotion;
    std::unique_ptr<ContactListPopover> m_pPopover;
    std::vector<ObserverToken> m_Observers;
    // Rows fading out: the list is filled anew only once they are gone.
    int m_FadingRows = 0;
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
    // A fading row's end asks for the reload again.
    PostedOnce m_Reload{*m_Env.ui.loop, [this] {
                            if (m_FadingRows == 0)
                                ReloadFavorites();
                        }};
};

} // namespace Client
