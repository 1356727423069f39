// Listener threads on the process bus: delivery across threads, requests answered and routed
// back, the posting helpers, and every way a listener ends.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "BusTestSupport.h"
#include "core/Platform.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "bus/MessageQueue.h"
#include "message/InternalMessages.h"

using BusTest::Categories;
using BusTest::CCollector;
using BusTest::CCountedMessage;
using BusTest::Log;

namespace {

// Runs real listener threads against the process-wide bus and checks what reaches their observers.
// A test starts a listener with Start, posts through the bus or the listener's own helpers, waits
// on the collector that the listener's thread fills, and then ends the listener. Every test shares
// the one manager, which TearDown destroys after the test's local listeners are gone. Collectors
// are mostly declared after their listener and so die first, which is why a running listener has
// to be ended before the test body returns.
class MessageListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log().Clear();
        bus = CCoreMsgManager::Instance();
    }
    void TearDown() override { CCoreMsgManager::Destroy(); }

    // Name, categories and observer go in before Run, which returns -1 when categories or observer
    // are missing. Queue ids begin at 2, so a smaller id means that no queue was registered.
    void Start(CMessageListener& listener, CCollector& collector, std::initializer_list<int> categories,
               const wchar_t* name)
    {
        listener.SetName(name);
        listener.SetMessageCategories(Categories(categories));
        listener.SetObserver(&collector);
        ASSERT_EQ(listener.Run(), 0);
        ASSERT_GE(listener.GetQueueId(), 2);
    }

    CCoreMsgManager* bus = nullptr;
};

// A gate that an observer can wait on, so that a test can hold the listener inside a handler.
struct Gate {
    // Can be set only once: a second set_value throws, so a handler using this gate must run for a
    // single message.
    std::promise<void> entered;
    std::promise<void> release;
    // Built from release, so it has to stay declared after it.
    std::shared_future<void> released{release.get_future().share()};
};

} // namespace

TEST_F(MessageListenerTest, DeliversFromManyThreadsInOrder)
{
    CMessageListener listener;
    CCollector collector;
    std::thread::id handlerThread;
    collector.onMessage = [&](Msg::CBaseMessage*) { handlerThread = std::this_thread::get_id(); };
    Start(listener, collector, {Msg::ctMEDIA}, L"tDeliver");

    const int producers = 3, perProducer = 400;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                // The message is a local that dies at the end of each pass; the queue holds a
                // clone. Producer 2's message 399 carries 200399, and the numbers stay distinct
                // because perProducer is below 100000.
                CCountedMessage message(p * 100000 + i);
                // Alternate targeted posts and broadcasts to the subscribed category.
                EXPECT_TRUE(bus->PutMessage(&message, (i % 2) ? listener.GetQueueId() : 0));
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    ASSERT_TRUE(collector.WaitFor(producers * perProducer));
    EXPECT_NE(handlerThread, std::this_thread::get_id());

    std::vector<int> next(producers, 0);
    // Order is checked per producer, since the three interleave freely. 200399 splits into
    // producer 2 and position 399, which must equal that producer's running count. Odd positions
    // were targeted and even ones broadcast, so this also shows that the two routes keep their
    // order relative to each other.
    for (auto& message : collector.Take()) {
        int seq = static_cast<CCountedMessage*>(message.get())->seq;
        int p = seq / 100000;
        EXPECT_EQ(seq % 100000, next[p]++);
    }
    EXPECT_EQ(listener.End(), 0);
    EXPECT_EQ(listener.GetQueueId(), -1);
}

