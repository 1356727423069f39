// The registration state machine walked row by row with a scripted user agent on the virtual clock:
// for each state and event, the next state, what the machine asks of the user agent and what it
// posts, in order, and its flags; the retry waits; the wait before sleep; a logoff that goes
// unanswered or that the idle core would ignore.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/RegistrationStateMachine.h"
#include "MachineBench.h"
#include "useragent/WJCoreLogger.h"

using namespace Client;
using namespace ShellTest;


namespace {

TEST(RegistrationMachine, ANewMachineIsInInitLoggedOffAndHasAnnouncedIt)
{
    Bench b;
    b.Make();
    EXPECT_EQ(b.Current(), "InitState");
    EXPECT_TRUE(b.machine->isDisconnected());
    EXPECT_FALSE(b.machine->isConnected() || b.machine->isConnecting() || b.machine->isDisconnecting());
    EXPECT_DOUBLE_EQ(b.machine->retryTimer(), 30.0);
    EXPECT_EQ(b.machine->userLoginState(), 2);
    EXPECT_EQ(b.machine->failoverState(), 0);
    EXPECT_EQ(b.machine->preferredServerType(), 0);
    EXPECT_EQ(b.Take(), Journal({"state:InitState"}));
    // Nothing moves without a request: no selection, no login.
    b.Run(100);
    EXPECT_TRUE(b.Take().empty());
}

struct Row {
    const char* name;
    Id from;
    std::function<void(Bench&)> event;
    const char* next;
    Journal journal = {};
    std::function<void(RegistrationStateMachine&)> flags = nullptr;
};

auto Hear(const char* name)
{
    return [name](Bench& b) { b.recorder.hear(name); };
}
auto Failed(unsigned reason)
{
    return [reason](Bench& b) { b.Fail(reason); };
}
// The network as the next poll sees it.
auto Network(std::vector<std::string> addresses)
{
    return [addresses](Bench& b) {
        *b.interfaces = addresses;
        b.Run(2.0);
    };
}
template <class... F>
auto Then(F... steps)
{
    return [=](Bench& b) { (steps(b), ...); };
}
auto After(double seconds)
{
    return [seconds](Bench& b) { b.Run(seconds); };
}
auto Script(std::function<void(ScriptedUserAgent&)> set)
{
    return [set](Bench& b) { set(b.ua); };
}
auto NoNetwork()
{
    return [](Bench& b) { b.interfaces->clear(); };
}
auto Sleep()
{
    return [](Bench& b) { b.workspace.post(kSystemWillSleep); };
}
auto Wake()
{
    return [](Bench& b) { b.workspace.post(kSystemDidWake); };
}

const Journal kToLoggingIn = {"post:kUserWillConect", "ua:connect", "state:LoggingInState"};

Journal Join(std::initializer_list<Journal> parts)
{
    Journal all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(RegistrationTable, EveryRowGoesToItsStateWithItsActionsInOrder)
{
    const Row rows[] = {
        // Init
        {"login request with a network", Id::Init, Hear("kUserRequestToLogin"), "ServerSelectionState",
         {"ua:selectUserPreferredServer", "state:ServerSelectionState"},
         [](auto& m) {
             EXPECT_EQ(m.userLoginState(), 1);
             EXPECT_EQ(m.preferredServerType(), 1);
             EXPECT_EQ(m.failoverState(), 2);
         }},
        {"the selection on entry moves 0.01 s later", Id::Init, Then(Hear("kUserRequestToLogin"), After(0.011)),
         "LoggingInState", Join({{"ua:selectUserPreferredServer", "state:ServerSelectionState"}, kToLoggingIn})},
        {"login request without a network", Id::Init,
         Then(NoNetwork(), Hear("kUserRequestToLogin")),
         "NetworkUnavailableState", {"state:NetworkUnavailableState"},
         [](auto& m) { EXPECT_EQ(m.userLoginState(), 1); }},
        {"a logoff request in Init", Id::Init, Hear("kUserRequestToLogoff"), "InitState", {}},

        // NetworkUnavailable
        {"the network comes up", Id::NetworkUnavailable, Network({kAddress}), "ServerSelectionState",
         {"ua:selectUserPreferredServer", "state:ServerSelectionState"},
         [](auto& m) { EXPECT_EQ(m.failoverState(), 2); }},
        {"a logoff request is ignored", Id::NetworkUnavailable, Hear("kUserRequestToLogoff"), "NetworkUnavailableState",
         {}},

        // ServerSelection, failing over (the list is exhausted)
        {"the retry timer fires", Id::ServerSelection, After(30), "ServerSelectionState", {"ua:selectNextSIPServer"},
         [](auto& m) {
             EXPECT_DOUBLE_EQ(m.retryTimer(), 60);
             EXPECT_TRUE(m.isFailingOver());
         }},
        {"the retry finds the next server: at once", Id::ServerSelection,
         Then(Script([](auto& ua) { ua.nextServerAnswers = {true}; }), After(30)), "LoggingInState",
         Join({{"ua:selectNextSIPServer"}, kToLoggingIn})},
        {"a login request tries the preferred server at once", Id::ServerSelection, Hear("kUserRequestToLogin"),
         "LoggingInState", Join({{"ua:selectUserPreferredServer"}, kToLoggingIn}),
         [](auto& m) {
             EXPECT_EQ(m.failoverState(), 2);
             EXPECT_DOUBLE_EQ(m.retryTimer(), 30);
         }},
        {"a logoff request", Id::ServerSelection, Hear("kUserRequestToLogoff"), "InitState", {"state:InitState"},
         [](auto& m) { EXPECT_EQ(m.userLoginState(), 2); }},
        {"the network goes", Id::ServerSelection, Network({}), "NetworkUnavailableState",
         {"state:NetworkUnavailableState"}},
        {"the network changes", Id::ServerSelection, Network({kAddress, kOtherAddress}), "LoggingInState",
         Join({{"ua:selectUserPreferredServer"}, kToLoggingIn}),
         [](auto& m) { EXPECT_EQ(m.failoverState(), 2); }},

        // LoggingIn
        {"login success", Id::LoggingIn, Hear("kLoginSuccess"), "LoggedInState",
         {"post:kUserDidConnect", "state:LoggedInState"}, [](auto& m) { EXPECT_TRUE(m.isConnected()); }},
        {"refused credentials (5)", Id::LoggingIn, Failed(5), "InitState",
         {"post:kUserLoginDidFailedWithCredentialError", "state:InitState", "post:kUserDidDisconnect"},
         [](auto& m) { EXPECT_EQ(m.failoverState(), 2); }},
        {"refused credentials (3)", Id::LoggingIn, Failed(3), "InitState",
         {"post:kUserLoginDidFailedWithCredentialError", "state:InitState", "post:kUserDidDisconnect"}},
        {"refused account (7)", Id::LoggingIn, Failed(7), "InitState",
         {"post:kUserLoginDidFailedWithCredentialError", "state:InitState", "post:kUserDidDisconnect"}},
        {"server not reachable (0) with a next server", Id::LoggingIn,
         Then(Script([](auto& ua) { ua.nextServerAnswers = {true}; }), Failed(0)), "ServerSelectionState",
         {"post:kUserLoginFailedWithServerNotReachableError", "ua:selectNextSIPServer", "state:ServerSelectionState",
          "post:kUserDidDisconnect"},
         [](auto& m) {
             EXPECT_EQ(m.preferredServerType(), 2);
             EXPECT_EQ(m.failoverState(), 2); // untouched since the login request
         }},
        {"server not reachable (2), the list exhausted", Id::LoggingIn, Failed(2), "ServerSelectionState",
         {"post:kUserLoginFailedWithServerNotReachableError", "ua:selectNextSIPServer", "state:ServerSelectionState",
          "post:kUserDidDisconnect"},
         [](auto& m) { EXPECT_EQ(m.failoverState(), 1); }},
        {"an unknown reason (9) changes nothing", Id::LoggingIn, Failed(9), "LoggingInState",
         {"post:kUserDidDisconnect"}},
        {"redirected", Id::LoggingIn, Hear("kUserLoginRedirected"), "ServerSelectionState",
         {"ua:selectNextSIPServer", "state:ServerSelectionState", "post:kUserDidDisconnect"},
         [](auto& m) {
             EXPECT_EQ(m.preferredServerType(), 2);
             EXPECT_DOUBLE_EQ(m.retryTimer(), 30);
         }},
        {"the network goes while logging in", Id::LoggingIn, Network({}), "LoggingOffState",
         {"post:kUserWillDisconnect", "ua:userDisconnect", "state:LoggingOffState"}},
        {"the network changes while logging in", Id::LoggingIn, Network({kAddress, kOtherAddress}), "LoggingOffState",
         {"post:kUserWillDisconnect", "ua:userDisconnect", "state:LoggingOffState"}},
        {"a logoff request is ignored", Id::LoggingIn, Hear("kUserRequestToLogoff"), "LoggingInState", {}},

        // LoggedIn
        {"user logoff", Id::LoggedIn, Hear("kUserRequestToLogoff"), "LoggingOffState",
         {"post:kUserWillDisconnect", "ua:userDisconnect", "state:LoggingOffState"},
         [](auto& m) { EXPECT_EQ(m.userLoginState(), 2); }},
        {"connection lost without calls", Id::LoggedIn, Hear("kSIPServerConnectionLost"), "ServerDeactivatingState",
         {"ua:hasActiveNonHeldCalls", "ua:executeCallPreservation", "ua:systemDisconnect",
          "state:ServerDeactivatingState"},
         [](auto& m) {
             EXPECT_EQ(m.preferredServerType(), 2);
             // A registrar restarted is back within seconds: the first retry comes soon.
             EXPECT_DOUBLE_EQ(m.retryTimer(), 2);
         }},
        {"connection lost with an active call", Id::LoggedIn,
         Then(Script([](auto& ua) { ua.activeNonHeldCalls = true; }), Hear("kSIPServerConnectionLost")),
         "CallPreservationState",
         {"ua:hasActiveNonHeldCalls", "ua:executeCallPreservation", "post:kUserDidEnterCallPreservation",
          "state:CallPreservationState"},
         [](auto& m) { EXPECT_DOUBLE_EQ(m.retryTimer(), 2); }},
        {"logged in elsewhere without calls logs off 0.01 s later", Id::LoggedIn,
         Then(Hear("kUserLoggedInElsewhere"), After(0.011)), "LoggingOffState",
         {"state:LoggedInElseWhereState", "post:kUserWillDisconnect", "ua:userDisconnect", "state:LoggingOffState"},
         [](auto& m) { EXPECT_EQ(m.userLoginState(), 2); }},
        {"probation with an active call", Id::LoggedIn,
         Then(Script([](auto& ua) { ua.activeNonHeldCalls = true; }), Hear("kUserLoginProbationStarted")),
         "LoginProbationState",
         {"ua:hasActiveNonHeldCalls", "ua:executeCallPreservation", "post:kUserDidEnterCallPreservation",
          "state:LoginProbationState"}},
        {"probation without calls", Id::LoggedIn, Hear("kUserLoginProbationStarted"), "ServerDeactivatingState",
         {"ua:hasActiveNonHeldCalls", "ua:executeCallPreservation", "ua:systemDisconnect",
          "state:ServerDeactivatingState"}},
        {"the core drops the registration", Id::LoggedIn, Hear("kTorvixSIPServerHandlerIdleEvent"),
         "ServerSelectionState",
         {"ua:selectUserPreferredServer", "state:ServerSelectionState", "post:kUserDidDisconnect"}},
        {"the core drops it without a network", Id::LoggedIn,
         Then(NoNetwork(), Hear("kTorvixSIPServerHandlerIdleEvent")),
         "NetworkUnavailableState", {"state:NetworkUnavailableState", "post:kUserDidDisconnect"}},
        {"the network goes", Id::LoggedIn, Network({}), "ServerDeactivatingState",
         {"post:kUserWillDisconnect", "ua:userDisconnect", "state:ServerDeactivatingState"}},
        {"sleep logs off and announces SystemSleep on the confirmation", Id::LoggedIn,
         Then(Sleep(), Hear("kUserLogoffSuccessful")),
         "SystemSleepState",
         {"post:kUserWillDisconnect", "ua:userDisconnect", "post:kUserDidDisconnect", "state:SystemSleepState"},
         [](auto& m) { EXPECT_EQ(m.userLoginState(), 2); }},

        // LoggingOff
        {"the logoff answered after the user's logoff", Id::LoggingOff, Hear("kUserLogoffSuccessful"), "InitState",
         {"state:InitState", "post:kUserDidDisconnect"}},
        {"the idle core answers it", Id::LoggingOff, Hear("kTorvixSIPServerHandlerIdleEvent"), "InitState",
         {"state:InitState", "post:kUserDidDisconnect"}},
        {"unanswered for 10 s", Id::LoggingOff, After(10.0), "InitState", {"state:InitState", "post:kUserDidDisconnect"}},
        {"still waiting after 9 s", Id::LoggingOff, After(9.0), "LoggingOffState", {}},
        {"network events are ignored", Id::LoggingOff, Network({kAddress, kOtherAddress}), "LoggingOffState", {}},

        // ServerDeactivating
        {"the idle core", Id::ServerDeactivating, Hear("kTorvixSIPServerHandlerIdleEvent"), "ServerSelectionState",
         {"ua:selectNextSIPServer", "state:ServerSelectionState", "post:kUserDidDisconnect"}},
        {"no idle event within 10 s", Id::ServerDeactivating, After(10.0), "ServerSelectionState",
         {"ua:selectNextSIPServer", "state:ServerSelectionState", "post:kUserDidDisconnect"}},
        {"the idle core without a network", Id::ServerDeactivating,
         Then(NoNetwork(), Hear("kTorvixSIPServerHandlerIdleEvent")),
         "NetworkUnavailableState", {"state:NetworkUnavailableState", "post:kUserDidDisconnect"}},

        // CallPreservation (one active call kept)
        {"a call ends with one left", Id::CallPreservation,
         Then(Script([](auto& ua) { ua.calls = 1; }), Hear("kCallEnded")), "CallPreservationState", {}},
        {"the last call ends", Id::CallPreservation, Then(Script([](auto& ua) { ua.calls = 0; }), Hear("kCallEnded")),
         "ServerDeactivatingState",
         {"ua:restartSIPServerSelection", "ua:systemDisconnect", "state:ServerDeactivatingState"}},
        {"the network changes", Id::CallPreservation, Network({kAddress, kOtherAddress}), "LoggingOffState",
         {"post:kUserWillDisconnect", "ua:userDisconnect", "state:LoggingOffState"}},
        {"a logoff request is ignored", Id::CallPreservation, Hear("kUserRequestToLogoff"), "CallPreservationState", {}},

        // LoggedInElseWhere (a call present)
        {"a call ends with one still present", Id::LoggedInElseWhere, Hear("kCallEnded"), "LoggedInElseWhereState", {}},
        {"the last present call ends", Id::LoggedInElseWhere,
         Then(Script([](auto& ua) { ua.presentCalls = 0; }), Hear("kCallEnded")), "LoggingOffState",
         {"post:kUserWillDisconnect", "ua:userDisconnect", "state:LoggingOffState"},
         [](auto& m) { EXPECT_EQ(m.userLoginState(), 2); }},
        {"a logoff request", Id::LoggedInElseWhere, Hear("kUserRequestToLogoff"), "LoggingOffState",
         {"post:kUserWillDisconnect", "ua:userDisconnect", "state:LoggingOffState"}},
        {"the network goes", Id::LoggedInElseWhere, Network({}), "LoggingOffState",
         {"post:kUserWillDisconnect", "ua:userDisconnect", "state:LoggingOffState"}},

        // LoginProbation (a call present)
        {"probation completed with a call present", Id::LoginProbation, Hear("kUserLoginProbationCompeted"),
         "LoginProbationState", {}},
        {"probation completed, no call", Id::LoginProbation,
         Then(Script([](auto& ua) { ua.presentCalls = 0; }), Hear("kUserLoginProbationCompeted")),
         "ServerDeactivatingState",
         {"ua:systemDisconnect", "ua:restartSIPServerSelection", "state:ServerDeactivatingState"},
         [](auto& m) { EXPECT_EQ(m.failoverState(), 2); }},
        {"the last call ends", Id::LoginProbation, Then(Script([](auto& ua) { ua.presentCalls = 0; }), Hear("kCallEnded")),
         "ServerDeactivatingState",
         {"ua:systemDisconnect", "ua:restartSIPServerSelection", "state:ServerDeactivatingState"}},
        {"a logoff request", Id::LoginProbation, Hear("kUserRequestToLogoff"), "LoggingOffState",
         {"post:kUserWillDisconnect", "ua:userDisconnect", "state:LoggingOffState"},
         [](auto& m) { EXPECT_EQ(m.userLoginState(), 2); }},
        {"the network changes: a new selection follows", Id::LoginProbation, Network({kAddress, kOtherAddress}),
         "LoggingOffState", {"post:kUserWillDisconnect", "ua:userDisconnect", "state:LoggingOffState"},
         [](auto& m) { EXPECT_EQ(m.userLoginState(), 1); }},

        // SystemSleep
        {"wake logs in again", Id::SystemSleep, Wake(),
         "ServerSelectionState", {"ua:selectUserPreferredServer", "state:ServerSelectionState"},
         [](auto& m) {
             EXPECT_EQ(m.userLoginState(), 1);
             EXPECT_EQ(m.preferredServerType(), 1);
             EXPECT_EQ(m.failoverState(), 2);
         }},
        {"wake without a network", Id::SystemSleep,
         Then(NoNetwork(), Wake()),
         "NetworkUnavailableState", {"state:NetworkUnavailableState"}},
        {"a later confirmation does nothing", Id::SystemSleep, Hear("kTorvixSIPServerHandlerIdleEvent"),
         "SystemSleepState", {}},
        {"sleep in Init changes nothing", Id::Init, Sleep(), "InitState", {}},
        {"sleep while logging in changes nothing", Id::LoggingIn, Sleep(), "LoggingInState", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " (from state " + std::to_string(int(row.from)) + ")");
        Bench b;
        b.Reach(row.from);
        if (::testing::Test::HasFatalFailure())
            return;
        row.event(b);
        EXPECT_EQ(b.Current(), row.next);
        EXPECT_EQ(b.Take(), row.journal);
        if (row.flags)
            row.flags(*b.machine);
    }
}

} // namespace

namespace {

// No server anywhere: the preferred one is refused as unreachable and the list is empty.
TEST(RegistrationMachine, RetryWaitsDoubleUpToAnHourAndComeBackToThirtyAfterALogin)
{
    Bench b;
    b.Reach(Id::LoggingIn);
    b.Fail(1);
    auto& selection = static_cast<ServerSelectionState&>(*b.machine->serverSelectionState());
    std::vector<double> waits;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(b.machine->isFailingOver());
        const double wait = std::round(selection.timeRemainingToCheckServerAvailabilty());
        waits.push_back(wait);
        b.Run(wait - 1);
        EXPECT_EQ(b.Current(), "ServerSelectionState");
        EXPECT_NEAR(selection.timeRemainingToCheckServerAvailabilty(), 1, 1e-6);
        b.Run(1);
    }
    EXPECT_EQ(waits, std::vector<double>({30, 60, 120, 240, 480, 960, 1920, 3600, 3600, 3600}));
    // The next attempt finds a server and logs in: the wait after the next failure is 30 s again.
    b.ua.nextServerAnswers = {true};
    b.Run(3600);
    ASSERT_EQ(b.Current(), "LoggingInState");
    b.recorder.hear("kLoginSuccess");
    b.recorder.hear("kTorvixSIPServerHandlerIdleEvent");
    ASSERT_EQ(b.Current(), "ServerSelectionState");
    EXPECT_NEAR(selection.timeRemainingToCheckServerAvailabilty(), 30, 1e-6);
    EXPECT_TRUE(b.Logged("Will retry in 30.000000 seconds"));
    // Leaving the state drops the timer.
    b.recorder.hear("kUserRequestToLogoff");
    EXPECT_DOUBLE_EQ(selection.timeRemainingToCheckServerAvailabilty(), 0);
    b.Take();
    b.Run(7200);
    EXPECT_TRUE(b.Take().empty());
}

TEST(RegistrationMachine, ANetworkLossWithinTheDelayedMoveCancelsIt)
{
    Bench b;
    b.Make();
    b.recorder.hear("kUserRequestToLogin");
    ASSERT_EQ(b.Current(), "ServerSelectionState");
    b.Run(0.005);
    EXPECT_EQ(b.Current(), "ServerSelectionState");
    b.interfaces->clear();
    b.machine->networkUnavailable(); // as the poll would report it
    EXPECT_EQ(b.Current(), "NetworkUnavailableState");
    b.Take();
    b.Run(1);
    EXPECT_EQ(b.Current(), "NetworkUnavailableState");
    EXPECT_TRUE(b.Take().empty());
}

// The wait before sleep holds the system's delay lock and the SystemSleep announcement until the
// logoff is confirmed, or for 30 s at most.
struct Delay final : SleepDelay {
    int holds = 0, releases = 0;
    void holdSleep() override { ++holds; }
    void releaseSleep() override { ++releases; }
};

TEST(RegistrationMachine, SleepWaitsForTheLogoffThenLetsTheSystemSleep)
{
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "confirmed" : "never confirmed");
        Bench b;
        b.Reach(Id::LoggedIn);
        Delay delay;
        b.workspace.post(kSystemWillSleep, static_cast<SleepDelay*>(&delay));
        EXPECT_EQ(delay.holds, 1);
        EXPECT_EQ(delay.releases, 0);
        EXPECT_EQ(b.Take(), Journal({"post:kUserWillDisconnect", "ua:userDisconnect"}));
        b.Run(29.9);
        EXPECT_EQ(delay.releases, 0);
        if (answered)
            b.recorder.hear("kUserLogoffSuccessful");
        else
            b.Run(0.2);
        EXPECT_EQ(delay.releases, 1);
        EXPECT_EQ(b.Take(), answered ? Journal({"post:kUserDidDisconnect", "state:SystemSleepState"})
                                     : Journal({"state:SystemSleepState"}));
        EXPECT_TRUE(b.Logged(answered ? "Exiting by logoff confirmation" : "Exiting by grace period expiration"));
        EXPECT_TRUE(b.Logged("Preparing for sleep is completed"));
        // A confirmation after the grace period is still the first and is announced; later ones and
        // the end of the period change nothing. Wake logs in again.
        b.recorder.hear("kUserLogoffSuccessful");
        EXPECT_EQ(b.Take(), answered ? Journal() : Journal({"post:kUserDidDisconnect"}));
        b.recorder.hear("kTorvixSIPServerHandlerIdleEvent");
        b.Run(60);
        EXPECT_TRUE(b.Take().empty());
        b.workspace.post(kSystemDidWake);
        EXPECT_EQ(b.Current(), "ServerSelectionState");
        EXPECT_EQ(delay.releases, 1);
    }
}

