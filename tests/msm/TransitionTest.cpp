// The master signalling manager's transition table walked row by row: every row has a scenario
// that reaches its state, meets its guard and fires its trigger on the real bus; the row's change
// must then appear in the manager's history (or, for a row that stays, the state must be unchanged),
// and no scenario may make a change that the table does not list.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "MsmTestSupport.h"
#include "manager/ztf/FeatureSubscriptionTables.h"

using MsmTest::kTwo;
using MsmTest::CMsmWorld;
using namespace Control;

namespace {

// A feature-status owner that never answers the end of its subscription: a deactivation then
// waits for the 4 s unsubscribe timer.
class CSilentFeature : public CInertSubscriptionManager {
public:
    explicit CSilentFeature(int id) : CInertSubscriptionManager(L"ztf", id) {}
    bool EndSubscription() override { return true; }
};

// A line whose session manager still carries a call preserved through the call server's silence.
class CPreservingSession : public CInertSessionManager {
public:
    bool HasPreservedCalls() const override { return true; }
};

// Only the session manager is replaced; the other managers of the line stay inert. The factory
// runs with a line id, and because the call is reported as preserved at any moment, the scenario
// using it needs no real call.
LineManagersFactory PreservingFactory()
{
    return [](int id) {
        CLineManagers managers = MakeInertLineManagers(id);
        managers.session = std::make_unique<CPreservingSession>();
        return managers;
    };
}

// Scenarios that must stay in a deactivation use this factory: with nothing answering, the world
// can be looked at, or sent another request, before the shutdown ends.
LineManagersFactory SilentFeatureFactory()
{
    return [](int id) {
        CLineManagers managers = MakeInertLineManagers(id);
        managers.feature = std::make_unique<CSilentFeature>(id);
        return managers;
    };
}

// The window is the number of controllers registered side by side. With the default two
// controllers, window 1 puts each in a window of its own, so controller 0 lies in an earlier
// window than controller 1; window 2 puts both in one, so both can be active at once.
std::unique_ptr<CMsmWorld> Simultaneous(int window, std::vector<MsmTest::Controller> controllers = kTwo)
{
    return std::make_unique<CMsmWorld>(controllers, std::vector<std::pair<int, int>>{{Config::eRegistrationWindow, window}},
                                       std::vector<std::pair<int, const wchar_t*>>{
                                           {Config::eSipRegProxyPolicy, L"simultaneous"}});
}

// Two controllers, controller 1 active: its registration completes first, then controller 0 reports
// a completion before it is established, which decides the search for controller 1.
void ActivateSecond(CMsmWorld& world)
{
    // The order matters. Controller 1 must have registered before controller 0 reports, because
    // controller 0's report makes the decision due and the search then takes the controller that
    // is established. A scenario that sends LoginComplete(0, 0, false) again afterwards presents
    // controller 0 as the lower id to fail back to.
    world.Login();
    world.Register(1);
    world.LoginComplete(0, 0, false);
}

using Scenario = std::function<std::unique_ptr<CMsmWorld>()>;

// The key of each entry is the guard text of a table row, since EveryRowIsWalked looks scenarios
// up by row.guard alone. Rewording a guard in the table therefore means rewording the key here,
// and rows that share a guard text share one scenario.
std::map<std::string, Scenario> Scenarios()
{
    // A scenario that calls s.at() captures a copy of this map as it stood when its lambda was
    // made. The copy stays valid after the function returns, but it holds earlier entries only:
    // moving a scenario above the one it builds on makes at() throw when it runs.
    std::map<std::string, Scenario> s;
    auto one = [] { return std::make_unique<CMsmWorld>(); };
    auto two = [] { return std::make_unique<CMsmWorld>(kTwo); };

    // Building the world is the whole scenario, so the row must already be in the history, or the
    // state reached, when the constructor returns.
    s["start-up runs INIT once"] = one;
    s["no stored request"] = one;
    s["login request accepted by validation"] = [=] { auto w = one(); w->Login(); return w; };
    // Copies the function and not a world, so each row still gets a fresh run. The entry on the
    // right must be assigned above this line; otherwise operator[] would insert an empty function,
    // and calling that throws.
    s["stored request; signalling managers created"] = s["login request accepted by validation"];
    s["signalling managers exist: all registrations start"] = s["login request accepted by validation"];
    s["stored request; creating a signalling manager failed"] = [=] {
        auto w = one();
        // Cleared after the world is built and before the login, because the login is what leads
        // to the creation of signalling managers.
        SetSipSignalAdaptorFactory(nullptr);
        w->Login();
        return w;
    };
    s["stored request; no controller and SipMode 0"] = [] {
        auto w = std::make_unique<CMsmWorld>(std::vector<MsmTest::Controller>{});
        w->Login();
        EXPECT_EQ(w->CountOf("LoginResponse(32)"), 1);
        return w;
    };
    s["no signalling manager"] = [] {
        // Again no controller is configured, but SipMode is 1 instead of the default, which leads
        // past the LoginResponse(32) refusal of the scenario above to the row for an empty set of
        // signalling managers.
        auto w = std::make_unique<CMsmWorld>(std::vector<MsmTest::Controller>{},
                                             std::vector<std::pair<int, int>>{{Config::eSipMode, 1}});
        w->Login();
        return w;
    };
    s["fatal"] = [=] { auto w = one(); w->Login(); w->Register(0, 403, 0, L"Forbidden"); return w; };
    // The second Login is what cancels the first. It has to come before Register(0), which makes
    // the decision due; the next scenario is the same without it and ends in an activation.
    s["decision due, login cancelled"] = [=] { auto w = one(); w->Login(); w->Login(); w->Register(0); return w; };
    s["decision due, an ESTABLISHED controller exists"] = [=] { auto w = one(); w->Login(); w->Register(0); return w; };
    // With two controllers, one report is not enough: controller 1 is established, but controller
    // 0 has not reported, so the search goes on. ActivateSecond adds that missing report.
    s["no decision due, or no ESTABLISHED controller"] = [=] { auto w = two(); w->Login(); w->Register(1); return w; };
    // A controller whose REGISTER goes unanswered counts as reported during the search.
    const auto timeout = [](CMsmWorld& w, int id) {
        Msg::CSignalTransactionTimeoutEvent event;
        event.targetId = id;
        w.Post(event);
        w.Settle();
    };
    // One of two controllers has reported, so the failure is counted and nothing is decided yet.
    s["a controller fails: counted, no decision due"] = [=] { auto w = two(); w->Login(); timeout(*w, 1); return w; };
    s["a controller fails: counted, decision due, one ESTABLISHED"] = [=] {
        auto w = two();
        w->Login();
        // Controller 1 registers first, so the timeout of controller 0 is the second of two
        // reports: it makes the decision due and leaves controller 1 as the established one to
        // choose.
        w->Register(1);
        timeout(*w, 0);
        return w;
    };
    s["a controller fails: counted, decision due, login cancelled"] = [=] {
        auto w = two();
        w->Login();
        w->Register(1);
        // The cancelling login must fall between the two reports. After the timeout the decision
        // would already be made, and the request would meet a later state.
        w->Login();
        timeout(*w, 0);
        return w;
    };
    s["alternate, failback auto: earlier controllers tried again"] = [=] {
        auto w = s.at("a controller fails: counted, decision due, one ESTABLISHED")();
        w->FeatureSet(1);
        EXPECT_EQ(w->State(), eMsmActive);
        // Counted only once controller 1 is active, so that the registrations of the login itself
        // drop out. The 20 s that follow must add exactly one; a second one, for instance for the
        // controller already active, would fail the check.
        const int before = w->Calls("StartRegistration");
        w->Advance(20000);
        EXPECT_EQ(w->Calls("StartRegistration"), before + 1) << "controller 0 tried again";
        return w;
    };
    s["after a failover, login still requested: a new search"] = [=] {
        auto w = one();
        w->LoginToActive();
        timeout(*w, 0);
        w->Unregistered(0);
        EXPECT_EQ(w->State(), eMsmControllerSearch);
        return w;
    };
    s["the same, a line keeps preserved calls: same managers"] = [=] {
        auto w = std::make_unique<CMsmWorld>(std::vector<MsmTest::Controller>{{L"127.0.0.1", 5060, 0}},
                                             std::vector<std::pair<int, int>>{},
                                             std::vector<std::pair<int, const wchar_t*>>{}, PreservingFactory());
        w->LoginToActive();
        // The address is kept for comparison only. A rebuilt manager could happen to be given the
        // same address, so the check that Terminate was not called is needed beside it.
        const CSignalingManager* line = w->msm->FindSignalingManager(0);
        timeout(*w, 0);
        w->Unregistered(0);
        EXPECT_EQ(w->State(), eMsmControllerSearch);
        EXPECT_EQ(w->msm->FindSignalingManager(0), line) << "the line carrying the call was rebuilt";
        EXPECT_EQ(w->Calls("Terminate"), 0);
        return w;
    };
    s["login cancelled"] = [=] {
        // The REGISTER waits longer than the search, so the search times out before it does.
        auto w = std::make_unique<CMsmWorld>(std::vector<MsmTest::Controller>{{L"127.0.0.1", 5060, 0}},
                                             std::vector<std::pair<int, int>>{{Config::eWaitForRegistrationTimer, 30}});
        w->Login();
        w->Logoff();
        w->Advance(20000);
        return w;
    };
    s["login not cancelled: answered with 28"] = [=] {
        auto w = one();
        w->Login();
        w->Advance(20000);
        EXPECT_EQ(w->CountOf("LoginResponse(28)"), 1);
        return w;
    };
    s["search: login request stored"] = [=] { auto w = one(); w->Login(); w->Login(); return w; };
    s["search: logoff request stored"] = [=] { auto w = one(); w->Login(); w->Logoff(); return w; };
    s["activating: login request stored"] = [=] { auto w = one(); w->Login(); w->Register(0); w->Login(); return w; };
    s["activating: logoff request stored"] = [=] {
        auto w = one();
        w->Login();
        w->Register(0);
        w->Logoff();
        return w;
    };
    s["from the active id"] = [=] { auto w = one(); w->LoginToActive(); return w; };
    s["from another controller: deactivated"] = [=] {
        auto w = two();
        w->Login();
        w->Register(0);
        // Register(0) has made 0 the active id, so a completion that names controller 1 comes from
        // a controller that should not be active.
        Msg::CSMActivationCompleteEvent other;
        other.targetId = 1;
        w->Post(other);
        w->Settle();
        return w;
    };
    s["active id; login cancelled"] = [=] {
        auto w = one();
        w->Login();
        w->Register(0);
        // Stored while activating, this second login marks the running one as cancelled. The
        // network error then takes the cancelled row; the next scenario leaves this step out and
        // takes the other.
        w->Login();
        w->NetworkError(0);
        return w;
    };
    s["active id; login not cancelled"] = [=] { auto w = one(); w->Login(); w->Register(0); w->NetworkError(0); return w; };
    s["through another controller: call buffered"] = [=] {
        auto w = two();
        w->Login();
        w->Register(0);
        w->IncomingCall(1, 7);
        return w;
    };
    s["fatal, no active call"] = [=] { auto w = one(); w->Login(); w->Register(0); w->LoginComplete(0, 28, true); return w; };
    s["fatal, a call is active: error deferred"] = [=] {
        auto w = one();
        w->Login();
        w->Register(0);
        // The call must be active before the fatal completion arrives. Without it the same
        // completion takes the row of the scenario above, where the error is acted on at once.
        w->CallState(0, true);
        w->LoginComplete(0, 28, true);
        return w;
    };
    s["not fatal; lower id; failback auto; no call"] = [=] {
        auto w = two();
        ActivateSecond(*w);
        // Checks the precondition of a failback: the active id has to be higher than 0, or the
        // completion of controller 0 below would not come from a lower id.
        EXPECT_EQ(w->msm->GetActiveID(), 1);
        w->LoginComplete(0, 0, false);
        return w;
    };
    s["same with an active call: switch pending"] = [=] {
        auto w = two();
        ActivateSecond(*w);
        w->CallState(1, true);
        w->LoginComplete(0, 0, false);
        EXPECT_EQ(w->Only("ServiceStatus").back(), "ServiceStatus(0,primary)");
        return w;
    };
    s["switch pending, call ended"] = [=] {
        // Carries on in the world that the earlier scenario returns, so its history holds that
        // scenario's changes too; ending the call on controller 1 releases the pending switch.
        auto w = s.at("same with an active call: switch pending")();
        w->CallState(1, false);
        return w;
    };
    s["profile download cannot start (27)"] = [] {
        auto w = std::make_unique<CMsmWorld>(std::vector<MsmTest::Controller>{{L"127.0.0.1", 5060, 0}},
                                             std::vector<std::pair<int, int>>{{Config::eDiscoverKelvaneEnvironment, 1}});
        w->Login();
        w->Register(0);
        // The feature set arrives while the line is still activating. The next scenario reaches
        // the active state first, so that the same failure is met there.
        w->FeatureSet(0, true);
        return w;
    };
    s["profile download cannot start (27) while active"] = [] {
        auto w = std::make_unique<CMsmWorld>(std::vector<MsmTest::Controller>{{L"127.0.0.1", 5060, 0}},
                                             std::vector<std::pair<int, int>>{{Config::eDiscoverKelvaneEnvironment, 1}});
        w->LoginToActive();
        // The feature manager's resubscription (timer 14) finds the feature set this time.
        Msg::CTimerMessage resubscribe;
        resubscribe.SetInfo(eFeatureResubscriptionTimerId, 0, 0, L"ZTF Resubscription Timer", 0);
        w->Post(resubscribe);
        w->Settle();
        w->FeatureSet(0, true);
        return w;
    };
    s["login cancelled while activating"] = [=] {
        auto w = one();
        w->Login();
        w->Register(0);
        // Cancels the login after the decision but before the feature set, whose arrival would
        // otherwise complete the activation.
        w->Login();
        w->FeatureSet(0);
        return w;
    };
    s["new login: deactivate first"] = [=] { auto w = one(); w->LoginToActive(); w->Login(); return w; };
    s["logoff"] = [=] { auto w = one(); w->LoginToActive(); w->Logoff(); return w; };
    s["some ACTIVE or ESTABLISHED: deactivate or unregister"] = s["logoff"];
    s["otherwise: logoff answered 0, request dropped"] = [=] {
        // The logoff waits for the controller to unregister; Unregistered(0) is the report that
        // leaves nothing active or established, so the logoff can be answered.
        auto w = s.at("logoff")();
        w->Unregistered(0);
        return w;
    };
    s["fatal, no call active"] = [=] { auto w = one(); w->LoginToActive(); w->LoginComplete(0, 28, true); return w; };
    s["fatal while active, a call is active"] = [=] {
        auto w = one();
        w->LoginToActive();
        w->CallState(0, true);
        w->LoginComplete(0, 28, true);
        return w;
    };
    s["a deferred error while activating"] = [=] {
        // Starts with the error already held back by a call; the idle report then lets it take
        // effect. The scenario for a deferred error further down repeats this from the active
        // state.
        auto w = s.at("fatal, a call is active: error deferred")();
        w->CallState(0, false);
        return w;
    };
    s["alternate: failback by a lower id (auto), no call"] = [=] {
        auto w = two();
        ActivateSecond(*w);
        w->FeatureSet(1);
        EXPECT_EQ(w->State(), eMsmActive);
        w->LoginComplete(0, 0, false);
        return w;
    };
    s["simultaneous: failback to an earlier window, calls idle"] = [] {
        // A window of 1 is needed here: with 2, both controllers would share a window and
        // controller 0 would not be a move to an earlier one.
        auto w = Simultaneous(1);
        ActivateSecond(*w);
        w->FeatureSet(1);
        EXPECT_EQ(w->State(), eMsmActive);
        w->LoginComplete(0, 0, false);
        return w;
    };
    s["failback or secondary handled within the state"] = [=] {
        auto w = two();
        w->Login();
        w->Register(0);
        w->FeatureSet(0);
        // Controller 1 completes while controller 0 is active. Its id is higher, so there is
        // nothing to fail back to and the state has to stay as it is.
        w->LoginComplete(1, 0, false);
        return w;
    };
    s["alternate: active controller, no call"] = [=] { auto w = one(); w->LoginToActive(); w->NetworkError(0); return w; };
    s["some were ACTIVE: deactivated"] = [] {
        auto w = std::make_unique<CMsmWorld>(std::vector<MsmTest::Controller>{{L"127.0.0.1", 5060, 0}},
                                             std::vector<std::pair<int, int>>{},
                                             std::vector<std::pair<int, const wchar_t*>>{}, SilentFeatureFactory());
        w->LoginToActive();
        w->NetworkError(0);
        return w;
    };
    s["none ACTIVE or DEACTIVATING from the active id on"] = s["alternate: active controller, no call"];
    s["no signalling manager was ACTIVE"] = s["active id; login not cancelled"];
    s["no signalling manager ACTIVE or ESTABLISHED"] = s["login not cancelled: answered with 28"];
    s["a call prevents the switch, or simultaneous move"] = [=] {
        auto w = one();
        w->LoginToActive();
        // With a call up, losing the active controller only leaves a switch to be made later. The
        // scenario for a deferred failover continues from here by ending the call.
        w->CallState(0, true);
        Msg::CSignalTransactionTimeoutEvent timeout;
        timeout.targetId = 0;
        w->Post(timeout);
        w->Settle();
        return w;
    };
    s["alternate: active controller"] = [=] {
        auto w = one();
        w->LoginToActive();
        Msg::CSignalFastResponseEvent fast;
        fast.targetId = 0;
        w->Post(fast);
        w->Settle();
        return w;
    };
    s["alternate: through another controller, no call"] = [=] {
        auto w = two();
        w->Login();
        w->Register(0);
        w->FeatureSet(0);
        // Controller 0 is fully active by now, so a call through controller 1 causes a switch. The
        // same event sent before FeatureSet(0) is merely buffered, as the scenario with call 7
        // shows.
        w->IncomingCall(1, 9);
        return w;
    };
    s["switch pending or failover deferred, calls idle"] = [=] {
        auto w = s.at("a call prevents the switch, or simultaneous move")();
        w->CallState(0, false);
        return w;
    };
    s["simultaneous: lost, no other ACTIVE controller, idle"] = [] {
        auto w = Simultaneous(1, {{L"127.0.0.1", 5060, 0}});
        w->LoginToActive();
        Msg::CSignalTransactionTimeoutEvent timeout;
        timeout.targetId = 0;
        w->Post(timeout);
        w->Settle();
        return w;
    };
    s["stored; login request dropped"] = [] {
        auto w = std::make_unique<CMsmWorld>(std::vector<MsmTest::Controller>{{L"127.0.0.1", 5060, 0}},
                                             std::vector<std::pair<int, int>>{},
                                             std::vector<std::pair<int, const wchar_t*>>{}, SilentFeatureFactory());
        w->LoginToActive();
        w->NetworkError(0);
        // The silent feature manager holds the state here, which gives the logoff below a failover
        // in progress to arrive in. If the deactivation were answered, the state could have moved
        // on first.
        EXPECT_EQ(w->State(), eMsmFailingOver);
        w->Logoff();
        return w;
    };
    s["code 0 or 49 and one of the window still registered"] = [] {
        auto w = Simultaneous(2);
        w->Login();
        w->Register(1);
        w->Register(0);
        w->FeatureSet(0);
        // The rest relies on this: only because controller 1 is up as well does Unregistered(0)
        // leave one of the window still registered.
        EXPECT_EQ(w->SmState(1), eSMActive) << "the secondary is active too";
        w->Logoff();
        w->Unregistered(0);
        return w;
    };
    s["stored; answered when the shutdown ends"] = [=] {
        auto w = s.at("code 0 or 49 and one of the window still registered")();
        // Sent while controller 1 has still not unregistered, so the shutdown is unfinished and
        // this request can only be stored.
        w->Logoff(true, false);
        return w;
    };
    s["a login error was deferred"] = [=] {
        auto w = one();
        w->LoginToActive();
        w->CallState(0, true);
        w->LoginComplete(0, 28, true);
        w->CallState(0, false);
        return w;
    };
    return s;
}

// Rows no scenario reaches, and why.
const std::map<std::string, std::string> kNotWalked = {
    {"switch pending, no active call",
     "the session event follows the call-idle event that already made the switch"},
    {"switch pending, calls idle", "the session event follows the call-idle event that already made the switch"},
    {"simultaneous: no controller to take over, idle",
     "needs a call that the master counts while the controller reports itself idle"},
};

// The guard is not compared, since a record is matched by state, trigger and target alone. Two
// rows that differ only in their guard are satisfied by the same record, so it is the scenario's
// own set-up that tells them apart.
bool Seen(const std::vector<CMasterSignalingManager::CTransitionRecord>& history, const CMasterTransition& row)
{
    for (const auto& record : history)
        if (record.from == row.from && record.trigger == row.trigger && record.to == row.to)
            return true;
    return false;
}

TEST(MsmTransitions, EveryRowIsWalked)
{
    const auto scenarios = Scenarios();
    for (std::size_t i = 0; i < kMasterTransitionCount; ++i) {
        const CMasterTransition& row = kMasterTransitions[i];
        const std::string label = std::string(GetTriggerName(row.trigger)) + " / " + row.guard;
        // Skips by guard text alone, whatever the row's state or trigger, so a new row that reuses
        // one of these texts would go unwalked without any failure.
        if (kNotWalked.count(row.guard) != 0)
            continue;
        auto found = scenarios.find(row.guard);
        // An assertion, not an expectation: the iterator is dereferenced next, and end() must not
        // be. The first row without a scenario therefore ends the test, and the rows after it are
        // not tried.
        ASSERT_NE(found, scenarios.end()) << "no scenario for row " << i << ": " << label;
        auto world = found->second();
        const auto history = world->msm->GetTransitionHistory();
        // A row that changes state needs its record in the history; the final state is no use, as
        // the scenario may have moved on. An entry row that stays may show either a record or the
        // final state. Any other staying row is judged by the final state only, so its scenario
        // must end in that state.
        if (row.from != row.to || row.trigger == etMsmTrigger::kEntry)
            EXPECT_TRUE(Seen(history, row) || (row.from == row.to && world->State() == row.to))
                << "row " << i << ": " << label;
        else
            EXPECT_EQ(world->State(), row.to) << "row " << i << ": " << label;
        // Covers everything the scenario did on its way, not just the row under test, so a helper
        // step that causes an unlisted change fails here as well.
        EXPECT_EQ(world->msm->GetUnlistedTransitionCount(), 0) << "row " << i << ": " << label;
    }
}

TEST(MsmTransitions, RowsAreDistinct)
{
    std::set<std::string> keys;
    for (std::size_t i = 0; i < kMasterTransitionCount; ++i) {
        const CMasterTransition& row = kMasterTransitions[i];
        // The target state is left out on purpose of the key: two rows with the same state,
        // trigger and guard but different targets would be ambiguous, and they count as duplicates
        // here.
        const std::string key = std::to_string(row.from) + "/" + GetTriggerName(row.trigger) + "/" + row.guard;
        EXPECT_TRUE(keys.insert(key).second) << key;
    }
}

} // namespace
