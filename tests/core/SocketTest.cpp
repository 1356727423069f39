// Sockets on 127.0.0.1: binding within a port range, datagram peers and receive filters,
// stream connect/send/receive and their end states, IPv6 texts, reference counting, and sends
// to a vanished peer that must not raise SIGPIPE.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>

#include <atomic>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "core/net/DnsUtils.h"
#include "core/net/Socket.h"

using namespace Utils;
using NetTest::BoundRaw;
using NetTest::Loopback;
using NetTest::PortOf;

namespace {

// A raw wildcard-bound socket of the type on the port, or -1.
int HoldPort(int type, unsigned short port)
{
    const int descriptor = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// Three consecutive free ports; the first one is returned.
unsigned short FreeRun(int type)
{
    for (int tries = 0; tries < 50; ++tries) {
        const int probe = BoundRaw(type, "0.0.0.0");
        const unsigned short base = PortOf(probe);
        close(probe);
        if (base > 65000)
            continue;
        bool free = true;
        for (int k = 0; k < 3 && free; ++k) {
            const int held = HoldPort(type, static_cast<unsigned short>(base + k));
            free = held != -1;
            if (held != -1)
                close(held);
        }
        if (free)
            return base;
    }
    return 0;
}

struct DeletionCounter {
    static std::atomic<int> deleted;
};
std::atomic<int> DeletionCounter::deleted{0};

class CCountedTCPSocket : public CTCPSocket {
public:
    ~CCountedTCPSocket() override { ++DeletionCounter::deleted; }
};

// A connected pair: our stream socket connected to a raw accepted peer.
struct StreamPair {
    int listener = -1;
    int peer = -1;
    CTCPSocket* socket = nullptr;

    bool Open(bool blocking = true)
    {
        listener = NetTest::RawListener();
        socket = new CTCPSocket();
        if (socket->Create() == -1)
            return false;
        if (!blocking)
            socket->SetBlockingMode(0);
        if (!socket->Connect("127.0.0.1", PortOf(listener), false))
            return false;
        peer = accept(listener, nullptr, nullptr);
        if (!blocking) {
            if (!NetTest::WaitFor([&] { return socket->IsConnected() || socket->FinishConnect(); }))
                return false;
        }
        return peer != -1;
    }
    ~StreamPair()
    {
        if (socket != nullptr)
            socket->DecRefCount();
        if (peer != -1)
            close(peer);
        if (listener != -1)
            close(listener);
    }
};

} // namespace

TEST(PortRangeTest, BindsFirstFreePortInRangeAndFailsWhenAllBusy)
{
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const unsigned short base = FreeRun(type);
        ASSERT_NE(base, 0);
        const int busy = HoldPort(type, base);
        ASSERT_NE(busy, -1);
        CBaseSocket* socket = CSocketFactory::Instance()->Instantiate(type == SOCK_DGRAM ? eSocketTypeUDP : eSocketTypeTCP);
        ASSERT_NE(socket, nullptr);
        // The address text names only the log; the bind goes to every interface.
        const int descriptor = socket->Create("10.0.0.5", CPortRange(base, static_cast<unsigned short>(base + 2)));
        EXPECT_NE(descriptor, -1);
        EXPECT_EQ(socket->GetLocalPort(), base + 1);
        EXPECT_EQ(std::wstring(socket->GetLocalIP().GetBuffer()), L"0.0.0.0");
        // A second Create keeps the descriptor and binds nothing.
        EXPECT_EQ(socket->Create(nullptr, CPortRange(base, base)), descriptor);
        socket->DecRefCount();

        // Every port busy, and an empty range: closed socket, -1.
        const int busy2 = HoldPort(type, static_cast<unsigned short>(base + 1));
        for (const CPortRange& range : {CPortRange(base, static_cast<unsigned short>(base + 1)), CPortRange(5, 4)}) {
            CBaseSocket* full = CSocketFactory::Instance()->Instantiate(type == SOCK_DGRAM ? eSocketTypeUDP : eSocketTypeTCP);
            EXPECT_EQ(full->Create(nullptr, range), -1);
            EXPECT_EQ(full->GetHandle(), -1);
            full->DecRefCount();
        }
        close(busy);
        close(busy2);
    }
}