TEST(RegistrationMachine, ALogoffAnsweredWithinTheRequestEndsTheSleepWaitOnce)
{
    Bench b;
    b.Reach(Id::LoggedIn);
    b.ua.onUserDisconnect = [&] { b.recorder.hear("kUserLogoffSuccessful"); };
    Delay delay;
    b.workspace.post(kSystemWillSleep, static_cast<SleepDelay*>(&delay));
    EXPECT_EQ(b.Take(), Journal({"post:kUserWillDisconnect", "ua:userDisconnect", "post:kUserDidDisconnect",
                                 "state:SystemSleepState"}));
    EXPECT_EQ(delay.releases, 1);
    EXPECT_TRUE(b.Logged("Preparing for sleep is completed"));
    b.Run(60);
    EXPECT_TRUE(b.Take().empty());
}

TEST(RegistrationMachine, SleepInAnotherStateLeavesTheDelayAlone)
{
    Bench b;
    b.Reach(Id::ServerDeactivating);
    Delay delay;
    b.workspace.post(kSystemWillSleep, static_cast<SleepDelay*>(&delay));
    EXPECT_EQ(delay.holds, 0);
    EXPECT_EQ(b.Current(), "ServerDeactivatingState");
    b.workspace.post(kSystemDidWake); // only SystemSleep answers a wake
    EXPECT_EQ(b.Current(), "ServerDeactivatingState");
}

