#include "external/nqsip/Source/Utilities/NetworkUtils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <unistd.h>

#include "core/Logger.h"
#include "core/net/DnsUtils.h"
#include "core/net/StreamOutbox.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"
#include "external/nqsip/Source/Utilities/SipAddress.h"

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

bool MakeAddress(const char* address, unsigned short port, sockaddr_in& out)
{
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (address == nullptr || *address == 0) {
        out.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, address, &out.sin_addr) == 1;
}

int OpenSocket(std::atomic<int>& descriptor, int type)
{
    int existing = descriptor.load();
    if (existing != -1)
        return existing;
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    descriptor.store(fd);
    return fd;
}

int BindSocket(std::atomic<int>& descriptor, int type, const char* address, unsigned short port)
{
    int existing = descriptor.load();
    if (existing != -1)
        return existing;
    sockaddr_in local;
    if (!MakeAddress(address, port, local))
        return -1;
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A listening TCP port is taken again at once after a restart; a UDP port is never shared.
    if (type == SOCK_STREAM) {
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    descriptor.store(fd);
    return fd;
}

int SwitchBlocking(int fd, std::atomic<int>& current, int wanted)
{
    if (fd < 0)
        return -1;
    bool toNonBlocking = wanted == 0 && current == 1;
    bool toBlocking = wanted > 0 && current == 0;
    if (!toNonBlocking && !toBlocking)
        return 1;
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return -1;
    flags = toNonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0)
        return -1;
    current = toNonBlocking ? 0 : 1;
    return 1;
}

