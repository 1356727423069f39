#include "Client/Contacts/EnterpriseContact.h"

namespace Client {

std::optional<std::string> EnterpriseContact::preferredNumber()
{
    // The first call keeps the first number; the search's own preferred marks are not read.
    if (!m_PreferredNumber && m_ContactNumbers && !m_ContactNumbers->empty())
        m_PreferredNumber = m_ContactNumbers->front().phoneNumber;
    return m_PreferredNumber;
}

std::optional<std::string> EnterpriseContact::displayPreferredNumber()
{
    std::string label, number;
    if (m_ContactNumbers && !m_ContactNumbers->empty()) {
        label = m_ContactNumbers->front().phoneLabel.value_or(std::string());
        number = m_ContactNumbers->front().phoneNumber;
    }
    return label + " : " + number;
}

} // namespace Client
