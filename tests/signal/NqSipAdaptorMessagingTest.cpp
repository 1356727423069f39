#include <gtest/gtest.h>

#include "../config/ConfigTestSupport.h"
#include "config/ConfigParameters.h"

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "SignalTestSupport.h"
#include "adaptor/signal/nqsip/UAEventHandler.h"
#include "message/signal/SignalMessages.h"

namespace {

using signaltest::Dispatch;
using signaltest::S;

// Keeps a copy of every event the handler reports.
class CEventCopies : public IUAEventHandlerObserver, public IUAAdaptorHelper {
public:
    CEventCopies()
    {
        m_User.m_Account.m_strUserName = L"sip:alice@corp.example";
        m_User.m_ConfigData.m_Servers.Add(Utils::CTransportAddress(Utils::CStringW(L"10.0.0.5"), 5060));
    }
    void OnSipSignalEvent(Msg::CSignalBaseEvent* event) override { events.emplace_back(event->Clone()); }
    void OnRawSipMessageSent(const char*, int, const char*, unsigned short) override {}
    void OnRawSipMessageReceived(const char*, int, const char*, unsigned short) override {}
    CUAUserInformation* GetUserInformation() override { return &m_User; }
    int GetRegistrationState() override { return 5; }
    IUAEventHandlerObserver* GetUAEventHandlerObserver() override { return this; }

    template <class T>
    T* Last()
    {
        return events.empty() ? nullptr : dynamic_cast<T*>(events.back().get());
    }

    std::vector<std::unique_ptr<Msg::CBaseMessage>> events;

private:
    CUAUserInformation m_User;
};

// Instant messages on or off in the user's configuration, for as long as it lives.
struct InstantMessages : ConfigTest::CScopedSetting {
    explicit InstantMessages(bool on) : CScopedSetting(Config::eEnableIM, on ? L"1" : L"0") {}
};

// With instant messages off nothing would show a MESSAGE: it is refused on its line (405) and
// reaches no one above.
TEST(UAEventHandlerMessagingTest, MessagesGoNowhereWhileInstantMessagesAreOff)
{
    InstantMessages off(false);
    CEventCopies copies;
    CUAEventHandler handler(&copies, &copies, 3);
    const char* payload = "lineSetName=L1&lineNumber=6&from=sip:bob@corp.example&to=sip:alice@corp.example";
    for (const char* name : {"PAGE_MESSAGE", "INCOMING_IMSESSION"}) {
        copies.events.clear();
        EXPECT_EQ(Dispatch(handler, name, payload), 1) << name;
        EXPECT_TRUE(copies.events.empty()) << name;
    }
}

TEST(UAEventHandlerMessagingTest, MessageEventsCarryReducedAddressesAndTheirLine)
{
    InstantMessages on(true);
    CEventCopies copies;
    CUAEventHandler handler(&copies, &copies, 3);
    struct {
        const char* name;
        int type;
    } cases[] = {
        {"INCOMING_IMSESSION", Msg::CSignalIncomingIMSessionEvent::kMessageType},
        {"SESSION_MESSAGE", Msg::CSignalSessionMessageEvent::kMessageType},
        {"PAGE_MESSAGE", Msg::CSignalPageMessageEvent::kMessageType},
    };
    // The body cannot be fetched here (no line library): the text stays empty, the event still goes.
    const char* payload = "lineSetName=L1&lineNumber=6&from=sip:bob@corp.example:5070;transport=tcp"
                          "&fromName=Bob&to=sips:alice@corp.example&attachments=text/html:3:5";
    for (auto& c : cases) {
        copies.events.clear();
        EXPECT_EQ(Dispatch(handler, c.name, payload), 1) << c.name;
        ASSERT_EQ(copies.events.size(), 1u) << c.name;
        auto* event = dynamic_cast<Msg::CSignalLineEvent*>(copies.events[0].get());
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->messageType, c.type);
        EXPECT_EQ(event->messageCategory, Msg::ctSIG);
        EXPECT_EQ(event->targetId, 3);
        EXPECT_EQ(event->lineId, 6);
        EXPECT_EQ(S(event->lineSetName), L"L1");
        // The three classes have the same fields under the same names.
        const Utils::CStringW *from = nullptr, *fromName = nullptr, *to = nullptr, *text = nullptr;
        if (auto* e = dynamic_cast<Msg::CSignalIncomingIMSessionEvent*>(event))
            from = &e->from, fromName = &e->fromName, to = &e->to, text = &e->text;
        if (auto* e = dynamic_cast<Msg::CSignalSessionMessageEvent*>(event))
            from = &e->from, fromName = &e->fromName, to = &e->to, text = &e->text;
        if (auto* e = dynamic_cast<Msg::CSignalPageMessageEvent*>(event))
            from = &e->from, fromName = &e->fromName, to = &e->to, text = &e->text;
        ASSERT_NE(from, nullptr) << c.name;
        EXPECT_EQ(S(*from), L"bob@corp.example") << c.name;
        EXPECT_EQ(S(*fromName), L"Bob");
        EXPECT_EQ(S(*to), L"alice@corp.example");
        EXPECT_TRUE(text->IsEmpty());
    }

