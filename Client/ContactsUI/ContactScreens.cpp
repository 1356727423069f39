#include "Client/ContactsUI/ContactScreens.h"

#include "Client/ContactsUI/ContactDetailController.h"
#include "Client/ContactsUI/ContactListController.h"
#include "Client/ContactsUI/ContactViewFactory.h"
#include "Client/ContactsUI/RecentDetailListController.h"

namespace Client {

namespace {

// Every person, a choice opening the editor of that person with the call's name and number added;
// Done goes back to the screen this list was opened from.
class AddToExistingContactList final : public ContactListController {
public:
    AddToExistingContactList(ContactsScreenEnvironment screens, const ContactEditorEnvironment& editors,
                             const UCRecentCall& call)
        : ContactListController(std::move(screens), nullptr, false), m_Editors(editors),
          m_Name(call.name.value_or("")), m_Number(call.address.value_or(""))
    {
        setBackButtonIdentifier(kFromRecentCall);
    }

protected:
    void pushContactDetails(const ABPersonRef& person) override
    {
        WJNavigationController* nav = navController();
        if (!nav)
            return;
        const std::vector<WJViewController*> stack = nav->viewControllers();
        WJViewController* returnTo = stack.size() >= 2 ? stack[stack.size() - 2] : nullptr;
        nav->pushViewController(
            ContactViewFactory::viewToEditPerson(m_Editors, person, m_Name, m_Number, false, returnTo), true);
    }

private:
    ContactEditorEnvironment m_Editors;
    std::string m_Name, m_Number;
};

class RecentDetailListLink final : public RecentDetailList {
public:
    explicit RecentDetailListLink(std::unique_ptr<RecentDetailListController> list) : m_pList(std::move(list)) {}
    int tableHeight() const override { return m_pList->tableHeight(); }

private:
    std::unique_ptr<RecentDetailListController> m_pList;
};

} // namespace

ContactScreens::ContactScreens(ContactsScreenEnvironment screens, ContactEditorEnvironment editors)
    : m_Screens(std::move(screens)), m_Editors(std::move(editors))
{
    m_Screens.editing = this;
}

std::unique_ptr<WJViewController> ContactScreens::viewToAddContactToGroup(const ABGroupRef& group)
{
    return ContactViewFactory::viewToAddContactToGroup(m_Editors, group);
}

std::unique_ptr<WJViewController> ContactScreens::viewToEditPerson(const ABPersonRef& person, bool allowDeleteContact)
{
    return ContactViewFactory::viewToEditPerson(m_Editors, person, allowDeleteContact);
}

std::unique_ptr<WJViewController> ContactScreens::contactDetails(const ABPersonRef& person)
{
    return std::make_unique<ContactDetailController>(m_Screens, person, false);
}

std::unique_ptr<WJViewController> ContactScreens::allContacts(int backButtonIdentifier)
{
    auto list = std::make_unique<ContactListController>(m_Screens, nullptr, false);
    list->setBackButtonIdentifier(backButtonIdentifier);
    return list;
}

std::unique_ptr<WJViewController> ContactScreens::addContact(const std::string& name, const std::string& number)
{
    return ContactViewFactory::viewToAddContactWithName(m_Editors, name, number);
}

std::unique_ptr<WJViewController> ContactScreens::editPerson(const ABPersonRef& person)
{
    return ContactViewFactory::viewToEditPerson(m_Editors, person, false);
}

std::unique_ptr<WJViewController> ContactScreens::addToExistingContact(const UCRecentCall& call)
{
    return std::make_unique<AddToExistingContactList>(m_Screens, m_Editors, call);
}

std::unique_ptr<RecentDetailList> ContactScreens::recentDetailList(View::IWindow& container, View::IRowList& list,
                                                                   const ABPersonRef& person, const UCRecentCall& call)
{
    auto details = std::make_unique<RecentDetailListController>(m_Screens, person, call, container, &list);
    details->reloadData();
    return std::make_unique<RecentDetailListLink>(std::move(details));
}

} // namespace Client
