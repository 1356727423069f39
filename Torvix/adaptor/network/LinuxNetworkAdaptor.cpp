#include "adaptor/network/LinuxNetworkAdaptor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "core/Logger.h"
#include "core/TextConversion.h"

namespace Network {

namespace {

// NLMSG_OK with the remaining length kept signed, as NLMSG_NEXT leaves it (it can go below zero).
bool FitsIn(const nlmsghdr* message, int left)
{
    return left >= static_cast<int>(sizeof(nlmsghdr)) && message->nlmsg_len >= sizeof(nlmsghdr) &&
           message->nlmsg_len <= static_cast<unsigned int>(left);
}

constexpr int kLogCategory = 34; // NETADAP

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

std::string Narrow(const Utils::CStringW& text)
{
    Utils::CStringA bytes = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(text));
    return std::string(static_cast<const char*>(bytes), bytes.GetLength());
}

Utils::CStringW Widen(const std::string& text) { return Utils::UTF8ToUnicode(text.c_str()); }

struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};
using IfAddrsPtr = std::unique_ptr<ifaddrs, IfAddrsDeleter>;

IfAddrsPtr ReadInterfaces()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return nullptr;
    return IfAddrsPtr(list);
}

// A socket closed on every path.
class CQuerySocket {
public:
    CQuerySocket() : m_nFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        if (m_nFd < 0)
            Log().Error(kLogCategory, L"Unable to create Socket.\n");
    }
    ~CQuerySocket()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }
    CQuerySocket(const CQuerySocket&) = delete;
    CQuerySocket& operator=(const CQuerySocket&) = delete;
    int Fd() const { return m_nFd; }

private:
    int m_nFd;
};

bool FillRequest(ifreq& request, const std::string& name)
{
    ::memset(&request, 0, sizeof request);
    if (name.empty() || name.size() >= IFNAMSIZ)
        return false;
    ::memcpy(request.ifr_name, name.data(), name.size());
    return true;
}

bool ReadFlags(const std::string& name, unsigned int& flags)
{
    CQuerySocket sock;
    ifreq request;
    if (sock.Fd() < 0 || !FillRequest(request, name) || ::ioctl(sock.Fd(), SIOCGIFFLAGS, &request) != 0)
        return false;
    flags = static_cast<unsigned short>(request.ifr_flags);
    return true;
}

uint32_t HostOrder(const sockaddr* address)
{
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

const in6_addr& V6(const sockaddr* address) { return reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr; }

bool IsV6LinkLocal(const in6_addr& a) { return a.s6_addr[0] == 0xfe && (a.s6_addr[1] & 0xc0) == 0x80; }

// An address other hosts can reach us at: not loopback, unspecified or link-local.
bool IsUsableAddress(const sockaddr* address)
{
    if (address == nullptr || IsLoopbackOrUnspecified(address))
        return false;
    if (address->sa_family == AF_INET)
        return (HostOrder(address) & 0xFFFF0000u) != 0xA9FE0000u;
    if (address->sa_family == AF_INET6)
        return !IsV6LinkLocal(V6(address));
    return false;
}

// Whether the main routing table holds a unicast route of the family out of the interface,
// other than the IPv6 link-local prefix every interface gets.
bool HasRouteThrough(int family, int ifindex)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        rtmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtm_family = static_cast<unsigned char>(family);
    bool found = false;
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::send(fd, &request, request.header.nlmsg_len, 0) >= 0) {
        std::vector<char> buffer(32768);
        bool done = false;
        while (!done) {
            const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (count <= 0)
                break;
            int left = static_cast<int>(count);
            for (nlmsghdr* message = reinterpret_cast<nlmsghdr*>(buffer.data()); FitsIn(message, left);
                 message = NLMSG_NEXT(message, left)) {
                if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                if (message->nlmsg_type != RTM_NEWROUTE)
                    continue;
                const rtmsg* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
                if (route->rtm_table != RT_TABLE_MAIN || route->rtm_type != RTN_UNICAST)
                    continue;
                int oif = 0;
                const unsigned char* dst = nullptr;
                int attrLength = static_cast<int>(RTM_PAYLOAD(message));
                for (rtattr* attr = RTM_RTA(route); RTA_OK(attr, attrLength); attr = RTA_NEXT(attr, attrLength)) {
                    if (attr->rta_type == RTA_OIF && RTA_PAYLOAD(attr) >= sizeof(int))
                        ::memcpy(&oif, RTA_DATA(attr), sizeof(int));
                    else if (attr->rta_type == RTA_DST)
                        dst = static_cast<const unsigned char*>(RTA_DATA(attr));
                }
                if (oif != ifindex)
                    continue;
                // Link-local prefixes reach no one beyond the link.
                if (family == AF_INET6 && dst != nullptr && dst[0] == 0xfe && (dst[1] & 0xc0) == 0x80)
                    continue;
                if (family == AF_INET && dst != nullptr && dst[0] == 169 && dst[1] == 254)
                    continue;
                found = true;
            }
        }
    }
    ::close(fd);
    return found;
}

} // namespace

