// Calls through the whole core against Kamailio and sipp on 127.0.0.1: a create-session request
// on the bus places the call through the session manager, the facade, the adaptor and the line
// library, and every session event comes in its order.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "EndpointWorld.h"
#include "manager/session/Sessions.h"

using msmpeer::CEndpointWorld;
using namespace Control;

namespace {

// Drives real calls between a line logged in at Kamailio and sipp programs on the loopback
// address, and checks what the bus reports. Setup starts the proxy, points the world at its port
// and logs alice in. A test then runs sipp with a scenario, posts requests and waits for messages
// by their class. The waits return positions in the world's collected list, so a position serves
// as the start of a later wait and two positions compare as the order of arrival. A scenario's
// exit status gives the far end's verdict on the SIP messages it saw.
class MsmCallPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!adaptorpeer::Kamailio::Installed())
            GTEST_SKIP() << "kamailio is not installed";
        kamailio.configFile = "../../signal/peers/adaptor-kamailio.cfg";
        ASSERT_TRUE(kamailio.Start({{"alice", "secret"}, {"bob", "bobpw"}}, false)) << kamailio.Log();
        TestSupport::CEndpointCore::Options options;
        // The world puts its own default of 1 for this setting at the front of the list, and the 0
        // here follows it. The settings end up as 1 and then 0, and the later entry holds.
        options.intSettings = {{Config::eDiscoverKelvaneEnvironment, 0}};
        world = std::make_unique<CEndpointWorld>(options);
        ASSERT_TRUE(world->started) << world->core.failure;
        // The port is known only once Kamailio has started, and the list must be in place before
        // the login that uses it. The list is copied into the source, so this temporary need not
        // live on.
        world->Controllers({{L"127.0.0.1", kamailio.port, eTransportUDP}});
        world->Login(L"alice", L"secret");
        ASSERT_TRUE(world->WaitFor("LoginResponse(0)")) << kamailio.Log();
        // A successful answer to the login is not enough to begin: the tests need the primary
        // server's service status too. Settling after it keeps the login's own messages ahead of
        // whatever position a test marks next.
        ASSERT_TRUE(world->WaitFor("ServiceStatus(3,primary)"));
        world->Settle();
    }
    // The world goes while Kamailio is still running. After a skipped setup the pointer is empty
    // and the reset does nothing.
    void TearDown() override { world.reset(); }

    // The position of the first message of the class after `from`, -1 when none came in time.
    template <class T>
    int WaitForEvent(int from = 0, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        int at = -1;
        world->collector.WaitUntil(
            [&](const auto& messages) {
                // The search includes `from` itself. A mark taken as the size of the list
                // therefore works: with 12 messages collected the mark is 12, and the first new
                // message lands at index 12.
                for (size_t i = static_cast<size_t>(from); i < messages.size(); ++i)
                    if (dynamic_cast<const T*>(messages[i].get()) != nullptr) {
                        at = static_cast<int>(i);
                        return true;
                    }
                return false;
            },
            limit);
        return at;
    }
    template <class T>
    T At(int index)
    {
        // The index must come from a wait that succeeded for the same class. A -1 would turn into
        // a huge unsigned index, and another class would make the cast null, so callers check the
        // position first. The copy is made inside the collector's callback and stays usable after
        // it.
        T copy;
        world->collector.WaitUntil([&](const auto& messages) {
            copy = *dynamic_cast<const T*>(messages[static_cast<size_t>(index)].get());
            return true;
        });
        return copy;
    }
    // Returns as soon as the create request is answered, not when the call is established: the
    // session id, or -1 when no answer came in time or it was a refusal. Tests wait for the call's
    // progress themselves.
    int PlaceCall(int sippPort, int requestId = 4401)
    {
        Msg::CCreateSessionRequest request;
        request.targetId = Msg::eTargetAllManagers;
        request.mediaType = L"audio";
        request.remoteAddress = (L"service@127.0.0.1:" + std::to_wstring(sippPort)).c_str();
        request.requestId = requestId;
        world->Post(request);
        int answered = -1;
        world->collector.WaitUntil(
            [&](const auto& messages) {
                // Looks through the whole list and takes the first answer with this request id. An
                // id used twice in one test would find the older call's answer, which is why the
                // loops below derive a new id for each round.
                for (size_t i = 0; i < messages.size(); ++i)
                    if (auto* r = dynamic_cast<const Msg::CCreateSessionResponse*>(messages[i].get());
                        r != nullptr && r->requestId == requestId) {
                        answered = static_cast<int>(i);
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(10));
        if (answered < 0)
            return -1;
        const auto response = At<Msg::CCreateSessionResponse>(answered);
        // A refusal is recorded here with its reason, so the test that sees -1 need not explain
        // it.
        EXPECT_EQ(response.statusCode, 0) << static_cast<const wchar_t*>(response.reason);
        return response.statusCode == 0 ? response.connectionId : -1;
    }

    // Declared before the world, so it is destroyed after it even if the teardown did not reset
    // the world first.
    adaptorpeer::Kamailio kamailio;
    std::unique_ptr<CEndpointWorld> world;
};

TEST_F(MsmCallPeerTest, OutgoingCallAnsweredAndEndedLocally)
{
    adaptorpeer::Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/call-uas-offer.xml"}));
    const int session = PlaceCall(sipp.port);
    ASSERT_GE(session, 0) << sipp.Log() << kamailio.Log();
    // These waits start at the beginning of the list, which is enough because the test places a
    // single call. The order of the waits does not matter: the positions tell which event came
    // first, even when all three are already there.
    const int created = WaitForEvent<Msg::CSessionCreatedEvent>();
    const int delivered = WaitForEvent<Msg::CDeliveredEvent>();
    const int established = WaitForEvent<Msg::CEstablishedEvent>();
    ASSERT_GE(created, 0);
    ASSERT_GE(delivered, 0) << sipp.Log() << kamailio.Log();
    ASSERT_GE(established, 0) << sipp.Log();
    EXPECT_LT(created, delivered);
    EXPECT_LT(delivered, established);
    EXPECT_EQ(At<Msg::CEstablishedEvent>(established).connectionId, session);
    EXPECT_GE(WaitForEvent<Msg::CRemoteConnectionProcessedEvent>(established), 0);

    Msg::CEndSessionRequest end;
    end.targetId = Msg::eTargetAllManagers;
    end.connectionId = session;
    world->Post(end);
    // Waiting from the established event, and then for idle from the ended one, makes the order
    // part of the check: an event that came too early is not found.
    const int ended = WaitForEvent<Msg::CSessionEndedEvent>(established);
    ASSERT_GE(ended, 0);
    EXPECT_EQ(At<Msg::CSessionEndedEvent>(ended).connectionId, session);
    EXPECT_GE(WaitForEvent<Msg::CCallStateIdleEvent>(ended), 0);
    // sipp exits with 0 only if its calls ran through the scenario, so this checks the far end's
    // view of the call, including the messages it expected to receive.
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

// The user's hold and resume on the bus: each answered 0 by the call's line, the far end's answer
// to each re-INVITE reported as held and unheld. A far end that answered PCMU and telephone events
// alone is offered exactly those, in that order, by the hold and by the resume, with our own number
// for the events (sipp checks).
TEST_F(MsmCallPeerTest, HoldAndResumeRequestsReachTheFarEnd)
{
    const char* const scenarios[] = {"call-uas-hold-resume.xml", "call-uas-hold-resume-pcmu-events.xml"};
    // Both rounds share one world and one login. The messages of the first call stay in the list,
    // so the second round needs its own mark and its own request ids: 4401, 4501 and 4502 become
    // 4411, 4511 and 4512.
    for (int i = 0; i < 2; ++i) {
        const char* scenario = scenarios[i];
        SCOPED_TRACE(scenario);
        // Lets the previous round's late messages arrive before the mark is taken; otherwise they
        // would count as this round's.
        world->Settle();
        int start = 0;
        world->collector.WaitUntil([&](const auto& messages) {
            start = static_cast<int>(messages.size());
            return true;
        });
        adaptorpeer::Sipp sipp;
        ASSERT_TRUE(sipp.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/" + scenario}));
        const int session = PlaceCall(sipp.port, 4401 + 10 * i);
        ASSERT_GE(session, 0) << sipp.Log() << kamailio.Log();
        const int established = WaitForEvent<Msg::CEstablishedEvent>(start);
        ASSERT_GE(established, 0) << sipp.Log();

        // Gives the status code of the answer with this request id, or -1 if none came in time.
        // The response class appears in no parameter and cannot be deduced, hence the explicit
        // `template operator()` at the calls.
        const auto answerOf = [&]<class Response>(int requestId, int from) {
            int at = -1;
            world->collector.WaitUntil(
                [&](const auto& messages) {
                    for (size_t i = static_cast<size_t>(from); i < messages.size(); ++i)
                        if (auto* r = dynamic_cast<const Response*>(messages[i].get()); r != nullptr && r->requestId == requestId) {
                            at = static_cast<int>(i);
                            return true;
                        }
                    return false;
                },
                std::chrono::seconds(10));
            return at < 0 ? -1 : At<Response>(at).statusCode;
        };
        Msg::CHoldSessionRequest hold;
        hold.targetId = Msg::eTargetActiveManager;
        hold.connectionId = session;
        hold.requestId = 4501 + 10 * i;
        world->Post(hold);
        EXPECT_EQ(answerOf.template operator()<Msg::CHoldSessionResponse>(hold.requestId, established), 0);
        // Searched from the established event and not from the answer, so the test does not fix
        // whether the held event comes before or after the answer to the request. The same holds
        // for the resume below, which starts from the held event.
        const int held = WaitForEvent<Msg::CHeldEvent>(established);
        ASSERT_GE(held, 0) << sipp.Log();
        EXPECT_EQ(At<Msg::CHeldEvent>(held).connectionId, session);

        Msg::CUnholdSessionRequest unhold;
        unhold.targetId = Msg::eTargetActiveManager;
        unhold.connectionId = session;
        unhold.requestId = 4502 + 10 * i;
        world->Post(unhold);
        EXPECT_EQ(answerOf.template operator()<Msg::CUnholdSessionResponse>(unhold.requestId, held), 0);
        const int unheld = WaitForEvent<Msg::CUnheldEvent>(held);
        ASSERT_GE(unheld, 0) << sipp.Log();
        EXPECT_EQ(At<Msg::CUnheldEvent>(unheld).connectionId, session);

        Msg::CEndSessionRequest end;
        end.targetId = Msg::eTargetAllManagers;
        end.connectionId = session;
        world->Post(end);
        EXPECT_GE(WaitForEvent<Msg::CSessionEndedEvent>(unheld), 0);
        EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
        // Starts from the unheld event, so unlike the test above it leaves the order of the idle
        // and ended events open.
        EXPECT_GE(WaitForEvent<Msg::CCallStateIdleEvent>(unheld), 0);
    }
}

// An INVITE from a sipp caller through Kamailio: it rings, is accepted, answered with 200 and
// acknowledged, and the caller's BYE ends it; with automatic answer it is answered at once.
TEST_F(MsmCallPeerTest, IncomingCallRingsOrIsAnsweredAutomatically)
{
    // `rings` selects the path expected of the call: an incoming event that the test accepts, or a
    // created event followed by an established one without any request from here.
    struct Row {
        const char* name;
        int autoAnswerMode;
        bool rings;
    } rows[] = {
        {"rings and is accepted", 0, true},
        {"answered automatically", 3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set while the line stays logged in, and expected to hold for the next call.
        // AnswerModeAutoFollowsTheSetting has to log in again for its case.
        Config::CConfigurationManager::Instance()->SetParameter(Config::eAutoAnswerMode, row.autoAnswerMode);
        world->Settle();
        int start = 0;
        world->collector.WaitUntil([&](const auto& messages) {
            start = static_cast<int>(messages.size());
            return true;
        });
        adaptorpeer::Sipp sipp;
        // The `-s` option fills in the called user of the scenario, and the target is the proxy's
        // port, so the call reaches the line through Kamailio.
        ASSERT_TRUE(sipp.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/../../signal/peers/call-uac.xml", "-s",
                                "alice", "127.0.0.1:" + std::to_string(kamailio.port)}));
        int session = -1;
        int established = -1;
        if (row.rings) {
            const int incoming = WaitForEvent<Msg::CIncomingSessionEvent>(start);
            ASSERT_GE(incoming, 0) << sipp.Log() << kamailio.Log();
            session = At<Msg::CIncomingSessionEvent>(incoming).connectionId;
            // Starts from the round's mark, so the active state may be reported on either side of
            // the incoming event.
            EXPECT_GE(WaitForEvent<Msg::CCallStateActiveEvent>(start), 0);
            Msg::CAcceptSessionRequest accept;
            accept.targetId = Msg::eTargetAllManagers;
            accept.connectionId = session;
            world->Post(accept);
            const int accepted = WaitForEvent<Msg::CAcceptSessionResponse>(incoming);
            ASSERT_GE(accepted, 0);
            EXPECT_EQ(At<Msg::CAcceptSessionResponse>(accepted).statusCode, 0);
            // Starts from the incoming event and not from the accept's answer, because the
            // established event may come before that answer.
            established = WaitForEvent<Msg::CEstablishedEvent>(incoming);
        } else {
            const int created = WaitForEvent<Msg::CSessionCreatedEvent>(start);
            ASSERT_GE(created, 0) << sipp.Log() << kamailio.Log();
            // With no incoming event to read, the session id comes from the created event, whose
            // direction shows that it is the caller's call.
            const auto event = At<Msg::CSessionCreatedEvent>(created);
            EXPECT_FALSE(event.outgoing);
            session = event.connectionId;
            established = WaitForEvent<Msg::CEstablishedEvent>(created);
            // The search goes back to the round's mark, so ringing at any point of the call so far
            // would be found. The short limit is the price of a check that passes by waiting in
            // vain.
            EXPECT_LT(WaitForEvent<Msg::CIncomingSessionEvent>(start, std::chrono::milliseconds(200)), 0)
                << "no ringing";
        }
        ASSERT_GE(established, 0) << sipp.Log();
        EXPECT_EQ(At<Msg::CEstablishedEvent>(established).connectionId, session);
        // The caller hangs up after the ACK.
        const int ended = WaitForEvent<Msg::CSessionEndedEvent>(established);
        ASSERT_GE(ended, 0) << sipp.Log();
        EXPECT_EQ(At<Msg::CSessionEndedEvent>(ended).connectionId, session);
        EXPECT_GE(WaitForEvent<Msg::CCallStateIdleEvent>(ended), 0);
        EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    }
}

// Early media on a 183 with SDP, the answer, then the far end hangs up.
TEST_F(MsmCallPeerTest, EarlyMediaThenTheFarEndHangsUp)
{
    adaptorpeer::Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/call-uas-early-bye.xml"}));
    const int session = PlaceCall(sipp.port, 4402);
    ASSERT_GE(session, 0) << sipp.Log();
    const int delivered = WaitForEvent<Msg::CDeliveredEvent>();
    const int established = WaitForEvent<Msg::CEstablishedEvent>();
    ASSERT_GE(delivered, 0) << sipp.Log();
    ASSERT_GE(established, 0) << sipp.Log();
    // The call must be reported as delivered before it is established, although media already
    // flows from the provisional response on.
    EXPECT_LT(delivered, established);
    const int ended = WaitForEvent<Msg::CSessionEndedEvent>(established);
    ASSERT_GE(ended, 0) << sipp.Log();
    EXPECT_EQ(At<Msg::CSessionEndedEvent>(ended).connectionId, session);
    EXPECT_GE(WaitForEvent<Msg::CCallStateIdleEvent>(ended), 0);
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    // The count below is read directly from the manager's session list and not from a posted
    // event, so pending work is given time to finish first.
    world->Settle();
    EXPECT_EQ(world->msm->GetSessionList().GetNumBasicCallSessions(), 0);
}

// Ending a call that still rings cancels its INVITE.
TEST_F(MsmCallPeerTest, CancelBeforeAnswer)
{
    adaptorpeer::Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/call-uas-cancel.xml"}));
    const int session = PlaceCall(sipp.port, 4403);
    ASSERT_GE(session, 0) << sipp.Log();
    // The end request waits for the far end to ring. SIP allows a CANCEL only after a provisional
    // response to the INVITE, so ending earlier would test another case.
    const int delivered = WaitForEvent<Msg::CDeliveredEvent>();
    ASSERT_GE(delivered, 0) << sipp.Log();
    Msg::CEndSessionRequest end;
    end.targetId = Msg::eTargetAllManagers;
    end.connectionId = session;
    world->Post(end);
    const int ended = WaitForEvent<Msg::CSessionEndedEvent>(delivered);
    ASSERT_GE(ended, 0);
    EXPECT_EQ(At<Msg::CSessionEndedEvent>(ended).connectionId, session);
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    // Searches from the start of the list: a cancelled call must not have been established at any
    // time.
    EXPECT_LT(WaitForEvent<Msg::CEstablishedEvent>(0, std::chrono::milliseconds(100)), 0);
}

// A sipp answering the INVITE with one error response, then taking the ACK.
std::string ErrorScenario(const std::string& directory, int code)
{
    // The code is part of the name, so each row of the test gets a file of its own, such as
    // uas-486.xml.
    const std::string path = directory + "/uas-" + std::to_string(code) + ".xml";
    // The raw string is broken off to put the code into the status line, for example "SIP/2.0 486
    // Refused". The temporary stream closes at the end of the statement, so the file is complete
    // before sipp opens it. The pause at the end of the scenario leaves time to absorb repeated
    // messages.
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="refusal">
  <recv request="INVITE" crlf="true"/>
  <send>
    <![CDATA[
SIP/2.0 )" << code << R"( Refused
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]>
  </send>
  <recv request="ACK"/>
  <timewait milliseconds="300"/>
</scenario>
)";
    return path;
}

// The far end refuses the call: the failed event carries the result of the response (a decline its
// own, 75) and its SIP status (which tells the 500 that Kamailio makes of a 503 from other failures),
// and the call plays the tone that the response selects.
TEST_F(MsmCallPeerTest, ErrorResponsesWithTheirEventsAndTones)
{
    struct Row {
        int code;
        int errorCode;
        const char* tone; // null: none
        int status;       // the SIP status the event carries
    } rows[] = {
        {404, 45, "PlayTone 1", 404}, {408, 49, nullptr, 408}, {480, 48, "PlayTone 0", 480},
        {486, 52, "PlayTone 2", 486},
        // (Kamailio, the proxy in between, hands a 503 on as a 500, as RFC 3261 16.7 asks of it)
        {503, 47, "PlayTone 0", 500},
        {488, 46, "PlayTone 2", 488}, {603, 75, "PlayTone 0", 603},
    };
    // Collected over all rows and compared once at the end. The 408 row adds nothing, so seven
    // calls must give six tones: 1, 0, 2, 0, 2, 0. A tone played for the 408 would show as an
    // extra entry.
    std::vector<std::string> expectedTones;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        int start = 0;
        world->collector.WaitUntil([&](const auto& messages) {
            start = static_cast<int>(messages.size());
            return true;
        });
        adaptorpeer::Sipp sipp;
        ASSERT_TRUE(sipp.Start({"-sf", ErrorScenario(world->core.home, row.code)}));
        // The create request itself succeeds and yields a session id; the refusal arrives later as
        // the failed event. The request ids follow the codes, 4904 for 404 and 5103 for 603, so no
        // two rows share one.
        const int session = PlaceCall(sipp.port, 4500 + row.code);
        ASSERT_GE(session, 0);
        const int failed = WaitForEvent<Msg::CFailedEvent>(start);
        ASSERT_GE(failed, 0) << sipp.Log();
        const auto event = At<Msg::CFailedEvent>(failed);
        EXPECT_EQ(event.connectionId, session);
        // The result and the status are checked apart because they can differ in origin: the 503
        // row expects result 47 together with status 500.
        EXPECT_EQ(event.errorCode, row.errorCode);
        EXPECT_TRUE(event.hasResponseCode);
        EXPECT_EQ(event.responseCode, row.status);
        EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
        if (row.tone != nullptr)
            expectedTones.push_back(row.tone);
        // The failed call is cleared before the next one, as the next call would clear it.
        Msg::CEndSessionRequest end;
        end.targetId = Msg::eTargetAllManagers;
        end.connectionId = session;
        world->Post(end);
        world->Settle();
    }
    // The tones are read once the signalling thread has let go of the media manager.
    world->msm->Terminate();
    std::vector<std::string> tones;
    // The recording holds other media calls as well; only entries that begin with "PlayTone" are
    // kept, in the order they were made.
    for (const std::string& call : world->media.calls)
        if (call.rfind("PlayTone", 0) == 0)
            tones.push_back(call);
    EXPECT_EQ(tones, expectedTones);
}

// A sipp caller whose INVITE (with the extra headers and the audio formats given, or no offer)
// goes through the proxy and is refused with the code; the ACK follows.
std::string RefusedCallScenario(const std::string& directory, const std::string& name, const std::string& headers,
                                const std::string& formats, int code)
{
    const std::string path = directory + "/uac-" + name + ".xml";
    std::string body;
    // Formats "18" produce the media line "m=audio [media_port] RTP/AVP 18". With empty formats
    // the body stays empty and the Content-Type header below is left out too, which makes an
    // INVITE without an offer.
    if (!formats.empty())
        body = "v=0\no=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]\ns=-\nc=IN IP[media_ip_type] "
               "[media_ip]\nt=0 0\nm=audio [media_port] RTP/AVP " + formats + "\n";
    // The given headers are inserted as they stand, so each must end with a newline, and the
    // Contact has to be among them because the template writes none. Apart from an optional 100,
    // the scenario accepts only the expected code: a 180 or a different refusal makes sipp fail.
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="refused caller">
  <send retrans="500">
    <![CDATA[
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: [service] <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Max-Forwards: 70
)" << headers << (body.empty() ? "" : "Content-Type: application/sdp\n") << R"(Content-Length: [len]

)" << body << R"(
]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response=")" << code << R"("/>
  <send>
    <![CDATA[
ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
  <timewait milliseconds="300"/>
</scenario>
)";
    return path;
}

TEST_F(MsmCallPeerTest, IncomingRefusals)
{
    // `existingCalls` is the number of sessions put into the manager's list before the INVITE
    // arrives, and `code` the refusal that the caller must receive.
    struct Row {
        const char* name;
        std::string headers;
        const char* formats;
        int existingCalls;
        int code;
    } rows[] = {
        {"no offer", "Contact: sip:sipp@[local_ip]:[local_port]\n", "", 0, 488},
        {"no common codec", "Contact: sip:sipp@[local_ip]:[local_port]\n", "18", 0, 488},
        {"appearance limit", "Contact: sip:sipp@[local_ip]:[local_port]\n", "0", 3, 486},
        // The user's own URI is the login name here.
        {"own address", "Contact: <sip:alice>\n", "0", 0, 403},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<CCallSession*> existing;
        for (int i = 0; i < row.existingCalls; ++i) {
            // Bare session objects stand in for calls in progress, so the limit is reached without
            // placing any. With three of them listed, the next call must get 486. The test keeps
            // the pointers to take the objects out again.
            existing.push_back(new CCallSession());
            world->msm->GetSessionList().m_aCallSessions.Add(existing.back());
        }
        adaptorpeer::Sipp sipp;
        // Two rows expect 488, so the row's name is added to the code to keep their scenario files
        // apart.
        ASSERT_TRUE(sipp.Start({"-sf", RefusedCallScenario(world->core.home, std::to_string(row.code) + row.name,
                                                           row.headers, row.formats, row.code),
                                "-s", "alice", "127.0.0.1:" + std::to_string(kamailio.port)}));
        EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log() << kamailio.Log();
        world->Settle();
        for (CCallSession* call : existing) {
            // Taken off the list before the delete, since the list would otherwise keep a pointer
            // to a destroyed session. The id is read while the object still exists.
            world->msm->GetSessionList().RemoveCallSession(call->GetSessionID());
            delete call;
        }
        EXPECT_EQ(world->msm->GetSessionList().GetNumBasicCallSessions(), 0);
    }
    // The list has not been cleared since the login, so this covers all rows: none of the refused
    // calls may have been announced to the user.
    EXPECT_EQ(world->collector.Of<Msg::CIncomingSessionEvent>().size(), 0u);
}

// The adaptor's call scenario with an "Answer-Mode: Auto" header in its INVITE.
std::string AnswerModeAutoScenario(const std::string& directory)
{
    std::ifstream in(std::string(ORSAVEL_TEST_DIR) + "/../../signal/peers/call-uac.xml");
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "Max-Forwards: 70\n";
    // The header goes right behind the first Max-Forwards line, which belongs to the INVITE; later
    // requests in the scenario stay unchanged. The scenario must contain that exact line, as the
    // position found is used directly.
    text.insert(text.find(marker) + marker.size(), "Answer-Mode: Auto\n");
    const std::string path = directory + "/uac-answer-mode-auto.xml";
    std::ofstream(path) << text;
    return path;
}

// A caller asking for an automatic answer is answered so only where the user's setting allows
// automatic answering; otherwise the call rings.
TEST_F(MsmCallPeerTest, AnswerModeAutoFollowsTheSetting)
{
    struct Row {
        const char* name;
        int autoAnswerMode;
        bool answered;
    } rows[] = {
        {"setting off: rings", 0, false},
        {"intercom answering on: answered", 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The line set takes the setting when the line is configured, at login.
        world->Logoff(false, true);
        ASSERT_TRUE(world->WaitFor("LogoffResponse(0)"));
        world->Settle();
        // Must stand between the logoff and the login: set after the login, the line would still
        // have the old value.
        Config::CConfigurationManager::Instance()->SetParameter(Config::eAutoAnswerMode, row.autoAnswerMode);
        // Without this the waits below would be satisfied at once by the answer and status of the
        // previous login.
        world->collector.Clear();
        world->Login(L"alice", L"secret");
        ASSERT_TRUE(world->WaitFor("LoginResponse(0)")) << kamailio.Log();
        ASSERT_TRUE(world->WaitFor("ServiceStatus(3,primary)"));
        world->Settle();
        // Clearing again empties the list of the login's messages, so the waits for the call can
        // start from position 0. Positions taken before a clear mean nothing after it.
        world->collector.Clear();

        adaptorpeer::Sipp sipp;
        ASSERT_TRUE(sipp.Start({"-sf", AnswerModeAutoScenario(world->core.home), "-s", "alice",
                                "127.0.0.1:" + std::to_string(kamailio.port)}));
        int established = -1;
        // An automatic answer shows as a created and then an established event with no request
        // from here. In the other case the call is established only after the test accepts it.
        if (row.answered) {
            const int created = WaitForEvent<Msg::CSessionCreatedEvent>();
            ASSERT_GE(created, 0) << sipp.Log() << kamailio.Log();
            EXPECT_FALSE(At<Msg::CSessionCreatedEvent>(created).outgoing);
            established = WaitForEvent<Msg::CEstablishedEvent>(created);
        } else {
            const int incoming = WaitForEvent<Msg::CIncomingSessionEvent>();
            ASSERT_GE(incoming, 0) << sipp.Log() << kamailio.Log();
            Msg::CAcceptSessionRequest accept;
            accept.targetId = Msg::eTargetAllManagers;
            accept.connectionId = At<Msg::CIncomingSessionEvent>(incoming).connectionId;
            world->Post(accept);
            established = WaitForEvent<Msg::CEstablishedEvent>(incoming);
        }
        ASSERT_GE(established, 0) << sipp.Log();
        EXPECT_GE(WaitForEvent<Msg::CSessionEndedEvent>(established), 0);
        EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
        world->Settle();
    }
}

// The adaptor's call scenario with a header added to its INVITE.
std::string CallerScenarioWith(const std::string& directory, const std::string& name, const std::string& header)
{
    std::ifstream in(std::string(ORSAVEL_TEST_DIR) + "/../../signal/peers/call-uac.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "Max-Forwards: 70\n";
    // The header is inserted as given and must bring its own newline, or it would run into the
    // next header of the INVITE.
    text.insert(text.find(marker) + marker.size(), header);
    const std::string path = directory + "/uac-" + name + ".xml";
    std::ofstream(path) << text;
    return path;
}

// A caller that chooses the line appearance of a call in progress: the new call rings on the next
// free appearance and the call in progress goes on, until answering the new one holds it.
TEST_F(MsmCallPeerTest, CallerChosenAppearanceThatIsBusy)
{
    adaptorpeer::Sipp far;
    ASSERT_TRUE(far.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/call-uas-auto-held.xml"}));
    const int first = PlaceCall(far.port, 4600);
    ASSERT_GE(first, 0);
    const int established = WaitForEvent<Msg::CEstablishedEvent>();
    ASSERT_GE(established, 0) << far.Log();
    int busyAppearance = -1;
    {
        // The appearance is read from the created event instead of being assumed, so the header
        // below names the one that the first call really occupies.
        const int created = WaitForEvent<Msg::CSessionCreatedEvent>();
        ASSERT_GE(created, 0);
        busyAppearance = At<Msg::CSessionCreatedEvent>(created).lineAppearanceId;
    }
    ASSERT_GE(busyAppearance, 1);

    adaptorpeer::Sipp caller;
    // For a first call on appearance 1 the header reads "Accept-Contact:
    // *;+kelvane-zj-line=1;explicit".
    const std::string header = "Accept-Contact: *;+kelvane-zj-line=" + std::to_string(busyAppearance) + ";explicit\n";
    ASSERT_TRUE(caller.Start({"-sf", CallerScenarioWith(world->core.home, "chosen-line", header), "-s", "alice",
                              "127.0.0.1:" + std::to_string(kamailio.port)}));
    const int incoming = WaitForEvent<Msg::CIncomingSessionEvent>(established);
    ASSERT_GE(incoming, 0) << caller.Log() << kamailio.Log();
    const auto ringing = At<Msg::CIncomingSessionEvent>(incoming);
    // The new call must have moved to a different appearance, and to a real one, since appearances
    // count from 1 here.
    EXPECT_NE(ringing.lineAppearanceId, busyAppearance);
    EXPECT_GE(ringing.lineAppearanceId, 1);
    // Checked before the new call is accepted: ringing alone must not end the first call.
    EXPECT_LT(WaitForEvent<Msg::CSessionEndedEvent>(established, std::chrono::milliseconds(200)), 0)
        << "the call in progress goes on";

    Msg::CAcceptSessionRequest accept;
    accept.targetId = Msg::eTargetAllManagers;
    accept.connectionId = ringing.connectionId;
    world->Post(accept);
    // The caller's scenario runs to its own hang-up, so by now the second call has been answered
    // and is over.
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
    // Accepting the second call must have held the first without a hold request from the test. The
    // search starts from the established event because this message may have arrived long before
    // the caller finished.
    EXPECT_GE(WaitForEvent<Msg::CAutoHoldSessionStartedEvent>(established), 0) << far.Log();
    Msg::CEndSessionRequest end;
    end.targetId = Msg::eTargetAllManagers;
    // The first call outlives the second and is still there to be ended by its own id, which lets
    // the far end's scenario finish.
    end.connectionId = first;
    world->Post(end);
    EXPECT_EQ(far.Wait(10000), 0) << far.Log();
}

} // namespace
