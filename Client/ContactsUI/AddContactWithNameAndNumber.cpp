#include "Client/ContactsUI/AddContactWithNameAndNumber.h"

namespace Client {

AddContactWithNameAndNumber::AddContactWithNameAndNumber(ContactEditorEnvironment environment, std::string name,
                                                         std::string number)
    : AddContact(environment, nullptr), m_ContactName(std::move(name)), m_ContactNumber(std::move(number))
{
}

AddContactWithNameAndNumber::AddContactWithNameAndNumber(ContactEditorEnvironment environment,
                                                         std::shared_ptr<Contact> contact)
    : AddContact(environment, nullptr), m_pContact(std::move(contact))
{
}

void AddContactWithNameAndNumber::awakeFromNib()
{
    AddContact::awakeFromNib();
    if (m_pContact)
        FillContactDetails();
    else
        FillNameAndNumber();
    enableDone();
    enableFavorite();
    scrollToTop();
}

void AddContactWithNameAndNumber::FillContactDetails()
{
    editTextField(*firstName(), m_pContact->firstName());
    editTextField(*lastName(), m_pContact->lastName());
    editTextField(*companyName(), m_pContact->companyName());
    const auto numbers = m_pContact->contactNumbers();
    if (!numbers || numbers->empty()) {
        setFirstPhoneCellAsPreferred();
        return;
    }
    for (const ContactNumber& n : *numbers) {
        fillCellWithContactNumber(n);
        addPhoneContactCell();
    }
}

void AddContactWithNameAndNumber::FillNameAndNumber()
{
    firstName()->setText(m_ContactName);
    ContactCell& first = *contactCells().front();
    first.setPhoneNumber(m_ContactNumber);
    first.showCellDivider();
    first.showDeleteContact();
    first.showPreferredContactIndicator();
    setFirstPhoneCellAsPreferred();
    addPhoneContactCell();
}

} // namespace Client
