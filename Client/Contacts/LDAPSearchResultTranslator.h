#pragma once
// One directory entry as a contact: the names and numbers a search gathered from it, the
// preferred number marked (the first "work" number, else the first). Main thread only (the
// contact is a main-thread object); the entry's information is plain data that any thread fills.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Client/Contacts/ContactNumber.h"
#include "Client/Contacts/EnterpriseContact.h"

namespace Client {

struct LDAPEntryInformation {
    std::optional<std::string> givenName;
    std::optional<std::string> sn;
    std::vector<ContactNumber> phoneNumbers;  // kPhoneNumberList
};

class LDAPSearchResultTranslator {
public:
    static std::shared_ptr<EnterpriseContact> translateContactInfoToContact(const LDAPEntryInformation& info,
                                                                            ServiceFinder& services);
    // None when the entry has no numbers.
    static std::optional<std::vector<ContactNumber>> contactNumbersFromInfo(const LDAPEntryInformation& info);
};

} // namespace Client
