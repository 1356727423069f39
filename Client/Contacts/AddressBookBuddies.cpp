/*
 * Gathers the SIP addresses among the phone numbers in the address book and hands them to the user
 * agent as the contacts to watch. The constructor subscribes to both change notifications before
 * its first update(), and later notifications only post a deferred update() to the run loop. The
 * static functions work without an instance: they reduce the presences of several addresses to one
 * and turn that into text.
 */
#include "Client/Contacts/AddressBookBuddies.h"

#include <cctype>

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Contacts/ABPersonWJHelpers.h"
#include "useragent/UserAgent.h"

namespace Client {

namespace {

bool IsSipAddress(const std::string& value)
{
    std::string head;
    for (size_t i = 0; i < value.size() && i < 5; ++i)
        head += static_cast<char>(std::tolower(static_cast<unsigned char>(value[i])));
    const bool sip = head.rfind("sip:", 0) == 0 || head.rfind("sips:", 0) == 0;
    return sip && value.find('@') != std::string::npos;
}

// Busy outranks Away here, and Unknown ranks 0, so every known presence beats it in presenceOf().
int Rank(WJPresence presence)
{
    switch (presence) {
    case WJPresence::Available: return 4;
    case WJPresence::Busy: return 3;
    case WJPresence::Away: return 2;
    case WJPresence::Offline: return 1;
    case WJPresence::Unknown: break;
    }
    return 0;
}

} // namespace

AddressBookBuddies::AddressBookBuddies(UserAgent& agent, NotificationCenter& center, RunLoop& loop)
    : m_Agent(agent), m_Loop(loop)
{
    observeEach<Note::ABDatabaseChangedNotification, Note::ABDatabaseChangedExternallyNotification>(
        center, m_Observers, [this] {
            // A save of many records reports each one: the list goes once, after the batch.
            if (m_bPosted)
                return;
            m_bPosted = true;
            // The posted task can run after this object is gone. It holds the flag weakly and
            // tests it before it touches a member.
            m_Loop.post([this, alive = std::weak_ptr<bool>(m_pAlive)] {
                if (alive.expired())
                    return;
                // Cleared before update(), so that a change reported during the update posts
                // another one.
                m_bPosted = false;
                update();
            });
        });
    update();
}

AddressBookBuddies::~AddressBookBuddies() { m_pAlive.reset(); }

void AddressBookBuddies::update()
{
    // A person with two SIP addresses gives two entries of the same name. Without an address book
    // the agent still gets a list, an empty one.
    WJBuddyList buddies;
    if (ABAddressBook* book = ABAddressBook::sharedAddressBook())
        for (const ABPersonRef& person : book->people())
            for (const std::string& address : sipAddresses(*person))
                buddies.push_back({address, ABPersonWJHelpers::fullName(*person), true});
    m_Agent.setWatchedContacts(buddies);
}

std::vector<std::string> AddressBookBuddies::sipAddresses(const ABPerson& person)
{
    std::vector<std::string> addresses;
    const ABMultiValue phones = ABPersonWJHelpers::phones(person);
    for (size_t i = 0; i < phones.count(); ++i)
        if (auto value = phones.valueAtIndex(i); value && IsSipAddress(*value))
            addresses.push_back(*value);
    return addresses;
}

WJPresence AddressBookBuddies::presenceOf(UserAgent* agent, const std::vector<std::string>& addresses)
{
    // Away, Busy, Offline rank 2, 3, 1 and give Busy. A null agent gives Unknown.
    WJPresence best = WJPresence::Unknown;
    if (agent == nullptr)
        return best;
    for (const std::string& address : addresses) {
        const WJPresence presence = agent->presenceOfAddress(address);
        if (Rank(presence) > Rank(best))
            best = presence;
    }
    return best;
}

std::string AddressBookBuddies::presenceText(WJPresence presence, const Localizer* texts)
{
    const char* key = nullptr;
    switch (presence) {
    case WJPresence::Available: key = "Available"; break;
    case WJPresence::Away: key = "Away"; break;
    case WJPresence::Busy: key = "Busy"; break;
    case WJPresence::Offline: key = "Offline"; break;
    case WJPresence::Unknown: return "";
    }
    // Unknown has returned by now, so the key is set; without a localizer the key itself is the
    // text.
    return texts ? texts->localizedString(key, Localizer::kMainTable) : key;
}

} // namespace Client
