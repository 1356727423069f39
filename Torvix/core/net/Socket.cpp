/*
 * Wraps Linux TCP and UDP sockets for IPv4 and IPv6 behind a reference-counted base class, with a
 * factory that picks the concrete class. A socket is opened through Create, given a peer by
 * Connect or Listen, then used by Send and Receive. m_StateLock guards the descriptor, flags and
 * addresses, but is released before a transfer, connect or accept that may block. Such calls hold
 * a user count instead, so that Close can wake them while the descriptor number stays reserved
 * until the last one has left. Methods whose names end in Locked, and the helpers that store
 * addresses, expect the caller to hold that lock.
 */
#include "core/net/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include "core/Logger.h"
#include "core/TextConversion.h"

namespace Utils {

namespace {

constexpr int kCoreCategory = 12;
// A short backlog overflows as soon as connections arrive faster than the accepting thread runs,
// and each overflow costs the client a SYN retry of a second or more.
constexpr int kListenBacklog = SOMAXCONN;

CLogger& Log() { return CLogger::Instance(); }

// Truncates instead of overflowing and terminates whatever it copies: with outSize 4, the text
// "abcdef" becomes "abc". An outSize of 0 or less writes nothing, not even the terminator.
void CopyText(char* out, int outSize, const char* text)
{
    if (outSize <= 0)
        return;
    const size_t length = strnlen(text, static_cast<size_t>(outSize - 1));
    memcpy(out, text, length);
    out[length] = 0;
}

// The system calls want the size of the real address structure, not of the larger storage. Every
// family other than IPv6 is measured as IPv4.
socklen_t LengthOf(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// An IPv4-mapped IPv6 address becomes the plain IPv4 address, so that comparisons and texts do
// not depend on the socket's family.
sockaddr_storage Normalized(const sockaddr_storage& address)
{
    if (address.ss_family != AF_INET6)
        return address;
    const sockaddr_in6& six = reinterpret_cast<const sockaddr_in6&>(address);
    // A mapped address has ten zero bytes, two bytes of 0xff and then the four IPv4 bytes. Genuine
    // IPv6 addresses are returned unchanged.
    if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr))
        return address;
    sockaddr_storage out{};
    sockaddr_in& four = reinterpret_cast<sockaddr_in&>(out);
    four.sin_family = AF_INET;
    // Port and address bytes are in network order in both structures, so they are copied without
    // swapping.
    four.sin_port = six.sin6_port;
    memcpy(&four.sin_addr, &six.sin6_addr.s6_addr[12], 4);
    return out;
}

// Compares the address only, not the port. Both sides must have gone through Normalized first,
// because a mapped address and its plain IPv4 form differ in family and would count as different
// hosts.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                      &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

// Gives the port in host byte order. An unset address yields 0, which the UDP receive filter takes
// to mean that there is no port to compare.
unsigned short PortOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// Keeps a null pointer out of the %s arguments of the log calls.
const char* LogAddress(const char* address) { return address != nullptr ? address : "0.0.0.0"; }

} // namespace

// The colon alone does not decide: an IPv4 address followed by ":80" has one too, but fails to
// parse as IPv6 and gives false.
bool IsIPv6AddressText(const char* text)
{
    sockaddr_storage address{};
    return text != nullptr && strchr(text, ':') != nullptr && ParseSocketAddress(text, 0, address) &&
           address.ss_family == AF_INET6;
}

// Accepts numeric addresses only and resolves no names. The output is cleared first and its family
// is set only on success, so after a failure the family is still 0. IPv6 text may stand in square
// brackets.
bool ParseSocketAddress(const char* text, unsigned short port, sockaddr_storage& out)
{
    out = sockaddr_storage{};
    if (text == nullptr || *text == 0)
        return false;
    in_addr four{};
    if (strchr(text, ':') == nullptr) {
        // inet_aton also takes shortened forms, such as a single number without dots, so this is
        // looser than a check for four dotted parts.
        if (inet_aton(text, &four) == 0)
            return false;
        sockaddr_in& in = reinterpret_cast<sockaddr_in&>(out);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr = four;
        return true;
    }
    char bare[kSocketAddressTextSize];
    size_t length = strnlen(text, sizeof(bare));
    // Text that fills the whole buffer leaves no room for the terminator. The longest accepted
    // text is one character shorter, and the copy of length + 1 bytes below then fits exactly.
    if (length >= sizeof(bare))
        return false;
    if (text[0] == '[') {
        if (length < 2 || text[length - 1] != ']')
            return false;
        // Drops both brackets: "[::1]" has length 5, so three characters are copied and the
        // terminator goes to index 3.
        memcpy(bare, text + 1, length - 2);
        bare[length - 2] = 0;
    } else {
        memcpy(bare, text, length + 1);
    }
    sockaddr_in6& six = reinterpret_cast<sockaddr_in6&>(out);
    // inet_pton refuses a zone suffix such as "%eth0", so link-local addresses are accepted only
    // without one.
    if (inet_pton(AF_INET6, bare, &six.sin6_addr) != 1)
        return false;
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(port);
    return true;
}

