#include "adaptor/network/NetworkAdaptor.h"

#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <thread>

namespace Network {

bool INetworkAdaptor::SelectNetworkAdaptor(Utils::CStringW name)
{
    std::lock_guard<std::mutex> guard(m_NameLock);
    m_adaptorName = name;
    return true;
}

INetworkAdaptor::INetworkAdaptor() { m_nCancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

INetworkAdaptor::~INetworkAdaptor()
{
    if (m_nCancelFd >= 0)
        ::close(m_nCancelFd);
}

bool INetworkAdaptor::WaitForChange(int timeoutMs)
{
    if (m_nCancelFd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
    pollfd entry{m_nCancelFd, POLLIN, 0};
    ::poll(&entry, 1, timeoutMs);
    return false;
}

void INetworkAdaptor::CancelWaits()
{
    const uint64_t one = 1;
    if (m_nCancelFd >= 0)
        [[maybe_unused]] ssize_t n = ::write(m_nCancelFd, &one, sizeof one);
}

void INetworkAdaptor::ResumeWaits()
{
    uint64_t count;
    if (m_nCancelFd >= 0)
        [[maybe_unused]] ssize_t n = ::read(m_nCancelFd, &count, sizeof count);
}

Utils::CStringW INetworkAdaptor::GetAdaptorName() const
{
    std::lock_guard<std::mutex> guard(m_NameLock);
    return m_adaptorName;
}

} // namespace Network
