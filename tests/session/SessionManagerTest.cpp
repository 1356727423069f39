// The session manager's life cycle and dispatch on the real bus: event and signal rows reaching
// their handlers, unknown types and timers dropped, a call and a dialling-rules request for every
// manager handled once, and stopping one line leaving the others' calls.

#include <functional>

#include "SessionTestSupport.h"
#include "core/TextConversion.h"
#include "manager/dial/DialingRulesMgr.h"

using namespace SessionTest;

namespace {

class CActiveId : public Control::ISignalingControl {
public:
    explicit CActiveId(int id) : active(id) {}
    int GetActiveID() const override { return active; }
    int active;
};

class SessionManagerTest : public SessionFixture {
protected:
    // The one response of the given request id, after the manager answered it.
    const Msg::CBaseResponse* ResponseTo(int requestId)
    {
        // Destroys the copies from the previous call, so a pointer or reference obtained from an
        // earlier ResponseTo must not be used after the next one. Callers finish with one answer
        // before asking for another.
        kept.clear();
        // The first wait returns as soon as one matching response is in, or gives up after five
        // seconds. Its result is not looked at: without a match kept stays empty and the method
        // ends in null.
        collector->WaitUntil(
            [&](const auto& messages) {
                // The predicate may run again as messages arrive and scans the whole collection
                // from the start, so without this clear one response would be copied twice and
                // counted as two answers.
                kept.clear();
                for (const auto& m : messages)
                    if (auto* r = dynamic_cast<const Msg::CBaseResponse*>(m.get()); r && r->requestId == requestId)
                        kept.emplace_back(static_cast<Msg::CBaseResponse*>(r->Clone()));
                return !kept.empty();
            },
            std::chrono::seconds(5));
        Settled<Msg::CBaseMessage>(); // a second answer would be in by now
        // The second pass counts the matches after the settling time. Its predicate is true at
        // once, so WaitUntil serves here just to reach the collected messages, and a duplicate
        // answer gives kept a size of two.
        collector->WaitUntil(
            [&](const auto& messages) {
                kept.clear();
                for (const auto& m : messages)
                    if (auto* r = dynamic_cast<const Msg::CBaseResponse*>(m.get()); r && r->requestId == requestId)
                        kept.emplace_back(static_cast<Msg::CBaseResponse*>(r->Clone()));
                return true;
            },
            std::chrono::seconds(1));
        // Null stands for no answer as well as for more than one. A non-null result therefore
        // proves that exactly one response carried the id, which the tests with two managers rely
        // on.
        return kept.size() == 1 ? kept.front().get() : nullptr;
    }
    // Owns the copies that ResponseTo returns pointers into. They are clones, so they stay valid
    // whatever happens to the collector's messages, until the next call or the end of the test.
    std::vector<std::unique_ptr<Msg::CBaseResponse>> kept;
};

TEST_F(SessionManagerTest, HoldAndResumeRequestsReachTheCallAndItsLinkedCall)
{
    CLineFacade otherLine;
    // Raised before each request, so the first one carries 2001. Ids must not repeat within a
    // test, because ResponseTo searches all collected messages and would count an earlier answer
    // with the same id.
    int nextRequest = 2000;
    const auto hold = [&](int id) {
        Msg::CHoldSessionRequest request;
        request.connectionId = id;
        Ask(request, ++nextRequest);
        const Msg::CBaseResponse* answer = ResponseTo(nextRequest);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and the
        // lambda has to return an int. The null case is carried on as -1, which matches none of
        // the expected status codes.
        EXPECT_NE(answer, nullptr);
        if (answer != nullptr) {
            EXPECT_EQ(static_cast<const Msg::CHoldSessionResponse*>(answer)->connectionId, id);
        }
        return answer != nullptr ? answer->statusCode : -1;
    };
    const auto unhold = [&](int id) {
        Msg::CUnholdSessionRequest request;
        request.connectionId = id;
        Ask(request, ++nextRequest);
        const Msg::CBaseResponse* answer = ResponseTo(nextRequest);
        EXPECT_NE(answer, nullptr);
        return answer != nullptr ? answer->statusCode : -1;
    };
    CFakeCall* call = AddCall(eSS_ACTIVE, 3);
    // The call is listed and belongs to this manager, yet the answer is 17 because the manager has
    // not been started. The same call is held with 0 further down, once Start has run.
    EXPECT_EQ(hold(call->GetSessionID()), 17) << "stopped";
    ASSERT_TRUE(manager->Start(false));
    CFakeCall* foreign = AddCall(eSS_ACTIVE, 4, &otherLine);
    // The foreign call sits in the same session list but on the other line, and gets the same 19
    // as the made-up id 987654 below. A requester cannot tell the two cases apart by the status.
    EXPECT_EQ(hold(foreign->GetSessionID()), 19);
    EXPECT_EQ(unhold(987654), 19);

    // A user hold offers sendonly; the call's own refusal is passed on.
    EXPECT_EQ(hold(call->GetSessionID()), 0);
    EXPECT_EQ(call->holds, std::vector<std::string>{"sendonly"});
    call->holdResult = 58;
    EXPECT_EQ(hold(call->GetSessionID()), 58);

    // A linked call (the telecommuter's other leg) is held inactive once this one's hold went out.
    CFakeCall* linked = AddCall(eSS_ACTIVE, 5);
    call->holdResult = 0;
    // The link is set from one side, and the check below expects it to be seen from the other side
    // too.
    call->SetLinkedSession(linked);
    EXPECT_EQ(hold(call->GetSessionID()), 0);
    EXPECT_EQ(linked->holds, std::vector<std::string>{"inactive"});
    EXPECT_EQ(linked->GetLinkedSession(), call);
    // With the first call accepting and the linked one returning 1, the answer is 1. Next the
    // first call returns 2, so the linked call is not asked and its list stays at two entries,
    // from the answers 0 and 1.
    linked->holdResult = 1;
    EXPECT_EQ(hold(call->GetSessionID()), 1) << "the linked call's result is the answer";
    call->holdResult = 2;
    EXPECT_EQ(hold(call->GetSessionID()), 2);
    EXPECT_EQ(linked->holds.size(), 2u) << "not asked when the first hold failed";

    // Resume: both calls, and 58 while any call's hold or resume is still out.
    EXPECT_EQ(unhold(call->GetSessionID()), 0);
    EXPECT_EQ(call->unholds, 1);
    EXPECT_EQ(linked->unholds, 1);
    // The call is asked and refuses, which takes its own count from 1 to 2. The linked call is
    // left alone after that refusal, so its count stays at 1.
    call->unholdResult = 58;
    EXPECT_EQ(unhold(call->GetSessionID()), 58);
    EXPECT_EQ(linked->unholds, 1);
    call->unholdResult = 0;
    // This third call has no link to the other two, but being in the holding state is enough to
    // refuse the resume. The count of 2 on the first call shows that the refusal came before it
    // was asked.
    AddCall(eSS_HOLDING, 6);
    EXPECT_EQ(unhold(call->GetSessionID()), 58);
    EXPECT_EQ(call->unholds, 2) << "refused before the call was asked";
}

TEST_F(SessionManagerTest, RequestsThatNeedAudioAreAnswered514WithoutAnAudioManager)
{
    CFakeMediaManager silent(false);
    Control::CSessionManager noAudio(2);
    // Initialize reports failure and keeps 513 as its result, but still leaves the manager able to
    // start. A missing signalling interface is different: LifeCycleRefusalsAndTheShutdownEvent
    // expects Start to refuse in that case.
    EXPECT_FALSE(noAudio.Initialize(L"alice", &facade, &silent, &features, &list, L"", collector->QueueId(), nullptr));
    EXPECT_EQ(noAudio.GetInitializeResult(), 513);
    // Started anyway (as a signalling manager would after a media manager lost its audio).
    ASSERT_TRUE(noAudio.Start(false));
    Msg::CLoginStatusEvent registered;
    registered.registered = true;
    noAudio.OnMessageReceived(&registered);
    Msg::CCreateSessionRequest create;
    create.mediaType = L"audio";
    create.remoteAddress = L"bob";
    // The request is handed straight to this manager, so the reply queue and the id are filled in
    // by hand. The queue must be the collector's, or ResponseTo would never see the answer.
    create.sourceQueueId = collector->QueueId();
    create.requestId = 4242;
    noAudio.OnMessageReceived(&create);
    const Msg::CBaseResponse* answer = ResponseTo(4242);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->statusCode, 514);
}

