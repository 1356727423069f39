#pragma once
// The contacts tab's screens as the other tabs and the main window open them: a person's details,
// the contact list, the contact editors, the list to which a recent call's number is added, and the
// known caller's list in the recent call's details. One object serves the contacts tab's editing
// and the favourites' and recents' screens alike. Main thread only.

#include <memory>
#include <string>

#include "Client/ContactsUI/ContactScreenFactory.h"
#include "Client/ContactsUI/ContactView.h"
#include "Client/ContactsUI/ContactsScreenEnvironment.h"

namespace Client {

class ContactScreens final : public ContactScreenFactory, public IContactEditing {
public:
    // The screens' environment's editing is this object.
    ContactScreens(ContactsScreenEnvironment screens, ContactEditorEnvironment editors);

    std::unique_ptr<WJViewController> viewToAddContactToGroup(const ABGroupRef& group) override;
    std::unique_ptr<WJViewController> viewToEditPerson(const ABPersonRef& person, bool allowDeleteContact) override;

    std::unique_ptr<WJViewController> contactDetails(const ABPersonRef& person) override;
    std::unique_ptr<WJViewController> allContacts(int backButtonIdentifier) override;
    std::unique_ptr<WJViewController> addContact(const std::string& name, const std::string& number) override;
    std::unique_ptr<WJViewController> editPerson(const ABPersonRef& person) override;
    std::unique_ptr<WJViewController> addToExistingContact(const UCRecentCall& call) override;
    std::unique_ptr<RecentDetailList> recentDetailList(View::IWindow& container, View::IRowList& list,
                                                       const ABPersonRef& person, const UCRecentCall& call) override;

    const ContactEditorEnvironment& editors() const { return m_Editors; }

private:
    ContactsScreenEnvironment m_Screens;
    ContactEditorEnvironment m_Editors;
};

} // namespace Client
