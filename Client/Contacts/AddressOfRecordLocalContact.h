#pragma once
// The address book's side of a call's far party: the person of a number, found in three tries, and
// the party's name as the book has it, which the user-agent delegate, the call controls and the
// search field set on every call they show. Main thread only.

#include <string>

#include "Client/AddressBook/ABPerson.h"
#include "useragent/Calls/AddressOfRecord.h"

namespace Client {

class AddressOfRecordLocalContact {
public:
    // The shared address book's person for the number: as written, without special characters,
    // then in E.164 form by the dialling rules; none when none has it or there is no address book.
    static ABPersonRef contactForAddress(const std::string& number);
    // The display name becomes the name of the person of the dialled number (or of the extension
    // when that differs); a conference name keeps the server's part and gets " / " and the local
    // name, in the server's name too. Unchanged when nobody is found and it is no conference name.
    static void localizeAddress(AddressOfRecord& address);
};

} // namespace Client
