#pragma once
// Thin, reference-counted sockets: the shared base, the stream and datagram kinds and the factory
// that makes them. A socket is IPv4 unless an address text given to it is IPv6; an IPv6 socket is
// dual-stack, so it also reaches and hears IPv4 peers (shown as dotted IPv4 texts).
//
// Sends never raise SIGPIPE (every send carries MSG_NOSIGNAL). Close may be called from another
// thread while a read, accept or connect is blocked on the socket: it shuts the socket down so the
// blocked call returns, and the descriptor itself is closed only once no call is inside it any
// more, so a descriptor number is never reused under a thread that still reads it.

#include <netinet/in.h>
#include <sys/socket.h>

#include "core/StringA.h"
#include "core/StringW.h"
#include "core/SyncLock.h"

namespace Utils {

enum etSocketType : int32_t {
    eSocketTypeUDP = 1,
    eSocketTypeTCP = 2,
    eSocketTypeTLS = 4,
};

// Room for any address text a socket hands out (an IPv6 text with its terminator).
constexpr int kSocketAddressTextSize = INET6_ADDRSTRLEN;

// Local ports for binding, tried in ascending order; empty when low is above high.
class CPortRange {
public:
    CPortRange() : m_nLowPort(1024), m_nHighPort(65535) {}
    CPortRange(unsigned short low, unsigned short high) : m_nLowPort(low), m_nHighPort(high) {}
    CPortRange(const CPortRange& other) = default;
    CPortRange& operator=(const CPortRange& other) = default;

    unsigned short GetLowPort() const { return m_nLowPort; }
    unsigned short GetHighPort() const { return m_nHighPort; }
    bool IsEmpty() const { return m_nLowPort > m_nHighPort; }

private:
    unsigned short m_nLowPort;
    unsigned short m_nHighPort;
};

// Address texts: dotted IPv4 (the short forms inet_aton takes, such as 10.1, included) or IPv6,
// with or without brackets. An IPv4-mapped IPv6 address prints as its dotted IPv4 form.
bool ParseSocketAddress(const char* text, unsigned short port, sockaddr_storage& out);
bool IsIPv6AddressText(const char* text);
void SocketAddressToText(const sockaddr_storage& address, char* text, int textSize, unsigned short* port);

class CBaseSocket {
public:
    CBaseSocket(const CBaseSocket&) = delete;
    CBaseSocket& operator=(const CBaseSocket&) = delete;

    virtual int Create(const char* address, unsigned short port) = 0;
    virtual int Create() = 0;
    virtual int Create(const char* address, CPortRange range) = 0;
    virtual int Create(unsigned short port) = 0;
    // Adopts a descriptor other than -1; returns the argument.
    virtual int Create(int descriptor);
    // Stream sockets: bytes received, 0 when the peer closed (or no data on a non-blocking
    // socket), -1 on error. Datagram sockets: see CUDPSocket. address, when not null, needs
    // kSocketAddressTextSize bytes.
    virtual int Receive(unsigned char* buffer, int size, char* address, int* port) = 0;
    // Records the peer without a system call (how a datagram socket gets its peer).
    virtual bool Connect(const char* address, unsigned short port, bool flag);
    virtual bool FinishConnect();
    // Whether the last connect failed because the peer's certificate was not trusted (TLS only).
    virtual bool PeerCertificateRefused() const { return false; }
    // 0 non-blocking, above 0 blocking; 1 done, -1 no descriptor or the switch failed.
    virtual int SetBlockingMode(int mode);
    virtual bool GetBlockingMode();
    virtual int GetLastError();
    virtual bool Close();
    virtual void SetLocalAddress(const char* address, int port);
    virtual void SetReceiveFilter(int filter);
    // Creates the descriptor of the given BSD type (1 stream, 2 datagram).
    virtual int Socket(int type);
    virtual ~CBaseSocket();

    int CreateSocket(int type);
    int CreateSocket(const char* address, CPortRange range, int type);
    int CreateSocket(const char* address, unsigned short port, int type);

    // Sets the type-of-service byte to the DSCP value shifted left by 2.
    bool SetSocketQoS(int unused, int dscp);

    void IncRefCount();
    // The last release deletes the socket.
    void DecRefCount();
    int GetRefCount();

    CStringW GetLocalIP() const;
    CStringW GetRemoteIP() const;
    CStringA GetRemoteIPText() const;
    unsigned short GetLocalPort() const;
    unsigned short GetRemotePort() const;
    etSocketType GetType() const { return m_eType; }
    int GetHandle() const;
    bool IsConnected() const;

    // For a thread that waits on the descriptor outside this class (the connector): the
    // descriptor, kept open (though perhaps shut down) until ReleaseHandle; -1 when closed.
    int AcquireHandle();
    void ReleaseHandle();

protected:
    explicit CBaseSocket(etSocketType type);

