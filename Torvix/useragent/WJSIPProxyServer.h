#pragma once
// One SIP server (host, port, transport) with its text form "host:port;transport=name", and the
// transport names.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Transport types: 0 udp, 1 tcp, 2 tls, 3 auto; -1 invalid.
class WJTransport {
public:
    static constexpr int kUdp = 0;
    static constexpr int kTcp = 1;
    static constexpr int kTls = 2;
    static constexpr int kAuto = 3;
    static constexpr int kInvalid = -1;

    // Null for values outside 0 to 3.
    static const char* transportTypeToString(int type);
    // Exact, lower-case names only; -1 for anything else.
    static int stringToTransportType(std::string_view name);
};

inline constexpr const char* kTransportTypeTag = ";transport=";
inline constexpr const char* KSIPServerDnsSrvSIPPrefix = "_sip";
inline constexpr const char* KSIPServerDnsSrvSIPSPrefix = "_sips";
inline constexpr const char* kNilSIPServer = "0.0.0.0";

// A server address as a user types it: a host name, an IPv4 address or a bracketed IPv6 address,
// each with an optional ":port" (1 to 65535).
struct WJServerAddress {
    std::string host;    // an IPv6 address keeps its brackets
    int port = 0;        // 0 when none was typed
    std::string problem; // what is wrong with a malformed address, as a sentence; empty when it parses
};
WJServerAddress ParseServerAddress(std::string_view text);

class WJSIPProxyServer;
using WJSIPProxyServerRef = std::shared_ptr<WJSIPProxyServer>;
using WJSIPProxyServerList = std::vector<WJSIPProxyServerRef>;

class WJSIPProxyServer {
public:
    static constexpr int kDefaultPort = 5060;
    static constexpr int kDefaultTlsPort = 5061;

    // An empty host stands for no server ("0.0.0.0"); transport -1 becomes tls; a port of 0 or
    // less the transport's default port.
    WJSIPProxyServer(std::string server, int port, int transport);

    // The server of a text form, or null (logged) when the text names none or does not parse.
    static WJSIPProxyServerRef sipProxyConfigStringToSIPProxyServer(std::string_view text);

    std::string sipProxyServerConfig() const;
    // Host (exactly, case included), port and transport equal.
    bool isEqualToSipProxyServer(const WJSIPProxyServer* other) const;

    const std::string& server() const { return m_sServer; }
    void setServer(const std::string& server) { m_sServer = server; }
    int port() const { return m_nPort; }
    void setPort(int port) { m_nPort = port; }
    int transport() const { return m_nTransport; }
    void setTransport(int transport) { m_nTransport = transport; }

private:
    std::string m_sServer;
    int m_nPort;
    int m_nTransport;
};

// The text forms joined with ", ", for log lines.
std::string DescribeServers(const WJSIPProxyServerList& servers);