    copies.events.clear();
    EXPECT_EQ(Dispatch(handler, "IM_RESPONSE", "lineSetName=L1&lineNumber=6&responseCode=404&reason=Not Found"), 1);
    auto* response = copies.Last<Msg::CSignalIMResponseEvent>();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->responseCode, 404);
    EXPECT_EQ(S(response->reason), L"Not Found");
    EXPECT_EQ(response->lineId, 6);

    // The INFO event handed in from outside reaches the observer unchanged.
    copies.events.clear();
    Msg::CSignalRemoteInfoEvent info;
    info.lineId = 9;
    EXPECT_EQ(handler.SendData(&info), 1);
    ASSERT_NE(copies.Last<Msg::CSignalRemoteInfoEvent>(), nullptr);
    EXPECT_EQ(copies.Last<Msg::CSignalRemoteInfoEvent>()->lineId, 9);
}

TEST(UAEventHandlerMessagingTest, UnusablePayloadsReportNothing)
{
    CEventCopies copies;
    CUAEventHandler handler(&copies, &copies, 3);
    for (const char* name : {"INCOMING_IMSESSION", "SESSION_MESSAGE", "PAGE_MESSAGE", "IM_RESPONSE",
                             "CONTROL_MAKE_CALL", "CONTROL_ANSWER_CALL", "CONTROL_HOLD_CALL", "CONTROL_RESUME_CALL",
                             "CONTROL_SS_CONFERENCE"}) {
        std::string n = name;
        EXPECT_EQ(handler.ProcessEvent(n.data(), 3002, nullptr, 0), 0) << name;
        EXPECT_EQ(Dispatch(handler, name, ""), 0) << name;
    }
    EXPECT_TRUE(copies.events.empty());
}