// Both outputs are optional. A mapped peer is written in plain IPv4 form, IPv6 text gets no
// brackets, and an address with no family gives an empty text and port 0.
void SocketAddressToText(const sockaddr_storage& address, char* text, int textSize, unsigned short* port)
{
    const sockaddr_storage plain = Normalized(address);
    char buffer[kSocketAddressTextSize] = "";
    if (plain.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(plain).sin_addr, buffer, sizeof(buffer));
    else if (plain.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(plain).sin6_addr, buffer, sizeof(buffer));
    if (text != nullptr)
        CopyText(text, textSize, buffer);
    if (port != nullptr)
        *port = PortOf(plain);
}

// ---------------------------------------------------------------------------------------------

CBaseSocket::CBaseSocket(etSocketType type)
    : m_eType(type),
      m_nFamily(AF_INET),
      m_hSocket(-1),
      m_nUsers(0),
      m_hPendingClose(-1),
      m_bBound(false),
      m_RemoteAddress{},
      m_LocalAddress{},
      m_bBlocking(true),
      m_bConnected(false),
      m_nReceiveFilter(0),
      m_nRemotePort(0),
      m_nLocalPort(0),
      m_nRefCount(1)
{
    // The texts start empty, so the getters have something valid to read before any address is
    // stored. The reference count starts at 1, which belongs to the creator: one DecRefCount
    // without a matching IncRefCount deletes the object.
    m_szRemoteAddress[0] = 0;
    m_szLocalAddress[0] = 0;
}

CBaseSocket::~CBaseSocket()
{
    CSyncAutoLock guard(m_StateLock);
    CloseLocked();
    if (m_hPendingClose != -1) {
        // No holder may remain at deletion; close what a straggler left.
        ::close(m_hPendingClose);
        m_hPendingClose = -1;
    }
}

// Adopts a descriptor opened elsewhere; from then on Close and the destructor close it. Passing -1
// changes nothing and is simply returned.
int CBaseSocket::Create(int descriptor)
{
    if (descriptor != -1) {
        CSyncAutoLock guard(m_StateLock);
        m_hSocket = descriptor;
    }
    return descriptor;
}

// Opens a descriptor without binding it. If one is already open it is returned as it is, so a
// repeated call does no harm.
int CBaseSocket::CreateSocket(int type)
{
    {
        CSyncAutoLock guard(m_StateLock);
        if (m_hSocket != -1)
            return m_hSocket;
    }
    Socket(type);
    return GetHandle();
}

// Opens the descriptor in the family held by m_nFamily, which must therefore be chosen beforehand.
// SOCK_CLOEXEC keeps it from leaking into programs started by exec.
int CBaseSocket::Socket(int type)
{
    const int descriptor = ::socket(m_nFamily, type | SOCK_CLOEXEC, 0);
    if (descriptor == -1) {
        Log().ErrorSB(kCoreCategory, "Failed to create socket. errno = %d.\n", errno);
        return -1;
    }
    if (m_nFamily == AF_INET6) {
        // Dual-stack: one IPv6 socket also serves IPv4 peers.
        int off = 0;
        (void)setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    }
    {
        // A fresh descriptor is blocking and unbound, so the flags are reset together with the
        // handle. SetBlockingMode relies on m_bBlocking matching the kernel, since it skips the
        // system call when the two modes seem equal.
        CSyncAutoLock guard(m_StateLock);
        m_hSocket = descriptor;
        m_bBound = false;
        m_bBlocking = true;
    }
    // SIGPIPE is avoided by MSG_NOSIGNAL on every send; Linux has no per-socket switch.
    Log().DebugSB(kCoreCategory, "socket(%d) created.\n", descriptor);
    return descriptor;
}

