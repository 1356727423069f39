// Line sets against a real registrar and proxy (Kamailio, users in a table) and sipp as the
// far end, all on 127.0.0.1: registration with digest, refresh, removal and a wrong
// password; calls both ways through the proxy; CANCEL, redirect, rejection, 100rel; the
// server's OPTIONS and the keep-alive.

#include "LineSetPeerSupport.h"

using namespace linesetpeer;

namespace {

// Each test gets a new object of this class, so registrar, phone and event state start fresh. The
// tests drive the line set through phone->Call and see its results as events with a text payload,
// which they check for fields by substring.
class LineSetPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed ASSERT in SetUp leaves out the test body, but TearDown still runs, so
        // TearDown must cope with whatever was not yet created.
        if (!Kamailio::Installed() || !Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp not installed";
        NQSIP::CreateErrorObject();
        // The two managers come up before the phone that works on top of them, and the proxy
        // starts before the phone because the phone is given its port.
        ASSERT_EQ(DataManagerStart(0), NQSIP::kSuccess);
        ASSERT_EQ(EventManagerStart(0), NQSIP::kSuccess);
        ASSERT_TRUE(kamailio.Start({{"alice", "s3cret"}, {"bob", "b0b"}})) << kamailio.Log();
        phone = std::make_unique<Phone>("alice", kamailio.port);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the phone with its line set goes first,
        // while the event and data managers still exist. The instance checks below cover a SetUp
        // that ended early, and reset() on an empty pointer does nothing.
        phone.reset();
        if (CEventManager::GetMgrInstance())
            EventManagerStop(0);
        if (CDataManager::GetMgrInstance())
            DataManagerStop(0);
    }

    std::string Registrar() const { return "sip:127.0.0.1:" + std::to_string(kamailio.port); }

    // Registers alice and waits for the registrar's answer.
    Phone::Event Register(const char* password, int expires)
    {
        // An expiry of 0 asks the registrar to remove the binding; a positive one creates or
        // refreshes it. The contact carries the phone's own address, which is where the proxy
        // later sends requests for alice.
        sLMContact contact = ContactFor(*phone, "alice", expires);
        const std::string registrar = Registrar();
        EXPECT_EQ(phone->Call([&](CLineSet& s) {
                      return s.Register("alice", "alice", password, registrar.c_str(), 414, &contact, nullptr, 32, 0);
                  }),
                  NQSIP::kSuccess);
        Phone::Event e;
        // This is an EXPECT because an ASSERT can't be used in a function that returns a value.
        // After a timeout the caller gets the event as it was constructed, so its payload checks
        // fail as well.
        EXPECT_TRUE(phone->WaitEvent("REGISTER_RESPONSE", &e)) << kamailio.Log();
        return e;
    }
    // The count covers registrations as well as calls: a registered phone without calls has 1
    // line, and an unregistered idle one has 0.
    int Lines() { return phone->Call([](CLineSet& s) { return s.GetLineCount(); }); }
    // Until the line set has no line left.
    bool AllLinesFree() { return nqsiptest::WaitFor([&] { return Lines() == 0; }, 5000); }

    Kamailio kamailio;
    std::unique_ptr<Phone> phone;
};

} // namespace

TEST_F(LineSetPeer, RegistersWithDigestRefreshesAndUnregisters)
{
    // The digest challenge is itself a 401, yet the event expected here already carries 200: the
    // application is told the outcome and not the step in between.
    Phone::Event e = Register("s3cret", 60);
    EXPECT_TRUE(Contains(e.payload, "userName=sip:alice@127.0.0.1")) << e.payload;
    EXPECT_TRUE(Contains(e.payload, "&responseCode=200")) << e.payload;
    EXPECT_TRUE(Contains(e.payload, "&expires=60")) << e.payload;
    EXPECT_TRUE(Contains(e.payload, "&contacts=sip:alice@127.0.0.1:" + std::to_string(phone->transport.port)))
        << e.payload;
    // A successful registration keeps its line, which is why the tests with incoming calls end
    // with a count of 1 and not 0.
    EXPECT_EQ(Lines(), 1);

    // The refresh goes out without credentials, is challenged and answered again on the same line.
    e = Register("s3cret", 120);
    // The closing ampersand ties the match to the whole value. The new expiry of 120 also tells
    // this answer from the first one, which had 60.
    EXPECT_TRUE(Contains(e.payload, "&responseCode=200&")) << e.payload;
    EXPECT_TRUE(Contains(e.payload, "&expires=120")) << e.payload;
    EXPECT_EQ(Lines(), 1);

    // Removal is a registration with expiry 0. Its answer is still a 200, and afterwards the line
    // is given back; that may come a little later than the event, so the count is polled for up to
    // 5 seconds.
    e = Register("s3cret", 0);
    EXPECT_TRUE(Contains(e.payload, "&responseCode=200&")) << e.payload;
    EXPECT_TRUE(Contains(e.payload, "&expires=0")) << e.payload;
    EXPECT_TRUE(AllLinesFree());
}

