#pragma once
// A directory search's result: names and numbers as the search filled them; the preferred
// number is the first number unless one was set.

#include "Client/Contacts/ContactBase.h"

namespace Client {

class EnterpriseContact final : public ContactBase {
public:
    explicit EnterpriseContact(ServiceFinder& services) : ContactBase(services) {}

    bool isEnterpriseContact() const override { return true; }
    std::optional<std::vector<ContactNumber>> contactNumbers() override { return m_ContactNumbers; }
    void setContactNumbers(std::optional<std::vector<ContactNumber>> numbers) { m_ContactNumbers = std::move(numbers); }
    std::optional<std::string> preferredNumber() override;
    // "label : number" of the first number, each empty when there is none.
    std::optional<std::string> displayPreferredNumber() override;

private:
    std::optional<std::vector<ContactNumber>> m_ContactNumbers;
};

} // namespace Client
