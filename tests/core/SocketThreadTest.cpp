// Receiver and listener threads on 127.0.0.1: data reaches the observer with the sender's
// address, a peer's close or reset ends the receiver once, the owner's End ends a blocked read
// without a close report, a listener takes a few hundred connections, and teardown while
// datagrams keep arriving.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "core/net/SocketThreads.h"

using namespace Utils;
using NetTest::Loopback;
using NetTest::PortOf;
using NetTest::WaitFor;

namespace {

std::atomic<int> g_Deleted{0};

class CCountedTCPSocket : public CTCPSocket {
public:
    ~CCountedTCPSocket() override { ++g_Deleted; }
};

class CCountingFactory : public ISocketFactory {
public:
    CBaseSocket* Instantiate(etSocketType type) override
    {
        return type == eSocketTypeTCP ? new CCountedTCPSocket() : nullptr;
    }
};

struct Chunk {
    std::string data;
    std::string address;
    unsigned short port;
};

class CRecordingObserver : public ISocketReceiverObserver {
public:
    void OnSocketDataReceived(CBaseSocket*, unsigned char* data, int length, char* address,
                              unsigned short port) override
    {
        // The buffer leaves room for a terminator behind the largest chunk.
        data[length] = 0;
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Chunks.push_back({std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), address, port});
        m_nBytes += length;
    }
    void OnSocketClosed(CBaseSocket*) override { ++closed; }

    std::vector<Chunk> Chunks()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Chunks;
    }
    long Bytes()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_nBytes;
    }
    std::atomic<int> closed{0};

private:
    std::mutex m_Mutex;
    std::vector<Chunk> m_Chunks;
    long m_nBytes = 0;
};

// Accepts connections; keeps them with a receiver each when asked to.
class CServerObserver : public ISocketListenerObserver {
public:
    explicit CServerObserver(bool keep) : m_bKeep(keep) {}
    ~CServerObserver() override { Stop(); }

    void OnConnectionReceived(CTCPSocket* socket) override
    {
        ++accepted;
        if (!m_bKeep)
            return;
        auto* receiver = new CSocketReceiver(socket, &data, L"tUAInboundSocketReceiver");
        receiver->Run();
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Receivers.push_back(receiver);
    }
    void Stop()
    {
        std::vector<CSocketReceiver*> receivers;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            receivers.swap(m_Receivers);
        }
        for (CSocketReceiver* receiver : receivers) {
            receiver->End(5000);
            receiver->Release();
        }
    }

    std::atomic<int> accepted{0};
    CRecordingObserver data;

private:
    bool m_bKeep;
    std::mutex m_Mutex;
    std::vector<CSocketReceiver*> m_Receivers;
};

// Keeps every accepted socket (with its own reference) for the test to read.
class CHoldingObserver : public ISocketListenerObserver {
public:
    void OnConnectionReceived(CTCPSocket* socket) override
    {
        socket->IncRefCount();
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Sockets.push_back(socket);
    }
    int Count()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return static_cast<int>(m_Sockets.size());
    }
    std::vector<CTCPSocket*> Take()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return std::move(m_Sockets);
    }

private:
    std::mutex m_Mutex;
    std::vector<CTCPSocket*> m_Sockets;
};

// A listening stream socket of ours on a free loopback port.
CTCPSocket* MakeListening(unsigned short& port)
{
    auto* socket = new CTCPSocket();
    if (socket->Create("127.0.0.1", static_cast<unsigned short>(0)) == -1)
        return socket;
    port = PortOf(socket->GetHandle());
    return socket;
}

// The listener thread calls listen itself; clients wait for it so that they are not refused.
bool WaitListening(CTCPSocket* socket)
{
    return WaitFor([socket] {
        int listening = 0;
        socklen_t length = sizeof(listening);
        getsockopt(socket->GetHandle(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &length);
        return listening != 0;
    });
}

int ConnectRaw(unsigned short port)
{
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Loopback(port);
    if (connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        close(client);
        return -1;
    }
    return client;
}

} // namespace

