// The session base's states, ids and properties, and the session list's lookups, removals and
// cross-thread reads.

#include <atomic>
#include <functional>
#include <thread>

#include "SessionTestSupport.h"

using namespace SessionTest;
using Control::CSessionList;

namespace {

// The table must hold one name for each of the kSessionStateCount states, so adding a state fails
// here until its printed name is entered as well.
TEST(SessionState, EveryStateHasItsPrintedNameAndOthersAreUnknown)
{
    const std::vector<std::pair<int, std::wstring>> names = {
        {0, L"inactive"}, {1, L"line reserving"}, {2, L"line reserving - digit string complete"},
        {3, L"line reserving - URI dialing"}, {4, L"line reserved"}, {5, L"starting"}, {6, L"joining"},
        {7, L"ringing"}, {8, L"incoming ringing"}, {9, L"active"}, {10, L"holding"}, {11, L"held"},
        {12, L"unholding"}, {13, L"adding video"}, {14, L"removing video"}, {15, L"pausing video"},
        {16, L"unpausing video"}, {17, L"ending"}, {18, L"transferring"}, {19, L"failed"},
        {20, L"transferred to while ringing"}, {21, L"conf URI setup"}, {22, L"conf session setup"},
        {23, L"conf event subscription setup"}};
    ASSERT_EQ(names.size(), static_cast<size_t>(Control::kSessionStateCount));
    for (const auto& [value, name] : names)
        EXPECT_EQ(Control::CSessionState::GetetSessionStateString(static_cast<etSessionState>(value)), name) << value;
    // 24 is the first value past the table and -1 lies just before it. Both must come back as
    // "unknown", since a lookup that indexed its names without a range check would read outside
    // them.
    EXPECT_STREQ(Control::CSessionState::GetetSessionStateString(static_cast<etSessionState>(24)), L"unknown");
    EXPECT_STREQ(Control::CSessionState::GetetSessionStateString(static_cast<etSessionState>(-1)), L"unknown");

    // A state that nobody has set starts out inactive.
    Control::CSessionState state;
    EXPECT_EQ(state.GetState(), eSS_INACTIVE);
    state = eSS_ACTIVE;
    EXPECT_EQ(state.SetState(eSS_ACTIVE), eSS_ACTIVE); // the same state again is accepted
    EXPECT_TRUE(state == eSS_ACTIVE);
}

// Held ids are counted, not merely marked. If the first id is 7 and 8 is then held by hand, the
// next generated id is 9.
TEST(SessionIds, HeldIdsAreSkippedAndReleasedIdsFreeAgain)
{
    const int first = Control::GenerateSessionID();
    EXPECT_GE(first, 1);
    ASSERT_TRUE(Control::HoldSessionID(first + 1)); // an incoming IM session's own id, say
    const int second = Control::GenerateSessionID();
    EXPECT_EQ(second, first + 2);
    // The refused hold still adds a holder: the answer false only says that the id was in use
    // already. That is why one release below leaves the id held.
    EXPECT_FALSE(Control::HoldSessionID(second)) << "an id already held";
    Control::ReleaseSessionID(second); // the second holder lets go: still held once
    EXPECT_TRUE(Control::IsSessionIDHeld(second));
    // The second id loses its last holder here. The ids are kept outside any object, so a test
    // that did not release them would leave them held for the tests after it.
    for (int id : {first, first + 1, second})
        Control::ReleaseSessionID(id);
    EXPECT_FALSE(Control::IsSessionIDHeld(first + 1));
}

// Each session object counts as one holder of its id, and a copy adds itself as another. The id
// becomes free when the last of them is destroyed.
TEST(SessionIds, ACopiedSessionKeepsTheIdHeldUntilBothAreGone)
{
    int id = 0;
    {
        auto original = std::make_unique<CFakeCall>(nullptr, eSS_ACTIVE);
        id = original->GetSessionID();
        // Only the base part is copied, which is enough to hold the id. The inner scope makes both
        // objects end before the last check.
        Control::CBaseSession copy(*original);
        EXPECT_EQ(copy.GetSessionID(), id);
        original.reset();
        EXPECT_TRUE(Control::IsSessionIDHeld(id));
    }
    EXPECT_FALSE(Control::IsSessionIDHeld(id));
}

// Adding a name that is already there takes the old entry out and appends the new one. The list
// goes from isfocus=on, hold-recall=on to hold-recall=on, isfocus=off.
TEST(SessionBase, APropertyNameIsHeldOnceAndMovesToTheEnd)
{
    RuntimeTest::CConfigHome home;
    CFakeCall call(nullptr, eSS_ACTIVE);
    call.AddSessionProperty({L"isfocus", L"on"});
    call.AddSessionProperty({L"hold-recall", L"on"});
    call.AddSessionProperty({L"isfocus", L"off"});
    ASSERT_EQ(call.GetPropertyList().GetSize(), 2u);
    EXPECT_TRUE(call.GetPropertyList()[1].m_strName == L"isfocus");
    EXPECT_TRUE(call.GetPropertyValue(L"isfocus", L"") == L"off");
    EXPECT_FALSE(call.RemoveSessionPropertyByName(L"ISFOCUS")) << "names are compared exactly";
    EXPECT_TRUE(call.RemoveSessionPropertyByName(L"isfocus"));
    // The second argument is the answer for a name that is not held, so a removed property reads
    // as that default.
    EXPECT_TRUE(call.GetPropertyValue(L"isfocus", L"none") == L"none");
}

TEST(SessionBase, StartReservesOneLineAndEndReleasesIt)
{
    RuntimeTest::CConfigHome home;
    CLineFacade facade;
    // The facade hands out this number and moves on to the next. After two starts it must stand at
    // 5, which shows that only one line was reserved.
    facade.nextLine = 4;
    Control::CCallSession call; // the base's own Start and End
    EXPECT_EQ(call.Start(), -1) << "no facade";
    // The derived type exists only to put a facade into the base's member; Start and End remain
    // those of the base.
    struct Session : Control::CCallSession {
        explicit Session(ISignalInterface* s) { m_pSignalInterface = s; }
    } session(&facade);
    EXPECT_EQ(session.Start(), 4);
    EXPECT_EQ(session.Start(), 4) << "a held line is not reserved again";
    EXPECT_EQ(facade.nextLine, 5);
    EXPECT_TRUE(session.End());
    // A result other than 0 from the facade makes End answer false.
    facade.endResult = 1;
    EXPECT_FALSE(session.End());
    EXPECT_EQ(facade.endedLines, (std::vector<int>{4, 4}));
}

TEST(SessionBase, RedirectionTextsAndExtensionsAreReadAsTheCallServerWritesThem)
{
    RuntimeTest::CConfigHome home;
    CFakeCall call(nullptr, eSS_INCOMING_RINGING);
    struct Row {
        const wchar_t* text;
        int reason;
    };
    // A cause counts only when a delimiter follows it: CFB before ">" gives 1 and CFI before ";"
    // gives 0, but CFB at the very end of the text gives -1. Case matters too. With cause NORMAL
    // the quoted reason decides, and it needs its closing quote, so the unfinished "pickup gives
    // -1.
    const Row reasons[] = {
        {L"<sip:1@a?Reason=Redirection;cause=CFB>", 1},
        {L"<sip:1@a?Reason=Redirection;cause=CFI;x>", 0},
        {L"<sip:1@a?Reason=Redirection;cause=CFNR>", 2},
        {L"Reason=Redirection;cause=NORMAL;kelvane-zj-reason=\"cover-busy\"", 5},
        {L"Reason=Redirection;cause=NORMAL;kelvane-zj-reason=\"vector-directory-number\"", 8},
        {L"Reason=Redirection;cause=NORMAL;other=1", -1},
        {L"Reason=Redirection;cause=NORMAL;kelvane-zj-reason=\"pickup", -1},
        {L"<sip:1@a?Reason=Redirection;cause=cfb>", -1},
        {L"Reason=Redirection;cause=CFB", -1},
        {L"no redirection here", -1},
        {L"", -1},
    };
    for (const Row& row : reasons) {
        Utils::CStringW text(row.text);
        EXPECT_EQ(call.GetRedirectReason(text), row.reason) << RuntimeTest::Narrow(text);
    }

    // The name is the quoted part, and the number is what stands between "sip:" and "@".
    Utils::CStringW named(L"\"Front Desk\" <sip:4711@example.com>");
    EXPECT_TRUE(call.GetRedirectName(named) == L"Front Desk");
    EXPECT_TRUE(call.GetRedirectNumber(named) == L"4711");
    Utils::CStringW bare(L"<sip:4711@example.com>");
    EXPECT_TRUE(call.GetRedirectName(bare).IsEmpty());
    EXPECT_TRUE(call.GetRedirectNumber(bare).IsEmpty()) << "no quoted name, no number";

    // GetKvext writes its result into the second argument. The value 2001 must survive the two
    // later calls; 3003 is not taken, because its key is ext and not kvext.
    Utils::CStringW extension(L"unchanged");
    call.GetKvext(L"kvext=2001", extension);
    EXPECT_TRUE(extension == L"2001");
    call.GetKvext(L"kvext=2001=x", extension);
    call.GetKvext(L"ext=3003", extension);
    EXPECT_TRUE(extension == L"2001");
}

// ---- the list --------------------------------------------------------------------------------------

class SessionListLookups : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.ok);
        // Entry order matters: lookups answer the first match.
        starting = Add(eSS_STARTING, 10);
        active = Add(eSS_ACTIVE, 11);
        ringingEarly = Add(eSS_RINGING, 12);
        ringingEarly->SetEarlyMedia(true);
        failed = Add(eSS_FAILED, 13);
        failed->SetFailureReason(48);
        // The only call on the second facade, so that lookups by facade can be told apart from
        // lookups over the whole list.
        held = Add(eSS_HELD, 14, &other);
        held->SetEmergency(true);
        held->AddSessionProperty({L"call-park", L"on"});
        conference = new CFakeConference(&facade, eSS_ACTIVE, 11);
        list.m_aConferenceSessions.Add(conference);
    }
    // The list takes over the new call and deletes it at the end, unless a test removes it first.
    // A removed call belongs to the test, which must delete it itself.
    CFakeCall* Add(etSessionState state, int line, ISignalInterface* signal = nullptr)
    {
        auto* call = new CFakeCall(signal != nullptr ? signal : &facade, state, line);
        list.m_aCallSessions.Add(call);
        return call;
    }

    RuntimeTest::CConfigHome home;
    CLineFacade facade;
    CLineFacade other;
    // Declared after the facades and therefore destroyed before them, so the sessions it deletes
    // never outlive the facades they were given.
    CSessionList list;
    // These pointers own nothing and dangle once the session behind them is deleted.
    CFakeCall* starting = nullptr;
    CFakeCall* active = nullptr;
    CFakeCall* ringingEarly = nullptr;
    CFakeCall* failed = nullptr;
    CFakeCall* held = nullptr;
    CFakeConference* conference = nullptr;
};

