// The failover policies: "alternate" gives the active role up through a new search, "simultaneous"
// moves it within the window without one and gives it back to the preferred controller; a call in
// progress defers each switch. Each case asserts the events in order. Then the buffered incoming
// call of the alternate policy, and handing out the active signalling manager to another thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "MsmTestSupport.h"

using MsmTest::kTwo;
using MsmTest::CMsmWorld;
using namespace Control;

namespace {

void TransactionTimeout(CMsmWorld& world, int id)
{
    Msg::CSignalTransactionTimeoutEvent timeout;
    timeout.targetId = id;
    world.Post(timeout);
    world.Settle();
}

// The texts of interest from the first one equal to `from` on.
std::vector<std::string> Since(CMsmWorld& world, std::size_t start, const std::vector<std::string>& prefixes)
{
    std::vector<std::string> out;
    auto texts = world.Texts();
    for (std::size_t i = start; i < texts.size(); ++i)
        for (const auto& prefix : prefixes)
            if (texts[i].rfind(prefix, 0) == 0)
                out.push_back(texts[i]);
    return out;
}

const std::vector<std::string> kReports = {"ServiceStatus", "LoginStatus", "ActivationComplete", "DeactivationComplete",
                                           "IdleState", "SubscriptionComplete", "UnsubscriptionComplete"};

TEST(MsmFailover, AlternateGivesUpTheLostControllerAndSearchesAgain)
{
    CMsmWorld world;
    world.LoginToActive();
    const int registrations = world.Calls("StartRegistration");
    const std::size_t mark = world.Texts().size();
    TransactionTimeout(world, 0);
    EXPECT_EQ(world.State(), eMsmControllerShutdown);
    world.Unregistered(0);
    EXPECT_EQ(world.State(), eMsmControllerSearch) << "the login goes on";
    EXPECT_EQ(world.Calls("StartRegistration"), registrations + 1);
    EXPECT_EQ(Since(world, mark, kReports),
              (std::vector<std::string>{"ServiceStatus(0,primary)", "ServiceStatus(1,primary)", "DeactivationComplete(0)",
                                        "LoginStatus(unregistered,0)"}));
    // Its REGISTER goes unanswered again: nothing to activate, the search ends the login with 28.
    TransactionTimeout(world, 0);
    EXPECT_EQ(world.State(), eMsmControllerSearch);
    world.Advance(20000);
    world.Unregistered(0);
    EXPECT_EQ(world.State(), eMsmIdle);
    EXPECT_EQ(world.Only("LoginStatus").back(), "LoginStatus(unregistered,0)");
}

// The first controller does not answer its REGISTER: the search settles on the second at once;
// tried again every search interval, the first takes the active role back through a new search.
TEST(MsmFailover, AlternateSettlesOnTheSecondAndFailsBackUnderAuto)
{
    CMsmWorld world(kTwo);
    world.Login();
    world.Register(1);
    EXPECT_EQ(world.State(), eMsmControllerSearch);
    TransactionTimeout(world, 0);
    EXPECT_EQ(world.State(), eMsmActivatingState) << "the silent controller counts as reported";
    world.FeatureSet(1);
    ASSERT_EQ(world.State(), eMsmActive);
    EXPECT_EQ(world.msm->GetActiveID(), 1);

    const int registrations = world.Calls("StartRegistration");
    world.Advance(20000);
    EXPECT_EQ(world.Calls("StartRegistration"), registrations + 1) << "the first is tried again";
    TransactionTimeout(world, 0);
    EXPECT_EQ(world.State(), eMsmActive) << "still silent: the second stays active";
    EXPECT_EQ(world.msm->GetActiveID(), 1);

    world.Advance(20000);
    const std::size_t mark = world.Texts().size();
    world.Register(0);
    EXPECT_EQ(world.State(), eMsmControllerShutdown);
    world.Unregistered(0);
    world.Unregistered(1);
    EXPECT_EQ(world.State(), eMsmControllerSearch);
    world.Register(0);
    world.FeatureSet(0);
    EXPECT_EQ(world.State(), eMsmActive);
    EXPECT_EQ(world.msm->GetActiveID(), 0);
    EXPECT_EQ(Since(world, mark, {"ServiceStatus", "LoginStatus", "ActivationComplete", "DeactivationComplete",
                                  "IdleState"}),
              (std::vector<std::string>{"ServiceStatus(0,primary)", "ServiceStatus(1,primary)",
                                        "DeactivationComplete(1)", "LoginStatus(unregistered,0)",
                                        "LoginStatus(registered,0)", "ActivationComplete(0)", "LoginStatus(registered,0)",
                                        "ServiceStatus(3,primary)"}));
    EXPECT_EQ(world.msm->GetUnlistedTransitionCount(), 0);
}

TEST(MsmFailover, AlternateWaitsForTheCallToEnd)
{
    CMsmWorld world;
    world.LoginToActive();
    world.CallState(0, true);
    const std::size_t mark = world.Texts().size();
    TransactionTimeout(world, 0);
    EXPECT_EQ(world.State(), eMsmActive);
    EXPECT_EQ(world.SmState(0), eSMActive) << "the call keeps its controller";
    EXPECT_EQ(Since(world, mark, kReports),
              (std::vector<std::string>{"ServiceStatus(0,primary)", "LoginStatus(unregistered,0)"}));
    world.CallState(0, false);
    EXPECT_NE(world.State(), eMsmActive);
    EXPECT_EQ(world.SmState(0), eSMEstablished);
}

// A line's session manager that keeps a preserved call once it has heard the call server's silence,
// recording what reaches it in order.
class CPreservingLine : public CInertSessionManager {
public:
    explicit CPreservingLine(std::vector<std::string>* seen) : m_pSeen(seen) {}
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        if (message->messageType == Msg::CSignalFastResponseEvent::kMessageType) {
            m_pSeen->push_back("fast response");
            m_bPreserved = true;
        }
        CInertSessionManager::OnMessageReceived(message);
    }
    bool Stop(bool endSessions) override
    {
        m_pSeen->push_back("stop");
        return CInertSessionManager::Stop(endSessions);
    }
    bool HasPreservedCalls() const override { return m_bPreserved; }
    void EndPreservedCalls() override
    {
        m_pSeen->push_back("end preserved");
        m_bPreserved = false;
    }

private:
    std::vector<std::string>* m_pSeen;
    bool m_bPreserved = false;
};

