// The "message-summary" subscription of a line on the scripted facade, the bus and a virtual clock:
// the own mailbox's changes, the feature buttons' mailboxes, the request for the state, the
// SUBSCRIBE answers and the end of the subscription.

#include <memory>

#include "LineSubscriptionSupport.h"
#include "manager/mwi/MWIManager.h"
#include "message/catalogue/Devices.h"

namespace {

using namespace LineTest;

std::string Summary(const char* waiting, const char* account = "sip:alice@corp.example", const char* kvext = "")
{
    return std::string("Messages-Waiting: ") + waiting + "\r\nMessage-Account: " + account + kvext +
           "\r\nVoice-Message: 2/0 (0/0)\r\n";
}

Msg::CZTFFeatureButton Button(Msg::etZTF_FEATURE_BUTTON_TYPE type, const wchar_t* address)
{
    Msg::CZTFFeatureButton button;
    button.type = type;
    button.address = address;
    return button;
}

class MessageWaitingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        Settings()->SetParameter(Config::eOutboundSubscriptionRequestDuration, 3600);
        Settings()->SetParameter(Config::eSipUserAccount, kUser);
        Settings()->SetParameter(Config::eMessageWaitingExtension, L"alice");
        NewManager();
    }
    void NewManager()
    {
        manager = std::make_unique<Control::CMWIManager>(kSmId);
        ASSERT_TRUE(manager->Initialize(L"alice", &facade, kQueueId));
        manager->SetDelayFunction([](int) {});
        clock.dispatch = [this](const Msg::CBaseMessage& expiry) {
            if (expiry.messageType == 13)
                manager->OnTimeoutResubscription();
            else if (expiry.messageType == 27)
                manager->OnTimeoutSubscribe(L"mwi");
        };
    }

    std::vector<std::string> Trail()
    {
        return Drain(bus, [](const Msg::CBaseMessage& message) -> std::string {
            if (auto* mwi = dynamic_cast<const Msg::CMessageWaitingIndicationEvent*>(&message))
                return std::string("mwi ") + (mwi->messageWaiting ? "on" : "off") + " primary=" +
                       std::to_string(mwi->IsPrimaryMWIaddress) + " " + RuntimeTest::Narrow(mwi->MsgWtAddress) +
                       (mwi->hasNewMessages ? " new=" + std::to_string(mwi->newMessages) : "");
            if (auto* answer = dynamic_cast<const Msg::CGetMessageWaitingIndicationResponse*>(&message))
                return std::string("answer ") + (answer->state ? "on" : "off") + " request=" +
                       std::to_string(answer->requestId);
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
    bool Notify(const std::string& body, const wchar_t* state = L"active")
    {
        auto notify = LineTest::Notify<Msg::CSignalMWINotificationEvent>(L"message-summary", state,
                                                                          body.empty() ? nullptr : body.c_str());
        return manager->SignalNotificationFilter(&notify);
    }
    std::string Ask(int requestId)
    {
        Msg::CGetMessageWaitingIndicationRequest request;
        request.requestId = requestId;
        manager->OnGetMessageWaitingIndicationRequest(&request);
        std::vector<std::string> trail = Trail();
        return trail.size() == 1 ? trail[0] : "?";
    }
    void Buttons(std::initializer_list<Msg::CZTFFeatureButton> buttons)
    {
        Msg::CCapabilitiesUpdatedEvent caps;
        for (const auto& button : buttons)
            caps.ztfFeatureButtons.Add(button);
        manager->OnMessageReceived(&caps);
    }

    RuntimeTest::CConfigHome config;
    RuntimeTest::CBusCollector bus{Msg::ctREG, Msg::ctVOICEMAIL, Msg::ctSESSION};
    SubscribeTest::CVirtualClock clock;
    CLineFacade facade;
    std::unique_ptr<Control::CMWIManager> manager;
};

TEST_F(MessageWaitingTest, OwnMailboxReportsOnlyChangesAndTheRequestReadsTheLastState)
{
    EXPECT_EQ(Ask(7), "answer off request=7");
    manager->StartSubscription();
    EXPECT_EQ(facade.calls, std::vector<std::string>{"StartSubscription 0"});
    EXPECT_EQ(clock.PeriodOf(27), 32000);
    auto ok = Response(202);
    manager->SignalSubscriptionResponseFilter(&ok);
    EXPECT_EQ(Trail(), std::vector<std::string>{"mwi 0"});
    EXPECT_EQ(clock.ArmedFor(manager->TransactionTimer()), nullptr);

    struct Step {
        std::string body;
        std::vector<std::string> trail;
    };
    const Step steps[] = {
        {Summary("no"), {}}, // the subscribe started from "no"
        {Summary("yes"), {"mwi on primary=1 alice new=2"}},
        {Summary("yes"), {}},
        // A third message while the state stays "yes".
        {"Messages-Waiting: yes\r\nMessage-Account: sip:alice@corp.example\r\nVoice-Message: 3/0\r\n",
         {"mwi on primary=1 alice new=3"}},
        {Summary("no"), {"mwi off primary=1 alice new=2"}},
        {Summary("yes", "sip:voicemail@corp.example", ";kvext=\"alice\""), {"mwi on primary=1 alice new=2"}},
        {"Message-Account: sip:alice@corp.example\r\nMessages-Waiting: maybe\r\n", {"mwi off primary=1 alice"}},
        // Another mailbox that no button names: read, nothing posted.
        {Summary("yes", "sip:bob@corp.example"), {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.body);
        EXPECT_TRUE(Notify(step.body));
        EXPECT_EQ(Trail(), step.trail);
    }
    EXPECT_TRUE(Notify(Summary("yes")));
    Trail();
    EXPECT_EQ(Ask(8), "answer on request=8");
}

TEST_F(MessageWaitingTest, ButtonMailboxesFollowTheCapabilitiesAndReportEveryNotification)
{
    Subscribed();
    const auto kMailbox = Msg::eZTF_FEATURE_BUTTON_TYPE_AUT_MSG_WT;
    Buttons({Button(kMailbox, L"sales"), Button(kMailbox, L"desk"), Button(Msg::eZTF_FEATURE_BUTTON_TYPE_AUTODIAL, L"x"),
             Button(kMailbox, L"help")});
    EXPECT_EQ(manager->GetButtonMailboxes(), (std::vector<Utils::CStringW>{L"sales", L"desk", L"help"}));
    Buttons({});
    EXPECT_EQ(manager->GetButtonMailboxes().size(), 3u);
    Buttons({Button(kMailbox, L"help"), Button(Msg::eZTF_FEATURE_BUTTON_TYPE_AUTODIAL, L"sales")});
    EXPECT_EQ(manager->GetButtonMailboxes(), std::vector<Utils::CStringW>{L"help"});

    EXPECT_TRUE(Notify(Summary("yes", "sip:help@corp.example")));
    EXPECT_EQ(Trail(), std::vector<std::string>{"mwi on primary=0 help"});
    EXPECT_TRUE(Notify(Summary("yes", "sip:help@corp.example")));
    EXPECT_EQ(Trail(), std::vector<std::string>{"mwi on primary=0 help"});
    EXPECT_EQ(Ask(3), "answer on request=3");
    EXPECT_TRUE(Notify(Summary("yes", "sip:sales@corp.example")));
    EXPECT_TRUE(Trail().empty());
}

// A server that notifies without a subscription is heard for the own mailbox only; a body without
// an account (RFC 3842 makes it optional) is the mailbox's own.
TEST_F(MessageWaitingTest, UnsolicitedSummariesOfTheOwnMailboxAreReportedAndEmptyBodiesPostNothing)
{
    EXPECT_TRUE(Notify(Summary("yes", "sip:bob@corp.example")));
    EXPECT_TRUE(Trail().empty());
    EXPECT_TRUE(Notify(Summary("yes")));
    EXPECT_EQ(Trail(), std::vector<std::string>{"mwi on primary=1 alice new=2"});
    EXPECT_TRUE(Notify(Summary("yes")));
    EXPECT_TRUE(Trail().empty());
    EXPECT_TRUE(Notify("Messages-Waiting: no\r\nVoice-Message: 0/2\r\n"));
    EXPECT_EQ(Trail(), std::vector<std::string>{"mwi off primary=1  new=0"});
    EXPECT_EQ(Ask(4), "answer off request=4");
    EXPECT_FALSE(Notify(""));
    EXPECT_FALSE(Notify("Voice-Message: 1/0\r\n"));
    EXPECT_TRUE(Trail().empty());

    // "terminated" while subscribed: ended without a message-waiting event, resubscribed later.
    Subscribed();
    EXPECT_FALSE(Notify(Summary("yes"), L"terminated"));
    EXPECT_TRUE(Trail().empty());
    EXPECT_EQ(manager->GetNumOutboundSubscriptions(), 0);
    EXPECT_NE(clock.ArmedFor(manager->ResubscriptionTimer()), nullptr);
    clock.Advance(40000);
    EXPECT_EQ(facade.calls, std::vector<std::string>{"StartSubscription 0"});
}

TEST_F(MessageWaitingTest, SubscribeAnswersAndTheEndOfTheSubscription)
{
    struct Case {
        int code;
        std::vector<std::string> trail;
        bool retried;
    };
    const Case cases[] = {
        {423, {}, false}, {408, {"mwi 2"}, true}, {503, {"mwi 2"}, true}, {403, {"mwi 2"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        NewManager();
        manager->StartSubscription();
        facade.calls.clear();
        auto response = Response(c.code, 7200);
        EXPECT_TRUE(manager->SignalSubscriptionResponseFilter(&response));
        EXPECT_EQ(Trail(), c.trail);
        if (c.code == 423) {
            EXPECT_EQ(facade.calls, std::vector<std::string>{"StartSubscription 9"});
            EXPECT_EQ(manager->GetDuration(), 7200);
        }
        EXPECT_EQ(clock.ArmedFor(manager->ResubscriptionTimer()) != nullptr, c.retried);
    }

    // Logoff: the unsubscription's answer ends it and clears message waiting.
    Settings()->SetParameter(Config::eOutboundSubscriptionRequestDuration, 3600);
    NewManager();
    Subscribed();
    Notify(Summary("yes"));
    Trail();
    EXPECT_TRUE(manager->EndSubscription());
    EXPECT_EQ(facade.calls, std::vector<std::string>{"StartUnsubscription 9"});
    auto answer = Response(200);
    manager->SignalSubscriptionResponseFilter(&answer);
    EXPECT_EQ(Trail(), (std::vector<std::string>{"mwi 2", "mwi off primary=-1 "}));
    EXPECT_FALSE(manager->IsMessageWaiting());
    EXPECT_EQ(manager->GetRegistrationState(), 0);

    // Nothing to unsubscribe.
    EXPECT_TRUE(manager->EndSubscription());
    EXPECT_EQ(Trail(), std::vector<std::string>{"mwi 2"});

    // The unsubscription cannot be sent: reported, dropped, no message-waiting event.
    Subscribed();
    facade.unsubscribeResults = {1, 1, 1};
    manager->EndSubscription();
    EXPECT_EQ(Trail(), std::vector<std::string>{"mwi 3"});
    EXPECT_EQ(manager->GetNumOutboundSubscriptions(), 0);
}

} // namespace
