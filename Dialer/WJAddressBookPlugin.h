#pragma once
// "Dial with Orsavel": one pending dial request (number, name, whether it waits), sent to the
// application at once when it runs, otherwise after launching it, when the bus reports that the
// application's name has an owner. A new request replaces the waiting one. The name is the one of
// the first person of the address book whose phone number equals the number exactly.

#include <functional>
#include <optional>
#include <string>

#include "Client/AddressBook/ABAddressBook.h"

namespace Dialer {

class ApplicationLauncher;
class DialerBus;

class WJAddressBookPlugin {
public:
    // The book is asked for on the first look-up; null when there is none.
    WJAddressBookPlugin(DialerBus& bus, ApplicationLauncher& launcher,
                        std::function<Client::ABAddressBook*()> addressBook);

    // The user chose the number.
    void performActionForNumber(const std::string& number);
    // The application's name gained an owner.
    void workspaceDidLaunchApplication();

    bool isOrsavelRunning();
    void postNotificationRequestToDial();

    Client::ABPersonRef contactWithPhoneNumber(const std::string& number);
    // The number itself when no person has it; none when the person has neither a name nor an
    // organisation.
    std::optional<std::string> fullNameWithPhoneNumber(const std::string& number);

    const std::string& lastPhoneNumber() const { return m_LastPhoneNumber; }
    const std::optional<std::string>& lastFullName() const { return m_LastFullName; }
    bool shouldDial() const { return m_bShouldDial; }
    // A request was sent but not taken: refused, or not answered in time.
    bool postFailed() const { return m_bPostFailed; }

private:
    DialerBus& m_Bus;
    ApplicationLauncher& m_Launcher;
    std::function<Client::ABAddressBook*()> m_AddressBook;

    std::string m_LastPhoneNumber;
    std::optional<std::string> m_LastFullName;
    bool m_bShouldDial = false;
    bool m_bPostFailed = false;
};

} // namespace Dialer
