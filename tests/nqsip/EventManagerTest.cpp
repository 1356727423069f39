#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NqsipTestSupport.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"
#include "external/nqsip/Source/Utilities/Platform.h"

using namespace NQSIP;
using nqsiptest::ServicesTest;
using nqsiptest::VirtualClock;
using nqsiptest::WaitFor;

namespace {

constexpr int kType = 3002;

class EventServiceTest : public ServicesTest {
protected:
    void* Queue(int owner, int depth = 128, std::vector<int> types = {kType})
    {
        void* queue = nullptr;
        EXPECT_EQ(CreateEventQueue(owner, types.data(), static_cast<int>(types.size()), depth, &queue), kSuccess);
        return queue;
    }
    // Takes one event that is known to be waiting, with its payload.
    static std::string Take(void* queue, sAPIevent* event = nullptr)
    {
        sAPIevent local;
        sAPIevent& e = event != nullptr ? *event : local;
        if (GetEvent(queue, &e) != kSuccess)
            return "<none>";
        if (e.dataId == 0)
            return "";
        char buffer[CDataManager::kMaxDataLength];
        int length = sizeof(buffer);
        if (ConsumeDataTuple(e.dataId, buffer, &length) != kSuccess)
            return "<lost>";
        return std::string(buffer, static_cast<size_t>(length));
    }
    // Until a reader sleeps on the queue.
    static bool ReaderSleeps(void* queue)
    {
        return WaitFor([queue] { return static_cast<sEventQueue*>(queue)->pQueue->GetNumWaiters() == 1; });
    }
    static bool TupleExists(int id)
    {
        int length = 0;
        return DataTupleLength(id, &length) == kSuccess;
    }
};

} // namespace

TEST_F(EventServiceTest, OwnersDecideWhichQueuesReceive)
{
    void* own5 = Queue(5);
    void* own4 = Queue(4);
    void* any = Queue(kEventOwnerAny);
    char data[] = "p=1";
    EXPECT_EQ(PutEvent(5, "E", kType, data, sizeof(data)), kSuccess);
    EXPECT_EQ(Pending(own5), 1);
    EXPECT_EQ(Pending(own4), 0);
    EXPECT_EQ(Pending(any), 1);
    EXPECT_EQ(PutEvent(kEventOwnerAny, "E", kType, data, sizeof(data)), kSuccess);
    EXPECT_EQ(Pending(own5), 2);
    EXPECT_EQ(Pending(own4), 1);
    EXPECT_EQ(Pending(any), 2);
    // Each queue has its own copy of the payload.
    sAPIevent first, second;
    EXPECT_EQ(Take(own5, &first), std::string(data, sizeof(data)));
    EXPECT_EQ(Take(any, &second), std::string(data, sizeof(data)));
    EXPECT_NE(first.dataId, second.dataId);
    EXPECT_STREQ(first.eventName, "E");
    EXPECT_EQ(first.eventType, kType);
    EXPECT_LE(first.tick, GetTick());
}

TEST_F(EventServiceTest, RefusedPostsSayWhy)
{
    Queue(1);
    char data[] = "x";
    EXPECT_EQ(PutEvent(1, "E", 999, data, 1), ConstructError(6, 0, 6));
    EXPECT_EQ(PutEvent(1, "", kType, data, 1), ConstructError(6, 0, 5));
    EXPECT_EQ(PutEvent(1, "   ", kType, data, 1), ConstructError(6, 0, 5));
    int id = 0;
    EXPECT_EQ(CreateDataTuple(data, 1, &id), kSuccess);
    EXPECT_EQ(id, 1); // the refused post created no tuple
    void* queue = nullptr;
    int types[] = {kType};
    EXPECT_EQ(CreateEventQueue(1, types, 0, 1, &queue), ConstructError(6, 0, 6));
    EXPECT_EQ(CreateEventQueue(1, nullptr, 1, 1, &queue), ConstructError(6, 0, 6));
    sAPIevent event;
    int bogus = 0;
    EXPECT_EQ(GetEvent(&bogus, &event), ConstructError(6, 0, 3));
    EXPECT_EQ(ClearPendingEvents(&bogus), ConstructError(6, 0, 3));
    EXPECT_EQ(UnblockQueue(&bogus), ConstructError(6, 0, 3));
    EXPECT_EQ(DestroyEventQueue(&bogus), kSuccess);
}

