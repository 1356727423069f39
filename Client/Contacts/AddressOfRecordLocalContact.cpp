/*
 * Looks up the person of a number in the shared address book and writes the local name into a
 * call's address. Both functions fetch the shared book anew on each call and pass the E.164
 * normaliser to the lookup as a callable.
 */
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
    ABAddressBook* book = ABAddressBook::sharedAddressBook();
    ABPersonRef person = book ? ABAddressBookWJHelpers::personForNumbers(*book, address.dialedNumber(), address.extension(),
                                                                         [](const std::string& n) {
                                                                             return AddressOfRecord::normalizeAddresstoE164(n);
                                                                         })
                              : nullptr;
    // Called with a null person too, when there is no book or no match, because a conference name
    // is changed even then.
    ABAddressBookWJHelpers::nameAddress(address, person);
}

} // namespace Client
