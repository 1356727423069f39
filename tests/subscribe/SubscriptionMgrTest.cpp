// The subscription base against a scripted facade and a virtual clock: subscribing and refreshing,
// unsubscription retries, the SUBSCRIBE response and NOTIFY filters, and the guard timer, as one
// table of cases; then the record lists and the response table.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "SubscribeTestSupport.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/subscribe/SubscribeResponseTable.h"
#include "message/catalogue/Calls.h"
#include "message/signal/SignalMessages.h"

using SubscribeTest::CScriptedFacade;
using SubscribeTest::CTestOwner;
using SubscribeTest::CVirtualClock;

namespace {

// Three different numbers, so that a mix-up shows: events must be addressed to 3, timer expiries
// go to queue 42, and the guard timer reports as 30, apart from the resubscription timer's 12.
constexpr int kSignalingManagerId = 3;
constexpr int kQueueId = 42;
constexpr int kGuardTimerId = 30;
// Also the user of the held record, so an operation on the default address finds that record.
const wchar_t* const kUri = L"bob@example.com";
const wchar_t* const kPackage = L"dialog";

// Selects the branch of the switch in the table test. A new operation needs a branch there, or its
// result stays -1.
enum Operation { kSubscribe, kUnsubscribe, kResponse, kNotify, kGuardExpiry };

// One row of the table: the fields down to armedBefore set the scene, those from result on are the
// expectations. The defaults describe a registered owner without a record, so a row names only
// what differs. Designated initialisers must follow the order of declaration, so moving a field
// here can stop the rows from compiling.
struct Case {
    const char* name;
    // The owner's registration state: 5 is registered, 4 registering, 0 unregistered.
    int registration = 5;
    int heldLine = 0; // a record for (uri, package) on this line before the operation; 0 none
    Operation op = kSubscribe;
    std::deque<int> subscribeResults = {};
    std::deque<int> unsubscribeResults = {};
    // Goes to the operation only; the held record keeps kUri, so an empty address can be tried
    // while a record exists.
    const wchar_t* uri = kUri;
    int index = 0;            // Unsubscribe
    int responseLine = 7;     // the response's line
    int responseCode = 200;
    // The rows for a 423 without Min-Expires set this to 0.
    int minExpires = -1;
    // Written to the settings before each case, so a duration lengthened by one case does not
    // reach the next.
    int configuredDuration = 86400;
    // What the owner's response hook returns. On false the filter still claims the response but
    // starts nothing.
    bool ownerHandles = true;
    const wchar_t* notifyState = L"active";
    // Lets the hook change the registration state in the middle of a NOTIFY; -1 leaves it alone.
    // This is how the rows show that the state from before the hook decides.
    int stateSetByNotification = -1;
    bool armedBefore = false; // resubscription timer running before the operation

