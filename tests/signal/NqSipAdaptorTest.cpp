/*
 * Drives CNQSIPAdaptor and CUAEventHandler without a running line library and checks what reaches
 * a recording facade, what state the adaptor keeps and what its operations return. Events enter
 * either as messages handed straight to the adaptor's OnSipSignalEvent, or as a name and payload
 * given to a handler that has the adaptor as observer and helper. The adaptor consults its
 * reservation records and registration state and passes the event on, replaces it or drops it.
 * Case tables share one fixture, so loops reset the events or the state that an earlier case would
 * leave behind.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SignalTestSupport.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UAEventHandler.h"
#include "message/signal/SignalMessages.h"

namespace {

// Flat copy of one event. A field the event's class does not supply keeps -1 or an empty name,
// which stays distinct from a real 0.
struct Seen {
    int type;
    int lineId;
    int code;
    int expires;
    std::wstring userName;
    // The default lets the five-value initialiser in OnSipSignalEvent leave this field out.
    bool localTimeout = false;
};

// Plays both roles the adaptor asks for, observer of events and source of configuration, so one
// object is passed twice to its constructor.
class CRecordingFacade : public ISipSignalObserver, public ISipSignalHelper {
public:
    void OnSipSignalEvent(Msg::CSignalBaseEvent* event) override
    {
        Seen seen{event->messageType, -1, -1, -1, L""};
        // Separate tests, not an else chain, because an event can match several classes: a
        // reservation event fills lineId here and code in the next step.
        if (auto* line = dynamic_cast<Msg::CSignalLineEvent*>(event))
            seen.lineId = line->lineId;
        if (auto* reservation = dynamic_cast<Msg::CSignalLineReservationEvent*>(event))
            seen.code = reservation->responseCode;
        if (auto* error = dynamic_cast<Msg::CSignalRemoteErrorEvent*>(event))
            seen.code = error->responseCode;
        if (auto* response = dynamic_cast<Msg::CSignalRegisterResponseEvent*>(event)) {
            seen.code = response->responseCode;
            seen.expires = response->expires;
            seen.userName = response->userName.GetBuffer();
            seen.localTimeout = response->localTimeout;
        }
        // This event leaves expires at -1, and the tables of register responses expect that value
        // for an unregistration.
        if (auto* response = dynamic_cast<Msg::CSignalUnregisterResponseEvent*>(event)) {
            seen.code = response->responseCode;
            seen.userName = response->userName.GetBuffer();
        }
        events.push_back(seen);
    }
    void OnRawSipMessageSent(const char* text, int length, const char*, unsigned short) override
    {
        traces.push_back(">" + std::string(text, static_cast<size_t>(length)));
    }
    void OnRawSipMessageReceived(const char* text, int length, const char*, unsigned short) override
    {
        traces.push_back("<" + std::string(text, static_cast<size_t>(length)));
    }
    bool GetConfigInformation(CSipSignalConfigData& data) override
    {
        data = config;
        return configAvailable;
    }
    bool GetCurrentUserSIPURI(Utils::CStringW& uri) override
    {
        uri = L"sip:alice@corp.example";
        return true;
    }

    std::vector<Seen> events;
    std::vector<std::string> traces;
    CSipSignalConfigData config;
    bool configAvailable = true;
};

class NqSipAdaptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        adaptor = std::make_unique<CNQSIPAdaptor>(&facade, &facade, 2);
        // The same user the facade reports as current, so alice is the registered user by either
        // route. Cases with bob, eve or mallory rely on being somebody else.
        adaptor->GetUserInformation()->m_Account.m_strUserName = L"sip:alice@corp.example";
    }

    // Declared before the adaptor and therefore destroyed after it, because the adaptor calls into
    // the facade.
    CRecordingFacade facade;
    std::unique_ptr<CNQSIPAdaptor> adaptor;
};

TEST_F(NqSipAdaptorTest, ReservationAlertBecomesOneReservationEvent)
{
    CReservingSessionInformation record;
    // Two ids per reservation: 40 is the session the line is reserved for, 7 the session that
    // carries the reservation itself. Library events arrive on 7, and the facade is told about 40.
    record.m_nReservingSessionId = 40;
    record.m_nReservationSessionId = 7;
    ASSERT_TRUE(adaptor->GetReservingSessionList().Add(record));

    Msg::CSignalRemoteAlertEvent alert;
    alert.lineId = 7;
    alert.callId = L"call-1";
    alert.fromTag = L"tag-1";
    adaptor->OnSipSignalEvent(&alert);
    // Exactly one event: the reservation event takes the place of the alert and does not come in
    // addition to it.
    ASSERT_EQ(facade.events.size(), 1u);
    EXPECT_EQ(facade.events[0].type, Msg::CSignalLineReservationEvent::kMessageType);
    EXPECT_EQ(facade.events[0].lineId, 40);
    EXPECT_EQ(facade.events[0].code, 200);
    CReservingSessionInformation stored;
    // The record outlives the alert and now holds the dialog's call id and tag; it is looked up by
    // the reserving session, 40.
    ASSERT_TRUE(adaptor->GetReservingSessionList().GetByReservingSession(40, stored));
    EXPECT_EQ(std::wstring(stored.m_sCallId.GetBuffer()), L"call-1");
    EXPECT_EQ(std::wstring(stored.m_sFromTag.GetBuffer()), L"tag-1");

    // An alert on another line passes unchanged.
    alert.lineId = 8;
    adaptor->OnSipSignalEvent(&alert);
    ASSERT_EQ(facade.events.size(), 2u);
    EXPECT_EQ(facade.events[1].type, Msg::CSignalRemoteAlertEvent::kMessageType);
}

// The call after a reservation continues its dialog, so the reservation INVITE's CSeq must be
// kept for it; an alert without one leaves the line library its own numbering.
TEST_F(NqSipAdaptorTest, ReservationAlertKeepsTheReservationCSeq)
{
    // With the adaptor in both roles, a payload travels from the handler through the adaptor to
    // the facade, as a parsed alert and not as one built by hand.
    CUAEventHandler handler(adaptor.get(), adaptor.get(), 2);
    struct {
        const char* payload;
        int cseq;
    } cases[] = {
        {"lineSetName=L&lineNumber=7&responseCode=180&callID=c1&fromTag=t1&CSeq=6&to=sip:alice@corp.example", 6},
        {"lineSetName=L&lineNumber=7&responseCode=180&callID=c1&fromTag=t1&to=sip:alice@corp.example", -1},
    };
    for (auto& c : cases) {
        // Same ids in each round: Add replaces the record with an equal reserving id. Otherwise
        // the second case could find the 6 stored by the first where it expects -1.
        CReservingSessionInformation record;
        record.m_nReservingSessionId = 40;
        record.m_nReservationSessionId = 7;
        ASSERT_TRUE(adaptor->GetReservingSessionList().Add(record));
        EXPECT_EQ(signaltest::Dispatch(handler, "REMOTE_ALERT", c.payload), 1);
        CReservingSessionInformation stored;
        ASSERT_TRUE(adaptor->GetReservingSessionList().GetByReservingSession(40, stored));
        EXPECT_EQ(stored.m_nCSeq, c.cseq) << c.payload;
        EXPECT_EQ(std::wstring(stored.m_sCallId.GetBuffer()), L"c1");
    }
}

TEST_F(NqSipAdaptorTest, ReservationErrorsEndTheRecord)
{
    struct {
        int code;
        // Whether the facade hears of the failure. 484 ends the record in silence, while 486 is
        // reported as a reservation event in place of the error.
        bool reservationEvent;
    } cases[] = {{484, false}, {486, true}};
    for (auto& c : cases) {
        facade.events.clear();
        CReservingSessionInformation record;
        record.m_nReservingSessionId = 41;
        record.m_nReservationSessionId = 9;
        adaptor->GetReservingSessionList().Add(record);
        Msg::CSignalRemoteErrorEvent error;
        error.lineId = 9;
        error.responseCode = c.code;
        adaptor->OnSipSignalEvent(&error);
        EXPECT_EQ(adaptor->GetReservingSessionList().FindByReservationSessionId(9), -1);
        ASSERT_EQ(facade.events.size(), c.reservationEvent ? 1u : 0u) << c.code;
        if (c.reservationEvent) {
            EXPECT_EQ(facade.events[0].type, Msg::CSignalLineReservationEvent::kMessageType);
            EXPECT_EQ(facade.events[0].code, 486);
            // The error came in on 9 but is reported for 41, the session that asked for the
            // reservation.
            EXPECT_EQ(facade.events[0].lineId, 41);
        }
    }
    // Without a reservation the error reaches the facade itself.
    facade.events.clear();
    // Same line and code as the second case above; only the record is gone, and that alone changes
    // what the facade receives.
    Msg::CSignalRemoteErrorEvent error;
    error.lineId = 9;
    error.responseCode = 486;
    adaptor->OnSipSignalEvent(&error);
    ASSERT_EQ(facade.events.size(), 1u);
    EXPECT_EQ(facade.events[0].type, Msg::CSignalRemoteErrorEvent::kMessageType);
}

// Once the call has gone out in the reservation's dialog, whatever ends the reservation (the call
// server's 484, a proxy's 408, a server failure, the 487 of its CANCEL) neither rings nor fails
// the call: the record goes and nothing reaches the facade; an alert repeated then is dropped too.
TEST_F(NqSipAdaptorTest, TheAnswerToADialledCallsReservationOnlyEndsTheRecord)
{
    for (int code : {408, 500, 484, 487, 603}) {
        facade.events.clear();
        CReservingSessionInformation record;
        record.m_nReservingSessionId = 41;
        record.m_nReservationSessionId = 9;
        // This flag makes the difference to the previous test, where a 486 still produced a
        // reservation event.
        record.m_bCallDialled = true;
        adaptor->GetReservingSessionList().Add(record);
        Msg::CSignalRemoteAlertEvent alert;
        alert.lineId = 9;
        adaptor->OnSipSignalEvent(&alert);
        Msg::CSignalRemoteErrorEvent error;
        error.lineId = 9;
        error.responseCode = code;
        adaptor->OnSipSignalEvent(&error);
        EXPECT_EQ(adaptor->GetReservingSessionList().FindByReservationSessionId(9), -1) << code;
        // Covers both events of the round, the alert as well as the error.
        EXPECT_TRUE(facade.events.empty()) << code;
    }
}

TEST_F(NqSipAdaptorTest, ReservationListKeys)
{
    CReservingSessionInformationList list;
    CReservingSessionInformation first, second, negative;
    first.m_nReservingSessionId = 1;
    first.m_nReservationSessionId = 10;
    second.m_nReservingSessionId = 2;
    second.m_nReservationSessionId = 20;
    negative.m_nReservingSessionId = -1;
    // The reserving session id is the key for replacing a record, and a negative one is refused.
    EXPECT_FALSE(list.Add(negative));
    ASSERT_TRUE(list.Add(first));
    ASSERT_TRUE(list.Add(second));
    first.m_nReservationSessionId = 11;
    ASSERT_TRUE(list.Add(first)); // replaces and goes to the end
    ASSERT_EQ(list.GetSize(), 2u);
    // The order is now second, first: the replaced record moved from index 0 to index 1 and
    // carries 11.
    EXPECT_EQ(list[1].m_nReservationSessionId, 11);
    // The old id 10 finds nothing, so the earlier record was replaced and not kept beside the new
    // one.
    EXPECT_EQ(list.FindByReservationSessionId(10), -1);
    CReservingSessionInformation out;
    // A marker value: a failed lookup must leave the caller's record untouched.
    out.m_nLineAppearanceId = 99;
    EXPECT_FALSE(list.GetByReservationSession(10, out));
    EXPECT_EQ(out.m_nLineAppearanceId, 99);
    EXPECT_FALSE(list.Remove(77));
    // Remove goes by the reservation session id, not the reserving one: 20 takes out the record
    // whose reserving id is 2.
    EXPECT_TRUE(list.Remove(20));
    EXPECT_EQ(list.FindByReservingSessionId(2), -1);
}

TEST_F(NqSipAdaptorTest, LinkMarkAndUnregistrationOnTheEventPath)
{
    // The adaptor was built with id 2. An error for target 5 is passed on but says nothing about
    // this adaptor's own link.
    Msg::CSignalNetworkErrorEvent other;
    other.targetId = 5;
    adaptor->OnSipSignalEvent(&other);
    EXPECT_FALSE(adaptor->IsServerLinkFailed());
    Msg::CSignalNetworkErrorEvent own;
    own.targetId = 2;
    adaptor->OnSipSignalEvent(&own);
    EXPECT_TRUE(adaptor->IsServerLinkFailed());
    // A register response for another target must not clear the mark, or the adaptor would take
    // its failed link for restored.
    Msg::CSignalRegisterResponseEvent foreign;
    foreign.targetId = 3;
    adaptor->OnSipSignalEvent(&foreign);
    EXPECT_TRUE(adaptor->IsServerLinkFailed());
    Msg::CSignalRegisterResponseEvent mine;
    mine.targetId = 2;
    // Only the target is set on this response, and that is enough to clear the mark.
    adaptor->OnSipSignalEvent(&mine);
    EXPECT_FALSE(adaptor->IsServerLinkFailed());
    // All four events were forwarded, the two for other targets included: the target check governs
    // the mark, not the delivery.
    EXPECT_EQ(facade.events.size(), 4u);

    // The unregister response completes only an unregistration in progress.
    Msg::CSignalUnregisterResponseEvent response;
    response.userName = L"alice@corp.example";
    // State 5 is what a successful registration leaves. An unregister response arriving now must
    // not undo it.
    adaptor->GetUserInformation()->m_nRegistrationState = 5;
    adaptor->OnSipSignalEvent(&response);
    EXPECT_EQ(adaptor->GetRegistrationState(), 5);
    adaptor->GetUserInformation()->m_nRegistrationState = 3;
    // The state is right this time but the user is not, so the unregistration stays open until the
    // answer for alice arrives.
    response.userName = L"bob@corp.example";
    adaptor->OnSipSignalEvent(&response);
    EXPECT_EQ(adaptor->GetRegistrationState(), 3);
    response.userName = L"alice@corp.example";
    adaptor->OnSipSignalEvent(&response);
    EXPECT_EQ(adaptor->GetRegistrationState(), 0);
    // Four from before plus three: responses that change no state are still delivered.
    EXPECT_EQ(facade.events.size(), 7u);
}

TEST_F(NqSipAdaptorTest, RegistrationUpdates)
{
    struct {
        const wchar_t* user;
        int code;
        int expires;
        // The result does not tell whether the user is registered. Only a 200 for alice with a
        // non-zero expires reaches state 5; expires 0 and the 503 also return 0 but stay in 4,
        // while the wrong user and the 401 return 1.
        int result;
        int state;
    } cases[] = {
        {L"bob@corp.example", 200, 3600, 1, 4},   {L"alice@corp.example", 200, 0, 0, 4},
        {L"alice@corp.example", 200, 3600, 0, 5}, {L"alice@corp.example", 401, 3600, 1, 4},
        {L"alice@corp.example", 503, 3600, 0, 4},
    };
    for (auto& c : cases) {
        // Set anew in each round because the successful case moves on to 5.
        adaptor->GetUserInformation()->m_nRegistrationState = 4;
        // Gives the list an entry in every round, so that finding it empty after a success proves
        // that it was cleared.
        DNSPreferredServerListStruct tried{5060, "10.0.0.1", 1};
        adaptor->GetUserInformation()->m_DNSPreferredServerList.Add(tried);
        Msg::CSignalRegisterResponseEvent event;
        event.userName = c.user;
        event.responseCode = c.code;
        event.expires = c.expires;
        EXPECT_EQ(adaptor->ProcessRegistrationUpdate(&event), c.result) << c.code;
        EXPECT_EQ(adaptor->GetRegistrationState(), c.state) << c.code;
        if (c.state == 5) {
            EXPECT_TRUE(adaptor->GetUserInformation()->m_DNSPreferredServerList.IsEmpty());
        }
    }
    // SIP mode registers without traffic.
    adaptor->GetUserInformation()->m_bSipMode = true;
    // Starting from 0 makes sure the 5 checked below comes from StartRegistration and not from an
    // earlier step.
    adaptor->GetUserInformation()->m_nRegistrationState = 0;
    EXPECT_EQ(adaptor->StartRegistration(), 0);
    EXPECT_EQ(adaptor->GetRegistrationState(), 5);
}

TEST_F(NqSipAdaptorTest, ContactParameters)
{
    // A reference into the adaptor's own configuration, so the format changed further down takes
    // effect on the next call.
    CSipSignalConfigData& config = adaptor->GetUserInformation()->m_ConfigData;
    config.m_sLineAppearanceIdFormat = L"+kelvane-zj-line=%d";
    config.m_sLineOwnerFormat = L"uri-user=%s";
    config.m_sLineOwnerDomainFormat = L"uri-domain=%s";
    struct {
        int line;
        const wchar_t* owner;
        bool result;
        std::vector<std::wstring> parameters;
    } cases[] = {
        {-1, L"sip:bob@x.example", false, {}},
        {3, L"", true, {L"+kelvane-zj-line=3"}},
        {3, L"sip:bob@x.example", true, {L"+kelvane-zj-line=3", L"uri-user=bob", L"uri-domain=x.example"}},
        {4, L"sip:bob", true, {L"+kelvane-zj-line=4", L"uri-user=bob", L"uri-domain=corp.example"}},
        {5, L"sip:@x.example", false, {L"+kelvane-zj-line=5"}},
    };
    for (auto& c : cases) {
        Utils::CArray<Utils::CStringW> parameters;
        EXPECT_EQ(adaptor->GetContactParameters(c.line, Utils::CStringW(c.owner), parameters), c.result) << c.line;
        // Stops the test on a mismatch, because the loop indexes both lists by the size of the
        // first.
        ASSERT_EQ(parameters.GetSize(), c.parameters.size()) << c.line;
        for (unsigned int i = 0; i < parameters.GetSize(); ++i)
            EXPECT_EQ(std::wstring(parameters[i].GetBuffer()), c.parameters[i]);
    }
    // A configured format with a conversion that takes another argument falls back to the default.
    config.m_sLineOwnerFormat = L"user=%s%n";
    Utils::CArray<Utils::CStringW> parameters;
    ASSERT_TRUE(adaptor->GetContactParameters(1, Utils::CStringW(L"sip:bob@x.example"), parameters));
    // The default replaces the whole configured format, otherwise the text would begin with user=.
    // Index 0 holds the line parameter, so the owner is at 1.
    EXPECT_EQ(std::wstring(parameters[1].GetBuffer()), L"uri-user=bob");
}

TEST_F(NqSipAdaptorTest, RegisterResponsesByRegistrationState)
{
    CUAEventHandler handler(adaptor.get(), adaptor.get(), 2);
    struct {
        // The state set before the answer decides what it becomes. In 4 it is a register response;
        // in 3 and 0 an unregister response, even for a 403; in 5 a 200 with expires=0 is not
        // delivered at all.
        int state;
        const char* payload;
        // Serves both as the expected return value and as the number of events.
        int delivered;
        int type;
        // The 423 reports 0xFFFF and not the 60 or 1800 of its payload. -1 marks an unregister
        // response or a payload without expires.
        int expires;
        // The line library's own answer to a REGISTER that got none.
        bool localTimeout = false;
    } cases[] = {
        {4, "lineSetName=L&lineNumber=1&userName=sip:alice@corp.example:5060&responseCode=423&expires=60&minExpires=1800",
         1, Msg::CSignalRegisterResponseEvent::kMessageType, 0xFFFF},
        {5, "lineSetName=L&lineNumber=1&userName=sip:alice@corp.example&responseCode=200&expires=0", 0, 0, 0},
        {4, "lineSetName=L&lineNumber=1&userName=sip:alice@corp.example&responseCode=200&expires=3600", 1,
         Msg::CSignalRegisterResponseEvent::kMessageType, 3600},
        {3, "lineSetName=L&lineNumber=1&userName=sip:alice@corp.example&responseCode=200&expires=0", 1,
         Msg::CSignalUnregisterResponseEvent::kMessageType, -1},
        {0, "lineSetName=L&lineNumber=1&userName=sip:alice@corp.example&responseCode=403", 1,
         Msg::CSignalUnregisterResponseEvent::kMessageType, -1},
        {4, "lineSetName=L&responseCode=1&responseCode=2", 0, 0, 0},
        {4, "lineSetName=L&lineNumber=1&userName=sip:alice@corp.example&responseCode=408&reason=Request Timeout&local=1",
         1, Msg::CSignalRegisterResponseEvent::kMessageType, -1, true},
        {4, "lineSetName=L&lineNumber=1&userName=sip:alice@corp.example&responseCode=408&reason=Request Timeout", 1,
         Msg::CSignalRegisterResponseEvent::kMessageType, -1, false},
    };
    for (auto& c : cases) {
        facade.events.clear();
        adaptor->GetUserInformation()->m_nRegistrationState = c.state;
        // The callback takes writable buffers, so the literal is copied first; the event name is a
        // char array for the same reason.
        std::string payload = c.payload;
        char name[] = "REGISTER_RESPONSE";
        EXPECT_EQ(handler.OnRegisterResponse(name, 3002, payload.data(), static_cast<int>(payload.size())), c.delivered)
            << c.payload;
        ASSERT_EQ(facade.events.size(), static_cast<size_t>(c.delivered)) << c.payload;
        if (c.delivered) {
            EXPECT_EQ(facade.events[0].type, c.type);
            EXPECT_EQ(facade.events[0].expires, c.expires);
            EXPECT_EQ(facade.events[0].userName, L"alice@corp.example");
            // The two 408 cases differ only in local=1, so the flag comes from that field and not
            // from the code.
            EXPECT_EQ(facade.events[0].localTimeout, c.localTimeout) << c.payload;
        }
        // Through the adaptor's event path the answer completes an unregistration in progress.
        if (c.state == 3) {
            EXPECT_EQ(adaptor->GetRegistrationState(), 0);
        }
    }
}

TEST_F(NqSipAdaptorTest, InitializeNeedsObserverAndHelper)
{
    CNQSIPAdaptor lonely(nullptr, nullptr, 1);
    EXPECT_EQ(lonely.Initialize(12), 1);
    // Terminate succeeds after a failed Initialize and also when repeated, so a caller needs no
    // record of how far the start got.
    EXPECT_EQ(lonely.Terminate(), 0);
    EXPECT_EQ(lonely.Terminate(), 0);
    // Nothing to offer: refused before the line library is asked.
    EXPECT_EQ(adaptor->StartCallSession(Utils::CStringW(L"sip:bob@x"), 1, 0, CMediaConnectionList(), false, -1,
                                        false, false, false, false),
              1);
    // Failure is -1 here but 1 in the neighbouring operations, so callers cannot share one test
    // for it.
    EXPECT_EQ(adaptor->AcceptRedirect(Utils::CStringW(L"sip:bob@x"), 1, -1, CMediaConnectionList()), -1);
    EXPECT_EQ(adaptor->SendMsg(Utils::CStringW(L"hi"), Utils::CStringW(L"sip:bob@x"), 1, true), 1);
    // Without a line library the transfer operations fail as failures, not as successes.
    EXPECT_EQ(adaptor->UnattendedTransfer(1, Utils::CStringW(L"bob@x")), 1);
    EXPECT_EQ(adaptor->AttendedTransfer(1, 2, false), 1);
    EXPECT_EQ(adaptor->LocalCallForwarding(1, Utils::CStringW(L"sip:bob@x")), 1);
    EXPECT_EQ(adaptor->Refer(1, Utils::CStringW(L"sip:carol@x"), Utils::CStringW(L"sip:bob@x"), Utils::CStringW()), 1);
}

TEST(UAEventHandlerTest, StringArrays)
{
    Utils::CArray<Utils::CStringW> values;
    EXPECT_FALSE(CUAEventHandler::LoadStringArray("", values));
    EXPECT_FALSE(CUAEventHandler::LoadStringArray(nullptr, values));
    // Empty fields are skipped: a,b,,c gives three values, with c at index 2.
    EXPECT_TRUE(CUAEventHandler::LoadStringArray("a,b,,c", values));
    ASSERT_EQ(values.GetSize(), 3u);
    EXPECT_EQ(std::wstring(values[2].GetBuffer()), L"c");
}

TEST(UAEventHandlerTest, BracedListsAndMediaSummaries)
{
    std::vector<std::string> elements;
    // Each element follows its length in braces: after {3} three characters are taken, and the
    // next brace is expected right behind them.
    EXPECT_TRUE(CUAEventHandler::LoadArrayElements("{3}abc{2}de", elements));
    EXPECT_EQ(elements, (std::vector<std::string>{"abc", "de"}));
    // Emptied so that the check below speaks for the second call alone.
    elements.clear();
    // Text without a brace is a valid list of no elements: the result is true and nothing is
    // added.
    EXPECT_TRUE(CUAEventHandler::LoadArrayElements("no braces", elements));
    EXPECT_TRUE(elements.empty());
    // Lengths that run past the text, or that are no number, end the walk.
    for (const char* bad : {"{9}abc", "{x}abc", "{3abc", "{99999999999}a"}) {
        std::vector<std::string> out;
        // The last length, 99999999999, does not fit a 32-bit int, so it must be refused and not
        // wrapped into a smaller number. {3abc fails for want of the closing brace.
        EXPECT_FALSE(CUAEventHandler::LoadArrayElements(bad, out)) << bad;
    }
    // One sips: URL anywhere in the list is enough; the next check swaps the order to show that
    // position does not matter.
    EXPECT_TRUE(CUAEventHandler::IsSipSecure("{11}url=sip:a@b{12}url=sips:a@b"));
    EXPECT_TRUE(CUAEventHandler::IsSipSecure("{12}url=sips:a@b{11}url=sip:a@b"));
    EXPECT_FALSE(CUAEventHandler::IsSipSecure("{11}url=sip:a@b"));

    struct {
        const char* summary;
        // One more than the number of commas unless the text is empty, so the trailing comma in
        // audio:2, counts a second entry.
        int count;
    } counts[] = {{"", 0}, {"audio:2", 1}, {"audio:2,video:1", 2}, {"audio:2,", 2}};
    for (auto& c : counts)
        EXPECT_EQ(CUAEventHandler::GetNumMediaConnections(c.summary), c.count) << c.summary;
    std::string type;
    int formats = -1;
    // The index starts at 0, so 1 selects video:3 and gives the name and the number behind the
    // colon.
    CUAEventHandler::GetMediaType("audio:2,video:3", 1, type, formats);
    EXPECT_EQ(type, "video");
    EXPECT_EQ(formats, 3);
    // Index 4 is past the only entry. Both outputs still hold video and 3 from the call before, so
    // the checks prove that they are reset.
    CUAEventHandler::GetMediaType("audio:2", 4, type, formats);
    EXPECT_TRUE(type.empty());
    EXPECT_EQ(formats, 0);
}

} // namespace

namespace {

TEST_F(NqSipAdaptorTest, CallEventsAndSharedControlByRegisteredUser)
{
    CUAEventHandler handler(adaptor.get(), adaptor.get(), 2);
    struct {
        const char* name;
        const char* payload;
        // Expected messageType. The shared-control marker counts in the address of the local
        // party: in to for INCOMING_CALL, in from for LOCAL_DISCONNECT.
        int type;
    } cases[] = {
        {"INCOMING_CALL", "lineSetName=L&lineNumber=4&from=sip:bob@corp.example&to=sip:alice@corp.example", 769},
        // The marker from the registered user is shared control.
        {"INCOMING_CALL", "lineSetName=L&lineNumber=4&from=sip:bob@corp.example&to=sip:alice@corp.example;kelvane-shared-control", 816},
        // The marker from anyone else is an ordinary call.
        {"INCOMING_CALL", "lineSetName=L&lineNumber=4&from=sip:bob@corp.example&to=sip:mallory@evil.example;kelvane-shared-control", 769},
        {"REMOTE_ALERT", "lineSetName=L&lineNumber=5&responseCode=180&callID=c1&fromTag=t1&to=sip:bob@corp.example", 773},
        {"REMOTE_CONNECT", "lineSetName=L&lineNumber=5&to=sip:bob@corp.example", 774},
        {"REMOTE_CONNECT_ACK", "lineSetName=L&lineNumber=4&to=sip:alice@corp.example", 807},
        {"LOCAL_DISCONNECT", "lineSetName=L&lineNumber=5&to=sip:bob@corp.example&from=sip:alice@corp.example;kelvane-shared-control", 818},
        {"REMOTE_DISCONNECT", "lineSetName=L&lineNumber=4&to=sip:bob@corp.example", 775},
        {"REMOTE_ERROR", "lineSetName=L&lineNumber=5&responseCode=486&reason=Busy Here&to=sip:bob@corp.example", 778},
        {"REMOTE_MEDIACHANGE", "lineSetName=L&lineNumber=5&from=sip:bob@corp.example&mediaRetrieval=0", 770},
        // The far end's offer in the answer to a re-INVITE that carried none.
        {"REMOTE_MEDIAOFFER", "lineSetName=L&lineNumber=5&toDisplayText=Bob", 771},
        {"REMOTE_MEDIAQUERY", "lineSetName=L&lineNumber=5&from=sip:bob@corp.example", 772},
        {"REMOTE_UPDATE", "lineSetName=L&lineNumber=5&from=sip:bob@corp.example", 808},
        {"UNATTENDED_XFER_REQUEST", "lineSetName=L&lineNumber=5&from=sip:bob@corp.example&referto=sip:carol@corp.example", 804},
        {"ATTENDED_XFER_REQUEST", "lineSetName=L&lineNumber=5&referto=sip:carol@corp.example&replacesData=x", 805},
        {"REMOTE_REDIRECT", "lineSetName=L&lineNumber=5&redirectURL=sip:carol@corp.example&responseCode=302", 777},
        {"CALL_MANAGEMENT_SCREENING", "lineSetName=L&lineNumber=5&screeningURL=sip:s@corp.example&responseCode=403", 825},
        {"REFER_RESPONSE", "lineSetName=L&lineNumber=5&responseCode=202&reason=Accepted", 806},
    };
    for (auto& c : cases) {
        facade.events.clear();
        EXPECT_EQ(signaltest::Dispatch(handler, c.name, c.payload), 1) << c.payload;
        ASSERT_EQ(facade.events.size(), 1u) << c.payload;
        EXPECT_EQ(facade.events[0].type, c.type) << c.payload;
    }
    facade.events.clear();
    char name[] = "UNKNOWN_EVENT";
    char payload[] = "lineSetName=L&lineNumber=1";
    // 26 is the length of the payload without its terminator. The payload is well formed, so the 0
    // is due to the unknown name.
    EXPECT_EQ(handler.ProcessEvent(name, 3002, payload, 26), 0);
    EXPECT_TRUE(facade.events.empty());
}

} // namespace

namespace {

TEST_F(NqSipAdaptorTest, InfoEventsSummariesAndSending)
{
    CUAEventHandler handler(adaptor.get(), adaptor.get(), 2);
    struct {
        const char* summary;
        // Entries have three fields, type:number:length, and are counted like media entries: a
        // trailing comma adds one.
        int count;
    } counts[] = {{"", 0}, {"text/plain:1:5", 1}, {"text/plain:1:5,text/xml:2:9", 2}, {"text/plain:1:5,", 2}};
    for (auto& c : counts)
        EXPECT_EQ(CUAEventHandler::GetNumAttachments(c.summary), c.count) << c.summary;
    // The second entry lacks its length: false. A type is kept only beside its text, so that the two
    // lists stay in step (the line library is not running here: no text could be fetched).
    std::vector<std::string> texts, types;
    // False for the whole summary, although its first entry is complete.
    EXPECT_FALSE(handler.GetText("L", 1, "text/plain:1:5,application/vorkl:2", texts, &types));
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(types.empty());
    // Lengths that are no number, zero, or beyond any body are refused before anything is fetched.
    for (const char* bad : {"text/plain:1:x", "text/plain:1:0", "text/plain:1:99999999999", ":1:5", "text/plain"}) {
        std::vector<std::string> t;
        // Null for the last argument is allowed when the caller does not want the content types.
        EXPECT_FALSE(handler.GetText("L", 1, bad, t, nullptr)) << bad;
    }

    struct {
        const char* name;
        const char* payload;
        // Which address is examined depends on the direction: from for REMOTE_INFO, to for
        // INFO_RESPONSE. Eve's marker is ignored because she is not the registered user, which
        // leaves the plain 783.
        int type;
    } cases[] = {
        {"REMOTE_INFO", "lineSetName=L&lineNumber=5&to=sip:bob@corp.example&from=sip:alice@corp.example;kelvane-shared-control", 823},
        {"REMOTE_INFO", "lineSetName=L&lineNumber=5&to=sip:bob@corp.example&from=sip:eve@corp.example;kelvane-shared-control", 783},
        {"INFO_RESPONSE", "lineSetName=L&lineNumber=5&responseCode=200&to=sip:alice@corp.example;kelvane-shared-control", 824},
        {"INFO_RESPONSE", "lineSetName=L&lineNumber=5&responseCode=200&to=sip:bob@corp.example", 784},
    };
    for (auto& c : cases) {
        facade.events.clear();
        EXPECT_EQ(signaltest::Dispatch(handler, c.name, c.payload), 1);
        ASSERT_EQ(facade.events.size(), 1u) << c.payload;
        EXPECT_EQ(facade.events[0].type, c.type) << c.payload;
    }
    // No content type for the data type: nothing is sent.
    EXPECT_EQ(adaptor->SendData(5, Utils::CStringW(L"<x/>"), eInfoDataTypeUnknown), 1);
}

} // namespace

namespace {

TEST_F(NqSipAdaptorTest, LineAppearanceReservationWithoutALine)
{
    // A negative appearance builds no Contact parameters: nothing is sent or recorded.
    EXPECT_EQ(adaptor->ReserveLineAppearance(-1, Utils::CStringW(L"sip:bob@corp.example"), 40, -1), 1);
    // The line library is not running here: the INVITE cannot go out, nothing is recorded.
    EXPECT_EQ(adaptor->ReserveLineAppearance(3, Utils::CStringW(L"sip:bob@corp.example"), 40, -1), 1);
    // A record left behind by a failed attempt would wait for an answer to an INVITE that never
    // went out.
    EXPECT_EQ(adaptor->GetReservingSessionList().GetSize(), 0u);
    // Cancelling a reservation that is not on record counts as success, so a caller may cancel
    // without checking first.
    EXPECT_EQ(adaptor->CancelLineReservation(40), 0);
    // Failure is -1 here, unlike the 1 returned by ReserveLineAppearance.
    EXPECT_EQ(adaptor->InvokeFeature(Utils::CStringW(L"*72;kelvane-zj-fnu=1")), -1);
}

} // namespace