TEST_F(LineSetPeer, WrongPasswordIsReportedAsFailure)
{
    Phone::Event e = Register("wrong", 60);
    // Here the 401 is the final result: the registrar has refused the credentials it asked for.
    // Unlike a successful registration, the failed one must not hold on to its line.
    EXPECT_TRUE(Contains(e.payload, "&responseCode=401")) << e.payload;
    EXPECT_TRUE(AllLinesFree());
}

TEST_F(LineSetPeer, OptionsFromTheServerAndKeepAlive)
{
    // The registration has to come first, since the proxy needs a contact for alice to pass the
    // OPTIONS on to.
    ASSERT_TRUE(Contains(Register("s3cret", 60).payload, "&responseCode=200"));
    Sipp sipp;
    ASSERT_TRUE(sipp.Start({"127.0.0.1:" + std::to_string(kamailio.port), "-sf", Scenario("LineSet-options.xml"),
                            "-s", "alice", "-m", "1"}));
    EXPECT_EQ(sipp.Wait(15000), 0) << sipp.Log() << kamailio.Log();
    // Answering OPTIONS must not take up a line, so only the registration is counted.
    EXPECT_EQ(phone->Call([](CLineSet& s) { return s.GetLineCount(); }), 1);
    EXPECT_GT(phone->Call([](CLineSet& s) { return (int)s.SendPingMessage(); }), 0);
}

namespace {

class LineSetCallPeer : public LineSetPeer {
protected:
    // Calls the sipp answerer through the proxy on a new line.
    int Call(const Sipp& far)
    {
        // The id starts at -1 and is filled in by Reserve; the call is then placed on that
        // reserved line. The target holds far.port, so the sipp instance must have been started
        // before this runs.
        Audio audio;
        const std::string target = "sip:far@127.0.0.1:" + std::to_string(far.port);
        int id = -1;
        EXPECT_EQ(phone->Call([&](CLineSet& s) { return s.Reserve(id, nullptr, "Alice"); }), NQSIP::kSuccess);
        EXPECT_EQ(phone->Call([&](CLineSet& s) {
                      return s.NewOutgoingCall(id, target.c_str(), &audio.media, 1, nullptr, 0, -1, nullptr, nullptr,
                                               nullptr, 0, 0, false, false, nullptr, false, false);
                  }),
                  NQSIP::kSuccess);
        return id;
    }
    // Starts a sipp caller towards the registered alice.
    void Caller(Sipp& sipp, const char* scenario)
    {
        // The proxy can route to alice only once she is registered. A failed ASSERT leaves just
        // this helper and not the test that called it.
        ASSERT_TRUE(Contains(Register("s3cret", 60).payload, "&responseCode=200"));
        std::vector<std::string> args = {"127.0.0.1:" + std::to_string(kamailio.port), "-s", "alice", "-m", "1"};
        if (scenario) {
            args.push_back("-sf");
            args.push_back(Scenario(scenario));
        } else {
            // Without a scenario file sipp plays its built-in caller: INVITE, ACK once answered,
            // then BYE. Tests that pass null can therefore expect the hang-up to come from the far
            // end.
            args.push_back("-sn");
            args.push_back("uac");
        }
        ASSERT_TRUE(sipp.Start(args));
    }
    int State(int id)
    {
        // A line may be gone by the time it is looked up. The -1 lets a polling caller go on
        // without touching a null context.
        return phone->Call([&](CLineSet& s) {
            CSessionContext* line = s.GetSessionContext(id);
            return line ? line->mLineState : -1;
        });
    }
};

} // namespace