bool IsLoopbackOrUnspecified(const sockaddr* address)
{
    if (address == nullptr)
        return true;
    if (address->sa_family == AF_INET) {
        const uint32_t a = HostOrder(address);
        return a == 0 || (a >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = V6(address);
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return true;
}

bool IsPrivateAddress(const sockaddr* address)
{
    if (address == nullptr)
        return false;
    if (address->sa_family == AF_INET) {
        const uint32_t a = HostOrder(address);
        return (a & 0xFF000000u) == 0x0A000000u || (a & 0xFFF00000u) == 0xAC100000u ||
               (a & 0xFFFF0000u) == 0xC0A80000u || (a & 0xFFFF0000u) == 0xA9FE0000u;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = V6(address);
        return (a.s6_addr[0] & 0xfe) == 0xfc || IsV6LinkLocal(a);
    }
    return false;
}

std::string AddressToText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address == nullptr)
        return {};
    if (address->sa_family == AF_INET &&
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text) != nullptr)
        return text;
    if (address->sa_family == AF_INET6 && ::inet_ntop(AF_INET6, &V6(address), text, sizeof text) != nullptr)
        return text;
    return {};
}

CLinuxNetworkAdaptor::CLinuxNetworkAdaptor(std::string resolverFile) : m_sResolverFile(std::move(resolverFile)) {}

CLinuxNetworkAdaptor::~CLinuxNetworkAdaptor()
{
    const int fd = m_nNotifySocket.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

bool CLinuxNetworkAdaptor::Initialize()
{
    if (m_nNotifySocket.load() >= 0)
        return true;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        Log().Error(kLogCategory, L"Unable to create Socket.\n");
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        Log().Error(kLogCategory, L"Unable to subscribe to network change notifications.\n");
        ::close(fd);
        return false;
    }
    m_nNotifySocket = fd;
    return true;
}

bool CLinuxNetworkAdaptor::WaitForChange(int timeoutMs)
{
    const int fd = m_nNotifySocket.load();
    if (fd < 0)
        return INetworkAdaptor::WaitForChange(timeoutMs);
    pollfd entries[2] = {{fd, POLLIN, 0}, {CancelDescriptor(), POLLIN, 0}};
    if (::poll(entries, CancelDescriptor() >= 0 ? 2 : 1, timeoutMs) <= 0 || (entries[0].revents & POLLIN) == 0)
        return false;
    // Drain every queued notification: the caller reads the state afresh anyway.
    char buffer[8192];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    return true;
}

bool CLinuxNetworkAdaptor::GetLocalIPAddress(Utils::CStringW& address)
{
    IfAddrsPtr list = ReadInterfaces();
    if (!list) {
        Log().DebugSB(kLogCategory, "Name index returns an error: %s\n", ::strerror(errno));
        return false;
    }
    // Public before private, IPv4 before IPv6, each in the system's order.
    std::vector<std::string> candidates[4];
    for (ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        const sockaddr* a = entry->ifa_addr;
        if (a == nullptr || (a->sa_family != AF_INET && a->sa_family != AF_INET6))
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        if (IsLoopbackOrUnspecified(a))
            continue;
        // An IPv6 link-local address needs a scope that a bare text cannot carry.
        if (a->sa_family == AF_INET6 && IsV6LinkLocal(V6(a)))
            continue;
        const std::string text = AddressToText(a);
        Log().DebugSB(kLogCategory, "Checking address: %s\n", text.c_str());
        const int slot = (a->sa_family == AF_INET ? 0 : 2) + (IsPrivateAddress(a) ? 1 : 0);
        candidates[slot].push_back(text);
    }
    std::string chosen = "127.0.0.1";
    for (const auto& list2 : candidates) {
        if (!list2.empty()) {
            chosen = list2.front();
            break;
        }
    }
    Log().DebugSB(kLogCategory, "Local address: %s\n", chosen.c_str());
    address = Widen(chosen);
    return true;
}

