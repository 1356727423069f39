// The instant-message sessions on a recording facade: pager-mode texts each on a line of their
// own, their answers matched by line and failures reported with the mapped codes, a line released
// when its MESSAGE cannot be sent, and the session-mode form that needs its line first.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "manager/session/IMSession.h"
#include "manager/session/NumberFormatTable.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/SessionObservers.h"
#include "message/signal/SignalMessages.h"

namespace {

// Lines from 1 on; records every MESSAGE as "line text page|session"; SendMsg answers sendResult.
class CMessageFacade : public SessionTest::CLineFacade {
public:
    int SendMsg(Utils::CStringW text, Utils::CStringW remoteUser, unsigned int line, bool page) override
    {
        sent.push_back(std::to_string(line) + " " + RuntimeTest::Narrow(text) + " to " +
                       RuntimeTest::Narrow(remoteUser) + (page ? " page" : " session"));
        return sendResult;
    }
    // The plain form of an address: no scheme, brackets or URI parameters; a port stays.
    Utils::CStringW GetURLFromSIPURL(Utils::CStringW url, bool) override
    {
        std::wstring text = static_cast<const wchar_t*>(url);
        if (const size_t open = text.find(L'<'); open != std::wstring::npos)
            text = text.substr(open + 1, text.find(L'>') - open - 1);
        if (const size_t colon = text.find(L':'); colon != std::wstring::npos && text.compare(0, 3, L"sip") == 0)
            text = text.substr(colon + 1);
        return Utils::CStringW(text.substr(0, text.find(L';')).c_str());
    }
    std::vector<std::string> sent;
    int sendResult = 0;
};

class CHelper : public Control::ISessionHelper {
public:
    explicit CHelper(ISignalInterface* signal) : m_pSignal(signal) {}
    ISignalInterface* GetSignalingInterface() override { return m_pSignal; }
    Media::IMediaManager* GetMediaManager() override { return nullptr; }
    bool IsKelvaneEnvironment() const override { return true; }
    bool GetActiveSessions(Control::CBaseSession*) override { return false; }
    int GetNumBasicCallSessions() override { return 0; }

private:
    ISignalInterface* m_pSignal;
};

class CFailures : public Control::ISessionObserver {
public:
    void MessageFailed(const Control::CBaseSession& session, int code) override
    {
        failures.push_back({session.GetSessionID(), code});
    }
    std::vector<std::pair<int, int>> failures;
};

Msg::CSignalIMResponseEvent Answer(int line, int code)
{
    Msg::CSignalIMResponseEvent answer;
    answer.lineId = line;
    answer.responseCode = code;
    return answer;
}

class IMSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.ok);
        Config::CConfigurationManager::Instance()->SetParameter(Config::eSipUserAccount, L"sip:alice@example.com");
    }

    RuntimeTest::CConfigHome home;
    CMessageFacade facade;
    CHelper helper{&facade};
    CFailures observer;
};

TEST_F(IMSessionTest, PagerModeSendsEachTextOnItsOwnLineAndMatchesAnswersByLine)
{
    Control::CIMPagerModeSession session(&observer, &helper, L"sip:bob@example.com", L"\"Bob\"");
    EXPECT_EQ(session.GetSessionType(), Control::eSK_OUTGOING_IM);
    EXPECT_EQ(session.Start(), session.GetSessionID());
    EXPECT_EQ(facade.nextLine, 1) << "starting reserves no line";
    ASSERT_TRUE(session.Send(L"hello"));
    ASSERT_TRUE(session.Send(L"are you there?"));
    EXPECT_EQ(facade.sent, (std::vector<std::string>{"1 hello to sip:bob@example.com page",
                                                     "2 are you there? to sip:bob@example.com page"}));
    EXPECT_EQ(session.GetQueuedMessageCount(), 2);
    EXPECT_TRUE(session.HasTheMessage(1));
    EXPECT_FALSE(session.HasTheMessage(3));

    auto ok = Answer(2, 200);
    session.ProcessIMResponse(&ok);
    EXPECT_TRUE(observer.failures.empty());
    EXPECT_FALSE(session.HasTheMessage(2));
    EXPECT_TRUE(session.HasTheMessage(1));

    // Ending keeps what still waits for an answer.
    EXPECT_TRUE(session.End());
    EXPECT_EQ(session.GetQueuedMessageCount(), 1);
}

