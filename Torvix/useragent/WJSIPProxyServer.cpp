/*
 * Turns text such as "sip.example.com:5060;transport=tcp" into a server object and back. The
 * config parser splits off the transport, reconciles it with any SRV prefix, tidies the address
 * and hands it to ParseServerAddress for syntax checks. Missing parts are filled in afterwards:
 * the transport first, since the default port depends on it. Failure shows as a problem sentence
 * in the address parser and as a null server in the config parser.
 */
#include "useragent/WJSIPProxyServer.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

namespace {

constexpr int kMaxPort = 65535;

// Keeps empty pieces and returns at least one, so callers may read pieces[0] unchecked. The
// separator must not be empty, or start would never advance.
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
    // Without a dot, find gives npos and the whole text is the label. "_sips._tcp.example.com"
    // yields "_sips" and so tls.
    const std::string label = address.substr(0, address.find('.'));
    if (label == KSIPServerDnsSrvSIPPrefix)
        return WJTransport::kTcp;
    if (label == KSIPServerDnsSrvSIPSPrefix)
        return WJTransport::kTls;
    return WJTransport::kInvalid;
}

bool IsHostCharacter(char c)
{
    // The underscore is let through for SRV names such as "_sip._tcp.example.com".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Auto and udp share port 5060 with tcp; only tls differs.
int DefaultPort(int transport)
{
    return transport == WJTransport::kTls ? WJSIPProxyServer::kDefaultTlsPort : WJSIPProxyServer::kDefaultPort;
}

} // namespace

// Stops at the first fault found. The host may already be filled in by then, so callers have to
// test problem before using the other fields.
WJServerAddress ParseServerAddress(std::string_view text)
{
    WJServerAddress address;
    std::string_view rest;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) {
            address.problem = "The IPv6 address lacks its closing bracket, as in [2001:db8::1]:5060.";
            return address;
        }
        // inet_pton needs a terminated string, which a view does not promise, hence the copy.
        const std::string inside(text.substr(1, close - 1));
        in6_addr ignored{};
        if (inside.empty() || ::inet_pton(AF_INET6, inside.c_str(), &ignored) != 1) {
            address.problem = "The address in brackets is no IPv6 address.";
            return address;
        }
        address.host = std::string(text.substr(0, close + 1));
        // Both branches leave rest either empty or starting with the colon; the port code below
        // relies on this when it drops the first character.
        rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            address.problem = "Only a port may follow the IPv6 address, as in [2001:db8::1]:5060.";
            return address;
        }
    } else {
        const size_t colon = text.find(':');
        address.host = std::string(text.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        // A second colon means a bare IPv6 address: "2001:db8::1" would otherwise be read as host
        // "2001" with port text "db8::1".
        if (rest.size() > 1 && rest.find(':', 1) != std::string_view::npos) {
            address.problem = "An IPv6 address is written in brackets, as in [2001:db8::1]:5060.";
            return address;
        }
        if (address.host.empty()) {
            address.problem = "The server address names no host before its port.";
            return address;
        }
        for (char c : address.host)
            if (!IsHostCharacter(c)) {
                address.problem = "The server address holds a character that no host name has.";
                return address;
            }
        const bool numeric = address.host.find_first_not_of("0123456789.") == std::string::npos;
        in_addr ignored{};
        if (numeric && ::inet_pton(AF_INET, address.host.c_str(), &ignored) != 1) {
            address.problem = "The server address is no IPv4 address.";
            return address;
        }
    }
    if (rest.empty())
        return address;
    const std::string_view digits = rest.substr(1);
    if (digits.empty()) {
        address.problem = "A port number follows the colon, as in sip.example.com:5060.";
        return address;
    }
    long port = 0;
    // The limit is tested after each digit, so the sum cannot overflow however long the text:
    // "99999999" stops at its fifth digit. Leading zeros are harmless, "05060" gives 5060.
    for (char c : digits) {
        if (c < '0' || c > '9' || (port = port * 10 + (c - '0')) > kMaxPort) {
            address.problem = "The port is a number from 1 to 65535.";
            return address;
        }
    }
    // Catches "0" and "000", since 0 in the result already means that no port was typed.
    if (port < 1) {
        address.problem = "The port is a number from 1 to 65535.";
        return address;
    }
    address.port = int(port);
    return address;
}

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