bool CLinuxNetworkAdaptor::GetLocalIPAddressFromNetworkAdaptor(Utils::CStringW name, Utils::CStringW& address)
{
    const std::string wanted = Narrow(name);
    IfAddrsPtr list = ReadInterfaces();
    for (ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET && wanted == entry->ifa_name) {
            address = Widen(AddressToText(entry->ifa_addr));
            return true;
        }
    }
    return false;
}

bool CLinuxNetworkAdaptor::GetSubnetMask(Utils::CStringW& mask)
{
    return GetSubnetMaskFromNetworkAdaptor(GetAdaptorName(), mask);
}

bool CLinuxNetworkAdaptor::GetSubnetMaskFromNetworkAdaptor(const Utils::CStringW& name, Utils::CStringW& mask)
{
    const std::string wanted = Narrow(name);
    IfAddrsPtr list = ReadInterfaces();
    for (ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET && entry->ifa_netmask != nullptr &&
            wanted == entry->ifa_name) {
            mask = Widen(AddressToText(entry->ifa_netmask));
            return true;
        }
    }
    Log().ErrorSB(kLogCategory, "Unable to get Subnet Mask of the Adaptor %s.\n", wanted.c_str());
    return false;
}

bool CLinuxNetworkAdaptor::GetHardwareAddress(Utils::CStringW& address)
{
    return GetHardwareAddressFromNetworkAdaptor(GetAdaptorName(), address, L':');
}

bool CLinuxNetworkAdaptor::GetHardwareAddressFromNetworkAdaptor(const Utils::CStringW& name,
                                                                Utils::CStringW& address, wchar_t separator)
{
    const std::string wanted = Narrow(name);
    IfAddrsPtr list = ReadInterfaces();
    for (ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET || wanted != entry->ifa_name)
            continue;
        const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen == 0)
            continue;
        std::string text;
        char pair[3];
        for (unsigned int i = 0; i < link->sll_halen && i < sizeof link->sll_addr; ++i) {
            if (i > 0 && separator != 0)
                text += static_cast<char>(separator);
            std::snprintf(pair, sizeof pair, "%02x", link->sll_addr[i]);
            text += pair;
        }
        address = Widen(text);
        return true;
    }
    return false;
}

bool CLinuxNetworkAdaptor::GetCurrentDnsServer(Utils::CStringW& server)
{
    std::ifstream file(m_sResolverFile);
    if (!file) {
        Log().DebugSB(kLogCategory, "Unable to open file %s: %s\n", m_sResolverFile.c_str(), ::strerror(errno));
        return false;
    }
    std::string line;
    // Keyword and value are separated by blanks or tabs, as the resolver itself reads them.
    while (std::getline(file, line)) {
        std::istringstream tokens(line);
        std::string keyword, value;
        if ((tokens >> keyword) && keyword == "nameserver" && (tokens >> value)) {
            server = Widen(value);
            return true;
        }
    }
    return false;
}

bool CLinuxNetworkAdaptor::GetHostName(Utils::CStringW& name)
{
    char text[129] = {};
    const bool ok = ::gethostname(text, sizeof text - 1) == 0;
    Log().DebugSB(kLogCategory, "GetHostName: %s\n", ok ? text : "");
    if (ok)
        name = Widen(text);
    return ok;
}

bool CLinuxNetworkAdaptor::GetDomainName(Utils::CStringW& name)
{
    char text[129] = {};
    const bool ok = ::getdomainname(text, sizeof text - 1) == 0;
    Log().DebugSB(kLogCategory, "Domain: %s\n", ok ? text : "");
    if (!ok)
        return false;
    // The kernel's placeholder for "no domain" is not a domain.
    name = ::strcmp(text, "(none)") == 0 ? Utils::CStringW() : Widen(text);
    return true;
}

bool CLinuxNetworkAdaptor::GetMachineNameInformation(Utils::CStringW& host, Utils::CStringW& domain)
{
    const bool hostOk = GetHostName(host);
    const bool domainOk = GetDomainName(domain);
    return hostOk || domainOk;
}

