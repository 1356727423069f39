// The feature manager's subscription to the call server's feature-status package, on a real bus
// and configuration with a recording facade and a virtual clock: the table of SUBSCRIBE answers
// walked row by row, the timers, the first "active" NOTIFY, "terminated", and the end.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "../subscribe/SubscribeTestSupport.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/ztf/FeatureManager.h"
#include "manager/ztf/FeatureSubscriptionTables.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/signal/SignalMessages.h"

// The line's presence and session managers are only held by this part of the manager; empty
// implementations stand in for them, named apart from the real managers a program may link too.
namespace {
class StubPresenceManager : public Control::IFeaturePresence {};
class StubSessionManager : public Control::IFeatureSessionManager {};
} // namespace

namespace {

using SubscribeTest::CScriptedFacade;
using SubscribeTest::CVirtualClock;

constexpr int kManagerSmId = 2;
constexpr int kManagerQueueId = 40;
constexpr int kLine = 9; // the line the scripted facade gives a fresh subscription
const wchar_t* const kManagerUser = L"sip:alice@corp.example";

const char* const kFeatureBody =
    "<?xml version=\"1.0\"?>"
    "<feature-status xmlns=\"urn:kelvane:params:xml:ns:kelvane-zj-feature-status\" version=\"1\" "
    "state=\"full\" entity=\"sip:alice@corp.example\">"
    "<feature name=\"sac\" status=\"on\"/></feature-status>";

class FeatureManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        Settings()->SetParameter(Config::eDiscoverKelvaneEnvironment, true);
        Settings()->SetParameter(Config::eZTFConfirmationTimer, 20);
        Settings()->SetParameter(Config::eOutboundSubscriptionRequestDuration, 3600);
        Settings()->SetParameter(Config::eSipUserAccount, kManagerUser);
        NewManager();
    }
    void TearDown() override { manager.reset(); }

    static Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }

    // A fresh manager, initialised; what it put on the bus.
    std::vector<std::string> NewManager()
    {
        manager.reset();
        manager = std::make_unique<Control::CFeatureManager>(kManagerSmId);
        EXPECT_TRUE(manager->Initialize(&presence, &sessions, &facade, nullptr, kManagerQueueId));
        clock.dispatch = [this](const Msg::CBaseMessage& expiry) { manager->OnTimerExpired(expiry.messageType); };
        return Trail();
    }

    // What the manager put on the bus since the last call, in order, as short texts.
    std::vector<std::string> Trail()
    {
        Msg::CSubscriptionActivityEvent marker;
        marker.ManagerName = L"drain";
        CCoreMsgManager::Instance()->PutMessage(&marker, 0);
        std::vector<std::string> trail;
        EXPECT_TRUE(bus.WaitUntil([&trail](const auto& messages) {
            trail.clear();
            for (const auto& message : messages) {
                if (auto* activity = dynamic_cast<const Msg::CSubscriptionActivityEvent*>(message.get())) {
                    if (activity->ManagerName == L"drain")
                        return true;
                    EXPECT_EQ(activity->ManagerName, L"ztf");
                    EXPECT_EQ(activity->targetId, kManagerSmId);
                    trail.push_back("activity " + std::to_string(activity->state));
                } else if (auto* found = dynamic_cast<const Msg::CFeatureSetDiscovered*>(message.get())) {
                    EXPECT_EQ(found->signalingManagerIndex, kManagerSmId);
                    // The master signalling manager routes it to a signalling manager by target.
                    EXPECT_EQ(found->targetId, kManagerSmId);
                    trail.push_back(found->featureSetFound ? "discovered" : "not discovered");
                } else if (auto* caps = dynamic_cast<const Msg::CCapabilitiesUpdatedEvent*>(message.get())) {
                    trail.push_back("appearances " + std::to_string(caps->lineAppearance.GetSize()));
                } else if (auto* list = dynamic_cast<const Msg::CZTFFeaturesListEvent*>(message.get())) {
                    trail.push_back("features " + RuntimeTest::Narrow(list->list.state) + " " +
                                    std::to_string(list->list.feature.GetSize()));
                }
            }
            return false;
        }));
        bus.Clear();
        return trail;
    }
    // Starts the subscription and forgets what that put on the bus.
    void Start()
    {
        manager->StartSubscription();
        ASSERT_EQ(facade.calls, std::vector<std::string>{"StartSubscription 0"});
        Trail();
        facade.calls.clear();
    }

    Msg::CSignalSubscribeResponseEvent Response(int code, int expires = 3600, int minExpires = -1)
    {
        Msg::CSignalSubscribeResponseEvent response;
        response.lineId = kLine;
        response.responseCode = code;
        response.expires = expires;
        response.minExpires = minExpires;
        return response;
    }
    bool Notify(const wchar_t* state, const char* body = nullptr)
    {
        Msg::CSignalFeatureStatusNotificationEvent notify;
        notify.lineId = kLine;
        notify.package = Control::CFeatureManager::kEventPackage;
        notify.state = state;
        if (body != nullptr)
            notify.attachments.Add(Utils::ConvertToUnicode(body));
        return manager->SignalNotificationFilter(&notify);
    }

    RuntimeTest::CConfigHome config;
    RuntimeTest::CBusCollector bus{Msg::ctREG, Msg::ctSIG, Msg::ctCONFIG, Msg::ctFEATURE};
    CVirtualClock clock;
    CScriptedFacade facade;
    StubPresenceManager presence;
    StubSessionManager sessions;
    std::unique_ptr<Control::CFeatureManager> manager;
};

} // namespace