TEST_F(SessionManagerTest, LifeCycleRefusalsAndTheShutdownEvent)
{
    Control::CSessionManager bare(3);
    EXPECT_FALSE(bare.Initialize(L"alice", nullptr, &media, &features, &list, L"", 9, nullptr));
    EXPECT_FALSE(bare.Start(false)) << "no signalling interface";
    EXPECT_FALSE(bare.IsStarted());

    ASSERT_TRUE(manager->Start(true));
    EXPECT_TRUE(manager->IsStarted());
    EXPECT_TRUE(manager->IsKelvaneEnvironment());
    manager->Stop(true);
    EXPECT_FALSE(manager->IsStarted());
    // Stopping is announced with an event that carries the manager's id and name, so a listener
    // can tell which manager went down.
    const auto shutdowns = WaitFor<Msg::CSignalManagerShutdownEvent>(1);
    ASSERT_EQ(shutdowns.size(), 1u);
    EXPECT_EQ(shutdowns[0].targetId, kManagerId);
    EXPECT_TRUE(shutdowns[0].managerName == L"session");
}

TEST_F(SessionManagerTest, StoppingOneLineEndsOnlyItsOwnCallsAndConferences)
{
    CLineFacade otherLine;
    Control::CSessionManager second(2);
    // Both managers share the one session list and differ in their line interface. Ownership of a
    // call follows that interface, which is why AddCall and AddConference take the line as an
    // argument.
    ASSERT_TRUE(second.Initialize(L"alice", &otherLine, &media, &features, &list, L"", collector->QueueId(), nullptr));
    ASSERT_TRUE(manager->Start(false));
    ASSERT_TRUE(second.Start(false));
    CFakeCall* mineRinging = AddCall(eSS_INCOMING_RINGING, 1, nullptr, Control::eSK_INCOMING_CALL);
    mineRinging->SetToneId(17);
    // Read before Stop, because stopping takes the call off the shared list and the pointer is not
    // used afterwards. The id is what the ended event is matched against.
    const int mineId = mineRinging->GetSessionID();
    CFakeCall* theirs = AddCall(eSS_ACTIVE, 2, &otherLine);
    AddCall(eSS_HELD, 3);
    AddConference(eSS_ACTIVE, 6);
    CFakeConference* theirConference = AddConference(eSS_ACTIVE, 7, &otherLine);

    manager->Stop(true);

    // Three calls were listed and two of them, the ringing and the held one, belonged to the
    // stopped line, so one is left. Of the two conferences one is left in the same way.
    ASSERT_EQ(list.GetNumBasicCallSessions(), 1);
    EXPECT_EQ(list.m_aCallSessions[0], theirs) << "the other line's call stays listed";
    ASSERT_EQ(list.m_aConferenceSessions.GetSize(), 1u);
    EXPECT_EQ(list.m_aConferenceSessions[0], theirConference);
    EXPECT_EQ(theirs->ends, 0);
    const auto ended = WaitFor<Msg::CSessionEndedEvent>(2);
    ASSERT_EQ(ended.size(), 2u);
    // The order of the events matters here: the ringing call was added first and must be announced
    // first. The second event belongs to a call that was not ringing, so it is not marked missed.
    EXPECT_EQ(ended[0].connectionId, mineId);
    EXPECT_TRUE(ended[0].missed) << "a ringing incoming call ends missed";
    EXPECT_TRUE(ended[0].hasToneId);
    EXPECT_EQ(ended[0].toneId, 17);
    EXPECT_FALSE(ended[1].missed);
    second.Stop(true);
    EXPECT_FALSE(list.HasCallSessions());
}