int LocalPort(int fd)
{
    if (fd < 0)
        return 0;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void FormatAddress(const in_addr& address, char* out, size_t size)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
    std::snprintf(out, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// Writes what the stream takes now without waiting: the count, 0 when it takes nothing, or -1.
int WriteAvailable(int fd, const unsigned char* bytes, int length)
{
    if (fd < 0)
        return -1;
    for (;;) {
        ssize_t n = ::send(fd, bytes, (size_t)length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return (int)n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

// The state of a non-blocking connect after waiting at most the given time: 1 connected,
// 0 still under way, -1 failed (errno tells why).
int PollConnect(int fd, int timeoutMs)
{
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, timeoutMs);
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return 0;
    if (ready < 0)
        return -1;
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
        return -1;
    if (pending != 0) {
        errno = pending;
        return -1;
    }
    return (p.revents & POLLOUT) ? 1 : -1;
}

// The first IPv4 address of the name as dotted text; false when the resolver has none.
bool ResolveFirst(const char* name, char* out, size_t size)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    FormatAddress(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, out, size);
    ::freeaddrinfo(found);
    return true;
}

} // namespace

namespace NQSIP {

// Closing from another thread is how a blocked read or accept is ended: shut the socket
// down first so the blocked call returns, then release the descriptor.
void CSocketBase::CloseDescriptor()
{
    int fd = m_socket.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    m_blocking = 1;
}

int CSocketBase::Create() { return OpenSocket(m_socket, m_type); }
int CSocketBase::Create(const char* address, unsigned short port) { return BindSocket(m_socket, m_type, address, port); }
int CSocketBase::SetBlockingMode(int blocking) { return SwitchBlocking(m_socket.load(), m_blocking, blocking); }

void CSocketBase::Interrupt()
{
    int fd = m_socket.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

int CSocketBase::WaitReadable(int timeoutMs)
{
    int fd = m_socket.load();
    if (fd < 0)
        return -1;
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (r > 0)
            return 1;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int CSocketBase::GetLastError() { return errno; }

int CSocketBase::SetSockOpt(int level, int option, char* value, unsigned int length)
{
    int fd = m_socket.load();
    return fd < 0 ? -1 : ::setsockopt(fd, level, option, value, length);
}

int CSocketBase::GetSockOpt(int level, int option, char* value, unsigned int* length)
{
    int fd = m_socket.load();
    if (fd < 0 || length == nullptr)
        return -1;
    socklen_t l = *length;
    int r = ::getsockopt(fd, level, option, value, &l);
    *length = l;
    return r;
}

int CSocketBase::GetLocalPort() const { return LocalPort(m_socket.load()); }

CUDPSocket::CUDPSocket() : CSocketBase(SOCK_DGRAM) {}
CUDPSocket::~CUDPSocket() { Close(); }

int CUDPSocket::Close()
{
    CloseDescriptor();
    m_connected = 0;
    m_filterMode = 0;
    return 1;
}

int CUDPSocket::Connect(const char* address, unsigned short port, int filterMode)
{
    if (m_socket.load() < 0)
        return -1;
    if (address == nullptr) {
        m_connected = 0;
        m_filterMode = 0;
        std::memset(&m_peer, 0, sizeof m_peer);
        return 1;
    }
    if (!MakeAddress(address, port, m_peer))
        return -1;
    m_filterMode = filterMode <= 0 ? 0 : (filterMode == 1 ? 1 : 2);
    m_connected = 1;
    return 1;
}

int CUDPSocket::Send(const unsigned char* bytes, int length)
{
    int fd = m_socket.load();
    if (fd < 0 || !m_connected || length < 0)
        return -1;
    return (int)::sendto(fd, bytes, (size_t)length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_peer),
                         sizeof m_peer);
}

int CUDPSocket::Send(const char* address, unsigned short port, const unsigned char* bytes, int length)
{
    int fd = m_socket.load();
    sockaddr_in to;
    if (fd < 0 || address == nullptr || length < 0 || !MakeAddress(address, port, to))
        return -1;
    return (int)::sendto(fd, bytes, (size_t)length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int CUDPSocket::Receive(unsigned char* buffer, int size, char* sourceAddress, int* sourcePort)
{
    for (;;) {
        int fd = m_socket.load();
        if (fd < 0)
            return 0;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer, (size_t)(size < 0 ? 0 : size), 0, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
        if (n == 0)
            return 0;
        if (n < 0)
            return (m_blocking == 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? 0 : -1;
        if (sourceAddress != nullptr)
            FormatAddress(from.sin_addr, sourceAddress, 16);
        if (sourcePort != nullptr)
            *sourcePort = ntohs(from.sin_port);
        if (m_connected && m_filterMode > 0) {
            if (from.sin_addr.s_addr != m_peer.sin_addr.s_addr)
                continue;
            if (m_filterMode == 2 && m_peer.sin_port != 0 && from.sin_port != m_peer.sin_port)
                continue;
        }
        return (int)n;
    }
}

CTCPSocket::CTCPSocket() : CSocketBase(SOCK_STREAM) {}
CTCPSocket::~CTCPSocket() { Close(); }

int CTCPSocket::Close()
{
    std::unique_ptr<Utils::CStreamOutbox> outbox;
    {
        std::lock_guard<std::mutex> g(m_sendLock);
        outbox = std::move(m_outbox);
    }
    // The stream's writer ends before its descriptor goes.
    if (outbox)
        outbox->Stop();
    // Never under a writer's feet: the descriptor goes once no send is using it.
    std::lock_guard<std::mutex> g(m_sendLock);
    m_connecting = 0;
    m_pending.clear();
    CloseDescriptor();
    // The peer text stays readable: a receive that is just returning may still copy it.
    m_connected = 0;
    return 1;
}

Utils::CStreamOutbox& CTCPSocket::Outbox()
{
    if (!m_outbox) {
        // Set before the first byte is written, so that the system's buffer never held more.
        if (m_socketBuffer > 0)
            SetSockOpt(SOL_SOCKET, SO_SNDBUF, (char*)&m_socketBuffer, sizeof m_socketBuffer);
        Utils::CStreamOutbox::SStream stream{
            [this](const unsigned char* bytes, int length) { return WriteAvailable(m_socket.load(), bytes, length); },
            [this] { return m_socket.load(); }, [] {}};
        // A peer that does not take its bytes loses its connection: the reader ends as on a lost
        // peer, and the stream's owner hears it from there.
        m_outbox = std::make_unique<Utils::CStreamOutbox>(
            std::move(stream),
            [this](Utils::CStreamOutbox::etFailure why) {
                m_sendFailure = static_cast<int>(why);
                // Reset when closed: a FIN would wait behind the bytes this peer never takes.
                const linger reset{1, 0};
                SetSockOpt(SOL_SOCKET, SO_LINGER, (char*)&reset, sizeof reset);
                Interrupt();
            },
            "tSIPStreamWriter", m_maxUnsent, m_stallMs);
    }
    return *m_outbox;
}

bool CTCPSocket::HasUnsentBytes()
{
    std::lock_guard<std::mutex> g(m_sendLock);
    return (m_connecting && !m_pending.empty()) || (m_outbox && m_outbox->Queued() > 0);
}

bool CTCPSocket::WaitUnsent(const std::atomic<int>& run)
{
    Utils::CStreamOutbox* outbox;
    {
        std::lock_guard<std::mutex> g(m_sendLock);
        outbox = m_outbox.get();
    }
    // Only the stream's own reader waits here, and only it closes the stream afterwards.
    return outbox == nullptr || outbox->WaitEmpty(&run);
}

void CTCPSocket::InterruptRead()
{
    int fd = m_socket.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RD);
}

int CTCPSocket::Connect(const char* address, unsigned short port)
{
    if (address == nullptr)
        return 1;
    int fd = m_socket.load();
    if (fd < 0 || m_connected)
        return -1;
    sockaddr_in to;
    if (!MakeAddress(address, port, to) || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return Abandon();
    RecordPeer(to, port);
    m_connected = 1;
    return 1;
}

void CTCPSocket::RecordPeer(const sockaddr_in& peer, unsigned short port)
{
    m_peer = peer;
    FormatAddress(peer.sin_addr, m_peerAddress, sizeof m_peerAddress);
    m_peerPort = port;
}

int CTCPSocket::ConnectStart(const char* address, unsigned short port)
{
    int fd = m_socket.load();
    sockaddr_in to;
    if (address == nullptr || fd < 0 || m_connected || m_connecting || !MakeAddress(address, port, to))
        return -1;
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return -1;
    RecordPeer(to, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        m_connecting = 1;
        return Established();
    }
    if (errno != EINPROGRESS)
        return Abandon();
    m_connecting = 1;
    // A refusal from this host (a closed port of a local address) is already known: look
    // without waiting, so that it is reported at once as a blocking connect would.
    int state = PollConnect(fd, 0);
    if (state > 0)
        return Established();
    return state < 0 ? Abandon() : 0;
}

int CTCPSocket::FinishConnect(int timeoutMs, const std::atomic<int>& run)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // Waited in short slices, so that a stop is seen soon even where closing does not wake poll.
    constexpr int kSliceMs = 100;
    for (;;) {
        int fd = m_socket.load();
        if (fd < 0 || !m_connecting)
            return m_connected ? 1 : -1;
        if (run.load() != 1)
            return Abandon();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return Abandon();
        }
        int state = PollConnect(fd, left < kSliceMs ? (int)left : kSliceMs);
        if (state > 0)
            return Established();
        if (state < 0)
            return Abandon();
    }
}

int CTCPSocket::Established()
{
    std::lock_guard<std::mutex> g(m_sendLock);
    int fd = m_socket.load();
    if (fd < 0 || !m_connecting)
        return -1;
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_connecting = 0;
    m_connected = 1;
    if (!m_pending.empty()) {
        // Handed to the stream's writer, in order; a failure surfaces to the reader as a failed
        // receive.
        Outbox().Send(reinterpret_cast<const unsigned char*>(m_pending.data()), (int)m_pending.size());
        m_pending.clear();
    }
    return 1;
}

int CTCPSocket::Abandon()
{
    int saved = errno;
    Close();
    errno = saved;
    return -1;
}

bool CTCPSocket::HasPendingBytes()
{
    std::lock_guard<std::mutex> g(m_sendLock);
    return m_connecting && !m_pending.empty();
}

int CTCPSocket::Send(const unsigned char* bytes, int length)
{
    if (length < 0)
        return -1;
    std::lock_guard<std::mutex> g(m_sendLock);
    if (m_connecting) {
        if (m_pending.size() + (size_t)length > kMaxPendingBytes)
            return -1;
        m_pending.append(reinterpret_cast<const char*>(bytes), (size_t)length);
        return length;
    }
    int fd = m_socket.load();
    if (fd < 0 || !m_connected)
        return -1;
    // What the peer does not take now goes out after, whole and in order; a peer that stops
    // reading holds up no sender, only its own connection.
    return Outbox().Send(bytes, length) ? length : -1;
}

int CTCPSocket::Receive(unsigned char* buffer, int size, char* sourceAddress, int* sourcePort)
{
    int fd = m_socket.load();
    if (fd < 0 || !m_connected)
        return -1;
    ssize_t n = ::recv(fd, buffer, (size_t)(size < 0 ? 0 : size), 0);
    if (n == 0)
        return 0;
    if (n < 0)
        return (m_blocking == 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? 0 : -1;
    if (sourceAddress != nullptr)
        std::snprintf(sourceAddress, 16, "%.15s", m_peerAddress);
    if (sourcePort != nullptr)
        *sourcePort = m_peerPort;
    return (int)n;
}

int CTCPSocket::Listen(CTCPSocket& accepted)
{
    int fd = m_socket.load();
    if (fd < 0 || m_blocking == 0 || accepted.m_connected)
        return -1;
    if (::listen(fd, 8) != 0) {
        Close();
        return -1;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    int client = ::accept4(fd, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_CLOEXEC);
    if (client < 0) {
        Close();
        return -1;
    }
    accepted.Close();
    accepted.m_socket.store(client);
    accepted.m_peer = from;
    FormatAddress(from.sin_addr, accepted.m_peerAddress, sizeof accepted.m_peerAddress);
    accepted.m_peerPort = ntohs(from.sin_port);
    accepted.m_connected = 1;
    return client;
}

int CTCPSocket::StartListening()
{
    int fd = m_socket.load();
    return (fd >= 0 && ::listen(fd, 8) == 0) ? 1 : -1;
}

unsigned short HostToNetworkShort(unsigned short value) { return htons(value); }
unsigned long HostToNetworkLong(unsigned long value) { return htonl((uint32_t)value); }
unsigned short NetworkToHostShort(unsigned short value) { return ntohs(value); }
unsigned long NetworkToHostLong(unsigned long value) { return ntohl((uint32_t)value); }

int ResolveHostName(char* hostName, char* buffer)
{
    char scratch[kLMAddressBufferSize];
    if (hostName != nullptr && ResolveFirst(hostName, scratch, sizeof scratch))
        return 1;
    if (buffer != nullptr)
        buffer[0] = 0;
    return 0;
}

} // namespace NQSIP

namespace {

// The first IPv4 address of a name: through the given server (the core resolver, with its
// time-out) when the text names one, else through the system's resolver.
bool ResolveAddress(const char* name, const char* dnsServer, char* out, size_t size)
{
    CDnsServerScope scope(dnsServer);
    if (!scope.IsSet())
        return ResolveFirst(name, out, size);
    DnsAddressText addresses[CDnsUtils::kMaxAddresses];
    int count = 0;
    if (!CDnsUtils::GetDNSARec(name, addresses, count))
        return false;
    for (int i = 0; i < count; ++i) {
        in_addr four{};
        if (inet_pton(AF_INET, addresses[i], &four) == 1) {
            FormatAddress(four, out, size);
            return true;
        }
    }
    return false;
}

int CoreTransport(int transport)
{
    return transport == 313 ? eTransportTCP : transport == 515 ? eTransportTLS : eTransportUDP;
}

} // namespace

int LocateSipTargets(const char* hostName, int port, int transport, const char* dnsServer,
                     std::vector<sLMSipTarget>& targets)
{
    targets.clear();
    if (hostName == nullptr || *hostName == 0 || std::strlen(hostName) >= 256)
        return 0;
    sLMSipTarget one;
    one.port = port > 0 ? port : (transport == 515 ? 5061 : 5060);
    if (IsIPAddress(hostName) || port > 0) {
        if (IsIPAddress(hostName)) {
            if (std::strlen(hostName) >= sizeof one.address)
                return 0;
            std::snprintf(one.address, sizeof one.address, "%s", hostName);
        } else if (!ResolveAddress(hostName, dnsServer, one.address, sizeof one.address)) {
            return 0;
        }
        targets.push_back(one);
        return 1;
    }
    CDnsServerScope scope(dnsServer);
    DNSPreferredServerListStruct list[CDnsUtils::kMaxServerEntries];
    int count = 0;
    if (!CDnsUtils::PerformDNSResolution(hostName, dnsServer ? dnsServer : "", CoreTransport(transport), list, count))
        return 0;
    for (int i = 0; i < count && i < CDnsUtils::kMaxServerEntries; ++i) {
        in_addr four{};
        // The line library speaks IPv4 only.
        if (inet_pton(AF_INET, list[i].address, &four) != 1)
            continue;
        sLMSipTarget target;
        FormatAddress(four, target.address, sizeof target.address);
        target.port = list[i].port;
        targets.push_back(target);
    }
    return targets.empty() ? 0 : 1;
}

int getFirstDNSSrvRec(char* hostName, const char* service, char* protocol, char* result, int& port, char* dnsServer)
{
    Log().ErrorSB(kNQSIPLogCategory, "getFirstDNSSrvRec  dnsServer = '%s'.\n", dnsServer ? dnsServer : "");
    if (hostName == nullptr || result == nullptr)
        return 0;
    const bool secure = service != nullptr && std::strcmp(service, "sips") == 0;
    const bool tcp = protocol != nullptr && std::strcmp(protocol, "tcp") == 0;
    std::vector<sLMSipTarget> targets;
    if (!LocateSipTargets(hostName, port, secure ? 515 : tcp ? 313 : 414, dnsServer, targets)) {
        Log().ErrorSB(kNQSIPLogCategory, "getFirstDNSSrvRec: Unable to resolve %s.\n", hostName);
        return 0;
    }
    std::snprintf(result, kLMAddressBufferSize, "%s", targets.front().address);
    port = targets.front().port;
    return 1;
}

int UAHostNameToIPAddress(char* hostName, char* result)
{
    if (hostName == nullptr || result == nullptr)
        return 0;
    if (IsIPAddress(hostName)) {
        if (std::strlen(hostName) >= (size_t)kLMAddressBufferSize)
            return 0;
        std::snprintf(result, kLMAddressBufferSize, "%s", hostName);
        Log().DebugSB(kNQSIPLogCategory,
                      "UAHostNameToIPAddress: Input address '%s' is already an IP address. No hostname translation is "
                      "needed.\n",
                      hostName);
        return 1;
    }
    if (!ResolveFirst(hostName, result, kLMAddressBufferSize)) {
        Log().ErrorSB(kNQSIPLogCategory, "UAHostNameToIPAddress: Unable to resolve %s.\n", hostName);
        return 0;
    }
    Log().DebugSB(kNQSIPLogCategory, "UAHostNameToIPAddress: Hostname '%s' has been resolved to '%s'.\n", hostName,
                  result);
    return 1;
}

int convertToDotNotation(char* hostName, char* result, char* dnsServer)
{
    Log().DebugSB(kNQSIPLogCategory, "convertToDotNotation  dnsServer = |%s|\n", dnsServer ? dnsServer : "");
    if (hostName == nullptr || result == nullptr || !ResolveAddress(hostName, dnsServer, result, kLMAddressBufferSize)) {
        Log().ErrorSB(kNQSIPLogCategory, "DNSSRV::convertToDotNotation: unable to resolve %s\n",
                      hostName ? hostName : "");
        return 0;
    }
    return 1;
}