// The line hears the silence before the failover stops it, and keeps its signalling manager (and so
// its preserved call's dialog) through the search; a logoff ends the call.
TEST(MsmFailover, PreservedCallKeepsItsLineThroughTheSearchAndEndsWithALogoff)
{
    std::vector<std::string> seen;
    CMsmWorld world({{L"127.0.0.1", 5060, 0}}, {}, {}, [&seen](int id) {
        CLineManagers managers = MakeInertLineManagers(id);
        managers.session = std::make_unique<CPreservingLine>(&seen);
        return managers;
    });
    world.LoginToActive();
    const CSignalingManager* line = world.msm->FindSignalingManager(0);
    seen.clear();
    Msg::CSignalFastResponseEvent silence;
    silence.targetId = 0;
    world.Post(silence);
    world.Settle();
    world.Unregistered(0);
    EXPECT_EQ(world.State(), eMsmControllerSearch);
    EXPECT_EQ(world.msm->FindSignalingManager(0), line);
    EXPECT_EQ(world.Calls("Terminate"), 0) << "the line library that holds the dialog goes on";
    world.Register(0);
    world.FeatureSet(0);
    EXPECT_EQ(world.State(), eMsmActive);
    EXPECT_EQ(world.msm->FindSignalingManager(0), line);
    world.Logoff();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], "fast response");
    EXPECT_EQ(seen[1], "stop");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "end preserved"), 1);
}

// The first controller refuses with a Retry-After; the second registers: the search settles on the
// second, and the first is asked again only when its Retry-After has passed, although the failback
// check of each search interval would ask it sooner.
TEST(MsmFailover, RefusalWithRetryAfterLeavesTheLoginToTheOtherController)
{
    for (bool refusalFirst : {true, false}) {
        SCOPED_TRACE(refusalFirst ? "refusal first" : "registration first");
        CMsmWorld world(kTwo);
        world.Login();
        if (refusalFirst) {
            world.Register(0, 503, 0, L"Service Unavailable", 60);
            world.Register(1);
        } else {
            world.Register(1);
            EXPECT_EQ(world.State(), eMsmControllerSearch) << "controller 1 alone does not decide";
            world.Register(0, 503, 0, L"Service Unavailable", 60);
        }
        EXPECT_EQ(world.State(), eMsmActivatingState);
        world.FeatureSet(1);
        ASSERT_EQ(world.State(), eMsmActive);
        EXPECT_EQ(world.msm->GetActiveID(), 1);
        EXPECT_EQ(world.Only("LoginResponse"), std::vector<std::string>{"LoginResponse(0)"});
        EXPECT_EQ(world.Only("ServiceStatus").back(), "ServiceStatus(3,secondary)") << "primary only for controller 0";
        EXPECT_EQ(world.clock->ArmedPeriod(eTimerNextRegistrationAttempt, 0), 60000);

        for (int second = 20; second < 60; second += 20) {
            world.Advance(20000);
            EXPECT_EQ(world.Calls("StartRegistration"), 2) << "no REGISTER to controller 0 at " << second << " s";
        }
        world.Advance(20000);
        EXPECT_EQ(world.Calls("StartRegistration"), 3) << "its retry, once";
        // Controller 0 comes back; under "auto" the active role goes back to it through a new search.
        world.Register(0);
        EXPECT_EQ(world.State(), eMsmControllerShutdown) << "the failback starts by shutting down";
    }
}

