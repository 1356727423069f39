#pragma once
// The address book look-ups of the contacts interface: a label's text, the person with a phone
// number exactly as written, and the three tries by which a call's far party is found.

#include <functional>
#include <string>

#include "Client/AddressBook/ABAddressBook.h"
#include "useragent/Calls/AddressOfRecord.h"

namespace Client {

class ABAddressBookWJHelpers {
public:
    // The label's text for display (ABLocalizedPropertyOrLabel).
    static std::string localizedLabel(const std::string& label);
    // The first person with a phone entry equal to the number, formatting characters included;
    // none for an empty number (no search is made).
    static ABPersonRef contactWithPhoneNumber(ABAddressBook& book, const std::string& number);
    // The number as it is, then without special characters, then in E.164 form (by the given
    // normalisation): the first try that finds a person wins.
    using Normalizer = std::function<std::string(const std::string&)>;
    static ABPersonRef contactForNumber(ABAddressBook& book, const std::string& number, const Normalizer& toE164);
    // Gives a party the full name of its person in the book (found by the dialled number, then the
    // extension); a conference name keeps the server's name before " / ". Unchanged without a person.
    static void localizeAddress(ABAddressBook& book, AddressOfRecord& address, const Normalizer& toE164);
    // The two halves of it, for a book read on another thread: the person (by the dialled number,
    // then the extension when it differs), and the name that person (or none) gives the party.
    static ABPersonRef personForNumbers(ABAddressBook& book, const std::string& dialed, const std::string& extension,
                                        const Normalizer& toE164);
    static void nameAddress(AddressOfRecord& address, const ABPersonRef& person);
};

} // namespace Client