TEST_F(IMSessionTest, FailedAnswersReportTheMappedCodeOncePerQueuedMessage)
{
    struct Case {
        int sip;
        int expected;
    };
    // The return codes whose texts are "404", "480", "486" and "general failure".
    const Case cases[] = {{404, 45}, {480, 48}, {486, 52}, {503, 47}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sip);
        observer.failures.clear();
        Control::CIMPagerModeSession session(&observer, &helper, L"sip:bob@example.com", L"Bob");
        ASSERT_TRUE(session.Send(L"one"));
        const int line = facade.nextLine - 1;
        auto failed = Answer(line, c.sip);
        session.ProcessIMResponse(&failed);
        EXPECT_EQ(observer.failures, (std::vector<std::pair<int, int>>{{session.GetSessionID(), c.expected}}));
        EXPECT_EQ(session.GetQueuedMessageCount(), 0);
    }
    // Two messages that went out on the same line id: both removed and both reported.
    observer.failures.clear();
    Control::CIMPagerModeSession session(&observer, &helper, L"sip:bob@example.com", L"Bob");
    facade.nextLine = 7;
    ASSERT_TRUE(session.Send(L"a"));
    facade.nextLine = 7;
    ASSERT_TRUE(session.Send(L"b"));
    auto busy = Answer(7, 486);
    session.ProcessIMResponse(&busy);
    EXPECT_EQ(observer.failures.size(), 2u);
    EXPECT_EQ(session.GetQueuedMessageCount(), 0);

    // A message never answered times out with its own code.
    ASSERT_TRUE(session.Send(L"c"));
    session.OnTimeoutIMMessage(facade.nextLine - 1);
    EXPECT_EQ(observer.failures.back().second, Control::CIMPagerModeSession::kTimedOutCode);
}

TEST_F(IMSessionTest, SendingThatFailsLeavesNoLineReservedAndQueuesNothing)
{
    Control::CIMPagerModeSession session(&observer, &helper, L"sip:bob@example.com", L"Bob");
    facade.sendResult = 1;
    EXPECT_FALSE(session.Send(L"lost"));
    EXPECT_EQ(facade.endedLines, std::vector<int>{1});
    EXPECT_EQ(session.GetQueuedMessageCount(), 0);
    EXPECT_TRUE(observer.failures.empty());

    // No line to be had: the previous line number stays.
    facade.sendResult = 0;
    ASSERT_TRUE(session.Send(L"kept"));
    facade.nextLine = -1;
    EXPECT_FALSE(session.Send(L"no line"));
    EXPECT_EQ(session.GetUALineID(), 2);
    EXPECT_EQ(facade.sent.size(), 2u);
}

TEST_F(IMSessionTest, StartNeedsAnObserverAndTheSessionFormNeedsItsLine)
{
    Control::CIMPagerModeSession orphan(nullptr, &helper, L"sip:bob@example.com", L"Bob");
    EXPECT_EQ(orphan.Start(), -1);

    Control::CIMSession session(&helper, L"sip:bob@example.com", L"Bob");
    EXPECT_FALSE(session.Send(L"too early"));
    EXPECT_TRUE(facade.sent.empty());
    EXPECT_EQ(session.Start(), session.GetSessionID());
    ASSERT_TRUE(session.Send(L"inside"));
    EXPECT_EQ(facade.sent, std::vector<std::string>{"1 inside to sip:bob@example.com session"});
    EXPECT_FALSE(session.HasTheMessage(1));

    // The incoming form takes the line of the received MESSAGE as its line and an id of its own.
    Control::CIMPagerModeSession incoming(&observer, &helper, L"sip:alice@example.com", L"sip:bob@example.com", 42,
                                          L"Bob");
    EXPECT_NE(incoming.GetSessionID(), 42);
    EXPECT_EQ(incoming.GetUALineID(), 42);
    EXPECT_EQ(incoming.GetSessionType(), Control::eSK_INCOMING_IM);
}

