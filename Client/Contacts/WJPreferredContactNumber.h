#pragma once
// One contact's view of its person's preferred number: the stored choice, else the first phone
// entry. It caches its answers until the store announces a change for the same person object, or
// the address book reports the person updated. A stored choice whose entry has gone is dropped on
// the first read. Main thread only.

#include <optional>
#include <string>

#include "Client/AddressBook/ABPerson.h"
#include "Client/Contacts/ContactsInteractor.h"
#include "Client/Contacts/PreferredContactNumber.h"
#include "Client/Contacts/PreferredContactNumberGatway.h"
#include "Client/platform/ServiceLocator.h"

namespace Client {

class WJPreferredContactNumber final : public PreferredContactNumber, public ContactsDelegate {
public:
    // The store is the locator's; without one no choice is kept.
    WJPreferredContactNumber(ABPersonRef person, ServiceFinder& services);
    WJPreferredContactNumber(const WJPreferredContactNumber&) = delete;
    WJPreferredContactNumber& operator=(const WJPreferredContactNumber&) = delete;

    void setPhoneNumberIdentifier(const std::optional<std::string>& identifier) override;
    std::optional<std::string> phoneNumberIdentifier() override;
    void setPhoneNumber(const std::optional<std::string>& number) override;
    std::optional<std::string> phoneNumber() override;
    std::optional<std::string> phoneLabel() override;

    void contactUpdated(const std::string& uniqueId) override;

private:
    std::optional<std::string> PhoneNumberUsingPhoneNumberIdentifier();
    void Clear();
    void RemoveChoice();

    ABPersonRef m_pPerson;
    PreferredContactNumberGatway* m_pStore;
    std::optional<std::string> m_PhoneNumberIdentifier;
    std::optional<std::string> m_PhoneNumber;
    ContactsInteractor m_Interactor;
    ObserverToken m_Changed;
};

} // namespace Client
