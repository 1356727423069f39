#pragma once
// Every contact editor is made here; the caller pushes it on its navigation stack, animated.

#include <memory>
#include <string>

#include "Client/AddressBook/ABGroup.h"
#include "Client/AddressBook/ABPerson.h"
#include "Client/Contacts/Contact.h"
#include "Client/ContactsUI/ContactView.h"

namespace Client {

class ContactViewFactory {
public:
    // An empty form; Done adds the person to the group when there is one.
    static std::unique_ptr<ContactView> viewToAddContactToGroup(const ContactEditorEnvironment& environment, ABGroupRef group);
    static std::unique_ptr<ContactView> viewToEditPerson(const ContactEditorEnvironment& environment, ABPersonRef person,
                                                         bool allowDeleteContact);
    static std::unique_ptr<ContactView> viewToAddContactWithName(const ContactEditorEnvironment& environment,
                                                                 std::string name, std::string number);
    // returnTo: the screen Done goes back to (the recent call's details), or null.
    static std::unique_ptr<ContactView> viewToEditPerson(const ContactEditorEnvironment& environment, ABPersonRef person,
                                                         std::string name, std::string number, bool allowDeleteContact,
                                                         WJViewController* returnTo = nullptr);
    // A contact of the contact model, such as a directory result.
    static std::unique_ptr<ContactView> viewToAddContact(const ContactEditorEnvironment& environment,
                                                         std::shared_ptr<Contact> contact);
};

} // namespace Client