TEST_F(EventServiceTest, OversizedPayloadIsRefusedNotPostedEmpty)
{
    void* queue = Queue(0);
    std::vector<char> big(9000, 'a');
    EXPECT_EQ(PutEvent(0, "INCOMING_CALL", kType, big.data(), static_cast<int>(big.size())), ConstructError(7, 0, 1));
    EXPECT_EQ(Pending(queue), 0);
    long id = 0;
    EXPECT_EQ(PutTimeoutEvent(0, "T", kType, big.data(), 9000, 5, &id), ConstructError(7, 0, 1));
    EXPECT_EQ(id, 0);
    std::vector<char> limit(CDataManager::kMaxDataLength, 'b');
    EXPECT_EQ(PutEvent(0, "INCOMING_CALL", kType, limit.data(), static_cast<int>(limit.size())), kSuccess);
    EXPECT_EQ(Take(queue).size(), limit.size());
}

TEST_F(EventServiceTest, NamesAreCutAtSixtyThreeCharacters)
{
    void* queue = Queue(0);
    const std::string name(70, 'N');
    EXPECT_EQ(PutEvent(0, name.c_str(), kType, nullptr, 0), kSuccess);
    sAPIevent event;
    EXPECT_EQ(Take(queue, &event), "");
    EXPECT_EQ(event.dataId, 0);
    EXPECT_EQ(std::string(event.eventName), name.substr(0, 63));
}

TEST_F(EventServiceTest, SizedQueuesGrowFixedQueuesRefuseLoudly)
{
    void* growing = Queue(0, 2);
    void* fixed = Queue(0, 0);
    char data[] = "d";
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(PutEvent(0, "E", kType, data, 1), kSuccess);
    // The fixed queue is full: the post still reaches the growing queue, and says it lost one.
    EXPECT_EQ(PutEvent(0, "E", kType, data, 1), ConstructError(6, 0, 4));
    EXPECT_EQ(Pending(growing), 129);
    EXPECT_EQ(Pending(fixed), 128);
    // The newest queue is served first: the fixed queue's refused copy (257) left no tuple
    // behind, the growing queue's copy (258) is there.
    EXPECT_FALSE(TupleExists(257));
    EXPECT_TRUE(TupleExists(258));
    EXPECT_EQ(DestroyEventQueue(fixed), kSuccess);
    EXPECT_EQ(DestroyEventQueue(growing), kSuccess);
    EXPECT_FALSE(TupleExists(1));
    EXPECT_FALSE(TupleExists(258));
}

TEST_F(EventServiceTest, UnconsumedPayloadIsDiscardedByTheNextTake)
{
    void* queue = Queue(0);
    char data[] = "x";
    PutEvent(0, "A", kType, data, 1);
    PutEvent(0, "B", kType, data, 1);
    sAPIevent first, second;
    ASSERT_EQ(GetEvent(queue, &first), kSuccess);
    EXPECT_TRUE(TupleExists(first.dataId));
    ASSERT_EQ(GetEvent(queue, &second), kSuccess);
    EXPECT_FALSE(TupleExists(first.dataId));
    EXPECT_EQ(ClearPendingEvents(queue), kSuccess);
    EXPECT_FALSE(TupleExists(second.dataId));
}

TEST_F(EventServiceTest, DestroyingAQueueReleasesItsReader)
{
    void* queue = Queue(0);
    std::atomic<uint32_t> result{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        sAPIevent event;
        result = GetEvent(queue, &event);
        done = true;
    });
    ASSERT_TRUE(ReaderSleeps(queue));
    EXPECT_FALSE(done.load());
    // Posting goes on while a reader waits.
    EXPECT_EQ(PutEvent(3, "other-owner", kType, nullptr, 0), kSuccess);
    EXPECT_EQ(DestroyEventQueue(queue), kSuccess);
    reader.join();
    EXPECT_EQ(result.load(), ConstructError(6, 0, 4));
    EXPECT_EQ(PutEvent(0, "E", kType, nullptr, 0), ConstructError(6, 0, 6)); // its bin went with it
}

