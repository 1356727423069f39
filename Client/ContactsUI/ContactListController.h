#pragma once
// A list of address book persons, all of them or one group's, sorted by last name, then first name:
// a row per person with its hover buttons, the numbers pop-over, the details on a row's click, the
// add button to the editor. The Contacts tab's list of all contacts also holds the call server's
// contacts, after the people, each marked as one. It follows the address book and the server's
// list: every change reloads it (once per batch of changes), a change of its group retitles it, the
// group's removal or a restore takes it off the stack. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Client/Contacts/ContactsInteractor.h"
#include "Client/Contacts/WJTableView.h"
#include "Client/ContactsUI/PostedOnce.h"
#include "Client/ContactsUI/ContactListCellView.h"
#include "Client/ContactsUI/ContactListPopover.h"
#include "Client/ContactsUI/ContactsScreenEnvironment.h"

namespace Client {

class ContactListController : public WJViewController,
                              protected WJTableDataSource,
                              protected WJKeyeventDelegate,
                              protected ContactsDelegate,
                              protected TrackingPolicyDelegate {
public:
    // Where a list was opened from: the Contacts tab, the favourites list, a recent call's details.
    enum BackButtonIdentifier : int32_t { kFromContactsTab = 1, kFromFavorites = 2, kFromRecentCall = 3 };

    // No group lists every person.
    ContactListController(ContactsScreenEnvironment environment, ABGroupRef group, bool allowAddContact);
    ~ContactListController() override;

    const ABGroupRef& group() const { return m_pGroup; }
    const std::vector<ABPersonRef>& people() const { return m_People; }
    // The server's contacts listed after the people (only in the Contacts tab's list of all).
    const WJBuddyList& serverContacts() const { return m_Server; }
    bool allowAddNewContact() const { return m_AllowAddNewContact; }
    int32_t backButtonIdentifier() const { return m_BackButtonIdentifier; }
    // Before the view loads.
    void setBackButtonIdentifier(int32_t identifier) { m_BackButtonIdentifier = identifier; }

    WJTableView* peopleTableView() const { return m_pTable.get(); }
    View::ILabel* title() const { return m_pTitle; }
    View::IButton* btAddNewContact() const { return m_pAdd; }
    View::ILabel* noContactsLabel() const { return m_pNoContacts; }
    View::ILabel* addressBookAccessRestrictedInfoLable() const { return m_pRestricted; }
    ContactListPopover* contactListPopover() const { return m_pPopover.get(); }
    ContactListCellView* cell(int row) const;

    void addNewContact();
    void showAllContacts(ContactListCellView& sender);
    void showContactDetails(ContactListCellView& sender);
    bool pressedLeftArrowFunctionKey() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

protected:
    std::unique_ptr<View::IPanel> loadView(View::IViewFactory& views) override;
    // The details screen of the person; a subclass may open something else.
    virtual void pushContactDetails(const ABPersonRef& person);
    bool isNavigatedFromContactsTab() const { return m_BackButtonIdentifier == kFromContactsTab; }
    void stopObservingSearchResults() { m_SearchObservers.clear(); }
    void reload();

    // WJTableDataSource.
    int numberOfRows() override { return int(m_People.size() + m_Server.size()); }
    std::string typeSelectStringForRow(int row) override;
    std::unique_ptr<TableCellView> cellForRow(int row, View::IRow& rowView) override;
    // WJKeyeventDelegate.
    bool pressedLeftArrowKey() override { return pressedLeftArrowFunctionKey(); }
    // ContactsDelegate.
    void contactsDatabaseRestored() override;
    void contactAdded(const std::string& uniqueId) override;
    void contactRemoved(const std::string& uniqueId) override;
    void contactUpdated(const std::string& uniqueId) override;
    // TrackingPolicyDelegate.
    void willShowMouseOverControlsOnView(View::IRow*) override;

    ContactsScreenEnvironment m_Env;

private:
    void LoadPeople();
    void ReloadView();
    void RequestReload();
    void SetTitle();
    void PopoverClosed();
    bool ListsServerContacts() const { return !m_pGroup && m_AllowAddNewContact; }
    void CallServerContact(size_t index);
    void UpdatePresence();
    bool BookHasGroups(ABAddressBook& book) const;

    ContactsInteractor m_Interactor;
    ABGroupRef m_pGroup;
    std::vector<ABPersonRef> m_People;
    WJBuddyList m_Server;
    // Read on the store worker with the people of the list of all contacts.
    bool m_bBookHasGroups = false;
    bool m_AllowAddNewContact;
    int32_t m_BackButtonIdentifier = kFromContactsTab;
    View::IRowList* m_pList = nullptr;
    std::unique_ptr<WJTableView> m_pTable;
    View::ILabel* m_pTitle = nullptr;
    View::IButton* m_pAdd = nullptr;
    View::ILabel* m_pNoContacts = nullptr;
    View::ILabel* m_pRestricted = nullptr;
    std::unique_ptr<ContactListPopover> m_pPopover;
    std::vector<ObserverToken> m_SearchObservers;
    std::vector<ObserverToken> m_PresenceObservers;
    // Cleared when the list goes: a reload or a pop-over release still queued finds it gone.
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
    // A save of many records reports each one: the list is read again once, after the batch.
    PostedOnce m_Reload{*m_Env.ui.loop, [this] { reload(); }};
};

} // namespace Client