    // For Unsubscribe this is the plain result code, where 0 means success, the reverse of the
    // bool operations.
    int result = 1; // bool results as 0/1
    std::vector<std::string> calls = {};
    // The pauses asked for, in milliseconds. A pause follows each refusal except 61, so {5, 5, 5}
    // gives three and {1, 0} gives one.
    std::vector<int> pauses = {};
    // Line numbers of the outbound records afterwards, in list order. A successful unsubscription
    // leaves its record in place.
    std::vector<int> linesLeft = {};
    // False by default, so rows that do not mention the timer still check that it is not running.
    bool resubscriptionArmed = false;
    int storedDuration = -1; // -1: not looked at
    int startSubscriptionCalls = 0;
    // Compared for response rows only.
    int responseCalls = 0;
    std::vector<int> activityStates = {};
    std::vector<std::string> statusEvents = {};
    int endedCalls = 0;
};

// Rows do not depend on one another: the test builds a new facade and owner for each and resets
// the settings, the bus and the clock's record, so rows can be added or moved freely.
const std::vector<Case>& Cases()
{
    // Figures for the 423 rows: a usable Min-Expires is stored as it is, 1800 giving 1800. Without
    // one the configured duration doubles, 3600 giving 7200. Both ways end at one year, 365 *
    // 86400 = 31536000, so 20,000,000 doubled to 40,000,000 is cut back to that.
    static const std::vector<Case> cases = {
        {.name = "refresh reuses line 7", .heldLine = 7, .subscribeResults = {0},
         .calls = {"StartSubscription 7"}, .linesLeft = {7}},
        {.name = "failed refresh drops the record and tries once on a fresh line", .heldLine = 7,
         .subscribeResults = {1, 0}, .calls = {"StartSubscription 7", "StartSubscription 0"}, .linesLeft = {9}},
        {.name = "refresh and fresh line both refused: false, no record left", .heldLine = 7,
         .subscribeResults = {1, 1}, .result = 0, .calls = {"StartSubscription 7", "StartSubscription 0"}},
        {.name = "a fresh refusal is tried once only", .subscribeResults = {1}, .result = 0,
         .calls = {"StartSubscription 0"}},
        {.name = "registering lets the subscription go ahead", .registration = 4, .subscribeResults = {0},
         .calls = {"StartSubscription 0"}, .linesLeft = {9}},
        {.name = "unregistered: no facade call", .registration = 0, .result = 0},
        {.name = "empty address: no facade call", .uri = L"", .result = 0},

        {.name = "unsubscribe unregistered gives 17 and cancels the timer", .registration = 0, .heldLine = 7,
         .op = kUnsubscribe, .armedBefore = true, .result = 17, .linesLeft = {7}},
        {.name = "unsubscribe index -1 gives 21 and cancels the timer", .heldLine = 7, .op = kUnsubscribe,
         .index = -1, .armedBefore = true, .result = 21, .linesLeft = {7}},
        {.name = "unsubscribe index past the list gives 21", .heldLine = 7, .op = kUnsubscribe, .index = 1,
         .result = 21, .linesLeft = {7}},
        {.name = "unsubscribe empty address gives 12", .heldLine = 7, .op = kUnsubscribe, .uri = L"", .result = 12,
         .linesLeft = {7}},
        {.name = "three refused unsubscriptions, each followed by its pause; the record stays", .heldLine = 7,
         .op = kUnsubscribe, .unsubscribeResults = {5, 5, 5}, .result = 5,
         .calls = {"StartUnsubscription 7", "StartUnsubscription 7", "StartUnsubscription 7"},
         .pauses = {1000, 1000, 1000}, .linesLeft = {7}},
        {.name = "61 ends the retries at once", .heldLine = 7, .op = kUnsubscribe, .unsubscribeResults = {61},
         .result = 61, .calls = {"StartUnsubscription 7"}, .linesLeft = {7}},
        {.name = "a refusal then success: one pause", .heldLine = 7, .op = kUnsubscribe,
         .unsubscribeResults = {1, 0}, .result = 0, .calls = {"StartUnsubscription 7", "StartUnsubscription 7"},
         .pauses = {1000}, .linesLeft = {7}},

        {.name = "423 with Min-Expires 1800 stores 1800 and subscribes again", .heldLine = 7, .op = kResponse,
         .responseCode = 423, .minExpires = 1800, .linesLeft = {7}, .storedDuration = 1800,
         .startSubscriptionCalls = 1, .responseCalls = 1},
        {.name = "423 without Min-Expires doubles 3600", .heldLine = 7, .op = kResponse, .responseCode = 423,
         .minExpires = 0, .configuredDuration = 3600, .linesLeft = {7}, .storedDuration = 7200,
         .startSubscriptionCalls = 1, .responseCalls = 1},
        {.name = "423 without Min-Expires doubles 20,000,000 up to the one-year cap", .heldLine = 7, .op = kResponse,
         .responseCode = 423, .minExpires = 0, .configuredDuration = 20000000, .linesLeft = {7},
         .storedDuration = 31536000, .startSubscriptionCalls = 1, .responseCalls = 1},
        {.name = "423 with a Min-Expires past the cap stores the cap", .heldLine = 7, .op = kResponse,
         .responseCode = 423, .minExpires = 2000000000, .linesLeft = {7}, .storedDuration = 31536000,
         .startSubscriptionCalls = 1, .responseCalls = 1},
        {.name = "503 handled by the owner starts the resubscription timer", .heldLine = 7, .op = kResponse,
         .responseCode = 503, .linesLeft = {7}, .resubscriptionArmed = true, .responseCalls = 1},
        {.name = "503 the owner does not handle: claimed, nothing started", .heldLine = 7, .op = kResponse,
         .responseCode = 503, .ownerHandles = false, .linesLeft = {7}, .storedDuration = 86400,
         .responseCalls = 1},
        {.name = "404 does nothing", .heldLine = 7, .op = kResponse, .responseCode = 404, .linesLeft = {7},
         .storedDuration = 86400, .responseCalls = 1},
        {.name = "503 for an unknown line is left to the other managers", .heldLine = 7, .op = kResponse,
         .responseLine = 8, .responseCode = 503, .result = 0, .linesLeft = {7}},

        {.name = "terminated while registered resubscribes", .op = kNotify, .notifyState = L"terminated",
         .resubscriptionArmed = true, .statusEvents = {"dialog terminated"}},
        {.name = "terminated resubscribes on the state before the hook, though the hook unregisters",
         .op = kNotify, .notifyState = L"terminated", .stateSetByNotification = 0, .resubscriptionArmed = true,
         .statusEvents = {"dialog terminated"}},
        {.name = "terminated while registering does not, though the hook registers", .registration = 4,
         .op = kNotify, .notifyState = L"terminated", .stateSetByNotification = 5,
         .statusEvents = {"dialog terminated"}},
        {.name = "active while registered does not resubscribe", .op = kNotify, .notifyState = L"active",
         .statusEvents = {"dialog active"}},

        {.name = "guard timer expiry reports activity 4 and ends the subscription", .op = kGuardExpiry,
         .activityStates = {4}, .endedCalls = 1},
    };
    return cases;
}

// The events travel over the real bus and are collected as they arrive, while time is virtual.
// Timer expiries therefore come exactly when a test advances the clock, but posted events must be
// waited for with Drain().
class SubscriptionMgrTest : public ::testing::Test {
protected:
    // Without a working configuration the test ends here and its body does not run.
    void SetUp() override { ASSERT_TRUE(config.ok); }