TEST_F(EventServiceTest, ASecondReaderIsRefusedAndTheServiceStillStops)
{
    void* queue = Queue(0);
    std::atomic<bool> first{false};
    std::thread reader([&] {
        sAPIevent event;
        first = true;
        GetEvent(queue, &event);
    });
    ASSERT_TRUE(WaitFor([&] { return first.load() && static_cast<sEventQueue*>(queue)->readerInside.load(); }));
    sAPIevent event;
    EXPECT_EQ(GetEvent(queue, &event), ConstructError(6, 0, 4));
    // The gate is free: other callers go on, and the stop releases the first reader.
    EXPECT_EQ(PutEvent(5, "E", kType, nullptr, 0), kSuccess);
    EXPECT_EQ(EventManagerStop(0), kSuccess);
    reader.join();
}

TEST_F(EventServiceTest, UnblockReleasesTheReaderAndTheQueueStays)
{
    void* queue = Queue(0);
    std::atomic<uint32_t> result{0};
    std::thread reader([&] {
        sAPIevent event;
        result = GetEvent(queue, &event);
    });
    ASSERT_TRUE(ReaderSleeps(queue));
    EXPECT_EQ(UnblockQueue(queue), kSuccess);
    reader.join();
    EXPECT_EQ(result.load(), ConstructError(6, 0, 4));
    PutEvent(0, "E", kType, nullptr, 0);
    EXPECT_EQ(Take(queue), "");
}

TEST_F(EventServiceTest, PostsGoAheadOfQueuedCallers)
{
    // Hold the service's gate; a queue creation waits at the tail, then a post joins at the head.
    auto service = CEventManager::Slot().Use();
    ASSERT_EQ(service->WaitUntilReady(1), kSuccess);
    std::atomic<uint32_t> created{0}, posted{0};
    void* queue = nullptr;
    std::thread creator([&] {
        int types[] = {kType};
        created = CreateEventQueue(0, types, 1, 1, &queue);
    });
    ASSERT_TRUE(WaitFor([&] { return service->GetWaitingCount() == 1; }));
    std::thread poster([&] { posted = PutEvent(0, "E", kType, nullptr, 0); });
    ASSERT_TRUE(WaitFor([&] { return service->GetWaitingCount() == 2; }));
    service->ProcessingComplete();
    creator.join();
    poster.join();
    EXPECT_EQ(created.load(), kSuccess);
    // The post ran first, while no queue had the type yet.
    EXPECT_EQ(posted.load(), ConstructError(6, 0, 6));
}

TEST_F(EventServiceTest, GatesNestFromEventServiceToDataStore)
{
    Queue(0);
    auto store = CDataManager::Slot().Use();
    auto service = CEventManager::Slot().Use();
    // Hold the store's gate: a post with a payload waits inside the service's gate for it...
    ASSERT_EQ(store->WaitUntilReady(1), kSuccess);
    std::atomic<uint32_t> posted{0};
    char data[] = "x";
    std::thread poster([&] { posted = PutEvent(0, "E", kType, data, 1); });
    ASSERT_TRUE(WaitFor([&] { return store->GetWaitingCount() == 1; }));
    // ...so the service's gate is held meanwhile and another of its callers queues behind it.
    std::atomic<bool> peeked{false};
    std::thread peeker([&] {
        int count = 0;
        service->PeekEvents(nullptr, &count);
        peeked = true;
    });
    ASSERT_TRUE(WaitFor([&] { return service->GetWaitingCount() == 1; }));
    EXPECT_FALSE(peeked.load());
    store->ProcessingComplete();
    poster.join();
    peeker.join();
    EXPECT_EQ(posted.load(), kSuccess);

    // The store never needs the service: with the service's gate held, tuples still work.
    ASSERT_EQ(service->WaitUntilReady(1), kSuccess);
    int id = 0;
    EXPECT_EQ(CreateDataTuple(data, 1, &id), kSuccess);
    service->ProcessingComplete();
}

