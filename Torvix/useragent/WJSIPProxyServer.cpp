#include "useragent/WJSIPProxyServer.h"

#include <cstdlib>

#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

namespace {

constexpr int kMaxPort = 65535;

std::vector<std::string> Split(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// The transport that an SRV name's first label implies: tcp for "_sip", tls for "_sips".
int TransportOfSrvPrefix(const std::string& address)
{
    const std::string label = address.substr(0, address.find('.'));
    if (label == KSIPServerDnsSrvSIPPrefix)
        return WJTransport::kTcp;
    if (label == KSIPServerDnsSrvSIPSPrefix)
        return WJTransport::kTls;
    return WJTransport::kInvalid;
}

// The leading decimal digits as a number; 0 without any, and 0 for a value no port can have.
int PortValue(const std::string& text)
{
    long value = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kMaxPort)
            return 0;
    }
    return static_cast<int>(value);
}

int DefaultPort(int transport)
{
    return transport == WJTransport::kTls ? WJSIPProxyServer::kDefaultTlsPort : WJSIPProxyServer::kDefaultPort;
}

} // namespace

const char* WJTransport::transportTypeToString(int type)
{
    switch (type) {
    case kUdp:
        return "udp";
    case kTcp:
        return "tcp";
    case kTls:
        return "tls";
    case kAuto:
        return "auto";
    default:
        return nullptr;
    }
}

int WJTransport::stringToTransportType(std::string_view name)
{
    if (name == "auto")
        return kAuto;
    if (name == "tcp")
        return kTcp;
    if (name == "udp")
        return kUdp;
    if (name == "tls")
        return kTls;
    return kInvalid;
}

WJSIPProxyServer::WJSIPProxyServer(std::string server, int port, int transport)
    : m_sServer(std::move(server)), m_nPort(port), m_nTransport(transport)
{
    static constexpr const char* kTag = "-[WJSIPProxyServer initWithServer:port:transport:]";
    if (m_sServer.empty()) {
        WJCoreLogger::logDebugInMethod(kTag, "%s", "Server is nil. So, setting server address to (0.0.0.0). \n");
        m_sServer = kNilSIPServer;
    }
    if (m_nTransport == WJTransport::kInvalid) {
        WJCoreLogger::logDebugInMethod(kTag, "%s", "Transport is undefined. So, setiing default transport(tls). \n");
        m_nTransport = WJTransport::kTls;
    }
    if (m_nPort <= 0) {
        WJCoreLogger::logDebugInMethod(kTag, "%s",
                                       "Transport port is not defined. So, setiing default port as per transport. \n");
        m_nPort = DefaultPort(m_nTransport);
    }
}

WJSIPProxyServerRef WJSIPProxyServer::sipProxyConfigStringToSIPProxyServer(std::string_view text)
{
    static constexpr const char* kTag = "+[WJSIPProxyServer sipProxyConfigStringToSIPProxyServer:]";
    if (RemoveCharacters::trim(text).empty())
        return nullptr;
    const std::string whole(text);
    WJCoreLogger::logDebugInMethod(kTag, "Server string is %s \n", whole.c_str());

    const std::vector<std::string> pieces = Split(text, kTransportTypeTag);
    const std::string& address = pieces[0];
    const int implied = TransportOfSrvPrefix(address);
    int transport = WJTransport::kInvalid;
    if (pieces.size() == 1) {
        if (address.find(';') != std::string::npos) {
            WJCoreLogger::logErrorInMethod(kTag, "Invalid Server address format. Server string is %s. \n",
                                           whole.c_str());
            return nullptr;
        }
        transport = implied;
    } else {
        transport = WJTransport::stringToTransportType(pieces[1]);
        if (transport == WJTransport::kInvalid) {
            WJCoreLogger::logErrorInMethod(kTag, "Invalid Transport Type. Server string is %s. \n", whole.c_str());
            return nullptr;
        }
        if (implied != WJTransport::kInvalid && implied != transport) {
            WJCoreLogger::logErrorInMethod(
                kTag,
                "Transport Specified in Server string does not match with the SRV String prefix. Server string is %s. \n",
                whole.c_str());
            return nullptr;
        }
    }
    if (transport == WJTransport::kInvalid)
        transport = WJTransport::kTls;

    std::string host;
    int port = 0;
    const size_t close = address.find(']');
    if (!address.empty() && address[0] == '[' && close != std::string::npos) {
        // An IPv6 literal keeps its brackets and every colon inside them; a port follows them.
        host = address.substr(0, close + 1);
        if (close + 1 < address.size() && address[close + 1] == ':')
            port = PortValue(address.substr(close + 2));
    } else {
        const std::vector<std::string> hostAndPort = Split(address, ":");
        host = hostAndPort[0];
        port = hostAndPort.size() == 2 ? PortValue(hostAndPort[1]) : 0;
    }
    return std::make_shared<WJSIPProxyServer>(host, port > 0 ? port : DefaultPort(transport), transport);
}

std::string WJSIPProxyServer::sipProxyServerConfig() const
{
    const char* name = WJTransport::transportTypeToString(m_nTransport);
    return m_sServer + ":" + std::to_string(m_nPort) + kTransportTypeTag + (name != nullptr ? name : "");
}

bool WJSIPProxyServer::isEqualToSipProxyServer(const WJSIPProxyServer* other) const
{
    return other != nullptr && m_sServer == other->m_sServer && m_nPort == other->m_nPort &&
           m_nTransport == other->m_nTransport;
}

std::string DescribeServers(const WJSIPProxyServerList& servers)
{
    std::string text;
    for (const WJSIPProxyServerRef& server : servers) {
        if (!text.empty())
            text += ", ";
        text += server ? server->sipProxyServerConfig() : "(none)";
    }
    return text;
}