// Calls preserved through the call server's silence keep going while the line is deactivated: the
// user can still hold, resume and end them; a logoff or the line's end takes them too.
TEST_F(SessionManagerTest, PreservedCallsOutliveTheLinesDeactivation)
{
    ASSERT_TRUE(manager->Start(false));
    EXPECT_TRUE(manager->IsActiveSignalingManager());
    CFakeCall* active = AddCall(eSS_ACTIVE, 1);
    // Preservation is a mark on the single call, not on the line. The third call below lacks it
    // and is therefore ended by the same Stop that spares the first two.
    active->SetPreservedCall(true);
    CFakeCall* held = AddCall(eSS_HELD, 2);
    held->SetPreservedCall(true);
    CFakeCall* ordinary = AddCall(eSS_ACTIVE, 3);
    const int ordinaryId = ordinary->GetSessionID();

    manager->Stop(true);
    EXPECT_FALSE(manager->IsActiveSignalingManager()) << "named active, but not serving";
    EXPECT_EQ(list.FindCallSession(ordinaryId, false), nullptr);
    ASSERT_EQ(list.GetNumBasicCallSessions(), 2);
    // The sum is zero only if neither fake call was asked to end; staying on the list alone would
    // not show that.
    EXPECT_EQ(active->ends + held->ends, 0);
    EXPECT_TRUE(manager->HasPreservedCalls());
    const auto ended = WaitFor<Msg::CSessionEndedEvent>(1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].connectionId, ordinaryId);

    CFakeCall* late = AddCall(eSS_HELD, 4); // not preserved: the stopped line does not serve it
    struct Row {
        const char* what;
        std::function<void(int)> ask;
        int sessionId;
        int status;
    };
    // The row lambdas capture this by reference and raise it before sending, so after a row has
    // run it holds the id just used. The first request is 901, and the loop passes the same
    // variable to ResponseTo.
    int requestId = 900;
    // The order of the rows counts: the last one ends the call that the first one holds, so moving
    // it forward would leave the hold without a session. All four run while the manager is
    // stopped.
    const std::vector<Row> rows = {
        {"hold a preserved call", [&](int id) { Msg::CHoldSessionRequest r; r.connectionId = id; Ask(r, ++requestId, 8); },
         active->GetSessionID(), 0},
        {"resume a preserved call", [&](int id) { Msg::CUnholdSessionRequest r; r.connectionId = id; Ask(r, ++requestId, 8); },
         held->GetSessionID(), 0},
        {"resume an ordinary call", [&](int id) { Msg::CUnholdSessionRequest r; r.connectionId = id; Ask(r, ++requestId, 8); },
         late->GetSessionID(), 17},
        {"end a preserved call", [&](int id) { Msg::CEndSessionRequest r; r.connectionId = id; Ask(r, ++requestId, 8); },
         active->GetSessionID(), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.ask(row.sessionId);
        const Msg::CBaseResponse* answer = ResponseTo(requestId);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->statusCode, row.status);
    }
    EXPECT_EQ(held->unholds, 1);
    EXPECT_EQ(late->unholds, 0);
    ASSERT_NE(list.FindCallSession(held->GetSessionID(), false), nullptr);

    // Saved first, since EndPreservedCalls removes the call and the pointer should not be followed
    // after it.
    const int heldId = held->GetSessionID();
    manager->EndPreservedCalls();
    EXPECT_EQ(list.FindCallSession(heldId, false), nullptr);
    EXPECT_FALSE(manager->HasPreservedCalls());
    // Of the four calls, the ordinary one went with Stop, one preserved call was ended by request
    // and the other just now. What remains is the unmarked call added later.
    ASSERT_EQ(list.GetNumBasicCallSessions(), 1) << "the ordinary call added while stopped stays";

    // A line that ends for good ends its preserved calls with it.
    ASSERT_TRUE(manager->Start(false));
    AddCall(eSS_ACTIVE, 5)->SetPreservedCall(true);
    // Unlike Stop(true) earlier in this test, End does not spare a call marked as preserved.
    manager->End();
    EXPECT_FALSE(manager->HasPreservedCalls());
}

