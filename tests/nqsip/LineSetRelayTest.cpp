// Line sets: a received request relayed to another destination over two linked lines, the
// responses and later requests of the dialog forwarded between them, and the relay off by default.

#include "LineSetMediaSupport.h"

using namespace nqsiptest;

namespace {

class RelayTest : public InCallTest {
protected:
    // An INVITE from bob (10.0.0.9) for carol at 10.0.0.20:5080, waiting for the application.
    int Incoming(const std::string& method = "INVITE", const std::string& extra = "")
    {
        auto request = Receive(method + " sip:carol@10.0.0.20:5080 SIP/2.0\n"
                               "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKorig1\n"
                               "From: \"Bob\" <sip:bob@example.com>;tag=bob1\n"
                               "To: <sip:carol@example.com>\n"
                               "Call-ID: relay-1@10.0.0.9\n"
                               "CSeq: 1 " + method + "\n"
                               "Contact: <sip:bob@10.0.0.9:5060>\n" + extra +
                               "Content-Length: 0\n\n");
        EXPECT_TRUE(request);
        const uint32_t taken = method == "INVITE" ? set->RequestNewInvite("relay-1@10.0.0.9", request.get())
                                                  : set->RequestNewSubscribe("relay-1@10.0.0.9", request.get());
        EXPECT_EQ(taken, NQSIP::kSuccess);
        Events();
        return set->IdentifyRequestTarget("relay-1@10.0.0.9", "", "bob1");
    }
    std::string LastStarting(const std::string& start)
    {
        for (auto it = transport.sent.rbegin(); it != transport.sent.rend(); ++it)
            if (FirstLine(it->text).rfind(start, 0) == 0)
                return it->text;
        return "";
    }
    // A response as a peer writes it: every Via of the request, in order.
    static std::string ReplyAll(const std::string& request, int code, const std::string& reason,
                                const std::string& toTag, const std::string& extra = "")
    {
        std::string reply = Reply(request, code, reason, toTag, extra);
        std::string vias;
        std::istringstream in(request);
        for (std::string line; std::getline(in, line) && line != "\r";)
            if (line.rfind("Via:", 0) == 0)
                vias += line.substr(0, line.size() - 1) + "\n";
        const size_t at = reply.find("Via: ");
        reply.replace(at, reply.find('\n', at) + 1 - at, vias);
        return reply;
    }
    // carol's answer to the forwarded INVITE, handed to the line it matches.
    void Answer(int code, const std::string& reason, const std::string& extra = "")
    {
        const std::string forwarded = LastStarting("INVITE ");
        auto response = Receive(ReplyAll(forwarded, code, reason, "carol1", extra));
        ASSERT_TRUE(response);
        NQSIP::CStr callId, from, to;
        response->GetCallHandle(callId);
        response->GetTagFromFromHeader(from);
        response->GetTagFromToHeader(to);
        const int id = set->IdentifyResponseTarget(callId.GetBuf(), from.GetBuf(), to.GetBuf(), response->GetCSeqNum(),
                                                   "INVITE", code, nullptr);
        ASSERT_EQ(id, receiving);
        set->InviteResponse(response.get(), id, code, reason.c_str());
    }
    // The number of Via headers of a message.
    static int Vias(const std::string& text)
    {
        int n = 0;
        for (size_t at = text.find("\r\nVia:"); at != std::string::npos; at = text.find("\r\nVia:", at + 1))
            ++n;
        return n;
    }
    int Relayed(int recordRoute)
    {
        set->SetRelayEnabled(true);
        receiving = Incoming();
        EXPECT_EQ(set->Relay(receiving, "", nullptr, 0, 0, recordRoute), NQSIP::kSuccess);
        return Line(receiving) ? Line(receiving)->mLinkedLineId : -1;
    }

    int receiving = -1;
};

TEST_F(RelayTest, OffUnlessEnabledAndOnlyForAPendingRequest)
{
    const int id = Incoming();
    const size_t sentBefore = transport.sent.size();
    EXPECT_FALSE(set->IsRelayEnabled());
    EXPECT_EQ(set->Relay(id, "", nullptr, 0, 0, 0), LMError(12));
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_INBOUNDNEGOTIATION);

    set->SetRelayEnabled(true);
    const int call = ConnectIncoming();
    const size_t afterCall = transport.sent.size();
    EXPECT_EQ(set->Relay(call, "", nullptr, 0, 0, 0), LMError(12));
    EXPECT_EQ(set->Relay(call + 1, "", nullptr, 0, 0, 0), LMError(11));
    EXPECT_EQ(transport.sent.size(), afterCall);
    EXPECT_GT(afterCall, sentBefore);
    EXPECT_EQ(Line(call)->mLineState, LINESTATE_CONNECTED);
}