// The session manager's instant messages over the bus: a create-session request of kind "im", the
// send requests by session and by address, the MESSAGE answers turned into failure events, and a
// message to oneself.
class IMManagerTest : public ::testing::Test {
protected:
    static constexpr int kManagerId = 1;

    void SetUp() override
    {
        ASSERT_TRUE(home.ok);
        Config::CConfigurationManager::Instance()->SetParameter(Config::eSipUserAccount, L"sip:alice@example.com");
        Config::CConfigurationManager::Instance()->SetParameter(Config::eEnableIM, true);
        collector = std::make_unique<RuntimeTest::CBusCollector>(std::initializer_list<int>{Msg::ctSESSION});
        manager = std::make_unique<Control::CSessionManager>(kManagerId);
        ASSERT_TRUE(manager->Initialize(L"alice", &facade, &media, &features, &list, L"example.com",
                                        collector->QueueId(), nullptr));
        ASSERT_TRUE(manager->Start(false));
        Msg::CLoginStatusEvent login;
        login.registered = true;
        manager->OnMessageReceived(&login);
    }
    void TearDown() override
    {
        manager.reset();
        list.RemoveAll();
        collector.reset();
        Control::CNumberFormatTable::Instance().Terminate();
        CCoreMsgManager::Destroy();
    }
    // The answer to a create-session request of kind "im" for the address: its code and session.
    std::pair<int, int> Create(const wchar_t* address)
    {
        const size_t before = collector->Of<Msg::CCreateSessionResponse>().size();
        Msg::CCreateSessionRequest create;
        create.mediaType = L"im";
        create.remoteAddress = address;
        create.sourceQueueId = collector->QueueId();
        create.requestId = 40;
        manager->OnMessageReceived(&create);
        collector->WaitUntil([before](const auto& messages) {
            size_t n = 0;
            for (const auto& message : messages)
                n += dynamic_cast<const Msg::CCreateSessionResponse*>(message.get()) != nullptr ? 1 : 0;
            return n > before;
        });
        const auto responses = collector->Of<Msg::CCreateSessionResponse>();
        if (responses.size() <= before)
            return {-1, -1};
        return {responses.back().statusCode, responses.back().connectionId};
    }
    // Waits until the bus has brought that many messages of the class.
    template <class T>
    void CountOf(size_t count)
    {
        collector->WaitUntil([count](const auto& messages) {
            size_t n = 0;
            for (const auto& message : messages)
                n += dynamic_cast<const T*>(message.get()) != nullptr ? 1 : 0;
            return n >= count;
        });
    }
    std::vector<Msg::CIMMessageFailedEvent> Failures(size_t count)
    {
        collector->WaitUntil([count](const auto& messages) {
            size_t n = 0;
            for (const auto& message : messages)
                n += dynamic_cast<const Msg::CIMMessageFailedEvent*>(message.get()) != nullptr ? 1 : 0;
            return n >= count;
        });
        return collector->Of<Msg::CIMMessageFailedEvent>();
    }

    RuntimeTest::CConfigHome home;
    std::unique_ptr<RuntimeTest::CBusCollector> collector;
    CMessageFacade facade;
    SessionTest::CFakeMediaManager media;
    Control::CFeatureManagerStandIn features;
    Control::CSessionList list;
    std::unique_ptr<Control::CSessionManager> manager;
};

TEST_F(IMManagerTest, PagerSessionSendsEachTextOnItsOwnLineAndReportsFailedAnswers)
{
    const auto [code, session] = Create(L"sip:bob@example.com");
    ASSERT_EQ(code, 0);
    EXPECT_EQ(list.GetNumIMSessions(), 1);
    for (const wchar_t* text : {L"one", L"two", L"three", L"four"}) {
        Msg::CSendIMMessageRequest send;
        send.connectionId = session;
        send.message = text;
        manager->OnMessageReceived(&send);
    }
    EXPECT_EQ(facade.sent, (std::vector<std::string>{"1 one to sip:bob@example.com page", "2 two to sip:bob@example.com page",
                                                     "3 three to sip:bob@example.com page",
                                                     "4 four to sip:bob@example.com page"}));
    // 200, 404, 480 and 486 come back; the three failures are reported with their mapped codes.
    const int answers[][2] = {{1, 200}, {2, 404}, {3, 480}, {4, 486}};
    for (const auto& answer : answers) {
        auto event = Answer(answer[0], answer[1]);
        manager->OnMessageReceived(&event);
    }
    const auto failures = Failures(3);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].errorCode, 45);
    EXPECT_EQ(failures[1].errorCode, 48);
    EXPECT_EQ(failures[2].errorCode, 52);
    for (const auto& failure : failures)
        EXPECT_EQ(failure.connectionId, session);
    EXPECT_EQ(manager->EndIMSession(session), 0);
    EXPECT_EQ(list.GetNumIMSessions(), 0);
    EXPECT_EQ(manager->SendIMMessage(session, L"late"), 19);
}

