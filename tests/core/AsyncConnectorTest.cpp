// The asynchronous connector on 127.0.0.1 with a sink that records its events: connected,
// refused and timed-out outcomes with the right queue, descriptor and target, deadlines kept in
// order, an owner that gives up on a pending connect, descriptors above 1023, and a burst.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "NetTestSupport.h"
#include "core/net/AsyncConnector.h"
#include "core/net/TransportManager.h"

using namespace Utils;
using NetTest::PortOf;

namespace {

struct Event {
    int handle;
    int type;
    int queueId;
    int target;
    std::chrono::steady_clock::time_point at;
};

class CRecordingSink : public ISocketConnectionEventSink {
public:
    bool PostSocketConnectionEvent(int socketHandle, int eventType, int queueId, int targetId) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Events.push_back({socketHandle, eventType, queueId, targetId, std::chrono::steady_clock::now()});
        m_Changed.notify_all();
        return true;
    }
    // Waits until count events have arrived; the events so far.
    std::vector<Event> WaitFor(size_t count, int limitMs = 5000)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return m_Events.size() >= count; });
        return m_Events;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Events.clear();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Event> m_Events;
};

CRecordingSink& Sink()
{
    static CRecordingSink* sink = new CRecordingSink();
    return *sink;
}

class AsyncConnectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CAsyncConnector::SetEventSink(&Sink());
        Sink().Clear();
        CTransportManager::Instance()->Initialize();
        connector = CAsyncConnector::Instance();
    }
    CTCPSocket* NewSocket()
    {
        auto* socket = static_cast<CTCPSocket*>(CTransportManager::Instance()->CreateSocket(eSocketTypeTCP));
        sockets.push_back(socket);
        return socket;
    }
    void TearDown() override
    {
        for (CBaseSocket* socket : sockets) {
            socket->Close();
            socket->DecRefCount();
        }
        for (int descriptor : raw)
            close(descriptor);
    }

    // A loopback port whose accept queue is full, so that a further SYN gets no answer.
    unsigned short Unanswered()
    {
        const int listener = NetTest::BoundRaw(SOCK_STREAM);
        listen(listener, 0);
        raw.push_back(listener);
        const sockaddr_in to = NetTest::Loopback(PortOf(listener));
        for (int i = 0; i < 16; ++i) {
            const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            raw.push_back(client);
            connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            pollfd wait{client, POLLOUT, 0};
            if (poll(&wait, 1, 300) == 0)
                return PortOf(listener);
        }
        return 0;
    }

    CAsyncConnector* connector = nullptr;
    std::vector<CBaseSocket*> sockets;
    std::vector<int> raw;
};

} // namespace

