#pragma once
// The stored scope value (0 to 8, the tags of the preferences' pop-up) as the library's scope.

#include <cstdint>
#include <iterator>

#include "Client/Contacts/LDAPConstants.h"

namespace Client {

class LDAPScopeTranslator {
public:
    static int translateWJLDAPScopeToLDAPScope(int64_t stored)
    {
        if (stored < 0 || stored >= static_cast<int64_t>(std::size(kLDAPScopeTable)))
            return -1;
        return kLDAPScopeTable[stored];
    }
};

} // namespace Client