    // Posts a marker and waits for it, so that every event posted before has arrived.
    void Drain()
    {
        // The marker has the type of a real activity event and is told apart by its name, which is
        // why ActivityStates() has to leave it out. The wait rests on the bus delivering in the
        // order of posting.
        Msg::CSubscriptionActivityEvent marker;
        marker.ManagerName = L"drain-marker";
        CCoreMsgManager::Instance()->PutMessage(&marker, 0);
        ASSERT_TRUE(bus.WaitUntil([](const auto& messages) {
            for (const auto& message : messages)
                if (auto* event = dynamic_cast<const Msg::CSubscriptionActivityEvent*>(message.get()))
                    if (event->ManagerName == L"drain-marker")
                        return true;
            return false;
        }));
    }
    // Call after Drain(), or a late event may be missed. Checks the address and manager name of
    // the events on the way, so the rows need to list the states only.
    std::vector<int> ActivityStates()
    {
        std::vector<int> states;
        for (const auto& event : bus.Of<Msg::CSubscriptionActivityEvent>())
            if (event.ManagerName != L"drain-marker") {
                EXPECT_EQ(event.targetId, kSignalingManagerId);
                EXPECT_EQ(event.ManagerName, L"remotesession");
                states.push_back(event.state);
            }
        return states;
    }
    // Joins package and status, so a terminated dialog subscription reads "dialog terminated".
    // Like ActivityStates(), it needs Drain() first.
    std::vector<std::string> StatusEvents()
    {
        std::vector<std::string> texts;
        for (const auto& event : bus.Of<Msg::COutboundSubscribeStatusEvent>()) {
            EXPECT_EQ(event.targetId, kSignalingManagerId);
            EXPECT_EQ(event.expires, 0u);
            texts.push_back(RuntimeTest::Narrow(event.event) + " " + RuntimeTest::Narrow(event.status));
        }
        return texts;
    }

