#pragma once
// The contacts the call server keeps for the user (the profile server's list, as the core
// downloaded it), in the server's order: a row per contact with its name, the presence of a buddy
// and a button that calls it. It follows the user agent's list and the buddies' presence. Opened
// from the Contacts tab's groups. Main thread only.

#include <memory>
#include <vector>

#include "Client/Contacts/WJTableView.h"
#include "Client/ContactsUI/ContactsScreenEnvironment.h"
#include "useragent/UserAgentTypes.h"

namespace Client {

class ServerContactListController final : public WJViewController, private WJTableDataSource {
public:
    explicit ServerContactListController(ContactsScreenEnvironment environment);
    ~ServerContactListController() override;

    const WJBuddyList& contacts() const { return m_Contacts; }
    WJTableView* tableView() const { return m_pTable.get(); }
    View::ILabel* title() const { return m_pTitle; }
    View::ILabel* noContactsLabel() const { return m_pNoContacts; }
    // The row's name and presence labels; null for a row not made.
    View::ILabel* nameLabel(int row) const;
    View::ILabel* presenceLabel(int row) const;
    void call(int row);

protected:
    std::unique_ptr<View::IPanel> loadView(View::IViewFactory& views) override;

private:
    int numberOfRows() override { return int(m_Contacts.size()); }
    std::unique_ptr<TableCellView> cellForRow(int row, View::IRow& rowView) override;
    std::string typeSelectStringForRow(int row) override;
    void Reload();
    void UpdatePresence();

    ContactsScreenEnvironment m_Env;
    WJBuddyList m_Contacts;
    View::ILabel* m_pTitle = nullptr;
    View::ILabel* m_pNoContacts = nullptr;
    std::unique_ptr<WJTableView> m_pTable;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client
