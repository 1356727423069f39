#pragma once
// The store of each person's preferred phone entry, by the entry's identifier. Main thread only.

#include <optional>
#include <string>

#include "Client/AddressBook/ABPerson.h"
#include "Client/Contacts/PreferredContactNumberGatwayDelegate.h"

namespace Client {

class PreferredContactNumberGatway {
public:
    virtual ~PreferredContactNumberGatway() = default;
    // The person's choice becomes the entry of that identifier (none: no entry matched the number).
    virtual void setValue(const ABPersonRef& person, const std::optional<std::string>& phoneIdentifier,
                          const std::string& phoneNumber) = 0;
    // The stored identifier; none when the person has no choice.
    virtual std::optional<std::string> value(const ABPersonRef& person) = 0;
    virtual void removeValue(const ABPersonRef& person) = 0;
    virtual PreferredContactNumberGatwayDelegate* delegate() const = 0;
    // Not owned.
    virtual void setDelegate(PreferredContactNumberGatwayDelegate* delegate) = 0;
};

} // namespace Client