TEST_F(MessageListenerTest, RequestIsAnsweredToTheRequesterOnly)
{
    CMessageListener requester, responder, bystander;
    CCollector requesterInbox, responderInbox, bystanderInbox;
    // No listener reads this queue; it only gives the note posted from inside the handler a
    // destination.
    int otherQueue = bus->CreateMessageQueue(Categories({Msg::ctDIAG}), L"other");
    std::atomic<bool> postedWhileHandling{false};
    responderInbox.onMessage = [&](Msg::CBaseMessage* message) {
        // The cast to CBaseRequest at the end of the handler relies on this check.
        if (message->messageKind != Msg::eMessageKindRequest)
            return;
        // Another thread can post while this handler runs: the listener holds no bus lock.
        std::future<bool> post = std::async(std::launch::async, [&] {
            Msg::CBaseMessage note;
            note.messageCategory = Msg::ctDIAG;
            return bus->PutMessage(&note, otherQueue);
        });
        // The wait comes first so that get, which would block, is reached only once the result is
        // ready.
        postedWhileHandling = post.wait_for(std::chrono::seconds(10)) == std::future_status::ready && post.get();
        // Request id, client id and source queue are left unset here; SendResponse copies them
        // from the request, as the checks on the received response show.
        Msg::CBaseResponse response;
        response.messageCategory = Msg::ctCONFIG;
        response.messageType = 104;
        response.statusCode = 0;
        responder.SendResponse(static_cast<Msg::CBaseRequest*>(message), &response);
    };
    // Subscribed to a different category from the response, so the response can reach this
    // listener only through its queue id.
    Start(requester, requesterInbox, {Msg::ctAPP}, L"tRequester");
    Start(responder, responderInbox, {Msg::ctCONFIG}, L"tResponder");
    // Shares the responder's category, so a response that was broadcast instead of routed would
    // show up here.
    Start(bystander, bystanderInbox, {Msg::ctCONFIG}, L"tBystander");

    Msg::CBaseRequest request;
    request.messageCategory = Msg::ctCONFIG;
    request.messageType = 103;
    request.clientId = 6;
    // Stamps the caller's own object with the source queue and a fresh request id, which the
    // following checks read back.
    ASSERT_TRUE(requester.SendRequest(&request));
    EXPECT_EQ(request.sourceQueueId, requester.GetQueueId());
    EXPECT_GE(request.requestId, 1);

    ASSERT_TRUE(requesterInbox.WaitFor(1));
    // Waited for before End, because messages still queued at the end are dropped and the
    // bystander's copy could be lost.
    ASSERT_TRUE(bystanderInbox.WaitFor(1));
    auto received = requesterInbox.Take();
    ASSERT_EQ(received.size(), 1u);
    auto* response = dynamic_cast<Msg::CBaseResponse*>(received[0].get());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->requestId, request.requestId);
    EXPECT_EQ(response->clientId, 6);
    // The source of a response is the requester's queue, not the responder's: it is the address
    // the bus routes by.
    EXPECT_EQ(response->sourceQueueId, requester.GetQueueId());
    EXPECT_EQ(response->messageType, 104);
    EXPECT_TRUE(postedWhileHandling);

    // The bystander saw the broadcast request, and neither it nor the responder the response.
    EXPECT_EQ(requester.End(), 0);
    EXPECT_EQ(responder.End(), 0);
    EXPECT_EQ(bystander.End(), 0);
    auto seen = bystanderInbox.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->messageKind, Msg::eMessageKindRequest);
    EXPECT_EQ(responderInbox.Size(), 1u);
}

TEST_F(MessageListenerTest, PostingHelpers)
{
    CMessageListener listener;
    CCollector inbox;
    Start(listener, inbox, {Msg::ctSESSION}, L"tHelpers");

    // Ids already set are kept.
    Msg::CBaseRequest preset;
    preset.messageCategory = Msg::ctSESSION;
    preset.requestId = 900;
    // A source other than the listener's own queue. Had it been stamped with that queue, the
    // broadcast would skip it and the inbox would never reach two.
    preset.sourceQueueId = 5000;
    ASSERT_TRUE(listener.SendRequest(&preset));
    EXPECT_EQ(preset.requestId, 900);
    EXPECT_EQ(preset.sourceQueueId, 5000);

    EXPECT_FALSE(listener.SendRequest(nullptr));
    Msg::CBaseResponse response;
    EXPECT_FALSE(listener.SendResponse(&preset, nullptr));
    EXPECT_FALSE(listener.SendResponse(nullptr, &response));
    EXPECT_FALSE(listener.SendEvent(nullptr));

    // An event is not stamped, so the own subscribed queue receives it too.
    Msg::CBaseMessage event;
    event.messageCategory = Msg::ctSESSION;
    ASSERT_TRUE(listener.SendEvent(&event));
    EXPECT_EQ(event.sourceQueueId, 0);
    ASSERT_TRUE(inbox.WaitFor(2)); // the preset request (foreign source) and the event
    EXPECT_EQ(listener.End(), 0);
}

TEST_F(MessageListenerTest, RunRefusesWithoutCategoriesOrObserver)
{
    CMessageListener noCategories;
    CCollector inbox;
    noCategories.SetName(L"tEmpty");
    noCategories.SetObserver(&inbox);
    EXPECT_EQ(noCategories.Run(), -1);
    EXPECT_EQ(noCategories.GetQueueId(), -1);
    EXPECT_EQ(Log().Count(L"Listener: tEmpty: There is no mesage category set.\n", 3), 1);

    CMessageListener noObserver;
    noObserver.SetName(L"tBlind");
    noObserver.SetMessageCategories(Categories({Msg::ctAPP}));
    EXPECT_EQ(noObserver.Run(), -1);
    EXPECT_EQ(Log().Count(L"Listener: tBlind: There is no observer set.\n", 3), 1);

    Log().Clear();
    // The log was cleared just before, so the zero count below shows that ending a listener that
    // never ran is silent.
    EXPECT_EQ(noObserver.End(), 0);
    EXPECT_EQ(Log().Count(L"Listener"), 0);
}

// End while the handler is busy and three messages wait: they are never handed out and are
// freed with the queue; a second End meanwhile returns after its short pause.
// A listener run again after each end (its manager over sign-ins) asks each time for the size it
// was given, not for the last thread's, which has the creation's headroom added.
TEST_F(MessageListenerTest, RunAgainAfterEachEndKeepsItsStackSize)
{
    CMessageListener listener;
    CCollector inbox;
    listener.SetStackSize(50000);
    for (int round = 0; round < 40; ++round) {
        Start(listener, inbox, {Msg::ctMEDIA}, L"tAgain");
        // Had a round started from the previous result of 75000 instead of 50000, this value would
        // grow from the second round on.
        EXPECT_EQ(listener.GetStackSize(), 75000) << "round " << round;
        ASSERT_EQ(listener.End(), 0);
    }
}