TEST(UAEventHandlerMessagingTest, ControlRequestsFromTheUsersDomainOrItsServer)
{
    CEventCopies copies;
    CUAEventHandler handler(&copies, &copies, 3);
    const std::string fromUser = "&from=url=sip:alice@corp.example;tag=1&to=sip:alice@corp.example";
    const std::string fromServer = "&from=sip:callcontrol@10.0.0.5:5060&to=sip:alice@corp.example";

    EXPECT_EQ(Dispatch(handler, "CONTROL_MAKE_CALL",
                       ("url=sip:2001@pbx&remoteAddress=sip:2001@pbx.corp.example:5060;user=phone"
                        "&lineSetName=L1&lineNumber=2" + fromServer).c_str()),
              1);
    auto* make = copies.Last<Msg::CSignalControlMakeCallEvent>();
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(S(make->remoteAddress), L"2001@pbx.corp.example");
    EXPECT_EQ(make->lineId, 2);
    EXPECT_EQ(make->messageCategory, Msg::ctSIG);
    // The call server names itself in the user's domain, in any case, with or without a port.
    for (const char* from : {"&from=sip:callserver@corp.example", "&from=sip:CallServer@CORP.Example:5060;tag=9"}) {
        copies.events.clear();
        EXPECT_EQ(Dispatch(handler, "CONTROL_MAKE_CALL",
                           (std::string("remoteAddress=sip:2001@pbx&lineSetName=L1&lineNumber=2") + from).c_str()),
                  1)
            << from;
    }

    struct {
        const char* name;
        int type;
    } controlled[] = {
        {"CONTROL_ANSWER_CALL", Msg::CSignalControlAnswerCallEvent::kMessageType},
        {"CONTROL_HOLD_CALL", Msg::CSignalControlHoldCallEvent::kMessageType},
        {"CONTROL_RESUME_CALL", Msg::CSignalControlResumeCallEvent::kMessageType},
    };
    for (auto& c : controlled) {
        copies.events.clear();
        EXPECT_EQ(Dispatch(handler, c.name, ("lineSetName=L1&lineNumber=3&controlledLineID=1" + fromUser).c_str()), 1);
        ASSERT_EQ(copies.events.size(), 1u) << c.name;
        EXPECT_EQ(copies.events[0]->messageType, c.type);
        int controlledLine = -2;
        if (auto* e = dynamic_cast<Msg::CSignalControlAnswerCallEvent*>(copies.events[0].get()))
            controlledLine = e->controlledLineId;
        if (auto* e = dynamic_cast<Msg::CSignalControlHoldCallEvent*>(copies.events[0].get()))
            controlledLine = e->controlledLineId;
        if (auto* e = dynamic_cast<Msg::CSignalControlResumeCallEvent*>(copies.events[0].get()))
            controlledLine = e->controlledLineId;
        EXPECT_EQ(controlledLine, 1) << c.name;
    }
    // Without a controlled line the field keeps its "none".
    copies.events.clear();
    EXPECT_EQ(Dispatch(handler, "CONTROL_HOLD_CALL", ("lineSetName=L1&lineNumber=3" + fromUser).c_str()), 1);
    ASSERT_NE(copies.Last<Msg::CSignalControlHoldCallEvent>(), nullptr);
    EXPECT_EQ(copies.Last<Msg::CSignalControlHoldCallEvent>()->controlledLineId, -1);

    copies.events.clear();
    EXPECT_EQ(Dispatch(handler, "CONTROL_SS_CONFERENCE",
                       ("url=sip:conf@pbx&lineAppearanceId=4&remoteAddress=sip:conf@pbx.corp.example:5060"
                        "&lineSetName=L1&lineNumber=5&targetCallId=abc@h&targetLocalTag=lt&targetRemoteTag=rt" +
                        fromServer).c_str()),
              1);
    auto* conference = copies.Last<Msg::CSignalControlSSConferenceEvent>();
    ASSERT_NE(conference, nullptr);
    // Copied as it came, port included.
    EXPECT_EQ(S(conference->remoteAddress), L"sip:conf@pbx.corp.example:5060");
    EXPECT_EQ(conference->lineAppearanceId, 4);
    EXPECT_EQ(S(conference->targetCallId), L"abc@h");
    EXPECT_EQ(S(conference->targetLocalTag), L"lt");
    EXPECT_EQ(S(conference->targetRemoteTag), L"rt");

    // Anyone else, and a request without a sender, drives no call.
    copies.events.clear();
    for (const char* from : {"&from=sip:mallory@evil.example&to=sip:alice@corp.example",
                             "&from=sip:alice@evil.example", "&from=sip:10.0.0.55", "&to=sip:alice@corp.example",
                             "&from=sip:alice@corp.example.evil.example"}) {
        EXPECT_EQ(Dispatch(handler, "CONTROL_MAKE_CALL",
                           (std::string("remoteAddress=sip:2001@pbx&lineSetName=L1&lineNumber=2") + from).c_str()),
                  0)
            << from;
        EXPECT_EQ(Dispatch(handler, "CONTROL_ANSWER_CALL",
                           (std::string("controlledLineID=1&lineSetName=L1&lineNumber=2") + from).c_str()),
                  0)
            << from;
    }
    EXPECT_TRUE(copies.events.empty());
}

// The account and servers change on the manager's thread (a new login, a failover) while the line
// library's event thread checks who drives the line; under ThreadSanitizer this shows the two never
// touch the settings unguarded, and the check keeps refusing strangers throughout.
TEST(UAEventHandlerMessagingTest, ControllerChecksWhileTheSettingsChange)
{
    CEventCopies copies;
    CUAEventHandler handler(&copies, &copies, 3);
    CUAUserInformation* user = copies.GetUserInformation();
    std::atomic<bool> stop{false};
    std::thread manager([&] {
        for (int round = 0; !stop.load(); ++round) {
            bool first = round % 2 == 0;
            CSipSignalConfigData config;
            config.m_Servers.Add(Utils::CTransportAddress(Utils::CStringW(first ? L"10.0.0.5" : L"10.0.0.6"), 5060));
            config.m_Account.m_strUserName = first ? L"sip:alice@corp.example" : L"sip:bob@corp.example";
            user->SetConfigData(config);
            user->SetAccountInfo(config.m_Account);
        }
    });
    int accepted = 0;
    for (int i = 0; i < 2000; ++i) {
        EXPECT_FALSE(handler.IsAuthorisedController("from=sip:mallory@10.9.9.9", "L1", 2));
        if (handler.IsAuthorisedController("from=sip:alice@corp.example", "L1", 2))
            ++accepted;
        NQSIP::CStr marked("sip:alice@corp.example;kelvane-shared-control");
        handler.IsSharedControl(marked);
    }
    stop = true;
    manager.join();
    EXPECT_GT(accepted, 0) << "the first account was never in place";
    // Once the settings rest, the check answers for the last ones.
    CUAControllerIdentity identity = user->GetControllerIdentity();
    EXPECT_TRUE(identity.ownUrl == L"alice@corp.example" || identity.ownUrl == L"bob@corp.example");
    ASSERT_EQ(identity.serverHosts.size(), 1u);
}

class NqSipAdaptorMessagingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        adaptor = std::make_unique<CNQSIPAdaptor>(&observer, &helper, 2);
        adaptor->GetUserInformation()->m_sSIPPrefix = L"sip:";
    }

    class CQuiet : public ISipSignalObserver {
    public:
        void OnSipSignalEvent(Msg::CSignalBaseEvent*) override {}
        void OnRawSipMessageSent(const char*, int, const char*, unsigned short) override {}
        void OnRawSipMessageReceived(const char*, int, const char*, unsigned short) override {}
    } observer;
    class CHelper : public ISipSignalHelper {
    public:
        bool GetConfigInformation(CSipSignalConfigData&) override { return false; }
        bool GetCurrentUserSIPURI(Utils::CStringW&) override { return false; }
    } helper;
    std::unique_ptr<CNQSIPAdaptor> adaptor;
};

TEST_F(NqSipAdaptorMessagingTest, TargetsGetTheUsersScheme)
{
    struct {
        const wchar_t* prefix;
        const wchar_t* target;
        const wchar_t* completed;
    } cases[] = {
        {L"sip:", L"bob@corp.example", L"sip:bob@corp.example"},
        {L"sips:", L"bob@corp.example", L"sips:bob@corp.example"},
        {L"sips:", L"sip:bob@corp.example", L"sip:bob@corp.example"},
        {L"sip:", L"tel:+15551234", L"tel:+15551234"},
        {L"sip:", L"alice@corp.example;kelvane-shared-control", L"sip:alice@corp.example;kelvane-shared-control"},
        // A port's colon is no scheme's.
        {L"sips:", L"bob@corp.example:5071", L"sips:bob@corp.example:5071"},
        {L"sip:", L"alice@10.0.0.5:5070;kelvane-shared-control", L"sip:alice@10.0.0.5:5070;kelvane-shared-control"},
        {L"sip:", L"10.0.0.5:5070", L"sip:10.0.0.5:5070"},
    };
    for (auto& c : cases) {
        adaptor->GetUserInformation()->m_sSIPPrefix = c.prefix;
        EXPECT_EQ(S(adaptor->CompleteTarget(Utils::CStringW(c.target))), c.completed) << c.target;
    }
}

TEST_F(NqSipAdaptorMessagingTest, FailuresOfTheLineLibraryAreFailures)
{
    // No line library runs here: every request is refused by it, and says so.
    EXPECT_EQ(adaptor->SendMsg(Utils::CStringW(L"hello"), Utils::CStringW(L"bob@corp.example"), 4, true), 1);
    EXPECT_EQ(adaptor->SendMsg(Utils::CStringW(L"hello"), Utils::CStringW(L"bob@corp.example"), 4, false), 1);
    EXPECT_EQ(adaptor->StartSCSession(Utils::CStringW(L"alice@corp.example;kelvane-shared-control")), -1);
    EXPECT_EQ(adaptor->AcceptControlRequest(4, true, 200), 1);
    EXPECT_EQ(adaptor->NotifyController(4, 486, Utils::CStringW(L"Busy Here")), 1);
    EXPECT_EQ(adaptor->SetSessionObserver(4, 5), 1);
    // An address with a line break is refused before anything is built.
    EXPECT_EQ(adaptor->SendMsg(Utils::CStringW(L"hi"), Utils::CStringW(L"bob@corp.example\r\nX-Evil: 1"), 4, true),
              1);
    EXPECT_EQ(adaptor->StartSCSession(Utils::CStringW(L"alice@corp.example\nX: 1")), -1);
}

} // namespace
