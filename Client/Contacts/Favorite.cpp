/*
 * Looks the unique ID up in the shared address book on each call, so a name follows the current
 * record and nothing is cached here.
 */
#include "Client/Contacts/Favorite.h"

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Contacts/ABPersonWJHelpers.h"
#include "useragent/StringExtensions.h"

namespace Client {

ABPersonRef Favorite::person() const
{
    ABAddressBook* book = ABAddressBook::sharedAddressBook();
    if (book == nullptr)
        return nullptr;
    auto record = book->recordForUniqueId(uniqueID);
    // A record that is not a person counts as none; the check also makes the cast valid.
    return record && record->isPerson() ? std::static_pointer_cast<ABPerson>(record) : nullptr;
}

std::string Favorite::fullName(const Localizer& texts) const
{
    ABPersonRef p = person();
    std::string name = p ? RemoveCharacters::trim(ABPersonWJHelpers::fullName(*p)) : std::string();
    return name.empty() ? texts.localizedString("kNoName", Localizer::kMainTable) : name;
}

} // namespace Client