TEST_F(EventServiceTest, TimeoutEventsCountHalfSecondTicks)
{
    EXPECT_EQ(EventManagerStop(0), kSuccess);
    VirtualClock clock;
    CEventManager::SetTickSource(&clock);
    ASSERT_EQ(EventManagerStart(0), kSuccess);
    void* queue = Queue(7);
    char data[] = "timer";
    long id = 0;
    EXPECT_EQ(PutTimeoutEvent(7, "T1", kType, data, sizeof(data), 1, &id), kSuccess);
    EXPECT_NE(id, 0);
    ASSERT_TRUE(clock.WaitUntilParked());
    EXPECT_EQ(Pending(queue), 0);
    ASSERT_TRUE(clock.Tick());
    EXPECT_EQ(Pending(queue), 0);
    ASSERT_TRUE(clock.Tick());
    // Two sleeps of 500 ms: due now, delivered to every queue of its type (owner "any").
    EXPECT_EQ(Pending(queue), 1);
    EXPECT_EQ(Take(queue), std::string(data, sizeof(data)));
    EXPECT_EQ(CancelTimeoutEvent(id), ConstructError(6, 0, 4));

    // Two of one length due on one pass arrive in the reverse order of posting.
    long a = 0, b = 0, c = 0;
    EXPECT_EQ(PutTimeoutEvent(7, "A", kType, nullptr, 0, 2, &a), kSuccess);
    EXPECT_EQ(PutTimeoutEvent(7, "B", kType, nullptr, 0, 2, &b), kSuccess);
    EXPECT_EQ(PutTimeoutEvent(7, "C", kType, nullptr, 0, 2, &c), kSuccess);
    EXPECT_EQ(CancelTimeoutEvent(b), kSuccess);
    EXPECT_EQ(CancelTimeoutEvent(b), ConstructError(6, 0, 4));
    EXPECT_EQ(CancelTimeoutEvent(0), ConstructError(6, 0, 5));
    // Posted while the thread sleeps between passes: its next pass counts the first tick.
    for (int tick = 0; tick < 5; ++tick) {
        EXPECT_EQ(Pending(queue), 0) << tick;
        ASSERT_TRUE(clock.Tick());
    }
    ASSERT_EQ(Pending(queue), 2);
    sAPIevent event;
    Take(queue, &event);
    EXPECT_STREQ(event.eventName, "C");
    Take(queue, &event);
    EXPECT_STREQ(event.eventName, "A");

    // Zero seconds posts at once and leaves the id alone.
    long untouched = 12345;
    EXPECT_EQ(PutTimeoutEvent(7, "now", kType, nullptr, 0, 0, &untouched), kSuccess);
    EXPECT_EQ(untouched, 12345);
    EXPECT_EQ(Pending(queue), 1);
    // A pending time-out does not hold up the stop, which must come before the clock goes.
    EXPECT_EQ(PutTimeoutEvent(7, "late", kType, data, 3, 60, &id), kSuccess);
    EXPECT_EQ(EventManagerStop(0), kSuccess);
}

