// A network adaptor that answers fixed values: what the facade reads of the network manager. It
// keeps copies, so that a value built for one start may go before the adaptor does.
#pragma once

#include <string>
#include <utility>

#include "adaptor/network/NetworkAdaptor.h"

namespace sigctltest {

class CFixedNetworkAdaptor : public Network::INetworkAdaptor {
public:
    CFixedNetworkAdaptor(const wchar_t* address, const wchar_t* dnsServer, const wchar_t* host, const wchar_t* fqdn)
        : m_address(address), m_dnsServer(dnsServer), m_host(host), m_fqdn(fqdn)
    {
    }
    bool GetLocalIPAddress(Utils::CStringW& address) override { return Answer(address, m_address); }
    bool GetCurrentDnsServer(Utils::CStringW& server) override { return Answer(server, m_dnsServer); }
    bool GetHostName(Utils::CStringW& name) override { return Answer(name, m_host); }
    bool GetFullyQualifiedHostName(Utils::CStringW& name) override { return Answer(name, m_fqdn); }

private:
    static bool Answer(Utils::CStringW& out, const std::wstring& value)
    {
        out = value.c_str();
        return true;
    }
    std::wstring m_address;
    std::wstring m_dnsServer;
    std::wstring m_host;
    std::wstring m_fqdn;
};

} // namespace sigctltest