TEST_F(LineSetCallPeer, OutgoingCallIsAnsweredAndHungUpHere)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet-uas.xml"), "-m", "1"}));
    const int id = Call(far);
    Phone::Event e;
    ASSERT_TRUE(phone->WaitEvent("REMOTE_ALERT", &e)) << phone->Seen();
    EXPECT_TRUE(Contains(e.payload, "&responseCode=180"));
    ASSERT_TRUE(phone->WaitEvent("REMOTE_CONNECT", &e)) << far.Log();
    EXPECT_TRUE(Contains(e.payload, "&media=audio:1&mediaRetrieval=2")) << e.payload;
    EXPECT_EQ(Phone::LineOf(e), id);
    // Leaves the call up for a moment, so that the hang-up does not follow right on the connect
    // event.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(phone->Call([&](CLineSet& s) { return s.Hangup(id, false); }), NQSIP::kSuccess);
    EXPECT_TRUE(phone->WaitEvent("LOCAL_DISCONNECT", &e)) << far.Log();
    EXPECT_EQ(far.Wait(10000), 0) << far.Log();
    // Nothing was registered in this test, so the count has to fall to 0.
    EXPECT_TRUE(AllLinesFree());
}

TEST_F(LineSetCallPeer, OutgoingCallIsHungUpByTheFarEnd)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet-uas-bye.xml"), "-m", "1"}));
    Call(far);
    Phone::Event e;
    ASSERT_TRUE(phone->WaitEvent("REMOTE_CONNECT", &e)) << far.Log();
    ASSERT_TRUE(phone->WaitEvent("REMOTE_DISCONNECT", &e)) << far.Log() << kamailio.Log();
    EXPECT_TRUE(Contains(e.payload, "from[")) << e.payload;
    EXPECT_EQ(far.Wait(10000), 0) << far.Log();
    EXPECT_TRUE(AllLinesFree());
}

TEST_F(LineSetCallPeer, OutgoingCallIsCancelledWhileRinging)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet-uas-cancel.xml"), "-m", "1"}));
    const int id = Call(far);
    // SIP lets a caller send CANCEL only after a provisional response has arrived, so the test
    // waits for the ringing first. The Hangup below is the same call that ends a connected line.
    ASSERT_TRUE(phone->WaitEvent("REMOTE_ALERT")) << far.Log();
    EXPECT_EQ(phone->Call([&](CLineSet& s) { return s.Hangup(id, false); }), NQSIP::kSuccess);
    EXPECT_EQ(far.Wait(10000), 0) << far.Log() << kamailio.Log();
    EXPECT_TRUE(AllLinesFree());
}

TEST_F(LineSetCallPeer, RedirectAndRejectionOfAnOutgoingCall)
{
    const struct {
        const char* scenario;
        const char* event;
        const char* field;
    } cases[] = {
        {"LineSet-uas-302.xml", "REMOTE_REDIRECT", "&redirectURL=sip:carol@127.0.0.1:5999"},
        {"LineSet-uas-403.xml", "REMOTE_ERROR", "&responseCode=403"},
    };
    // Each round has its own sipp instance and must leave no line behind, so the second case
    // starts from the same state as the first.
    for (const auto& c : cases) {
        Sipp far;
        ASSERT_TRUE(far.Start({"-sf", Scenario(c.scenario), "-m", "1"}));
        const int id = Call(far);
        Phone::Event e;
        ASSERT_TRUE(phone->WaitEvent(c.event, &e)) << far.Log() << kamailio.Log();
        EXPECT_TRUE(Contains(e.payload, c.field)) << e.payload;
        EXPECT_EQ(far.Wait(10000), 0) << far.Log();
        // A redirect keeps its line for the application to follow on a new one.
        phone->Call([&](CLineSet& s) { return s.DestroyLine(id); });
        EXPECT_TRUE(AllLinesFree());
    }
}

TEST_F(LineSetCallPeer, OutgoingCallWithReliableProvisionalResponse)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet-uas-100rel.xml"), "-m", "1"}));
    const int id = Call(far);
    Phone::Event e;
    ASSERT_TRUE(phone->WaitEvent("REMOTE_ALERT", &e)) << phone->Seen();
    // A 183 raises the same event as a 180; the response code in the payload is what tells them
    // apart.
    EXPECT_TRUE(Contains(e.payload, "&responseCode=183"));
    ASSERT_TRUE(phone->WaitEvent("REMOTE_CONNECT", &e)) << far.Log() << kamailio.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(phone->Call([&](CLineSet& s) { return s.Hangup(id, false); }), NQSIP::kSuccess);
    EXPECT_TRUE(phone->WaitEvent("LOCAL_DISCONNECT")) << far.Log();
    EXPECT_EQ(far.Wait(10000), 0) << far.Log();
    EXPECT_TRUE(AllLinesFree());
}