TEST_F(SessionManagerTest, ACallForEveryManagerIsPlacedOnceByTheActiveOne)
{
    CActiveId control(2);
    CLineFacade otherLine;
    // The fixture's manager is initialized again, this time with the control object, so that it
    // can learn that id 2 is the active one and not itself.
    ASSERT_TRUE(manager->Initialize(L"alice", &facade, &media, &features, &list, L"", collector->QueueId(), &control));
    Control::CSessionManager active(2);
    ASSERT_TRUE(active.Initialize(L"alice", &otherLine, &media, &features, &list, L"", collector->QueueId(), &control));
    ASSERT_TRUE(manager->Start(false));
    ASSERT_TRUE(active.Start(false)); // both started, as under the simultaneous policy

    Msg::CCreateSessionRequest create;
    // The same request object goes to both managers in turn. Were both to act, two responses with
    // id 606 would arrive and ResponseTo would return null; were neither to act, the result would
    // be null as well.
    create.targetId = Msg::eTargetAllManagers;
    create.sourceQueueId = collector->QueueId();
    create.requestId = 606;
    manager->OnMessageReceived(&create);
    active.OnMessageReceived(&create);
    ASSERT_NE(ResponseTo(606), nullptr) << "exactly one answer";

    // Addressed to this manager alone, it acts whether active or not.
    create.targetId = kManagerId;
    create.requestId = 607;
    manager->OnMessageReceived(&create);
    EXPECT_NE(ResponseTo(607), nullptr);

    // The dialling rules likewise, answered 0 also by a stopped manager; once the endpoint has
    // ended the rules manager the number comes back as it was, with the name.
    ASSERT_EQ(Control::CDialingRulesMgr::InstanceIfExists(), nullptr);
    // After Terminate a request no longer creates the rules manager, so the number passes through
    // unformatted. Reopen below lifts that again.
    Control::CDialingRulesMgr::Terminate();
    Msg::CApplyDialingRulesRequest rules;
    rules.targetId = Msg::eTargetAllManagers;
    rules.number = L"(555) 010-1234";
    rules.firstName = L"Ada";
    rules.sourceQueueId = collector->QueueId();
    rules.requestId = 608;
    manager->OnMessageReceived(&rules);
    active.OnMessageReceived(&rules);
    const Msg::CBaseResponse* answer = ResponseTo(608);
    ASSERT_NE(answer, nullptr) << "exactly one answer";
    const auto& formatted = static_cast<const Msg::CApplyDialingRulesResponse&>(*answer);
    EXPECT_EQ(formatted.statusCode, 0);
    EXPECT_TRUE(formatted.formattedNumber == L"(555) 010-1234");
    EXPECT_TRUE(formatted.originalNumber == L"(555) 010-1234");
    EXPECT_TRUE(formatted.firstName == L"Ada");

    // Before that, the rules manager is made by the first request and formats the number (the
    // default plan: ten digits are a long-distance number behind the outside-line code).
    Control::CDialingRulesMgr::Reopen();
    // Only the id changes; target, number and name are still those of request 608. A fresh id is
    // needed so that the earlier answer is not counted again.
    rules.requestId = 610;
    manager->OnMessageReceived(&rules);
    active.OnMessageReceived(&rules);
    answer = ResponseTo(610);
    ASSERT_NE(answer, nullptr);
    const auto& applied = static_cast<const Msg::CApplyDialingRulesResponse&>(*answer);
    EXPECT_TRUE(applied.formattedNumber == L"915550101234")
        << Utils::UnicodeToUTF8(applied.formattedNumber.GetBuffer()).GetBuffer();
    EXPECT_TRUE(applied.originalNumber == L"(555) 010-1234");
    ASSERT_NE(Control::CDialingRulesMgr::InstanceIfExists(), nullptr);

    active.Stop(false);
    // Now addressed to the stopped manager alone. It still answers 0, whereas a hold request to a
    // stopped manager gets 17.
    rules.targetId = 2;
    rules.requestId = 609;
    active.OnMessageReceived(&rules);
    answer = ResponseTo(609);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->statusCode, 0);
    // The suite's later cases start without a rules manager.
    Control::CDialingRulesMgr::Destroy();
    // Destroy removes the instance and Reopen allows a new one to be made.
    // ConfigurationUpdatesRefreshTheSipDomain and the first assertion on the rules manager in this
    // test both require that no instance exists.
    Control::CDialingRulesMgr::Reopen();
}

