#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>

#include "NqsipTestSupport.h"
#include "external/nqsip/Source/Utilities/Platform.h"
#include "external/nqsip/Source/Utilities/ThreadSafeUtils.h"

using namespace NQSIP;
using nqsiptest::WaitFor;

TEST(CBlockingQueueTest, DefaultIsFixedAtOneHundredTwentyEight)
{
    CBlockingQueue queue;
    int entries[129];
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(queue.AddEntry(&entries[i]), 0);
    EXPECT_EQ(queue.AddEntry(&entries[128]), -1);
    EXPECT_EQ(queue.GetEntry(0), &entries[0]);
    EXPECT_EQ(queue.AddEntry(&entries[128]), 0);
    EXPECT_EQ(queue.GetNumEntries(), 128);
}

TEST(CBlockingQueueTest, SizedQueueGrowsAndKeepsOrder)
{
    CBlockingQueue queue(4);
    int entries[9];
    for (int& e : entries)
        ASSERT_EQ(queue.AddEntry(&e), 0);
    for (int& e : entries)
        EXPECT_EQ(queue.GetEntry(0), &e);
    EXPECT_EQ(queue.GetEntry(0), nullptr);
    EXPECT_EQ(queue.GetNumEntries(), 0);
}

TEST(CBlockingQueueTest, SwitchesGateAddsAndGets)
{
    CBlockingQueue queue;
    int a, b;
    queue.AddEntry(&a);
    queue.Enable(1);
    EXPECT_EQ(queue.GetEntry(0), nullptr);
    EXPECT_EQ(queue.GetEntry(1), nullptr); // refused gets never sleep
    queue.Enable(2);
    EXPECT_EQ(queue.AddEntry(&b), -1);
    EXPECT_EQ(queue.GetEntry(0), &a);
    queue.Enable(0);
    EXPECT_EQ(queue.AddEntry(&b), -1);
    queue.Enable(3);
    EXPECT_EQ(queue.AddEntry(&b), 0);
}

TEST(CBlockingQueueTest, SleepingConsumerWakesForAnEntryAndForUnblock)
{
    CBlockingQueue queue;
    int a, b;
    std::atomic<void*> got{&b};
    std::thread consumer([&] { got = queue.GetEntry(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.AddEntry(&a);
    consumer.join();
    EXPECT_EQ(got.load(), &a);

    std::atomic<bool> released{false};
    std::thread blocked([&] {
        got = queue.GetEntry(1);
        released = true;
    });
    ASSERT_TRUE(WaitFor([&] { return queue.GetNumWaiters() == 1; }));
    EXPECT_FALSE(released.load());
    queue.Unblock();
    blocked.join();
    EXPECT_EQ(got.load(), nullptr);
    // Unblock releases the sleepers only; a later add is taken normally.
    queue.AddEntry(&b);
    EXPECT_EQ(queue.GetEntry(1), &b);
}

TEST(CBlockingQueueTest, DestroyingTheQueueReleasesItsConsumer)
{
    auto* queue = new CBlockingQueue;
    std::atomic<int> state{0};
    std::thread consumer([&] {
        state = 1;
        state = queue->GetEntry(1) == nullptr ? 2 : 3;
    });
    ASSERT_TRUE(WaitFor([&] { return state.load() == 1 && queue->GetNumWaiters() == 1; }));
    delete queue;
    consumer.join();
    EXPECT_EQ(state.load(), 2);
}

TEST(CMutexListTest, IterationExcludesOtherThreadsButNotItself)
{
    CMutexList list;
    int a, b, c;
    list.Insert(&a, -1);
    ASSERT_EQ(list.BeginIteration(), &a);
    std::atomic<bool> inserted{false};
    std::thread other([&] {
        list.Insert(&b, -1);
        inserted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(inserted.load());
    // The iterating thread itself may change the list (the lock is recursive).
    list.Insert(&c, -1);
    EXPECT_EQ(list.Delete(static_cast<void*>(&c)), 0);
    list.EndIteration();
    other.join();
    EXPECT_TRUE(inserted.load());
    EXPECT_EQ(list.GetPosition(&b), 1);
}

TEST(PlatformTest, SpawnedThreadsRunNamedAndDelayTaskSleeps)
{
    struct Context {
        std::atomic<bool> done{false};
        char name[32] = {0};
    } context;
    auto routine = [](void* p) -> void* {
        auto* c = static_cast<Context*>(p);
        pthread_getname_np(pthread_self(), c->name, sizeof(c->name));
        c->done = true;
        return nullptr;
    };
    EXPECT_NE(SpawnTask(routine, &context, "tEventQueueProcessor", 90, 50000), 0u);
    ASSERT_TRUE(WaitFor([&] { return context.done.load(); }));
    // Linux keeps the first 15 bytes of a thread's name.
    EXPECT_STREQ(context.name, std::string("tEventQueueProcessor").substr(0, 15).c_str());
    EXPECT_EQ(SpawnTask(nullptr, &context, "x", 90, 50000), 0u);
    EXPECT_EQ(SendSignalToThread(0, 0), -1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DelayTask(120), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
    int32_t now[2] = {0, 0};
    GetRunTime(now);
    EXPECT_LT(static_cast<uint32_t>(now[0]) - GetTick() + 1, 3u);
    EXPECT_GE(now[1], 0);
    EXPECT_LT(now[1], 1000000000);
    GetRunTime(nullptr);
}
