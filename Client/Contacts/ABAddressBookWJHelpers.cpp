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
    const std::string e164 = toE164(number);
    return e164 != number && e164 != plain ? contactWithPhoneNumber(book, e164) : nullptr;
}

void ABAddressBookWJHelpers::localizeAddress(ABAddressBook& book, AddressOfRecord& address, const Normalizer& toE164)
{
    const std::string dialed = address.dialedNumber(), extension = address.extension();
    ABPersonRef person = contactForNumber(book, dialed, toE164);
    if (!person && dialed != extension)
        person = contactForNumber(book, extension, toE164);
    std::string name;
    if (person) {
        name = RemoveCharacters::trim(ABPersonWJHelpers::fullName(*person));
        if (name.empty())
            name = RemoveCharacters::trim(extension);
    } else if (address.isConferenceDisplayName()) {
        name = RemoveCharacters::trim(extension);
    } else {
        return;
    }
    if (address.isConferenceDisplayName()) {
        const std::string& current = address.displayName();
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
