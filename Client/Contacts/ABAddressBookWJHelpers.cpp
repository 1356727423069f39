/*
 * Finds the person behind a phone number by trying several forms of it, and writes that person's
 * name into the address of a call's party. Finding and naming are separate steps, which
 * localizeAddress() joins; only the finding reads the book. A conference name is extended rather
 * than replaced.
 */
#include "Client/Contacts/ABAddressBookWJHelpers.h"

#include "Client/AddressBook/ABLabels.h"
#include "Client/Contacts/ABPersonWJHelpers.h"
#include "useragent/StringExtensions.h"

namespace Client {

std::string ABAddressBookWJHelpers::localizedLabel(const std::string& label) { return ABLocalizedPropertyOrLabel(label); }

ABPersonRef ABAddressBookWJHelpers::contactWithPhoneNumber(ABAddressBook& book, const std::string& number)
{
    if (number.empty())
        return nullptr;
    auto element = ABPerson::searchElementForProperty(kABPhoneProperty, {}, {}, number, kABEqual);
    auto found = book.recordsMatchingSearchElement(*element);
    return found.empty() ? nullptr : found.front();
}

ABPersonRef ABAddressBookWJHelpers::contactForNumber(ABAddressBook& book, const std::string& number,
                                                     const Normalizer& toE164)
{
    if (auto person = contactWithPhoneNumber(book, number))
        return person;
    // A form the number already had found nobody a moment ago: the book is not asked again.
    const std::string plain = RemoveCharacters::removeSpecialCharacters(number);
    if (plain != number)
        if (auto person = contactWithPhoneNumber(book, plain))
            return person;
    if (!toE164)
        return nullptr;
    // Made from the number as given, not from the stripped form, and searched only if it differs
    // from both forms already tried.
    const std::string e164 = toE164(number);
    return e164 != number && e164 != plain ? contactWithPhoneNumber(book, e164) : nullptr;
}

ABPersonRef ABAddressBookWJHelpers::personForNumbers(ABAddressBook& book, const std::string& dialed,
                                                     const std::string& extension, const Normalizer& toE164)
{
    ABPersonRef person = contactForNumber(book, dialed, toE164);
    // The extension goes through the same tries, but not when it equals the dialled number, which
    // has just found nobody.
    if (!person && dialed != extension)
        person = contactForNumber(book, extension, toE164);
    return person;
}

void ABAddressBookWJHelpers::localizeAddress(ABAddressBook& book, AddressOfRecord& address, const Normalizer& toE164)
{
    nameAddress(address, personForNumbers(book, address.dialedNumber(), address.extension(), toE164));
}

void ABAddressBookWJHelpers::nameAddress(AddressOfRecord& address, const ABPersonRef& person)
{
    const std::string extension = address.extension();
    std::string name;
    if (person) {
        name = RemoveCharacters::trim(ABPersonWJHelpers::fullName(*person));
        // A person whose name is blank is shown by the extension.
        if (name.empty())
            name = RemoveCharacters::trim(extension);
    } else if (address.isConferenceDisplayName()) {
        name = RemoveCharacters::trim(extension);
    } else {
        // An ordinary party without a person keeps its name; a conference gets the extension
        // instead.
        return;
    }
    if (address.isConferenceDisplayName()) {
        // A second look-up of the same call finds its own suffix and leaves the name alone.
        const std::string& current = address.displayName();
        // With "Sales / Ann Lee" and the name "Ann Lee", the last seven characters match and
        // nothing is added. The size test comes first so that the subtraction cannot wrap below
        // zero. An empty name matches as well, so no bare separator is appended.
        if (current.size() >= name.size() && current.compare(current.size() - name.size(), name.size(), name) == 0)
            return;
        const std::string joined = current + " / " + name;
        address.setDisplayNameSetByServer(joined);
        address.setDisplayName(joined);
        return;
    }
    address.setDisplayName(name);
}

} // namespace Client
