#include "core/net/DnsUtils.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/Platform.h"
#include "core/SyncLock.h"
#include "core/TextConversion.h"

namespace {

constexpr int kCoreCategory = 12;
constexpr int kMaxNameLength = 255;

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

void CopyText(char* out, size_t outSize, const char* text)
{
    if (outSize == 0)
        return;
    const size_t length = strnlen(text, outSize - 1);
    memcpy(out, text, length);
    out[length] = 0;
}

// The resolver settings every lookup copies into its own state.
struct CResolverSettings {
    bool serverSet = false;
    sockaddr_storage server{};
    int timeoutSeconds = 2;
    int attempts = 2;
};

Utils::CSyncLock& SettingsLock()
{
    static Utils::CSyncLock* lock = new Utils::CSyncLock;
    return *lock;
}

CResolverSettings& Settings()
{
    static CResolverSettings settings;
    return settings;
}

// The server scope of this thread, if any.
thread_local const CDnsServerScope* tServerScope = nullptr;

CResolverSettings CurrentSettings()
{
    CResolverSettings settings;
    {
        Utils::CSyncAutoLock guard(SettingsLock());
        settings = Settings();
    }
    if (tServerScope != nullptr) {
        settings.server = tServerScope->Server();
        settings.serverSet = true;
    }
    return settings;
}

// An address with an optional port: "a.b.c.d", "a.b.c.d:port", "[v6]:port", "[v6]" or a bare v6.
bool ParseServerText(const char* text, sockaddr_storage& out)
{
    if (text == nullptr || *text == 0 || strlen(text) >= 64)
        return false;
    std::string address = text;
    unsigned long port = NAMESERVER_PORT;
    const size_t colon = address.rfind(':');
    const bool bracketed = address[0] == '[';
    const bool onePortColon = colon != std::string::npos && address.find(':') == colon;
    if ((bracketed && colon != std::string::npos && colon > address.find(']')) || (!bracketed && onePortColon)) {
        char* end = nullptr;
        port = strtoul(address.c_str() + colon + 1, &end, 10);
        if (end == nullptr || *end != 0 || port == 0 || port > 65535)
            return false;
        address.resize(colon);
    }
    if (!Utils::ParseSocketAddress(address.c_str(), static_cast<unsigned short>(port), out))
        return false;
    if (out.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(out).sin_addr.s_addr != htonl(INADDR_ANY);
    return !IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(out).sin6_addr);
}

// Taken around the making and releasing of resolver states: the C library shares the parsed
// system configuration among them under a lock of its own that the thread checker cannot see.
Utils::CSyncLock& StateLock()
{
    static Utils::CSyncLock* lock = new Utils::CSyncLock;
    return *lock;
}

// A resolver state of our own: the system configuration, read only, with our server and
// time-outs laid over it.
class CResolverState {
public:
    explicit CResolverState(const CResolverSettings& settings)
    {
        memset(&m_State, 0, sizeof(m_State));
        {
            Utils::CSyncAutoLock guard(StateLock());
            m_bReady = res_ninit(&m_State) == 0;
        }
        if (!m_bReady)
            return;
        m_State.retrans = settings.timeoutSeconds;
        m_State.retry = settings.attempts;
        if (!settings.serverSet)
            return;
        m_State.nscount = 1;
        if (settings.server.ss_family == AF_INET) {
            memcpy(&m_State.nsaddr_list[0], &settings.server, sizeof(sockaddr_in));
        } else {
            // IPv6 servers live in the extension slots; res_nclose frees them.
            auto* six = static_cast<sockaddr_in6*>(malloc(sizeof(sockaddr_in6)));
            if (six == nullptr) {
                m_bReady = false;
                return;
            }
            memcpy(six, &settings.server, sizeof(sockaddr_in6));
            m_State.nsaddr_list[0].sin_family = 0;
            m_State._u._ext.nsaddrs[0] = six;
        }
    }
    ~CResolverState()
    {
        if (!m_bReady)
            return;
        Utils::CSyncAutoLock guard(StateLock());
        res_nclose(&m_State);
    }
    CResolverState(const CResolverState&) = delete;
    CResolverState& operator=(const CResolverState&) = delete;