// When the login ends, a controller waiting out a Retry-After is not asked again: neither after a
// logoff nor after a search that no controller took.
TEST(MsmFailover, RetryAfterWaitEndsWithTheLogin)
{
    {
        SCOPED_TRACE("logoff");
        CMsmWorld world(kTwo);
        world.Login();
        world.Register(0, 480, 0, L"Temporarily Unavailable", 30);
        world.Register(1);
        world.FeatureSet(1);
        ASSERT_EQ(world.State(), eMsmActive);
        world.Logoff();
        world.Unregistered(1);
        EXPECT_EQ(world.State(), eMsmIdle);
        EXPECT_EQ(world.clock->ArmedPeriod(eTimerNextRegistrationAttempt, 0), -1);
        const int registrations = world.Calls("StartRegistration");
        world.Advance(60000);
        EXPECT_EQ(world.Calls("StartRegistration"), registrations);
    }
    {
        SCOPED_TRACE("search time-out");
        CMsmWorld world(kTwo);
        world.Login();
        world.Register(0, 503, 0, L"Service Unavailable", 30);
        world.Register(1, 500, 0, L"Server Internal Error", 30);
        EXPECT_EQ(world.State(), eMsmControllerSearch) << "nobody registered: nothing to settle on";
        world.Advance(20000);
        EXPECT_EQ(world.Only("LoginResponse").back(), "LoginResponse(28)");
        EXPECT_EQ(world.State(), eMsmIdle);
        world.Advance(60000);
        EXPECT_EQ(world.Calls("StartRegistration"), 2);
    }
}

class MsmSimultaneous : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = std::make_unique<CMsmWorld>(
            kTwo, std::vector<std::pair<int, int>>{{Config::eRegistrationWindow, 2}},
            std::vector<std::pair<int, const wchar_t*>>{{Config::eSipRegProxyPolicy, L"simultaneous"}});
        world->Login();
        world->Register(1);
        world->Register(0);
        world->FeatureSet(0);
        ASSERT_EQ(world->State(), eMsmActive);
        ASSERT_EQ(world->SmState(0), eSMActive);
        ASSERT_EQ(world->SmState(1), eSMActive) << "both registered, the second as secondary";
        registrations = world->Calls("StartRegistration");
        transitions = world->msm->GetTransitionHistory().size();
    }
    // No new search and no state change since SetUp.
    void ExpectNoSearch()
    {
        EXPECT_EQ(world->Calls("StartRegistration"), registrations);
        EXPECT_EQ(world->msm->GetTransitionHistory().size(), transitions);
        EXPECT_EQ(world->State(), eMsmActive);
    }

    std::unique_ptr<CMsmWorld> world;
    int registrations = 0;
    std::size_t transitions = 0;
};

TEST_F(MsmSimultaneous, ActiveRoleMovesToTheSecondAndBack)
{
    std::size_t mark = world->Texts().size();
    TransactionTimeout(*world, 0);
    world->FeatureSet(1);
    EXPECT_EQ(world->msm->GetActiveID(), 1);
    EXPECT_EQ(world->SmState(0), eSMEstablished);
    EXPECT_EQ(Since(*world, mark, kReports),
              (std::vector<std::string>{"ServiceStatus(2,secondary)", "DeactivationComplete(0)",
                                        "SubscriptionComplete(1)", "ServiceStatus(3,primary)"}));
    ExpectNoSearch();

    // The preferred controller confirms its registration again and takes the active role back.
    mark = world->Texts().size();
    world->LoginComplete(0, 0, false);
    world->FeatureSet(0);
    EXPECT_EQ(world->msm->GetActiveID(), 0);
    EXPECT_EQ(world->SmState(0), eSMActive);
    EXPECT_EQ(Since(*world, mark, kReports),
              (std::vector<std::string>{"ServiceStatus(2,secondary)", "UnsubscriptionComplete(1)",
                                        "ActivationComplete(0)", "ServiceStatus(3,primary)"}));
    ExpectNoSearch();
}