TEST_F(LineSetCallPeer, IncomingCallIsAnsweredAndHungUpByTheCaller)
{
    Sipp caller;
    Caller(caller, nullptr);
    Phone::Event e;
    ASSERT_TRUE(phone->WaitEvent("INCOMING_CALL", &e)) << caller.Log() << kamailio.Log();
    EXPECT_TRUE(Contains(e.payload, "&media=audio:1&mediaRetrieval=1")) << e.payload;
    // The line set picks the line for an incoming call, so its id comes from the event and not
    // from a Reserve.
    const int id = Phone::LineOf(e);
    Audio audio;
    EXPECT_EQ(phone->Call([&](CLineSet& s) { return s.Alerting(id, "Alice", nullptr); }), NQSIP::kSuccess);
    EXPECT_EQ(phone->Call([&](CLineSet& s) { return s.Answer(id, "Alice", &audio.media, 1, nullptr, nullptr, false); }),
              NQSIP::kSuccess);
    ASSERT_TRUE(phone->WaitEvent("REMOTE_CONNECT_ACK", &e)) << caller.Log();
    ASSERT_TRUE(phone->WaitEvent("REMOTE_DISCONNECT", &e)) << caller.Log();
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
    EXPECT_EQ(Lines(), 1);  // only the registration is left
}

// Early media answers the caller's offer in the ringing response with the offer's formats alone,
// in the order the call put them, though the call can receive more; sipp reads that body.
TEST_F(LineSetCallPeer, EarlyMediaNamesOnlyTheOfferedFormats)
{
    Sipp caller;
    Caller(caller, "LineSet-uac-early-media.xml");
    Phone::Event e;
    ASSERT_TRUE(phone->WaitEvent("INCOMING_CALL", &e)) << caller.Log() << kamailio.Log();
    const int id = Phone::LineOf(e);
    // What the call can receive: the offer's formats it matched first, then its others.
    sLMAudioFormat formats[5];
    const std::pair<const char*, const char*> ours[] = {
        {"8", "PCMA"}, {"0", "PCMU"}, {"9", "G722"}, {"18", "G729"}, {"101", "telephone-event"}};
    for (int i = 0; i < 5; ++i) {
        std::strcpy(formats[i].szId, ours[i].first);
        std::strcpy(formats[i].szName, ours[i].second);
        // The 8000 holds for G722 too: RTP gives it a clock rate of 8000 although it samples at
        // 16000.
        formats[i].nClockRate = 8000;
        formats[i].nChannels = 1;
    }
    Audio audio;
    // The count must match the array. The media only points to the formats, so both stay in scope
    // until the end of the test, across Alerting and Answer.
    audio.media.nFormats = 5;
    audio.media.pFormats = formats;
    EXPECT_EQ(phone->Call([&](CLineSet& s) { return s.Alerting(id, "Alice", &audio.media, 1, nullptr); }),
              NQSIP::kSuccess);
    EXPECT_EQ(phone->Call([&](CLineSet& s) { return s.Answer(id, "Alice", &audio.media, 1, nullptr, nullptr, false); }),
              NQSIP::kSuccess);
    ASSERT_TRUE(phone->WaitEvent("REMOTE_DISCONNECT", &e)) << caller.Log();
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
    EXPECT_EQ(Lines(), 1);
}

TEST_F(LineSetCallPeer, IncomingCallIsRejectedBusy)
{
    Sipp caller;
    Caller(caller, "LineSet-uac-reject.xml");
    Phone::Event e;
    ASSERT_TRUE(phone->WaitEvent("INCOMING_CALL", &e)) << caller.Log();
    const int id = Phone::LineOf(e);
    EXPECT_EQ(phone->Call([&](CLineSet& s) { return s.Deny(id, 486, "Busy Here", nullptr); }), NQSIP::kSuccess);
    // No event is awaited after Deny; the exit status of sipp shows whether the caller's scenario
    // ran through.
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log() << kamailio.Log();
    EXPECT_EQ(Lines(), 1);
}

