// The "reg" subscription of a line on the scripted facade, the bus and a virtual clock: subscribing,
// the SUBSCRIBE answers, unsubscribing, and what each registration-state document reports.

#include <memory>

#include "LineSubscriptionSupport.h"
#include "core/Address.h"
#include "manager/msm/RegistrationStateManager.h"
#include "message/sipevents/RegistrationStateEvent.h"

namespace {

using namespace LineTest;

std::string OwnUuid()
{
    Utils::CStringW uuid;
    Utils::CUUID::Get(uuid, Utils::CUUID::kInstanceIdForm);
    return RuntimeTest::Narrow(uuid);
}

// One reginfo document; contacts are inserted as XML.
std::string RegInfo(const std::string& state, const std::string& contacts)
{
    return "<?xml version=\"1.0\"?><reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"1\" state=\"" + state +
           "\"><registration aor=\"sip:alice@corp.example\" id=\"a7\" state=\"active\">" + contacts +
           "</registration></reginfo>";
}

std::string Contact(const std::string& uri, const std::string& state, const std::string& event,
                    const std::string& extra = "", const std::string& attributes = "")
{
    return "<contact id=\"c" + std::to_string(uri.size()) + "\" state=\"" + state + "\" event=\"" + event + "\"" +
           attributes + "><uri>" + uri + "</uri>" + extra + "</contact>";
}

class RegistrationStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        Settings()->SetParameter(Config::eOutboundSubscriptionRequestDuration, 3600);
        Settings()->SetParameter(Config::eSipUserAccount, kUser);
        manager = std::make_unique<Control::CRegistrationStateManager>(kSmId);
        ASSERT_TRUE(manager->Initialize(&facade, kQueueId));
        clock.dispatch = [this](const Msg::CBaseMessage& expiry) {
            switch (expiry.messageType) {
            case 17: manager->OnTimeoutResubscription(); break;
            case 31: manager->OnTimeoutSubscribe(L"registration"); break;
            case 26:
                manager->StopReRegistrationTimer();
                manager->GenerateRegistrationProbationWaitCompletedEvent();
                break;
            default: break;
            }
        };
    }

    std::vector<std::string> Trail()
    {
        return Drain(bus, [](const Msg::CBaseMessage& message) -> std::string {
            if (auto* change = dynamic_cast<const Msg::CRegistrationStateChangeEvent*>(&message))
                return "change target=" + std::to_string(change->targetId) + " contact=" +
                       RuntimeTest::Narrow(change->contact) + " state=" + std::to_string(change->state) +
                       " event=" + std::to_string(change->RegistrationContactEvent) +
                       (change->MultipleContactsRegistered ? " multiple" : "") +
                       (change->ActiveID ? " active-id" : "");
            if (dynamic_cast<const Msg::CRegistrationProbationWaitCompletedEvent*>(&message) != nullptr)
                return "probation wait completed";
            return "";
        });
    }
    void Subscribed()
    {
        manager->StartSubscription();
        auto response = Response(200);
        manager->SignalSubscriptionResponseFilter(&response);
        Trail();
        facade.calls.clear();
    }
    bool Notify(const wchar_t* state, const std::string& body)
    {
        auto notify = LineTest::Notify<Msg::CSignalRegistrationStateNotificationEvent>(
            L"reg", state, body.empty() ? nullptr : body.c_str());
        return manager->SignalNotificationFilter(&notify);
    }

    RuntimeTest::CConfigHome config;
    RuntimeTest::CBusCollector bus{Msg::ctREG};
    SubscribeTest::CVirtualClock clock;
    CLineFacade facade;
    std::unique_ptr<Control::CRegistrationStateManager> manager;
};

TEST_F(RegistrationStateTest, SubscribesOnceWithTheConfiguredDurationAndA32SecondGuard)
{
    EXPECT_TRUE(manager->StartSubscription());
    EXPECT_EQ(facade.calls, std::vector<std::string>{"StartSubscription 0"});
    EXPECT_EQ(manager->GetDuration(), 3600);
    ASSERT_NE(clock.ArmedFor(manager->TransactionTimer()), nullptr);
    EXPECT_EQ(clock.PeriodOf(31), 32000);
    EXPECT_TRUE(manager->IsSubscribed());
    ASSERT_EQ(manager->GetNumOutboundSubscriptions(), 1);
    EXPECT_EQ(manager->GetOutboundSubscription(0)->m_sRemoteUser, kUser);

    // Already subscribed: nothing is sent and nothing posted.
    EXPECT_TRUE(manager->StartSubscription());
    EXPECT_EQ(facade.calls.size(), 1u);
    EXPECT_TRUE(Trail().empty());

    // No answer within 32 s: timed out and ended.
    clock.Advance(32000);
    EXPECT_EQ(Trail(), std::vector<std::string>{"registration 4"});
    EXPECT_EQ(manager->GetNumOutboundSubscriptions(), 0);
    EXPECT_EQ(manager->GetRegistrationState(), 0);
}