// The core ignores a logoff while it is idle: none is sent then, and the machine goes on at once.
// A dial request the call services hand over becomes the user agent's audio call to that extension,
// the dialling rules applied, showing the name or else the number.
TEST(RegistrationMachine, APlacedNumberBecomesAnAudioCallWithTheDiallingRules)
{
    Bench b;
    b.Make();
    b.Take();
    b.machine->placeAudioCall("2000", "");
    b.machine->placeAudioCall("1002", "Bob Lee");
    EXPECT_EQ(b.Take(), Journal({"ua:placeAudioCall 2000/2000 rules", "ua:placeAudioCall 1002/Bob Lee rules"}));
}

TEST(RegistrationMachine, NoLogoffIsSentToAnIdleCore)
{
    Bench b;
    b.Reach(Id::LoggingIn);
    b.recorder.hear("kUserLoginInProgreess");
    b.recorder.hear("kTorvixSIPServerHandlerIdleEvent"); // the core gave up on its own
    EXPECT_EQ(b.Current(), "LoggingInState");
    *b.interfaces = {kAddress, kOtherAddress};
    b.Run(2.0);
    // No userDisconnect; the logoff counts as answered at once, and the new selection logs in again.
    EXPECT_EQ(b.Take(), Join({{"post:kUserWillDisconnect", "state:LoggingOffState", "ua:selectUserPreferredServer",
                               "state:ServerSelectionState", "post:kUserDidDisconnect"},
                              kToLoggingIn}));
    EXPECT_TRUE(b.Logged("no logoff sent"));
    // The login made the core busy again: the next logoff goes out and is waited for.
    EXPECT_FALSE(b.machine->isCoreIdle());
    b.interfaces->pop_back();
    b.Run(2.0);
    EXPECT_EQ(b.Take(), Journal({"post:kUserWillDisconnect", "ua:userDisconnect", "state:LoggingOffState"}));
}