    bool IsReady() const { return m_bReady; }
    res_state Get() { return &m_State; }

private:
    struct __res_state m_State;
    bool m_bReady = false;
};

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, 0 once it has passed.
int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the socket to become ready for the events before the deadline.
bool WaitFor(int descriptor, short events, Clock::time_point deadline)
{
    while (true) {
        pollfd entry{descriptor, events, 0};
        const int left = MillisecondsLeft(deadline);
        if (left == 0)
            return false;
        const int ready = poll(&entry, 1, left);
        if (ready > 0)
            return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

bool SendAll(int descriptor, const unsigned char* bytes, size_t length, Clock::time_point deadline)
{
    while (length > 0) {
        if (!WaitFor(descriptor, POLLOUT, deadline))
            return false;
        const ssize_t sent = send(descriptor, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int descriptor, unsigned char* bytes, size_t length, Clock::time_point deadline)
{
    while (length > 0) {
        if (!WaitFor(descriptor, POLLIN, deadline))
            return false;
        const ssize_t got = recv(descriptor, bytes, length, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// The server the state asks first: ours when one is set, else the system's first.
bool FirstServer(const CResolverSettings& settings, res_state state, sockaddr_storage& server, socklen_t& length)
{
    server = {};
    if (settings.serverSet) {
        server = settings.server;
    } else if (state->nscount > 0 && state->nsaddr_list[0].sin_family == AF_INET) {
        memcpy(&server, &state->nsaddr_list[0], sizeof(sockaddr_in));
    } else if (state->nscount > 0 && state->_u._ext.nsaddrs[0] != nullptr) {
        memcpy(&server, state->_u._ext.nsaddrs[0], sizeof(sockaddr_in6));
    } else {
        return false;
    }
    length = server.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    return server.ss_family == AF_INET || server.ss_family == AF_INET6;
}

// An answer to the query that reports success with records (what res_nquery would accept).
bool IsUsableAnswer(const std::vector<unsigned char>& answer, int length, const unsigned char* query)
{
    ns_msg message;
    return length >= NS_HFIXEDSZ && answer[0] == query[0] && answer[1] == query[1] &&
           ns_initparse(answer.data(), length, &message) == 0 && ns_msg_getflag(message, ns_f_qr) != 0 &&
           ns_msg_getflag(message, ns_f_rcode) == ns_r_noerror && ns_msg_count(message, ns_s_an) > 0;
}

// The query asked again over TCP by ourselves (the system resolver's TCP read waits without end),
// every step bounded by the deadline. Returns the answer's length, or -1.
int QueryOverTcp(const CResolverSettings& settings, CResolverState& state, const unsigned char* query,
                 int queryLength, std::vector<unsigned char>& answer, Clock::time_point deadline)
{
    sockaddr_storage server;
    socklen_t serverLength = 0;
    if (!FirstServer(settings, state.Get(), server, serverLength))
        return -1;
    std::vector<unsigned char> framed(static_cast<size_t>(queryLength) + 2);
    framed[0] = static_cast<unsigned char>(queryLength >> 8);
    framed[1] = static_cast<unsigned char>(queryLength & 0xFF);
    memcpy(framed.data() + 2, query, static_cast<size_t>(queryLength));
    const int descriptor = socket(server.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    int length = -1;
    unsigned char prefix[2];
    const bool connected = connect(descriptor, reinterpret_cast<sockaddr*>(&server), serverLength) == 0 ||
                           (errno == EINPROGRESS && WaitFor(descriptor, POLLOUT, deadline));
    int error = 0;
    socklen_t errorLength = sizeof(error);
    if (connected && getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0 &&
        SendAll(descriptor, framed.data(), framed.size(), deadline) && ReceiveAll(descriptor, prefix, 2, deadline)) {
        // A length that cannot hold a header, or more than the server then sends in time, is no answer.
        const int announced = (prefix[0] << 8) | prefix[1];
        if (announced >= NS_HFIXEDSZ && static_cast<size_t>(announced) <= answer.size() &&
            ReceiveAll(descriptor, answer.data(), static_cast<size_t>(announced), deadline))
            length = announced;
    }
    close(descriptor);
    if (length < 0)
        Log().ErrorSB(kCoreCategory, "RunQuery: no usable answer over TCP within the DNS time-out.\n");
    return length;
}

// One query of the name for the type; the whole answer in answer. A truncated answer is asked for
// again over TCP within what is left of the lookup's time (each try's time-out times the tries).
// Returns the answer's length, or -1.
int RunQuery(const char* name, int type, std::vector<unsigned char>& answer)
{
    const CResolverSettings settings = CurrentSettings();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(settings.timeoutSeconds * settings.attempts);
    CResolverState state(settings);
    if (!state.IsReady())
        return -1;
    unsigned char query[NS_PACKETSZ];
    const int queryLength =
        res_nmkquery(state.Get(), ns_o_query, name, ns_c_in, type, nullptr, 0, nullptr, query, sizeof(query));
    if (queryLength < NS_HFIXEDSZ)
        return -1;
    // The resolver hands a truncated answer back instead of going over TCP itself without a time-out,
    // and makes one try per call: the tries are ours, so that their back-off cannot stretch the
    // lookup past its time.
    state.Get()->options |= RES_IGNTC;
    state.Get()->retry = 1;
    answer.assign(CDnsUtils::kMaxAnswerSize, 0);
    int length = -1;
    for (int attempt = 0; attempt < settings.attempts && length < 0 && MillisecondsLeft(deadline) > 0; ++attempt)
        length = res_nsend(state.Get(), query, queryLength, answer.data(), static_cast<int>(answer.size()));
    if (length < NS_HFIXEDSZ || static_cast<size_t>(length) > answer.size())
        return -1;
    ns_msg message;
    if (ns_initparse(answer.data(), length, &message) == 0 && ns_msg_getflag(message, ns_f_tc) != 0)
        length = QueryOverTcp(settings, state, query, queryLength, answer, deadline);
    return IsUsableAnswer(answer, length, query) ? length : -1;
}

// The addresses of the answer's records of the type (A or AAAA), appended as texts.
void CollectAddresses(const std::vector<unsigned char>& answer, int length, int type,
                      std::vector<std::string>& addresses)
{
    ns_msg message;
    if (ns_initparse(answer.data(), length, &message) != 0)
        return;
    const int records = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < records; ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) != 0)
            return;
        if (ns_rr_type(record) != type || ns_rr_class(record) != ns_c_in)
            continue;
        char text[kDnsAddressTextSize];
        if (type == ns_t_a && ns_rr_rdlen(record) == 4)
            inet_ntop(AF_INET, ns_rr_rdata(record), text, sizeof(text));
        else if (type == ns_t_aaaa && ns_rr_rdlen(record) == 16)
            inet_ntop(AF_INET6, ns_rr_rdata(record), text, sizeof(text));
        else
            continue;
        addresses.emplace_back(text);
    }
}

bool LookUpAddresses(const char* name, std::vector<std::string>& addresses)
{
    if (CurrentSettings().serverSet) {
        std::vector<unsigned char> answer;
        int length = RunQuery(name, ns_t_a, answer);
        if (length > 0)
            CollectAddresses(answer, length, ns_t_a, addresses);
        length = RunQuery(name, ns_t_aaaa, answer);
        if (length > 0)
            CollectAddresses(answer, length, ns_t_aaaa, addresses);
        return !addresses.empty();
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    std::vector<std::string> six;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[kDnsAddressTextSize];
        if (entry->ai_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr, text, sizeof(text));
            addresses.emplace_back(text);
        } else if (entry->ai_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr, text, sizeof(text));
            six.emplace_back(text);
        }
    }
    freeaddrinfo(found);
    addresses.insert(addresses.end(), six.begin(), six.end());
    return !addresses.empty();
}

bool IsAddressText(const char* text)
{
    if (text == nullptr || *text == 0)
        return false;
    in_addr four;
    in6_addr six;
    return inet_pton(AF_INET, text, &four) == 1 || inet_pton(AF_INET6, text, &six) == 1 ||
           inet_addr(text) != INADDR_NONE;
}

} // namespace

CDnsServerScope::CDnsServerScope(const char* serverText)
{
    m_Set = ParseServerText(serverText, m_Server);
    if (!m_Set)
        return;
    m_Previous = tServerScope;
    tServerScope = this;
}

CDnsServerScope::~CDnsServerScope()
{
    if (m_Set)
        tServerScope = m_Previous;
}

bool IsHostInSIPSRVformat(const char* name)
{
    if (name == nullptr)
        return false;
    return strncmp(name, "_sips._tcp", 10) == 0 || strncmp(name, "_sip._tcp", 9) == 0 ||
           strncmp(name, "_sip._udp", 9) == 0;
}

bool CDnsUtils::SetResolverServer(const char* address, unsigned short port)
{
    Utils::CSyncAutoLock guard(SettingsLock());
    if (address == nullptr || *address == 0) {
        Settings().serverSet = false;
        return true;
    }
    sockaddr_storage server{};
    if (!Utils::ParseSocketAddress(address, port == 0 ? NAMESERVER_PORT : port, server))
        return false;
    Settings().server = server;
    Settings().serverSet = true;
    return true;
}

void CDnsUtils::SetResolverTimeout(int seconds, int attempts)
{
    Utils::CSyncAutoLock guard(SettingsLock());
    Settings().timeoutSeconds = seconds < 1 ? 1 : seconds;
    Settings().attempts = attempts < 1 ? 1 : attempts;
}

bool CDnsUtils::PerformDNSResolution(const char* host, const char* server, int transport,
                                     DNSPreferredServerListStruct* list, int& count, int port)
{
    Utils::CLogger& log = Log();
    log.DebugHSB(kCoreCategory, "CDnsUtils::PerformDNSResolution(%s, %s, %d, %d) - Init\n",
                 host != nullptr ? host : "(null)", server != nullptr ? server : "(null)", transport, port);
    if (host == nullptr || server == nullptr || list == nullptr) {
        log.ErrorSB(kCoreCategory, "CDnsUtils::PerformDNSResolution: Invalid arguements supplied to the function.\n");
        return false;
    }
    count = 0;
    if (strlen(host) > kMaxNameLength)
        return false;

    std::vector<NAPTRRecordStruct> targets;
    auto addTarget = [&targets, host](const char* service, const char* protocol, int code) {
        NAPTRRecordStruct target{};
        snprintf(target.name, sizeof(target.name), "_%s._%s.%s", service, protocol, host);
        target.transport = code;
        targets.push_back(target);
    };
    const bool srvName = IsHostInSIPSRVformat(host);
    // A port of its own names the server directly: no SRV lookup, only its addresses.
    const bool explicitPort = !srvName && port > 0 && port <= 65535;
    if (explicitPort) {
        // no service targets: the address lookup below
    } else if (srvName) {
        NAPTRRecordStruct target{};
        CopyText(target.name, sizeof(target.name), host);
        target.transport = transport;
        targets.push_back(target);
    } else if (transport == eTransportAuto) {
        NAPTRRecordStruct naptr[kMaxSrvRecords];
        int naptrCount = 0;
        if (!GetNAPTRDnsRec(host, server, naptr, naptrCount)) {
            log.DebugH(kCoreCategory, L"CDnsUtils::PerformDNSResolution: No NAPTR record for target: %ls, using defaults.\n",
                       Utils::ConvertToUnicode(host).GetBuffer());
        }
        addTarget("sips", "tcp", eTransportTLS);
        addTarget("sip", "tcp", eTransportTCP);
        addTarget("sip", "udp", eTransportUDP);
    } else if (transport == eTransportUDP) {
        addTarget("sip", "udp", eTransportUDP);
    } else if (transport == eTransportTCP) {
        addTarget("sip", "tcp", eTransportTCP);
    } else if (transport == eTransportTLS) {
        addTarget("sips", "tcp", eTransportTLS);
    } else {
        NAPTRRecordStruct target{};
        target.transport = transport;
        targets.push_back(target);
    }

    for (const NAPTRRecordStruct& target : targets) {
        SrvRecordStruct records[kMaxSrvRecords];
        int recordCount = 0;
        if (target.name[0] == 0 || !GetDNSSrvRec(target.name, server, records, recordCount)) {
            log.DebugHSB(kCoreCategory, "CDnsUtils::PerformDNSResolution: No SRV record for target: %s.\n", target.name);
            continue;
        }
        for (int r = 0; r < recordCount; ++r) {
            DnsAddressText addresses[kMaxAddresses];
            int addressCount = 0;
            if (!GetDNSARec(records[r].target, addresses, addressCount)) {
                log.DebugHSB(kCoreCategory,
                             "CDnsUtils::PerformDNSResolution: Unable to resolve DNS A record for address '%s'.\n",
                             records[r].target);
                continue;
            }
            for (int a = 0; a < addressCount && count < kMaxServerEntries; ++a) {
                DNSPreferredServerListStruct& entry = list[count++];
                entry.port = records[r].port;
                CopyText(entry.address, sizeof(entry.address), addresses[a]);
                entry.transport = target.transport;
            }
        }
    }
    if (count > 0)
        return true;
    if (srvName)
        return false;

    DnsAddressText addresses[kMaxAddresses];
    int addressCount = 0;
    if (!GetDNSARec(host, addresses, addressCount)) {
        log.ErrorSB(kCoreCategory, "CDnsUtils::PerformDNSResolution: Unable to resolve DNS A record for address '%s'.\n",
                    host);
        return false;
    }
    for (int a = 0; a < addressCount && count < kMaxAddresses; ++a) {
        DNSPreferredServerListStruct& entry = list[count++];
        entry.transport = (transport == -1 || transport == eTransportAuto) ? eTransportTLS : transport;
        entry.port = explicitPort ? port
                     : (transport == -1 || transport == eTransportTLS || transport == eTransportAuto) ? 5061 : 5060;
        CopyText(entry.address, sizeof(entry.address), addresses[a]);
    }
    log.DebugHSB(kCoreCategory, "CDnsUtils::PerformDNSResolution() - End\n");
    return true;
}

bool CDnsUtils::GetDNSSrvRec(const char* name, const char* server, SrvRecordStruct* output, int& count)
{
    if (name == nullptr || server == nullptr || output == nullptr) {
        Log().ErrorSB(kCoreCategory, "CDnsUtils::GetDNSSrvRec: Invalid arguements supplied to the function.\n");
        return false;
    }
    SrvRecordStruct records[kMaxSrvRecords];
    int found = 0;
    const bool resolved = ResolveDNSSRV(name, server, records, found);
    if (!resolved || found == 0 || (found == 1 && strcmp(records[0].target, ".") == 0)) {
        Log().DebugHSB(kCoreCategory, "CDnsUtils:GetDNSSrvRec: No DNS SRV records found.\n");
        count = 0;
        return false;
    }
    if (!SortSRVRecord(records, found, output)) {
        Log().DebugHSB(kCoreCategory, "CDnsUtils:GetDNSSrvRec: SortSRVRecord() failed.\n");
        count = 0;
        return false;
    }
    count = found;
    return true;
}

bool CDnsUtils::GetDNSARec(const char* name, DnsAddressText* addresses, int& count)
{
    Utils::CLogger& log = Log();
    if (name == nullptr || addresses == nullptr) {
        log.ErrorSB(kCoreCategory, "CDnsUtils::GetDNSARec: Invalid arguements supplied to the function.\n");
        return false;
    }
    count = 0;
    if (IsAddressText(name)) {
        log.DebugHSB(kCoreCategory,
                     "CDnsUtils:GetDNSARec: Input address '%s' is already an IP address. No hostname translation is "
                     "needed.\n",
                     name);
        CopyText(addresses[0], kDnsAddressTextSize, name);
        count = 1;
        return true;
    }
    std::vector<std::string> found;
    if (strlen(name) > kMaxNameLength || !LookUpAddresses(name, found)) {
        log.ErrorSB(kCoreCategory, "CDnsUtils:GetDNSARec: Unable to resolve %s.\n", name);
        return false;
    }
    for (const std::string& address : found) {
        if (count >= kMaxAddresses)
            break;
        CopyText(addresses[count++], kDnsAddressTextSize, address.c_str());
        log.DebugHSB(kCoreCategory, "CDnsUtils::GetDNSARec: Hostname '%s' has been resolved to '%s'.\n", name,
                     address.c_str());
    }
    return count > 0;
}

bool CDnsUtils::GetNAPTRDnsRec(const char* host, const char* server, NAPTRRecordStruct* targets, int& count)
{
    if (host == nullptr || server == nullptr || targets == nullptr) {
        Log().ErrorSB(kCoreCategory, "CDnsUtils::GetNAPTRDnsRec: Invalid arguements supplied to the function.\n");
        return false;
    }
    ResolveDNSNAPTR(host, server, targets, count);
    Log().DebugHSB(kCoreCategory, "CDnsUtils:GetNAPTRDnsRec: No DNS NAPTR records found.\n");
    count = 0;
    return false;
}

bool CDnsUtils::ResolveDNSNAPTR(const char* host, const char* server, NAPTRRecordStruct* targets, int& count)
{
    if (host == nullptr || server == nullptr || targets == nullptr) {
        Log().ErrorSB(kCoreCategory, "CDnsUtils::ResolveDNSNAPTR: Invalid arguements supplied to the function.\n");
        return false;
    }
    count = 0;
    Log().ErrorSB(kCoreCategory,
                  "CDnsUtils::ResolveDNSNAPTR: DNS NAPTR not implemented for PLATFORM_LINUX or PLATFORM_MACOSX.\n");
    return false;
}

bool CDnsUtils::ResolveDNSSRV(const char* name, const char* server, SrvRecordStruct* table, int& count)
{
    Utils::CLogger& log = Log();
    if (name == nullptr || server == nullptr || table == nullptr) {
        log.ErrorSB(kCoreCategory, "CDnsUtils::ResolveDNSSRV: Invalid arguements supplied to the function.\n");
        return false;
    }
    count = 0;
    std::vector<unsigned char> answer;
    const int length = RunQuery(name, ns_t_srv, answer);
    if (length == 0) {
        log.ErrorSB(kCoreCategory, "CDnsUtils::ResolveDNSSRV: resolvQuery() returned 0.\n");
        return false;
    }
    if (length < 0)
        return false;
    // Every read below stays inside the received answer: the parser checks each record's bounds
    // and the target name is expanded only within the record's own data.
    ns_msg message;
    if (ns_initparse(answer.data(), length, &message) != 0) {
        log.ErrorSB(kCoreCategory, "CDnsUtils::ResolveDNSSRV: DNEXPand returned n < 0.\n");
        return false;
    }
    const int records = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < records; ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) != 0) {
            log.ErrorSB(kCoreCategory, "CDnsUtils::ResolveDNSSRV: DNEXPand returned n < 0.\n");
            return false;
        }
        // A CNAME (or anything else) in front of the SRV records is not one of them.
        if (ns_rr_type(record) != ns_t_srv || ns_rr_class(record) != ns_c_in)
            continue;
        const unsigned char* data = ns_rr_rdata(record);
        const int dataLength = ns_rr_rdlen(record);
        if (dataLength < 7)
            continue;
        char target[NS_MAXDNAME];
        const int used = dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, target, sizeof(target));
        if (used < 0 || used > dataLength - 6) {
            log.ErrorSB(kCoreCategory, "CDnsUtils::ResolveDNSSRV: DNEXPand returned n < 0.\n");
            return false;
        }
        if (target[0] == 0 || strlen(target) >= sizeof(table[0].target))
            continue;
        if (count >= kMaxSrvRecords)
            continue;
        SrvRecordStruct& entry = table[count++];
        CopyText(entry.target, sizeof(entry.target), target);
        entry.priority = ns_get16(data);
        entry.weight = ns_get16(data + 2);
        entry.port = ns_get16(data + 4);
    }
    return count > 0;
}

