#pragma once
// A self-contained, synchronous directory search for the call-transfer window: it opens its own
// connection (as LDAPConnection opens every one), searches once and closes, and answers the
// entries as persons in memory, never added to the address book. It blocks its caller for at most
// the connection time-outs plus the search's time limit and margin.

#include <string>
#include <vector>

#include "Client/AddressBook/ABPerson.h"
#include "Client/Contacts/ContactSearchError.h"
#include "Client/Contacts/LDAPCredentials.h"
#include "Client/platform/Localizer.h"

namespace Client {

class WJLDAPConnector {
public:
    static constexpr const char* kErrorDomain = "LDAP";

    // The filter for a name: its first two words (split at single blanks), each escaped.
    static std::string makeQueryUsingName(const std::string& name);

    // Empty, with the error when asked for, on any failure.
    static std::vector<ABPersonRef> searchWithQuery(const std::string& query, ContactSearchError* error,
                                                    const LDAPCredentials& credentials, const Localizer& texts);
    static std::vector<ABPersonRef> searchWithQuery(const std::string& query, ContactSearchError* error,
                                                    const LDAPSettings& settings, const Localizer& texts);

    static std::string mobilePhoneLabel(const Localizer& texts);
    static std::string homeFaxLabel(const Localizer& texts);
    static std::string workPhoneLabel(const Localizer& texts);
    static std::string workEmailLabel(const Localizer& texts);
};

// The label of a directory attribute from the labels table ("AddressBookLabels"); empty when the
// attribute carries none.
std::string LDAPAttributeLabel(const std::string& attribute, const Localizer& texts);

} // namespace Client