// No case folding or trimming takes place, so "TLS" is invalid and makes the config parser refuse
// the whole entry.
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
    // Blank text means that no server is configured, so it returns null without an error line.
    if (RemoveCharacters::trim(text).empty())
        return nullptr;
    const std::string whole(text);
    WJCoreLogger::logDebugInMethod(kTag, "Server string is %s \n", whole.c_str());

    const std::vector<std::string> pieces = Split(text, kTransportTypeTag);
    const std::string& address = pieces[0];
    const int implied = TransportOfSrvPrefix(address);
    int transport = WJTransport::kInvalid;
    if (pieces.size() == 1) {
        // With no transport tag found, a semicolon can only begin some other parameter, which this
        // form does not accept.
        if (address.find(';') != std::string::npos) {
            WJCoreLogger::logErrorInMethod(kTag, "Invalid Server address format. Server string is %s. \n",
                                           whole.c_str());
            return nullptr;
        }
        transport = implied;
    } else {
        // The piece has to be the bare name: "host;transport=tcp;lr" gives "tcp;lr" and is
        // refused.
        transport = WJTransport::stringToTransportType(pieces[1]);
        if (transport == WJTransport::kInvalid) {
            WJCoreLogger::logErrorInMethod(kTag, "Invalid Transport Type. Server string is %s. \n", whole.c_str());
            return nullptr;
        }
        // A prefix and a stated transport have to agree: "_sips._tcp.example.com;transport=tcp" is
        // refused because the prefix implies tls.
        if (implied != WJTransport::kInvalid && implied != transport) {
            WJCoreLogger::logErrorInMethod(
                kTag,
                "Transport Specified in Server string does not match with the SRV String prefix. Server string is %s. \n",
                whole.c_str());
            return nullptr;
        }
    }
    // Reached as invalid only when the text has neither a transport tag nor an SRV prefix.
    if (transport == WJTransport::kInvalid)
        transport = WJTransport::kTls;

    // An entry without a host names no server, and a port of 0 stands for the transport's default.
    std::string typed = RemoveCharacters::trim(address);
    if (!typed.empty() && typed[0] == ':')
        typed = kNilSIPServer + typed;
    // ParseServerAddress refuses port 0, so a final ":0" is removed first. It counts as a port
    // only if its colon is the sole one or follows a bracket: "[::1]:0" becomes "[::1]", but an
    // unbracketed "fe80::0" stays whole and is refused.
    const size_t size = typed.size();
    if (size > 2 && typed.compare(size - 2, 2, ":0") == 0 && (typed.find(':') == size - 2 || typed[size - 3] == ']'))
        typed.resize(size - 2);
    const WJServerAddress parsed = ParseServerAddress(typed);
    if (!parsed.problem.empty()) {
        WJCoreLogger::logErrorInMethod(kTag, "Invalid Server address. Server string is %s: %s\n", whole.c_str(),
                                       parsed.problem.c_str());
        return nullptr;
    }
    // "sip.example.com" alone ends as tls on 5061, "_sip._tcp.example.com" as tcp on 5060.
    return std::make_shared<WJSIPProxyServer>(parsed.host, parsed.port > 0 ? parsed.port : DefaultPort(transport),
                                              transport);
}

std::string WJSIPProxyServer::sipProxyServerConfig() const
{
    // setTransport does not check its value, so the name may be null; appending null to a string
    // is undefined, hence the empty text.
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
        // A null entry is written out, so the log still shows its place in the list.
        text += server ? server->sipProxyServerConfig() : "(none)";
    }
    return text;
}
