// The timer thread: ticks stepped by hand on a manager of its own for exact expiry counts, then
// the real 100 ms thread delivering timer messages to a listener.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BusTestSupport.h"
#include "core/Platform.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "message/InternalMessages.h"

using BusTest::Categories;
using BusTest::CCollector;
using BusTest::Log;

namespace {

// A timer owner as the timer thread sees it: a header to clone, with the timer id as type.
std::unique_ptr<Msg::CBaseMessage> Owner(int timerId)
{
    auto owner = std::make_unique<Msg::CBaseMessage>();
    owner->messageType = timerId;
    owner->messageCategory = Msg::ctTIMER;
    return owner;
}

class TimerTickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log().Clear();
        queueId = manager.CreateMessageQueue(Categories({Msg::ctTIMER}), L"owner");
    }
    // Runs ticks 1..n and returns, per tick, the timer ids delivered on it.
    std::vector<std::vector<int>> Ticks(int n)
    {
        std::vector<std::vector<int>> delivered(n + 1);
        CMessageQueue* queue = manager.GetQueue(queueId);
        for (int tick = 1; tick <= n; ++tick) {
            timers.Tick();
            while (queue->GetPendingCount() > 0) {
                std::unique_ptr<Msg::CBaseMessage> expiry(queue->GetMessage());
                EXPECT_EQ(expiry->messageCategory, Msg::ctTIMER);
                delivered[tick].push_back(expiry->messageType);
            }
        }
        return delivered;
    }

    CMessageManager manager;
    CTimerManager timers{&manager}; // never started: the test is the clock
    int queueId = -1;
};

std::vector<int> TicksOf(const std::vector<std::vector<int>>& delivered, int timerId)
{
    std::vector<int> ticks;
    for (size_t tick = 0; tick < delivered.size(); ++tick)
        for (int id : delivered[tick])
            if (id == timerId)
                ticks.push_back(static_cast<int>(tick));
    return ticks;
}

} // namespace

