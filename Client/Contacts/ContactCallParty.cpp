/*
 * Names a call's far party from the address book, at once or through a look-up on the store
 * worker. The worker's answer comes back through Answered, which checks that the call still exists
 * and has the same numbers before it writes the name. The person found is kept per call, so the
 * next request can show the name while the book is read again.
 */
#include "Client/Contacts/ContactCallParty.h"

#include "Client/Contacts/ABAddressBookWJHelpers.h"
#include "Client/Contacts/AddressBookReads.h"
#include "Client/Contacts/AddressOfRecordLocalContact.h"
#include "Client/platform/Notifications.h"

namespace Client {

void ContactCallParty::localizeRemoteAddress(const WJCallRef& call)
{
    if (!call || !call->remoteAddress())
        return;
    StoreWorker* worker = m_Env.worker ? m_Env.worker() : nullptr;
    if (!worker || !ABAddressBook::sharedAddressBook()) {
        AddressOfRecordLocalContact::localizeAddress(*call->remoteAddress());
        return;
    }
    AddressOfRecord& address = *call->remoteAddress();
    const std::string dialed = address.dialedNumber(), extension = address.extension();
    // Entries are keyed by the call's bare address, which a new call may reuse, so those of ended
    // calls go before the search.
    for (auto it = m_Found.begin(); it != m_Found.end();)
        it = it->second.call.expired() ? m_Found.erase(it) : std::next(it);
    if (auto it = m_Found.find(call.get()); it != m_Found.end() && it->second.dialed == dialed &&
                                            it->second.extension == extension)
        ABAddressBookWJHelpers::nameAddress(address, it->second.person);
    // The answer may come after this object or the call is gone: the shared flag guards the first,
    // the weak pointer the second without keeping the call alive.
    AddressBookReads::personForNumbers(
        *worker, m_Env.main, dialed, extension,
        [this, alive = m_pAlive, weak = std::weak_ptr<WJCall>(call), dialed, extension](ABPersonRef person) {
            if (*alive)
                Answered(weak, dialed, extension, std::move(person));
        });
}

void ContactCallParty::Answered(const std::weak_ptr<WJCall>& weak, const std::string& dialed,
                                const std::string& extension, ABPersonRef person)
{
    WJCallRef call = weak.lock();
    if (!call || !call->remoteAddress())
        return;
    AddressOfRecord& address = *call->remoteAddress();
    // The party changed meanwhile: its own look-up names it.
    if (address.dialedNumber() != dialed || address.extension() != extension)
        return;
    m_Found[call.get()] = Found{weak, dialed, extension, person};
    // The names before and after are compared, so an answer that changes nothing posts nothing.
    const std::string name = address.displayName(), server = address.displayNameSetByServer();
    ABAddressBookWJHelpers::nameAddress(address, person);
    if (!m_Env.center || (address.displayName() == name && address.displayNameSetByServer() == server))
        return;
    Note::CallUpdated::post(*m_Env.center, {.object = call});
}

} // namespace Client