// Opens a socket and binds it to the first free port of the range, trying from low to high. For
// 5000-5002 with 5000 in use, the first bind fails, 5001 succeeds and m_nLocalPort becomes 5001.
// If a descriptor is already open it is returned without any binding.
int CBaseSocket::CreateSocket(const char* address, CPortRange range, int type)
{
    CLogger& log = Log();
    const char* shown = LogAddress(address);
    const int low = range.GetLowPort();
    const int high = range.GetHighPort();
    log.DebugHSB(kCoreCategory, "CreateSocket(%s,%d-%d,%d)\n", shown, low, high, type);
    {
        CSyncAutoLock guard(m_StateLock);
        if (m_hSocket != -1) {
            log.DebugSB(kCoreCategory, "CreateSocket(%s,%d-%d,%d): socket (%d) already created\n", shown, low,
                        high, type, m_hSocket);
            return m_hSocket;
        }
    }
    // Must come before Socket, which opens the descriptor in the chosen family; once a descriptor
    // exists ChooseFamilyFor has no effect.
    ChooseFamilyFor(address);
    if (Socket(type) == -1) {
        log.ErrorSB(kCoreCategory, "CreateSocket(%s,%d-%d,%d): failed Socket(%d)\n", shown, low, high, type, type);
        return -1;
    }
    int descriptor;
    {
        CSyncAutoLock guard(m_StateLock);
        descriptor = m_hSocket;
    }
    // A TCP port is taken again at once after a restart. A UDP port is never shared: with the option
    // on both, a second process could bind the same port and take its datagrams.
    if (type == SOCK_STREAM) {
        int on = 1;
        (void)setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }

    // Always the wildcard address; the address text only names the family and the log lines.
    sockaddr_storage bindAddress{};
    bindAddress.ss_family = static_cast<sa_family_t>(m_nFamily);
    if (m_nFamily == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(bindAddress).sin6_addr = in6addr_any;
    else
        reinterpret_cast<sockaddr_in&>(bindAddress).sin_addr.s_addr = htonl(INADDR_ANY);
    int lastError = 0;
    bool bound = false;
    int boundPort = 0;
    // An int counter, so that a range ending at 65535 stops there.
    for (int port = low; port <= high; ++port) {
        log.DebugHSB(kCoreCategory, "Binding socket to address %s; port %d.\n",
                     address == nullptr ? "INADDR_ANY" : address, port);
        if (m_nFamily == AF_INET6)
            reinterpret_cast<sockaddr_in6&>(bindAddress).sin6_port = htons(static_cast<uint16_t>(port));
        else
            reinterpret_cast<sockaddr_in&>(bindAddress).sin_port = htons(static_cast<uint16_t>(port));
        // Any bind error, not only a port in use, moves on to the next port. The last errno is
        // kept for the message after the loop.
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&bindAddress), LengthOf(bindAddress)) == 0) {
            bound = true;
            boundPort = port;
            // Port 0 asks the system for a free one: the one it gave is read back.
            sockaddr_storage given{};
            socklen_t length = sizeof(given);
            if (port == 0 && ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&given), &length) == 0)
                boundPort = given.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(given).sin6_port)
                                                        : ntohs(reinterpret_cast<sockaddr_in&>(given).sin_port);
            break;
        }
        lastError = errno;
        log.DebugSB(kCoreCategory, "Socket NOT bound to port %d, errno = %d.\n", port, lastError);
    }
    if (!bound) {
        log.ErrorSB(kCoreCategory, "Socket NOT bound in range; errno = %d.\n", lastError);
        // Without closing here, the next call would find the unbound descriptor and return it as
        // already created.
        Close();
        return -1;
    }
    CSyncAutoLock guard(m_StateLock);
    m_bBound = true;
    m_LocalAddress = bindAddress;
    // The stored text is that of the wildcard address; a completed TCP connection later replaces
    // it with the real local address. The port is not taken from bindAddress, because after a
    // request for port 0 that still holds 0 while boundPort has the assigned number.
    SocketAddressToText(bindAddress, m_szLocalAddress, sizeof(m_szLocalAddress), nullptr);
    m_nLocalPort = static_cast<unsigned short>(boundPort);
    return m_hSocket;
}

int CBaseSocket::CreateSocket(const char* address, unsigned short port, int type)
{
    Log().DebugHSB(kCoreCategory, "CreateSocket(%s,%d,%d)\n", LogAddress(address), port, type);
    return CreateSocket(address, CPortRange(port, port), type);
}

// Null text and text that is not valid IPv6 select IPv4. PrepareForPeer can still switch an
// unbound socket to IPv6 later.
void CBaseSocket::ChooseFamilyFor(const char* address)
{
    CSyncAutoLock guard(m_StateLock);
    if (m_hSocket == -1)
        m_nFamily = IsIPv6AddressText(address) ? AF_INET6 : AF_INET;
}