TEST_F(IMManagerTest, MessageToOneselfAndIMSwitchedOffAreRefused)
{
    EXPECT_EQ(Create(L"sip:alice@example.com").first, 18);
    EXPECT_EQ(Create(L"alice").first, 18) << "the user part alone is made a URL in the SIP domain";
    EXPECT_EQ(list.GetNumIMSessions(), 0);
    EXPECT_TRUE(facade.sent.empty());

    // A send to an address goes out on a session that lives for that send only.
    Msg::CSendIMMessageRequest send;
    send.remoteAddress = L"sip:carol@example.com";
    send.message = L"hi";
    manager->OnMessageReceived(&send);
    EXPECT_EQ(facade.sent, std::vector<std::string>{"1 hi to sip:carol@example.com page"});
    EXPECT_EQ(list.GetNumIMSessions(), 0);

    Config::CConfigurationManager::Instance()->SetParameter(Config::eEnableIM, false);
    Control::CSessionManager off(2);
    ASSERT_TRUE(off.Initialize(L"alice", &facade, &media, &features, &list, L"example.com", collector->QueueId(), nullptr));
    Control::CIMSession* none = nullptr;
    EXPECT_EQ(off.StartPagerModeIMSession(L"sip:bob@example.com", L"", &none), 8);
    EXPECT_EQ(off.SendIMMessage(1, L"x"), 8);
    EXPECT_EQ(none, nullptr);
    ASSERT_TRUE(off.Start(false));
    off.OnMessageReceived(&send);
    EXPECT_EQ(facade.sent.size(), 1u) << "a send to an address goes nowhere with IM switched off";
}

// What the bus got of received messages, in order: "incoming <session> <address>" and
// "<session>: <text>".
std::vector<std::string> Received(RuntimeTest::CBusCollector& collector, size_t count,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    std::vector<std::string> out;
    collector.WaitUntil([&](const auto& messages) {
        out.clear();
        for (const auto& message : messages) {
            if (auto* incoming = dynamic_cast<const Msg::CIncomingSessionEvent*>(message.get()))
                out.push_back("incoming " + std::to_string(incoming->connectionId) + " " +
                              RuntimeTest::Narrow(incoming->mediaType) + " " +
                              RuntimeTest::Narrow(incoming->remoteAddress));
            else if (auto* text = dynamic_cast<const Msg::CIMMessageReceivedEvent*>(message.get()))
                out.push_back(std::to_string(text->connectionId) + ": " + RuntimeTest::Narrow(text->message));
        }
        return out.size() >= count;
    }, limit);
    return out;
}

template <class Event>
Event Message(int line, const wchar_t* from, const wchar_t* text)
{
    Event event;
    event.lineId = line;
    event.from = from;
    event.fromName = L"Bob";
    event.to = L"sip:alice@example.com;transport=udp";
    event.text = text;
    return event;
}

