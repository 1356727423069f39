#include "Client/Contacts/LDAPSearchResultTranslator.h"

namespace Client {

std::shared_ptr<EnterpriseContact> LDAPSearchResultTranslator::translateContactInfoToContact(
    const LDAPEntryInformation& info, ServiceFinder& services)
{
    auto contact = std::make_shared<EnterpriseContact>(services);
    contact->setFirstName(info.givenName);
    contact->setLastName(info.sn);
    contact->setContactNumbers(contactNumbersFromInfo(info));
    return contact;
}

std::optional<std::vector<ContactNumber>> LDAPSearchResultTranslator::contactNumbersFromInfo(
    const LDAPEntryInformation& info)
{
    if (info.phoneNumbers.empty())
        return std::nullopt;
    std::vector<ContactNumber> numbers = info.phoneNumbers;
    // The untranslated "work" is compared, so a translated label leaves the first number preferred.
    size_t preferred = 0;
    for (size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i].phoneLabel && *numbers[i].phoneLabel == "work") {
            preferred = i;
            break;
        }
    numbers[preferred].isPreferred = true;
    return numbers;
}

} // namespace Client
