#pragma once
// A group's name and its order in the group list.

#include <optional>
#include <string>

#include "Client/AddressBook/ABGroup.h"

namespace Client {

class ABGroupWJHelpers {
public:
    static std::optional<std::string> name(const ABGroup& group);
    // The names compared without regard to case (no name as the empty text).
    static int compareName(const ABGroup& group, const ABGroup& other);
};

} // namespace Client
