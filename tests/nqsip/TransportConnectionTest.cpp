// The line library's own connections: stream connects that nobody waits for (bytes kept until
// the connect completes, refusals known at once, a deadline for SYNs that are dropped), closing
// connections while their receivers read, and datagrams leaving from the listening port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "NqsipTestSupport.h"
#include "StreamListener.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Managers/LMSipServer.h"
#include "external/nqsip/Source/Managers/UASIPStack.h"
#include "external/nqsip/Source/Managers/LineManager.h"
#include "external/nqsip/Source/Utilities/NetworkUtils.h"

using namespace nqsiptest;

namespace {

using Clock = std::chrono::steady_clock;

char* T(const char* text) { return const_cast<char*>(text); }

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using Listener = nqsiptest::StreamListener;

std::string ReadFor(int fd, size_t wanted, int timeoutMs = 3000)
{
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < wanted && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, (size_t)n);
    }
    return got;
}

const unsigned char* Bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

} // namespace

// ---- the stream socket's connect ----

TEST(TransportConnect, BytesSentWhileConnectingGoOutOnceConnected)
{
    Listener listener;
    NQSIP::CTCPSocket socket;
    ASSERT_NE(socket.Create(), -1);
    const int started = socket.ConnectStart("127.0.0.1", (unsigned short)listener.port);
    ASSERT_NE(started, -1);
    // Kept in order while the connect runs, written whole once it completes.
    EXPECT_EQ(socket.Send(Bytes("first "), 6), 6);
    EXPECT_EQ(socket.Send(Bytes("second"), 6), 6);
    std::atomic<int> run{1};
    EXPECT_EQ(socket.FinishConnect(2000, run), 1);
    EXPECT_TRUE(socket.IsConnected());
    EXPECT_FALSE(socket.IsConnecting());
    EXPECT_FALSE(socket.HasPendingBytes());
    EXPECT_EQ(socket.Send(Bytes("!"), 1), 1);
    int peer = listener.Accept();
    ASSERT_NE(peer, -1);
    EXPECT_EQ(ReadFor(peer, 13), "first second!");
    close(peer);
}

TEST(TransportConnect, RefusalAtOnceDropsAndDeadlines)
{
    // A closed port of this host refuses at once, as a blocking connect would.
    int closedPort;
    {
        Listener gone;
        closedPort = gone.port;
    }
    NQSIP::CTCPSocket refused;
    ASSERT_NE(refused.Create(), -1);
    EXPECT_EQ(refused.ConnectStart("127.0.0.1", (unsigned short)closedPort), -1);
    EXPECT_EQ(refused.GetDescriptor(), -1);
    EXPECT_EQ(refused.Send(Bytes("x"), 1), -1);

    // SYNs dropped: the connect stays under way until its deadline, then fails and drops what
    // was kept.
    Listener hole(true);
    ASSERT_TRUE(hole.DropsSyns());
    NQSIP::CTCPSocket dropped;
    ASSERT_NE(dropped.Create(), -1);
    ASSERT_EQ(dropped.ConnectStart("127.0.0.1", (unsigned short)hole.port), 0);
    EXPECT_EQ(dropped.Send(Bytes("kept"), 4), 4);
    EXPECT_TRUE(dropped.HasPendingBytes());
    std::string big(NQSIP::CTCPSocket::kMaxPendingBytes, 'b');
    EXPECT_EQ(dropped.Send(Bytes(big.c_str()), (int)big.size()), -1);
    std::atomic<int> run{1};
    auto start = Clock::now();
    EXPECT_EQ(dropped.FinishConnect(400, run), -1);
    EXPECT_GE(SecondsSince(start), 0.35);
    EXPECT_LT(SecondsSince(start), 1.5);
    EXPECT_EQ(dropped.GetDescriptor(), -1);
    EXPECT_FALSE(dropped.HasPendingBytes());

    // A stop from another thread ends the wait long before the deadline.
    NQSIP::CTCPSocket stopped;
    ASSERT_NE(stopped.Create(), -1);
    ASSERT_EQ(stopped.ConnectStart("127.0.0.1", (unsigned short)hole.port), 0);
    std::atomic<int> going{1};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        going = 0;
        stopped.Interrupt();
    });
    start = Clock::now();
    EXPECT_EQ(stopped.FinishConnect(10000, going), -1);
    EXPECT_LT(SecondsSince(start), 1.0);
    stopper.join();
}

// ---- the transport's own connections ----

class TransportConnectionTest : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        for (int tries = 0; tries < 10 && m_port == 0; ++tries) {
            NQSIP::CUDPSocket probe;
            probe.Create("127.0.0.1", 0);
            const int port = probe.GetLocalPort();
            probe.Close();
            if (LineManagerStart(T("ua"), 3002, T("127.0.0.1"), port, nullptr, 0, 0) == NQSIP::kSuccess)
                m_port = port;
        }
        ASSERT_NE(m_port, 0);
        server = CLineManager::GetMgrInstance()->GetSIPServer();
    }
    void TearDown() override
    {
        if (CLineManager::GetMgrInstance())
            LineManagerStop(0);
        ServicesTest::TearDown();
    }
    int m_port = 0;
    CSIPServer* server = nullptr;
};

