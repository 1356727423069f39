// Each signalling manager's session manager under the master signalling manager: session requests
// and timers on the real bus reach the line that their target names, requests are answered to the
// requester with its ids, no request is answered "method not supported", the dialling rules are
// applied once for every line, a forced logoff ends the active line's calls, a failover stops the
// old line's session manager and the new line answers, and without a media manager the lines still
// log in and refuse calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../dial/DialTestSupport.h"
#include "../dial/DialingRulesCases.h"
#include "MsmTestSupport.h"
#include "manager/dial/DialingRulesMgr.h"
#include "manager/session/Sessions.h"
#include "message/APIMessageTypes.h"

using MsmTest::kTwo;
using MsmTest::CMsmWorld;
using namespace Control;

namespace {

// A call carried by one line: it belongs to the session manager whose facade it holds.
class CLineCall : public CCallSession {
public:
    explicit CLineCall(ISignalInterface* signal) { m_pSignalInterface = signal; }
    bool End() override { return true; }
};

// The line's session manager, read once the listener thread has gone idle (Settle).
CSessionManagerLine* LineOf(CMsmWorld& world, int id)
{
    CSignalingManager* sm = world.msm->FindSignalingManager(id);
    return sm != nullptr ? dynamic_cast<CSessionManagerLine*>(sm->GetSessionManager()) : nullptr;
}

// Posts the request with ids to echo and returns the statuses of its answers, in arrival order.
template <class Request, class Response>
std::vector<int> Ask(CMsmWorld& world, Request& request, int requestId)
{
    request.requestId = requestId;
    request.clientId = 900 + requestId;
    world.Post(request);
    world.Settle();
    std::vector<int> statuses;
    for (const Response& response : world.collector.Of<Response>())
        if (response.requestId == requestId) {
            EXPECT_EQ(response.clientId, 900 + requestId);
            statuses.push_back(response.statusCode);
        }
    return statuses;
}

std::vector<int> EndSession(CMsmWorld& world, int target, int sessionId, int requestId)
{
    Msg::CEndSessionRequest request;
    request.targetId = target;
    request.connectionId = sessionId;
    auto statuses = Ask<Msg::CEndSessionRequest, Msg::CEndSessionResponse>(world, request, requestId);
    std::sort(statuses.begin(), statuses.end());
    return statuses;
}

TEST(MsmSessions, RequestsReachTheTargetedLinesAndAreAnsweredWithTheirIds)
{
    // Alternate policy: line 0 is active, line 1 exists but never starts its session manager.
    CMsmWorld world(kTwo);
    world.LoginToActive();
    ASSERT_EQ(world.State(), eMsmActive);
    ASSERT_EQ(world.msm->GetActiveID(), 0);
    ASSERT_NE(LineOf(world, 0), nullptr);
    ASSERT_TRUE(LineOf(world, 0)->IsSessionManagerReady());
    EXPECT_TRUE(LineOf(world, 0)->IsStarted());
    EXPECT_FALSE(LineOf(world, 1)->IsStarted());

    struct Case {
        const char* name;
        int target;
        bool create; // a create-session request, else a hold of an unknown session
        std::vector<int> statuses;
    };
    const Case cases[] = {
        // A create without a media type reaches the started line, which answers it "failed" (1).
        {"create on the active line", Msg::eTargetActiveManager, true, {1}},
        {"create for every line is placed once", Msg::eTargetAllManagers, true, {1}},
        {"create on the stopped line", 1, true, {CSessionManager::kInvalidState}},
        {"hold of an unknown session", Msg::eTargetActiveManager, false, {CSessionManager::kSessionNotFound}},
        {"hold on the stopped line", 1, false, {CSessionManager::kInvalidState}},
        {"hold for every line", Msg::eTargetAllManagers, false,
         {CSessionManager::kInvalidState, CSessionManager::kSessionNotFound}},
    };
    int requestId = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> statuses;
        if (c.create) {
            Msg::CCreateSessionRequest create;
            create.targetId = c.target;
            create.remoteAddress = L"bob";
            statuses = Ask<Msg::CCreateSessionRequest, Msg::CCreateSessionResponse>(world, create, ++requestId);
        } else {
            Msg::CHoldSessionRequest hold;
            hold.targetId = c.target;
            hold.connectionId = 424242;
            statuses = Ask<Msg::CHoldSessionRequest, Msg::CHoldSessionResponse>(world, hold, ++requestId);
        }
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, c.statuses);
    }

    // A call of the active line is ended by it, and only by it.
    auto* call = new CLineCall(world.msm->FindSignalingManager(0)->GetSignalInterface());
    const int callId = call->GetSessionID();
    world.msm->GetSessionList().m_aCallSessions.Add(call);
    EXPECT_EQ(EndSession(world, 1, callId, 30), std::vector<int>{CSessionManager::kSessionNotFound});
    EXPECT_EQ(EndSession(world, Msg::eTargetActiveManager, callId, 31), std::vector<int>{0});
    EXPECT_FALSE(world.msm->GetSessionList().HasCallSessions());
}