TEST_F(AsyncConnectorTest, ConnectedEventGoesToEveryoneAndRestoresBlocking)
{
    const int listener = NetTest::RawListener();
    raw.push_back(listener);
    CTCPSocket* socket = NewSocket();
    ASSERT_TRUE(socket->GetBlockingMode());
    ASSERT_TRUE(CTransportManager::Instance()->AsyncConnect(socket, "127.0.0.1", PortOf(listener), 7, 3, 5));
    const std::vector<Event> events = Sink().WaitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ISocketConnectionEventSink::eConnected);
    EXPECT_EQ(events[0].handle, socket->GetHandle());
    EXPECT_EQ(events[0].queueId, 0); // a broadcast, not only the requester
    EXPECT_EQ(events[0].target, 3);
    EXPECT_TRUE(socket->IsConnected());
    EXPECT_TRUE(socket->GetBlockingMode());
    EXPECT_EQ(fcntl(socket->GetHandle(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(socket->GetLocalPort(), 0);
    // The socket is usable at once.
    const int peer = accept(listener, nullptr, nullptr);
    raw.push_back(peer);
    unsigned char hello[] = "hi";
    EXPECT_EQ(socket->Send(hello, 2), 2);
}

TEST_F(AsyncConnectorTest, RefusedConnectReportsFailureToRequester)
{
    CTCPSocket* socket = NewSocket();
    // A non-blocking connect on loopback is under way when the call returns; the refusal comes
    // back to the connector's thread.
    ASSERT_TRUE(CTransportManager::Instance()->AsyncConnect(socket, "127.0.0.1", NetTest::ClosedPort(), 9, 4, 5));
    const int handle = socket->GetHandle();
    const std::vector<Event> events = Sink().WaitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ISocketConnectionEventSink::eDisconnected);
    EXPECT_EQ(events[0].handle, handle);
    EXPECT_EQ(events[0].queueId, 9);
    EXPECT_EQ(events[0].target, 4);
    EXPECT_TRUE(socket->GetBlockingMode());
    EXPECT_FALSE(socket->IsConnected());
}

TEST_F(AsyncConnectorTest, TimeoutsComeInDeadlineOrderAndLeaveSocketOpen)
{
    const unsigned short port = Unanswered();
    ASSERT_NE(port, 0);
    CTCPSocket* slow = NewSocket();
    CTCPSocket* fast = NewSocket();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connector->Connect(slow, "127.0.0.1", port, 2, 11, 1));
    ASSERT_TRUE(connector->Connect(fast, "127.0.0.1", port, 1, 12, 2));
    const std::vector<Event> events = Sink().WaitFor(2, 6000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].target, 2);
    EXPECT_EQ(events[0].queueId, 12);
    EXPECT_EQ(events[1].target, 1);
    EXPECT_EQ(events[1].queueId, 11);
    for (const Event& event : events)
        EXPECT_EQ(event.type, ISocketConnectionEventSink::eDisconnected);
    const auto first = std::chrono::duration_cast<std::chrono::milliseconds>(events[0].at - start).count();
    const auto second = std::chrono::duration_cast<std::chrono::milliseconds>(events[1].at - start).count();
    EXPECT_GE(first, 900);
    EXPECT_LT(first, 1900);
    EXPECT_GE(second, 1900);
    // Left to its owner: still open and non-blocking.
    EXPECT_NE(slow->GetHandle(), -1);
    EXPECT_FALSE(slow->GetBlockingMode());
    EXPECT_EQ(connector->GetPendingCount(), 0);
}

TEST_F(AsyncConnectorTest, OwnerClosingPendingConnectGetsFailureAndOthersGoOn)
{
    const unsigned short port = Unanswered();
    ASSERT_NE(port, 0);
    const int listener = NetTest::RawListener();
    raw.push_back(listener);
    CTCPSocket* abandoned = NewSocket();
    ASSERT_TRUE(connector->Connect(abandoned, "127.0.0.1", port, 30, 5, 1));
    // Taken up and watched: a socket closed before that would end without an event.
    ASSERT_TRUE(NetTest::WaitFor([&] { return connector->GetMonitoredCount() == 1; }));
    const int handle = abandoned->GetHandle();
    abandoned->Close();
    std::vector<Event> events = Sink().WaitFor(1, 3000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].handle, handle);
    EXPECT_EQ(events[0].type, ISocketConnectionEventSink::eDisconnected);
    EXPECT_EQ(events[0].queueId, 5);

    CTCPSocket* next = NewSocket();
    ASSERT_TRUE(connector->Connect(next, "127.0.0.1", PortOf(listener), 5, 5, 2));
    events = Sink().WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, ISocketConnectionEventSink::eConnected);
}

TEST_F(AsyncConnectorTest, DescriptorsAbove1023AndBurstOfRequests)
{
    const int listener = NetTest::RawListener(512);
    raw.push_back(listener);
    // Push new descriptors past what a select set could hold.
    std::vector<int> fillers;
    while (fillers.empty() || fillers.back() < 1100) {
        const int filler = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (filler == -1)
            break;
        fillers.push_back(filler);
    }
    constexpr int kRequests = 100;
    std::set<int> handles;
    for (int i = 0; i < kRequests; ++i) {
        CTCPSocket* socket = NewSocket();
        ASSERT_GT(socket->GetHandle(), 1023);
        handles.insert(socket->GetHandle());
        ASSERT_TRUE(connector->Connect(socket, "127.0.0.1", PortOf(listener), 10, 1, i));
    }
    const std::vector<Event> events = Sink().WaitFor(kRequests, 15000);
    ASSERT_EQ(events.size(), static_cast<size_t>(kRequests));
    std::set<int> targets;
    for (const Event& event : events) {
        EXPECT_EQ(event.type, ISocketConnectionEventSink::eConnected);
        EXPECT_EQ(handles.count(event.handle), 1u);
        targets.insert(event.target);
    }
    EXPECT_EQ(targets.size(), static_cast<size_t>(kRequests));
    for (int filler : fillers)
        close(filler);
}