// A failover asks the core again at once: the idle report of the attempt before comes after the new
// login request, before the core reports it taken. It is not the core's state now: the logoff
// after that login goes out, else the core would stay signed in behind an offline window.
TEST(RegistrationMachine, AnIdleReportBeforeTheLoginIsTakenIsTheAttemptBefore)
{
    Bench b;
    b.Reach(Id::LoggingIn);
    b.recorder.hear("kTorvixSIPServerHandlerIdleEvent");
    b.recorder.hear("kUserLoginInProgreess");
    b.recorder.hear("kLoginSuccess");
    ASSERT_EQ(b.Current(), "LoggedInState");
    EXPECT_FALSE(b.machine->isCoreIdle());
    b.Take();
    b.recorder.hear(kUserRequestToLogoff);
    const Journal done = b.Take();
    EXPECT_NE(std::find(done.begin(), done.end(), "ua:userDisconnect"), done.end()) << ::testing::PrintToString(done);
    // Once the login is taken, an idle report is the core's own.
    b.Reach(Id::LoggingIn);
    b.recorder.hear("kUserLoginInProgreess");
    b.recorder.hear("kTorvixSIPServerHandlerIdleEvent");
    EXPECT_TRUE(b.machine->isCoreIdle());
}

TEST(RegistrationMachine, AnswersTheCallServicesAboutNetworkLoginAndAccount)
{
    Bench b;
    b.Make();
    ICallServiceBackend& backend = *b.machine;
    EXPECT_TRUE(backend.isNetworkAvailable());
    EXPECT_FALSE(backend.isConnected());
    EXPECT_FALSE(backend.hasValidAccount());
    auto account = std::make_shared<WJAccount>();
    account->setSipProxy("192.0.2.1");
    account->setExtension("4001");
    account->setSipDomain("example.test");
    b.ua.storedAccount = account;
    EXPECT_FALSE(backend.hasValidAccount()); // no password
    account->setPassword("secret");
    EXPECT_TRUE(backend.hasValidAccount());
    b.interfaces->clear();
    EXPECT_FALSE(backend.isNetworkAvailable());
    *b.interfaces = {kAddress};
    b.recorder.hear("kUserRequestToLogin");
    b.Run(0.02);
    b.recorder.hear("kLoginSuccess");
    EXPECT_TRUE(backend.isConnected());
}

} // namespace
