#pragma once
// How a contact search reports a failure: a domain, a code (100 settings, 101 connection, 102
// search, 200 no address book) and texts keyed as the results list reads them; the user sees the
// description.

#include <map>
#include <string>

namespace Client {

struct ContactSearchError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
    // kLDAPKeyInformationalMessage, kLDAPKeyQuery.
    std::map<std::string, std::string> userInfo;
};

} // namespace Client
