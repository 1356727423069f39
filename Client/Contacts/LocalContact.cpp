#include "Client/Contacts/LocalContact.h"

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Contacts/ABAddressBookWJHelpers.h"
#include "Client/Contacts/ABPersonWJHelpers.h"
#include "Client/Contacts/FavoritesGateway.h"
#include "useragent/StringExtensions.h"

namespace Client {

std::shared_ptr<LocalContact> LocalContact::initWithABPerson(ABPersonRef person, ServiceFinder& services)
{
    if (!person)
        return nullptr;
    return std::make_shared<LocalContact>(std::move(person), services);
}

std::shared_ptr<LocalContact> LocalContact::initWithABPersonUniqueID(const std::string& uniqueId, ServiceFinder& services)
{
    ABAddressBook* book = ABAddressBook::sharedAddressBook();
    if (book == nullptr)
        return nullptr;
    auto record = book->recordForUniqueId(uniqueId);
    if (!record || !record->isPerson())
        return nullptr;
    return initWithABPerson(std::static_pointer_cast<ABPerson>(record), services);
}

LocalContact::LocalContact(ABPersonRef person, ServiceFinder& services)
    : ContactBase(services), m_pPerson(std::move(person))
{
}

std::string LocalContact::displayName()
{
    std::string name = ABPersonWJHelpers::fullName(*m_pPerson);
    return name.empty() ? ContactBase::displayName() : name;
}

WJPreferredContactNumber& LocalContact::PreferredNumber()
{
    if (!m_pPreferredNumber)
        m_pPreferredNumber = std::make_unique<WJPreferredContactNumber>(m_pPerson, m_Services);
    return *m_pPreferredNumber;
}

bool LocalContact::isFavorite()
{
    FavoritesGateway* favorites = m_Services.favoritesGateway();
    return favorites != nullptr && favorites->verifyIfExists(Favorite(m_pPerson->uniqueId()));
}

void LocalContact::setFavorite(bool favorite)
{
    FavoritesGateway* favorites = m_Services.favoritesGateway();
    if (favorites == nullptr)
        return;
    const Favorite entry(m_pPerson->uniqueId());
    if (favorite)
        favorites->create(entry);
    else
        favorites->remove(entry);
}

std::optional<std::vector<ContactNumber>> LocalContact::contactNumbers()
{
    ABMultiValue phones = ABPersonWJHelpers::phones(*m_pPerson);
    if (phones.empty())
        return std::nullopt;
    std::optional<std::string> preferred = preferredNumber();
    std::vector<ContactNumber> numbers;
    bool found = false;
    for (const auto& entry : phones.entries()) {
        ContactNumber number{entry.value, ABAddressBookWJHelpers::localizedLabel(entry.label), false};
        // Of two equal numbers only the first is the preferred one.
        if (!found && preferred && RemoveCharacters::isEqualToStringIgnoringSpecialCharacters(entry.value, *preferred)) {
            number.isPreferred = true;
            found = true;
        }
        numbers.push_back(std::move(number));
    }
    return numbers;
}

std::optional<std::string> LocalContact::firstName() const { return ABPersonWJHelpers::text(*m_pPerson, kABFirstNameProperty); }
std::optional<std::string> LocalContact::lastName() const { return ABPersonWJHelpers::text(*m_pPerson, kABLastNameProperty); }
std::optional<std::string> LocalContact::companyName() const
{
    return ABPersonWJHelpers::text(*m_pPerson, kABOrganizationProperty);
}

std::optional<std::string> LocalContact::preferredNumber() { return PreferredNumber().phoneNumber(); }

void LocalContact::setPreferredNumber(std::optional<std::string> number) { PreferredNumber().setPhoneNumber(number); }

std::optional<std::string> LocalContact::displayPreferredNumber()
{
    WJPreferredContactNumber& preferred = PreferredNumber();
    std::string label = preferred.phoneLabel().value_or(std::string());
    std::string number = preferred.phoneNumber().value_or(std::string());
    return label + " : " + number;
}

} // namespace Client
