// The inactivity timers of a visiting user on a virtual clock: which users get them, their
// periods, held during a call, restarted on activity, and the warning broadcast on the bus.

#include <gtest/gtest.h>

#include <memory>

#include "../runtime/RuntimeTestSupport.h"
#include "../support/VirtualClock.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/msm/ActivityManager.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"

namespace {

constexpr int kSmId = 1;
constexpr int kQueueId = 40;
constexpr long long kSecond = 1000;

class ActivityManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        // A visiting user is mode 1 on a phone that is not the primary one, or mode 2 on any phone.
        Settings()->SetParameter(Config::eVisitingUserMode, 1);
        Settings()->SetParameter(Config::eVisitingUserPrimaryPhone, 0);
        Settings()->SetParameter(Config::eVisitingUserTimer, 3600);
        manager = std::make_unique<Control::CActivityManager>(kSmId);
        ASSERT_TRUE(manager->Initialize(kQueueId));
        clock.dispatch = [this](const Msg::CBaseMessage& expiry) {
            std::unique_ptr<Msg::CBaseMessage> copy(expiry.Clone());
            manager->OnMessageReceived(copy.get());
        };
    }
    static Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }

    // The configuration manager arms timers of its own on the same clock; these look at ours only.
    std::vector<int> Fired() const
    {
        std::vector<int> ours;
        for (int id : clock.fired)
            if (id == 19 || id == 20)
                ours.push_back(id);
        return ours;
    }
    size_t Armed() const
    {
        size_t count = 0;
        for (int id : {19, 20})
            if (const Msg::CTimerMessage* timer = manager->FindTimer(id))
                count += clock.ArmedFor(*timer) != nullptr ? 1 : 0;
        return count;
    }

    void Send(Msg::CBaseMessage&& message) { manager->OnMessageReceived(&message); }
    size_t Warnings() { return bus.Of<Msg::CInactivityWarningEvent>().size(); }
    bool WaitWarnings(size_t count)
    {
        return bus.WaitUntil([count](const auto& messages) {
            size_t seen = 0;
            for (const auto& message : messages)
                seen += dynamic_cast<const Msg::CInactivityWarningEvent*>(message.get()) != nullptr ? 1 : 0;
            return seen == count;
        });
    }

    RuntimeTest::CConfigHome config;
    RuntimeTest::CBusCollector bus{Msg::ctAPP};
    TestSupport::CVirtualClock clock;
    std::unique_ptr<Control::CActivityManager> manager;
};

