#pragma once
// The line library's own IPv4 sockets and host-name helpers. Sockets report failure with -1
// and leave the platform error readable through GetLastError; they never log.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <vector>
#include <sys/socket.h>

namespace Utils {
class CStreamOutbox;
}

namespace NQSIP {

// What the datagram and stream sockets share: the descriptor, its blocking mode and options.
class CSocketBase {
public:
    CSocketBase(const CSocketBase&) = delete;
    CSocketBase& operator=(const CSocketBase&) = delete;

    int Create();
    // Opens and binds; a null address binds to every address.
    int Create(const char* address, unsigned short port);
    int SetBlockingMode(int blocking);
    // Wakes a thread blocked on the socket without releasing the descriptor; Close follows once
    // that thread has let go of it.
    void Interrupt();
    // Waits until a read would not block (data, the peer's close, an interrupt) for at most the
    // given milliseconds (below 0: without limit): 1 readable, 0 timed out, -1 failed.
    int WaitReadable(int timeoutMs);
    static int GetLastError();
    int SetSockOpt(int level, int option, char* value, unsigned int length);
    int GetSockOpt(int level, int option, char* value, unsigned int* length);
    int GetDescriptor() const { return m_socket.load(); }
    // The bound local port, or 0.
    int GetLocalPort() const;

protected:
    explicit CSocketBase(int type) : m_type(type) {}
    ~CSocketBase() = default;
    // Releases the descriptor and returns to blocking mode.
    void CloseDescriptor();

    const int m_type;
    std::atomic<int> m_socket{-1};
    std::atomic<int> m_blocking{1};
};

class CUDPSocket : public CSocketBase {
public:
    CUDPSocket();
    ~CUDPSocket();

    int Close();
    // Records the peer and the receive filter (0 none, 1 same address, 2 same address and port).
    int Connect(const char* address, unsigned short port, int filterMode);
    int Send(const unsigned char* bytes, int length);
    int Send(const char* address, unsigned short port, const unsigned char* bytes, int length);
    // One datagram: its length, 0 (nothing, or a non-blocking socket with nothing to read), -1.
    // A source buffer given receives at least 16 characters.
    int Receive(unsigned char* buffer, int size, char* sourceAddress, int* sourcePort);

private:
    sockaddr_in m_peer{};
    // Read by the receiving thread while another thread closes the socket.
    std::atomic<int> m_connected{0};
    std::atomic<int> m_filterMode{0};
};

class CTCPSocket : public CSocketBase {
public:
    CTCPSocket();
    ~CTCPSocket();

    // The most bytes kept for a connect under way; a send beyond it fails.
    static constexpr size_t kMaxPendingBytes = 262144;
    // What a connected stream keeps for a peer that does not read at most, and how long that peer
    // may take nothing, before the connection is closed (its reader then ends as on a lost peer).
    static constexpr size_t kMaxUnsentBytes = 1024 * 1024;
    static constexpr int kSendStallMs = 30000;