TEST_F(SessionListLookups, EachLookupAnswersTheFirstMatchInEntryOrder)
{
    // Results of different session types are compared as plain addresses. A row can match only
    // while the returned base type begins at the same address as the fake it belongs to.
    struct Row {
        const char* lookup;
        std::function<const void*()> run;
        const void* expected;
    };
    const std::vector<Row> rows = {
        {"FindCallSession(-1)", [&] { return list.FindCallSession(-1, false); }, nullptr},
        {"FindCallSession(active)", [&] { return list.FindCallSession(active->GetSessionID(), false); }, active},
        {"FindSession(held)", [&] { return list.FindSession(held->GetSessionID(), false); }, held},
        {"FindSessionFromLineID(12)", [&] { return list.FindSessionFromLineID(12); }, ringingEarly},
        {"FindSessionFromLineID(99)", [&] { return list.FindSessionFromLineID(99); }, nullptr},
        {"FindEmergencyCallSession", [&] { return list.FindEmergencyCallSession(); }, held},
        {"FindCallSessionWithProperty", [&] { return list.FindCallSessionWithProperty(L"call-park"); }, held},
        {"FindCallSessionInEditDialing", [&] { return list.FindCallSessionInEditDialing(); }, nullptr},
        {"GetActiveCallSession(false): starting before active",
         [&] { return list.GetActiveCallSession(false); }, starting},
        {"GetRingingOutgoingCallSession", [&] { return list.GetRingingOutgoingCallSession(); }, starting},
        {"GetFailedCallSession(48)", [&] { return list.GetFailedCallSession(48); }, failed},
        {"GetFailedCallSession(3)", [&] { return list.GetFailedCallSession(3); }, nullptr},
        {"FindConferenceFromUALineID(11)", [&] { return list.FindConferenceFromUALineID(11); }, conference},
        {"FindConferenceFromConferenceID",
         [&] { return list.FindConferenceFromConferenceID(conference->GetConferenceID()); }, conference},
        {"FindConferenceFromSubscriptionId: server-hosted never",
         [&] { return list.FindConferenceFromSubscriptionId(11); }, nullptr},
        {"GetActiveConferenceSession", [&] { return list.GetActiveConferenceSession(); }, conference},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.run(), row.expected) << row.lookup;

    // Positions count from 0 in entry order: starting, active, ringing, failed, which makes the
    // failed call number 3.
    EXPECT_EQ(list.GetCallSessionIndex(failed->GetSessionID()), 3);
    EXPECT_EQ(list.GetNumBasicCallSessions(), 5);
    EXPECT_EQ(list.GetNumSessions(eSS_ACTIVE), 2) << "a call and a conference";
    EXPECT_TRUE(list.IsSessionInState(eSS_HELD));
    // The call on that facade is held, so a held call is enough to be on a call.
    EXPECT_TRUE(list.IsCurrentlyOnCall(&other));
    EXPECT_TRUE(list.IsCurrentlyOnActiveCall());
}