TEST_F(AsyncConnectorTest, RefusesWhatCannotBeQueued)
{
    EXPECT_FALSE(connector->Connect(nullptr, "127.0.0.1", 5060, 5, 1, 1));
    CTCPSocket* socket = NewSocket();
    EXPECT_FALSE(connector->Connect(socket, nullptr, 5060, 5, 1, 1));
    EXPECT_EQ(socket->GetRefCount(), 1);
    CTransportManager* transport = CTransportManager::Instance();
    EXPECT_FALSE(transport->AsyncConnect(nullptr, "127.0.0.1", 5060, 1, 1, 5));
    CBaseSocket* udp = transport->CreateSocket(eSocketTypeUDP);
    ASSERT_NE(udp, nullptr);
    sockets.push_back(udp);
    EXPECT_NE(udp->GetHandle(), -1);
    EXPECT_FALSE(transport->AsyncConnect(udp, "127.0.0.1", 5060, 1, 1, 5));
    EXPECT_FALSE(transport->Connect(nullptr, "127.0.0.1", 5060));
    EXPECT_FALSE(transport->Connect(socket, nullptr, 5060));
    // An address that is no address fails at once and closes the socket.
    EXPECT_FALSE(connector->Connect(socket, "999.1.2.3.4", 5060, 5, 1, 1));
    EXPECT_EQ(connector->GetPendingCount(), 0);
    // Starting again while running changes nothing.
    EXPECT_EQ(connector->Start(L"x", nullptr, nullptr, 1, 1), 0);
    EXPECT_TRUE(Sink().WaitFor(1, 200).empty());
}

TEST_F(AsyncConnectorTest, SynchronousConnectAndIpv6Peer)
{
    const int listener = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 loop{};
    loop.sin6_family = AF_INET6;
    loop.sin6_addr = in6addr_loopback;
    bind(listener, reinterpret_cast<sockaddr*>(&loop), sizeof(loop));
    listen(listener, 8);
    raw.push_back(listener);
    CTCPSocket* blocking = NewSocket();
    EXPECT_TRUE(CTransportManager::Instance()->Connect(blocking, "::1", PortOf(listener)));
    EXPECT_TRUE(blocking->IsConnected());
    CTCPSocket* async = NewSocket();
    const int handle = async->GetHandle();
    ASSERT_TRUE(CTransportManager::Instance()->AsyncConnect(async, "::1", PortOf(listener), 2, 8, 5));
    const std::vector<Event> events = Sink().WaitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ISocketConnectionEventSink::eConnected);
    EXPECT_EQ(events[0].handle, handle);
    EXPECT_STREQ(async->GetRemoteIPText().GetBuffer(), "::1");
}

TEST_F(AsyncConnectorTest, TransportManagerTeardownWithConnectsPending)
{
    // The endpoint's stop sequence while connects are still under way: the connector ends, lets go
    // of every socket it held and posts nothing more; a new one starts cleanly afterwards.
    const unsigned short port = Unanswered();
    ASSERT_NE(port, 0);
    std::vector<CTCPSocket*> pending;
    for (int i = 0; i < 20; ++i) {
        pending.push_back(NewSocket());
        ASSERT_TRUE(CTransportManager::Instance()->AsyncConnect(pending.back(), "127.0.0.1", port, 3, i, 30));
    }
    ASSERT_TRUE(NetTest::WaitFor([&] { return connector->GetMonitoredCount() == 20; }))
        << connector->GetPendingCount() << " pending, " << Sink().WaitFor(0).size() << " events";
    const auto start = std::chrono::steady_clock::now();
    CTransportManager::Destroy();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    for (CTCPSocket* socket : pending)
        EXPECT_EQ(socket->GetRefCount(), 1);
    EXPECT_EQ(Sink().WaitFor(1, 200).size(), 0u);

    CTransportManager::Instance()->Initialize();
    const int listener = NetTest::RawListener();
    raw.push_back(listener);
    CTCPSocket* socket = NewSocket();
    ASSERT_TRUE(CTransportManager::Instance()->AsyncConnect(socket, "127.0.0.1", PortOf(listener), 3, 99, 5));
    const std::vector<Event> events = Sink().WaitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, 99);
    EXPECT_EQ(events[0].type, ISocketConnectionEventSink::eConnected);
}