// A sender's messages gather in one session; the sender is the plain address, so URI parameters do
// not matter and a port does. A session request from a known sender moves that session to the
// request's line. The user answers on the session.
TEST_F(IMManagerTest, ReceivedMessagesGatherInTheSessionOfTheirSender)
{
    auto first = Message<Msg::CSignalPageMessageEvent>(5, L"sip:bob@example.com;transport=udp", L"hello");
    manager->OnMessageReceived(&first);
    ASSERT_EQ(list.GetNumIMSessions(), 1);
    const int bobId = list.m_aIMSessions[0]->GetSessionID();
    auto again = Message<Msg::CSignalPageMessageEvent>(6, L"<sip:bob@example.com>", L"again");
    manager->OnMessageReceived(&again);
    EXPECT_EQ(again.lineId, bobId) << "the event names the session it joined";
    auto otherPort = Message<Msg::CSignalPageMessageEvent>(7, L"sip:bob@example.com:5070", L"from elsewhere");
    manager->OnMessageReceived(&otherPort);
    ASSERT_EQ(list.GetNumIMSessions(), 2);
    const int portId = list.m_aIMSessions[1]->GetSessionID();
    auto opening = Message<Msg::CSignalIncomingIMSessionEvent>(9, L"sip:bob@example.com", L"let us talk");
    manager->OnMessageReceived(&opening);
    const std::string bob = std::to_string(bobId);
    const std::string port = std::to_string(portId);
    EXPECT_EQ(Received(*collector, 6),
              (std::vector<std::string>{"incoming " + bob + " im bob@example.com", bob + ": hello", bob + ": again",
                                        "incoming " + port + " im bob@example.com:5070", port + ": from elsewhere",
                                        bob + ": let us talk"}));
    ASSERT_EQ(list.GetNumIMSessions(), 2);
    Control::CIMSession* session = list.FindIMSession(bobId, false);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetUALineID(), 9);
    EXPECT_EQ(facade.endedLines, std::vector<int>{}) << "a pager session's move ends no line";

    // The reply goes to the sender's plain address on a line of its own.
    EXPECT_EQ(manager->SendIMMessage(bobId, L"hi bob"), 0);
    EXPECT_EQ(facade.sent, std::vector<std::string>{"1 hi bob to bob@example.com page"});

    manager->OnIMSessionEnded(*session);
    EXPECT_EQ(list.GetNumIMSessions(), 1);
    EXPECT_EQ(list.FindIMSession(bobId, false), nullptr);
}

// The line of a received MESSAGE may carry the number of a call's session id: the IM session takes
// an id of its own, so that ending the call, or the conversation, reaches the right session.
TEST_F(IMManagerTest, AReceivedMessageOnALineNumberedLikeACallGetsAnIdOfItsOwn)
{
    auto* call = new SessionTest::CFakeCall(&facade, eSS_ACTIVE, 2);
    list.m_aCallSessions.Add(call);
    const int callId = call->GetSessionID();
    auto page = Message<Msg::CSignalPageMessageEvent>(callId, L"sip:bob@example.com", L"hello");
    manager->OnMessageReceived(&page);
    ASSERT_EQ(list.GetNumIMSessions(), 1);
    const int imId = list.m_aIMSessions[0]->GetSessionID();
    EXPECT_NE(imId, callId);
    EXPECT_EQ(list.m_aIMSessions[0]->GetUALineID(), callId);

    EXPECT_EQ(manager->EndSession(callId), 0);
    EXPECT_EQ(list.FindCallSession(callId, false), nullptr);
    ASSERT_NE(list.FindIMSession(imId, false), nullptr) << "the conversation outlives the call";
    EXPECT_EQ(manager->SendIMMessage(imId, L"still here"), 0);
}