    // Opens the descriptor in the family the address text asks for (IPv6 text: IPv6, else IPv4).
    void ChooseFamilyFor(const char* address);
    // Makes the socket able to reach the peer: an unbound, unconnected IPv4 socket asked to
    // reach an IPv6 peer is reopened as IPv6 under the same descriptor number. The address is
    // mapped for an IPv6 socket and an IPv4 peer. False when the families cannot meet.
    bool PrepareForPeer(sockaddr_storage& peer, socklen_t& length);
    bool StoreLocalEnd();
    void SetRemote(const sockaddr_storage& peer);
    void ClearRemote();
    void CloseLocked();

    etSocketType m_eType;
    int m_nFamily;
    // Guards every field below; never held across a blocking call.
    mutable CSyncLock m_StateLock;
    int m_hSocket;
    // Threads inside a call on the descriptor, and a descriptor whose close waits for them.
    int m_nUsers;
    int m_hPendingClose;
    bool m_bBound;
    sockaddr_storage m_RemoteAddress;
    sockaddr_storage m_LocalAddress;
    bool m_bBlocking;
    bool m_bConnected;
    int m_nReceiveFilter;
    char m_szRemoteAddress[kSocketAddressTextSize];
    unsigned short m_nRemotePort;
    char m_szLocalAddress[kSocketAddressTextSize];
    unsigned short m_nLocalPort;

    int32_t m_nRefCount;
    CSyncLock m_RefLock;
};

class CTCPSocket : public CBaseSocket {
public:
    CTCPSocket();
    ~CTCPSocket() override;

    int Create() override;
    int Create(const char* address, unsigned short port) override;
    int Create(unsigned short port) override;
    int Create(const char* address, CPortRange range) override;
    virtual int Create(CPortRange range);
    using CBaseSocket::Create;
    int Socket(int type) override;
    bool Connect(const char* address, unsigned short port, bool flag) override;
    bool FinishConnect() override;
    int Receive(unsigned char* buffer, int size, char* address, int* port) override;
    // Blocks until a connection arrives (or this socket is closed); the accepted connection goes
    // into the given fresh stream socket. Returns its descriptor or -1.
    virtual int Listen(CTCPSocket* accepted);
    // Listen in two steps, for a listener that must not wait on one peer while others queue:
    // Accept takes the connection and leaves out what waits on the peer; FinishAccept, on the
    // accepted socket, does that part (a TLS handshake) and closes the socket when it fails.
    virtual int Accept(CTCPSocket* accepted) { return Listen(accepted); }
    virtual bool FinishAccept() { return true; }
    // Whether FinishAccept waits on the peer.
    virtual bool AcceptWaitsOnPeer() const { return false; }
    // One send of the bytes: the count sent (perhaps partial) or -1.
    virtual int Send(unsigned char* data, int length);
    // What the stream takes now without waiting: the count (0 when it takes nothing now), or -1.
    virtual int SendAvailable(const unsigned char* data, int length);
    // Switches keep-alive on or off and, when on, applies the idle and probe times (seconds);
    // false (logged) when the socket has no descriptor or refuses an option.
    virtual bool SetTcpKeepaliveOption(bool on, unsigned short waitSeconds, unsigned short retrySeconds);
    bool SetReuseAddress(bool reuse);

protected:
    explicit CTCPSocket(etSocketType type);

private:
    bool m_bReuseAddress;
};

class CUDPSocket : public CBaseSocket {
public:
    CUDPSocket();
    ~CUDPSocket() override;

    int Create() override;
    int Create(const char* address, unsigned short port) override;
    int Create(unsigned short port) override;
    int Create(const char* address, CPortRange range) override;
    virtual int Create(CPortRange range);
    using CBaseSocket::Create;
    // No descriptor: 0. Otherwise one datagram: its size, 0 for an empty one or none waiting on
    // a non-blocking socket, -1 on error. With a peer and a filter, datagrams from elsewhere are
    // dropped and the next one is read.
    int Receive(unsigned char* buffer, int size, char* address, int* port) override;
    // To the peer given by Connect.
    int Send(unsigned char* data, int length);
    int Send(const char* address, unsigned short port, unsigned char* data, int length);
};

class ISocketFactory {
public:
    virtual CBaseSocket* Instantiate(etSocketType type) = 0;
    virtual ~ISocketFactory();
};

// Makes the plain kinds; null for any other (TLS included).
class CSocketFactory : public ISocketFactory {
public:
    static CSocketFactory* Instance();
    CBaseSocket* Instantiate(etSocketType type) override;
};

} // namespace Utils
