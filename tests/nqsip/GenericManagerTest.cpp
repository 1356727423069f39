#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NqsipTestSupport.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"

using namespace NQSIP;
using nqsiptest::WaitFor;

namespace {

class CTestManager : public CGenericManager {
public:
    uint32_t Init() override { return kSuccess; }
    uint32_t Shutdown() override { return kSuccess; }
};

// Records the order in which callers get inside.
struct Journal {
    std::mutex lock;
    std::vector<std::string> order;
    void Add(const std::string& who)
    {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(who);
    }
};

std::thread Caller(CTestManager& manager, Journal& journal, const std::string& who, int atTail)
{
    return std::thread([&manager, &journal, who, atTail] {
        if (manager.WaitUntilReady(atTail) == kSuccess) {
            journal.Add(who);
            manager.ProcessingComplete();
        } else {
            journal.Add(who + "!");
        }
    });
}

} // namespace

TEST(GenericManagerTest, RefusedBeforeStartAndAfterStop)
{
    CreateErrorObject();
    CTestManager manager;
    EXPECT_FALSE(manager.IsStarted());
    EXPECT_EQ(manager.WaitUntilReady(1), ConstructError(2, 0, 1));
    manager.StartTaskProcessing();
    EXPECT_TRUE(manager.IsStarted());
    EXPECT_EQ(manager.WaitUntilReady(1), kSuccess);
    manager.ProcessingComplete();
    manager.StopTaskProcessing();
    manager.StopTaskProcessing();
    EXPECT_FALSE(manager.IsStarted());
    EXPECT_EQ(manager.WaitUntilReady(0), ConstructError(2, 0, 1));
    manager.StartTaskProcessing();
    EXPECT_EQ(manager.WaitUntilReady(0), kSuccess);
    manager.ProcessingComplete();
}

TEST(GenericManagerTest, WaitersEnterInListOrder)
{
    // Second arrival's place, and who enters first after the holder leaves.
    const struct {
        int firstAtTail;
        int secondAtTail;
        std::vector<std::string> order;
    } cases[] = {
        {1, 1, {"B", "C"}}, // arrival order
        {1, 0, {"C", "B"}}, // a head-joiner goes before those waiting
        {0, 0, {"C", "B"}}, // two head-joiners: last come, first served
        {0, 1, {"B", "C"}},
    };
    for (const auto& c : cases) {
        CTestManager manager;
        manager.StartTaskProcessing();
        Journal journal;
        ASSERT_EQ(manager.WaitUntilReady(1), kSuccess); // A holds the gate
        std::thread b = Caller(manager, journal, "B", c.firstAtTail);
        ASSERT_TRUE(WaitFor([&] { return manager.GetWaitingCount() == 1; }));
        std::thread cc = Caller(manager, journal, "C", c.secondAtTail);
        ASSERT_TRUE(WaitFor([&] { return manager.GetWaitingCount() == 2; }));
        manager.ProcessingComplete();
        b.join();
        cc.join();
        EXPECT_EQ(journal.order, c.order) << c.firstAtTail << c.secondAtTail;
    }
}

TEST(GenericManagerTest, ArrivalDuringHandOffDoesNotOvertake)
{
    CTestManager manager;
    manager.StartTaskProcessing();
    Journal journal;
    ASSERT_EQ(manager.WaitUntilReady(1), kSuccess);
    std::thread b = Caller(manager, journal, "B", 1);
    ASSERT_TRUE(WaitFor([&] { return manager.GetWaitingCount() == 1; }));
    // The gate now belongs to B even before B runs; D, also joining at the head, must queue.
    manager.ProcessingComplete();
    std::thread d = Caller(manager, journal, "D", 0);
    b.join();
    d.join();
    EXPECT_EQ(journal.order, (std::vector<std::string>{"B", "D"}));
}

TEST(GenericManagerTest, StopReleasesWaitersAndWaitsForTheHolder)
{
    CreateErrorObject();
    CTestManager manager;
    manager.StartTaskProcessing();
    ASSERT_EQ(manager.WaitUntilReady(1), kSuccess);
    std::atomic<uint32_t> waiterResult{0};
    std::thread waiter([&] { waiterResult = manager.WaitUntilReady(1); });
    ASSERT_TRUE(WaitFor([&] { return manager.GetWaitingCount() == 1; }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        manager.StopTaskProcessing();
        stopped = true;
    });
    waiter.join();
    EXPECT_EQ(waiterResult.load(), ConstructError(2, 0, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(stopped.load()); // the holder is still inside
    EXPECT_EQ(manager.WaitUntilReady(1), ConstructError(2, 0, 1));
    manager.ProcessingComplete();
    stopper.join();
    EXPECT_TRUE(stopped.load());
}

TEST(GenericManagerTest, ManyCallersAreSerialised)
{
    CTestManager manager;
    manager.StartTaskProcessing();
    int inside = 0;
    int maxInside = 0;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                ASSERT_EQ(manager.WaitUntilReady(t % 2), kSuccess);
                ++inside;
                maxInside = std::max(maxInside, inside);
                ++counter;
                --inside;
                manager.ProcessingComplete();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 1800);
    EXPECT_EQ(maxInside, 1);
}