// An end request naming an IM session ends that conversation: answered 0 and announced, after which
// the session is gone; another line's IM session is not this manager's to end.
TEST_F(IMManagerTest, EndRequestEndsAnIMSession)
{
    auto page = Message<Msg::CSignalPageMessageEvent>(5, L"sip:bob@example.com", L"hello");
    manager->OnMessageReceived(&page);
    ASSERT_EQ(list.GetNumIMSessions(), 1);
    const int imId = list.m_aIMSessions[0]->GetSessionID();
    SessionTest::CLineFacade otherLine;
    CHelper otherHelper(&otherLine);
    auto* foreign = new Control::CIMPagerModeSession(nullptr, &otherHelper, L"sip:carol@example.com", L"");
    list.m_aIMSessions.Add(foreign);

    const auto end = [&](int sessionId, int requestId) {
        Msg::CEndSessionRequest request;
        request.connectionId = sessionId;
        request.sourceQueueId = collector->QueueId();
        request.requestId = requestId;
        manager->OnMessageReceived(&request);
        collector->WaitUntil([requestId](const auto& messages) {
            for (const auto& m : messages)
                if (auto* r = dynamic_cast<const Msg::CEndSessionResponse*>(m.get()); r && r->requestId == requestId)
                    return true;
            return false;
        });
        for (const auto& response : collector->Of<Msg::CEndSessionResponse>())
            if (response.requestId == requestId)
                return response.statusCode;
        return -1;
    };
    EXPECT_EQ(end(foreign->GetSessionID(), 1), 19);
    EXPECT_EQ(end(imId, 2), 0);
    EXPECT_EQ(list.FindIMSession(imId, false), nullptr);
    EXPECT_EQ(end(imId, 3), 19);
    CountOf<Msg::CSessionEndedEvent>(1);
    const auto ended = collector->Of<Msg::CSessionEndedEvent>();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].connectionId, imId);
    EXPECT_EQ(list.GetNumIMSessions(), 1);
}

// Every new sender would add a session for good: 100 are kept, and each sender past that ends the
// session idle longest with its session-ended event. A sender who wrote again is not idle.
TEST_F(IMManagerTest, ReceivedSessionsAreKeptToAHundredTheIdlestEndingFirst)
{
    const auto from = [](int i) { return L"sip:user" + std::to_wstring(i) + L"@example.com"; };
    std::vector<int> ids;
    for (int i = 0; i < 100; ++i) {
        const std::wstring sender = from(i);
        auto page = Message<Msg::CSignalPageMessageEvent>(1000 + i, sender.c_str(), L"hi");
        manager->OnMessageReceived(&page);
        ids.push_back(list.m_aIMSessions[static_cast<unsigned int>(i)]->GetSessionID());
    }
    ASSERT_EQ(list.GetNumIMSessions(), 100);
    // The first sender speaks again: the second is now the one idle longest.
    const std::wstring firstSender = from(0);
    auto again = Message<Msg::CSignalPageMessageEvent>(2000, firstSender.c_str(), L"me again");
    manager->OnMessageReceived(&again);
    for (int i = 100; i < 150; ++i) {
        const std::wstring sender = from(i);
        auto page = Message<Msg::CSignalPageMessageEvent>(1000 + i, sender.c_str(), L"hi");
        manager->OnMessageReceived(&page);
    }
    EXPECT_EQ(list.GetNumIMSessions(), 100);
    EXPECT_NE(list.FindIMSession(ids[0], false), nullptr);
    std::vector<int> expected(ids.begin() + 1, ids.begin() + 51);
    CountOf<Msg::CSessionEndedEvent>(50);
    std::vector<int> ended;
    for (const auto& event : collector->Of<Msg::CSessionEndedEvent>())
        ended.push_back(event.connectionId);
    EXPECT_EQ(ended, expected);
    for (int id : expected)
        EXPECT_EQ(list.FindIMSession(id, false), nullptr);
}

// Messages while the session manager is stopped, or with IM switched off, leave no session and
// tell nobody.
TEST_F(IMManagerTest, ReceivedMessagesAreDroppedWhileStoppedOrSwitchedOff)
{
    manager->Stop(false);
    auto page = Message<Msg::CSignalPageMessageEvent>(5, L"sip:bob@example.com", L"anyone?");
    manager->OnMessageReceived(&page);
    auto opening = Message<Msg::CSignalIncomingIMSessionEvent>(6, L"sip:bob@example.com", L"anyone?");
    manager->OnMessageReceived(&opening);

    Config::CConfigurationManager::Instance()->SetParameter(Config::eEnableIM, false);
    Control::CSessionManager off(2);
    ASSERT_TRUE(off.Initialize(L"alice", &facade, &media, &features, &list, L"example.com", collector->QueueId(), nullptr));
    ASSERT_TRUE(off.Start(false));
    off.OnMessageReceived(&page);
    off.OnMessageReceived(&opening);
    EXPECT_EQ(list.GetNumIMSessions(), 0);
    EXPECT_TRUE(Received(*collector, 1, std::chrono::milliseconds(300)).empty());
}

} // namespace