TEST_F(SessionManagerTest, EndSessionRequestAnswersAndAnnouncesTheEnd)
{
    CLineFacade otherLine;
    CFakeCall* own = AddCall(eSS_ACTIVE, 2);
    const int ownId = own->GetSessionID();
    CFakeCall* emergency = AddCall(eSS_ACTIVE, 3);
    // The emergency mark lets this call be ended even while the manager is stopped, where an
    // ordinary call is refused with 17.
    emergency->SetEmergency(true);
    const int emergencyId = emergency->GetSessionID();
    CFakeCall* foreign = AddCall(eSS_ACTIVE, 4, &otherLine);

    struct Row {
        const char* what;
        bool started;
        int sessionId;
        int status;
    };
    // The ordinary call appears twice: refused with 17 while stopped, then ended with 0 after a
    // restart. The refusal must leave it listed, or the last row would find no session and get 19.
    const Row rows[] = {
        {"another manager's session", true, foreign->GetSessionID(), 19},
        {"unknown session", true, 424242, 19},
        {"stopped: an ordinary call", false, ownId, 17},
        {"stopped: an emergency call", false, emergencyId, 0},
        {"started: an ordinary call", true, ownId, 0},
    };
    int requestId = 500;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row names the state it needs and the loop switches only when the manager is in the
        // other one, so consecutive rows with the same state do not start or stop it again.
        if (row.started && !manager->IsStarted()) {
            ASSERT_TRUE(manager->Start(false));
        }
        if (!row.started && manager->IsStarted())
            manager->Stop(false); // stopped without ending the calls
        Msg::CEndSessionRequest request;
        request.connectionId = row.sessionId;
        Ask(request, ++requestId, 8);
        const Msg::CBaseResponse* answer = ResponseTo(requestId);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->statusCode, row.status);
        EXPECT_EQ(static_cast<const Msg::CEndSessionResponse*>(answer)->connectionId, row.sessionId);
    }
    EXPECT_EQ(list.FindCallSession(ownId, false), nullptr);
    EXPECT_EQ(list.FindCallSession(emergencyId, false), nullptr);
    // Five requests are sent but two succeed, the emergency call's and the ordinary call's last
    // one. The refused rows must not announce an end.
    const auto ended = WaitFor<Msg::CSessionEndedEvent>(2);
    ASSERT_EQ(ended.size(), 2u) << "one per request that found its session";
    for (const auto& event : ended)
        EXPECT_TRUE(event.cause == L"session locally ended");
}