TEST_F(LineSetCallPeer, IncomingCallIsCancelledBeforeAnswer)
{
    Sipp caller;
    Caller(caller, "LineSet-uac-cancel.xml");
    Phone::Event e;
    ASSERT_TRUE(phone->WaitEvent("INCOMING_CALL", &e)) << caller.Log();
    EXPECT_EQ(phone->Call([&](CLineSet& s) { return s.Alerting(Phone::LineOf(e), nullptr, nullptr); }),
              NQSIP::kSuccess);
    ASSERT_TRUE(phone->WaitEvent("REMOTE_DISCONNECT", &e)) << caller.Log() << kamailio.Log();
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
    EXPECT_EQ(Lines(), 1);
}

TEST_F(LineSetCallPeer, IncomingCallWithReliableRinging)
{
    Sipp caller;
    Caller(caller, "LineSet-uac-100rel.xml");
    Phone::Event e;
    ASSERT_TRUE(phone->WaitEvent("INCOMING_CALL", &e)) << caller.Log();
    const int id = Phone::LineOf(e);
    EXPECT_EQ(phone->Call([&](CLineSet& s) { return s.Alerting(id, nullptr, nullptr); }), NQSIP::kSuccess);
    // Waiting for the PRACK, unless sipp's has already been taken (it answers the 180 at once).
    const int ringing = State(id);
    EXPECT_TRUE(ringing == LINESTATE_WAITINGFORPRACKREQUEST || ringing == LINESTATE_INBOUNDNEGOTIATION) << ringing;
    // Answer is held back until the PRACK has been taken, so it is made from the same state on
    // each run, whichever of the two states was seen above.
    ASSERT_TRUE(nqsiptest::WaitFor([&] { return State(id) == LINESTATE_INBOUNDNEGOTIATION; }, 5000))
        << caller.Log() << kamailio.Log();
    Audio audio;
    EXPECT_EQ(phone->Call([&](CLineSet& s) { return s.Answer(id, nullptr, &audio.media, 1, nullptr, nullptr, false); }),
              NQSIP::kSuccess);
    ASSERT_TRUE(phone->WaitEvent("REMOTE_CONNECT_ACK", &e)) << caller.Log();
    ASSERT_TRUE(phone->WaitEvent("REMOTE_DISCONNECT", &e)) << caller.Log();
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
    EXPECT_EQ(Lines(), 1);
}

TEST_F(LineSetCallPeer, TeardownWhileCallsArriveAndGarbageOnTheSocket)
{
    Sipp caller;
    ASSERT_TRUE(Contains(Register("s3cret", 60).payload, "&responseCode=200"));
    // 40 calls at 40 a second take about one second to start, each held for 200 ms. The loop below
    // ends after 700 ms, when roughly 28 have started, so the phone is destroyed with calls still
    // coming in.
    ASSERT_TRUE(caller.Start({"127.0.0.1:" + std::to_string(kamailio.port), "-sn", "uac", "-s", "alice", "-m", "40",
                              "-r", "40", "-d", "200"}));
    // Bytes no peer may send, between the calls.
    const char* junk[] = {"\x01\x02\x03\x04garbage", "INVITE sip:x SIP/2.0\r\n\r\n", "SIP/2.0 999\r\nCSeq: x\r\n\r\n",
                          "BYE sip:alice@127.0.0.1 SIP/2.0\r\nCall-ID: \r\nCSeq: 1 BYE\r\n\r\n"};
    Audio audio;
    int answered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        // The phone sends to its own port, so the junk arrives on the socket that also carries the
        // calls. The index modulo 4 goes round the four strings.
        phone->transport.SendTo(junk[i % 4], "127.0.0.1", phone->transport.port);
        Phone::Event e;
        // The short wait of 50 ms keeps junk flowing when no call arrives. A single failed Answer
        // is allowed here; the test asks only that some calls were answered.
        if (phone->WaitEvent("INCOMING_CALL", &e, 50)) {
            const int id = Phone::LineOf(e);
            if (NQSIP::IsSuccess(phone->Call(
                    [&](CLineSet& s) { return s.Answer(id, nullptr, &audio.media, 1, nullptr, nullptr, false); })))
                ++answered;
        }
    }
    EXPECT_GT(answered, 0);
    // The line set goes away with calls up and more arriving; its socket stays open meanwhile.
    phone.reset();
    // The calls were cut off on purpose, so sipp's exit status is not checked.
    caller.Wait(0);
}

