#pragma once
// The root of the Contacts tab: an entry for all contacts, then the address book's groups by name
// (case-insensitive). Choosing one pushes its contact list. The groups are read again when the
// address book changes. Main thread only.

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
    // Row 0 is all contacts, row n the group n-1.
    void tableViewSelectionDidChange(int row);

protected:
    std::unique_ptr<View::IPanel> loadView(View::IViewFactory& views) override;

private:
    int numberOfRows() override { return int(m_Groups.size()) + 1; }
    std::unique_ptr<TableCellView> cellForRow(int row, View::IRow& rowView) override;
    void LoadGroupData();
    void AddressBookChanged();

    ContactsScreenEnvironment m_Env;
    std::vector<ABGroupRef> m_Groups;
    View::ILabel* m_pTitle = nullptr;
    std::unique_ptr<WJTableView> m_pTable;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client
