#pragma once
// One favourite: the unique ID of an address book person (and an index that the store neither
// sets nor reads).

#include <string>

#include "Client/AddressBook/ABPerson.h"
#include "Client/platform/Localizer.h"

namespace Client {

class Favorite {
public:
    Favorite() = default;
    explicit Favorite(std::string uniqueID) : uniqueID(std::move(uniqueID)) {}

    // The person of the shared address book; none once the person is gone.
    ABPersonRef person() const;
    // The person's full name trimmed, or the localised "kNoName" when that is empty or the person
    // is gone.
    std::string fullName(const Localizer& texts) const;

    std::string uniqueID;
    unsigned index = 0;
};

} // namespace Client
