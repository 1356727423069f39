// Timer messages against a recording timer service: what Post, Cancel, Suspend and Resume hand
// to the timer thread, and what an expiry looks like to the owner.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "message/InternalMessages.h"

namespace {

class CRecordingTimerService : public Msg::ITimerService {
public:
    bool PutTimerEvent(Msg::CTimerEvent* event) override
    {
        if (event == nullptr || event->owner == nullptr)
            return false;
        armed.insert(armed.begin(), event);
        return true;
    }
    bool CancelTimerEvent(Msg::CTimerEvent* event) override
    {
        auto it = std::find(armed.begin(), armed.end(), event);
        if (it == armed.end())
            return false;
        armed.erase(it);
        return true;
    }
    bool IsTimerEventPending(Msg::CTimerEvent* event) override
    {
        return std::find(armed.begin(), armed.end(), event) != armed.end();
    }
    std::vector<Msg::CTimerEvent*> armed;
};

CRecordingTimerService* g_pService = nullptr;

Msg::ITimerService* Provide()
{
    return g_pService;
}

class TimerMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pService = &service;
        Msg::SetTimerServiceProvider(&Provide);
    }
    void TearDown() override
    {
        Msg::SetTimerServiceProvider(nullptr);
        g_pService = nullptr;
    }
    CRecordingTimerService service;
};

} // namespace

TEST_F(TimerMessageTest, PostNeedsDestinationAndMinimumPeriod)
{
    Msg::CTimerMessage timer;
    EXPECT_EQ(timer.messageType, 767);
    EXPECT_EQ(timer.messageCategory, Msg::ctTIMER);
    EXPECT_FALSE(timer.Post());
    timer.SetInfo(12, 5, 99, L"retry", -2);
    EXPECT_FALSE(timer.Post());
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_TRUE(service.armed.empty());

    timer.SetTimerValue(100);
    ASSERT_TRUE(timer.Post());
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_TRUE(timer.IsPending());
    ASSERT_EQ(service.armed.size(), 1u);
    Msg::CTimerEvent* event = service.armed[0];
    EXPECT_EQ(event->owner, &timer);
    EXPECT_EQ(event->period, 100u);
    EXPECT_EQ(event->remaining.load(), 100);
    EXPECT_EQ(event->destinationQueueId, 5);
    EXPECT_FALSE(event->continuous);
    EXPECT_EQ(event->messageType, 766);
    EXPECT_EQ(event->messageCategory, Msg::ctTIMER);
    EXPECT_EQ(timer.GetMessageId(), 12);
}

TEST_F(TimerMessageTest, RepostingKeepsOneRecord)
{
    Msg::CTimerMessage timer;
    timer.SetInfo(3, 4, 500, L"t", -2);
    timer.SetContinuous(true);
    ASSERT_TRUE(timer.Post());
    ASSERT_TRUE(timer.Post());
    ASSERT_TRUE(timer.Repost());
    ASSERT_EQ(service.armed.size(), 1u);
    EXPECT_EQ(service.armed[0], timer.GetTimerEvent());
    EXPECT_TRUE(service.armed[0]->continuous);
}

TEST_F(TimerMessageTest, CancelAndDestructionDisarm)
{
    Msg::CTimerMessage never;
    EXPECT_TRUE(never.Cancel());
    EXPECT_FALSE(never.IsRunning());

    {
        Msg::CTimerMessage timer;
        timer.SetInfo(3, 4, 200, L"t", -2);
        ASSERT_TRUE(timer.Post());
        ASSERT_EQ(service.armed.size(), 1u);
        EXPECT_TRUE(timer.Cancel());
        EXPECT_TRUE(service.armed.empty());
        EXPECT_FALSE(timer.IsRunning());
        EXPECT_FALSE(timer.IsPending());
        EXPECT_EQ(timer.GetTimerEvent(), nullptr);
        ASSERT_TRUE(timer.Post());
    }
    // The destroyed timer took its record out of the list.
    EXPECT_TRUE(service.armed.empty());
}

TEST_F(TimerMessageTest, FiredOneShotStaysRunningButNotPending)
{
    Msg::CTimerMessage timer;
    timer.SetInfo(3, 4, 100, L"t", -2);
    ASSERT_TRUE(timer.Post());
    service.armed.clear(); // what the timer thread does with a one-shot that fired
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_FALSE(timer.IsPending());
    EXPECT_TRUE(timer.Cancel());
}

TEST_F(TimerMessageTest, SuspendAndResumeContinueFromTheTimeLeft)
{
    Msg::CTimerMessage timer;
    EXPECT_FALSE(timer.SuspendTimer());
    timer.SetInfo(3, 4, 1000, L"t", -2);
    timer.SetContinuous(true);
    ASSERT_TRUE(timer.Post());
    timer.GetTimerEvent()->remaining = 300;
    ASSERT_TRUE(timer.SuspendTimer());
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_TRUE(service.armed.empty());
    EXPECT_EQ(timer.GetSavedRemaining(), 300);

    ASSERT_TRUE(timer.ResumeTimer());
    EXPECT_FALSE(timer.ResumeTimer());
    ASSERT_EQ(service.armed.size(), 1u);
    EXPECT_EQ(service.armed[0]->remaining.load(), 300);
    EXPECT_EQ(service.armed[0]->period, 1000u);
    EXPECT_TRUE(service.armed[0]->continuous);
}

TEST_F(TimerMessageTest, WithoutTimerServicePostFails)
{
    Msg::SetTimerServiceProvider(nullptr);
    Msg::CTimerMessage timer;
    timer.SetInfo(3, 4, 100, L"t", -2);
    EXPECT_FALSE(timer.Post());
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_FALSE(timer.IsPending());
    // A second attempt replaces the record that was never armed (no leak under ASan).
    EXPECT_FALSE(timer.Post());
}

TEST_F(TimerMessageTest, ExpiryIsThePlainHeader)
{
    Msg::CTimerMessage timer;
    timer.SetInfo(21, 4, 100, L"t", 3);
    timer.sourceQueueId = 8;
    std::unique_ptr<Msg::CBaseMessage> expiry(timer.Clone());
    EXPECT_EQ(typeid(*expiry), typeid(Msg::CBaseMessage));
    EXPECT_EQ(expiry->messageKind, 0);
    EXPECT_EQ(expiry->messageType, 21);
    EXPECT_EQ(expiry->messageCategory, Msg::ctTIMER);
    EXPECT_EQ(expiry->targetId, 3);
    EXPECT_EQ(expiry->sourceQueueId, 8);
    EXPECT_EQ(std::wstring(expiry->messageName.GetBuffer()), L"TimerMessage");
    EXPECT_TRUE(expiry->elementName.IsEmpty());

    Msg::CMessageListenerShutdownEvent shutdown;
    std::unique_ptr<Msg::CBaseMessage> clone(shutdown.Clone());
    EXPECT_EQ(clone->messageCategory, Msg::ctINTERNAL);
    EXPECT_EQ(clone->messageType, 765);
}