TEST_F(SessionManagerTest, EventRowsReachTheirHandlersAndUnknownTypesAndTimersAreDropped)
{
    ASSERT_TRUE(manager->Start(false));
    struct Row {
        const wchar_t* handler;
        // A factory rather than a finished message, so a row can hold any event type and set the
        // fields it needs. The timer rows use it to build a base message with the timer category
        // and a number as its type.
        std::function<Msg::CBaseMessage*()> make;
    };
    const std::vector<Row> rows = {
        {L"ProcessLoginStatusEvent", [] { return new Msg::CLoginStatusEvent(); }},
        {L"ProcessRegistrationStateChangeEvent", [] { return new Msg::CRegistrationStateChangeEvent(); }},
        {L"ProcessIncomingSessionEvent", [] { return new Msg::CIncomingSessionEvent(); }},
        {L"ProcessSessionEndedEvent", [] { return new Msg::CSessionEndedEvent(); }},
        {L"OnEventCapabilitiesUpdated", [] { return new Msg::CCapabilitiesUpdatedEvent(); }},
        {L"ProcessNetworkStatusEvent", [] { return new Msg::CNetworkStatusEvent(); }},
        {L"OnRemoteConnectionProcessedEvent", [] { return new Msg::CRemoteConnectionProcessedEvent(); }},
        {L"OnEventDigitPressed", [] { return new Msg::CDigitPressedEvent(); }},
        {L"OnEventDigitReleased", [] { return new Msg::CDigitReleasedEvent(); }},
        {L"OnEventEndAudio", [] { return new Msg::CEndAudioEvent(); }},
        {L"ProcessMuteStateEvent", [] { return new Msg::CMuteStateEvent(); }},
        {L"ProcessConfigurationUpdate", [] { return new Msg::CConfigurationUpdatedEvent(); }},
        {L"EndFailedSession", [] { auto* t = new Msg::CBaseMessage(); t->messageCategory = Msg::ctTIMER; t->messageType = 11; return t; }},
        {L"OnLocalCallFWDTimeOut", [] { auto* t = new Msg::CBaseMessage(); t->messageCategory = Msg::ctTIMER; t->messageType = 21; return t; }},
        {L"OnActiveVideoCOnfirmationTimeout", [] { auto* t = new Msg::CBaseMessage(); t->messageCategory = Msg::ctTIMER; t->messageType = 22; return t; }},
        {L"OnAttendedTransferTimeOut", [] { auto* t = new Msg::CBaseMessage(); t->messageCategory = Msg::ctTIMER; t->messageType = 23; return t; }},
        {L"OnTimeoutNoDigitEntered", [] { auto* t = new Msg::CBaseMessage(); t->messageCategory = Msg::ctTIMER; t->messageType = 8; return t; }},
        {L"OnTimeoutInterDigit", [] { auto* t = new Msg::CBaseMessage(); t->messageCategory = Msg::ctTIMER; t->messageType = 9; return t; }},
    };
    for (const Row& row : rows) {
        // The test keeps ownership and frees the message at the end of the round, so the manager
        // gets a plain pointer that is valid for this call.
        std::unique_ptr<Msg::CBaseMessage> message(row.make());
        manager->OnMessageReceived(message.get());
        EXPECT_STREQ(manager->LastHandler(), row.handler);
    }

    // Timers 10 and 15, an unknown type: no handler, no answer.
    const wchar_t* before = manager->LastHandler();
    for (int timer : {10, 15}) {
        Msg::CBaseMessage message;
        message.messageCategory = Msg::ctTIMER;
        message.messageType = timer;
        manager->OnMessageReceived(&message);
    }
    Msg::CBaseRequest unknown;
    unknown.messageCategory = Msg::ctSESSION;
    unknown.messageType = 9999;
    // Sent as a real request with an id and a reply queue in reach, so the empty result below
    // means that an unknown type is dropped without even an error response.
    Ask(unknown, 9999);
    EXPECT_EQ(manager->LastHandler(), before);
    EXPECT_TRUE(Settled<Msg::CBaseResponse>().empty());
}