TEST_F(RelayTest, ForwardedToItsOwnRequestUriAndEndedByAFailure)
{
    const int linesBefore = set->GetLineCount();
    const int linked = Relayed(0);
    ASSERT_GT(linked, 0);
    const std::string forwarded = LastSent();
    EXPECT_EQ(FirstLine(forwarded), "INVITE sip:carol@10.0.0.20:5080 SIP/2.0");
    EXPECT_EQ(transport.sent.back().host, "10.0.0.20");
    EXPECT_EQ(transport.sent.back().port, 5080);
    EXPECT_EQ(Vias(forwarded), 2);
    const std::string branch = Param(Header(forwarded, "Via"), "branch");
    EXPECT_EQ(branch.substr(branch.size() - 3), "_Pr");
    EXPECT_TRUE(Contains(forwarded, "branch=z9hG4bKorig1"));
    EXPECT_TRUE(Header(forwarded, "Record-Route").empty());
    EXPECT_EQ(set->GetLineCount(), linesBefore + 2);
    EXPECT_EQ(Line(receiving)->mLineState, LINESTATE_RELAYINVITE);
    EXPECT_EQ(Line(linked)->mLineState, LINESTATE_RELAYINVITE);
    EXPECT_EQ(Line(linked)->mLinkedLineId, receiving);

    // A provisional answer goes back without this side's Via; the relay goes on.
    Answer(180, "Ringing");
    std::string upstream = LastSent();
    EXPECT_EQ(FirstLine(upstream), "SIP/2.0 180 Ringing");
    EXPECT_EQ(transport.sent.back().host, "10.0.0.9");
    EXPECT_EQ(Vias(upstream), 1);
    EXPECT_TRUE(Contains(upstream, "branch=z9hG4bKorig1"));

    // A failure is acknowledged by the relay, forwarded, and ends both lines.
    Answer(486, "Busy Here");
    const std::string ack = LastStarting("ACK ");
    ASSERT_FALSE(ack.empty());
    EXPECT_EQ(Param(Header(ack, "Via"), "branch"), branch);
    upstream = LastSent();
    EXPECT_EQ(FirstLine(upstream), "SIP/2.0 486 Busy Here");
    EXPECT_EQ(Vias(upstream), 1);
    EXPECT_EQ(Line(receiving), nullptr);
    EXPECT_EQ(Line(linked), nullptr);
    EXPECT_EQ(set->GetLineCount(), linesBefore);
    EXPECT_TRUE(Events().empty());
}

TEST_F(RelayTest, AnsweredWithoutRecordRouteEndsTheRelay)
{
    const int linesBefore = set->GetLineCount();
    ASSERT_GT(Relayed(0), 0);
    Answer(200, "OK", "Contact: <sip:carol@10.0.0.20:5080>\n");
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 200 OK");
    EXPECT_EQ(transport.sent.back().host, "10.0.0.9");
    EXPECT_TRUE(LastStarting("ACK ").empty());
    EXPECT_EQ(set->GetLineCount(), linesBefore);
}