// Makes the socket and the peer agree on a family, rewriting the peer in place if needed. An IPv4
// peer on an IPv6 socket is mapped, an IPv6 peer on an IPv4 socket makes the socket reopen, and
// matching families pass through. Callers run it before AcquireHandle and pass its length to the
// system call.
bool CBaseSocket::PrepareForPeer(sockaddr_storage& peer, socklen_t& length)
{
    CSyncAutoLock guard(m_StateLock);
    if (m_hSocket == -1)
        return false;
    if (peer.ss_family == AF_INET && m_nFamily == AF_INET6) {
        const sockaddr_in four = reinterpret_cast<const sockaddr_in&>(peer);
        sockaddr_storage mapped{};
        sockaddr_in6& six = reinterpret_cast<sockaddr_in6&>(mapped);
        six.sin6_family = AF_INET6;
        six.sin6_port = four.sin_port;
        // Bytes 0 to 9 are already zero from the initialization, so setting bytes 10 and 11 and
        // copying the four IPv4 bytes completes the mapped form.
        six.sin6_addr.s6_addr[10] = 0xff;
        six.sin6_addr.s6_addr[11] = 0xff;
        memcpy(&six.sin6_addr.s6_addr[12], &four.sin_addr, 4);
        peer = mapped;
    } else if (peer.ss_family == AF_INET6 && m_nFamily == AF_INET) {
        // Reopening would throw away the bound port or the connection, so the peer is refused
        // instead.
        if (m_bBound || m_bConnected) {
            errno = EAFNOSUPPORT;
            return false;
        }
        // Reopen as IPv6 under the same number: callers may already have handed it out.
        const int type = m_eType == eSocketTypeUDP ? SOCK_DGRAM : SOCK_STREAM;
        const int replacement = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
        if (replacement == -1)
            return false;
        int off = 0;
        (void)setsockopt(replacement, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        // The non-blocking flag belongs to the open socket and survives dup3, so it can be set on
        // the replacement beforehand. Close-on-exec belongs to the descriptor number and has to be
        // passed to dup3 again.
        if (!m_bBlocking)
            (void)fcntl(replacement, F_SETFL, fcntl(replacement, F_GETFL) | O_NONBLOCK);
        // dup3 closes the old socket and puts the new one under its number in a single step, so no
        // other thread can be given that number in between. errno is saved next, because closing
        // the spare descriptor may change it.
        const int result = ::dup3(replacement, m_hSocket, O_CLOEXEC);
        const int error = errno;
        ::close(replacement);
        if (result == -1) {
            errno = error;
            return false;
        }
        m_nFamily = AF_INET6;
    }
    // Measured last, since the peer may have grown from an IPv4 to an IPv6 structure above.
    length = LengthOf(peer);
    return true;
}

// Only remembers the peer and makes no system call. For UDP, being connected means just that: Send
// without an address goes to this peer, and the receive filter compares senders with it. Unusable
// address text ends that state and switches the filter off.
bool CBaseSocket::Connect(const char* address, unsigned short port, bool)
{
    CSyncAutoLock guard(m_StateLock);
    if (m_hSocket == -1)
        return false;
    sockaddr_storage peer{};
    if (address == nullptr || !ParseSocketAddress(address, port, peer)) {
        m_bConnected = false;
        m_nReceiveFilter = 0;
        return false;
    }
    SetRemote(peer);
    m_bConnected = true;
    return true;
}

bool CBaseSocket::FinishConnect() { return true; }

// A mode above 0 means blocking, anything else non-blocking. Returns 1 on success, also when
// nothing had to change, and -1 on failure.
int CBaseSocket::SetBlockingMode(int mode)
{
    CSyncAutoLock guard(m_StateLock);
    if (m_hSocket == -1)
        return -1;
    const bool wantBlocking = mode > 0;
    if (wantBlocking == m_bBlocking)
        return 1;
    const int flags = fcntl(m_hSocket, F_GETFL);
    if (flags == -1)
        return -1;
    // The other status flags are read first and written back, so only O_NONBLOCK changes.
    // m_bBlocking follows only after the kernel has accepted the new mode.
    const int updated = wantBlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(m_hSocket, F_SETFL, updated) == -1)
        return -1;
    m_bBlocking = wantBlocking;
    return 1;
}

bool CBaseSocket::GetBlockingMode()
{
    CSyncAutoLock guard(m_StateLock);
    return m_bBlocking;
}

// errno belongs to the calling thread, so this must be asked on the thread whose call failed,
// before another call overwrites it. That is why the transfer methods save errno and restore it
// after ReleaseHandle.
int CBaseSocket::GetLastError() { return errno; }

// The caller holds m_StateLock. Calling it on a closed socket only resets the flags again.
void CBaseSocket::CloseLocked()
{
    if (m_hSocket != -1) {
        // Wakes a thread blocked in a read, accept or connect on the descriptor.
        ::shutdown(m_hSocket, SHUT_RDWR);
        // While a thread is still inside a system call the number must not be freed: the kernel
        // could give it to a new file, and the thread would then work on that. The descriptor is
        // parked instead, and the last ReleaseHandle closes it.
        if (m_nUsers == 0)
            ::close(m_hSocket);
        else
            m_hPendingClose = m_hSocket;
        m_hSocket = -1;
    }
    m_bBlocking = true;
    m_bConnected = false;
    m_bBound = false;
    ClearRemote();
}

bool CBaseSocket::Close()
{
    CSyncAutoLock guard(m_StateLock);
    CloseLocked();
    return true;
}

// Counts the caller as a user of the descriptor. Each successful call needs exactly one
// ReleaseHandle; a result of -1 counts nothing and must not be released.
int CBaseSocket::AcquireHandle()
{
    CSyncAutoLock guard(m_StateLock);
    if (m_hSocket == -1)
        return -1;
    ++m_nUsers;
    return m_hSocket;
}

void CBaseSocket::ReleaseHandle()
{
    CSyncAutoLock guard(m_StateLock);
    // With two threads receiving when Close runs, the first release lowers the count from 2 to 1
    // and closes nothing; the second reaches 0 and closes the parked descriptor. The close may
    // change errno, so callers save it first.
    if (m_nUsers > 0 && --m_nUsers == 0 && m_hPendingClose != -1) {
        ::close(m_hPendingClose);
        m_hPendingClose = -1;
    }
}

