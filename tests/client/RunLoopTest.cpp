// The run loop on a virtual clock: timers, delayed performs and their cancelling, the bounded
// nested wait, and tasks posted from other threads arriving in order.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Client/platform/RunLoop.h"

using namespace Client;

namespace {

struct RunLoopFixture : ::testing::Test {
    VirtualClock clock;
    RunLoop loop{clock};
    std::vector<std::string> fired;
    void Advance(double seconds)
    {
        clock.advance(seconds);
        loop.runPending();
    }
};

TEST_F(RunLoopFixture, OneShotAndRepeatingTimersFireOnTheVirtualClock)
{
    loop.scheduleTimer(1.0, false, [&] { fired.push_back("once"); });
    auto every = loop.scheduleTimer(2.0, true, [&] { fired.push_back("every"); });
    Advance(0.999);
    EXPECT_TRUE(fired.empty());
    Advance(0.001);
    EXPECT_EQ(fired, std::vector<std::string>({"once"}));
    Advance(1.0);
    Advance(2.0);
    EXPECT_EQ(fired, std::vector<std::string>({"once", "every", "every"}));
    // Far behind: one firing, not a burst, and the rhythm restarts from now.
    Advance(100.0);
    EXPECT_EQ(fired.size(), 4u);
    EXPECT_TRUE(loop.invalidateTimer(every));
    Advance(10.0);
    EXPECT_EQ(fired.size(), 4u);
    EXPECT_FALSE(loop.nextDeadline());
}

TEST_F(RunLoopFixture, CancelledPerformNeverRunsAndCancelTellsWhetherItWasPending)
{
    auto a = loop.performAfterDelay(0.5, [&] { fired.push_back("a"); });
    auto b = loop.performAfterDelay(0.5, [&] { fired.push_back("b"); });
    EXPECT_TRUE(loop.cancelPerform(a));
    EXPECT_FALSE(loop.cancelPerform(a));
    Advance(1.0);
    EXPECT_EQ(fired, std::vector<std::string>({"b"}));
    EXPECT_FALSE(loop.cancelPerform(b)); // already ran
    EXPECT_FALSE(loop.cancelPerform(12345));
}

TEST_F(RunLoopFixture, APerformCancelledByAnEarlierOneOfTheSameRoundDoesNotRun)
{
    PerformId second = 0;
    loop.performAfterDelay(1.0, [&] {
        fired.push_back("first");
        loop.cancelPerform(second);
    });
    second = loop.performAfterDelay(1.0, [&] { fired.push_back("second"); });
    Advance(1.0);
    EXPECT_EQ(fired, std::vector<std::string>({"first"}));
}

TEST_F(RunLoopFixture, DroppedTasksFreeWhatTheyHold)
{
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    {
        VirtualClock c;
        RunLoop other(c);
        other.post([held] {});
        auto id = other.performAfterDelay(5, [held] {});
        held.reset();
        other.cancelPerform(id);
        EXPECT_FALSE(watch.expired()); // the posted task still holds it
    }
    EXPECT_TRUE(watch.expired());
}

TEST_F(RunLoopFixture, NestedWaitEndsWhenDoneOrAtItsBound)
{
    bool done = false;
    loop.performAfterDelay(3.0, [&] { done = true; });
    const double start = clock.now();
    EXPECT_TRUE(loop.runUntil([&] { return done; }, 10.0));
    EXPECT_DOUBLE_EQ(clock.now() - start, 3.0);

    // Nothing will come: the wait ends at its bound, and a timer beyond it has not fired.
    loop.performAfterDelay(20.0, [&] { fired.push_back("late"); });
    const double again = clock.now();
    EXPECT_FALSE(loop.runUntil([] { return false; }, 5.0));
    EXPECT_DOUBLE_EQ(clock.now() - again, 5.0);
    EXPECT_TRUE(fired.empty());
}

TEST_F(RunLoopFixture, NestedWaitInsideATaskKeepsPostingOrder)
{
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        loop.runUntil([&] { return order.size() >= 3; }, 1.0);
        order.push_back(4);
    });
    loop.post([&] { order.push_back(2); });
    loop.post([&] { order.push_back(3); });
    loop.runPending();
    loop.runPending();
    EXPECT_EQ(order, std::vector<int>({1, 2, 3, 4}));
}

TEST(RunLoopThreads, TasksFromOtherThreadsRunOnTheMainThreadInEachThreadsOrder)
{
    RunLoop loop;
    std::atomic<int> wakes{0};
    loop.setWakeHandler([&] { wakes++; });
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<int>> seen(kThreads);
    int total = 0;
    bool allOnMain = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            EXPECT_FALSE(loop.isMainThread());
            for (int i = 0; i < kEach; ++i)
                loop.post([&, t, i] {
                    allOnMain = allOnMain && loop.isMainThread();
                    seen[t].push_back(i);
                    ++total;
                });
        });
    EXPECT_TRUE(loop.runUntil([&] { return total == kThreads * kEach; }, 20.0));
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(allOnMain);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(s[i], i);
    }
    EXPECT_EQ(wakes.load(), kThreads * kEach);
}

TEST(RunLoopThreads, RealClockWaitWakesForAPostWithoutWaitingForItsBound)
{
    RunLoop loop;
    bool got = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.post([&] { got = true; });
    });
    const double start = loop.now();
    EXPECT_TRUE(loop.runUntil([&] { return got; }, 30.0));
    EXPECT_LT(loop.now() - start, 10.0);
    poster.join();
}

// A task from another thread can run before its poster has left post(): freeing the loop then
// waits for the poster, which is still waking the loop (held there by its wake handler).
TEST(RunLoopThreads, ALoopFreedRightAfterATaskRanWaitsForItsPosterToLeave)
{
    auto* loop = new RunLoop;
    std::atomic<bool> inWake{false}, release{false}, wakeDone{false};
    bool got = false;
    loop->setWakeHandler([&] {
        if (inWake.exchange(true))
            return;
        while (!release.load())
            std::this_thread::yield();
        wakeDone = true;
    });
    std::thread poster([&] { loop->post([&] { got = true; }); });
    ASSERT_TRUE(loop->runUntil([&] { return got; }, 30.0));
    while (!inWake.load())
        std::this_thread::yield();
    // Let the poster go only once the main thread is (most likely) inside the loop's end.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    delete loop;
    EXPECT_TRUE(wakeDone.load());
    poster.join();
    releaser.join();
}

} // namespace