    // Built first and destroyed last, so the configuration stands for as long as the bus collector
    // and the clock.
    RuntimeTest::CConfigHome config;
    RuntimeTest::CBusCollector bus{Msg::ctREG};
    CVirtualClock clock; // outlives the owners, whose timers cancel through it
};

} // namespace

TEST_F(SubscriptionMgrTest, CasesAgainstScriptedFacadeAndVirtualClock)
{
    Config::CConfigurationManager* settings = Config::CConfigurationManager::Instance();
    for (const Case& c : Cases()) {
        // The cases share one test body; this puts the name of the case into its failure messages.
        SCOPED_TRACE(c.name);
        // Bus and clock outlive a single case, and leftovers would be counted in the next one.
        bus.Clear();
        clock.fired.clear();
        ASSERT_EQ(settings->SetParameter(Config::eOutboundSubscriptionRequestDuration, c.configuredDuration), 0);

        // Declared before the owner, which is given its address, and so destroyed after it.
        CScriptedFacade facade;
        facade.subscribeResults = c.subscribeResults;
        facade.unsubscribeResults = c.unsubscribeResults;
        auto owner = std::make_unique<CTestOwner>(kSignalingManagerId);
        ASSERT_TRUE(owner->Initialize(&facade, kQueueId));
        // Has to follow Initialize(), which leaves the owner unregistered.
        owner->SetRegistrationState(c.registration);
        owner->handlesResponses = c.ownerHandles;
        owner->stateSetByNotification = c.stateSetByNotification;
        std::vector<int> pauses;
        // Records the pause instead of sleeping; three refusals would otherwise cost three
        // seconds.
        owner->SetDelayFunction([&pauses](int ms) { pauses.push_back(ms); });
        if (c.heldLine != 0) {
            // Data 0 and status 1 differ from the 77 and 2 that Subscribe is given below, so an
            // update of the record can be seen.
            Control::CSubscriptionInfo held(kUri, L"me@example.com", kPackage, 0, c.heldLine, 1);
            owner->AddOutboundSubscriptionInfo(held);
        }
        if (c.armedBefore) {
            owner->StartResubscriptionTimer();
            // Makes sure there is a timer to cancel. Otherwise the rows that expect a cancelled
            // timer would pass without one.
            ASSERT_NE(clock.ArmedFor(owner->ResubscriptionTimer()), nullptr);
        }
        // Refers to the local owner, so it has to be taken out again before the owner is destroyed
        // at the end of the round.
        clock.dispatch = [&owner](const Msg::CBaseMessage& expiry) {
            // What the signalling manager does with the timers it routes to the owner.
            if (expiry.messageType == CTestOwner::kResubscriptionTimerId)
                owner->OnTimeoutResubscription();
            else if (expiry.messageType == kGuardTimerId)
                owner->OnTimeoutSubscribe(L"remotesession");
        };

        // No row expects -1, so an operation that was not run shows up as a mismatch.
        int result = -1;
        switch (c.op) {
        case kSubscribe:
            // The 2 is expected back as the record's status and the 77 as its data.
            result = owner->Subscribe(c.uri, kPackage, 3600, 2, 77) ? 1 : 0;
            break;
        case kUnsubscribe:
            result = owner->Unsubscribe(c.uri, kPackage, c.index);
            break;
        case kResponse: {
            Msg::CSignalSubscribeResponseEvent response;
            // The line is what ties a response to a record; the response carries neither address
            // nor package here.
            response.lineId = c.responseLine;
            response.responseCode = c.responseCode;
            response.minExpires = c.minExpires;
            result = owner->SignalSubscriptionResponseFilter(&response) ? 1 : 0;
            break;
        }
        case kNotify: {
            Msg::CSignalDialogStateNotificationEvent notify;
            // The NOTIFY rows hold no record for this line, yet the hook must run once and the
            // terminated state must still count.
            notify.lineId = 7;
            notify.package = kPackage;
            notify.state = c.notifyState;
            result = owner->SignalNotificationFilter(&notify) ? 1 : 0;
            EXPECT_EQ(owner->notificationCalls, 1);
            break;
        }
        case kGuardExpiry:
            // The guard time is given in seconds, the clock counts milliseconds: 31999 must not
            // fire, and one more reaches 32000.
            owner->InitializeTransactionTimer(kGuardTimerId, L"remotesession", 32);
            owner->StartTransactionTimer();
            clock.Advance(31999);
            EXPECT_EQ(owner->subscriptionEndedCalls, 0) << "fired before its 32 s";
            clock.Advance(1);
            EXPECT_EQ(clock.fired, std::vector<int>{kGuardTimerId});
            // This operation returns nothing; 1 matches the default expectation of its row.
            result = 1;
            break;
        }

        EXPECT_EQ(result, c.result);
        // Compares the whole sequence, so an extra facade call fails as surely as a missing one.
        EXPECT_EQ(facade.calls, c.calls);
        EXPECT_EQ(pauses, c.pauses);
        std::vector<int> lines;
        for (int i = 0; i < owner->GetNumOutboundSubscriptions(); ++i)
            lines.push_back(owner->GetOutboundSubscription(i)->m_nLineNumber);
        EXPECT_EQ(lines, c.linesLeft);
        if (c.op == kSubscribe && c.result == 1) {
            // The successful subscribe rows end with a single record, so index 0 is the one just
            // written.
            const Control::CSubscriptionInfo* record = owner->GetOutboundSubscription(0);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->m_sRemoteUser, kUri);
            EXPECT_EQ(record->m_sEventPackage, kPackage);
            EXPECT_EQ(record->m_nStatus, 2);
            // A refresh takes only status and line into the held record, so data and local user
            // come from the call only when nothing was held before.
            if (c.heldLine == 0) {
                EXPECT_EQ(record->m_nData, 77);
                EXPECT_EQ(record->m_sLocalUser, settings->GetCurrentUserSIPURI());
            }
        }
        if (c.storedDuration >= 0) {
            // Reads the duration back from the settings, which is where the filter stores the
            // lengthened value for the next subscription.
            EXPECT_EQ(settings->GetIntParameter(Config::eOutboundSubscriptionRequestDuration, -1), c.storedDuration);
        }
        EXPECT_EQ(owner->startSubscriptionCalls, c.startSubscriptionCalls);
        if (c.op == kResponse) {
            EXPECT_EQ(owner->responseCalls, c.responseCalls);
        }
        EXPECT_EQ(owner->subscriptionEndedCalls, c.endedCalls);

        // The resubscription timer: armed for 20 to 40 s and delivered to the owner, or not armed.
        const Msg::CTimerEvent* armed = clock.ArmedFor(owner->ResubscriptionTimer());
        // Checks both directions: a timer that should run does, and one armed before an
        // unsubscription that returned 17 or 21 is gone.
        EXPECT_EQ(armed != nullptr, c.resubscriptionArmed);
        if (armed != nullptr) {
            EXPECT_GE(armed->period, 20000u);
            EXPECT_LE(armed->period, 40000u);
            EXPECT_EQ(armed->destinationQueueId, kQueueId);
            EXPECT_EQ(owner->ResubscriptionTimer().targetId, kSignalingManagerId);
            // The delay is random, so the two ends are tested: nothing at 19,999 ms, and after
            // 20,001 more, 40,000 in all, any permitted delay has passed. The count of one also
            // shows that the timer does not repeat.
            clock.Advance(19999);
            EXPECT_EQ(owner->resubscriptionTimeouts, 0);
            clock.Advance(20001);
            EXPECT_EQ(owner->resubscriptionTimeouts, 1);
        }

        // Comes after the last move of the clock, so events posted by an expiry are waited for
        // too.
        Drain();
        EXPECT_EQ(ActivityStates(), c.activityStates);
        EXPECT_EQ(StatusEvents(), c.statusEvents);
        // The clock lives on into the next case while the owner does not, so the reference to it
        // must not stay behind.
        clock.dispatch = nullptr;
    }
}