TEST_F(SessionListLookups, ActiveCallAndBusyTestsFollowTheStates)
{
    // An inactive call no longer matches, so the answer moves on to the next entry, the active
    // call.
    starting->SetStateQuietly(eSS_INACTIVE);
    EXPECT_EQ(list.GetActiveCallSession(false), active);
    active->SetStateQuietly(eSS_HELD);
    EXPECT_EQ(list.GetActiveCallSession(false), nullptr);
    EXPECT_EQ(list.GetActiveCallSession(true), ringingEarly) << "early media counts only when asked";
    // A hold asked for while the call still rings cancels what its early media counted for.
    ringingEarly->SetHoldRequestedWhileRinging(true);
    EXPECT_EQ(list.GetActiveCallSession(true), nullptr);

    // Leave only one busy call: left out, nothing else is busy.
    list.RemoveConferenceSession(conference->GetConferenceID());
    // Removal from the list does not delete, so the conference is the test's to free.
    delete conference;
    for (CFakeCall* call : {active, ringingEarly, held})
        call->SetStateQuietly(eSS_INCOMING_RINGING);
    starting->SetStateQuietly(eSS_ACTIVE);
    // The argument names the call to leave out. The other calls are ringing in or failed, and
    // neither counts as busy, so only passing null finds one.
    EXPECT_FALSE(list.GetActiveSessions(starting));
    EXPECT_TRUE(list.GetActiveSessions(nullptr));
}