TEST_F(FeatureManagerTest, TimerTableNamesEachTimerOnce)
{
    const std::vector<std::pair<int, std::wstring>> expected = {
        {10, L"Wait For Feature Invocation Response Timer"},
        {14, L"ZTF Resubscription Timer"},
        {28, L"ztf-subscribe-timer"},
        {33, L"ZTF Confirmation Timer"},
    };
    std::vector<std::pair<int, std::wstring>> rows;
    for (const Control::FeatureTimerRow& row : Control::kFeatureTimers)
        rows.emplace_back(row.id, row.name);
    EXPECT_EQ(rows, expected);
    EXPECT_FALSE(manager->OnTimerExpired(12));
}

// Each row of the SUBSCRIBE answer table, reached through the subscription base's filter as the
// signalling manager delivers it.
TEST_F(FeatureManagerTest, SubscribeAnswersFollowTheTable)
{
    struct Case {
        const char* name;
        int code;
        int expires;
        int minExpires;
        bool registered;
        std::vector<std::string> trail;
        std::vector<std::string> calls = {}; // facade calls after the answer
        bool confirmationArmed = false;
        bool resubscriptionArmed = false;
        int duration = 3600; // what the manager keeps for the next SUBSCRIBE
    };
    const std::vector<Case> cases = {
        {"200 with Expires: discovered at once", 200, 3600, -1, true, {"discovered", "activity 0"}},
        {"200 with Expires 0: ended", 200, 0, -1, true, {"not discovered", "activity 2"}},
        {"200 once no longer subscribed: ended", 200, 3600, -1, false, {"not discovered", "activity 2"}},
        {"202: waits for the first NOTIFY", 202, 3600, -1, true, {"activity 0"}, {}, true},
        {"202 once no longer subscribed: ended", 202, 3600, -1, false, {"activity 2", "not discovered"}},
        {"423 with Min-Expires 7200: subscribes again with it", 423, -1, 7200, true, {}, {"StartSubscription 9"},
         false, false, 7200},
        {"503: failed, retried after the resubscription delay", 503, -1, -1, true,
         {"not discovered", "activity 4"}, {}, false, true},
        {"404: failed for good", 404, -1, -1, true, {"not discovered", "activity 4"}},
        {"481: failed, retried", 481, -1, -1, true, {"not discovered", "activity 4"}, {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings()->SetParameter(Config::eOutboundSubscriptionRequestDuration, 3600);
        NewManager();
        facade.calls.clear();
        Start();
        EXPECT_NE(clock.ArmedFor(manager->TransactionTimer()), nullptr);
        if (!c.registered) {
            // The subscription ended on this side before the answer came; the record stays for the filter.
            manager->OnSubscriptionEnded();
            Control::CSubscriptionInfo record(kManagerUser, kManagerUser, L"kelvane-zj-feature-status", -1, kLine, -1);
            manager->AddOutboundSubscriptionInfo(record);
        }
        auto response = Response(c.code, c.expires, c.minExpires);
        manager->SignalSubscriptionResponseFilter(&response);

        EXPECT_EQ(Trail(), c.trail);
        EXPECT_EQ(facade.calls, c.calls);
        const std::vector<std::string> discovered = {"discovered", "activity 0"};
        EXPECT_EQ(manager->IsFeatureSetDiscovered(), c.trail == discovered);
        EXPECT_EQ(manager->GetSubscriptionDuration(), c.duration);
        if (c.code != 423) { // the repeated SUBSCRIBE arms it again
            EXPECT_EQ(clock.ArmedFor(manager->TransactionTimer()), nullptr);
        }
        const Msg::CTimerEvent* confirmation = clock.ArmedFor(manager->ConfirmationTimer());
        EXPECT_EQ(confirmation != nullptr, c.confirmationArmed);
        if (confirmation != nullptr) {
            EXPECT_EQ(confirmation->period, 20000u);
            EXPECT_EQ(confirmation->destinationQueueId, kManagerQueueId);
            EXPECT_EQ(manager->ConfirmationTimer().targetId, kManagerSmId);
        }
        EXPECT_EQ(clock.ArmedFor(manager->ResubscriptionTimer()) != nullptr, c.resubscriptionArmed);
    }
}

TEST_F(FeatureManagerTest, SubscribeCarriesTheUserAndArmsItsTimers)
{
    manager->StartSubscription();
    ASSERT_EQ(manager->GetNumOutboundSubscriptions(), 1);
    const Control::CSubscriptionInfo* record = manager->GetOutboundSubscription(0);
    EXPECT_EQ(record->m_sRemoteUser, kManagerUser);
    EXPECT_EQ(record->m_sEventPackage, L"kelvane-zj-feature-status");
    EXPECT_EQ(record->m_nLineNumber, kLine);
    EXPECT_EQ(manager->GetSubscriptionDuration(), 3600);
    EXPECT_TRUE(manager->IsAwaitingFirstNotify());
    const Msg::CTimerEvent* guard = clock.ArmedFor(manager->TransactionTimer());
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(guard->period, 32000u);
    const Msg::CTimerEvent* invocation = clock.ArmedFor(manager->FeatureInvocationTimer());
    ASSERT_NE(invocation, nullptr);
    EXPECT_EQ(invocation->period, 30000u);
    EXPECT_EQ(invocation->destinationQueueId, kManagerQueueId);
    EXPECT_EQ(Trail(), std::vector<std::string>{});

    // No answer within 32 s: the attempt failed; the invocation check goes round again meanwhile.
    clock.Advance(31999);
    EXPECT_EQ(Trail(), std::vector<std::string>{});
    clock.Advance(1);
    EXPECT_EQ(Trail(), (std::vector<std::string>{"not discovered", "activity 4"}));
    EXPECT_FALSE(manager->IsRegistered());
    EXPECT_EQ(manager->GetNumOutboundSubscriptions(), 0);
    EXPECT_EQ(clock.ArmedFor(manager->ResubscriptionTimer()), nullptr);
    EXPECT_NE(clock.ArmedFor(manager->FeatureInvocationTimer()), nullptr);
}

TEST_F(FeatureManagerTest, ConfirmationTimeoutDropsTheLineAndResubscribes)
{
    Start();
    auto accepted = Response(202);
    manager->SignalSubscriptionResponseFilter(&accepted);
    EXPECT_EQ(Trail(), std::vector<std::string>{"activity 0"});
    clock.Advance(19999);
    EXPECT_EQ(Trail(), std::vector<std::string>{});
    clock.Advance(1);
    EXPECT_EQ(Trail(), std::vector<std::string>{"not discovered"});
    EXPECT_EQ(facade.calls, std::vector<std::string>{"RemoveOutboundSubscriptionLine 9"});
    EXPECT_EQ(manager->GetNumOutboundSubscriptions(), 0);
    const Msg::CTimerEvent* resubscription = clock.ArmedFor(manager->ResubscriptionTimer());
    ASSERT_NE(resubscription, nullptr);
    EXPECT_GE(resubscription->period, 20000u);
    EXPECT_LE(resubscription->period, 40000u);
    facade.calls.clear();
    clock.Advance(40000);
    EXPECT_EQ(facade.calls, std::vector<std::string>{"StartSubscription 0"});
    EXPECT_TRUE(manager->IsRegistered());
}

TEST_F(FeatureManagerTest, FirstActiveNotifyDiscoversOnceAndTerminatedEnds)
{
    Start();
    auto accepted = Response(202);
    manager->SignalSubscriptionResponseFilter(&accepted);
    Trail();

    EXPECT_TRUE(Notify(L"active", kFeatureBody));
    EXPECT_EQ(Trail(), (std::vector<std::string>{"discovered", "features full 0"}));
    EXPECT_TRUE(manager->IsFeatureSetDiscovered());
    EXPECT_EQ(clock.ArmedFor(manager->ConfirmationTimer()), nullptr);
    // A later NOTIFY sends no further discovery, only the list; bodies that are absent, empty or
    // not a document are passed over.
    EXPECT_TRUE(Notify(L"active", kFeatureBody));
    EXPECT_FALSE(Notify(L"active"));
    EXPECT_FALSE(Notify(L"active", ""));
    EXPECT_FALSE(Notify(L"active", "<not-a-feature-document/>"));
    EXPECT_EQ(Trail(), std::vector<std::string>{"features full 0"});

    // "terminated" for the running subscription: no activity here, resubscription 20 to 40 s later.
    EXPECT_FALSE(Notify(L"terminated"));
    EXPECT_EQ(Trail(), std::vector<std::string>{"not discovered"});
    EXPECT_FALSE(manager->IsRegistered());
    ASSERT_NE(clock.ArmedFor(manager->ResubscriptionTimer()), nullptr);

    // The same NOTIFY once the subscription has ended reports it ended and starts nothing.
    manager->CancelResubscriptionTimer();
    EXPECT_FALSE(Notify(L"terminated"));
    EXPECT_EQ(Trail(), (std::vector<std::string>{"activity 2", "not discovered"}));
    EXPECT_EQ(clock.ArmedFor(manager->ResubscriptionTimer()), nullptr);
}

TEST_F(FeatureManagerTest, WithoutTheServersFeatureSetNoSubscribeAndThreeAppearances)
{
    Settings()->SetParameter(Config::eDiscoverKelvaneEnvironment, false);
    Settings()->SetParameter(Config::eMaxSessionAppearances, 1);
    EXPECT_EQ(NewManager(), std::vector<std::string>{"appearances 1"}) << "Initialize posts the default appearances";
    manager->StartSubscription();
    EXPECT_TRUE(facade.calls.empty());
    EXPECT_EQ(Trail(), (std::vector<std::string>{"not discovered", "activity 4"}));

    // The manager hears its own broadcast: at least three appearances from then on.
    Msg::CFeatureSetDiscovered own(kManagerSmId, false);
    manager->OnMessageReceived(&own);
    EXPECT_EQ(Settings()->GetIntParameter(Config::eMaxSessionAppearances, -1), 3);
    EXPECT_EQ(Trail(), std::vector<std::string>{"appearances 3"});
    // Another line's event, or a found feature set, changes nothing.
    Msg::CFeatureSetDiscovered other(kManagerSmId + 1, false);
    Msg::CFeatureSetDiscovered found(kManagerSmId, true);
    manager->OnMessageReceived(&other);
    manager->OnMessageReceived(&found);
    EXPECT_EQ(Trail(), std::vector<std::string>{});
}

TEST_F(FeatureManagerTest, EndSubscriptionUnsubscribesOnlyAfterDiscovery)
{
    Start();
    EXPECT_TRUE(manager->EndSubscription());
    EXPECT_EQ(Trail(), std::vector<std::string>{"activity 2"});
    EXPECT_TRUE(facade.calls.empty());

    NewManager();
    facade.calls.clear();
    Start();
    auto ok = Response(200);
    manager->SignalSubscriptionResponseFilter(&ok);
    Trail();
    EXPECT_TRUE(manager->EndSubscription());
    EXPECT_EQ(facade.calls, std::vector<std::string>{"StartUnsubscription 9"});
    // The ended state follows the server's "terminated" NOTIFY, not the unsubscription.
    EXPECT_EQ(Trail(), std::vector<std::string>{"features full 0"});
    EXPECT_FALSE(manager->IsRegistered());
    EXPECT_EQ(clock.ArmedFor(manager->FeatureInvocationTimer()), nullptr);
    EXPECT_FALSE(Notify(L"terminated"));
    EXPECT_EQ(Trail(), (std::vector<std::string>{"activity 2", "not discovered"}));

    // An unsubscription the facade refuses three times is reported and ended on this side.
    NewManager();
    facade.calls.clear();
    Start();
    manager->SetDelayFunction([](int) {});
    manager->SignalSubscriptionResponseFilter(&ok);
    Trail();
    facade.unsubscribeResults = {1, 1, 1};
    manager->EndSubscription();
    EXPECT_EQ(Trail(), (std::vector<std::string>{"activity 3", "features full 0"}));
    EXPECT_EQ(manager->GetNumOutboundSubscriptions(), 0);
}

TEST_F(FeatureManagerTest, SetUpChecks)
{
    Control::CFeatureManager bare(kManagerSmId);
    EXPECT_FALSE(bare.Initialize(nullptr, &sessions, &facade, nullptr, kManagerQueueId));
    EXPECT_FALSE(bare.Initialize(&presence, nullptr, &facade, nullptr, kManagerQueueId));
    EXPECT_FALSE(bare.IsInitialized());
    EXPECT_EQ(Trail(), std::vector<std::string>{});

    for (const auto& [model, supported] : std::vector<std::pair<const wchar_t*, bool>>{
             {L"J470", false}, {L"", true}, {L"J470X", true}}) {
        Settings()->SetParameter(Config::ePhoneModelIdentifierShortCode, model);
        EXPECT_EQ(Control::CFeatureManager(kManagerSmId).IsTQXSupported(), supported);
    }
}