TEST_F(MsmSimultaneous, CallDefersTheDeactivationUntilItEnds)
{
    world->CallState(0, true);
    const std::size_t mark = world->Texts().size();
    TransactionTimeout(*world, 0);
    world->FeatureSet(1);
    EXPECT_EQ(world->msm->GetActiveID(), 1);
    EXPECT_EQ(world->SmState(0), eSMActive) << "the controller carrying the call stays until the call ends";
    EXPECT_EQ(Since(*world, mark, kReports),
              (std::vector<std::string>{"ServiceStatus(2,secondary)", "LoginStatus(unregistered,0)",
                                        "UnsubscriptionComplete(0)", "SubscriptionComplete(1)",
                                        "ServiceStatus(3,primary)"}));
    world->CallState(0, false);
    EXPECT_EQ(world->SmState(0), eSMEstablished);
    EXPECT_EQ(world->CountOf("DeactivationComplete(0)"), 1);
    ExpectNoSearch();
}

TEST(MsmBufferedCall, NoIncomingCallIsLeftUnanswered)
{
    CMsmWorld world(kTwo);
    world.Login();
    world.Register(0);
    world.IncomingCall(1, 7);
    EXPECT_EQ(world.State(), eMsmControllerSearch);
    EXPECT_TRUE(world.CallArguments("DenySession").empty()) << "the first call waits for the next activation";

    // A second call through a non-active controller while one is held is refused at once.
    world.IncomingCall(1, 8);
    EXPECT_EQ(world.CallArguments("DenySession"), std::vector<std::string>{"8,305,Use Proxy"});

    // The search ends without an activation: the held call is refused on the way to IDLE.
    world.Logoff(true, false);
    world.Advance(20000);
    EXPECT_EQ(world.State(), eMsmIdle);
    EXPECT_EQ(world.CallArguments("DenySession"), (std::vector<std::string>{"8,305,Use Proxy", "7,305,Use Proxy"}));
}

TEST(MsmBufferedCall, CallThroughTheActiveControllerReachesTheSessionManager)
{
    CMsmWorld world;
    world.LoginToActive();
    world.IncomingCall(0, 3);
    // The line's session manager admits it; an INVITE without an offer is refused there, once.
    EXPECT_EQ(world.CallArguments("DenySession"), std::vector<std::string>{"3,488,Not Acceptable Here"});
    EXPECT_EQ(world.State(), eMsmActive);
}

TEST(MsmBufferedCall, HeldCallThroughAnotherControllerIsRefusedAtTheNextActivation)
{
    CMsmWorld world(kTwo);
    world.Login();
    world.Register(1);
    world.LoginComplete(0, 0, false); // decides for controller 1
    world.IncomingCall(0, 5);          // through controller 0 while 1 activates
    world.FeatureSet(1);
    EXPECT_EQ(world.CallArguments("DenySession"), std::vector<std::string>{"5,305,Use Proxy"});
}

TEST(MsmSharedControlHost, ActiveSignalingManagerOutlivesItsRemoval)
{
    CMsmWorld world;
    world.LoginToActive();
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    // The shared-control thread asks for the active controller while logins come and go.
    std::thread reader([&] {
        while (!stop.load()) {
            if (auto sm = world.msm->GetActiveSignalingManager())
                seen.fetch_add(sm->GetState() == eSMActive && sm->GetID() == 0 ? 1 : 0);
        }
    });
    auto held = world.msm->GetActiveSignalingManager();
    ASSERT_NE(held, nullptr);
    // A busy machine may not run the reader before the first logoff: let it see the active one first.
    for (int i = 0; i < 500 && seen.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int round = 0; round < 3; ++round) {
        world.Logoff(true, false);
        world.Unregistered(0);
        world.LoginToActive();
    }
    world.msm->Terminate();
    stop.store(true);
    reader.join();
    EXPECT_GT(seen.load(), 0);
    // The manager dropped from the list long ago is still there for its holder, in IDLE.
    EXPECT_EQ(held->GetID(), 0);
    EXPECT_EQ(held->GetState(), eSMIdle);
    EXPECT_EQ(world.msm->GetActiveSignalingManager(), nullptr);
}

} // namespace