// Every request the session manager's table takes, posted as it comes from the interface (default
// fields) to every line: whatever a line answers, it is never 4 "method not supported".
TEST(MsmSessions, NoRequestOfTheDispatchTableIsAnsweredMethodNotSupported)
{
    CMsmWorld world(kTwo);
    world.LoginToActive();
    ASSERT_EQ(world.msm->GetActiveID(), 0);
    int walked = 0;
    int requestId = 5000;
    for (int type = 1; type <= Msg::kLastAPIMessageType; ++type) {
        std::unique_ptr<Msg::CBaseMessage> message(
            Msg::CAPIMessageFactory::CreateMessage(static_cast<Msg::etAPI_MESSAGE_TYPE>(type)));
        auto* request = dynamic_cast<Msg::CBaseRequest*>(message.get());
        if (request == nullptr || !CSessionManager::Handles(request->messageCategory, type))
            continue;
        ++walked;
        SCOPED_TRACE(RuntimeTest::Narrow(request->messageName));
        request->targetId = Msg::eTargetAllManagers;
        request->requestId = ++requestId;
        world.Post(*request);
        world.Settle();
        for (const auto& answer : world.collector.Of<Msg::CBaseResponse>())
            if (answer.requestId == requestId) {
                EXPECT_NE(answer.statusCode, CSessionManager::kMethodNotSupported);
            }
    }
    EXPECT_GE(walked, 20) << "the walk found the table's requests";
}

// The interface's dialling-rules request for every line is answered once, by the active line: code
// 0 with each number as the rules manager makes it, the name copied; once the rules manager has
// been ended the number comes back as it was.
TEST(MsmSessions, DialingRulesAreAppliedOnceForEveryLine)
{
    CMsmWorld world(kTwo);
    world.LoginToActive();
    ASSERT_EQ(world.msm->GetActiveID(), 0);
    const std::string install = world.home.root + "/app";
    std::filesystem::create_directories(install);
    Config::CConfigurationManager::Instance()->SetInstallationPath(DialTest::Wide(install));
    DialTest::SetDialPlan(DialTest::DialPlan());
    const auto ask = [&](const wchar_t* number, int requestId) {
        Msg::CApplyDialingRulesRequest request;
        request.targetId = Msg::eTargetAllManagers;
        request.number = number;
        request.firstName = L"Ada";
        request.lastName = L"Lovelace";
        request.requestId = requestId;
        world.Post(request);
        world.Settle();
        std::vector<Msg::CApplyDialingRulesResponse> answers;
        for (const auto& answer : world.collector.Of<Msg::CApplyDialingRulesResponse>())
            if (answer.requestId == requestId)
                answers.push_back(answer);
        return answers;
    };
    int requestId = 6000;
    // Once the endpoint has ended the rules manager no request makes it again.
    Control::CDialingRulesMgr::Destroy();
    const auto unchanged = ask(L"5550123", ++requestId);
    ASSERT_EQ(unchanged.size(), 1u);
    EXPECT_EQ(unchanged[0].statusCode, 0);
    EXPECT_EQ(DialTest::Narrow(unchanged[0].formattedNumber), "5550123");
    EXPECT_EQ(Control::CDialingRulesMgr::InstanceIfExists(), nullptr);
    Control::CDialingRulesMgr::Reopen();

    for (const DialTest::ManagerCase& c : DialTest::ManagerCaseTable()) {
        if (c.operation != DialTest::kApply)
            continue;
        SCOPED_TRACE(c.name);
        DialTest::SetText(Config::eUserEnableDialingRules, c.enable);
        DialTest::SetText(Config::eEmergencyNumber, c.emergency);
        std::filesystem::remove(install + "/dialingRules.xml");
        if (!c.patternRule.empty())
            std::ofstream(install + "/dialingRules.xml", std::ios::binary)
                << "<dialingRules>" + c.patternRule + "</dialingRules>";
        Control::CDialingRulesMgr* rules = Control::CDialingRulesMgr::Instance();
        ASSERT_NE(rules, nullptr);
        rules->RetrieveDialingRules();
        rules->UpdatePatternMatchRule();
        const auto answers = ask(c.number, ++requestId);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].statusCode, 0);
        EXPECT_EQ(DialTest::Narrow(answers[0].formattedNumber), c.expected);
        EXPECT_TRUE(answers[0].originalNumber == c.number);
        EXPECT_TRUE(answers[0].firstName == L"Ada" && answers[0].lastName == L"Lovelace");
    }

}