TEST(SocketReceiverTest, DatagramsReachObserverAndEndStopsBlockedRead)
{
    CUDPSocket* socket = new CUDPSocket();
    ASSERT_NE(socket->Create(static_cast<unsigned short>(0)), -1);
    const unsigned short port = PortOf(socket->GetHandle());
    CRecordingObserver observer;
    auto* receiver = new CSocketReceiver(socket, &observer, L"tUAInboundUDPSocketReceiver");
    socket->DecRefCount(); // the receiver's reference keeps it
    receiver->Run();

    const int sender = NetTest::BoundRaw(SOCK_DGRAM);
    const sockaddr_in to = Loopback(port);
    // An empty datagram does not end a datagram receiver; a large one arrives whole.
    sendto(sender, "", 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    std::string large(65000, 'L');
    sendto(sender, large.data(), large.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    sendto(sender, "REGISTER", 8, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    ASSERT_TRUE(WaitFor([&] { return observer.Chunks().size() == 2; }));
    const std::vector<Chunk> chunks = observer.Chunks();
    EXPECT_EQ(chunks[0].data, large);
    EXPECT_EQ(chunks[1].data, "REGISTER");
    EXPECT_EQ(chunks[1].address, "127.0.0.1");
    EXPECT_EQ(chunks[1].port, PortOf(sender));
    EXPECT_TRUE(receiver->IsRunning());

    // The thread sits in its read; End closes the socket under it and the loop ends quietly.
    EXPECT_EQ(receiver->End(5000), CThread::eEndOk);
    EXPECT_FALSE(receiver->IsRunning());
    EXPECT_EQ(observer.closed, 0);
    receiver->Release();
    close(sender);
}

TEST(SocketReceiverTest, StreamPeerCloseAndResetReportOnceWithPeerAddress)
{
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        const int listener = NetTest::RawListener();
        g_Deleted = 0;
        auto* socket = new CCountedTCPSocket();
        ASSERT_NE(socket->Create(), -1);
        ASSERT_TRUE(socket->Connect("127.0.0.1", PortOf(listener), false));
        const int peer = accept(listener, nullptr, nullptr);
        CRecordingObserver observer;
        auto* receiver = new CSocketReceiver(socket, &observer, L"tUANetworkIntfRecvObs");
        receiver->Run();

        // The peer writes part of a message and vanishes mid-stream.
        send(peer, "SIP/2.0 200", 11, 0);
        ASSERT_TRUE(WaitFor([&] { return observer.Bytes() == 11; }));
        if (reset) {
            linger hard{1, 0};
            setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        }
        close(peer);
        ASSERT_TRUE(WaitFor([&] { return !receiver->IsRunning(); }));
        EXPECT_EQ(observer.closed, 1);
        const std::vector<Chunk> chunks = observer.Chunks();
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks[0].address, "127.0.0.1");
        EXPECT_EQ(chunks[0].port, PortOf(listener));

        // The loop has let go; the owner's End and the last release free the socket.
        EXPECT_EQ(g_Deleted, 0);
        receiver->End(5000);
        receiver->Release();
        socket->DecRefCount();
        EXPECT_EQ(g_Deleted, 1);
        close(listener);
    }
}

TEST(SocketReceiverTest, MissingObserverOrSocketEndsAtOnce)
{
    CRecordingObserver observer;
    auto* noSocket = new CSocketReceiver(nullptr, &observer, L"none");
    noSocket->Run();
    EXPECT_TRUE(WaitFor([&] { return !noSocket->IsRunning(); }));
    noSocket->End(5000);
    noSocket->Release();

    auto* socket = new CUDPSocket();
    socket->Create(static_cast<unsigned short>(0));
    auto* noObserver = new CSocketReceiver(socket, nullptr, L"none");
    noObserver->Run();
    EXPECT_TRUE(WaitFor([&] { return !noObserver->IsRunning(); }));
    noObserver->End(5000);
    noObserver->Release();
    socket->DecRefCount();
}

TEST(SocketListenerTest, AcceptsHundredsOfConnections)
{
    unsigned short port = 0;
    CTCPSocket* listening = MakeListening(port);
    ASSERT_NE(port, 0);
    CCountingFactory factory;
    CHoldingObserver server;
    auto* listener = new CSocketListener(listening, &server, &factory, L"tUAInboundTCPSocketListener");
    listener->Run();
    ASSERT_TRUE(WaitListening(listening));
    listening->DecRefCount();

    constexpr int kClients = 300;
    std::vector<int> clients(kClients, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < kClients; i += 4) {
                const int client = ConnectRaw(port);
                clients[static_cast<size_t>(i)] = client;
                const std::string text = std::to_string(i);
                if (client != -1)
                    send(client, text.data(), text.size(), 0);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int client : clients)
        ASSERT_NE(client, -1);
    ASSERT_TRUE(WaitFor([&] { return server.Count() == kClients; }, 20000));

    // Every accepted socket is connected to its own client and carries that client's bytes.
    std::map<unsigned short, int> byPort;
    for (int i = 0; i < kClients; ++i)
        byPort[PortOf(clients[static_cast<size_t>(i)])] = i;
    for (CTCPSocket* accepted : server.Take()) {
        EXPECT_TRUE(accepted->IsConnected());
        EXPECT_EQ(accepted->GetLocalPort(), port);
        ASSERT_EQ(byPort.count(accepted->GetRemotePort()), 1u);
        unsigned char buffer[16];
        const int n = accepted->Receive(buffer, sizeof(buffer) - 1, nullptr, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n > 0 ? static_cast<size_t>(n) : 0),
                  std::to_string(byPort[accepted->GetRemotePort()]));
        byPort.erase(accepted->GetRemotePort());
        accepted->DecRefCount();
    }
    EXPECT_TRUE(byPort.empty());

    // Closing the listening socket ends the listener.
    EXPECT_EQ(listener->End(), CThread::eEndOk);
    EXPECT_FALSE(listener->IsRunning());
    listener->Release();
    for (int client : clients)
        close(client);
}