TEST_F(SessionManagerTest, TimersForASessionThatIsGoneChangeNothing)
{
    ASSERT_TRUE(manager->Start(false));
    CFakeCall* call = AddCall(eSS_ACTIVE, 2);
    // All four of these timers name their session through clientId. With an id that is not listed
    // they must neither touch the one existing call nor produce a response.
    for (int timerId : {11, 21, 22, 23}) {
        Msg::CBaseMessage timer;
        timer.messageCategory = Msg::ctTIMER;
        timer.messageType = timerId;
        timer.clientId = 55555; // no such session
        manager->OnMessageReceived(&timer);
    }
    EXPECT_EQ(list.GetNumBasicCallSessions(), 1);
    EXPECT_EQ(call->ends, 0);
    EXPECT_EQ(call->videoTimeouts, 0);
    EXPECT_TRUE(Settled<Msg::CBaseResponse>().empty());

    // The same video timer for a listed call reaches it.
    Msg::CBaseMessage timer;
    timer.messageCategory = Msg::ctTIMER;
    timer.messageType = 22;
    // Type 22 was also sent in the loop without effect; the one difference now is that clientId
    // names a listed call.
    timer.clientId = call->GetSessionID();
    manager->OnMessageReceived(&timer);
    EXPECT_EQ(call->videoTimeouts, 1);
}