TEST(MsmSessions, TimersAndRequestsReachTheSessionManagerOfTheLineTheyName)
{
    CMsmWorld world(kTwo);
    world.LoginToActive();
    ASSERT_EQ(world.msm->GetActiveID(), 0);

    // Each step leaves the last handler reached on each line.
    struct Step {
        const char* name;
        int category;
        int type;
        int target;
        const wchar_t* line0;
        const wchar_t* line1;
    };
    const Step steps[] = {
        {"video confirmation timer for every line", Msg::ctTIMER, CSessionManager::kVideoConfirmationTimerId,
         Msg::eTargetAllManagers, L"OnActiveVideoCOnfirmationTimeout", L"OnActiveVideoCOnfirmationTimeout"},
        {"session error timer for the active line", Msg::ctTIMER, CSessionManager::kSessionErrorTimerId,
         Msg::eTargetActiveManager, L"EndFailedSession", L"OnActiveVideoCOnfirmationTimeout"},
        {"no-digit timer for line 1", Msg::ctTIMER, CSessionManager::kNoDigitsTimerId, 1, L"EndFailedSession",
         L"OnTimeoutNoDigitEntered"},
        {"forwarding timer for line 0", Msg::ctTIMER, CSessionManager::kLocalForwardTimerId, 0,
         L"OnLocalCallFWDTimeOut", L"OnTimeoutNoDigitEntered"},
        // The remote-session manager's resubscription timer is not the session manager's.
        {"resubscription timer of another manager", Msg::ctTIMER, 15, Msg::eTargetAllManagers,
         L"OnLocalCallFWDTimeOut", L"OnTimeoutNoDigitEntered"},
        {"call-session list for line 1", Msg::ctSESSION, Msg::CCallSessionInfoListRequest::kType, 1,
         L"OnLocalCallFWDTimeOut", L"OnRequestCurrentCallSessionList"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.category == Msg::ctTIMER) {
            Msg::CBaseMessage timer;
            timer.messageCategory = Msg::ctTIMER;
            timer.messageType = step.type;
            timer.targetId = step.target;
            timer.clientId = 424242; // a session that does not exist
            CCoreMsgManager::Instance()->PutMessage(&timer, world.msm->GetQueueId());
        } else {
            Msg::CCallSessionInfoListRequest request;
            request.targetId = step.target;
            world.Post(request);
        }
        world.Settle();
        EXPECT_EQ(std::wstring(LineOf(world, 0)->GetSessionManager().LastHandler()), step.line0);
        EXPECT_EQ(std::wstring(LineOf(world, 1)->GetSessionManager().LastHandler()), step.line1);
    }
}