// Each refresh draws its delay anew within 20 to 40 s.
TEST_F(SubscriptionMgrTest, ResubscriptionDelayIsDrawnAnewWithinTwentyToFortySeconds)
{
    CTestOwner owner(kSignalingManagerId);
    // No facade is needed, since starting and ending the timer makes no subscription call.
    owner.Initialize(nullptr, kQueueId);
    std::set<unsigned int> periods;
    // With fifty draws from a range of 20 seconds, equal values throughout would mean that the
    // delay is fixed.
    for (int i = 0; i < 50; ++i) {
        owner.StartResubscriptionTimer();
        const Msg::CTimerEvent* armed = clock.ArmedFor(owner.ResubscriptionTimer());
        ASSERT_NE(armed, nullptr);
        ASSERT_GE(armed->period, 20000u);
        ASSERT_LE(armed->period, 40000u);
        periods.insert(armed->period);
    }
    // All fifty starts used the same timer, so one entry must be left, not fifty.
    EXPECT_EQ(clock.armed.size(), 1u) << "a new start replaces the running timer";
    EXPECT_GT(periods.size(), 1u);
    // Ending the subscription must also cancel the timer that is still running.
    EXPECT_TRUE(owner.EndSubscription());
    EXPECT_TRUE(clock.armed.empty());
}