TEST_F(TimerTickTest, ExpiriesFallOnTheRightTicks)
{
    struct Case {
        int id;
        uint32_t period;
        bool continuous;
        std::vector<int> ticks;
    };
    const std::vector<Case> cases = {
        {1, 100, false, {1}},
        {2, 150, false, {2}},
        {3, 250, true, {3, 6, 9}},
        {4, 100, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {5, 1000, false, {10}},
    };
    std::vector<std::unique_ptr<Msg::CBaseMessage>> owners;
    std::vector<std::unique_ptr<Msg::CTimerEvent>> events;
    for (const Case& c : cases) {
        owners.push_back(Owner(c.id));
        events.push_back(std::make_unique<Msg::CTimerEvent>(owners.back().get(), c.period, queueId,
                                                            c.continuous, L"t"));
        ASSERT_TRUE(timers.PutMessage(events.back().get()));
    }
    auto delivered = Ticks(10);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(TicksOf(delivered, cases[i].id), cases[i].ticks) << "timer " << cases[i].id;
    // One-shots leave the list once fired; periodic ones stay armed.
    EXPECT_FALSE(timers.MessageExists(events[0].get()));
    EXPECT_TRUE(timers.MessageExists(events[2].get()));
    EXPECT_EQ(timers.GetTimerCount(), 2);
    // Within one tick the most recently armed timer comes first.
    EXPECT_EQ(delivered[1], (std::vector<int>{4, 1}));
    for (auto& event : events)
        timers.CancelMessage(event.get());
    EXPECT_EQ(timers.GetTimerCount(), 0);
}

TEST_F(TimerTickTest, CancelAndRefusals)
{
    auto owner = Owner(21);
    Msg::CTimerEvent event(owner.get(), 100, queueId, false, L"once");
    Msg::CTimerEvent orphan; // no timer message behind it
    EXPECT_FALSE(timers.PutMessage(nullptr));
    EXPECT_FALSE(timers.PutMessage(&orphan));
    EXPECT_FALSE(timers.MessageExists(&orphan));
    EXPECT_FALSE(timers.CancelMessage(&orphan));

    ASSERT_TRUE(timers.PutMessage(&event));
    EXPECT_TRUE(timers.MessageExists(&event));
    Ticks(1);
    EXPECT_FALSE(timers.MessageExists(&event));
    EXPECT_FALSE(timers.CancelMessage(&event));
    EXPECT_EQ(Log().Count(L"CancelMessage: Message id= 21 is not found in the timer queue.\n", 7), 1);

    // Cancelled before it falls due: never delivered.
    Msg::CTimerEvent later(owner.get(), 300, queueId, true, L"later");
    ASSERT_TRUE(timers.PutMessage(&later));
    Ticks(2);
    EXPECT_TRUE(timers.CancelMessage(&later));
    EXPECT_TRUE(TicksOf(Ticks(5), 21).empty());
}

TEST_F(TimerTickTest, TimerOfARemovedQueueKeepsFailingUntilCancelled)
{
    auto owner = Owner(8);
    Msg::CTimerEvent event(owner.get(), 200, queueId, true, L"orphaned");
    ASSERT_TRUE(timers.PutMessage(&event));
    ASSERT_TRUE(manager.RemoveMessageQueue(queueId));
    for (int i = 0; i < 4; ++i)
        timers.Tick();
    const std::wstring line =
        L"PutMessage: Queue identified by queue ID '" + std::to_wstring(queueId) + L"' cannot be located.\n";
    EXPECT_EQ(Log().Count(line, 3), 2);
    EXPECT_TRUE(timers.CancelMessage(&event));
    for (int i = 0; i < 4; ++i)
        timers.Tick();
    EXPECT_EQ(Log().Count(line, 3), 2);
}

TEST(TimerThread, RunNeedsAManagerAndEndsOnce)
{
    CTimerManager lonely;
    EXPECT_EQ(lonely.Run(), -1);
    EXPECT_EQ(lonely.End(), 0);

    CMessageManager manager;
    CTimerManager timers(&manager);
    ASSERT_EQ(timers.Run(), 0);
    EXPECT_TRUE(timers.IsRunning());
    EXPECT_EQ(timers.End(), 0);
    EXPECT_FALSE(timers.IsRunning());
    EXPECT_EQ(timers.End(), 0);
}

// The real timer thread, through timer messages, to a listener.
TEST(TimerThread, TimerMessagesReachTheOwnersListener)
{
    Log().Clear();
    CMessageListener listener;
    CCollector inbox;
    listener.SetName(L"tTimerOwner");
    listener.SetMessageCategories(Categories({Msg::ctAPP}));
    listener.SetObserver(&inbox);
    ASSERT_EQ(listener.Run(), 0);

    Msg::CTimerMessage once;
    once.SetInfo(41, listener.GetQueueId(), 100, L"once", -2);
    const auto posted = std::chrono::steady_clock::now();
    ASSERT_TRUE(once.Post());
    const bool pending = once.IsPending();
    // Pending until its 100 ms are up: a test kept off its core longer than that meets it fired.
    if (std::chrono::steady_clock::now() - posted < std::chrono::milliseconds(100))
        EXPECT_TRUE(pending);
    ASSERT_TRUE(inbox.WaitFor(1));
    auto first = inbox.Take();
    EXPECT_EQ(first[0]->messageCategory, Msg::ctTIMER);
    EXPECT_EQ(first[0]->messageType, 41);
    EXPECT_FALSE(once.IsPending());
    EXPECT_TRUE(once.IsRunning());

    Msg::CTimerMessage periodic;
    periodic.SetInfo(42, listener.GetQueueId(), 200, L"periodic", -2);
    periodic.SetContinuous(true);
    ASSERT_TRUE(periodic.Post());
    ASSERT_TRUE(inbox.WaitFor(3));
    EXPECT_TRUE(periodic.Cancel());
    EXPECT_FALSE(periodic.IsPending());
    // An expiry posted before the cancel may still be on its way; nothing comes after that.
    CPlatform::DelayThread(100);
    size_t afterCancel = inbox.Size();
    CPlatform::DelayThread(600);
    EXPECT_EQ(inbox.Size(), afterCancel);
    for (auto& expiry : inbox.Take())
        EXPECT_EQ(expiry->messageType, 42);

    EXPECT_EQ(listener.End(), 0);
    CCoreMsgManager::Destroy();
}
