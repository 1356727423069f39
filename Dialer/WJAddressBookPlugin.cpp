#include "Dialer/WJAddressBookPlugin.h"

#include <syslog.h>

#include "Client/AddressBook/ABPerson.h"
#include "Client/AddressBook/ABSearchElement.h"
#include "Dialer/ApplicationLauncher.h"
#include "Dialer/DialerBus.h"
#include "Dialer/DialerLog.h"
#include "Dialer/TelLink.h"

using namespace Client;

namespace Dialer {

namespace {

std::string TextOf(const ABPerson& person, const char* property)
{
    ABValue value = person.valueForProperty(property);
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr ? *text : std::string();
}

} // namespace

WJAddressBookPlugin::WJAddressBookPlugin(DialerBus& bus, ApplicationLauncher& launcher,
                                         std::function<ABAddressBook*()> addressBook)
    : m_Bus(bus), m_Launcher(launcher), m_AddressBook(std::move(addressBook))
{
}

void WJAddressBookPlugin::performActionForNumber(const std::string& number)
{
    std::optional<std::string> name = fullNameWithPhoneNumber(number);
    m_bShouldDial = true;
    m_LastPhoneNumber = number;
    m_LastFullName = std::move(name);
    if (isOrsavelRunning()) {
        logLine(LOG_INFO, "Orsavel is running; requesting immediate dial.");
        postNotificationRequestToDial();
        return;
    }
    logLine(LOG_INFO, "Launching Orsavel to dial.");
    std::string why;
    if (!m_Launcher.launch(&why))
        logLine(LOG_ERR, "Could not start %s: %s", m_Launcher.program().c_str(), why.c_str());
}

void WJAddressBookPlugin::workspaceDidLaunchApplication()
{
    if (!m_bShouldDial)
        return;
    logLine(LOG_INFO, "Received notification that Orsavel is running.");
    postNotificationRequestToDial();
}

bool WJAddressBookPlugin::isOrsavelRunning()
{
    bool failed = false;
    bool running = m_Bus.applicationHasOwner(&failed);
    if (failed)
        logLine(LOG_WARNING, "The session bus did not say whether Orsavel runs.");
    logLine(LOG_INFO, running ? "Orsavel is running." : "Orsavel is not running.");
    return running;
}

void WJAddressBookPlugin::postNotificationRequestToDial()
{
    if (!m_bShouldDial)
        return;
    // The application takes a text in both places: a missing name goes as an empty one.
    std::string name = nameForApplication(m_LastFullName.value_or(std::string()));
    logLine(LOG_INFO, "Requesting Orsavel to dial name '%s' at '%s'", name.c_str(), m_LastPhoneNumber.c_str());
    std::string why;
    if (!m_Bus.postDial(m_LastPhoneNumber, name, &why)) {
        logLine(LOG_ERR, "Orsavel did not take the dial request: %s", why.c_str());
        m_bPostFailed = true;
    }
    m_bShouldDial = false;
    m_LastPhoneNumber.clear();
    m_LastFullName.reset();
}

ABPersonRef WJAddressBookPlugin::contactWithPhoneNumber(const std::string& number)
{
    if (number.empty())
        return nullptr;
    ABAddressBook* book = m_AddressBook ? m_AddressBook() : nullptr;
    if (book == nullptr)
        return nullptr;
    auto element = ABPerson::searchElementForProperty(kABPhoneProperty, "", "", number, kABEqual);
    std::vector<ABPersonRef> found = book->recordsMatchingSearchElement(*element);
    return found.empty() ? nullptr : found.front();
}

std::optional<std::string> WJAddressBookPlugin::fullNameWithPhoneNumber(const std::string& number)
{
    ABPersonRef person = contactWithPhoneNumber(number);
    if (!person)
        return number;
    std::string first = TextOf(*person, kABFirstNameProperty);
    std::string last = TextOf(*person, kABLastNameProperty);
    if (!first.empty() || !last.empty())
        return first + " " + last;
    ABValue organization = person->valueForProperty(kABOrganizationProperty);
    if (const auto* text = std::get_if<std::string>(&organization))
        return *text;
    return std::nullopt;
}

} // namespace Dialer