TEST(MsmSessions, LogoffWaitsForTheActiveLinesCallAndAForcedOneEndsIt)
{
    CMsmWorld world;
    world.LoginToActive();
    auto* call = new CLineCall(world.msm->FindSignalingManager(0)->GetSignalInterface());
    const int callId = call->GetSessionID();
    world.msm->GetSessionList().m_aCallSessions.Add(call);

    world.Logoff(/*force=*/false);
    EXPECT_EQ(world.CountOf("LogoffResponse(41)"), 1);
    EXPECT_TRUE(world.msm->GetSessionList().HasCallSessions());

    world.Logoff(/*force=*/true);
    EXPECT_EQ(world.State(), eMsmControllerShutdown);
    EXPECT_FALSE(world.msm->GetSessionList().HasCallSessions()) << "the deactivated line ended its call";
    int ended = 0;
    for (const auto& event : world.collector.Of<Msg::CSessionEndedEvent>())
        ended += event.connectionId == callId && event.targetId == 0 ? 1 : 0;
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(LineOf(world, 0)->IsStarted());
}

TEST(MsmSessions, FailoverStopsTheOldLinesSessionManagerAndTheNewLineAnswers)
{
    // Simultaneous policy: both lines active, line 0 primary.
    CMsmWorld world(kTwo, {{Config::eRegistrationWindow, 2}}, {{Config::eSipRegProxyPolicy, L"simultaneous"}});
    world.Login();
    world.Register(1);
    world.Register(0);
    world.FeatureSet(0);
    ASSERT_EQ(world.msm->GetActiveID(), 0);
    ASSERT_TRUE(LineOf(world, 0)->IsStarted());
    ASSERT_TRUE(LineOf(world, 1)->IsStarted()) << "a secondary runs a started session manager too";

    // A call of line 1: the active line does not know it.
    auto* call = new CLineCall(world.msm->FindSignalingManager(1)->GetSignalInterface());
    const int callId = call->GetSessionID();
    world.msm->GetSessionList().m_aCallSessions.Add(call);
    EXPECT_EQ(EndSession(world, Msg::eTargetActiveManager, callId, 40),
              std::vector<int>{CSessionManager::kSessionNotFound});

    const auto shutdownsBefore = world.collector.Of<Msg::CSignalManagerShutdownEvent>().size();
    Msg::CSignalTransactionTimeoutEvent timeout;
    timeout.targetId = 0;
    world.Post(timeout);
    world.Settle();
    world.FeatureSet(1);
    ASSERT_EQ(world.msm->GetActiveID(), 1);
    EXPECT_FALSE(LineOf(world, 0)->IsStarted());
    EXPECT_TRUE(LineOf(world, 1)->IsStarted());
    const auto shutdowns = world.collector.Of<Msg::CSignalManagerShutdownEvent>();
    ASSERT_EQ(shutdowns.size(), shutdownsBefore + 1);
    EXPECT_EQ(shutdowns.back().targetId, 0);
    EXPECT_EQ(shutdowns.back().managerName, L"session");

    // Requests for the active line now reach line 1, which ends its call.
    EXPECT_EQ(EndSession(world, Msg::eTargetActiveManager, callId, 41), std::vector<int>{0});
    EXPECT_FALSE(world.msm->GetSessionList().HasCallSessions());
}

TEST(MsmSessions, WithoutAMediaManagerTheLinesLogInAndRefuseCalls)
{
    CMsmWorld world;
    world.msm->SetMediaManager(nullptr); // before the login creates the lines
    world.LoginToActive();
    EXPECT_EQ(world.State(), eMsmActive);
    ASSERT_NE(LineOf(world, 0), nullptr);
    EXPECT_FALSE(LineOf(world, 0)->IsSessionManagerReady());
    EXPECT_EQ(LineOf(world, 0)->GetSessionManager().GetInitializeResult(), static_cast<int>(eRC_FAILED));

    world.IncomingCall(0, 5);
    EXPECT_EQ(world.CallArguments("DenySession"), std::vector<std::string>{"5,480,Temporarily Unavailable"});
}

} // namespace