TEST_F(RelayTest, RecordRoutedDialogForwardsLaterRequestsBothWays)
{
    struct Case {
        const char* name;
        bool fromOriginator;
        const char* host;  // where the BYE goes on
        const char* requestLine;
    } cases[] = {
        {"originator hangs up", true, "10.0.0.20", "BYE sip:carol@10.0.0.20:5080 SIP/2.0"},
        {"destination hangs up", false, "10.0.0.9", "BYE sip:bob@10.0.0.9:5060 SIP/2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const int linesBefore = set->GetLineCount();
        const int linked = Relayed(1);
        ASSERT_GT(linked, 0);
        const std::string forwarded = LastStarting("INVITE ");
        const std::string route = Header(forwarded, "Record-Route");
        EXPECT_TRUE(Contains(route, "alice@example.com:5070")) << route;
        EXPECT_TRUE(Contains(route, ";lr")) << route;
        EXPECT_TRUE(Contains(route, "maddr=10.0.0.5")) << route;

        Answer(200, "OK", "Record-Route: " + route + "\nContact: <sip:carol@10.0.0.20:5080>\n");
        EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 200 OK");
        EXPECT_FALSE(Header(LastSent(), "Record-Route").empty());
        ASSERT_NE(Line(receiving), nullptr);
        ASSERT_NE(Line(linked), nullptr);
        EXPECT_EQ(Line(receiving)->mLineState, LINESTATE_RELAYINVITE);

        const std::string from = c.fromOriginator ? "\"Bob\" <sip:bob@example.com>;tag=bob1"
                                                  : "<sip:carol@example.com>;tag=carol1";
        const std::string to = c.fromOriginator ? "<sip:carol@example.com>;tag=carol1"
                                                : "\"Bob\" <sip:bob@example.com>;tag=bob1";
        auto bye = Receive("BYE sip:alice@10.0.0.5:5070 SIP/2.0\n"
                           "Via: SIP/2.0/UDP 10.0.0.30:5060;branch=z9hG4bKbye1\n"
                           "Route: <sip:alice@example.com:5070;lr>\n"
                           "From: " + from + "\nTo: " + to + "\n"
                           "Call-ID: relay-1@10.0.0.9\n"
                           "CSeq: 2 BYE\n"
                           "Content-Length: 0\n\n");
        NQSIP::CStr toTag, fromTag;
        bye->GetTagFromToHeader(toTag);
        bye->GetTagFromFromHeader(fromTag);
        const int on = set->IdentifyRequestTarget("relay-1@10.0.0.9", toTag.GetBuf(), fromTag.GetBuf());
        EXPECT_EQ(on, c.fromOriginator ? linked : receiving);
        ASSERT_EQ(set->RequestBye(on, bye.get()), NQSIP::kSuccess);
        const std::string sent = LastSent();
        EXPECT_EQ(FirstLine(sent), c.requestLine);
        EXPECT_EQ(transport.sent.back().host, c.host);
        EXPECT_EQ(Vias(sent), 2);
        EXPECT_TRUE(Header(sent, "Route").empty());

        // Its answer goes back to where the BYE came from and ends the relay.
        auto ok = Receive(ReplyAll(sent, 200, "OK", ""));
        const int other = on == linked ? receiving : linked;
        set->ByeResponse(ok.get(), other, 200, "OK");
        EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 200 OK");
        EXPECT_EQ(Header(LastSent(), "CSeq"), "2 BYE");
        EXPECT_EQ(Vias(LastSent()), 1);
        EXPECT_EQ(set->GetLineCount(), linesBefore);
    }
}

TEST_F(RelayTest, CancelTakesTheForwardedInvitesBranch)
{
    const int linked = Relayed(0);
    ASSERT_GT(linked, 0);
    const std::string branch = Param(Header(LastStarting("INVITE "), "Via"), "branch");
    auto cancel = Receive("CANCEL sip:carol@10.0.0.20:5080 SIP/2.0\n"
                          "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKorig1\n"
                          "From: \"Bob\" <sip:bob@example.com>;tag=bob1\n"
                          "To: <sip:carol@example.com>\n"
                          "Call-ID: relay-1@10.0.0.9\n"
                          "CSeq: 1 CANCEL\n"
                          "Content-Length: 0\n\n");
    const int on = set->IdentifyRequestTarget("relay-1@10.0.0.9", "", "bob1");
    EXPECT_EQ(on, linked);
    ASSERT_EQ(set->RequestCancel(on, cancel.get()), NQSIP::kSuccess);
    const std::string sent = LastSent();
    EXPECT_EQ(FirstLine(sent), "CANCEL sip:carol@10.0.0.20:5080 SIP/2.0");
    EXPECT_EQ(Param(Header(sent, "Via"), "branch"), branch);
    EXPECT_EQ(transport.sent.back().host, "10.0.0.20");
}

TEST_F(RelayTest, SubscribeIsNeverRecordRouted)
{
    set->SetRelayEnabled(true);
    receiving = Incoming("SUBSCRIBE", "Event: presence\nExpires: 60\n");
    ASSERT_GT(receiving, 0);
    ASSERT_EQ(set->Relay(receiving, "", nullptr, 0, 0, 1), NQSIP::kSuccess);
    const std::string forwarded = LastSent();
    EXPECT_EQ(FirstLine(forwarded), "SUBSCRIBE sip:carol@10.0.0.20:5080 SIP/2.0");
    EXPECT_TRUE(Header(forwarded, "Record-Route").empty());
    EXPECT_EQ(Line(receiving)->mLineState, LINESTATE_RELAYSUBSCRIBE);
    EXPECT_EQ(Line(receiving)->mSdpVersion, 0);

    auto ok = Receive(ReplyAll(forwarded, 200, "OK", "carol1", "Expires: 60\nContact: <sip:carol@10.0.0.20:5080>\n"));
    set->SubscribeResponse(ok.get(), receiving, 200, "OK");
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 200 OK");
    EXPECT_EQ(transport.sent.back().host, "10.0.0.9");
    EXPECT_EQ(Vias(LastSent()), 1);
    EXPECT_EQ(Line(receiving), nullptr);
}

TEST_F(RelayTest, FailuresAnswerTheOriginator)
{
    struct Case {
        const char* name;
        const char* host;
        bool failOpen;
        uint32_t result;
        const char* answer;
    } cases[] = {
        {"destination not resolvable", "unresolvable.invalid", false, LMError(23), "SIP/2.0 480 Not reachable"},
        {"no connection", "10.0.0.20", true, LMError(22), "SIP/2.0 480 Not reachable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        set->SetRelayEnabled(true);
        const int linesBefore = set->GetLineCount();
        receiving = Incoming();
        transport.failOpen = c.failOpen;
        EXPECT_EQ(set->Relay(receiving, "sip:carol@example.com", c.host, 5080, 414, 0), c.result);
        transport.failOpen = false;
        const std::string answer = LastSent();
        EXPECT_EQ(FirstLine(answer), c.answer);
        EXPECT_EQ(transport.sent.back().host, "10.0.0.9");
        EXPECT_EQ(Vias(answer), 1);
        EXPECT_FALSE(Param(Header(answer, "To"), "tag").empty());
        EXPECT_EQ(set->GetLineCount(), linesBefore);
    }
}

} // namespace