bool CDnsUtils::SortSRVRecord(SrvRecordStruct* records, int count, SrvRecordStruct* output)
{
    if (records == nullptr || output == nullptr || count < 0 || count > kMaxSrvRecords) {
        Log().ErrorSB(kCoreCategory, "CDnsUtils::SortSRVRecord: Invalid arguements supplied to the function.\n");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            if (records[j].priority < records[i].priority)
                SwapSrvRecs(&records[i], &records[j]);
        }
    }
    int written = 0;
    int i = 0;
    while (i < count) {
        if (i == count - 1 || records[i].priority != records[i + 1].priority) {
            output[written++] = records[i++];
            continue;
        }
        int end = i + 1;
        while (end < count && records[end].priority == records[i].priority)
            ++end;
        int front = records[i].weight == 0 ? 1 : 0;
        for (int k = i + 1; k < end; ++k) {
            if (records[k].weight == 0) {
                SwapSrvRecs(&records[k], &records[i + front]);
                ++front;
            }
        }
        SrvRecordStruct* group[kMaxSrvRecords];
        SrvRecordStruct* ordered[kMaxSrvRecords];
        int groupCount = end - i;
        for (int k = 0; k < groupCount; ++k)
            group[k] = &records[i + k];
        int orderedCount = 0;
        if (!SortSRVRecordByWeight(group, groupCount, ordered, orderedCount)) {
            Log().ErrorSB(kCoreCategory, "CDnsUtils:SortSRVRecord: SortSRVRecordByWeight() failed.\n");
            return false;
        }
        // Copied out before the next group can move records under the pointers.
        SrvRecordStruct copies[kMaxSrvRecords];
        for (int k = 0; k < orderedCount; ++k)
            copies[k] = *ordered[k];
        for (int k = 0; k < orderedCount; ++k)
            output[written++] = copies[k];
        i = end;
    }
    return true;
}

