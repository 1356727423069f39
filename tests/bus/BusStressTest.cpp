// The bus at the edges of its use, under load: queues removed while their reader waits, the bus
// destroyed while posters, listeners and timers run, and a listener ended by its own observer.
// Each case runs for about a second and is meant for the sanitizer builds, which see a freed
// queue or bus being touched and any unordered access between the threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "BusTestSupport.h"
#include "core/Platform.h"
#include "core/Thread.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "bus/MessageManager.h"
#include "bus/MessageQueue.h"
#include "message/InternalMessages.h"

using BusTest::Categories;
using BusTest::CCollector;
using BusTest::CCountedMessage;
using BusTest::CQuietLog;
using BusTest::Log;
using namespace std::chrono_literals;

namespace {

constexpr auto kCaseTime = 1000ms;

bool Before(std::chrono::steady_clock::time_point deadline)
{
    return std::chrono::steady_clock::now() < deadline;
}

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (!Before(deadline))
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The active-thread count once the detached threads of earlier work have gone.
int SettledThreadCount()
{
    int last = -1;
    for (int i = 0; i < 300; ++i) {
        const int now = Utils::CThread::GetActiveThreadCount();
        if (now == last)
            return now;
        last = now;
        std::this_thread::sleep_for(10ms);
    }
    return last;
}

class BusStressTest : public ::testing::Test {
protected:
    void SetUp() override { Log().Clear(); }
    void TearDown() override { CCoreMsgManager::Destroy(); }
};

} // namespace

// Removing a queue wakes the reader waiting in it; the reader leaves with null and the queue is
// freed only after that, whether it reads through the manager or through the queue itself.
TEST_F(BusStressTest, QueueRemovedUnderAWaitingReader)
{
    CQuietLog quiet;
    CMessageManager manager;
    const auto deadline = std::chrono::steady_clock::now() + kCaseTime;
    int rounds = 0;
    while (Before(deadline) || rounds < 20) {
        const int id = manager.CreateMessageQueue(Categories({Msg::ctMEDIA}), L"tWaiting");
        ASSERT_GE(id, 2);
        std::atomic<bool> waiting{false};
        std::atomic<int> nulls{0};
        const bool throughQueue = rounds % 2 == 1;
        // A reader of the queue itself holds its share, as a listener does, so the removal can run
        // before the reader has even entered the queue.
        std::shared_ptr<CMessageQueue> share = throughQueue ? manager.ShareQueue(id) : nullptr;
        std::thread reader([&, share = std::move(share)] {
            waiting = true;
            Msg::CBaseMessage* message = throughQueue ? share->GetMessage() : manager.GetMessage(id);
            if (message == nullptr)
                ++nulls;
            delete message;
        });
        ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
        // Sometimes before the reader sleeps, sometimes long after.
        std::this_thread::sleep_for(std::chrono::microseconds((rounds % 5) * 200));
        EXPECT_TRUE(manager.RemoveMessageQueue(id));
        reader.join();
        EXPECT_EQ(nulls.load(), 1);
        EXPECT_EQ(manager.GetQueue(id), nullptr);
        ++rounds;
    }
}