TEST_F(SessionManagerTest, SignalEventsAreRoutedByLineConferenceFirst)
{
    ASSERT_TRUE(manager->Start(false));
    CFakeCall* call = AddCall(eSS_ACTIVE, 7);
    CFakeConference* conference = AddConference(eSS_ACTIVE, 8);
    AddCall(eSS_ACTIVE, 8);

    Msg::CSignalRemoteConnectEvent connect;
    connect.lineId = 7;
    manager->OnMessageReceived(&connect);
    EXPECT_EQ(call->signalEvents, 1);
    connect.lineId = 8;
    manager->OnMessageReceived(&connect);
    EXPECT_EQ(conference->signalEvents, 1) << "a conference owning the line comes before a call on it";
    connect.lineId = 99;
    manager->OnMessageReceived(&connect); // nobody: dropped with a warning

    // With login mode 2 line events are dropped; a redirect still reaches its handler.
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eLoginMode, 2), 0);
    connect.lineId = 7;
    manager->OnMessageReceived(&connect);
    EXPECT_EQ(call->signalEvents, 1);
    Msg::CSignalRemoteRedirectEvent redirect;
    manager->OnMessageReceived(&redirect);
    EXPECT_STREQ(manager->LastHandler(), L"OnCallBeingRedirected");
    // The configuration is a single shared instance, so the login mode is put back; otherwise line
    // events would stay dropped for whatever runs next.
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eLoginMode, 1), 0);

    // IM disabled: a page message is dropped silently.
    Msg::CSignalPageMessageEvent page;
    manager->OnMessageReceived(&page);
    // The name is still the one left by the redirect above, which shows that the page message was
    // not dispatched.
    EXPECT_STREQ(manager->LastHandler(), L"OnCallBeingRedirected");

    // A registration response clears the network error.
    Msg::CSignalNetworkErrorEvent error;
    error.targetId = kManagerId;
    manager->OnMessageReceived(&error);
    EXPECT_TRUE(manager->IsNetworkError());
    Msg::CSignalRegisterResponseEvent response;
    manager->OnMessageReceived(&response);
    EXPECT_FALSE(manager->IsNetworkError());
}

} // namespace

namespace {

TEST_F(SessionManagerTest, ConfigurationUpdatesRefreshTheSipDomain)
{
    // Changing the setting does not reach the manager by itself. It goes on reporting example.com,
    // also after an update of an unrelated type, until an update of type SipConfig names the
    // domain parameter. No Start is needed for this.
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eSipDomain, L"new.example"), 0);
    Msg::CConfigurationUpdatedEvent update;
    update.type = L"Other";
    manager->OnMessageReceived(&update);
    EXPECT_TRUE(manager->GetSipDomain() == L"example.com");
    update.type = L"SipConfig";
    update.param = Config::eSipDomain;
    manager->OnMessageReceived(&update);
    EXPECT_TRUE(manager->GetSipDomain() == L"new.example");
    update.type = L"DialPlan"; // no dialling-rules manager exists: nothing happens
    manager->OnMessageReceived(&update);
    // InstanceIfExists looks without creating, so the check itself cannot bring the rules manager
    // into being. An update must not create it either, as a dialling-rules request would.
    EXPECT_EQ(Control::CDialingRulesMgr::InstanceIfExists(), nullptr);
}

} // namespace
