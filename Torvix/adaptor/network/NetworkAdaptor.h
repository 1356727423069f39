#pragma once
// The boundary between the network manager and the host's network configuration. Every
// operation succeeds without effect by default, so a platform adaptor overrides what it offers.

#include <mutex>

#include "core/Array.h"
#include "core/StringA.h"
#include "core/StringW.h"

namespace Network {

enum etEthPort { ePORT_LAN = 0, ePORT_PC = 1 };

// 0 down; 1 the parameter default; 2/3 10 Mbit/s; 4/5 100 Mbit/s; 6 1000 Mbit/s.
typedef int etEthLinkMode;

class INetworkAdaptor {
public:
    INetworkAdaptor();
    INetworkAdaptor(const INetworkAdaptor&) = delete;
    INetworkAdaptor& operator=(const INetworkAdaptor&) = delete;
    virtual ~INetworkAdaptor();

    virtual bool Initialize() { return true; }
    virtual bool GetLocalIPAddress(Utils::CStringW&) { return true; }
    virtual bool GetLocalIPAddressFromNetworkAdaptor(Utils::CStringW, Utils::CStringW&) { return true; }
    virtual bool GetSubnetMask(Utils::CStringW&) { return true; }
    virtual bool GetSubnetMaskFromNetworkAdaptor(const Utils::CStringW&, Utils::CStringW&) { return true; }
    virtual bool GetHardwareAddress(Utils::CStringW&) { return true; }
    virtual bool GetHardwareAddressFromNetworkAdaptor(const Utils::CStringW&, Utils::CStringW&, wchar_t)
    {
        return false;
    }
    virtual bool GetCurrentDnsServer(Utils::CStringW&) { return true; }
    virtual bool GetFullyQualifiedHostName(Utils::CStringW&) { return true; }
    virtual bool GetDomainName(Utils::CStringW&) { return true; }
    virtual bool GetHostName(Utils::CStringW&) { return true; }
    virtual bool GetMachineNameInformation(Utils::CStringW&, Utils::CStringW&) { return true; }
    virtual bool GetNetworkAdaptorList(Utils::CArray<Utils::CStringW>&) { return true; }
    virtual bool SelectNetworkAdaptor(Utils::CStringW name);
    virtual bool SetLocalIPAddress(Utils::CStringW, Utils::CStringW, Utils::CStringW) { return true; }
    virtual bool SetLocalIPAddress(Utils::CStringW address, Utils::CStringW mask)
    {
        return SetLocalIPAddress(GetAdaptorName(), address, mask);
    }
    virtual bool SetDefaultRouterAddress(Utils::CStringW, Utils::CStringW) { return true; }
    virtual bool SetDnsServers(Utils::CArray<Utils::CStringW>&) { return true; }
    virtual bool SetDomainName(Utils::CStringW&) { return true; }
    virtual bool IsDnsEnabled() { return true; }
    virtual bool SetHostName(Utils::CStringW&) { return true; }
    virtual bool EraseIPAddress() { return true; }
    virtual bool IsIPAddressAvailable(Utils::CStringW&) { return true; }
    virtual bool GetEtherLinkStatus(etEthPort, etEthLinkMode& mode)
    {
        mode = 5;
        return true;
    }
    virtual bool SetEtherLinkMode(etEthPort, etEthLinkMode) { return true; }
    virtual bool GetEtherLinkMode(etEthPort, etEthLinkMode& mode)
    {
        mode = 5;
        return true;
    }
    virtual bool IsGigabitEthernetSupported() { return true; }
    virtual bool SetMtuSize(int) { return true; }
    virtual bool GetMtuSize(int&) { return true; }
    virtual bool ARPResolve(const Utils::CStringW&, Utils::CStringW&, int, int) { return true; }
    virtual bool ARPFlush() { return true; }
    virtual bool Ping(const Utils::CStringW&, int) { return true; }
    virtual bool Ping(const Utils::CStringW&, int, int, int&) { return true; }
    virtual bool StartTelnetService(int) { return true; }
    virtual bool StopTelnetService() { return true; }
    virtual bool Update() { return true; }

    // Whether the selected interface is up with a usable address and a route through it. The
    // default has no way to tell and says yes.
    virtual bool IsNetworkUsable() { return true; }
    // Waits up to timeoutMs for the host to report a change of links, addresses or routes;
    // true when one arrived. The default only sleeps.
    virtual bool WaitForChange(int timeoutMs);
    // A stop ends every WaitForChange at once, now and later, until waits resume: the thread that
    // waits sees its stop without sitting out its second.
    void CancelWaits();
    void ResumeWaits();

    Utils::CStringW GetAdaptorName() const;

protected:
    // Readable while the waits are cancelled; an override polls it beside its own descriptors.
    int CancelDescriptor() const { return m_nCancelFd; }
    // Written by the manager's threads when they (re)select the interface, read by every query.
    mutable std::mutex m_NameLock;
    Utils::CStringW m_adaptorName;

private:
    int m_nCancelFd = -1;
};

} // namespace Network