// The lists the owners keep: merging by (user, package), inbound records by line, removal.
TEST_F(SubscriptionMgrTest, RecordListsMergeByUserAndPackageAndByLine)
{
    CScriptedFacade facade;
    CTestOwner owner(kSignalingManagerId);
    owner.Initialize(&facade, kQueueId);

    // The arguments are remote user, local user, package, data, line and status. The second record
    // shares user and package with the first and differs in the rest; the third differs in the
    // package, which is enough for a record of its own.
    Control::CSubscriptionInfo first(L"a@x", L"me@x", L"reg", 5, 11, 1);
    Control::CSubscriptionInfo again(L"a@x", L"me@x", L"reg", 6, 12, 3);
    Control::CSubscriptionInfo other(L"a@x", L"me@x", L"dialog", 7, 13, 1);
    EXPECT_TRUE(owner.AddOutboundSubscriptionInfo(first));
    EXPECT_TRUE(owner.AddOutboundSubscriptionInfo(again));
    EXPECT_TRUE(owner.AddOutboundSubscriptionInfo(other));
    ASSERT_EQ(owner.GetNumOutboundSubscriptions(), 2);
    EXPECT_EQ(owner.GetOutboundSubscription(0)->m_nLineNumber, 12);
    EXPECT_EQ(owner.GetOutboundSubscription(0)->m_nStatus, 3);
    EXPECT_EQ(owner.GetOutboundSubscription(0)->m_nData, 5) << "merging takes only status and line";
    EXPECT_EQ(owner.FindOutboundSubscriptionInfo(13), 1);
    EXPECT_EQ(owner.FindOutboundSubscriptionInfoByData(7), 1);
    EXPECT_EQ(owner.GetStateFromSubscriptionInfo(L"a@x", L"reg"), 3);
    EXPECT_TRUE(owner.UpdateOutboundSubscriptionInfo(L"a@x", L"reg", 4));
    EXPECT_EQ(owner.GetStateFromSubscriptionInfo(L"a@x", L"reg"), 4);
    // The user is known but not with this package, so there is no state to report.
    EXPECT_EQ(owner.GetStateFromSubscriptionInfo(L"a@x", L"presence"), -1);
    EXPECT_FALSE(owner.UpdateOutboundSubscriptionInfo(L"b@x", L"reg", 4));
    // With two records the valid positions are 0 and 1; one step outside either end gives null.
    EXPECT_EQ(owner.GetOutboundSubscription(2), nullptr);
    EXPECT_EQ(owner.GetOutboundSubscription(-1), nullptr);
    // A position past the end is ignored and removes nothing.
    owner.RemoveOutboundSubscriptionInfo(5);
    EXPECT_EQ(owner.GetNumOutboundSubscriptions(), 2);
    // Removal by line reports whether there was something to remove, so the second call returns
    // false.
    EXPECT_TRUE(owner.RemoveSubscription(13));
    EXPECT_FALSE(owner.RemoveSubscription(13));
    // Put back so that two records share the user again, and removal by user and package has to
    // pick the right one.
    EXPECT_TRUE(owner.AddOutboundSubscriptionInfo(other));
    EXPECT_TRUE(owner.RemoveSubscription(L"a@x", L"reg"));
    EXPECT_FALSE(owner.RemoveSubscription(L"a@x", L"reg"));
    // Here -1 means the whole list, unlike in GetOutboundSubscription(), where it is merely out of
    // range. The dialog record was still there.
    owner.RemoveOutboundSubscription(-1);
    EXPECT_EQ(owner.GetNumOutboundSubscriptions(), 0);

    owner.AddSubscriber(L"me@x", L"c@x", 21);
    owner.AddSubscriber(L"me@x", L"d@x", 21);
    owner.AddSubscriber(L"me@x", L"d@x", 22);
    ASSERT_EQ(owner.GetNumInboundSubscriptions(), 2);
    EXPECT_EQ(owner.GetInboundSubscription(0)->m_sRemoteUser, L"c@x");
    EXPECT_EQ(owner.GetInboundSubscription(0)->m_sLocalUser, L"me@x");
    EXPECT_TRUE(owner.IsSubscriber(L"d@x"));
    owner.RemoveSubscriber(22);
    owner.RemoveSubscriber(22);
    EXPECT_FALSE(owner.IsSubscriber(L"d@x"));
    EXPECT_EQ(owner.FindInboundSubscriptionInfo(21), 0);
    owner.RemoveInboundSubcription(-1);
    EXPECT_EQ(owner.GetNumInboundSubscriptions(), 0);
}

