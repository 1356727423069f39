#include "Client/Contacts/ABAddressBookWJHelpers.h"

#include "Client/AddressBook/ABLabels.h"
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
    if (auto person = contactWithPhoneNumber(book, RemoveCharacters::removeSpecialCharacters(number)))
        return person;
    return toE164 ? contactWithPhoneNumber(book, toE164(number)) : nullptr;
}

} // namespace Client