    int Close();
    // Before the first send: the bounds of the bytes kept for a peer that does not read, and the
    // system's send buffer size for the stream (0 keeps the system's own).
    void SetSendBounds(size_t maxBytes, int stallMs, int socketBuffer = 0)
    {
        m_maxUnsent = maxBytes;
        m_stallMs = stallMs;
        m_socketBuffer = socketBuffer;
    }
    // Connects in blocking mode: the caller waits for the outcome.
    int Connect(const char* address, unsigned short port);
    // Starts a connect without waiting: 1 connected already, 0 under way, -1 failed (the socket
    // is closed). A refusal that this host already knows (a closed local port) gives -1 at once.
    // While a connect is under way, sends are kept and written once it completes.
    int ConnectStart(const char* address, unsigned short port);
    // Finishes a connect under way, waiting at most the given time and only while run stays 1:
    // 1 connected (kept bytes written), -1 failed, timed out or stopped (the socket is closed
    // and kept bytes dropped). Holds no lock while it waits.
    int FinishConnect(int timeoutMs, const std::atomic<int>& run);
    bool IsConnecting() const { return m_connecting != 0; }
    bool HasPendingBytes();
    // Bytes sent that the peer has not taken yet: kept for a connect under way, or waiting for
    // room in a connected stream.
    bool HasUnsentBytes();
    // Waits until a connected stream has written what waits for room, while run stays 1; false
    // when bytes were dropped (the connection failed or was closed).
    bool WaitUnsent(const std::atomic<int>& run);
    // Why the stream stopped taking bytes: 0 overflow, 1 stall, 2 failed write; -1 when it did not.
    int GetSendFailure() const { return m_sendFailure.load(); }
    // Ends a blocked read without ending the writes: bytes still waiting for room may go out.
    void InterruptRead();
    // The whole buffer taken, or -1: kept for later while a connect is under way, and what the
    // peer does not take at once kept, in order, for a writer of the stream's own. Never waits.
    int Send(const unsigned char* bytes, int length);
    int Receive(unsigned char* buffer, int size, char* sourceAddress, int* sourcePort);
    // Listens (backlog 8) and accepts one connection into the given socket: its descriptor,
    // or -1; a failed listen or accept closes this socket.
    int Listen(CTCPSocket& accepted);
    // Puts the socket into the listening state (backlog 8) without accepting: 1, or -1.
    int StartListening();
    const char* GetPeerAddress() const { return m_peerAddress; }
    int GetPeerPort() const { return m_peerPort; }
    bool IsConnected() const { return m_connected != 0; }

private:
    void RecordPeer(const sockaddr_in& peer, unsigned short port);
    // The connect under way completed: back to blocking mode and the kept bytes written.
    int Established();
    // The connect under way failed: kept bytes dropped, the socket closed.
    int Abandon();

    sockaddr_in m_peer{};
    char m_peerAddress[32] = {0};
    int m_peerPort = 0;
    std::atomic<int> m_connected{0};
    std::atomic<int> m_connecting{0};
    // Under m_sendLock: the writer of a connected stream, made with its first byte.
    Utils::CStreamOutbox& Outbox();

    // Orders writers (a message goes out whole, never interleaved) and guards the kept bytes.
    std::mutex m_sendLock;
    std::string m_pending;
    std::unique_ptr<Utils::CStreamOutbox> m_outbox;
    size_t m_maxUnsent = kMaxUnsentBytes;
    int m_stallMs = kSendStallMs;
    int m_socketBuffer = 0;
    std::atomic<int> m_sendFailure{-1};
};

unsigned short HostToNetworkShort(unsigned short value);
unsigned long HostToNetworkLong(unsigned long value);
unsigned short NetworkToHostShort(unsigned short value);
unsigned long NetworkToHostLong(unsigned long value);
// 1 when the platform resolver knows the name; else the buffer is emptied and 0 returned.
int ResolveHostName(char* hostName, char* buffer);

} // namespace NQSIP

// Size of the result buffers of the name helpers below.
constexpr int kLMAddressBufferSize = 32;

// One place to send SIP requests for a host: a dotted IPv4 address and a port.
struct sLMSipTarget {
    char address[kLMAddressBufferSize] = {0};
    int port = 0;
};

// The targets for a host as RFC 3263 locates them, best first: a dotted address is its own
// target; a name with a port (above 0) gives its addresses with that port; a name without one
// gives the SRV targets for the transport (414 "_sip._udp", 313 "_sip._tcp", 515 "_sips._tcp")
// and, when there are none, its addresses with 5060 (5061 for 515). The DNS server text
// ("address" or "address:port") chooses where the queries go (empty: the system's resolver).
int LocateSipTargets(const char* hostName, int port, int transport, const char* dnsServer,
                     std::vector<sLMSipTarget>& targets);

// The first target for the host into a buffer of kLMAddressBufferSize, its port into port
// when the SRV record gave one; 1 or 0. The protocol ("udp" or "tcp", null for "udp") and the
// service ("sip" or "sips") name the SRV records.
int getFirstDNSSrvRec(char* hostName, const char* service, char* protocol, char* result, int& port,
                      char* dnsServer);
int UAHostNameToIPAddress(char* hostName, char* result);
// The host's first IPv4 address, asked of the DNS server text when one is given (bounded by
// the core resolver's time-out), else of the system's resolver; safe on every thread.
int convertToDotNotation(char* hostName, char* result, char* dnsServer);