// Changes only the text and port that the getters report; nothing is bound. A null address or a
// port of 0 or less leaves both untouched.
void CBaseSocket::SetLocalAddress(const char* address, int port)
{
    if (address == nullptr || port <= 0)
        return;
    CSyncAutoLock guard(m_StateLock);
    CopyText(m_szLocalAddress, sizeof(m_szLocalAddress), address);
    m_nLocalPort = static_cast<unsigned short>(port);
}

// Read by the UDP Receive while a peer is set: 0 lets every sender through, 2 or more demands the
// peer's host and port, and other values demand the host only.
void CBaseSocket::SetReceiveFilter(int filter)
{
    CSyncAutoLock guard(m_StateLock);
    m_nReceiveFilter = filter;
}

bool CBaseSocket::SetSocketQoS(int, int dscp)
{
    CSyncAutoLock guard(m_StateLock);
    if (m_hSocket == -1)
        return false;
    // The DSCP value fills the upper six bits of the byte, above the two ECN bits: 46 becomes 184.
    const int tos = dscp << 2;
    bool ok = setsockopt(m_hSocket, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) == 0;
    // A dual-stack socket marks IPv4 traffic through IP_TOS and IPv6 traffic through IPV6_TCLASS.
    // Success with either option counts as success.
    if (m_nFamily == AF_INET6)
        ok = setsockopt(m_hSocket, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof(tos)) == 0 || ok;
    return ok;
}

void CBaseSocket::IncRefCount()
{
    CSyncAutoLock guard(m_RefLock);
    ++m_nRefCount;
}

// May delete the object, so the caller must not touch it afterwards, and it must have been created
// with new.
void CBaseSocket::DecRefCount()
{
    bool last;
    {
        // The lock is a member of this object, so it has to be released before the delete destroys
        // it; the decision is carried out of the block in a local variable.
        CSyncAutoLock guard(m_RefLock);
        last = --m_nRefCount < 1;
    }
    if (last)
        delete this;
}

int CBaseSocket::GetRefCount()
{
    CSyncAutoLock guard(m_RefLock);
    return m_nRefCount;
}

// The caller holds m_StateLock. The binary address is kept as given, while the text and port are
// derived from its normalized form.
void CBaseSocket::SetRemote(const sockaddr_storage& peer)
{
    m_RemoteAddress = peer;
    SocketAddressToText(peer, m_szRemoteAddress, sizeof(m_szRemoteAddress), &m_nRemotePort);
}

// Only the binary address is cleared. The text and port stay, so the getters can still name the
// last peer after a close.
void CBaseSocket::ClearRemote() { m_RemoteAddress = sockaddr_storage{}; }

