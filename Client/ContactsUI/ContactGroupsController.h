#pragma once
// The root of the Contacts tab: an entry for all contacts, an entry for the call server's contacts
// while the server has any, then the address book's groups by name (case-insensitive). Choosing one
// pushes its contact list. The groups are read again when the address book changes, the server's
// entry when its list changes. Main thread only.

#include <memory>
#include <vector>

#include "Client/Contacts/WJTableView.h"
#include "Client/ContactsUI/ContactsScreenEnvironment.h"

namespace Client {

class ContactGroupsController final : public WJViewController, private WJTableDataSource {
public:
    explicit ContactGroupsController(ContactsScreenEnvironment environment);
    ~ContactGroupsController() override;

    const std::vector<ABGroupRef>& groups() const { return m_Groups; }
    WJTableView* groupTableView() const { return m_pTable.get(); }
    View::ILabel* title() const { return m_pTitle; }
    // Row 0 is all contacts, then the server's contacts when it has any, then the groups.
    void tableViewSelectionDidChange(int row);
    bool showsServerContacts() const { return m_bServerContacts; }

protected:
    std::unique_ptr<View::IPanel> loadView(View::IViewFactory& views) override;

private:
    int numberOfRows() override { return int(m_Groups.size()) + FirstGroupRow(); }
    int FirstGroupRow() const { return m_bServerContacts ? 2 : 1; }
    void ServerContactsChanged();
    std::unique_ptr<TableCellView> cellForRow(int row, View::IRow& rowView) override;
    void LoadGroupData();
    void AddressBookChanged();

    ContactsScreenEnvironment m_Env;
    std::vector<ABGroupRef> m_Groups;
    bool m_bServerContacts = false;
    View::ILabel* m_pTitle = nullptr;
    std::unique_ptr<WJTableView> m_pTable;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client
