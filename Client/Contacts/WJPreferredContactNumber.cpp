#include "Client/Contacts/WJPreferredContactNumber.h"

#include "Client/Contacts/ABAddressBookWJHelpers.h"
#include "Client/Contacts/ABPersonWJHelpers.h"
#include "Client/Contacts/WJPreferredContactNumberGatwayDelegate.h"

namespace Client {

WJPreferredContactNumber::WJPreferredContactNumber(ABPersonRef person, ServiceFinder& services)
    : m_pPerson(std::move(person)), m_pStore(services.preferredContactNumberGatway()),
      m_Interactor(services.notificationCenter())
{
    m_Interactor.setDelegate(this);
    NotificationCenter& center = services.notificationCenter();
    m_Changed = observe<Note::PreferredContactNumberChanged>(center, [this](const Note::PreferredContactNumberChanged::Payload& p) {
        // Only this person object's changes.
        if (p.object && p.object->get() == m_pPerson.get())
            Clear();
    });
}

void WJPreferredContactNumber::Clear()
{
    m_PhoneNumberIdentifier.reset();
    m_PhoneNumber.reset();
}

std::optional<std::string> WJPreferredContactNumber::phoneNumberIdentifier()
{
    if (!m_PhoneNumberIdentifier) {
        if (m_pStore != nullptr)
            m_PhoneNumberIdentifier = m_pStore->value(m_pPerson);
        if (!m_PhoneNumberIdentifier)
            m_PhoneNumberIdentifier = ABPersonWJHelpers::identifierOfFirstPhoneNumber(*m_pPerson);
    }
    return m_PhoneNumberIdentifier;
}

std::optional<std::string> WJPreferredContactNumber::PhoneNumberUsingPhoneNumberIdentifier()
{
    ABMultiValue phones = ABPersonWJHelpers::phones(*m_pPerson);
    if (auto identifier = phoneNumberIdentifier())
        if (auto value = phones.valueForIdentifier(*identifier))
            return value;
    // The stored entry has gone (or there is no phone at all): the choice goes with it.
    setPhoneNumberIdentifier(std::nullopt);
    return phones.valueAtIndex(0);
}

std::optional<std::string> WJPreferredContactNumber::phoneNumber()
{
    if (!m_PhoneNumber)
        m_PhoneNumber = PhoneNumberUsingPhoneNumberIdentifier();
    return m_PhoneNumber;
}

std::optional<std::string> WJPreferredContactNumber::phoneLabel()
{
    ABMultiValue phones = ABPersonWJHelpers::phones(*m_pPerson);
    if (auto identifier = phoneNumberIdentifier())
        if (auto index = phones.indexForIdentifier(*identifier))
            return ABAddressBookWJHelpers::localizedLabel(*phones.labelAtIndex(*index));
    setPhoneNumberIdentifier(std::nullopt);
    if (auto label = phones.labelAtIndex(0))
        return ABAddressBookWJHelpers::localizedLabel(*label);
    return std::nullopt;
}

void WJPreferredContactNumber::RemoveChoice()
{
    if (m_pStore != nullptr)
        m_pStore->removeValue(m_pPerson);
    Clear();
}

void WJPreferredContactNumber::setPhoneNumberIdentifier(const std::optional<std::string>& identifier)
{
    if (!identifier)
        return RemoveChoice();
    if (identifier == phoneNumberIdentifier())
        return;
    // Only an entry of the person can become the choice.
    auto number = ABPersonWJHelpers::phones(*m_pPerson).valueForIdentifier(*identifier);
    if (!number)
        return;
    m_PhoneNumberIdentifier = identifier;
    m_PhoneNumber = number;
    if (m_pStore != nullptr)
        m_pStore->setValue(m_pPerson, identifier, *number);
}

void WJPreferredContactNumber::setPhoneNumber(const std::optional<std::string>& number)
{
    if (!number)
        return RemoveChoice();
    if (number == phoneNumber())
        return;
    m_PhoneNumber = number;
    m_PhoneNumberIdentifier = ABPersonWJHelpers::identifierOfPhoneNumber(*m_pPerson, *number);
    auto identifier = m_PhoneNumberIdentifier;
    if (m_pStore != nullptr)
        m_pStore->setValue(m_pPerson, identifier, *number);
}

void WJPreferredContactNumber::contactUpdated(const std::string& uniqueId)
{
    if (uniqueId == m_pPerson->uniqueId())
        Clear();
}

} // namespace Client