TEST_F(RegistrationStateTest, SubscribeAnswersFollowTheRetryRules)
{
    struct Case {
        const char* name;
        int code;
        int minExpires;
        std::vector<std::string> trail;
        std::vector<std::string> calls;
        bool resubscriptionArmed;
        int duration;
    };
    const std::vector<Case> cases = {
        {"200", 200, -1, {"registration 0"}, {}, false, 3600},
        {"202", 202, -1, {"registration 0"}, {}, false, 3600},
        {"423 with Min-Expires: again at once with it", 423, 7200, {}, {"StartSubscription 9"}, false, 7200},
        {"408 retried", 408, -1, {"registration 2"}, {}, true, 3600},
        {"480 retried", 480, -1, {"registration 2"}, {}, true, 3600},
        {"481 retried", 481, -1, {"registration 2"}, {}, true, 3600},
        {"483 retried", 483, -1, {"registration 2"}, {}, true, 3600},
        {"500 retried", 500, -1, {"registration 2"}, {}, true, 3600},
        {"503 retried", 503, -1, {"registration 2"}, {}, true, 3600},
        {"504 retried", 504, -1, {"registration 2"}, {}, true, 3600},
        {"404 refused for good", 404, -1, {"registration 2"}, {}, false, 3600},
        {"489 refused for good", 489, -1, {"registration 2"}, {}, false, 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings()->SetParameter(Config::eOutboundSubscriptionRequestDuration, 3600);
        manager = std::make_unique<Control::CRegistrationStateManager>(kSmId);
        manager->Initialize(&facade, kQueueId);
        manager->StartSubscription();
        facade.calls.clear();
        auto response = Response(c.code, c.minExpires);
        EXPECT_TRUE(manager->SignalSubscriptionResponseFilter(&response));
        EXPECT_EQ(Trail(), c.trail);
        EXPECT_EQ(facade.calls, c.calls);
        EXPECT_EQ(manager->GetDuration(), c.duration);
        const long long resubscription = clock.ArmedFor(manager->ResubscriptionTimer()) != nullptr ? clock.PeriodOf(17) : -1;
        if (c.resubscriptionArmed) {
            EXPECT_GE(resubscription, 20000);
            EXPECT_LE(resubscription, 40000);
            EXPECT_EQ(manager->GetNumOutboundSubscriptions(), 0);
            // The retry subscribes afresh.
            clock.Advance(40000);
            EXPECT_EQ(facade.calls, std::vector<std::string>{"StartSubscription 0"});
        } else {
            EXPECT_EQ(resubscription, -1);
        }
        EXPECT_EQ(clock.ArmedFor(manager->TransactionTimer()) != nullptr, c.code == 423 || c.resubscriptionArmed);
    }
}

TEST_F(RegistrationStateTest, UnsubscribingEndsOnItsAnswerOrReportsThatItCouldNotBeSent)
{
    Subscribed();
    EXPECT_TRUE(manager->EndSubscription());
    EXPECT_EQ(facade.calls, std::vector<std::string>{"StartUnsubscription 9"});
    EXPECT_EQ(manager->GetRegistrationState(), 3);
    auto answer = Response(200);
    EXPECT_TRUE(manager->SignalSubscriptionResponseFilter(&answer));
    EXPECT_EQ(Trail(), std::vector<std::string>{"registration 2"});
    EXPECT_EQ(manager->GetRegistrationState(), 0);
    EXPECT_EQ(manager->GetNumOutboundSubscriptions(), 0);
    EXPECT_EQ(clock.ArmedFor(manager->ResubscriptionTimer()), nullptr);

    // Nothing to unsubscribe.
    EXPECT_TRUE(manager->EndSubscription());
    EXPECT_EQ(Trail(), std::vector<std::string>{"registration 2"});

    // The unsubscription cannot be sent: three attempts, then reported and dropped.
    manager = std::make_unique<Control::CRegistrationStateManager>(kSmId);
    manager->Initialize(&facade, kQueueId);
    manager->SetDelayFunction([](int) {});
    Subscribed();
    facade.unsubscribeResults = {1, 1, 1};
    manager->EndSubscription();
    EXPECT_EQ(facade.calls.size(), 3u);
    EXPECT_EQ(Trail(), std::vector<std::string>{"registration 3"});
    EXPECT_EQ(manager->GetNumOutboundSubscriptions(), 0);
}

// What each document reports about the own contact and the others.
TEST_F(RegistrationStateTest, NotificationsReportTheOwnContactAndOtherDevices)
{
    const std::string own = "sip:alice@10.0.0.5:5060";
    const std::string ownInstance = "<unknown-param name=\"+sip.instance\">&lt;urn:uuid:" + OwnUuid() +
                                    "&gt;</unknown-param>";
    const std::string otherInstance =
        "<unknown-param name=\"+sip.instance\">&lt;urn:uuid:00000000-0000-1000-8000-aabbccddeeff&gt;</unknown-param>";
    // A contact without reg-id is addressed to every signalling manager (-2), so to none in particular.
    const std::string ownRegistered = "change target=-2 contact=alice@10.0.0.5:5060 state=0 event=-1";
    const std::string ownGone = "change target=1 contact=alice@10.0.0.5:5060 state=2 event=7 active-id";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> trail;
        int loginMode = 1;
    };
    const std::vector<Case> cases = {
        {"own contact registered, no q", RegInfo("full", Contact(own, "active", "registered")), {ownRegistered}},
        {"own contact with its own instance id", RegInfo("full", Contact(own, "active", "registered", ownInstance)),
         {ownRegistered}},
        {"q 0: unregistered", RegInfo("full", Contact(own, "active", "registered", "", " q=\"0\"")),
         {"change target=-2 contact=alice@10.0.0.5:5060 state=2 event=-1"}},
        {"q 0.000001: inactive", RegInfo("full", Contact(own, "active", "registered", "", " q=\"0.000001\"")),
         {"change target=-2 contact=alice@10.0.0.5:5060 state=1 event=-1"}},
        {"q 0.000001 in login mode 2: active",
         RegInfo("full", Contact(own, "active", "registered", "", " q=\"0.000001\"")), {ownRegistered}, 2},
        {"expired", RegInfo("full", Contact(own, "terminated", "expired")),
         {"change target=-2 contact=alice@10.0.0.5:5060 state=2 event=4"}},
        {"deactivated", RegInfo("full", Contact(own, "terminated", "deactivated")),
         {"change target=-2 contact=alice@10.0.0.5:5060 state=2 event=5"}},
        {"unregistered", RegInfo("full", Contact(own, "terminated", "unregistered")), {"change target=-2 contact=alice@10.0.0.5:5060 state=2 event=7"}},
        {"rejected", RegInfo("full", Contact(own, "terminated", "rejected")),
         {"change target=-2 contact=alice@10.0.0.5:5060 state=2 event=-1"}},
        {"another device active: multiple contacts",
         RegInfo("full", Contact(own, "active", "registered") + Contact("sip:alice@10.0.0.9:5070", "active", "created")),
         {ownRegistered, "change target=-2 contact= state=-1 event=-1 multiple"}},
        {"another device terminated: nothing for it",
         RegInfo("partial", Contact("sip:alice@10.0.0.9:5070", "terminated", "expired")), {}},
        {"another instance id: skipped; full document says the own contact is gone",
         RegInfo("full", Contact(own, "active", "registered", otherInstance)), {ownGone}},
        {"full document without contacts", RegInfo("full", ""), {ownGone}},
        {"partial document without the own contact", RegInfo("partial", ""), {}},
        {"reg-id 2 goes to signalling manager 1",
         RegInfo("full", Contact(own, "active", "registered", "<unknown-param name=\"reg-id\">2</unknown-param>")),
         {"change target=1 contact=alice@10.0.0.5:5060 state=0 event=-1 active-id"}},
        {"reg-id 1 goes to signalling manager 0",
         RegInfo("full", Contact(own, "active", "registered", "<unknown-param name=\"reg-id\">1</unknown-param>")),
         {"change target=0 contact=alice@10.0.0.5:5060 state=0 event=-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings()->SetParameter(Config::eLoginMode, c.loginMode);
        manager = std::make_unique<Control::CRegistrationStateManager>(kSmId);
        manager->Initialize(&facade, kQueueId);
        Subscribed();
        EXPECT_TRUE(Notify(L"active", c.body));
        EXPECT_EQ(Trail(), c.trail);
    }
    Settings()->SetParameter(Config::eLoginMode, 1);
}

TEST_F(RegistrationStateTest, NotificationsThatAreNotReadPostNothing)
{
    Subscribed();
    const std::string probationWithoutRetry =
        RegInfo("full", Contact("sip:alice@10.0.0.5:5060", "terminated", "probation"));
    EXPECT_FALSE(Notify(L"active", ""));
    EXPECT_FALSE(Notify(L"active", "<reginfo"));
    EXPECT_FALSE(Notify(L"active", probationWithoutRetry));
    auto other = LineTest::Notify<Msg::CSignalMWINotificationEvent>(L"message-summary", L"active", "x");
    EXPECT_FALSE(manager->SignalNotificationFilter(&other));
    EXPECT_TRUE(Trail().empty());

    // Not subscribed: a notification with a subscription state is not taken.
    manager = std::make_unique<Control::CRegistrationStateManager>(kSmId);
    manager->Initialize(&facade, kQueueId);
    EXPECT_FALSE(Notify(L"active", RegInfo("full", "")));
    EXPECT_TRUE(Trail().empty());
}

TEST_F(RegistrationStateTest, TerminatedNotificationEndsTheSubscriptionAndStillReportsItsContacts)
{
    Subscribed();
    EXPECT_TRUE(Notify(L"terminated", RegInfo("full", Contact("sip:alice@10.0.0.5:5060", "active", "registered"))));
    EXPECT_EQ(Trail(), std::vector<std::string>{"change target=-2 contact=alice@10.0.0.5:5060 state=0 event=-1"});
    EXPECT_EQ(manager->GetRegistrationState(), 0);
    EXPECT_EQ(manager->GetNumOutboundSubscriptions(), 0);
    // It was subscribed: the base subscribes again after its delay.
    EXPECT_NE(clock.ArmedFor(manager->ResubscriptionTimer()), nullptr);
}

TEST_F(RegistrationStateTest, ProbationWaitsRetryAfterOnceAndThenReleasesTheRegistration)
{
    Subscribed();
    const std::string probation = RegInfo(
        "full", Contact("sip:alice@10.0.0.5:5060", "terminated", "probation", "", " retry-after=\"0\""));
    EXPECT_TRUE(Notify(L"active", probation));
    EXPECT_EQ(Trail(), std::vector<std::string>{"change target=-2 contact=alice@10.0.0.5:5060 state=2 event=6"});
    ASSERT_NE(clock.ArmedFor(manager->ReRegistrationTimer()), nullptr);
    EXPECT_EQ(clock.PeriodOf(26), 100);

    // A second probation while the wait runs does not restart it.
    clock.Advance(50);
    const std::string longer = RegInfo(
        "full", Contact("sip:alice@10.0.0.5:5060", "terminated", "probation", "", " retry-after=\"30\""));
    EXPECT_TRUE(Notify(L"active", longer));
    Trail();
    EXPECT_EQ(clock.PeriodOf(26), 100);
    clock.Advance(50);
    EXPECT_EQ(Trail(), std::vector<std::string>{"probation wait completed"});
    EXPECT_EQ(clock.ArmedFor(manager->ReRegistrationTimer()), nullptr);
}

TEST(RegistrationStateContact, ContactUriComparesAsUserHostAndPort)
{
    struct Case {
        const char* uri;
        const char* expected;
    };
    const Case cases[] = {
        {"sip:alice@10.0.0.5;transport=tcp", "alice@10.0.0.5:5060"},
        {"sip:alice@10.0.0.5;transport=udp", "alice@10.0.0.5:5060"},
        {"sip:alice@10.0.0.5;transport=tls", "alice@10.0.0.5:5061"},
        {"sip:alice@10.0.0.5;transport=sctp", "alice@10.0.0.5;transport=sctp"},
        {"sip:alice@10.0.0.5:5070;transport=tls", "alice@10.0.0.5:5070"},
        {"sip:alice@10.0.0.5;ob", "alice@10.0.0.5;ob"},
        {"sip:alice@10.0.0.5:5062", "alice@10.0.0.5:5062"},
    };
    for (const Case& c : cases) {
        SipEvents::CRegistrationContact contact;
        contact.m_sURI = Utils::ConvertToUnicode(c.uri);
        EXPECT_EQ(RuntimeTest::Narrow(Control::CRegistrationStateManager::GetContactStringFromRegContact(contact)),
                  c.expected)
            << c.uri;
    }
    struct Instance {
        const wchar_t* value;
        const wchar_t* uuid;
    };
    const Instance instances[] = {
        {L"<urn:uuid:1234-abcd>", L"1234-abcd"},
        {L"<1234-abcd>", L"1234-abcd"},
        {L"urn:uuid:1234-abcd", L""},
        {L"<a urn:uuid:b urn:uuid:c>", L"a urn:uuid:b urn:uuid:c"},
    };
    for (const Instance& i : instances)
        EXPECT_EQ(Control::CRegistrationStateManager::GetUUIDFromInstanceID(i.value), i.uuid);
}

} // namespace
