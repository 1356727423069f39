#include "adaptor/network/NetworkAdaptor.h"

#include <chrono>
#include <thread>

namespace Network {

bool INetworkAdaptor::SelectNetworkAdaptor(Utils::CStringW name)
{
    std::lock_guard<std::mutex> guard(m_NameLock);
    m_adaptorName = name;
    return true;
}

bool INetworkAdaptor::WaitForChange(int timeoutMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return false;
}

Utils::CStringW INetworkAdaptor::GetAdaptorName() const
{
    std::lock_guard<std::mutex> guard(m_NameLock);
    return m_adaptorName;
}

} // namespace Network