TEST_F(SessionListLookups, RemovalsTakeEntriesOutWithoutDeletingThem)
{
    EXPECT_FALSE(list.RemoveCallSession(123456));
    EXPECT_EQ(list.GetNumBasicCallSessions(), 5);
    EXPECT_TRUE(list.RemoveCallSession(active->GetSessionID()));
    EXPECT_EQ(list.GetNumBasicCallSessions(), 4);
    EXPECT_EQ(active->GetState(), eSS_ACTIVE) << "still alive";
    // With true the lookup also takes the call out of the list, so the same lookup finds nothing
    // the second time.
    EXPECT_EQ(list.FindCallSession(failed->GetSessionID(), true), failed);
    EXPECT_EQ(list.FindCallSession(failed->GetSessionID(), false), nullptr);
    EXPECT_FALSE(list.RemoveConferenceSession(-5));
    // Both calls have left the list, whose destructor would otherwise have deleted them; the three
    // that remain are left to it.
    delete active;
    delete failed;
}

TEST(SessionList, DestroyingTheListDeletesWhatIsStillEntered)
{
    RuntimeTest::CConfigHome home;
    // Declared outside the scope so that the id can still be asked about after the list is gone. A
    // session frees its id when destroyed, so a free id proves the deletion.
    int id = 0;
    {
        CSessionList list;
        auto* call = new CFakeCall(nullptr, eSS_ACTIVE);
        id = call->GetSessionID();
        list.m_aCallSessions.Add(call);
        list.m_aConferenceSessions.Add(new CFakeConference(nullptr, eSS_ACTIVE));
        EXPECT_TRUE(Control::IsSessionIDHeld(id));
    }
    EXPECT_FALSE(Control::IsSessionIDHeld(id)) << "the session was deleted with the list";
}

