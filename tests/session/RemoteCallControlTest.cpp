// The call server's control requests as the session manager carries them out (what the controller
// hears back on the request's line, and what the controlled call is asked), and calls preserved
// while the call server does not answer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "config/ConfigurationManager.h"
#include "message/signal/SignalMessages.h"
#include "CallSessionTestSupport.h"

using CallSessionTest::Narrow;
using namespace SessionTest;

namespace {

// Drives a session manager with synthetic control requests and checks three sides of each outcome:
// replies on the request's line, joins and observers asked of the facade, and the state of the
// fake calls. The facade turns its callbacks into short texts, so a test compares whole reply
// sequences, order included. The fixture hands that facade to the manager and to the calls it
// adds, which puts both on the same line. ControlEvent builds the requests, and
// DispatchSignalingEvent carries them in synchronously, so replies can be compared right after it
// returns.
class CRemoteControlFacade : public CLineFacade {
public:
    std::vector<std::string> replies;
    int DenySession(unsigned int line, unsigned int status, const Utils::CStringW& reason) override
    {
        replies.push_back("deny " + std::to_string(line) + " " + std::to_string(status) + " " + Narrow(reason));
        return 0;
    }
    int AcceptControlRequest(unsigned int line, bool, int) override
    {
        replies.push_back("accept " + std::to_string(line));
        return 0;
    }
    int NotifyController(unsigned int line, int status, Utils::CStringW text) override
    {
        replies.push_back("notify " + std::to_string(line) + " " + std::to_string(status) + " " + Narrow(text));
        return 0;
    }
    // Records the attempt before returning joinResult, so a refused join leaves a text in joins
    // too. A test that counts joins after a refusal has to clear the list first.
    int JoinCallSession(Utils::CStringW requestUri, Utils::CStringW toUri, int, Utils::CStringW callId,
                        Utils::CStringW fromTag, Utils::CStringW toTag, int lineAppearance, Utils::CStringW,
                        int, const CMediaConnectionList&, bool) override
    {
        joins.push_back(Narrow(requestUri) + " " + Narrow(toUri) + " " + Narrow(callId) + " from " + Narrow(fromTag) +
                        " to " + Narrow(toTag) + " line " + std::to_string(lineAppearance));
        return joinResult;
    }
    int SetSessionObserver(unsigned int observed, unsigned int observing) override
    {
        observers.push_back(std::to_string(observed) + " to " + std::to_string(observing));
        return 0;
    }
    int GetCurrentTransportType() override { return transport; }
    std::vector<std::string> joins;
    std::vector<std::string> observers;
    int joinResult = 0;
    int transport = 0;
};

class RemoteCallControlTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        manager = std::make_unique<Control::CSessionManager>(kManagerId);
        ASSERT_TRUE(manager->Initialize(L"alice", &control, &media, &features, &list, L"example.com",
                                        collector->QueueId(), nullptr));
        ASSERT_TRUE(manager->Start(true));
    }
    // Binds the call to the facade the manager was initialised with. A call added with another
    // facade counts as another line's, as the preservation test shows.
    CFakeCall* Call(etSessionState state, int line) { return AddCall(state, line, &control); }

    CRemoteControlFacade control;
};