// A listener whose queue someone else removes ends by itself (it reads null) and its queue,
// with whatever was still pending, is freed once the listener has let go of it.
TEST_F(BusStressTest, ListenerQueueRemovedByAnotherThread)
{
    CQuietLog quiet;
    CCoreMsgManager* bus = CCoreMsgManager::Instance();
    const int liveBefore = CCountedMessage::Live().load();
    const auto deadline = std::chrono::steady_clock::now() + kCaseTime;
    int rounds = 0;
    while (Before(deadline) || rounds < 10) {
        CCollector collector;
        CMessageListener listener;
        listener.SetName(L"tRemovedUnder");
        listener.SetMessageCategories(Categories({Msg::ctMEDIA}));
        listener.SetObserver(&collector);
        ASSERT_EQ(listener.Run(), 0);
        const int id = listener.GetQueueId();
        std::atomic<bool> stop{false};
        std::thread poster([&] {
            for (int i = 0; !stop; ++i) {
                CCountedMessage message(i);
                bus->PutMessage(&message, i % 2 == 0 ? 0 : id);
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds((rounds % 4) * 500));
        Log().Clear();
        EXPECT_TRUE(bus->RemoveMessageQueue(id));
        ASSERT_TRUE(WaitUntil([&] { return !listener.IsRunning(); }));
        EXPECT_EQ(listener.GetExitCode(), -1);
        stop = true;
        poster.join();
        EXPECT_EQ(listener.End(), 0);
        collector.Take();
        ++rounds;
    }
    EXPECT_EQ(CCountedMessage::Live().load(), liveBefore);
}

// Destroy while posters, listeners and timers run: nothing touches freed memory, posts and timers
// made through the old pointer afterwards fail with a log line, no second bus or timer thread
// appears, and Instance opens the bus again for the next round.
TEST_F(BusStressTest, DestroyUnderTraffic)
{
    CQuietLog quiet;
    const int threadsBefore = SettledThreadCount();
    const int liveBefore = CCountedMessage::Live().load();
    const auto deadline = std::chrono::steady_clock::now() + kCaseTime;
    int rounds = 0;
    while (Before(deadline) || rounds < 5) {
        CCoreMsgManager* bus = CCoreMsgManager::Instance();
        constexpr int kListeners = 3;
        std::vector<std::unique_ptr<CCollector>> collectors;
        std::vector<std::unique_ptr<CMessageListener>> listeners;
        std::vector<std::unique_ptr<Msg::CTimerMessage>> timers;
        for (int i = 0; i < kListeners; ++i) {
            collectors.push_back(std::make_unique<CCollector>());
            listeners.push_back(std::make_unique<CMessageListener>());
            listeners.back()->SetName(L"tTraffic");
            listeners.back()->SetMessageCategories(Categories({Msg::ctMEDIA, Msg::ctTIMER}));
            listeners.back()->SetObserver(collectors.back().get());
            ASSERT_EQ(listeners.back()->Run(), 0);
            timers.push_back(std::make_unique<Msg::CTimerMessage>());
            timers.back()->SetInfo(900 + i, listeners.back()->GetQueueId(), 100, L"tick", 0);
            timers.back()->SetContinuous(true);
            ASSERT_TRUE(timers.back()->Post());
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> posters;
        for (int p = 0; p < 3; ++p) {
            posters.emplace_back([&, p] {
                Msg::CTimerMessage timer;
                timer.SetInfo(950 + p, 0, 100, L"poster", 0);
                for (int i = 0; !stop; ++i) {
                    CCountedMessage message(i);
                    const int target = i % 3 == 0 ? listeners[i % kListeners]->GetQueueId() : 0;
                    bus->PutMessage(&message, target);
                    if (i % 50 == 0) {
                        // Arm, query and cancel against the same bus while it goes away.
                        if (timer.Post()) {
                            timer.IsPending();
                            timer.Cancel();
                        }
                    }
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + (rounds % 3) * 30));
        CCoreMsgManager::Destroy();
        EXPECT_EQ(CCoreMsgManager::InstanceIfExists(), nullptr);

        // The old pointer still works, and refuses.
        Log().Clear();
        CCountedMessage late(1);
        EXPECT_FALSE(bus->PutMessage(&late, 0));
        EXPECT_GE(Log().Count(L"PutMessage: The message manager has been destroyed.\n", 3), 1);
        Msg::CTimerMessage lateTimer;
        lateTimer.SetInfo(999, 0, 100, L"late", 0);
        EXPECT_FALSE(lateTimer.Post());
        EXPECT_GE(Log().Count(L"PutTimerEvent: The message manager has been destroyed.\n", 3), 1);
        EXPECT_EQ(CCoreMsgManager::InstanceIfExists(), nullptr);

        stop = true;
        for (auto& t : posters)
            t.join();
        // The listeners read null from their removed queues and end by themselves.
        for (auto& listener : listeners) {
            EXPECT_TRUE(WaitUntil([&] { return !listener->IsRunning(); }));
            listener->End();
        }
        timers.clear();
        listeners.clear();
        // No timer thread of a second bus: only the threads from before remain.
        EXPECT_TRUE(WaitUntil([&] { return Utils::CThread::GetActiveThreadCount() == threadsBefore; }))
            << Utils::CThread::GetActiveThreadCount() << " threads, " << threadsBefore << " before";
        for (auto& collector : collectors)
            collector->Take();
        ++rounds;
    }
    EXPECT_EQ(CCountedMessage::Live().load(), liveBefore);

    // Opened again, the bus delivers as new.
    CCoreMsgManager* bus = CCoreMsgManager::Instance();
    CCollector collector;
    CMessageListener listener;
    listener.SetMessageCategories(Categories({Msg::ctMEDIA}));
    listener.SetObserver(&collector);
    ASSERT_EQ(listener.Run(), 0);
    EXPECT_EQ(bus->GetNextRequestId(), 1);
    CCountedMessage message(7);
    EXPECT_TRUE(bus->PutMessage(&message, listener.GetQueueId()));
    EXPECT_TRUE(collector.WaitFor(1));
    EXPECT_EQ(listener.End(), 0);
}

// Listeners started and ended at once, while posters broadcast and post to them: a thread ended
// before its first turn leaves no queue on the bus, and every message posted is delivered or freed
// once.
TEST_F(BusStressTest, ListenersEndedAtOnceLeaveNoQueue)
{
    CQuietLog quiet;
    CCoreMsgManager* bus = CCoreMsgManager::Instance();
    const int liveBefore = CCountedMessage::Live().load();
    CCollector collector;
    std::atomic<int> target{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 2; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; !stop; ++i) {
                CCountedMessage message(i);
                bus->PutMessage(&message, (i + p) % 2 == 0 ? target.load() : 0);
            }
        });
    }
    constexpr int kListeners = 2000;
    std::vector<int> ids;
    for (int i = 0; i < kListeners; ++i) {
        CMessageListener listener;
        listener.SetName(L"tBrief");
        listener.SetMessageCategories(Categories({Msg::ctMEDIA}));
        listener.SetObserver(&collector);
        ASSERT_EQ(listener.Run(), 0);
        target = listener.GetQueueId();
        ids.push_back(listener.GetQueueId());
        ASSERT_EQ(listener.End(), 0) << i;
    }
    stop = true;
    for (auto& t : posters)
        t.join();
    int left = 0;
    for (int id : ids)
        left += bus->GetQueue(id) != nullptr ? 1 : 0;
    EXPECT_EQ(left, 0);
    collector.Take();
    EXPECT_EQ(CCountedMessage::Live().load(), liveBefore);
}

// Timer owners destroy their timers while Destroy runs: a tick under way may still clone an owner,
// so no owner may be gone while its record is listed. Each round arms many timers (a long tick),
// starts Destroy as soon as a tick has begun to deliver, and the owners destroy theirs in a
// shuffled order from the moment the bus is closed. A timer armed after that is refused, or goes
// to the bus that a post after the end of Destroy makes anew: either is fine.
TEST_F(BusStressTest, TimerOwnersDestroyTheirTimersWhileTheBusIsDestroyed)
{
    CQuietLog quiet;
    constexpr int kOwners = 4;
    constexpr int kTimersEach = 400;
    for (int round = 0; round < 6; ++round) {
        CCoreMsgManager* bus = CCoreMsgManager::Instance();
        const int queueId = bus->CreateMessageQueue(Categories({Msg::ctTIMER}), L"owners");
        ASSERT_GT(queueId, 0);
        std::atomic<int> ready{0};
        std::vector<std::thread> owners;
        for (int t = 0; t < kOwners; ++t) {
            owners.emplace_back([&, t] {
                std::vector<std::unique_ptr<Msg::CTimerMessage>> mine;
                for (int i = 0; i < kTimersEach; ++i) {
                    mine.push_back(std::make_unique<Msg::CTimerMessage>());
                    mine.back()->SetInfo(700 + t, queueId, 100 + 100 * (i % 2), L"owned", 0);
                    mine.back()->SetContinuous(true);
                    mine.back()->Post();
                }
                ++ready;
                while (CCoreMsgManager::InstanceIfExists() != nullptr)
                    std::this_thread::yield();
                for (int i = 0; !mine.empty(); ++i)
                    mine.erase(mine.begin() + (i * 7 + t) % static_cast<int>(mine.size()));
                Msg::CTimerMessage late;
                late.SetInfo(799, queueId, 100, L"late", 0);
                late.Post();
            });
        }
        while (ready < kOwners)
            std::this_thread::sleep_for(1ms);
        CMessageQueue* queue = bus->GetQueue(queueId);
        ASSERT_NE(queue, nullptr);
        const int delivered = queue->GetPendingCount();
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (queue->GetPendingCount() == delivered && Before(deadline))
            std::this_thread::yield();
        CCoreMsgManager::Destroy();
        for (auto& owner : owners)
            owner.join();
    }
    CCoreMsgManager::Destroy();
}

// An observer that ends its own listener gets an answer at once instead of waiting 5 s for
// itself; the listener ends after that message and nothing after it is handed over.
TEST_F(BusStressTest, EndFromTheListenersOwnThread)
{
    CCoreMsgManager* bus = CCoreMsgManager::Instance();
    const auto deadline = std::chrono::steady_clock::now() + kCaseTime;
    int rounds = 0;
    while (Before(deadline) || rounds < 5) {
        CMessageListener listener;
        CCollector collector;
        std::atomic<int> result{-1};
        std::atomic<long long> tookMs{-1};
        collector.onMessage = [&](Msg::CBaseMessage* message) {
            if (static_cast<CCountedMessage*>(message)->seq != 3)
                return;
            const auto begin = std::chrono::steady_clock::now();
            result = listener.End();
            tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin)
                         .count();
        };
        listener.SetName(L"tSelfEnding");
        listener.SetMessageCategories(Categories({Msg::ctMEDIA}));
        listener.SetObserver(&collector);
        ASSERT_EQ(listener.Run(), 0);
        const int id = listener.GetQueueId();
        for (int i = 1; i <= 6; ++i) {
            CCountedMessage message(i);
            bus->PutMessage(&message, id);
        }
        ASSERT_TRUE(WaitUntil([&] { return !listener.IsRunning(); }));
        EXPECT_EQ(result.load(), Utils::CThread::eEndFailed);
        EXPECT_LT(tookMs.load(), 1000);
        EXPECT_EQ(listener.GetExitCode(), 0);
        EXPECT_EQ(collector.Size(), 3u);
        EXPECT_EQ(listener.GetQueueId(), -1);
        EXPECT_EQ(bus->GetQueue(id), nullptr);
        EXPECT_EQ(listener.End(), 0);
        ++rounds;
    }
    EXPECT_GE(Log().Count(L"End called on its own thread", 3), 5);
}