// A time-out in milliseconds falls due at its deadline on the clock, between ticks; the passes that
// wake for deadlines count no tick, so a time-out in seconds beside it keeps its length.
TEST_F(EventServiceTest, MillisecondTimeoutsFallDueAtTheirDeadline)
{
    EXPECT_EQ(EventManagerStop(0), kSuccess);
    VirtualClock clock;
    CEventManager::SetTickSource(&clock);
    ASSERT_EQ(EventManagerStart(0), kSuccess);
    // The service stops before the clock goes, however the test ends.
    struct StopFirst {
        ~StopFirst() { EventManagerStop(0); }
    } stopFirst;
    void* queue = Queue(7);
    long seconds = 0, soon = 0, later = 0;
    ASSERT_EQ(PutTimeoutEvent(7, "whole", kType, nullptr, 0, 1, &seconds), kSuccess);
    ASSERT_EQ(PutTimeoutEventMs(7, "soon", kType, nullptr, 0, 2100, &soon), kSuccess);
    ASSERT_EQ(PutTimeoutEventMs(7, "later", kType, nullptr, 0, 3999, &later), kSuccess);
    ASSERT_TRUE(clock.WaitUntilParked());
    {
        auto service = CEventManager::Slot().Use();
        EXPECT_EQ(service->TimeLeftMs(soon), 2100);
        EXPECT_EQ(service->TimeLeftMs(seconds), -1) << "counted in ticks";
    }
    // Deadline passes within the first tick do not count it.
    for (int step = 0; step < 4; ++step)
        ASSERT_TRUE(clock.Advance(100));
    EXPECT_EQ(Pending(queue), 0);
    ASSERT_TRUE(clock.Tick()); // 900 ms
    ASSERT_TRUE(clock.Tick()); // 1400 ms
    ASSERT_EQ(Pending(queue), 1);
    sAPIevent event;
    Take(queue, &event);
    EXPECT_STREQ(event.eventName, "whole");
    ASSERT_TRUE(clock.Advance(699)); // 2099 ms
    EXPECT_EQ(Pending(queue), 0);
    ASSERT_TRUE(clock.Advance(1));
    ASSERT_EQ(Pending(queue), 1);
    Take(queue, &event);
    EXPECT_STREQ(event.eventName, "soon");
    EXPECT_EQ(CancelTimeoutEvent(later), kSuccess);
    // None at all posts at once.
    long untouched = 12345;
    EXPECT_EQ(PutTimeoutEventMs(7, "now", kType, nullptr, 0, 0, &untouched), kSuccess);
    EXPECT_EQ(untouched, 12345);
    EXPECT_EQ(Pending(queue), 1);
}

TEST_F(EventServiceTest, TimeoutOnTheWallClock)
{
    void* queue = Queue(kEventOwnerAny);
    long id = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(PutTimeoutEvent(1, "T", kType, nullptr, 0, 1, &id), kSuccess);
    sAPIevent event;
    ASSERT_EQ(GetEvent(queue, &event), kSuccess);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

// A stop does not sit out the rest of a half-second tick, and a service started again ticks
// at the full pace once more.
TEST_F(EventServiceTest, StopCutsTheWallClockTickShort)
{
    for (int round = 0; round < 3; ++round) {
        // A timeout far off keeps the timer thread ticking.
        long far = 0;
        ASSERT_EQ(PutTimeoutEvent(1, "F", kType, nullptr, 0, 100, &far), kSuccess);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(EventManagerStop(0), kSuccess);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250)) << round;
        ASSERT_EQ(EventManagerStart(0), kSuccess);
    }
    void* queue = Queue(kEventOwnerAny);
    long id = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(PutTimeoutEvent(1, "T", kType, nullptr, 0, 1, &id), kSuccess);
    sAPIevent event;
    ASSERT_EQ(GetEvent(queue, &event), kSuccess);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
}

TEST_F(EventServiceTest, ServiceLivesUntilTheLastClientStops)
{
    ASSERT_EQ(EventManagerStart(1), kSuccess);
    void* queue = Queue(0);
    EXPECT_EQ(EventManagerStop(1), kFailure);
    EXPECT_EQ(PutEvent(0, "E", kType, nullptr, 0), kSuccess);
    std::atomic<uint32_t> result{0};
    std::thread reader([&] {
        sAPIevent event;
        GetEvent(queue, &event);
        result = GetEvent(queue, &event);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(EventManagerStop(0), kSuccess);
    reader.join();
    EXPECT_TRUE(IsError(result.load()));
    EXPECT_EQ(CEventManager::GetMgrInstance(), nullptr);
    EXPECT_EQ(PutEvent(0, "E", kType, nullptr, 0), kFailure);
    EXPECT_EQ(EventManagerStop(0), kFailure);
}

TEST_F(EventServiceTest, StopUnderTrafficLeavesNothingBehind)
{
    void* queue = Queue(kEventOwnerAny, 16);
    std::atomic<bool> go{true};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&, t] {
            char data[32] = "payload";
            long id = 0;
            while (go.load()) {
                PutEvent(t, "E", kType, data, sizeof(data));
                PutTimeoutEvent(t, "T", kType, data, 8, 1, &id);
            }
        });
    }
    std::thread reader([&] {
        sAPIevent event;
        while (GetEvent(queue, &event) == kSuccess) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(EventManagerStop(0), kSuccess);
    reader.join();
    go = false;
    for (auto& p : posters)
        p.join();
}
