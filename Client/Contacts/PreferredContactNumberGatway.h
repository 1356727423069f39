#pragma once
// The store of each person's preferred phone entry, by the entry's identifier. Main thread only.

#include <cstdint>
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
    // Writes the choice an edit is about to save beside the old one, before the person is saved:
    // it is read back only once the person has its entry, so a crash between the two writes keeps
    // the old choice for the old person. Answers the row's key (0: nothing written); neither the
    // cache nor the delegate hear of it until `setValue` follows the save.
    virtual int64_t stageValue(const ABPersonRef& person, const std::string& phoneIdentifier,
                               const std::string& phoneNumber) = 0;
    // Takes a staged row back when the person's save failed.
    virtual void withdrawStagedValue(int64_t row) = 0;
    virtual PreferredContactNumberGatwayDelegate* delegate() const = 0;
    // Not owned.
    virtual void setDelegate(PreferredContactNumberGatwayDelegate* delegate) = 0;
};

} // namespace Client
