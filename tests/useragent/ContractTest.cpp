// The contract's callback table, and the explicit query for the callbacks that the service makes
// only when the delegate takes them.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TestMainThread.h"
#include "useragent/UserAgent.h"
#include "useragent/UserAgentDelegate.h"

namespace {

using Callback = UserAgentDelegate::Callback;

// Takes only one of the three optional-only callbacks, and leaves out the ones never made.
class CVideoWindowDelegate : public RespondingDelegate<CVideoWindowDelegate> {
public:
    void videoWindowSet(UserAgent*) override { ++windowSets; }
    void callEnded(const WJCallRef&) override { ++ended; }
    int windowSets = 0;
    int ended = 0;
};

// What the service does before each of the three: ask, and call only on yes.
void SendOptional(UserAgentDelegate* delegate, UserAgent* agent)
{
    if (delegate == nullptr)
        return;
    if (delegate->respondsTo(Callback::videoWindowSet))
        delegate->videoWindowSet(agent);
    if (delegate->respondsTo(Callback::mediaMetricUpdated))
        delegate->mediaMetricUpdated(agent, "<metric/>");
    if (delegate->respondsTo(Callback::videoMidCallActionNotAllowedAtMoment))
        delegate->videoMidCallActionNotAllowedAtMoment(agent, nullptr);
}

TEST(UserAgentContract, NinetyNineCallbacksWithTheirSelectorsAndNotifications)
{
    EXPECT_EQ(UserAgentDelegate::kCallbackCount, 99);
    std::set<std::string> selectors;
    for (int i = 0; i < UserAgentDelegate::kCallbackCount; ++i) {
        const char* selector = UserAgentDelegate::selectorName(static_cast<Callback>(i));
        ASSERT_NE(selector, nullptr);
        EXPECT_TRUE(selectors.insert(selector).second) << selector << " twice";
        ASSERT_NE(UserAgentDelegate::notificationName(static_cast<Callback>(i)), nullptr);
    }
    EXPECT_EQ(UserAgentDelegate::selectorName(static_cast<Callback>(99)), nullptr);

    struct Case {
        Callback callback;
        const char* selector;
        const char* notification;
    };
    const Case cases[] = {
        {Callback::userLoginSuccess, "userLoginSuccess:", "kLoginSuccess"},
        {Callback::userLoginFailedWithReason, "userAgent:userLoginFailedWithReason:", "kLoginFailed"},
        {Callback::userLoginProbationCompleted, "userLoginProbationCompleted:", "kUserLoginProbationCompeted"},
        {Callback::cameraSelectionChanged, "userAgent:cameraSelectionChanged:shouldAcquireCamera:", "kCamerSelectionEvent"},
        {Callback::callDelivered, "callDelivered:", "kCallUpdated"},
        {Callback::callUpdated, "callUpdated:", "kCallUpdated"},
        {Callback::sipServerDidMoveToIdelState, "sipServerDidMoveToIdelState:", "kTorvixSIPServerHandlerIdleEvent"},
        {Callback::callEndInitiated, "userAgent:callEndInitiated:", ""},
        {Callback::postDigitToDial, "userAgent:postDigitToDial:", "kKeyPressed"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(UserAgentDelegate::selectorName(c.callback), c.selector);
        EXPECT_STREQ(UserAgentDelegate::notificationName(c.callback), c.notification);
    }
}

TEST(UserAgentContract, OptionalCallbacksReachOnlyADelegateThatTakesThem)
{
    UserAgentDelegate plain; // takes none, and never fails
    SendOptional(&plain, nullptr);
    EXPECT_FALSE(plain.respondsTo(Callback::videoWindowSet));
    SendOptional(nullptr, nullptr);

    CVideoWindowDelegate delegate;
    EXPECT_TRUE(delegate.respondsTo(Callback::videoWindowSet));
    EXPECT_TRUE(delegate.respondsTo(Callback::callEnded));
    EXPECT_FALSE(delegate.respondsTo(Callback::mediaMetricUpdated));
    EXPECT_FALSE(delegate.respondsTo(Callback::videoMidCallActionNotAllowedAtMoment));
    EXPECT_FALSE(delegate.respondsTo(Callback::callEndInitiated));
    SendOptional(&delegate, nullptr);
    EXPECT_EQ(delegate.windowSets, 1);

    // Callbacks never made by this system are part of the contract; a delegate without them works.
    UserAgentDelegate& base = delegate;
    base.callEndInitiated(nullptr, nullptr);
    base.callsAreMuted(nullptr);
    base.callEnded(nullptr);
    EXPECT_EQ(delegate.ended, 1);
}

// The loop later tests stand on: posted tasks in order, delayed performs once at their virtual
// time, a cancelled one never, and what a dropped task owns freed with it.
TEST(MainThreadLoop, PostsInOrderPerformsOnTheVirtualClockAndCancels)
{
    std::vector<std::string> ran;
    auto owned = std::make_shared<int>(1);
    {
        UserAgentTest::CTestMainThread loop;
        EXPECT_TRUE(loop.isMainThread());
        loop.post([&] { ran.push_back("first"); });
        loop.post([&] { ran.push_back("second"); });
        const PerformId late = loop.performAfterDelay(2.0, [&] { ran.push_back("late"); });
        const PerformId early = loop.performAfterDelay(0.01, [&] { ran.push_back("early"); });
        const PerformId cancelled = loop.performAfterDelay(1.0, [&] { ran.push_back("cancelled"); });
        EXPECT_NE(late, 0u);
        EXPECT_TRUE(loop.cancelPerform(cancelled));
        EXPECT_FALSE(loop.cancelPerform(cancelled));
        EXPECT_EQ(loop.RunPending(), 2);
        loop.Advance(1.0);
        EXPECT_FALSE(loop.cancelPerform(early)); // already ran
        loop.Advance(1.0);
        EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "early", "late"}));
        loop.post([owned] {});
        EXPECT_EQ(owned.use_count(), 2);
    }
    EXPECT_EQ(owned.use_count(), 1); // dropped unrun with its loop
}

} // namespace
