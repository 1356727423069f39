#pragma once
// Reading a record's values in the address book tests.

#include <string>

#include "Client/AddressBook/ABRecord.h"

namespace AddressBookTest {

// The text of a property, or "<none>".
inline std::string Text(const Client::ABRecord& r, const char* property)
{
    auto value = r.valueForProperty(property);
    const auto* s = std::get_if<std::string>(&value);
    return s ? *s : std::string("<none>");
}

// The values of a multi-valued property, none when it holds something else.
inline Client::ABMultiValue Multi(const Client::ABRecord& r, const char* property)
{
    auto value = r.valueForProperty(property);
    const auto* m = std::get_if<Client::ABMultiValue>(&value);
    return m ? *m : Client::ABMultiValue();
}

} // namespace AddressBookTest
