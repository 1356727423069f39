#include "Client/Contacts/ContactCallParty.h"

#include "Client/Contacts/AddressOfRecordLocalContact.h"

namespace Client {

void ContactCallParty::localizeRemoteAddress(const WJCallRef& call)
{
    if (call && call->remoteAddress())
        AddressOfRecordLocalContact::localizeAddress(*call->remoteAddress());
}

} // namespace Client