// Inbound SUBSCRIBEs and stale lines go to the facade as given; its result decides.
TEST_F(SubscriptionMgrTest, AcceptDenyAndStaleLineGoThroughTheFacade)
{
    CScriptedFacade facade;
    // Used up in the order of the calls: accept gets 0 and returns true, deny gets 1 and returns
    // false, and the two line removals take the remaining 0 and 1.
    facade.otherResults = {0, 1, 0, 1};
    CTestOwner owner(kSignalingManagerId);
    owner.Initialize(&facade, kQueueId);
    EXPECT_TRUE(owner.AcceptSubscription(4, 3600, true));
    EXPECT_FALSE(owner.DenySubscription(5));
    // Neither answer is looked at here; what counts is that both lines reach the facade unchanged.
    owner.RemoveOutboundSubscriptionLine(6);
    owner.RemoveOutboundSubscriptionLine(7);
    EXPECT_EQ(facade.calls, (std::vector<std::string>{"AcceptSubscription 4 3600 pending", "DenySubscription 5",
                                                      "RemoveOutboundSubscriptionLine 6",
                                                      "RemoveOutboundSubscriptionLine 7"}));
}

TEST_F(SubscriptionMgrTest, LifecycleSetsAndClearsTheRegistrationState)
{
    CTestOwner owner(kSignalingManagerId);
    EXPECT_FALSE(owner.IsInitialized());
    // Before Initialize() there is no queue, which reads as -1.
    EXPECT_EQ(owner.GetQueueId(), -1);
    // A null facade is accepted at this point and matters only once a call would need it.
    EXPECT_TRUE(owner.Initialize(nullptr, kQueueId));
    EXPECT_TRUE(owner.IsInitialized());
    EXPECT_EQ(owner.GetQueueId(), kQueueId);
    EXPECT_TRUE(owner.IsUnregistered());
    owner.SetRegistrationState(5);
    EXPECT_TRUE(owner.IsRegistered());
    // The owner counts as registered here, so the missing facade alone must make this return false
    // instead of being called through.
    EXPECT_FALSE(owner.Subscribe(kUri, kPackage, 60, 0, 0)) << "no facade";
    // The state was 5 just before, so it is End() that clears it.
    EXPECT_TRUE(owner.End());
    EXPECT_TRUE(owner.IsUnregistered());
}