TEST(PortRangeTest, UdpPortHeldByOneOfOursIsNotBoundAgain)
{
    // Two of our own datagram sockets on one port would split its datagrams between them.
    const unsigned short base = FreeRun(SOCK_DGRAM);
    ASSERT_NE(base, 0);
    CUDPSocket first;
    ASSERT_NE(first.Create(CPortRange(base, base)), -1);
    CUDPSocket second;
    EXPECT_EQ(second.Create(CPortRange(base, base)), -1);
    EXPECT_NE(second.Create(CPortRange(base, static_cast<unsigned short>(base + 1))), -1);
    EXPECT_EQ(second.GetLocalPort(), base + 1);
}

TEST(PortRangeTest, RangeEndingAtHighestPortStops)
{
    // Bind the top port ourselves so that the range cannot succeed; the loop must end there.
    const int held = HoldPort(SOCK_DGRAM, 65535);
    CUDPSocket socket;
    const int result = socket.Create(CPortRange(65535, 65535));
    if (held != -1) {
        EXPECT_EQ(result, -1);
        close(held);
    } else {
        EXPECT_EQ(socket.GetLocalPort(), 65535);
    }
}

TEST(FactoryTest, MakesPlainKindsOnly)
{
    CSocketFactory* factory = CSocketFactory::Instance();
    EXPECT_EQ(factory, CSocketFactory::Instance());
    EXPECT_EQ(factory->Instantiate(eSocketTypeTLS), nullptr);
    EXPECT_EQ(factory->Instantiate(static_cast<etSocketType>(3)), nullptr);
    CBaseSocket* udp = factory->Instantiate(eSocketTypeUDP);
    CBaseSocket* tcp = factory->Instantiate(eSocketTypeTCP);
    EXPECT_EQ(udp->GetType(), eSocketTypeUDP);
    EXPECT_EQ(tcp->GetType(), eSocketTypeTCP);
    EXPECT_EQ(udp->GetHandle(), -1);
    udp->DecRefCount();
    tcp->DecRefCount();
}

TEST(SocketLifetimeTest, LastReferenceDeletesAndClosesDescriptor)
{
    DeletionCounter::deleted = 0;
    CCountedTCPSocket* socket = new CCountedTCPSocket();
    const int descriptor = socket->Create();
    ASSERT_NE(descriptor, -1);
    socket->IncRefCount();
    socket->IncRefCount();
    socket->DecRefCount();
    socket->DecRefCount();
    EXPECT_EQ(DeletionCounter::deleted, 0);
    socket->DecRefCount();
    EXPECT_EQ(DeletionCounter::deleted, 1);
    EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);
}

