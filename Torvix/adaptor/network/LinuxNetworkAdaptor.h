#pragma once
// The network adaptor of this platform: reads interfaces, addresses, masks, hardware addresses,
// MTU, link state, routes and DNS servers from the kernel (getifaddrs, interface requests and
// route netlink) and the resolver file, and learns of changes from route netlink notifications.
// It changes nothing on the host: the operations that would reconfigure it keep their defaults.

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <string>

#include "adaptor/network/NetworkAdaptor.h"

namespace Network {

// Private and link-local ranges, compared as numbers: 10/8, 172.16/12, 192.168/16, 169.254/16;
// fc00::/7 and fe80::/10.
bool IsPrivateAddress(const sockaddr* address);
// Loopback, unspecified and IPv4-mapped loopback addresses.
bool IsLoopbackOrUnspecified(const sockaddr* address);
// Dotted IPv4 or RFC 5952 IPv6 text; empty for other families.
std::string AddressToText(const sockaddr* address);

class CLinuxNetworkAdaptor : public INetworkAdaptor {
public:
    // The resolver file is a parameter so that tests can give their own.
    explicit CLinuxNetworkAdaptor(std::string resolverFile = "/etc/resolv.conf");
    ~CLinuxNetworkAdaptor() override;

    bool Initialize() override;
    bool GetLocalIPAddress(Utils::CStringW& address) override;
    bool GetLocalIPAddressFromNetworkAdaptor(Utils::CStringW name, Utils::CStringW& address) override;
    bool GetSubnetMask(Utils::CStringW& mask) override;
    bool GetSubnetMaskFromNetworkAdaptor(const Utils::CStringW& name, Utils::CStringW& mask) override;
    bool GetHardwareAddress(Utils::CStringW& address) override;
    bool GetHardwareAddressFromNetworkAdaptor(const Utils::CStringW& name, Utils::CStringW& address,
                                              wchar_t separator) override;
    bool GetCurrentDnsServer(Utils::CStringW& server) override;
    bool GetFullyQualifiedHostName(Utils::CStringW& name) override;
    bool GetDomainName(Utils::CStringW& name) override;
    bool GetHostName(Utils::CStringW& name) override;
    bool GetMachineNameInformation(Utils::CStringW& host, Utils::CStringW& domain) override;
    bool GetNetworkAdaptorList(Utils::CArray<Utils::CStringW>& names) override;
    bool IsDnsEnabled() override;
    bool GetEtherLinkStatus(etEthPort port, etEthLinkMode& mode) override;
    bool GetEtherLinkMode(etEthPort port, etEthLinkMode& mode) override;
    bool GetMtuSize(int& mtu) override;
    bool StartTelnetService(int) override { return false; }
    bool StopTelnetService() override { return false; }
    bool Update() override { return false; }
    bool IsNetworkUsable() override;
    bool WaitForChange(int timeoutMs) override;

    // Whether the named interface exists in this network namespace.
    static bool InterfaceExists(const Utils::CStringW& name);

private:
    std::string m_sResolverFile;
    // Route netlink socket subscribed to link, address and route changes; -1 until Initialize.
    std::atomic<int> m_nNotifySocket{-1};
};

} // namespace Network
