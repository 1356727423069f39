#pragma once
// Told by the preferred-number store after every change of a person's choice.

#include "Client/AddressBook/ABPerson.h"

namespace Client {

class PreferredContactNumberGatwayDelegate {
public:
    virtual ~PreferredContactNumberGatwayDelegate() = default;
    virtual void preferredContactNumberChanged(const ABPersonRef& person) = 0;
};

} // namespace Client
