// The instant-message sessions on a recording facade: pager-mode texts each on a line of their
// own, their answers matched by line and failures reported with the mapped codes, a line released
// when its MESSAGE cannot be sent, and the session-mode form that needs its line first.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "manager/session/IMSession.h"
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

    // The incoming form takes the line of the received MESSAGE as its id and its line.
    Control::CIMPagerModeSession incoming(&observer, &helper, L"sip:alice@example.com", L"sip:bob@example.com", 42,
                                          L"Bob");
    EXPECT_EQ(incoming.GetSessionID(), 42);
    EXPECT_EQ(incoming.GetUALineID(), 42);
    EXPECT_EQ(incoming.GetSessionType(), Control::eSK_INCOMING_IM);
}

} // namespace
