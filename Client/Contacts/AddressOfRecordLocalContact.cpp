#include "Client/Contacts/AddressOfRecordLocalContact.h"

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Contacts/ABAddressBookWJHelpers.h"
#include "Client/Contacts/ABPersonWJHelpers.h"
#include "useragent/StringExtensions.h"

namespace Client {

ABPersonRef AddressOfRecordLocalContact::contactForAddress(const std::string& number)
{
    ABAddressBook* book = ABAddressBook::sharedAddressBook();
    if (book == nullptr)
        return nullptr;
    return ABAddressBookWJHelpers::contactForNumber(
        *book, number, [](const std::string& n) { return AddressOfRecord::normalizeAddresstoE164(n); });
}

void AddressOfRecordLocalContact::localizeAddress(AddressOfRecord& address)
{
    const std::string dialed = address.dialedNumber();
    const std::string extension = address.extension();
    ABPersonRef person = contactForAddress(dialed);
    if (!person && dialed != extension)
        person = contactForAddress(extension);
    const bool conference = address.isConferenceDisplayName();
    if (!person && !conference)
        return;
    std::string name = person ? RemoveCharacters::trim(ABPersonWJHelpers::fullName(*person)) : std::string();
    if (name.empty())
        name = RemoveCharacters::trim(extension);
    if (!conference) {
        address.setDisplayName(name);
        return;
    }
    // A second look-up of the same call finds its own suffix and leaves the name alone.
    const std::string& current = address.displayName();
    if (current.size() >= name.size() && current.compare(current.size() - name.size(), name.size(), name) == 0)
        return;
    const std::string combined = current + " / " + name;
    address.setDisplayNameSetByServer(combined);
    address.setDisplayName(combined);
}

} // namespace Client
