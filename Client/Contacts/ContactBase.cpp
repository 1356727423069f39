/*
 * Builds the one display name for a contact from whichever names it has.
 */
#include "Client/Contacts/ContactBase.h"

#include "useragent/StringExtensions.h"

namespace Client {

std::string ContactBase::displayName()
{
    // A missing name becomes an empty string, so absent and blank are treated alike: first " Ann
    // ", no last name, gives "Ann" even when a company is set.
    auto trimmed = [](const std::optional<std::string>& s) { return s ? RemoveCharacters::trim(*s) : std::string(); };
    std::string first = trimmed(firstName()), last = trimmed(lastName()), company = trimmed(companyName());
    if (!first.empty())
        return last.empty() ? first : first + " " + last;
    if (!last.empty())
        return last;
    if (!company.empty())
        return company;
    return m_Services.localizer().localizedString("kNoName", Localizer::kMainTable);
}

} // namespace Client
