#include "Client/NetworkAvailability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

bool NetworkAvailabilityChecker::isNetworkInterfaceAvailableWithIPAddress(const std::string& address)
{
    const auto active = activeNetworkInterfaces();
    return active && std::find(active->begin(), active->end(), address) != active->end();
}

int NetworkAvailabilityChecker::activeNetworkInterfaceCount()
{
    const auto active = activeNetworkInterfaces();
    return active ? int(active->size()) : 0;
}

std::optional<std::string> NetworkAvailabilityChecker::firstActiveNetworkInterface()
{
    const auto active = activeNetworkInterfaces();
    if (!active || active->empty())
        return std::nullopt;
    return active->front();
}

std::optional<std::vector<std::string>> WJNetworkAvailabilityChecker::activeNetworkInterfaces()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<std::string> active;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        // The kernel keeps the addresses of an interface that is down or has lost its carrier; such
        // an address carries nothing.
        if ((i->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            active.emplace_back(text);
    }
    ::freeifaddrs(list);
    return active;
}

WJNetworkAvailability::WJNetworkAvailability(RunLoop& loop, std::unique_ptr<NetworkAvailabilityChecker> checker)
    : m_Loop(loop), m_pNetworkAvailabilityChecker(std::move(checker))
{
}

WJNetworkAvailability::~WJNetworkAvailability()
{
    if (m_bScheduled)
        stopMonitoring();
}

int WJNetworkAvailability::Count() { return m_pNetworkAvailabilityChecker->activeNetworkInterfaceCount(); }

bool WJNetworkAvailability::startMonitoring()
{
    if (m_NetworkAvailabilityTimer && m_bScheduled)
        return true;
    m_NetworkAvailabilityTimer = m_Loop.scheduleTimer(kPollInterval, true, [this] { NetworkCheckingTimerFired(); });
    m_bScheduled = true;
    m_LocalAddress.reset();
    m_nOldNumberOfActiveInterface = m_nNumberOfActiveInterface = Count();
    return true;
}

void WJNetworkAvailability::stopMonitoring()
{
    if (m_NetworkAvailabilityTimer)
        m_Loop.invalidateTimer(*m_NetworkAvailabilityTimer);
    m_NetworkAvailabilityTimer.reset();
    m_bScheduled = false;
    m_LocalAddress.reset();
}

bool WJNetworkAvailability::changeMonitoring(const std::string& address)
{
    const std::string trimmed = RemoveCharacters::trim(address);
    in_addr parsed{};
    // IPv4 only, as the poll counts only IPv4 addresses.
    const bool valid = !trimmed.empty() && ::inet_pton(AF_INET, trimmed.c_str(), &parsed) == 1 &&
                       m_pNetworkAvailabilityChecker->isNetworkInterfaceAvailableWithIPAddress(address);
    if (!valid) {
        WJCoreLogger::logWarnInMethod("WJNetworkAvailability::changeMonitoring",
                                      "Can't change monitoring to invalid local network interface IP Address [%s]",
                                      address.c_str());
        return false;
    }
    WJCoreLogger::logTraceInMethod("WJNetworkAvailability::changeMonitoring",
                                   "Network monitoring changed to local network interface IP Address [%s]",
                                   address.c_str());
    if (!m_bScheduled)
        startMonitoring();
    m_LocalAddress = address;
    return true;
}

void WJNetworkAvailability::NetworkCheckingTimerFired() { CheckNetworkAvailability(); }

void WJNetworkAvailability::CheckNetworkAvailability()
{
    m_nOldNumberOfActiveInterface = m_nNumberOfActiveInterface;
    m_nNumberOfActiveInterface = Count();
    if (m_nOldNumberOfActiveInterface == m_nNumberOfActiveInterface)
        return;
    if (m_nNumberOfActiveInterface == 0) {
        if (m_pDelegate)
            m_pDelegate->networkBecomesUnavailable(*this);
        m_LocalAddress.reset();
    } else if (m_nOldNumberOfActiveInterface == 0) {
        if (m_pDelegate)
            m_pDelegate->networkBecomesAvailable(*this);
    } else {
        if (m_LocalAddress && m_pNetworkAvailabilityChecker->isNetworkInterfaceAvailableWithIPAddress(*m_LocalAddress))
            return;
        if (m_pDelegate)
            m_pDelegate->networkAvailabilityChanged(*this);
        m_LocalAddress.reset();
    }
}

NetworkStateInteractor::NetworkStateInteractor(RunLoop& loop, std::unique_ptr<NetworkAvailabilityChecker> checker)
    : m_NetworkAvailability(loop, checker ? std::move(checker) : std::make_unique<WJNetworkAvailabilityChecker>())
{
    m_NetworkAvailability.setDelegate(this);
}

void NetworkStateInteractor::networkAvailabilityChanged(WJNetworkAvailability&)
{
    if (m_pDelegate)
        m_pDelegate->networkAvailabilityChanged();
}

void NetworkStateInteractor::networkBecomesAvailable(WJNetworkAvailability&)
{
    if (m_pDelegate)
        m_pDelegate->networkAvailable();
}

void NetworkStateInteractor::networkBecomesUnavailable(WJNetworkAvailability&)
{
    if (m_pDelegate)
        m_pDelegate->networkUnavailable();
}

} // namespace Client