TEST_F(ActivityManagerTest, OnlyVisitingUsersGetTimersWithTheCappedWarningLead)
{
    struct Case {
        const char* name;
        int mode;
        int primaryPhone;
        int timer;
        int inactivity;
        int warning;
    };
    const Case cases[] = {
        {"visiting, 3600 s: warning 10 % before", 1, 0, 3600, 3600, 3240},
        {"visiting, 36000 s: lead capped at 600 s", 1, 0, 36000, 36000, 35400},
        {"visiting, 7200 s: lead capped at 600 s", 1, 0, 7200, 7200, 6600},
        {"mode 1 on the primary phone: no timers", 1, 1, 3600, 0, 0},
        {"mode 2 on the primary phone: visiting all the same", 2, 1, 3600, 3600, 3240},
        {"mode 2 on another phone", 2, 0, 7200, 7200, 6600},
        {"mode 0: no timers", 0, 0, 3600, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every mode the readers know is stored and read back as set.
        ASSERT_EQ(Settings()->SetParameter(Config::eVisitingUserMode, c.mode), 0);
        int stored = -1;
        ASSERT_EQ(Settings()->GetParameter(Config::eVisitingUserMode, stored, true), 0);
        ASSERT_EQ(stored, c.mode);
        Settings()->SetParameter(Config::eVisitingUserPrimaryPhone, c.primaryPhone);
        Settings()->SetParameter(Config::eVisitingUserTimer, c.timer);
        manager = std::make_unique<Control::CActivityManager>(kSmId);
        manager->Initialize(kQueueId);
        manager->StartInactivityTimers();
        EXPECT_TRUE(manager->IsRunning());
        EXPECT_EQ(manager->GetInactivitySeconds(), c.inactivity);
        EXPECT_EQ(manager->GetWarningSeconds(), c.warning);
        EXPECT_EQ(clock.PeriodOf(19), c.inactivity > 0 ? c.inactivity * kSecond : -1);
        EXPECT_EQ(clock.PeriodOf(20), c.warning > 0 ? c.warning * kSecond : -1);
        if (const Msg::CTimerMessage* timer = manager->FindTimer(20)) {
            EXPECT_EQ(timer->targetId, kSmId);
            EXPECT_EQ(timer->GetDestinationQueueId(), kQueueId);
        }
    }
}

TEST_F(ActivityManagerTest, WarningIsBroadcastWhenItsTimerExpiresAndNotBeforeOrWhenStopped)
{
    manager->StartInactivityTimers();
    clock.Advance(3239 * kSecond);
    EXPECT_EQ(Warnings(), 0u);
    clock.Advance(1 * kSecond);
    EXPECT_TRUE(WaitWarnings(1));
    clock.Advance(360 * kSecond); // the inactivity timer itself only logs
    EXPECT_EQ(Fired(), (std::vector<int>{20, 19}));

    manager->StopInactivityTimers();
    EXPECT_FALSE(manager->IsRunning());
    EXPECT_EQ(manager->FindTimer(19), nullptr);
    Msg::CTimerMessage late;
    late.SetInfo(20, kQueueId, 1000, L"Inactivity Warning Timer", kSmId);
    Send(std::move(late));
    Msg::CActivityEvent activity;
    Send(std::move(activity));
    EXPECT_TRUE(Armed() == 0);
    EXPECT_TRUE(WaitWarnings(1));
}

TEST_F(ActivityManagerTest, ACallHoldsTheTimersAndItsEndResumesThemWithTheTimeLeft)
{
    manager->StartInactivityTimers();
    clock.Advance(1000 * kSecond);
    Send(Msg::CIncomingSessionEvent());
    EXPECT_TRUE(Armed() == 0);
    clock.Advance(100000 * kSecond); // a long call: nothing fires
    EXPECT_TRUE(Fired().empty());
    Send(Msg::CSessionEndedEvent());
    ASSERT_EQ(Armed(), 2u);
    clock.Advance(2239 * kSecond);
    EXPECT_TRUE(Fired().empty());
    clock.Advance(1 * kSecond);
    EXPECT_EQ(Fired(), std::vector<int>{20});
}

TEST_F(ActivityManagerTest, ActivityRestartsBothTimersFromTheirFullPeriods)
{
    manager->StartInactivityTimers();
    clock.Advance(3000 * kSecond);
    Send(Msg::CActivityEvent());
    clock.Advance(3239 * kSecond);
    EXPECT_TRUE(Fired().empty());
    clock.Advance(1 * kSecond);
    EXPECT_EQ(Fired(), std::vector<int>{20});

    // A placed call cancels them; activity afterwards starts them again.
    Send(Msg::CSessionCreatedEvent());
    EXPECT_TRUE(Armed() == 0);
    Send(Msg::CActivityEvent());
    EXPECT_EQ(clock.PeriodOf(19), 3600 * kSecond);
    EXPECT_EQ(clock.PeriodOf(20), 3240 * kSecond);
}

TEST_F(ActivityManagerTest, CapabilitiesStopTheTimersOnlyWithAServiceVersionInTheNoTimerEnvironment)
{
    struct Case {
        const char* name;
        const wchar_t* version;
        int environment;
        bool kept;
    };
    const Case cases[] = {
        {"no service version", L"", 2, true},
        {"versioned, environment 2", L"6.1", 2, false},
        {"versioned, environment 1", L"6.1", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings()->SetParameter(Config::ePrimaryProxyEnvironment, c.environment);
        manager = std::make_unique<Control::CActivityManager>(kSmId);
        manager->Initialize(kQueueId);
        manager->StartInactivityTimers();
        Msg::CCapabilitiesUpdatedEvent caps;
        Msg::CProxyServer proxy;
        proxy.serviceVersion = c.version;
        caps.proxyServices.Add(proxy);
        Send(std::move(caps));
        EXPECT_EQ(Armed(), c.kept ? 2u : 0u);
        EXPECT_TRUE(manager->IsRunning());
    }
}

} // namespace