// A datagram context has no socket of its own: what is sent on it leaves from the listening
// port, so a peer answering the source port reaches the library.
TEST_F(TransportConnectionTest, DatagramsLeaveFromTheListeningPort)
{
    NQSIP::CUDPSocket peer;
    ASSERT_NE(peer.Create("127.0.0.1", 0), -1);
    void* handle = server->OpenConnection(T("127.0.0.1"), peer.GetLocalPort(), 414, 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(server->OpenConnection(T("not-an-address"), peer.GetLocalPort(), 414, 1), nullptr);
    EXPECT_EQ(server->SendMessage("\r\n\r\n", "127.0.0.1", peer.GetLocalPort(), 414, handle), 1);
    EXPECT_EQ(server->SendMessage("\r\n\r\n", "127.0.0.1", peer.GetLocalPort(), 414, nullptr), 1);
    struct timeval limit = {3, 0};
    setsockopt(peer.GetDescriptor(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (int i = 0; i < 2; ++i) {
        unsigned char buffer[64];
        char source[16] = {0};
        int sourcePort = 0;
        ASSERT_EQ(peer.Receive(buffer, sizeof buffer, source, &sourcePort), 4);
        EXPECT_EQ(sourcePort, m_port) << i;
    }
    server->CloseConnection(handle);
    EXPECT_EQ(server->GetConnectionCount(), 0);
}

// A connection's handle is its own serial number: once the connection is closed its handle
// names nothing, whatever the allocator does with the freed context.
TEST_F(TransportConnectionTest, HandleOfAClosedConnectionNamesNoLaterOne)
{
    NQSIP::CUDPSocket peer;
    ASSERT_NE(peer.Create("127.0.0.1", 0), -1);
    std::set<void*> seen;
    void* previous = nullptr;
    for (int round = 0; round < 200; ++round) {
        void* handle = server->OpenConnection(T("127.0.0.1"), peer.GetLocalPort(), 414, 1);
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(seen.insert(handle).second) << round;
        EXPECT_NE(server->GetConnectionContext(handle), nullptr);
        if (previous != nullptr) {
            EXPECT_EQ(server->GetConnectionContext(previous), nullptr) << round;
        }
        server->CloseConnection(handle);
        previous = handle;
    }
    EXPECT_EQ(server->GetConnectionCount(), 0);
}

// Opening a stream never waits for its connect: a refused one gives null at once, one to a
// destination that drops SYNs comes back at once and fails after the configured time-out, and
// bytes sent on it meanwhile are kept; bytes sent before a connect completes reach the peer.
TEST_F(TransportConnectionTest, StreamConnectsNobodyWaitsFor)
{
    int closedPort;
    {
        Listener gone;
        closedPort = gone.port;
    }
    auto start = Clock::now();
    EXPECT_EQ(server->OpenConnection(T("127.0.0.1"), closedPort, 313, 1), nullptr);
    EXPECT_EQ(server->GetConnectionCount(), 0);

    Listener listener;
    void* up = server->OpenConnection(T("127.0.0.1"), listener.port, 313, 1);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(server->SendMessage("OPTIONS-ish\r\n", "127.0.0.1", listener.port, 313, up), 1);
    int peer = listener.Accept();
    ASSERT_NE(peer, -1);
    EXPECT_EQ(ReadFor(peer, 13), "OPTIONS-ish\r\n");

    server->SetConnectTimeout(1);
    Listener hole(true);
    start = Clock::now();
    void* pending = server->OpenConnection(T("127.0.0.1"), hole.port, 313, 1);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(server->SendMessage("\r\n\r\n", "127.0.0.1", hole.port, 313, pending), 1);
    EXPECT_LT(SecondsSince(start), 0.3);
    EXPECT_EQ(server->GetPendingConnectCount(), 1);
    ASSERT_TRUE(WaitFor([&] { return server->GetPendingConnectCount() == 0; }, 3000));
    EXPECT_GE(SecondsSince(start), 0.9);
    // The failed connection stays listed, disconnected, for the next send to connect again.
    EXPECT_TRUE(WaitFor([&] { return server->GetConnectionCount() == 2; }));
    server->CloseConnection(pending);
    server->CloseConnection(up);
    EXPECT_EQ(server->GetConnectionCount(), 0);
    close(peer);
}

// Connections closed while the peer floods them and their receivers hand the bytes on, from a
// thread holding the stack's lock as the dispatcher does when a line ends: closing never waits
// for a receiver (which may itself wait for that lock to decode), and nothing it reads is freed
// under it. The floods send nothing back that the peer would have to read: bytes no RFC allows,
// and ACKs that match no transaction.
TEST_F(TransportConnectionTest, ClosedWhileThePeerSends)
{
    const std::string junk = "NOT SIP AT ALL\r\n\r\n";
    const std::string ack = "ACK sip:x@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5099;branch=z9hG4bKflood\r\n"
                            "From: <sip:f@127.0.0.1>;tag=f\r\nTo: <sip:x@127.0.0.1>;tag=t\r\nCall-ID: flood\r\n"
                            "CSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    Listener listener;
    for (int round = 0; round < 20; ++round) {
        const std::string& bytes = round % 2 ? ack : junk;
        void* handle = server->OpenConnection(T("127.0.0.1"), listener.port, 313, 1);
        ASSERT_NE(handle, nullptr);
        int peer = listener.Accept();
        ASSERT_NE(peer, -1);
        std::thread flood([&] {
            while (send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0) {
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = Clock::now();
        {
            CStackLock dispatching;
            server->CloseConnection(handle);
        }
        EXPECT_LT(SecondsSince(start), 0.5) << round;
        shutdown(peer, SHUT_RDWR);
        flood.join();
        close(peer);
    }
    EXPECT_EQ(server->GetConnectionCount(), 0);
}