// The caller owns the event and the manager just borrows it for the dispatch. controlledLine
// matters for 812 to 814; 811 and the default branch, which serves 815, ignore it and set a remote
// address instead.
std::unique_ptr<Msg::CSignalLineEvent> ControlEvent(int type, int controlledLine)
{
    std::unique_ptr<Msg::CSignalLineEvent> event;
    switch (type) {
    case 811: {
        auto make = std::make_unique<Msg::CSignalControlMakeCallEvent>();
        make->remoteAddress = L"sip:bob@example.com";
        event = std::move(make);
        break;
    }
    case 812: {
        auto answer = std::make_unique<Msg::CSignalControlAnswerCallEvent>();
        answer->controlledLineId = controlledLine;
        event = std::move(answer);
        break;
    }
    case 813: {
        auto hold = std::make_unique<Msg::CSignalControlHoldCallEvent>();
        hold->controlledLineId = controlledLine;
        event = std::move(hold);
        break;
    }
    case 814: {
        auto resume = std::make_unique<Msg::CSignalControlResumeCallEvent>();
        resume->controlledLineId = controlledLine;
        event = std::move(resume);
        break;
    }
    default: {
        auto join = std::make_unique<Msg::CSignalControlSSConferenceEvent>();
        join->remoteAddress = L"sip:desk@example.com";
        event = std::move(join);
        break;
    }
    }
    // Differs from the controlled lines used in the tests (3 to 7), so a reply sent to the
    // controlled call's line would show up as a wrong number in the recorded text.
    event->lineId = 20; // the control request's own line
    return event;
}

TEST_F(RemoteCallControlTest, OutsideTheKelvaneEnvironmentEveryRequestIsForbidden)
{
    manager->SetKelvaneEnvironment(false);
    Call(eSS_ACTIVE, 3);
    for (int type : {811, 812, 813, 814, 815}) {
        control.replies.clear();
        manager->DispatchSignalingEvent(ControlEvent(type, 3).get());
        EXPECT_EQ(control.replies, std::vector<std::string>{"deny 20 403 Forbidden"}) << type;
    }
}