// The response table, row by row: which codes lengthen the duration, which retry later.
TEST(SubscribeResponseTable, RowsAndCodesOutsideIt)
{
    // Listed in the order of the table, because the loop compares by position. A row added to the
    // table needs its pair here.
    const std::vector<std::pair<int, Control::etSubscribeResponseAction>> expected = {
        {423, Control::eSubscribeResponseLengthenDuration}, {408, Control::eSubscribeResponseRetryLater},
        {480, Control::eSubscribeResponseRetryLater},       {481, Control::eSubscribeResponseRetryLater},
        {482, Control::eSubscribeResponseRetryLater},       {483, Control::eSubscribeResponseRetryLater},
        {500, Control::eSubscribeResponseRetryLater},       {503, Control::eSubscribeResponseRetryLater},
        {504, Control::eSubscribeResponseRetryLater}};
    // Stops before the loop when the sizes differ, so no position outside the table is read.
    ASSERT_EQ(std::size(Control::kSubscribeResponseRows), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Control::kSubscribeResponseRows[i].code, expected[i].first);
        // The row and the lookup are checked separately: a right row does not prove that the
        // search finds it.
        EXPECT_EQ(Control::SubscribeResponseAction(expected[i].first), expected[i].second);
    }
    // Takes in success codes and direct neighbours of listed ones, such as 484 after 483 and 501
    // after 500, so a lookup by range instead of by exact code would fail.
    for (int code : {200, 202, 404, 484, 501, 505, 603})
        EXPECT_EQ(Control::SubscribeResponseAction(code), Control::eSubscribeResponseNoAction) << code;
}

// Records copy as values; assignment through the base leaves the presence alone.
TEST(SubscriptionInfo, CopyCloneAndPresence)
{
    Control::CSubscriptionInfo info(L"u@x", L"me@x", L"reg", 4, 8, 2);
    // Clone() hands over a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<Control::CSubscriptionInfo> copy(info.Clone());
    EXPECT_EQ(copy->m_sRemoteUser, L"u@x");
    EXPECT_EQ(copy->m_sLocalUser, L"me@x");
    EXPECT_EQ(copy->m_sEventPackage, L"reg");
    EXPECT_EQ(copy->m_nData, 4);
    EXPECT_EQ(copy->m_nLineNumber, 8);
    EXPECT_EQ(copy->m_nStatus, 2);
    // The number fields start at -1, so an unset record cannot be mistaken for one with line,
    // status or data 0.
    Control::CSubscriptionInfo empty;
    EXPECT_EQ(empty.m_nLineNumber, -1);
    EXPECT_EQ(empty.m_nStatus, -1);
    EXPECT_EQ(empty.m_nData, -1);

    Control::CPresenceInfo presence;
    // The package is set by the constructor, so a presence record can be found by package without
    // the caller filling it in.
    EXPECT_EQ(presence.m_sEventPackage, L"presence");
    Msg::CPresenceElement element;
    element.state = Msg::ePRESENCE_STATE_ONLINE;
    presence.m_PresenceData.channelData.Add(element);
    presence.m_PresenceData.channelData.Add(element);
    presence.m_PresenceData.userId = L"u@x";

    Control::CPresenceInfo target;
    // The cast picks the assignment of the base class, which knows nothing of the presence data.
    // The package still comes along, being a base field.
    static_cast<Control::CSubscriptionInfo&>(target) = presence;
    EXPECT_EQ(target.m_sEventPackage, L"presence");
    EXPECT_EQ(target.m_PresenceData.channelData.GetSize(), 0u) << "through the base only the base fields";
    // Assigning between the full types copies the two channel elements as well.
    target = presence;
    EXPECT_EQ(target.m_PresenceData.channelData.GetSize(), 2u);

    std::unique_ptr<Control::CSubscriptionInfo> clone(presence.Clone());
    // The clone was made through a base pointer type; the cast succeeds only if Clone() is
    // overridden to build the derived record.
    auto* presenceClone = dynamic_cast<Control::CPresenceInfo*>(clone.get());
    ASSERT_NE(presenceClone, nullptr);
    presenceClone->SetPresenceOffline();
    for (unsigned int i = 0; i < presenceClone->m_PresenceData.channelData.GetSize(); ++i)
        EXPECT_EQ(presenceClone->m_PresenceData.channelData[i].state, Msg::ePRESENCE_STATE_OFFLINE);
    // The original is still online after its clone went offline, so the two do not share their
    // channel data.
    EXPECT_EQ(presence.m_PresenceData.channelData[0].state, Msg::ePRESENCE_STATE_ONLINE);
}
