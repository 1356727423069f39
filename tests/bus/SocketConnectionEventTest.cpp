// The connector's outcomes on the bus: a connect to a loopback listener reaches every queue of
// the network category as Msg::CSocketConnectionEvent, a refused one only the requester's queue,
// each receiver getting its own copy with the descriptor and target.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BusTestSupport.h"
#include "core/net/TransportManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageQueue.h"
#include "bus/SocketConnectionEventPoster.h"
#include "message/catalogue/Calls.h"

using BusTest::Categories;

namespace {

// A queue without a thread that keeps what it is handed.
class CCollectingQueue : public CMessageQueue {
public:
    explicit CCollectingQueue(std::initializer_list<int> categories) : CMessageQueue(Categories(categories)) {}
    // Runs on the posting thread and takes ownership of the message, so the poster must hand each
    // queue an object of its own. Two queues given the same pointer would both delete it.
    bool AddMessage(Msg::CBaseMessage* message) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Messages.emplace_back(message);
        m_Changed.notify_all();
        return true;
    }
    // The events collected once count have arrived (or the limit passed).
    std::vector<Msg::CSocketConnectionEvent> Wait(size_t count, int limitMs = 5000)
    {
        // Returns copies and removes nothing, so a second call sees the earlier events again. A
        // timeout is not reported: the caller gets what has arrived, possibly an empty vector, and
        // has to check the size.
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate is tested under the lock before sleeping, so a message that came in before
        // the call is not missed. It counts messages of any type, while the result holds only the
        // socket events among them.
        m_Changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return m_Messages.size() >= count; });
        std::vector<Msg::CSocketConnectionEvent> events;
        for (const auto& message : m_Messages) {
            auto* event = dynamic_cast<Msg::CSocketConnectionEvent*>(message.get());
            if (event != nullptr)
                events.push_back(*event);
        }
        return events;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    // Guarded by m_Mutex; it only grows, and its messages are freed with the queue.
    std::vector<std::unique_ptr<Msg::CBaseMessage>> m_Messages;
};

// Reads back the port the kernel chose for a socket bound to port 0, converted from network to
// host byte order.
unsigned short PortOf(int descriptor)
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

class SocketConnectionEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CSocketConnectionEventPoster::Install();
        Utils::CTransportManager::Instance()->Initialize();
        bus = CCoreMsgManager::Instance();
        net1 = new CCollectingQueue({Msg::ctNET});
        net2 = new CCollectingQueue({Msg::ctNET, Msg::ctREG});
        // Shares no category with net1, so an event found here but not in net1 did not come
        // through the network category.
        requester = new CCollectingQueue({Msg::ctREG});
        net1Id = bus->CreateMessageQueue(net1);
        net2Id = bus->CreateMessageQueue(net2);
        requesterId = bus->CreateMessageQueue(requester);
    }
    void TearDown() override
    {
        // Ends the connector before the bus goes.
        Utils::CTransportManager::Destroy();
        CCoreMsgManager::Destroy();
    }

    CCoreMsgManager* bus = nullptr;
    CCollectingQueue* net1 = nullptr;
    CCollectingQueue* net2 = nullptr;
    CCollectingQueue* requester = nullptr;
    int net1Id = 0;
    int net2Id = 0;
    int requesterId = 0;
};

} // namespace

TEST_F(SocketConnectionEventTest, ConnectedReachesEveryNetworkQueue)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves sin_port at 0, which makes bind pick a free port; PortOf fetches
    // it later.
    sockaddr_in loop{};
    loop.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &loop.sin_addr);
    bind(listener, reinterpret_cast<sockaddr*>(&loop), sizeof(loop));
    // The kernel completes connections into the backlog, so the client connects although the test
    // never calls accept.
    listen(listener, 8);

    Utils::CTransportManager* transport = Utils::CTransportManager::Instance();
    Utils::CBaseSocket* socket = transport->CreateSocket(Utils::eSocketTypeTCP);
    // The 6 comes back as targetId in the event, which ties the outcome to this request.
    ASSERT_TRUE(transport->AsyncConnect(socket, "127.0.0.1", PortOf(listener), requesterId, 6, 16));
    for (CCollectingQueue* queue : {net1, net2}) {
        const auto events = queue->Wait(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].eventType, Msg::eSOCKET_CONNECTION_EVENT_TYPE_CONNECTED);
        EXPECT_EQ(events[0].socketHandle, socket->GetHandle());
        EXPECT_EQ(events[0].targetId, 6);
        EXPECT_EQ(events[0].messageType, 29);
        EXPECT_EQ(events[0].messageCategory, Msg::ctNET);
    }
    // The requester listens to another category only: a connected event is not sent to it.
    EXPECT_TRUE(requester->Wait(1, 200).empty());
    socket->DecRefCount();
    close(listener);
}

TEST_F(SocketConnectionEventTest, RefusedReachesOnlyTheRequester)
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in loop{};
    loop.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &loop.sin_addr);
    bind(probe, reinterpret_cast<sockaddr*>(&loop), sizeof(loop));
    // The port must be read while the descriptor is open. The probe never listens, so once it is
    // closed a connect to this port is refused.
    const unsigned short closedPort = PortOf(probe);
    close(probe);

    Utils::CTransportManager* transport = Utils::CTransportManager::Instance();
    Utils::CBaseSocket* socket = transport->CreateSocket(Utils::eSocketTypeTCP);
    // Noted before the connect starts, so the later comparison does not depend on what the socket
    // reports after failing.
    const int handle = socket->GetHandle();
    ASSERT_TRUE(transport->AsyncConnect(socket, "127.0.0.1", closedPort, requesterId, 2, 16));
    const auto events = requester->Wait(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, Msg::eSOCKET_CONNECTION_EVENT_TYPE_DISCONNECTED);
    EXPECT_EQ(events[0].socketHandle, handle);
    EXPECT_EQ(events[0].targetId, 2);
    // Checked after the requester has its event. An absence can only be shown by waiting, so a
    // passing run spends the full 200 ms here.
    EXPECT_TRUE(net1->Wait(1, 200).empty());
    socket->DecRefCount();
}
