#pragma once
// The defaults of every contact: stored names and preferred number, no favourite, no numbers,
// and the one rule for the name to show.

#include "Client/Contacts/Contact.h"
#include "Client/platform/ServiceLocator.h"

namespace Client {

class ContactBase : public Contact {
public:
    // The texts ("kNoName") are the locator's.
    explicit ContactBase(ServiceFinder& services) : m_Services(services) {}

    bool isLocalContact() const override { return false; }
    bool isEnterpriseContact() const override { return false; }
    bool isRecentContact() const override { return false; }
    bool isFavorite() override { return false; }
    void setFavorite(bool) override {}
    // First and last name, or one of them, or the company (each trimmed), else "kNoName".
    std::string displayName() override;
    std::optional<std::string> displayPreferredNumber() override { return std::nullopt; }
    std::optional<std::string> uniqueID() const override { return std::nullopt; }
    std::optional<std::vector<ContactNumber>> contactNumbers() override { return std::nullopt; }
    std::optional<std::string> firstName() const override { return m_FirstName; }
    void setFirstName(std::optional<std::string> name) override { m_FirstName = std::move(name); }
    std::optional<std::string> lastName() const override { return m_LastName; }
    void setLastName(std::optional<std::string> name) override { m_LastName = std::move(name); }
    std::optional<std::string> companyName() const override { return m_CompanyName; }
    void setCompanyName(std::optional<std::string> name) override { m_CompanyName = std::move(name); }
    std::optional<std::string> preferredNumber() override { return m_PreferredNumber; }
    void setPreferredNumber(std::optional<std::string> number) override { m_PreferredNumber = std::move(number); }

protected:
    ServiceFinder& m_Services;
    std::optional<std::string> m_FirstName;
    std::optional<std::string> m_LastName;
    std::optional<std::string> m_PreferredNumber;
    std::optional<std::string> m_CompanyName;
};

} // namespace Client
