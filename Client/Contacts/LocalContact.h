#pragma once
// An address book person as a contact: names, numbers and the favourite state are read from the
// person and the stores at every call; the preferred number goes through the person's own
// preferred-number object, which caches it and is made when the number is first asked for.

#include <memory>

#include "Client/AddressBook/ABPerson.h"
#include "Client/Contacts/ContactBase.h"
#include "Client/Contacts/Favorite.h"
#include "Client/Contacts/WJPreferredContactNumber.h"

namespace Client {

class LocalContact final : public ContactBase {
public:
    // None for no person.
    static std::shared_ptr<LocalContact> initWithABPerson(ABPersonRef person, ServiceFinder& services);
    // The person of the shared address book with that unique ID; none when there is no such one.
    static std::shared_ptr<LocalContact> initWithABPersonUniqueID(const std::string& uniqueId, ServiceFinder& services);

    LocalContact(ABPersonRef person, ServiceFinder& services);

    const ABPersonRef& person() const { return m_pPerson; }

    bool isLocalContact() const override { return true; }
    bool isFavorite() override;
    void setFavorite(bool favorite) override;
    std::optional<std::string> uniqueID() const override { return m_pPerson->uniqueId(); }
    // The person's names read in place (a list shows thousands), else the common rule's "kNoName".
    std::string displayName() override;
    // The person's numbers with their labels, the preferred one marked; none without numbers.
    std::optional<std::vector<ContactNumber>> contactNumbers() override;
    std::optional<std::string> firstName() const override;
    std::optional<std::string> lastName() const override;
    std::optional<std::string> companyName() const override;
    std::optional<std::string> preferredNumber() override;
    void setPreferredNumber(std::optional<std::string> number) override;
    // "label : number" of the preferred number (a missing part as the empty text).
    std::optional<std::string> displayPreferredNumber() override;

private:
    WJPreferredContactNumber& PreferredNumber();

    ABPersonRef m_pPerson;
    // Made on first use: its observers cost every row of a long list, most never asked.
    std::unique_ptr<WJPreferredContactNumber> m_pPreferredNumber;
};

} // namespace Client
