/*
 * Reads a group's name through the text look-up used for persons, and orders two groups by their
 * folded names, with nameless groups first.
 */
#include "Client/Contacts/ABGroupWJHelpers.h"

#include "Client/AddressBook/ABTextFold.h"
#include "Client/Contacts/ABPersonWJHelpers.h"

namespace Client {

std::optional<std::string> ABGroupWJHelpers::name(const ABGroup& group)
{
    return ABPersonWJHelpers::text(group, kABGroupNameProperty);
}

int ABGroupWJHelpers::compareName(const ABGroup& group, const ABGroup& other)
{
    int c = ABTextFold::fold(name(group).value_or(std::string())).compare(ABTextFold::fold(name(other).value_or(std::string())));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace Client