TEST(SocketOptionsTest, QosSetsTypeOfService)
{
    CUDPSocket unopened;
    EXPECT_FALSE(unopened.SetSocketQoS(0, 46));
    EXPECT_EQ(unopened.SetBlockingMode(0), -1);

    CTCPSocket socket;
    ASSERT_NE(socket.Create(), -1);
    EXPECT_TRUE(socket.SetSocketQoS(0, 46));
    int tos = 0;
    socklen_t length = sizeof(tos);
    getsockopt(socket.GetHandle(), IPPROTO_IP, IP_TOS, &tos, &length);
    EXPECT_EQ(tos, 184);

    EXPECT_EQ(socket.SetBlockingMode(0), 1);
    EXPECT_FALSE(socket.GetBlockingMode());
    EXPECT_NE(fcntl(socket.GetHandle(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(socket.SetBlockingMode(1), 1);
    EXPECT_TRUE(socket.GetBlockingMode());
    socket.Close();
    EXPECT_EQ(socket.GetHandle(), -1);
    EXPECT_TRUE(socket.GetBlockingMode());
}

// Keep-alive settings reach the kernel: read back with getsockopt, switched off again, and a
// socket without a descriptor or a time the kernel refuses fails.
TEST(SocketOptionsTest, KeepaliveTimesAreAppliedAndReadBack)
{
    auto option = [](int descriptor, int level, int name) {
        int value = -1;
        socklen_t length = sizeof(value);
        EXPECT_EQ(getsockopt(descriptor, level, name, &value, &length), 0);
        return value;
    };
    CTCPSocket socket;
    ASSERT_NE(socket.Create(), -1);
    ASSERT_TRUE(socket.SetTcpKeepaliveOption(true, 30, 5));
    EXPECT_EQ(option(socket.GetHandle(), SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(socket.GetHandle(), IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(option(socket.GetHandle(), IPPROTO_TCP, TCP_KEEPINTVL), 5);

    ASSERT_TRUE(socket.SetTcpKeepaliveOption(false, 30, 5));
    EXPECT_EQ(option(socket.GetHandle(), SOL_SOCKET, SO_KEEPALIVE), 0);

    EXPECT_FALSE(socket.SetTcpKeepaliveOption(true, 0, 5));
    socket.Close();
    EXPECT_FALSE(socket.SetTcpKeepaliveOption(true, 30, 5));
}

TEST(UdpSocketTest, SendAndReceiveWithSenderAddress)
{
    CUDPSocket receiver;
    ASSERT_NE(receiver.Create(static_cast<unsigned short>(0)), -1);
    const unsigned short port = PortOf(receiver.GetHandle());
    CUDPSocket sender;
    ASSERT_NE(sender.Create(static_cast<unsigned short>(0)), -1);
    const unsigned short senderPort = PortOf(sender.GetHandle());

    unsigned char hello[] = "hello";
    EXPECT_EQ(sender.Send("127.0.0.1", port, hello, 5), 5);
    // Without a peer the one-argument send has nowhere to go.
    EXPECT_EQ(sender.Send(hello, 5), -1);
    EXPECT_EQ(sender.Send(nullptr, port, hello, 5), -1);

    unsigned char buffer[64];
    char address[kSocketAddressTextSize];
    int from = 0;
    ASSERT_EQ(receiver.Receive(buffer, sizeof(buffer), address, &from), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(from, senderPort);

    // A peer recorded by Connect is where the one-argument send goes.
    EXPECT_TRUE(sender.Connect("127.0.0.1", port, false));
    EXPECT_TRUE(sender.IsConnected());
    EXPECT_EQ(sender.Send(hello, 3), 3);
    ASSERT_EQ(receiver.Receive(buffer, sizeof(buffer), nullptr, nullptr), 3);

    // Non-blocking with nothing waiting: 0. No descriptor: 0.
    receiver.SetBlockingMode(0);
    EXPECT_EQ(receiver.Receive(buffer, sizeof(buffer), nullptr, nullptr), 0);
    receiver.Close();
    EXPECT_EQ(receiver.Receive(buffer, sizeof(buffer), nullptr, nullptr), 0);
}

TEST(UdpSocketTest, ReceiveFilterDropsStrangers)
{
    // Our socket's peer is 127.0.0.1:P. Datagrams come from 127.0.0.2 (another host), from
    // 127.0.0.1 on another port, and from the peer itself; each case lists what gets through.
    struct Case {
        int filter;
        bool withPeer;
        std::vector<std::string> delivered;
    };
    const std::vector<Case> cases = {
        {0, true, {"host2", "port2", "peer"}},
        {1, true, {"port2", "peer"}},
        {2, true, {"peer"}},
        {2, false, {"host2", "port2", "peer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        CUDPSocket socket;
        ASSERT_NE(socket.Create(static_cast<unsigned short>(0)), -1);
        const unsigned short port = PortOf(socket.GetHandle());
        const int peer = BoundRaw(SOCK_DGRAM, "127.0.0.1");
        const int port2 = BoundRaw(SOCK_DGRAM, "127.0.0.1");
        const int host2 = BoundRaw(SOCK_DGRAM, "127.0.0.2");
        ASSERT_NE(host2, -1);
        if (c.withPeer) {
            ASSERT_TRUE(socket.Connect("127.0.0.1", PortOf(peer), false));
        }
        socket.SetReceiveFilter(c.filter);
        const sockaddr_in to = Loopback(port);
        auto send = [&](int from, const char* text) {
            sendto(from, text, strlen(text), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        };
        send(host2, "host2");
        send(port2, "port2");
        send(peer, "peer");
        std::vector<std::string> got;
        socket.SetBlockingMode(0);
        NetTest::WaitFor([&] {
            unsigned char buffer[32];
            const int n = socket.Receive(buffer, sizeof(buffer), nullptr, nullptr);
            if (n > 0)
                got.emplace_back(reinterpret_cast<char*>(buffer), n);
            return !got.empty() && got.back() == "peer";
        });
        EXPECT_EQ(got, c.delivered);
        close(peer);
        close(port2);
        close(host2);
    }
}

TEST(TcpSocketTest, ConnectSendReceiveAndEndStates)
{
    StreamPair pair;
    ASSERT_TRUE(pair.Open());
    CTCPSocket* socket = pair.socket;
    EXPECT_TRUE(socket->IsConnected());
    EXPECT_STREQ(socket->GetRemoteIPText().GetBuffer(), "127.0.0.1");
    EXPECT_EQ(socket->GetRemotePort(), PortOf(pair.listener));
    EXPECT_EQ(socket->GetLocalPort(), [&] {
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        getpeername(pair.peer, reinterpret_cast<sockaddr*>(&peer), &length);
        return ntohs(peer.sin_port);
    }());
    // Completion runs once; a connected socket does not connect again.
    EXPECT_FALSE(socket->FinishConnect());
    EXPECT_FALSE(socket->Connect("127.0.0.1", PortOf(pair.listener), false));

    unsigned char data[] = "INVITE";
    EXPECT_EQ(socket->Send(data, 6), 6);
    char buffer[16];
    EXPECT_EQ(recv(pair.peer, buffer, sizeof(buffer), 0), 6);
    send(pair.peer, "OK", 2, 0);
    unsigned char in[16];
    char address[kSocketAddressTextSize];
    int port = 0;
    ASSERT_EQ(socket->Receive(in, sizeof(in), address, &port), 2);
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(port, PortOf(pair.listener));

    // Non-blocking and nothing to read: 0; peer closed: 0; closed socket: -1.
    socket->SetBlockingMode(0);
    EXPECT_EQ(socket->Receive(in, sizeof(in), nullptr, nullptr), 0);
    socket->SetBlockingMode(1);
    close(pair.peer);
    pair.peer = -1;
    EXPECT_EQ(socket->Receive(in, sizeof(in), nullptr, nullptr), 0);
    socket->Close();
    EXPECT_FALSE(socket->IsConnected());
    EXPECT_EQ(socket->Receive(in, sizeof(in), nullptr, nullptr), -1);
    EXPECT_EQ(socket->Send(data, 6), -1);
}

TEST(TcpSocketTest, NonBlockingConnectCompletesLaterAndRefusedConnectCloses)
{
    StreamPair pair;
    ASSERT_TRUE(pair.Open(false));
    EXPECT_TRUE(pair.socket->IsConnected());
    EXPECT_NE(pair.socket->GetLocalPort(), 0);

    // A blocking connect to a closed port fails at once and closes the socket.
    CTCPSocket refused;
    ASSERT_NE(refused.Create(), -1);
    EXPECT_FALSE(refused.Connect("127.0.0.1", NetTest::ClosedPort(), false));
    EXPECT_EQ(refused.GetHandle(), -1);

    CTCPSocket noAddress;
    ASSERT_NE(noAddress.Create(), -1);
    EXPECT_FALSE(noAddress.Connect(nullptr, 5060, false));
    CTCPSocket unopened;
    EXPECT_FALSE(unopened.Connect("127.0.0.1", 5060, false));
}

TEST(TcpSocketTest, SendToVanishedPeerFailsWithoutSignal)
{
    StreamPair pair;
    ASSERT_TRUE(pair.Open());
    // A reset from the peer; later sends fail with EPIPE or ECONNRESET instead of SIGPIPE.
    linger hard{1, 0};
    setsockopt(pair.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    close(pair.peer);
    pair.peer = -1;
    std::vector<unsigned char> data(4096, 'x');
    int result = 0;
    for (int i = 0; i < 50 && result >= 0; ++i)
        result = pair.socket->Send(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

TEST(TcpSocketTest, ListenAcceptsIntoFreshSocket)
{
    CTCPSocket listener;
    ASSERT_NE(listener.Create("127.0.0.1", static_cast<unsigned short>(0)), -1);
    const unsigned short port = PortOf(listener.GetHandle());
    EXPECT_EQ(listener.Listen(nullptr), -1);
    CUDPSocket wrongKind;
    EXPECT_EQ(listener.Listen(reinterpret_cast<CTCPSocket*>(&wrongKind)), -1);

    // Listening already, so that the client is not refused before Listen gets going.
    ASSERT_EQ(listen(listener.GetHandle(), 8), 0);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = Loopback(port);
    std::thread connector([&] { connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof(to)); });
    CTCPSocket accepted;
    const int descriptor = listener.Listen(&accepted);
    connector.join();
    ASSERT_NE(descriptor, -1);
    EXPECT_EQ(accepted.GetHandle(), descriptor);
    EXPECT_TRUE(accepted.IsConnected());
    EXPECT_EQ(accepted.GetRemotePort(), PortOf(client));
    EXPECT_EQ(accepted.GetLocalPort(), port);
    EXPECT_STREQ(accepted.GetRemoteIPText().GetBuffer(), "127.0.0.1");
    // An object that is already connected is refused.
    EXPECT_EQ(listener.Listen(&accepted), -1);
    close(client);
}

TEST(Ipv6SocketTest, StreamReachesIpv6PeerUnderSameDescriptor)
{
    const int listener = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    listen(listener, 4);

    CTCPSocket socket;
    const int descriptor = socket.Create();
    ASSERT_NE(descriptor, -1);
    ASSERT_TRUE(socket.Connect("::1", PortOf(listener), false));
    EXPECT_EQ(socket.GetHandle(), descriptor);
    EXPECT_STREQ(socket.GetRemoteIPText().GetBuffer(), "::1");
    EXPECT_EQ(std::wstring(socket.GetLocalIP().GetBuffer()), L"::1");
    const int peer = accept(listener, nullptr, nullptr);
    unsigned char data[] = "v6";
    EXPECT_EQ(socket.Send(data, 2), 2);
    char buffer[4];
    EXPECT_EQ(recv(peer, buffer, sizeof(buffer), 0), 2);
    // Bracketed texts work too.
    CTCPSocket bracketed;
    ASSERT_NE(bracketed.Create(), -1);
    EXPECT_TRUE(bracketed.Connect("[::1]", PortOf(listener), false));
    close(peer);
    close(listener);
}

TEST(Ipv6SocketTest, DualStackDatagramServerHearsBothFamilies)
{
    CUDPSocket server;
    ASSERT_NE(server.Create("::", static_cast<unsigned short>(0)), -1);
    EXPECT_EQ(std::wstring(server.GetLocalIP().GetBuffer()), L"::");
    const unsigned short port = PortOf(server.GetHandle());

    CUDPSocket four;
    ASSERT_NE(four.Create(static_cast<unsigned short>(0)), -1);
    CUDPSocket six;
    ASSERT_NE(six.Create("::1", static_cast<unsigned short>(0)), -1);
    unsigned char a[] = "a";
    EXPECT_EQ(four.Send("127.0.0.1", port, a, 1), 1);
    unsigned char buffer[8];
    char address[kSocketAddressTextSize];
    int from = 0;
    ASSERT_EQ(server.Receive(buffer, sizeof(buffer), address, &from), 1);
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(six.Send("::1", port, a, 1), 1);
    ASSERT_EQ(server.Receive(buffer, sizeof(buffer), address, &from), 1);
    EXPECT_STREQ(address, "::1");
    EXPECT_EQ(from, PortOf(six.GetHandle()));

    // An IPv6 server answers an IPv4 sender at its dotted address.
    EXPECT_EQ(server.Send("127.0.0.1", PortOf(four.GetHandle()), a, 1), 1);
    EXPECT_EQ(four.Receive(buffer, sizeof(buffer), address, &from), 1);
    // A bound IPv4 socket cannot reach an IPv6 peer; it fails instead of sending elsewhere.
    EXPECT_EQ(four.Send("::1", port, a, 1), -1);
    EXPECT_EQ(four.Send("not an address", port, a, 1), -1);
}

TEST(NetworkHelpersTest, PortProbeLeavesNothingBehind)
{
    const int held = BoundRaw(SOCK_DGRAM, "0.0.0.0");
    const unsigned short port = PortOf(held);
    EXPECT_FALSE(IsPortAvailable(eSocketTypeUDP, CIPAddress(L"127.0.0.1"), port));
    close(held);
    EXPECT_TRUE(IsPortAvailable(eSocketTypeUDP, CIPAddress(L"127.0.0.1"), port));
    // The probe released the port again.
    const int again = HoldPort(SOCK_DGRAM, port);
    EXPECT_NE(again, -1);
    close(again);
    EXPECT_FALSE(IsPortAvailable(eSocketTypeTLS, CIPAddress(L"127.0.0.1"), port));
}