TEST_F(MessageListenerTest, EndWithMessagesStillQueued)
{
    CMessageListener listener;
    CCollector inbox;
    Gate gate;
    inbox.onMessage = [&](Msg::CBaseMessage*) {
        gate.entered.set_value();
        gate.released.wait_for(std::chrono::seconds(20));
    };
    Start(listener, inbox, {Msg::ctMEDIA}, L"tBusy");
    int queueId = listener.GetQueueId();
    int live = CCountedMessage::Live();

    CCountedMessage first(0);
    ASSERT_TRUE(bus->PutMessage(&first, queueId));
    // Once the handler is inside, the first message has left the queue, so the pending count
    // covers only what is posted from here on.
    ASSERT_EQ(gate.entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    for (int i = 1; i <= 3; ++i) {
        CCountedMessage pending(i);
        ASSERT_TRUE(bus->PutMessage(&pending, queueId));
    }
    // This End blocks until the handler returns, so it needs a thread of its own while the test
    // still holds the gate.
    std::future<int> firstEnd = std::async(std::launch::async, [&] { return listener.End(); });
    // The shutdown event joins the three once the first End has raised the stop request.
    CMessageQueue* queue = bus->GetQueue(queueId);
    // Three messages plus the shutdown event make four. The queue pointer is good only until the
    // gate opens, as the queue is removed when the listener ends.
    for (int i = 0; i < 20000 && queue->GetPendingCount() < 4; ++i)
        CPlatform::DelayThread(1);
    ASSERT_EQ(queue->GetPendingCount(), 4);
    EXPECT_EQ(Log().Count(L"Ending Message Listener 'tBusy'. Queue ID= " + std::to_wstring(queueId), 7), 1);
    // Returns 0 although the handler is still held and the first End is still waiting.
    EXPECT_EQ(listener.End(), 0);
    EXPECT_EQ(Log().Count(L"Message Listener 'tBusy' has already been signaled for shutdown. Queue ID= " +
                              std::to_wstring(queueId),
                          7),
              1);

    gate.release.set_value();
    EXPECT_EQ(firstEnd.get(), 0);
    // Neither the three waiting messages nor the shutdown event reached the observer.
    EXPECT_EQ(inbox.Size(), 1u);
    EXPECT_EQ(bus->GetQueue(queueId), nullptr);
    EXPECT_EQ(CCountedMessage::Live(), live + 2); // the first and the collector's copy of it
    EXPECT_EQ(Log().Count(L"Listener 'tBusy': Exiting the thread.", 7), 1);
    EXPECT_EQ(listener.End(), 0); // after the end: at once
}

TEST_F(MessageListenerTest, ShutdownEventFromAnyoneEndsTheListener)
{
    CMessageListener listener;
    CCollector inbox;
    Start(listener, inbox, {Msg::ctMEDIA}, L"tStopped");
    int queueId = listener.GetQueueId();
    Msg::CMessageListenerShutdownEvent shutdown;
    // Posted by queue id without calling End: the thread stops on its own and removes its queue.
    ASSERT_TRUE(bus->PutMessage(&shutdown, queueId));
    for (int i = 0; i < 5000 && listener.IsRunning(); ++i)
        CPlatform::DelayThread(1);
    EXPECT_FALSE(listener.IsRunning());
    EXPECT_EQ(listener.GetQueueId(), -1);
    EXPECT_EQ(bus->GetQueue(queueId), nullptr);
    EXPECT_EQ(inbox.Size(), 0u);
    EXPECT_EQ(Log().Count(L"Listener 'tStopped' is signaled for termination.\n", 7), 1);
    EXPECT_EQ(listener.End(), 0);
}

TEST_F(MessageListenerTest, RequestIdsStartAtOneAndNeverRepeat)
{
    // A new manager restarts the request counter. The pointer must be fetched again, as the old
    // one refers to a destroyed object.
    CCoreMsgManager::Destroy();
    bus = CCoreMsgManager::Instance();
    EXPECT_EQ(bus->GetNextRequestId(), 1);
    const int threads = 4, each = 2000;
    // Sized up front so that each worker appends to its own list without a lock.
    std::vector<std::vector<int>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                ids[t].push_back(bus->GetNextRequestId());
        });
    for (std::thread& w : workers)
        w.join();
    std::set<int> all;
    for (auto& list : ids)
        all.insert(list.begin(), list.end());
    // Id 1 was used above, so 4 * 2000 calls must give 2 to 8001. A size of 8000 with those two
    // ends leaves no room for a gap or a repeat.
    EXPECT_EQ(all.size(), static_cast<size_t>(threads * each));
    EXPECT_EQ(*all.begin(), 2);
    EXPECT_EQ(*all.rbegin(), threads * each + 1);
}
