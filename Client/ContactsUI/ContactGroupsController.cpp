#include "Client/ContactsUI/ContactGroupsController.h"

#include <algorithm>

#include "Client/Contacts/ABGroupWJHelpers.h"
#include "Client/ContactsUI/ContactListController.h"
#include "Client/ContactsUI/ServerContactListController.h"
#include "useragent/UserAgent.h"

namespace Client {

namespace {

// A group row: its name, a button that opens the group's list.
class GroupCellView final : public TableCellView {
public:
    GroupCellView(View::IRow& row, const std::string& name, std::function<void()> open) : m_Name(name)
    {
        View::IButton& b = row.addButton("Group");
        b.setTitle(name);
        b.setAction(std::move(open));
    }
    TrackingPolicy* trackingPolicy() override { return nullptr; }
    std::string typeSelectString() override { return m_Name; }

private:
    std::string m_Name;
};

} // namespace

ContactGroupsController::ContactGroupsController(ContactsScreenEnvironment environment) : m_Env(std::move(environment))
{
    LoadGroupData();
    m_bServerContacts = m_Env.ui.userAgent && !m_Env.ui.userAgent->serverContacts().empty();
}

ContactGroupsController::~ContactGroupsController()
{
    m_Observers.clear();
    m_pTable.reset();
}

std::unique_ptr<View::IPanel> ContactGroupsController::loadView(View::IViewFactory& views)
{
    auto panel = WJViewController::loadView(views);
    // The root has nowhere to go back to.
    if (View::IButton* back = btBack())
        back->setHidden(true);
    m_pTitle = &panel->addLabel("Title");
    m_pTitle->setText(m_Env.text("kGroupsTitle"));
    View::IRowList& list = panel->addRowList("Groups");
    m_pTable = std::make_unique<WJTableView>(*panel, list, *m_Env.ui.loop, static_cast<WJTableDataSource&>(*this));
    m_pTable->setInput(views.makeRowListInput(list));
    // A group added, renamed or removed here shows at once as well as one changed by another program.
    NotificationCenter& c = *m_Env.ui.center;
    observeEach<Note::ABDatabaseChangedExternallyNotification, Note::ABDatabaseChangedNotification>(
        c, m_Observers, [this] { AddressBookChanged(); });
    m_Observers.push_back(observe<Note::ServerContactsChanged>(c, [this] { ServerContactsChanged(); }));
    m_pTable->reloadData();
    return panel;
}

void ContactGroupsController::LoadGroupData()
{
    ABAddressBook* book = ABAddressBook::sharedAddressBook();
    m_Groups = book ? book->groups() : std::vector<ABGroupRef>{};
    std::stable_sort(m_Groups.begin(), m_Groups.end(), [](const ABGroupRef& a, const ABGroupRef& b) {
        return ABGroupWJHelpers::compareName(*a, *b) < 0;
    });
}

void ContactGroupsController::AddressBookChanged()
{
    LoadGroupData();
    if (m_pTable)
        m_pTable->reloadData();
}

void ContactGroupsController::ServerContactsChanged()
{
    const bool shows = m_Env.ui.userAgent && !m_Env.ui.userAgent->serverContacts().empty();
    if (shows == m_bServerContacts)
        return;
    m_bServerContacts = shows;
    if (m_pTable)
        m_pTable->reloadData();
}

std::unique_ptr<TableCellView> ContactGroupsController::cellForRow(int row, View::IRow& rowView)
{
    const std::string name = row == 0                                 ? m_Env.text("kAllContacts")
                             : (m_bServerContacts && row == 1)        ? m_Env.text("kServerContacts")
                             : ABGroupWJHelpers::name(*m_Groups[size_t(row - FirstGroupRow())]).value_or("");
    return std::make_unique<GroupCellView>(rowView, name, [this, row] { tableViewSelectionDidChange(row); });
}

void ContactGroupsController::tableViewSelectionDidChange(int row)
{
    if (row < 0 || row >= numberOfRows() || !navController())
        return;
    if (m_bServerContacts && row == 1) {
        auto list = std::make_unique<ServerContactListController>(m_Env);
        list->setBackButtonLabel(m_Env.text("kGroupsTitle"));
        navController()->pushViewController(std::move(list), true);
        return;
    }
    ABGroupRef group = row == 0 ? nullptr : m_Groups[size_t(row - FirstGroupRow())];
    auto list = std::make_unique<ContactListController>(m_Env, std::move(group), true);
    list->setBackButtonLabel(m_Env.text("kGroupsTitle"));
    navController()->pushViewController(std::move(list), true);
}

} // namespace Client
