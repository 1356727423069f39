#pragma once
// The editor that creates a person from a name and a number (a recent call) or from a contact (a
// directory result): the form shows them at first, and Done is enabled at once.

#include <memory>

#include "Client/Contacts/Contact.h"
#include "Client/ContactsUI/AddContact.h"

namespace Client {

class AddContactWithNameAndNumber : public AddContact {
public:
    AddContactWithNameAndNumber(ContactEditorEnvironment environment, std::string name, std::string number);
    AddContactWithNameAndNumber(ContactEditorEnvironment environment, std::shared_ptr<Contact> contact);
    const std::shared_ptr<Contact>& contact() const { return m_pContact; }

protected:
    void awakeFromNib() override;

private:
    void FillContactDetails();
    void FillNameAndNumber();
    std::string m_ContactName, m_ContactNumber;
    std::shared_ptr<Contact> m_pContact;
};

} // namespace Client