TEST(SocketListenerTest, AcceptedConnectionsServedByReceivers)
{
    unsigned short port = 0;
    CTCPSocket* listening = MakeListening(port);
    CCountingFactory factory;
    CServerObserver server(true);
    auto* listener = new CSocketListener(listening, &server, &factory, L"tUAInboundTCPSocketListener");
    listener->Run();
    ASSERT_TRUE(WaitListening(listening));
    listening->DecRefCount();
    std::vector<int> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(ConnectRaw(port));
        send(clients.back(), "OPTIONS", 7, 0);
    }
    ASSERT_TRUE(WaitFor([&] { return server.data.Bytes() == 35; }));
    // One client leaves: its receiver reports the close once; the others stay.
    close(clients[0]);
    ASSERT_TRUE(WaitFor([&] { return server.data.closed == 1; }));
    listener->End();
    listener->Release();
    server.Stop();
    EXPECT_EQ(server.data.closed, 1);
    for (size_t i = 1; i < clients.size(); ++i)
        close(clients[i]);
}

TEST(SocketListenerTest, UnkeptConnectionIsDeletedAfterCallback)
{
    unsigned short port = 0;
    CTCPSocket* listening = MakeListening(port);
    CCountingFactory factory;
    CServerObserver server(false);
    g_Deleted = 0;
    auto* listener = new CSocketListener(listening, &server, &factory, L"tExtAppSocketListener");
    listener->Run();
    ASSERT_TRUE(WaitListening(listening));
    const int client = ConnectRaw(port);
    ASSERT_TRUE(WaitFor([&] { return server.accepted == 1 && g_Deleted == 1; }));
    // The accepted connection was closed with its object: the client sees the end.
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0);
    close(client);
    listener->End();
    listener->Release();
    // The listening socket is ours too: still referenced by us, not by the ended listener.
    EXPECT_EQ(listening->GetRefCount(), 1);
    listening->DecRefCount();
}

TEST(SocketReceiverTest, EndWhileDatagramsKeepArriving)
{
    for (int round = 0; round < 5; ++round) {
        CUDPSocket* socket = new CUDPSocket();
        ASSERT_NE(socket->Create(static_cast<unsigned short>(0)), -1);
        const unsigned short port = PortOf(socket->GetHandle());
        CRecordingObserver observer;
        auto* receiver = new CSocketReceiver(socket, &observer, L"tUAInboundUDPSocketReceiver");
        receiver->Run();
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            const int sender = NetTest::BoundRaw(SOCK_DGRAM);
            const sockaddr_in to = Loopback(port);
            while (!stop)
                sendto(sender, "OPTIONS", 7, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            close(sender);
        });
        // The owner sends on the same socket while its receiver reads.
        unsigned char ping[] = "ping";
        for (int i = 0; i < 100; ++i)
            socket->Send("127.0.0.1", port, ping, 4);
        WaitFor([&] { return observer.Bytes() > 1000; });
        EXPECT_EQ(receiver->End(5000), CThread::eEndOk);
        receiver->Release();
        socket->DecRefCount();
        stop = true;
        flood.join();
        EXPECT_EQ(observer.closed, 0);
    }
}

TEST(SocketReceiverTest, OwnerClosingSocketEndsReceiverOfEitherKind)
{
    // The owner closes the socket itself (no End): the blocked read returns, the observer hears
    // of the close once and the thread ends instead of spinning on a dead descriptor.
    for (const etSocketType kind : {eSocketTypeUDP, eSocketTypeTCP}) {
        SCOPED_TRACE(kind);
        const int listener = NetTest::RawListener();
        CBaseSocket* socket = CSocketFactory::Instance()->Instantiate(kind);
        ASSERT_NE(socket->Create(static_cast<unsigned short>(0)), -1);
        int peer = -1;
        if (kind == eSocketTypeTCP) {
            CTCPSocket* stream = static_cast<CTCPSocket*>(socket);
            stream->Close();
            ASSERT_NE(stream->Create(), -1);
            ASSERT_TRUE(stream->Connect("127.0.0.1", PortOf(listener), false));
            peer = accept(listener, nullptr, nullptr);
        }
        CRecordingObserver observer;
        auto* receiver = new CSocketReceiver(socket, &observer, L"tUAOutboundSocketReceiver");
        receiver->Run();
        usleep(50000); // let it block in its read
        socket->Close();
        EXPECT_TRUE(WaitFor([&] { return !receiver->IsRunning(); }));
        EXPECT_EQ(observer.closed, 1);
        receiver->End(5000);
        receiver->Release();
        socket->DecRefCount();
        if (peer != -1)
            close(peer);
        close(listener);
    }
}