// Asks the kernel for the address and port actually in use. The caller holds m_StateLock, and on
// failure the stored values stay as they were.
bool CBaseSocket::StoreLocalEnd()
{
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (m_hSocket == -1 || getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    m_LocalAddress = local;
    SocketAddressToText(local, m_szLocalAddress, sizeof(m_szLocalAddress), &m_nLocalPort);
    return true;
}

// The lock keeps another thread from rewriting the text buffer while it is being converted.
CStringW CBaseSocket::GetLocalIP() const
{
    CSyncAutoLock guard(m_StateLock);
    return ConvertToUnicode(m_szLocalAddress);
}

CStringW CBaseSocket::GetRemoteIP() const
{
    CSyncAutoLock guard(m_StateLock);
    return ConvertToUnicode(m_szRemoteAddress);
}

CStringA CBaseSocket::GetRemoteIPText() const
{
    CSyncAutoLock guard(m_StateLock);
    return CStringA(m_szRemoteAddress);
}

unsigned short CBaseSocket::GetLocalPort() const
{
    CSyncAutoLock guard(m_StateLock);
    return m_nLocalPort;
}

unsigned short CBaseSocket::GetRemotePort() const
{
    CSyncAutoLock guard(m_StateLock);
    return m_nRemotePort;
}

// The number is a snapshot and does not count as a use, so it does not hold back a close. Code
// that blocks on the descriptor takes it through AcquireHandle instead.
int CBaseSocket::GetHandle() const
{
    CSyncAutoLock guard(m_StateLock);
    return m_hSocket;
}

bool CBaseSocket::IsConnected() const
{
    CSyncAutoLock guard(m_StateLock);
    return m_bConnected;
}

// ---------------------------------------------------------------------------------------------

CTCPSocket::CTCPSocket() : CTCPSocket(eSocketTypeTCP) {}

// Listen compares this type, so a listener and the object receiving its connection must have been
// built with the same one.
CTCPSocket::CTCPSocket(etSocketType type) : CBaseSocket(type), m_bReuseAddress(false) {}

CTCPSocket::~CTCPSocket() = default;

int CTCPSocket::Create() { return CreateSocket(SOCK_STREAM); }

int CTCPSocket::Create(const char* address, unsigned short port) { return CreateSocket(address, port, SOCK_STREAM); }

int CTCPSocket::Create(unsigned short port) { return CreateSocket(nullptr, port, SOCK_STREAM); }

int CTCPSocket::Create(const char* address, CPortRange range) { return CreateSocket(address, range, SOCK_STREAM); }

int CTCPSocket::Create(CPortRange range) { return CreateSocket(nullptr, range, SOCK_STREAM); }

int CTCPSocket::Socket(int type)
{
    CBaseSocket::Socket(type);
    return GetHandle();
}

// True means connected or still connecting. In the second case errno is EINPROGRESS or EALREADY,
// m_bConnected stays false, and FinishConnect has to be called later. An unparsable address or a
// failed attempt closes the socket, so it must be created again before a retry.
bool CTCPSocket::Connect(const char* address, unsigned short port, bool)
{
    sockaddr_storage peer{};
    socklen_t length = 0;
    {
        CSyncAutoLock guard(m_StateLock);
        if (m_hSocket == -1 || m_bConnected)
            return false;
        ClearRemote();
        if (address == nullptr) {
            m_bConnected = false;
            return false;
        }
    }
    if (!ParseSocketAddress(address, port, peer) || !PrepareForPeer(peer, length)) {
        Log().ErrorSB(kCoreCategory, "Closing socket\n");
        Close();
        return false;
    }
    // The lock is not held during connect, which may block for a long time; another thread can
    // therefore still call Close and wake it.
    const int descriptor = AcquireHandle();
    if (descriptor == -1)
        return false;
    const int result = ::connect(descriptor, reinterpret_cast<sockaddr*>(&peer), length);
    const int error = errno;
    ReleaseHandle();
    {
        CSyncAutoLock guard(m_StateLock);
        SetRemote(peer);
    }
    if (result == 0) {
        FinishConnect();
        return true;
    }
    // These two codes mean that a non-blocking attempt is under way, not that it failed.
    if (error != EINPROGRESS && error != EALREADY) {
        Log().ErrorSB(kCoreCategory, "Closing socket\n");
        Close();
        // Logging and closing may have changed errno, so the reason for the failed connect is put
        // back for GetLastError.
        errno = error;
        return false;
    }
    errno = error;
    return true;
}

// Marks the connection usable and records its local end. A blocking Connect calls it itself; after
// a non-blocking one, Send and Receive return -1 until it has been called. A second call returns
// false and changes nothing.
bool CTCPSocket::FinishConnect()
{
    CSyncAutoLock guard(m_StateLock);
    if (m_bConnected)
        return false;
    m_bConnected = true;
    if (!StoreLocalEnd()) {
        Log().ErrorSB(kCoreCategory,
                      "Unable to obtain the local IP Address information. getsockname returned %d.\n", errno);
        CloseLocked();
        return false;
    }
    return true;
}

// Returns the number of bytes taken, which on a non-blocking socket can be less than length; the
// caller sends the rest. Errors give -1 with errno set, including EAGAIN when the send buffer is
// full.
int CTCPSocket::Send(unsigned char* data, int length)
{
    if (data == nullptr || length < 0)
        return -1;
    int descriptor;
    {
        // The connected check and the user count share one lock hold, so no Close can slip in
        // between them. AcquireHandle would check only the descriptor.
        CSyncAutoLock guard(m_StateLock);
        if (m_hSocket == -1 || !m_bConnected)
            return -1;
        descriptor = m_hSocket;
        ++m_nUsers;
    }
    const ssize_t sent = ::send(descriptor, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    const int error = errno;
    ReleaseHandle();
    errno = error;
    return static_cast<int>(sent);
}

// Never waits for buffer space, even on a blocking socket. With room for 600 of 1000 bytes it
// returns 600 and the caller keeps 400; with no room it returns 0, and -1 is left for real errors.
int CTCPSocket::SendAvailable(const unsigned char* data, int length)
{
    if (data == nullptr || length < 0)
        return -1;
    int descriptor;
    {
        CSyncAutoLock guard(m_StateLock);
        if (m_hSocket == -1 || !m_bConnected)
            return -1;
        descriptor = m_hSocket;
        ++m_nUsers;
    }
    ssize_t sent;
    // A signal can interrupt the call before any byte is taken; it is repeated so that the caller
    // does not mistake this for a broken connection.
    do
        sent = ::send(descriptor, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    const int error = errno;
    ReleaseHandle();
    if (sent >= 0)
        return static_cast<int>(sent);
    errno = error;
    return error == EAGAIN || error == EWOULDBLOCK ? 0 : -1;
}

// A result of 0 means either that the peer has closed its side or that a non-blocking socket has
// no data yet; in the second case errno is set to EAGAIN or EWOULDBLOCK.
int CTCPSocket::Receive(unsigned char* buffer, int size, char* address, int* port)
{
    if (buffer == nullptr || size <= 0)
        return -1;
    int descriptor;
    bool blocking;
    {
        CSyncAutoLock guard(m_StateLock);
        if (m_hSocket == -1 || !m_bConnected)
            return -1;
        descriptor = m_hSocket;
        blocking = m_bBlocking;
        ++m_nUsers;
    }
    const ssize_t count = ::recv(descriptor, buffer, static_cast<size_t>(size), 0);
    const int error = errno;
    ReleaseHandle();
    if (count > 0) {
        CSyncAutoLock guard(m_StateLock);
        if (address != nullptr) {
            // The address buffer must hold kSocketAddressTextSize bytes, as no size is passed in.
            // The port is reported only together with an address.
            CopyText(address, kSocketAddressTextSize, m_szRemoteAddress);
            if (port != nullptr)
                *port = m_nRemotePort;
        }
        return static_cast<int>(count);
    }
    if (count == 0)
        return 0;
    errno = error;
    if (!blocking && (error == EAGAIN || error == EWOULDBLOCK))
        return 0;
    return -1;
}

// Waits for one connection and hands it to the accepted object, which then owns the returned
// descriptor. This socket stays open for the next call, which repeats listen; on a socket that is
// already listening this only sets the backlog again.
int CTCPSocket::Listen(CTCPSocket* accepted)
{
    CLogger& log = Log();
    if (accepted == nullptr) {
        log.ErrorSB(kCoreCategory, "Listen: Invalid socket object provided in the input argument.\n");
        return -1;
    }
    if (accepted->GetType() != GetType()) {
        log.ErrorSB(kCoreCategory, "Listen: Wrong socket object provided in the input argument.\n");
        return -1;
    }
    int descriptor;
    {
        CSyncAutoLock guard(m_StateLock);
        // Accepting relies on waiting, so a non-blocking listener is refused, as is a target that
        // already has a connection.
        if (m_hSocket == -1 || !m_bBlocking || accepted->IsConnected())
            return -1;
        descriptor = m_hSocket;
        ++m_nUsers;
    }
    if (::listen(descriptor, kListenBacklog) != 0) {
        const int error = errno;
        ReleaseHandle();
        Close();
        errno = error;
        return -1;
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    const int connection = ::accept4(descriptor, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    const int error = errno;
    ReleaseHandle();
    if (connection == -1) {
        errno = error;
        return -1;
    }
    // From here on only the other object changes, so its lock is taken and not this one's.
    CSyncAutoLock guard(accepted->m_StateLock);
    accepted->m_hSocket = connection;
    // An IPv4 client of a dual-stack listener arrives as a mapped IPv6 address, so the family
    // recorded is that of the descriptor itself. The new descriptor is blocking on Linux whatever
    // the listener's mode.
    accepted->m_nFamily = peer.ss_family == AF_INET6 ? AF_INET6 : AF_INET;
    accepted->m_bBlocking = true;
    accepted->m_bConnected = true;
    accepted->SetRemote(peer);
    if (!accepted->StoreLocalEnd()) {
        log.ErrorSB(kCoreCategory, "Unable to obtain the local IP Address information. getsockname returned %d.\n",
                    errno);
        accepted->CloseLocked();
        return -1;
    }
    return connection;
}

bool CTCPSocket::SetTcpKeepaliveOption(bool on, unsigned short waitSeconds, unsigned short retrySeconds)
{
    CLogger& log = Log();
    const int descriptor = GetHandle();
    if (on)
        log.DebugHSB(kCoreCategory,
                     "Enabling TCP keepalive for socket ID= %d. Wait time= %d sec, retry time= %d sec\n",
                     descriptor, waitSeconds, retrySeconds);
    else
        log.DebugHSB(kCoreCategory, "Disabling TCP keepalive for socket ID= %d.\n", descriptor);
    // The kernel refuses times of 0; a dead peer is found only when the times really reach it.
    const int enable = on ? 1 : 0;
    const int idle = waitSeconds;
    const int interval = retrySeconds;
    // The chain stops at the first step that fails and remembers its name for the log. With times
    // of 60 and 10, probing starts after 60 idle seconds and repeats every 10; the number of
    // probes stays at the system's setting. Switching off touches SO_KEEPALIVE alone.
    const char* failed = nullptr;
    if (descriptor == -1)
        failed = "no descriptor";
    else if (::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &enable, sizeof enable) != 0)
        failed = "SO_KEEPALIVE";
    else if (on && ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0)
        failed = "TCP_KEEPIDLE";
    else if (on && ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0)
        failed = "TCP_KEEPINTVL";
    if (failed != nullptr) {
        log.ErrorSB(kCoreCategory, "TCP keepalive for socket ID= %d could not be set (%s); errno = %d.\n", descriptor,
                    failed, errno);
        return false;
    }
    log.DebugHSB(kCoreCategory, "TCP keepalive for socket ID= %d has been successfully set.\n", descriptor);
    return true;
}

bool CTCPSocket::SetReuseAddress(bool reuse)
{
    CSyncAutoLock guard(m_StateLock);
    m_bReuseAddress = reuse;
    return reuse;
}

// ---------------------------------------------------------------------------------------------

CUDPSocket::CUDPSocket() : CBaseSocket(eSocketTypeUDP) {}

CUDPSocket::~CUDPSocket() = default;

int CUDPSocket::Create() { return CreateSocket(SOCK_DGRAM); }

int CUDPSocket::Create(const char* address, unsigned short port) { return CreateSocket(address, port, SOCK_DGRAM); }

int CUDPSocket::Create(unsigned short port) { return CreateSocket(nullptr, port, SOCK_DGRAM); }

int CUDPSocket::Create(const char* address, CPortRange range) { return CreateSocket(address, range, SOCK_DGRAM); }

int CUDPSocket::Create(CPortRange range) { return CreateSocket(nullptr, range, SOCK_DGRAM); }

// Sends to the peer remembered by Connect. The peer is copied under the lock, which is released
// before the other overload takes it again.
int CUDPSocket::Send(unsigned char* data, int length)
{
    sockaddr_storage peer;
    {
        CSyncAutoLock guard(m_StateLock);
        if (m_hSocket == -1 || !m_bConnected)
            return -1;
        peer = m_RemoteAddress;
    }
    char text[kSocketAddressTextSize];
    unsigned short port = 0;
    SocketAddressToText(peer, text, sizeof(text), &port);
    return Send(text, port, data, length);
}

// Works without Connect. The first IPv6 destination can turn an unbound IPv4 socket into a
// dual-stack one, after which IPv4 destinations are sent in mapped form.
int CUDPSocket::Send(const char* address, unsigned short port, unsigned char* data, int length)
{
    if (address == nullptr || data == nullptr || length < 0)
        return -1;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    if (!ParseSocketAddress(address, port, peer) || !PrepareForPeer(peer, peerLength))
        return -1;
    const int descriptor = AcquireHandle();
    if (descriptor == -1)
        return -1;
    const ssize_t sent = ::sendto(descriptor, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                  reinterpret_cast<sockaddr*>(&peer), peerLength);
    const int error = errno;
    ReleaseHandle();
    errno = error;
    return static_cast<int>(sent);
}

// Waits for a datagram that passes the filter. It returns 0 for an empty datagram, for a
// non-blocking socket with nothing waiting and when no descriptor is open; other errors give -1.
int CUDPSocket::Receive(unsigned char* buffer, int size, char* address, int* port)
{
    if (buffer == nullptr || size <= 0)
        return -1;
    const int descriptor = AcquireHandle();
    if (descriptor == -1)
        return 0;
    int result;
    for (;;) {
        sockaddr_storage sender{};
        socklen_t length = sizeof(sender);
        const ssize_t count = ::recvfrom(descriptor, buffer, static_cast<size_t>(size), 0,
                                         reinterpret_cast<sockaddr*>(&sender), &length);
        const int error = errno;
        if (count == 0) {
            result = 0;
            break;
        }
        if (count < 0) {
            errno = error;
            result = (!GetBlockingMode() && (error == EAGAIN || error == EWOULDBLOCK)) ? 0 : -1;
            break;
        }
        // A dual-stack socket reports IPv4 senders in mapped form; normalizing both sides lets
        // them match a peer that was given as plain IPv4.
        const sockaddr_storage from = Normalized(sender);
        bool drop = false;
        {
            // The lock is taken anew for each datagram, so a changed peer or filter applies from
            // the next one on.
            CSyncAutoLock guard(m_StateLock);
            if (m_bConnected && m_nReceiveFilter != 0) {
                const sockaddr_storage peer = Normalized(m_RemoteAddress);
                if (!SameHost(from, peer))
                    drop = true;
                else if (m_nReceiveFilter >= 2 && PortOf(peer) != 0 && PortOf(peer) != PortOf(from))
                    drop = true;
            }
        }
        // The dropped datagram is already consumed, so the loop reads the next one. A non-blocking
        // socket leaves the loop through EAGAIN once the queue is empty.
        if (drop)
            continue;
        if (address != nullptr) {
            unsigned short senderPort = 0;
            SocketAddressToText(from, address, kSocketAddressTextSize, &senderPort);
            if (port != nullptr)
                *port = senderPort;
        }
        result = static_cast<int>(count);
        break;
    }
    ReleaseHandle();
    return result;
}

// ---------------------------------------------------------------------------------------------

ISocketFactory::~ISocketFactory() = default;

// The factory is built on the first call, which the language makes thread-safe, and lives until
// the program ends. Callers must not delete it.
CSocketFactory* CSocketFactory::Instance()
{
    static CSocketFactory factory;
    return &factory;
}

// The new object has no descriptor until one of its Create methods runs. The caller owns its first
// reference and gives it up with DecRefCount. An unknown type gives null.
CBaseSocket* CSocketFactory::Instantiate(etSocketType type)
{
    switch (type) {
    case eSocketTypeTCP:
        return new CTCPSocket();
    case eSocketTypeUDP:
        return new CUDPSocket();
    default:
        return nullptr;
    }
}

} // namespace Utils