namespace {

// The whole road: the line manager's own transport and SIP stack carry the line set's requests.
// Each test starts the line manager and its line sets itself.
class LineSetManagerPeer : public LineManagerPeer {
protected:
    void SetUp() override
    {
        // Only the proxy is required here, because the registration test does without sipp; the
        // two call tests check for sipp themselves.
        if (!Kamailio::Installed())
            GTEST_SKIP() << "kamailio not installed";
        ASSERT_NO_FATAL_FAILURE(StartServices());
    }
};

} // namespace

TEST_F(LineSetManagerPeer, CallsThroughTheLineManager)
{
    if (!Sipp::Installed())
        GTEST_SKIP() << "sipp not installed";
    port = StartManager();
    ASSERT_NE(port, 0);
    ASSERT_NO_FATAL_FAILURE(StartLineSets(false));
    ASSERT_NO_FATAL_FAILURE(OpenQueue());
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet-uas.xml"), "-m", "1"}));
    int id = -1;
    ASSERT_EQ(LineReserve(name.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    Audio audio;
    ASSERT_EQ(MakeCall(id, "sip:far@127.0.0.1:" + std::to_string(far.port), &audio.media), NQSIP::kSuccess);
    // WaitEvent hands back the payload as a string, and an empty one means that the event did not
    // come.
    const std::string connected = WaitEvent("REMOTE_CONNECT");
    ASSERT_FALSE(connected.empty()) << seen << far.Log() << kamailio.Log();
    EXPECT_TRUE(Contains(connected, "&mediaRetrieval=2")) << connected;
    EXPECT_EQ(LineHangup(name.data(), id, 0, false), NQSIP::kSuccess);
    EXPECT_FALSE(WaitEvent("LOCAL_DISCONNECT").empty()) << seen << far.Log();
    EXPECT_EQ(far.Wait(10000), 0) << far.Log();
}

TEST_F(LineSetManagerPeer, RegistersThroughTheLineManager)
{
    port = StartManager();
    ASSERT_NE(port, 0);
    ASSERT_EQ(InitializeRegLineSet(T("127.0.0.1"), 3002, 0, 0, port, 1), NQSIP::kSuccess);
    ASSERT_NO_FATAL_FAILURE(OpenQueue());
    ASSERT_EQ(SendRegister(), NQSIP::kSuccess);
    const std::string payload = WaitEvent("REGISTER_RESPONSE");
    EXPECT_TRUE(Contains(payload, "&responseCode=200&")) << payload << kamailio.Log();
    EXPECT_TRUE(Contains(payload, "&expires=60")) << payload;
}

TEST_F(LineSetManagerPeer, AnswersThroughTheLineManager)
{
    if (!Sipp::Installed())
        GTEST_SKIP() << "sipp not installed";
    port = StartManager();
    ASSERT_NE(port, 0);
    ASSERT_NO_FATAL_FAILURE(OpenQueue());
    ASSERT_NO_FATAL_FAILURE(StartLineSets(true));
    ASSERT_NO_FATAL_FAILURE(Register());

    Sipp caller;
    ASSERT_TRUE(caller.Start({"127.0.0.1:" + std::to_string(kamailio.port), "-sn", "uac", "-s", "alice", "-m", "1"}));
    const std::string incoming = WaitEvent("INCOMING_CALL");
    ASSERT_FALSE(incoming.empty()) << seen << caller.Log() << kamailio.Log();
    // "lineNumber=" is 11 characters long, so the pointer lands on the first digit, and atoi stops
    // at the first character that is not one: "lineNumber=7&" gives 7.
    const int id = std::atoi(incoming.c_str() + incoming.find("lineNumber=") + 11);
    Audio audio;
    EXPECT_EQ(LineAnswer(name.data(), id, T("Alice"), &audio.media, 1, nullptr, 0, false), NQSIP::kSuccess);
    EXPECT_FALSE(WaitEvent("REMOTE_CONNECT_ACK").empty()) << seen << caller.Log();
    EXPECT_FALSE(WaitEvent("REMOTE_DISCONNECT").empty()) << seen << caller.Log();
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
}
