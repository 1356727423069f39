#pragma once
// The address book's people whose phone numbers are SIP addresses ("sip:bob@example.com") are
// watched: the user agent is given their addresses when this is made and again after every change
// of the address book (once per batch of changes). The presence texts of the lists come from here
// too. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "Client/AddressBook/ABPerson.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/Notifications.h"
#include "Client/platform/RunLoop.h"
#include "useragent/UserAgentTypes.h"

class UserAgent;

namespace Client {

class AddressBookBuddies {
public:
    AddressBookBuddies(UserAgent& agent, NotificationCenter& center, RunLoop& loop);
    ~AddressBookBuddies();
    AddressBookBuddies(const AddressBookBuddies&) = delete;
    AddressBookBuddies& operator=(const AddressBookBuddies&) = delete;

    // Hands the current list to the user agent now.
    void update();

    // The person's phone numbers that are SIP addresses, in their order.
    static std::vector<std::string> sipAddresses(const ABPerson& person);
    // The best presence of the addresses; Unknown when none has any.
    static WJPresence presenceOf(UserAgent* agent, const std::vector<std::string>& addresses);
    // The list's text for a presence: empty for Unknown.
    static std::string presenceText(WJPresence presence, const Localizer* texts);

private:
    UserAgent& m_Agent;
    RunLoop& m_Loop;
    std::vector<ObserverToken> m_Observers;
    bool m_bPosted = false;
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

} // namespace Client
