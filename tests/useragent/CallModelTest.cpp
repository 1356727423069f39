// The call model, the far party's address and the call cache with its visitors; the E.164
// comparisons through the real dialling rules over a configured dial plan.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/LogCapture.h"
#include "../dial/DialTestSupport.h"
#include "manager/dial/DialingRulesMgr.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/Calls/CallCache.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/WJCoreLogger.h"

namespace {

// An outgoing call without video, already in the given state. With the default extension its
// address has neither name nor number. Id 0 stands for a call whose session id is still to come.
WJCallRef Call(int id, int state, bool answered = false, const char* extension = "")
{
    WJCallRef call = WJCall::createCallWithId(id, AddressOfRecord::addressOfRecordWithExtension(extension, ""), false,
                                              false);
    call->setStateCall(state);
    call->setIsAnswered(answered);
    return call;
}

// Keeps the order of the list, so the comparisons check order as well as content.
std::vector<int> Ids(const WJCallList& calls)
{
    std::vector<int> ids;
    for (const WJCallRef& call : calls)
        ids.push_back(call->callId());
    return ids;
}

// The interface logger's lines as the core logger receives them.
class InterfaceLog {
public:
    // The members are built before this body runs, so the sink already captures. The reset comes
    // first, as the two settings after it would otherwise be undone.
    InterfaceLog()
    {
        WJCoreLogger::resetForTesting();
        WJCoreLogger::setUseNSLogFallbackLogging(false);
        WJCoreLogger::setTorvixLoggingInitialized(true);
    }
    ~InterfaceLog() { WJCoreLogger::resetForTesting(); }
    bool Contains(const std::string& text) { return m_Sink.Contains(Wide(text)); }
    int Count(const std::string& text) { return m_Sink.Count(Wide(text)); }

private:
    // Widens character by character, which is right for the plain ASCII texts looked for here, not
    // for multi-byte ones.
    static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
    // Declared before the scope that refers to it: members are built in this order and destroyed
    // in reverse, so the sink outlives the scope.
    TestSupport::CaptureSink m_Sink;
    TestSupport::LoggerScope m_Scope{m_Sink};
};

// Each test of this fixture gets its own log, so a line found there was written during that test.
class CallModel : public ::testing::Test {
protected:
    InterfaceLog log;
};

TEST(WJCallModel, PredicatesFollowTheState)
{
    struct Row {
        int state;
        bool present, onCall, onHold, holdInProgress, preserved;
    };
    // States 5, 7 and -1 satisfy no predicate. State 4 is present and nothing more, as is state 1,
    // the state of a new call.
    const Row rows[] = {
        {0, true, true, false, false, false},  {1, true, false, false, false, false},
        {2, true, false, true, false, false},  {3, true, false, false, true, false},
        {4, true, false, false, false, false}, {5, false, false, false, false, false},
        {6, true, false, false, false, true},  {7, false, false, false, false, false},
        {-1, false, false, false, false, false},
    };
    // One call goes through all the rows, so each answer has to come from the current state and
    // not from an earlier one.
    WJCall call;
    for (const Row& row : rows) {
        call.setStateCall(row.state);
        EXPECT_EQ(call.isPresentCall(), row.present) << row.state;
        EXPECT_EQ(call.isStateOnCall(), row.onCall) << row.state;
        EXPECT_EQ(call.isOnHold(), row.onHold) << row.state;
        EXPECT_EQ(call.isHoldInProgress(), row.holdInProgress) << row.state;
        EXPECT_EQ(call.isPreservedCall(), row.preserved) << row.state;
    }
}

TEST(WJCallModel, FreshCallsAndComputedAnswers)
{
    // Id 0 is what makes a call pending: the call created below with id 7 is not, although its
    // address is null.
    WJCall plain;
    EXPECT_EQ(plain.callId(), 0);
    EXPECT_TRUE(plain.isPendingCreateRequestCall());
    EXPECT_EQ(plain.stateCall(), WJCall::kStateNew);
    EXPECT_EQ(plain.conferenceId(), -1);
    EXPECT_FALSE(plain.showSelfViewPIP());
    EXPECT_EQ(plain.quality(), -1);
    EXPECT_FALSE(plain.endDate().has_value());
    EXPECT_TRUE(plain.isLocalVideoPaused());
    EXPECT_TRUE(plain.isRemoteVideoPaused());

    const WJCallRef made = WJCall::createCallWithId(7, nullptr, true, true);
    EXPECT_FALSE(made->isPendingCreateRequestCall());
    EXPECT_TRUE(made->showSelfViewPIP());
    EXPECT_TRUE(made->incoming());
    EXPECT_TRUE(made->hasVideo());

    for (auto [id, conference] : {std::pair{-1, false}, {0, false}, {1, true}, {12, true}}) {
        // Being a conference is computed from the id: -1, the value of a fresh call, and 0 are
        // none, while 1 and 12 are.
        plain.setConferenceId(id);
        EXPECT_EQ(plain.conference(), conference) << id;
    }

    // Remote video runs only while video is active and the far end's picture is not paused.
    struct Video {
        bool active;
        int remoteState;
        bool remoteActive, remotePaused;
    };
    // Remote state 0 means a running picture and 1 a paused one. With video inactive the remote
    // picture counts as paused even in state 0.
    for (const Video& v : {Video{false, 0, false, true}, Video{false, 1, false, true}, Video{true, 0, true, false},
                           Video{true, 1, false, true}}) {
        plain.setVideoActive(v.active);
        plain.setRemoteVideoState(v.remoteState);
        EXPECT_EQ(plain.isRemoteVideoActive(), v.remoteActive) << v.active << v.remoteState;
        EXPECT_EQ(plain.isRemoteVideoPaused(), v.remotePaused) << v.active << v.remoteState;
    }

    // Muting and the audio state are two views of one value: setting muted moves the state to 1,
    // clearing it moves it back to 0.
    plain.setMuted(true);
    EXPECT_EQ(plain.audioState(), 1);
    EXPECT_TRUE(plain.isAudioMuted());
    plain.setMuted(false);
    EXPECT_EQ(plain.audioState(), 0);
}

TEST(WJCallModel, RingingAndAlertingByDirectionAnswerAndBridge)
{
    struct Row {
        bool incoming, answered, bridged;
        bool ringing, alerting;
    };
    // An outgoing call rings while it is neither answered nor bridged. An incoming one alerts
    // until it is answered, and a bridge makes no difference, as the last row shows.
    const Row rows[] = {
        {false, false, false, true, false}, {false, false, true, false, false}, {false, true, false, false, false},
        {true, false, false, false, true},  {true, true, false, false, false},  {true, false, true, false, true},
    };
    for (const Row& row : rows) {
        WJCall call;
        call.setIncoming(row.incoming);
        call.setIsAnswered(row.answered);
        call.setBridged(row.bridged);
        EXPECT_EQ(call.isRinging(), row.ringing) << row.incoming << row.answered << row.bridged;
        EXPECT_EQ(call.isAlerting(), row.alerting) << row.incoming << row.answered << row.bridged;
    }
}

TEST(WJCallModel, EstablishmentMovesOnlyFromTheExpectedState)
{
    struct Row {
        bool bridged;
        int before;
        int after;
    };
    // An unbridged call is established from state 1, a bridged one from state 4, and both go to 0.
    // From the other states listed the call stays where it is, so a held call (2) is not put back
    // on call.
    const Row rows[] = {{false, 1, 0}, {false, 4, 4}, {false, 2, 2}, {true, 1, 1}, {true, 4, 0}, {true, 3, 3}};
    for (const Row& row : rows) {
        WJCall call;
        call.setBridged(row.bridged);
        call.setStateCall(row.before);
        // The zero time point serves as a mark: it is still there afterwards exactly when the
        // state did not move. A second report of establishment must not restart the call's clock.
        const auto old = WJCall::Clock::time_point{};
        call.setStartDate(old);
        call.updateEstablishedCallState();
        EXPECT_EQ(call.stateCall(), row.after) << row.bridged << row.before;
        EXPECT_EQ(call.startDate() != old, row.after != row.before) << row.bridged << row.before;
    }
}

TEST(WJCallModel, TextForms)
{
    const WJCallRef call = WJCall::createCallWithId(12, AddressOfRecord::addressOfRecordWithExtension("4711", "Lobby"),
                                                    true, false);
    call->setStateCall(WJCall::kStateOnHold);
    call->setAudioState(1);
    EXPECT_EQ(call->description(), "CALL[12]+[I:=M Lobby/4711]");

    call->setIncoming(false);
    call->setBridged(true);
    call->setAudioState(0);
    // Bridged turns ":" into "#", and audio state 0 turns M into A. A state without a mark of its
    // own, here 9, is written as "?".
    const std::pair<int, char> marks[] = {{0, '^'}, {1, 'v'}, {2, '='}, {3, '+'}, {4, '-'}, {5, '.'}, {6, '*'}, {9, '?'}};
    for (auto [state, mark] : marks) {
        call->setStateCall(state);
        EXPECT_EQ(call->description(), std::string("CALL[12]+[O#") + mark + "A Lobby/4711]");
    }

    call->setConferenceId(5);
    call->setStateCall(WJCall::kStateOnCall);
    // The conference id goes before the call id and the far party is left out. The call is still
    // bridged, yet this form shows ":" and not "#".
    EXPECT_EQ(call->description(), "CONFERENCE[5:12]+[O:^A]");
    // A call without an address can be described too, so logging one before its address is known
    // does no harm.
    EXPECT_EQ(WJCall().description(), "CALL[0]+[O:vA (none)]");
}

TEST(WJCallModel, RemotePartyOnCreationAndEstablishment)
{
    // A new address each time, because the updates below change names in place and a shared one
    // would carry a name into the next case. Name and number are equal: a party known by number
    // alone.
    auto remote = [] { return AddressOfRecord::addressOfRecordWithExtension("4711", "4711"); };

    // Created event of a known call: only an outgoing call takes a name that is no bare number.
    for (bool incoming : {false, true}) {
        WJCallRef call = WJCall::createCallWithId(3, remote(), incoming, false);
        // Holding the object itself shows that the update writes the name into the existing
        // address and does not put the reported one in its place.
        const AddressOfRecordRef kept = call->remoteAddress();
        call->updateRemoteAddressUsingCreatedRemoteAddress(AddressOfRecord::addressOfRecordWithExtension("4711", "Ann"));
        EXPECT_EQ(call->remoteAddress(), kept);
        EXPECT_EQ(kept->displayName(), incoming ? "4711" : "Ann");
        // A bare number as the name must not undo a better one: the outgoing call keeps "Ann".
        call->updateRemoteAddressUsingCreatedRemoteAddress(AddressOfRecord::addressOfRecordWithExtension("4711", "4711"));
        EXPECT_EQ(kept->displayName(), incoming ? "4711" : "Ann");
    }

    // Establishment: incoming takes the name, outgoing bridged takes the address, others keep theirs.
    struct Row {
        bool incoming, bridged;
        bool replaced;
        const char* name;
    };
    for (const Row& row : {Row{true, false, false, "Ann"}, Row{false, true, true, "Ann"}, Row{false, false, false, "4711"}}) {
        WJCallRef call = WJCall::createCallWithId(3, remote(), row.incoming, false);
        call->setBridged(row.bridged);
        const AddressOfRecordRef before = call->remoteAddress();
        // Differs from the call's address in number and in name, so taking the name alone can be
        // told from taking the whole address.
        const AddressOfRecordRef fresh = AddressOfRecord::addressOfRecordWithExtension("4712", "Ann");
        call->updateRemoteAddressUsingEstablishedRemoteAddress(fresh);
        // Compares the pointers: "replaced" means that the call now holds this very object.
        EXPECT_EQ(call->remoteAddress() == fresh, row.replaced) << row.incoming << row.bridged;
        EXPECT_EQ(call->remoteAddress()->displayName(), row.name) << row.incoming << row.bridged;
    }
    // The core's report of its own answer names nobody: the caller's name stays.
    WJCallRef answered = WJCall::createCallWithId(4, AddressOfRecord::addressOfRecordWithAddress("3005@127.0.0.1", "Grace Hopper"),
                                                  true, false);
    // An incoming call normally takes the reported name, as in the first row above. An empty one
    // is not taken.
    answered->updateRemoteAddressUsingEstablishedRemoteAddress(AddressOfRecord::addressOfRecordWithAddress("", ""));
    EXPECT_EQ(answered->remoteAddress()->displayName(), "Grace Hopper");
}

TEST(AddressOfRecordModel, AddressesNamesAndExtensions)
{
    WJCoreLogger::resetForTesting();
    WJCoreLogger::setUseNSLogFallbackLogging(false);
    struct Row {
        const char* address;
        const char* name;
        const char* stored;
        const char* display;
        const char* extension;
    };
    // The scheme and the port are not stored, and a blank name falls back to the stored address.
    // The extension is the part before "@", trimmed, though the stored address keeps its leading
    // blanks; without "@" it is the whole text, as for "lobby".
    const Row rows[] = {
        {"sip:4711@pbx.example.test", "   ", "4711@pbx.example.test", "4711@pbx.example.test", "4711"},
        {"4711@pbx.example.test", "Ann", "4711@pbx.example.test", "Ann", "4711"},
        {"sip:4711@pbx.example.test:5060", "", "4711@pbx.example.test", "4711@pbx.example.test", "4711"},
        {"@pbx.example.test", "x", "@pbx.example.test", "x", ""},
        {"@@", "x", "@@", "x", ""},
        {"lobby", "", "lobby", "lobby", "lobby"},
        {"  4711@host", "y", "  4711@host", "y", "4711"},
        {"", "", "", "", ""},
    };
    for (const Row& row : rows) {
        const AddressOfRecordRef a = AddressOfRecord::addressOfRecordWithAddress(row.address, row.name);
        EXPECT_EQ(a->address(), row.stored) << row.address;
        EXPECT_EQ(a->displayName(), row.display) << row.address;
        EXPECT_EQ(a->displayNameSetByServer(), row.display) << row.address;
        EXPECT_EQ(a->extension(), row.extension) << row.address;
    }

    // Blanks inside the number go, while "+", brackets and hyphen stay. The name is trimmed at
    // both ends, tabs included.
    const AddressOfRecordRef dialled = AddressOfRecord::addressOfRecordWithExtension("+1 (555) 01-23", "  Desk \t");
    EXPECT_EQ(dialled->extension(), "+1(555)01-23");
    EXPECT_EQ(dialled->displayName(), "Desk");
    // Until a dialled number is set, the extension is given in its place; hasDialedNumber() tells
    // the two cases apart.
    EXPECT_EQ(dialled->dialedNumber(), "+1(555)01-23");
    EXPECT_FALSE(dialled->hasDialedNumber());

    // A SIP address is dialled as typed: its scheme, port and IPv6 brackets stay; a number is
    // cleaned of what no number holds.
    for (auto [typed, kept] : {std::pair{"sip:1003@orsavel.demo", "sip:1003@orsavel.demo"},
                               {"  sips:1003@orsavel.demo ", "sips:1003@orsavel.demo"},
                               {"sip:1003@127.0.0.1:5099", "sip:1003@127.0.0.1:5099"},
                               {"1003@[::1]:5099", "1003@[::1]:5099"},
                               {"486@127.0.0.1:5099", "486@127.0.0.1:5099"},
                               {"SIP:1003@h", "SIP:1003@h"},
                               {"2000", "2000"},
                               {"20:00;x", "2000x"}}) {
        // The constructor and setDialedNumber() have to clean alike, so each text goes through
        // both. "20:00;x" has neither a scheme nor "@", so it counts as a number and loses ":" and
        // ";", but keeps the x.
        const AddressOfRecordRef a = AddressOfRecord::addressOfRecordWithExtension(typed, "");
        EXPECT_EQ(a->extension(), kept) << typed;
        a->setDialedNumber(typed);
        EXPECT_EQ(a->dialedNumber(), kept) << typed;
    }

    // What follows a comma of the dialled number are tones, not part of the name.
    dialled->setDialedNumber("123,,9");
    // The dialled number has to be set first, since the name is compared with it: equal to
    // "123,,9", it is cut at the first comma. "Ann,Bob" is not the dialled number and keeps its
    // comma.
    dialled->setDisplayName("123,,9");
    EXPECT_EQ(dialled->displayName(), "123");
    dialled->setDisplayName("Ann,Bob");
    EXPECT_EQ(dialled->displayName(), "Ann,Bob");

    const AddressOfRecordRef copy = dialled->copy();
    EXPECT_EQ(copy->extension(), dialled->extension());
    EXPECT_EQ(copy->displayName(), "Ann,Bob");
    EXPECT_EQ(copy->dialedNumber(), "123,,9");
    const AddressOfRecordRef server = AddressOfRecord::addressOfRecordWithAddress("sip:1@h", "Srv");
    // The copy keeps the address but not the name set by the server, so that name cannot be relied
    // on after copying.
    EXPECT_EQ(server->copy()->displayNameSetByServer(), "");
    EXPECT_EQ(server->copy()->address(), "1@h");

    for (auto [name, conference] : {std::pair{"CONFERENCE 3", true}, {"CONFERENCE 1", false}, {"CONFERENCE ", false},
                                    {"CONFERENCE", false}, {"Conference 3", false}, {"CONFERENCE 12 x", true}}) {
        AddressOfRecord a;
        // Wanted are the word in capitals, a blank and a number; 1 is not enough, while 3 and 12
        // are. Text after the number does no harm.
        a.setDisplayName(name);
        EXPECT_EQ(a.isConferenceDisplayName(), conference) << name;
    }
    AddressOfRecord empty;
    // With name and extension both empty the two still count as different, so a caller cannot take
    // false for "nothing to show".
    EXPECT_TRUE(empty.displayNameDiffersFromExtension());
    EXPECT_EQ(empty.description(), "/");

    const DTMFStringConvertor keys;
    // 10 and 11 are the star and hash keys, and 12 gives "0" again. A value beyond them comes back
    // as its own number, as 13 does.
    const std::pair<int, const char*> texts[] = {{0, "0"}, {7, "7"}, {9, "9"}, {10, "*"}, {11, "#"}, {12, "0"}, {13, "13"}};
    for (auto [key, text] : texts)
        EXPECT_EQ(keys.stringTranslationOfDigit(key), text) << key;
    WJCoreLogger::resetForTesting();
}

// The E.164 comparisons through the dialling rules of the plan (country 1, area 555, outside line 9).
class E164Comparisons : public DialTest::DialFixture {
protected:
    // The order matters: the base fixture first, then the plan, then the rules read from it, and
    // the patterns last. A failed assertion in here makes gtest skip the test body, so no
    // comparison runs without rules.
    void SetUp() override
    {
        DialFixture::SetUp();
        SetPlan(DialTest::DialPlan());
        Control::CDialingRulesMgr* rules = Control::CDialingRulesMgr::Instance();
        ASSERT_NE(rules, nullptr);
        rules->RetrieveDialingRules();
        rules->UpdatePatternMatchRule();
    }
};

TEST_F(E164Comparisons, NumbersOfOneLineCompareEqual)
{
    auto at = [](const char* extension, const char* name = "") {
        return AddressOfRecord::addressOfRecordWithExtension(extension, name);
    };
    EXPECT_EQ(AddressOfRecord::normalizeAddresstoE164("95550123"), "+15555550123");
    EXPECT_TRUE(at("95550123")->hasSameE164NormalizedExtension(*at("+15555550123")));
    // Ten digits with the area code and seven behind the outside line both normalize to
    // +15555550123.
    EXPECT_TRUE(at("5555550123")->hasSameE164NormalizedExtension(*at("95550123")));
    // The plain comparison takes the digits as written, so two spellings of one line differ.
    EXPECT_FALSE(at("95550123")->hasSameExtension(*at("5555550123")));
    EXPECT_FALSE(at("95550124")->hasSameE164NormalizedExtension(*at("95550123")));
    // A text that is no number at all must still equal itself after normalizing.
    EXPECT_TRUE(at("alice")->hasSameE164NormalizedExtension(*at("alice")));
    // The name is the same line spelled with its country code, so it tells the user nothing new.
    // The plain comparison two checks on the next line sees a different text and calls it a name.
    EXPECT_FALSE(at("5555550123", "+15555550123")->displayNameDiffersFromExtensionUsingE164());
    EXPECT_TRUE(at("5555550123", "+15555550123")->displayNameDiffersFromExtension());
    EXPECT_TRUE(at("5555550123", "Ann")->displayNameDiffersFromExtensionUsingE164());
}

TEST_F(E164Comparisons, AnUpdateKeepsTheDialledNumberAndTheNameOfTheSameLine)
{
    // The user dialled 95550123 as "Desk"; the core reports the line in its canonical form.
    WJCallRef call = WJCall::createCallWithId(4, AddressOfRecord::addressOfRecordWithExtension("95550123", "Desk"), false,
                                              false);
    call->remoteAddress()->setDialedNumber("95550123");
    // Number and name are both the canonical form, so the report carries no real name and "Desk"
    // is worth keeping.
    AddressOfRecordRef update = AddressOfRecord::addressOfRecordWithAddress("sip:+15555550123@pbx", "+15555550123");
    call->updateRemoteAddressUsingUpdatedRemoteAddress(update);
    // The reported object becomes the call's address and is itself changed: it receives the
    // dialled number and, here, the old name. A caller must not expect its argument to stay as it
    // was.
    EXPECT_EQ(call->remoteAddress(), update);
    EXPECT_EQ(update->dialedNumber(), "95550123");
    EXPECT_EQ(update->displayName(), "Desk");

    // A name that is no number of the line stays the core's.
    update = AddressOfRecord::addressOfRecordWithAddress("sip:+15555550123@pbx", "Front desk");
    call->updateRemoteAddressUsingUpdatedRemoteAddress(update);
    EXPECT_EQ(update->displayName(), "Front desk");
    // This number comes from the previous update, which had it from the first address. Each update
    // has to hand it on, or it is lost at the next one.
    EXPECT_EQ(update->dialedNumber(), "95550123");

    // Another line takes nothing over; a conference without a name is called so.
    call->setConferenceId(8);
    update = AddressOfRecord::addressOfRecordWithAddress("", "");
    // 4000 is not the line dialled, so nothing is handed over. The dialled number read below is
    // the extension standing in for one that was never set.
    update->setExtension("4000");
    call->updateRemoteAddressUsingUpdatedRemoteAddress(update);
    EXPECT_EQ(update->displayName(), "CONFERENCE");
    EXPECT_EQ(update->dialedNumber(), "4000");
}

TEST_F(CallModel, CacheRefusesWhatItCannotHold)
{
    CallCache cache;
    const WJCallRef a = Call(7, 0);
    // The same object, a second object with the same id and a null are refused one after another,
    // each with a log line of its own. The cache must still hold just the first call afterwards.
    cache.addCall(a);
    cache.addCall(a);
    EXPECT_TRUE(log.Contains("already in managed call list; IGNORED."));
    cache.addCall(Call(7, 1));
    EXPECT_TRUE(log.Contains("Duplicate call (callId: 7) already in managed call list; IGNORED."));
    cache.addCall(nullptr);
    EXPECT_TRUE(log.Contains("Nil call object received; IGNORED."));
    // Calls still waiting for their session id are all kept.
    const WJCallRef p1 = Call(0, 1), p2 = Call(0, 1);
    // Id 0 is exempt from the duplicate check, since several outgoing calls can be waiting for
    // their ids at once.
    cache.addCall(p1);
    cache.addCall(p2);
    EXPECT_EQ(Ids(cache.allCalls()), (std::vector<int>{7, 0, 0}));

    // Removal goes by object: this other call with id 7 is refused, and the cached one stays, as
    // the lookup below confirms.
    cache.removeCall(Call(7, 0));
    EXPECT_TRUE(log.Contains("not in managed call list; IGNORED."));
    // Both pending calls have id 0, so removing by id could not tell them apart. Two of the three
    // calls remain.
    cache.removeCall(p1);
    EXPECT_EQ(cache.allCalls().size(), 2u);
    EXPECT_EQ(cache.lookupPossibleCallWithId(7), a);
    // A miss gives null and also a log line, as this lookup is for ids that ought to be there.
    EXPECT_EQ(cache.lookupExpectedCallWithId(8), nullptr);
    EXPECT_TRUE(log.Contains("Call (callId 8) not found."));
}

TEST_F(CallModel, ActiveCallConferenceAndNumbers)
{
    CallCache cache;
    for (auto [id, state] : {std::pair{1, 1}, {2, 0}, {3, 2}, {4, 0}})
        cache.addCall(Call(id, state, false, ""));
    // Calls 2 and 4 are both on call. The one added first wins, and the log line names both.
    EXPECT_EQ(cache.activeCall()->callId(), 2);
    EXPECT_EQ(log.Count("Multiple active calls found; CALL[2]"), 1);
    EXPECT_TRUE(log.Contains("and CALL[4]"));

    struct Conference {
        std::vector<std::pair<int, bool>> calls; // state, answered
        bool allowed;
    };
    // The allowed rows have one answered call on call and another on hold. Two held calls are not
    // enough, nor is a held one that was never answered, and a further unanswered call does not
    // get in the way.
    const Conference cases[] = {
        {{{0, true}, {2, true}}, true},
        {{{0, true}, {2, false}}, false},
        {{{0, true}}, false},
        {{{2, true}, {2, true}}, false},
        {{{2, true}, {0, true}, {1, false}}, true},
    };
    for (const Conference& c : cases) {
        CallCache conference;
        // Ids start at 11, so they are distinct and none is 0; the cache refuses no call of a case
        // as a duplicate.
        int id = 10;
        for (auto [state, answered] : c.calls)
            conference.addCall(Call(++id, state, answered));
        EXPECT_EQ(conference.allowConference(), c.allowed) << c.calls.size();
    }

    CallCache numbers;
    numbers.addCall(Call(20, 1, false, ""));
    numbers.addCall(Call(21, 1, false, "8000"));
    // Call 20 has an empty extension, yet an empty search must not find it.
    EXPECT_EQ(numbers.findCallWithNumber(""), nullptr);
    EXPECT_EQ(numbers.findCallWithNumber("8000")->callId(), 21);
    // The whole number has to match; a prefix of 8000 finds nothing.
    EXPECT_EQ(numbers.findCallWithNumber("800"), nullptr);
    // Call 21 is in state 1, not on call, and still counts as active for this question.
    EXPECT_TRUE(numbers.hasActiveCallWithNumber("8000"));

    // The returned list shares its calls with the cache, so setting an id here changes the cached
    // call. An id of 0 is no conference, even when 0 is what is looked for.
    numbers.allCalls()[1]->setConferenceId(0);
    EXPECT_EQ(numbers.findConferenceWithId(0), nullptr);
    numbers.allCalls()[1]->setConferenceId(12);
    EXPECT_EQ(numbers.findConferenceWithId(12)->callId(), 21);

    numbers.setPhoneMuted(true);
    EXPECT_TRUE(numbers.allCalls()[0]->muted() && numbers.allCalls()[1]->muted());
}

TEST_F(CallModel, VisitorsWalkAndStop)
{
    CallCache cache;
    // The six calls differ in one respect at a time: held without video, held with video, held as
    // a leg, held as a conference, ended and ringing. Each filter below therefore has a call of
    // its own to drop.
    const WJCallRef held = Call(1, 2, true), heldVideo = Call(2, 2, true), heldLeg = Call(3, 2, true),
                    heldConference = Call(4, 2, true), ended = Call(5, 5, true), ringing = Call(6, 1);
    heldVideo->setHasVideo(true);
    heldLeg->setHasVideo(true);
    heldLeg->setConferenceLeg(true);
    heldConference->setHasVideo(true);
    heldConference->setConferenceId(9);
    for (const WJCallRef& call : {held, heldVideo, heldLeg, heldConference, ended, ringing})
        cache.addCall(call);

    struct Held {
        bool excludeConference, videoOnly;
        std::vector<int> ids;
    };
    // Leaving out conferences drops call 3 for its leg flag and call 4 for its id, so either is
    // enough. Asking for video drops call 1. Calls 5 and 6 are not held and never show up.
    for (const Held& h : {Held{false, false, {1, 2, 3, 4}}, Held{true, false, {1, 2}}, Held{false, true, {2, 3, 4}},
                          Held{true, true, {2}}}) {
        HeldCallsListVisitor visitor(h.excludeConference, h.videoOnly);
        cache.accept(visitor);
        EXPECT_EQ(Ids(visitor.heldCallsList()), h.ids) << h.excludeConference << h.videoOnly;
    }
    PresentCallsListVisitor present;
    cache.accept(present);
    EXPECT_EQ(Ids(present.presentCallsList()), (std::vector<int>{1, 2, 3, 4, 6}));

    // A walk stops at the first call found; one whose conference id is 0 is no conference.
    heldVideo->setConferenceId(0);
    // The walk meets call 2 first, with id 0, then call 3, which has the leg flag but no
    // conference id. It passes both and stops at call 4 with id 9.
    ConferenceCallVisitor conference;
    cache.accept(conference);
    EXPECT_EQ(conference.conferenceCall(), heldConference);
    HasRingingCallVisitor ringingVisitor;
    // The ringing call is the last one added, so the walk has to pass all the others to find it.
    cache.accept(ringingVisitor);
    EXPECT_TRUE(ringingVisitor.hasRingingCalls());
    HasOnStateCallVisitor onState;
    cache.accept(onState);
    EXPECT_FALSE(onState.hasOnStateCall());

    struct Counting : AbstractCallVisitor {
        void visitCall(const WJCallRef& call) override
        {
            ++visits;
            // The first call is on hold, which counts as present, so the walk ends after one visit
            // although five more calls follow.
            if (call->isPresentCall())
                setShouldStop(true);
        }
        int visits = 0;
    } counting;
    cache.accept(counting);
    EXPECT_EQ(counting.visits, 1);
}

TEST_F(CallModel, PendingConferenceListTakesTheChosenCallAndTheAnsweredOthers)
{
    CallCache cache;
    const WJCallRef a = Call(1, 2, true), b = Call(2, 0, true), unanswered = Call(3, 1, false), c = Call(4, 2, true),
                    host = Call(5, 0, true);
    // The host is left out until later, so the first visitor runs over a cache without a
    // conference.
    for (const WJCallRef& call : {a, b, unanswered, c})
        cache.addCall(call);

    // The chosen call has no conference id, so there is no host and it leads the list; the other
    // answered calls follow in cache order. Call 3 is unanswered and left out.
    ConferencePendingCallsVisitor noHost(b);
    cache.accept(noHost);
    EXPECT_EQ(noHost.conferenceHost(), nullptr);
    EXPECT_EQ(Ids(noHost.pendingCallsList()), (std::vector<int>{2, 1, 4}));

    host->setConferenceId(12);
    cache.addCall(host);
    // A chosen call that is itself the conference becomes the host and is not listed, since the
    // others are to be moved into it. They now stand in plain cache order.
    ConferencePendingCallsVisitor withHost(host);
    cache.accept(withHost);
    EXPECT_EQ(withHost.conferenceHost(), host);
    EXPECT_EQ(Ids(withHost.pendingCallsList()), (std::vector<int>{1, 2, 4}));

    cache.setPendingSessionsForConference(withHost.pendingCallsList());
    // Call 3 was never pending: the report is logged and the list keeps its three calls. The
    // logged text ends in "/" because the call has neither name nor extension.
    cache.handleSuccessMovedSessionToConference(unanswered);
    EXPECT_TRUE(log.Contains("CALL[3]+[O:vA /] was NOT a pending participant for <CallCache"));
    EXPECT_EQ(cache.pendingConferenceSessions().size(), 3u);
    cache.handleSuccessMovedSessionToConference(b);
    EXPECT_EQ(Ids(cache.pendingConferenceSessions()), (std::vector<int>{1, 4}));
    // A failure ends the whole move: both calls still pending are dropped, even though the report
    // names no call.
    cache.handleFailedMoveSessionToConference(nullptr);
    EXPECT_TRUE(cache.pendingConferenceSessions().empty());
    // Nothing to move: no call is asked.
    cache.moveNextSessionToConferenceWithConferenceId(12);
}

} // namespace