// One call on line 3 in the given state (none when kNoCall); the request names line `target`.
TEST_F(RemoteCallControlTest, ControlRequestsByCallState)
{
    // A marker outside the states used here; it is compared when the row is set up and is not
    // passed on as a call's state.
    constexpr etSessionState kNoCall = static_cast<etSessionState>(-1);
    // A request that fails its checks gets a single deny. One that passes gets accept first and
    // its outcome later as a notify, so a hold the call itself refuses reads "accept 20", then
    // "notify 20 403 Call cannot be held", with holds at 1 because the call was asked.
    struct Row {
        const char* name;
        int type;
        etSessionState state;
        int target;
        int holdResult;
        std::vector<std::string> replies;
        size_t holds;
        int unholds;
    } rows[] = {
        {"answer: no line named", 812, eSS_ACTIVE, -1, 0, {"deny 20 403 Call not found"}, 0, 0},
        {"answer: no call on the line", 812, kNoCall, 3, 0, {"deny 20 403 Call not found"}, 0, 0},
        {"answer: failed call", 812, eSS_FAILED, 3, 0, {"deny 20 403 Call not in valid state"}, 0, 0},
        {"answer: already active", 812, eSS_ACTIVE, 3, 0, {"accept 20", "notify 20 200 OK"}, 0, 0},
        {"answer: held", 812, eSS_HELD, 3, 0, {"accept 20", "notify 20 200 OK"}, 0, 0},
        {"hold: active", 813, eSS_ACTIVE, 3, 0, {"accept 20", "notify 20 200 OK"}, 1, 0},
        {"hold: refused by the call", 813, eSS_ACTIVE, 3, 1, {"accept 20", "notify 20 403 Call cannot be held"}, 1, 0},
        {"hold: already holding", 813, eSS_HOLDING, 3, 0, {"accept 20", "notify 20 200 OK"}, 0, 0},
        {"hold: held", 813, eSS_HELD, 3, 0, {"deny 20 403 Call not in valid state"}, 0, 0},
        {"resume: held", 814, eSS_HELD, 3, 0, {"accept 20", "notify 20 200 OK"}, 0, 1},
        {"resume: already unholding", 814, eSS_UNHOLDING, 3, 0, {"accept 20", "notify 20 200 OK"}, 0, 0},
        {"resume: active", 814, eSS_ACTIVE, 3, 0, {"deny 20 403 Call not in valid state"}, 0, 0},
        {"resume: no line named", 814, eSS_HELD, -1, 0, {"deny 20 403 Call not found"}, 0, 0},
        {"make: busy", 811, eSS_ACTIVE, -1, 0, {"deny 20 403 Failure due to an active call"}, 0, 0},
        {"join: busy", 815, eSS_HOLDING, -1, 0, {"deny 20 403 Failure due to an active call"}, 0, 0},
        {"join: no dialog named, reported failed", 815, eSS_HELD, -1, 0, {"accept 20", "notify 20 403 Failed to join call"},
         0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        list.RemoveAll();
        control.replies.clear();
        CFakeCall* call = row.state == kNoCall ? nullptr : Call(row.state, 3);
        // Has to be set before the dispatch, since the hold is attempted while the request is
        // being handled.
        if (call != nullptr)
            call->holdResult = row.holdResult;
        manager->DispatchSignalingEvent(ControlEvent(row.type, row.target).get());
        EXPECT_EQ(control.replies, row.replies);
        if (call != nullptr) {
            EXPECT_EQ(call->holds.size(), row.holds);
            EXPECT_EQ(call->unholds, row.unholds);
        }
    }
}

// A single-step conference joins the named dialog as a call of its own, reported to the control
// request's line; a join the line refuses is reported failed and leaves no call behind; a line
// signalling over TLS, with media that may be encrypted, joins a plain target in its secure form.
TEST_F(RemoteCallControlTest, SingleStepConferenceJoinsTheNamedDialog)
{
    auto* config = Config::CConfigurationManager::Instance();
    config->SetParameter(Config::eMaxSessionAppearances, 5);
    auto event = ControlEvent(815, -1);
    // The cast holds because ControlEvent builds this type for 815.
    auto* join = static_cast<Msg::CSignalControlSSConferenceEvent*>(event.get());
    // Without these dialog fields the request is accepted and then reported failed, as in the last
    // row of the table above.
    join->targetCallId = L"c-9";
    join->targetLocalTag = L"lt";
    join->targetRemoteTag = L"rt";
    join->lineAppearanceId = 2;
    manager->DispatchSignalingEvent(event.get());
    // Success brings no notify at this point; the controller's line is instead made an observer of
    // the new call, checked below.
    EXPECT_EQ(control.replies, std::vector<std::string>{"accept 20"});
    ASSERT_EQ(control.joins.size(), 1u);
    // The remote address serves as both request and To URI, the target's local tag becomes the
    // from tag and its remote tag the to tag.
    EXPECT_EQ(control.joins[0], "sip:desk@example.com sip:desk@example.com c-9 from lt to rt line 2");
    ASSERT_EQ(list.m_aCallSessions.GetSize(), 1u);
    Control::CCallSession* call = list.m_aCallSessions[0];
    EXPECT_EQ(Narrow(call->GetPropertyValue(L"sipJoinType", L"")), "single-step-conference");
    ASSERT_EQ(control.observers.size(), 1u);
    EXPECT_EQ(control.observers[0], std::to_string(call->GetUALineID()) + " to 20");

    // Destroys the call list's entries, so the call pointer above must not be used from here on.
    // The event still belongs to the test and is dispatched again unchanged.
    list.RemoveAll();
    control.replies.clear();
    control.joinResult = 1;
    manager->DispatchSignalingEvent(event.get());
    // The accept goes out before the join is tried, so the refusal can reach the controller just
    // as a notify.
    EXPECT_EQ(control.replies, (std::vector<std::string>{"accept 20", "notify 20 403 Failed to join call"}));
    EXPECT_EQ(list.m_aCallSessions.GetSize(), 0u);

    control.joins.clear();
    control.joinResult = 0;
    // Configuration alone does not switch the target to its secure form: the first join below runs
    // while the facade still reports transport 0 and keeps "sip:". The second runs after the
    // facade reports TLS and gets "sips:".
    config->SetParameter(Config::eSipSignalTransportType, static_cast<int>(eTransportTLS));
    config->SetParameter(Config::eMediaEncryptionParameters, L"1");
    manager->DispatchSignalingEvent(event.get());
    list.RemoveAll();
    control.transport = static_cast<int>(eTransportTLS);
    manager->DispatchSignalingEvent(event.get());
    ASSERT_EQ(control.joins.size(), 2u);
    // rfind with position 0 is a prefix test. The colon in "sip:" keeps a "sips:" target from
    // matching.
    EXPECT_EQ(control.joins[0].rfind("sip:desk@example.com ", 0), 0u) << "not over TLS: " << control.joins[0];
    EXPECT_EQ(control.joins[1].rfind("sips:desk@example.com ", 0), 0u) << control.joins[1];
}

TEST_F(RemoteCallControlTest, MakeCallWithOnlyHeldOrRingingCalls)
{
    // Neither state counts as busy for an outgoing call, unlike the active call in the "make:
    // busy" row.
    Call(eSS_HELD, 3);
    Call(eSS_INCOMING_RINGING, 4);
    manager->DispatchSignalingEvent(ControlEvent(811, -1).get());
    ASSERT_FALSE(control.replies.empty());
    EXPECT_EQ(control.replies[0], "accept 20");
    // The flag is static, so a value left set would carry over to sessions created later, in other
    // tests of the process as well.
    EXPECT_FALSE(Control::CSessionManager::s_bIs3PccCall) << "the flag never outlives the creation";
}

// A call server that stops answering: holding calls count as held, held and active calls are
// preserved; finding its feature set again un-preserves the active ones only.
TEST_F(RemoteCallControlTest, CallsPreservedUntilTheFeatureSetIsFoundAgain)
{
    // A second facade stands for another line; the call on it is active, yet must stay untouched
    // by this manager's timeout.
    CLineFacade otherLine;
    CFakeCall* holding = Call(eSS_HOLDING, 3);
    CFakeCall* active = Call(eSS_ACTIVE, 4);
    CFakeCall* held = Call(eSS_HELD, 5);
    CFakeCall* ringing = Call(eSS_INCOMING_RINGING, 6);
    CFakeCall* foreign = AddCall(eSS_ACTIVE, 7, &otherLine);

    Msg::CSignalFastResponseEvent timeout;
    manager->DispatchSignalingEvent(&timeout);
    EXPECT_EQ(holding->GetState(), eSS_HELD);
    EXPECT_TRUE(holding->IsPreservedCall());
    EXPECT_TRUE(active->IsPreservedCall());
    EXPECT_TRUE(held->IsPreservedCall());
    EXPECT_FALSE(ringing->IsPreservedCall());
    EXPECT_FALSE(foreign->IsPreservedCall());
    auto preserved = Settled<Msg::CSendCallPreservedEvent>();
    // Three events for the holding, active and held calls; the ringing call and the one on the
    // other line add none.
    ASSERT_EQ(preserved.size(), 3u);
    for (const auto& event : preserved)
        EXPECT_TRUE(event.callPreserved);

    // Two near misses, each wrong in one respect: the right result for another manager id, and
    // this manager's id with the feature set not found.
    for (const auto& [found, manager_id] : {std::pair{true, kManagerId + 1}, std::pair{false, kManagerId}}) {
        Msg::CFeatureSetDiscovered other(manager_id, found);
        manager->DispatchSignalingEvent(&other);
    }
    EXPECT_TRUE(active->IsPreservedCall()) << "another line's or a foreign feature set changes nothing";

    Msg::CFeatureSetDiscovered discovered(kManagerId, true);
    manager->DispatchSignalingEvent(&discovered);
    EXPECT_FALSE(active->IsPreservedCall());
    EXPECT_TRUE(held->IsPreservedCall());
    preserved = Settled<Msg::CSendCallPreservedEvent>();
    // Settled returns everything collected since the start, so the count grows from 3 to 4. The
    // one new event is the active call's; the near misses and the still preserved held calls
    // posted nothing.
    ASSERT_EQ(preserved.size(), 4u);
    EXPECT_FALSE(preserved.back().callPreserved);
    EXPECT_EQ(preserved.back().connectionId, active->GetSessionID());
}

} // namespace