bool CDnsUtils::SortSRVRecordByWeight(SrvRecordStruct** group, int& groupCount, SrvRecordStruct** output,
                                      int& outputCount)
{
    if (group == nullptr || output == nullptr || groupCount < 0 || groupCount > kMaxSrvRecords) {
        Log().ErrorSB(kCoreCategory,
                      "CDnsUtils::SortSRVRecordByWeight: Invalid arguements supplied to the function.\n");
        return false;
    }
    while (groupCount > 0) {
        if (groupCount == 1) {
            output[outputCount++] = group[0];
            groupCount = 0;
            break;
        }
        unsigned int sum = 0;
        for (int k = 0; k < groupCount; ++k)
            sum += static_cast<unsigned int>(group[k]->weight);
        if (sum == 0) {
            for (int k = 0; k < groupCount; ++k)
                output[outputCount++] = group[k];
            groupCount = 0;
            break;
        }
        unsigned int value = Utils::CRandomNumberGenerator::GetIntRandomValue(1, sum + 1);
        // The generator can hand out its upper bound; that draw belongs to the last share.
        if (value > sum)
            value = sum;
        if (value < 1)
            value = 1;
        unsigned int running = 0;
        int chosen = -1;
        for (int k = 0; k < groupCount; ++k) {
            running += static_cast<unsigned int>(group[k]->weight);
            if (running >= value) {
                chosen = k;
                break;
            }
        }
        if (chosen < 0) {
            Log().ErrorSB(kCoreCategory, "CDnsUtils::SortSRVRecordByWeight: Unknown error has occured.\n");
            return false;
        }
        output[outputCount++] = group[chosen];
        for (int k = chosen; k + 1 < groupCount; ++k)
            group[k] = group[k + 1];
        --groupCount;
    }
    return true;
}

