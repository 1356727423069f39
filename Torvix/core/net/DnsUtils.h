#pragma once
// Locating SIP servers through DNS (SRV records ordered by priority and weight, then the
// targets' addresses; the host's own addresses with the SIP default ports when no SRV record
// serves), and the small network helpers of the core.
//
// Queries go through the system resolver library with a resolver state of our own per lookup,
// so lookups may run on several threads at once. The server that state asks can be set
// (SetResolverServer); by default it is the system's resolver configuration, which is only read.

#include <cstdint>

#include "core/Address.h"
#include "core/StringW.h"
#include "core/net/Socket.h"

// Transport codes; a caller may also pass -1 (none chosen).
enum etTransportType : int32_t {
    eTransportUDP = 0,
    eTransportTCP = 1,
    eTransportTLS = 2,
    eTransportAuto = 3,
};

// Room for an IPv4 or IPv6 address text with its terminator.
constexpr int kDnsAddressTextSize = 46;

struct DNSPreferredServerListStruct {
    int32_t port;
    char address[kDnsAddressTextSize];
    int32_t transport;
};

struct SrvRecordStruct {
    char target[256];
    int32_t port;
    int32_t priority;
    int32_t weight;
};

struct NAPTRRecordStruct {
    char name[268];
    int32_t transport;
    int32_t order;
    int32_t preference;
};

typedef char DnsAddressText[kDnsAddressTextSize];

class CDnsUtils {
public:
    static constexpr int kMaxServerEntries = 20;
    static constexpr int kMaxSrvRecords = 10;
    static constexpr int kMaxAddresses = 10;
    static constexpr int kInitialAnswerSize = 1024;
    static constexpr int kMaxAnswerSize = 65536;

    // Candidate servers for a host and transport, at most kMaxServerEntries into list. The
    // server text appears in the log only; SetResolverServer chooses where queries go. A host
    // name given with a port (1 to 65535) is not looked up as a service: its addresses get that port.
    static bool PerformDNSResolution(const char* host, const char* server, int transport,
                                     DNSPreferredServerListStruct* list, int& count, int port = 0);
    // The SRV records of a name, ordered; output holds kMaxSrvRecords.
    static bool GetDNSSrvRec(const char* name, const char* server, SrvRecordStruct* output, int& count);
    // The addresses of a host (IPv4 first, then IPv6), at most kMaxAddresses; a name that is
    // already an address is copied as it is.
    static bool GetDNSARec(const char* name, DnsAddressText* addresses, int& count);
    // NAPTR is not looked up: both report none.
    static bool GetNAPTRDnsRec(const char* host, const char* server, NAPTRRecordStruct* targets, int& count);
    static bool ResolveDNSNAPTR(const char* host, const char* server, NAPTRRecordStruct* targets, int& count);
    // One SRV query; table holds kMaxSrvRecords. Records of other types are skipped.
    static bool ResolveDNSSRV(const char* name, const char* server, SrvRecordStruct* table, int& count);
    // Priority ascending, then weighted random order within each priority.
    static bool SortSRVRecord(SrvRecordStruct* records, int count, SrvRecordStruct* output);
    static bool SortSRVRecordByWeight(SrvRecordStruct** group, int& groupCount, SrvRecordStruct** output,
                                      int& outputCount);
    static void SwapSrvRecs(SrvRecordStruct* first, SrvRecordStruct* second);
    static void SwapNAPTRRecs(NAPTRRecordStruct* first, NAPTRRecordStruct* second);

    // The DNS server that every query asks (an IPv4 or IPv6 address text and a port, 53 when 0);
    // null or empty goes back to the system's configuration. False for a text that is no address.
    static bool SetResolverServer(const char* address, unsigned short port);
    // Seconds to wait for each try and the number of tries (each at least 1); their product bounds
    // a whole query, its repetition over TCP after a truncated answer included.
    static void SetResolverTimeout(int seconds, int attempts);
};

// While it lives, the queries that this thread makes go to one DNS server, with the time-outs
// of SetResolverTimeout; other threads keep the process-wide server. The text is an address
// with an optional port ("192.0.2.1", "192.0.2.1:5353", "[2001:db8::1]:5353" or a bare IPv6
// address); an empty text, the any address or a text that is no address changes nothing.
class CDnsServerScope {
public:
    explicit CDnsServerScope(const char* serverText);
    ~CDnsServerScope();
    CDnsServerScope(const CDnsServerScope&) = delete;
    CDnsServerScope& operator=(const CDnsServerScope&) = delete;

    // True when the text named a server and this thread's queries go there.
    bool IsSet() const { return m_Set; }
    const sockaddr_storage& Server() const { return m_Server; }

private:
    bool m_Set = false;
    sockaddr_storage m_Server{};
    const CDnsServerScope* m_Previous = nullptr;
};

// True when the name begins with "_sips._tcp", "_sip._tcp" or "_sip._udp".
bool IsHostInSIPSRVformat(const char* name);

namespace Utils {

unsigned long HostToNetworkLong(unsigned long value);
unsigned long NetworkToHostLong(unsigned long value);
unsigned short HostToNetworkShort(unsigned short value);
unsigned short NetworkToHostShort(unsigned short value);
// The dotted text of an address in network byte order (first octet in the lowest byte).
CStringW IPAddressToString(unsigned long address);
// A dotted (or IPv6) address is copied; otherwise the name is looked up (first address).
bool HostNameToIPAddress(const CStringW& name, CStringW& address);
bool IsLegalHostAddress(unsigned long address, unsigned long mask);
bool IsLegalSubnetMask(unsigned long mask);
bool IsSameSubnet(unsigned long first, unsigned long second, unsigned long mask);
bool IsLegalIPAddress(CStringW& text);
// Whether the port can be bound on all interfaces for the kind (false for TLS).
bool IsPortAvailable(etSocketType type, CIPAddress address, unsigned short port);

} // namespace Utils