bool CLinuxNetworkAdaptor::GetFullyQualifiedHostName(Utils::CStringW& name)
{
    Utils::CStringW host, domain;
    if (!GetMachineNameInformation(host, domain))
        return false;
    if (!host.IsEmpty() && !domain.IsEmpty()) {
        name = host;
        name += L".";
        name += domain;
    } else if (!host.IsEmpty()) {
        name = host;
    }
    return true;
}

bool CLinuxNetworkAdaptor::GetNetworkAdaptorList(Utils::CArray<Utils::CStringW>& names)
{
    struct if_nameindex* list = ::if_nameindex();
    if (list == nullptr) {
        Log().DebugSB(kLogCategory, "Name index returns an error: %s\n", ::strerror(errno));
        return false;
    }
    for (struct if_nameindex* entry = list; entry->if_index != 0 && entry->if_name != nullptr; ++entry)
        names.Add(Widen(entry->if_name));
    ::if_freenameindex(list);
    return true;
}

bool CLinuxNetworkAdaptor::IsDnsEnabled()
{
    Utils::CStringW server;
    return GetCurrentDnsServer(server) && !(server == Utils::CStringW(L"0.0.0.0"));
}

bool CLinuxNetworkAdaptor::GetEtherLinkStatus(etEthPort port, etEthLinkMode& mode)
{
    if (port != ePORT_LAN)
        return false;
    const std::string name = Narrow(GetAdaptorName());
    unsigned int flags = 0;
    if (name.empty() || !ReadFlags(name, flags) || (flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0) {
        mode = 0;
        return true;
    }
    // The speed when the driver tells it; a working link of unknown speed counts as 100 Mbit/s.
    mode = 5;
    CQuerySocket sock;
    ifreq request;
    ethtool_cmd command{};
    command.cmd = ETHTOOL_GSET;
    if (sock.Fd() >= 0 && FillRequest(request, name)) {
        request.ifr_data = reinterpret_cast<char*>(&command);
        if (::ioctl(sock.Fd(), SIOCETHTOOL, &request) == 0) {
            const uint32_t speed = ethtool_cmd_speed(&command);
            if (speed != static_cast<uint32_t>(SPEED_UNKNOWN) && speed != 0) {
                const bool full = command.duplex == DUPLEX_FULL;
                if (speed >= 1000)
                    mode = 6;
                else if (speed >= 100)
                    mode = full ? 5 : 4;
                else
                    mode = full ? 3 : 2;
            }
        }
    }
    return true;
}

bool CLinuxNetworkAdaptor::GetEtherLinkMode(etEthPort port, etEthLinkMode& mode) { return GetEtherLinkStatus(port, mode); }

bool CLinuxNetworkAdaptor::GetMtuSize(int& mtu)
{
    const std::string name = Narrow(GetAdaptorName());
    if (name.empty())
        return true;
    CQuerySocket sock;
    ifreq request;
    if (sock.Fd() < 0 || !FillRequest(request, name) || ::ioctl(sock.Fd(), SIOCGIFMTU, &request) != 0)
        return false;
    mtu = request.ifr_mtu;
    return true;
}

bool CLinuxNetworkAdaptor::InterfaceExists(const Utils::CStringW& name)
{
    const std::string text = Narrow(name);
    return !text.empty() && ::if_nametoindex(text.c_str()) != 0;
}

bool CLinuxNetworkAdaptor::IsNetworkUsable()
{
    const std::string name = Narrow(GetAdaptorName());
    if (name.empty())
        return false;
    const int ifindex = static_cast<int>(::if_nametoindex(name.c_str()));
    unsigned int flags = 0;
    if (ifindex == 0 || !ReadFlags(name, flags) || (flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0)
        return false;
    bool v4 = false, v6 = false;
    IfAddrsPtr list = ReadInterfaces();
    for (ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (name != entry->ifa_name || !IsUsableAddress(entry->ifa_addr))
            continue;
        (entry->ifa_addr->sa_family == AF_INET ? v4 : v6) = true;
    }
    return (v4 && HasRouteThrough(AF_INET, ifindex)) || (v6 && HasRouteThrough(AF_INET6, ifindex));
}

} // namespace Network