// Lookups from a second thread while the signalling thread enters, removes and deletes sessions.
TEST(SessionList, LookupsFromAnotherThreadWhileSessionsComeAndGo)
{
    RuntimeTest::CConfigHome home;
    CLineFacade facade;
    CSessionList list;
    std::atomic<bool> done{false};
    std::atomic<long> lookups{0};
    // The reader drops every pointer it gets without looking through it, because the other thread
    // may have deleted that session by the time the lookup returns. What runs against the changes
    // is the walk inside each lookup.
    std::thread reader([&] {
        while (!done.load()) {
            list.GetActiveCallSession(true);
            list.IsCurrentlyOnActiveCall();
            list.IsCurrentlyOnCall(&facade);
            list.GetActiveSessions(nullptr);
            list.FindSessionFromLineID(3);
            list.HasCallSessions();
            list.GetCallSessionIndex(7);
            lookups.fetch_add(1);
        }
    });
    // Enter and remove until the reader has looked many times, whenever it got going.
    for (int round = 0; round < 300 || lookups.load() < 200; ++round) {
        auto* call = new CFakeCall(&facade, round % 2 ? eSS_ACTIVE : eSS_RINGING, round % 5);
        list.m_aCallSessions.Add(call);
        // Of the first 300 rounds every third call leaves at once, so 100 go and 200 stay. From
        // round 300 on each call leaves at once, which keeps the list from growing while the
        // reader catches up.
        if (round % 3 == 0 || round >= 300) {
            ASSERT_TRUE(list.RemoveCallSession(call->GetSessionID()));
            // Deleting must come after the removal: until then the reader can still reach the call
            // through the list.
            delete call;
        }
    }
    // Only this thread changes the list, so entry 0 exists whenever the test for calls has just
    // answered true.
    while (list.HasCallSessions()) {
        Control::CCallSession* first = list.m_aCallSessions[0];
        ASSERT_TRUE(list.RemoveCallSession(first->GetSessionID()));
        delete first;
    }
    // The reader must be stopped and joined before the list and the facade it uses go out of
    // scope.
    done.store(true);
    reader.join();
    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(list.GetNumBasicCallSessions(), 0);
}

} // namespace