void CDnsUtils::SwapSrvRecs(SrvRecordStruct* first, SrvRecordStruct* second)
{
    if (first == nullptr || second == nullptr) {
        Log().ErrorSB(kCoreCategory, "CDnsUtils::SwapSrvRecs: Invalid arguements supplied to the function.\n");
        return;
    }
    const SrvRecordStruct held = *first;
    *first = *second;
    *second = held;
}

void CDnsUtils::SwapNAPTRRecs(NAPTRRecordStruct* first, NAPTRRecordStruct* second)
{
    if (first == nullptr || second == nullptr) {
        Log().ErrorSB(kCoreCategory, "CDnsUtils::SwapNAPTRRecs: Invalid arguements supplied to the function.\n");
        return;
    }
    const NAPTRRecordStruct held = *first;
    *first = *second;
    *second = held;
}

// ---------------------------------------------------------------------------------------------

namespace Utils {

unsigned long HostToNetworkLong(unsigned long value) { return htonl(static_cast<uint32_t>(value)); }
unsigned long NetworkToHostLong(unsigned long value) { return ntohl(static_cast<uint32_t>(value)); }
unsigned short HostToNetworkShort(unsigned short value) { return htons(value); }
unsigned short NetworkToHostShort(unsigned short value) { return ntohs(value); }

CStringW IPAddressToString(unsigned long address)
{
    CIPAddress ip;
    ip = address;
    return static_cast<CStringW>(ip);
}

bool HostNameToIPAddress(const CStringW& name, CStringW& address)
{
    CLogger& log = CLogger::Instance();
    if (name.IsEmpty())
        return false;
    const CStringA narrow = UnicodeToUTF8(name.GetBuffer());
    if (IsAddressText(narrow.GetBuffer())) {
        address = name;
        log.DebugH(kCoreCategory,
                   L"HostNameToIPAddress: Input address '%ls' is already an IP address. No hostname translation is "
                   L"needed.\n",
                   name.GetBuffer());
        return true;
    }
    std::vector<std::string> found;
    if (narrow.GetLength() > kMaxNameLength || !LookUpAddresses(narrow.GetBuffer(), found)) {
        log.Error(kCoreCategory, L"HostNameToIPAddress: Unable to resolve %ls.\n", name.GetBuffer());
        return false;
    }
    address = ConvertToUnicode(found.front().c_str());
    log.DebugH(kCoreCategory, L"HostNameToIPAddress: Hostname '%ls' has been resolved to '%ls'.\n", name.GetBuffer(),
               address.GetBuffer());
    return true;
}

bool IsLegalHostAddress(unsigned long address, unsigned long mask)
{
    const uint32_t a = static_cast<uint32_t>(address);
    const uint32_t m = static_cast<uint32_t>(mask);
    if (a == 0)
        return true;
    const uint32_t host = a & ~m;
    return host != 0 && host != ~m;
}

bool IsLegalSubnetMask(unsigned long mask)
{
    const uint32_t m = static_cast<uint32_t>(mask);
    // A run of ones from bit 31: its complement plus one is a power of two (or zero).
    const uint32_t inverted = ~m;
    return (inverted & (inverted + 1)) == 0;
}

bool IsSameSubnet(unsigned long first, unsigned long second, unsigned long mask)
{
    const uint32_t m = static_cast<uint32_t>(mask);
    return (static_cast<uint32_t>(first) & m) == (static_cast<uint32_t>(second) & m);
}

bool IsLegalIPAddress(CStringW& text)
{
    const CStringA narrow = ConvertToSingleByte(text.GetBuffer());
    return inet_addr(narrow.GetBuffer()) != INADDR_NONE;
}

bool IsPortAvailable(etSocketType type, CIPAddress address, unsigned short port)
{
    CBaseSocket* probe = CSocketFactory::Instance()->Instantiate(type);
    if (probe == nullptr)
        return false;
    const CStringA text = UnicodeToUTF8(static_cast<CStringW>(address).GetBuffer());
    const bool bound = probe->Create(text.GetLength() > 0 ? text.GetBuffer() : nullptr, port) != -1;
    probe->Close();
    probe->DecRefCount();
    return bound;
}

} // namespace Utils
