// Line sets: hold and resume by re-INVITE, the peer's re-INVITE and UPDATE, 491 glare with the
// retry of the same offer after its back-off, and the read-out of the negotiated media.

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

#include "LineSetMediaSupport.h"

using namespace nqsiptest;

namespace {

using MediaTest = InCallTest;

} // namespace

TEST_F(MediaTest, HoldAndResumeByReInviteOnAnOutgoingCall)
{
    const int id = ConnectOutgoing();
    const std::string firstVersion = OriginVersion(transport.sent.front().text);
    struct Case {
        const char* name;
        int direction;
        const char* address;
        const char* wireDirection; // in our offer
        const char* peerDirection; // in the peer's answer
    } cases[] = {
        {"hold sendonly", 401, "10.0.0.5", "a=sendonly", "recvonly"},
        {"hold inactive", 404, "10.0.0.5", "a=inactive", "inactive"},
        {"hold old style", 403, "0.0.0.0", "c=IN IP4 0.0.0.0", ""},
        {"resume", 403, "10.0.0.5", "m=audio 30000 RTP/AVP 0 8", ""},
    };
    int cseq = std::stoi(Header(transport.sent.front().text, "CSeq"));
    int version = std::stoi(firstVersion);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioOffer offer(c.address);
        offer.media.nDirection = c.direction;
        ASSERT_EQ(set->RenegotiateMedia(id, &offer.media, 1, nullptr, false), NQSIP::kSuccess);
        const std::string reInvite = LastSent();
        ++cseq;
        ++version;
        EXPECT_EQ(FirstLine(reInvite), "INVITE sip:bob@10.0.0.9:5064 SIP/2.0");
        EXPECT_EQ(Header(reInvite, "CSeq"), std::to_string(cseq) + " INVITE");
        EXPECT_TRUE(Contains(Param(Header(reInvite, "Via"), "branch"), "_ReI"));
        EXPECT_EQ(Param(Header(reInvite, "To"), "tag"), "bobtag");
        EXPECT_TRUE(Contains(Body(reInvite), c.wireDirection));
        EXPECT_EQ(OriginVersion(reInvite), std::to_string(version));
        EXPECT_EQ(Line(id)->mLineState, LINESTATE_OUTBOUNDNEGOTIATION);
        // A second renegotiation while this one runs is refused.
        EXPECT_EQ(set->RenegotiateMedia(id, &offer.media, 1, nullptr, false), LMError(12));

        Respond(id, 200, "OK", Sdp(std::to_string(50 + cseq), c.peerDirection));
        const std::string ack = LastSent();
        EXPECT_EQ(FirstLine(ack), "ACK sip:bob@10.0.0.9:5064 SIP/2.0");
        EXPECT_EQ(Header(ack, "CSeq"), std::to_string(cseq) + " ACK");
        auto events = Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "REMOTE_CONNECT");
        EXPECT_TRUE(Contains(events[0].payload, "&mediaRetrieval=2&media=audio:2"));
        EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);
        EXPECT_EQ(Line(id)->mReInviteRequest, nullptr);
    }
    // The media read back is the peer's side of the answer.
    sLMAudioFormat formats[4];
    sLMMediaConn media;
    media.nFormats = 4;
    media.pFormats = formats;
    EXPECT_EQ(set->GetMediaConnection(id, 0, &media), NQSIP::kSuccess);
    EXPECT_STREQ(media.szAddress, "10.0.0.9");
    EXPECT_EQ(media.nPort, 40000u);
    EXPECT_EQ(set->GetMediaConnection(id, 1, &media), LMError(25));
    EXPECT_EQ(set->GetMediaConnection(id + 100, 0, &media), LMError(11));
}

TEST_F(MediaTest, FailuresOfTheOwnReInvite)
{
    const int id = ConnectOutgoing();
    // An offer with other media than the call has is refused before anything is sent.
    VideoOffer offer;
    const size_t before = transport.sent.size();
    EXPECT_EQ(set->RenegotiateMedia(id, &offer.media, 1, nullptr, false), LMError(25));
    EXPECT_EQ(set->RenegotiateMedia(id, nullptr, 0, nullptr, false), LMError(25));
    EXPECT_EQ(transport.sent.size(), before);
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);

    AudioOffer audio;
    // Any other failure is acknowledged in its transaction and the call goes on.
    ASSERT_EQ(set->RenegotiateMedia(id, &audio.media, 1, nullptr, false), NQSIP::kSuccess);
    const std::string reInvite = LastSent();
    Respond(id, 488, "Not Acceptable Here");
    const std::string ack = LastSent();
    EXPECT_EQ(Header(ack, "CSeq"), Header(reInvite, "CSeq").substr(0, Header(reInvite, "CSeq").find(' ')) + " ACK");
    EXPECT_EQ(Param(Header(ack, "Via"), "branch"), Param(Header(reInvite, "Via"), "branch"));
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "REMOTE_ERROR");
    EXPECT_TRUE(Contains(events[0].payload, "&responseCode=488"));
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);

    // A 200 whose answer does not fit is acknowledged; the call stays up and the application is told.
    ASSERT_EQ(set->RenegotiateMedia(id, &audio.media, 1, nullptr, false), NQSIP::kSuccess);
    Respond(id, 200, "OK", Sdp("60", "", "10.0.0.9", "m=video 40002 RTP/AVP 0 8\n"));
    EXPECT_EQ(FirstLine(LastSent()).rfind("ACK", 0), 0u);
    EXPECT_EQ(EventNames(), std::vector<std::string>{"REMOTE_ERROR"});
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);

    // A transport that cannot send releases the line.
    const int other = ConnectOutgoing();
    transport.failSend = true;
    EXPECT_EQ(set->RenegotiateMedia(other, &audio.media, 1, nullptr, false), LMError(3));
    EXPECT_EQ(Line(other), nullptr);
}

// A refusal of a re-INVITE repeated after its transaction ended is acknowledged from the line's
// dialog, with the refusal's branch and CSeq, and answers nothing: not while the call is up, and
// not while a later re-INVITE waits for its own answer.
TEST_F(MediaTest, RepeatedRefusalIsOnlyAcknowledged)
{
    const int id = ConnectOutgoing();
    AudioOffer hold;
    hold.media.nDirection = 401;
    ASSERT_EQ(set->RenegotiateMedia(id, &hold.media, 1, nullptr, false), NQSIP::kSuccess);
    const std::string refused = LastMethod("INVITE");
    Respond(id, 486, "Busy Here");
    ASSERT_EQ(EventNames(), std::vector<std::string>{"REMOTE_ERROR"});
    auto repeat = [&] {
        auto r = Receive(Reply(refused, 486, "Busy Here", "bobtag", "", ""));
        ASSERT_TRUE(r);
        r->MarkAsRepeatedFinal();
        const size_t before = transport.sent.size();
        set->InviteResponse(r.get(), id, 486, "Busy Here");
        ASSERT_EQ(transport.sent.size(), before + 1);
        const std::string ack = LastSent();
        EXPECT_EQ(FirstLine(ack).rfind("ACK ", 0), 0u);
        EXPECT_EQ(Param(Header(ack, "Via"), "branch"), Param(Header(refused, "Via"), "branch"));
        EXPECT_EQ(Header(ack, "CSeq"), Header(refused, "CSeq").substr(0, Header(refused, "CSeq").find(' ')) + " ACK");
        EXPECT_EQ(Param(Header(ack, "To"), "tag"), "bobtag");
        EXPECT_TRUE(EventNames().empty());
    };
    for (int i = 0; i < 3; ++i)
        repeat();
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);
    ASSERT_EQ(set->RenegotiateMedia(id, &hold.media, 1, nullptr, false), NQSIP::kSuccess);
    repeat();
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_OUTBOUNDNEGOTIATION);
    Respond(id, 200, "OK", Sdp("70", "recvonly"));
    EXPECT_EQ(EventNames(), std::vector<std::string>{"REMOTE_CONNECT"});
}

// A renegotiation whose offer fails its check changes nothing: the media read back is still the
// description last agreed, whoever offered it, and a fitting offer goes out after it.
TEST_F(MediaTest, RefusedRenegotiationLeavesTheLastAgreedDescription)
{
    for (bool peerOffered : {true, false}) {
        SCOPED_TRACE(peerOffered ? "the peer offered last" : "we offered last");
        const int id = peerOffered ? ConnectIncoming() : ConnectOutgoing();
        sLMAudioFormat before[4], after[4];
        sLMMediaConn agreed, read;
        agreed.nFormats = read.nFormats = 4;
        agreed.pFormats = before;
        read.pFormats = after;
        ASSERT_EQ(set->GetMediaConnection(id, 0, &agreed), NQSIP::kSuccess);
        VideoOffer misfit;
        EXPECT_EQ(set->RenegotiateMedia(id, &misfit.media, 1, nullptr, false), LMError(25));
        ASSERT_EQ(set->GetMediaConnection(id, 0, &read), NQSIP::kSuccess);
        EXPECT_STREQ(read.szMediaType, agreed.szMediaType);
        EXPECT_STREQ(read.szAddress, agreed.szAddress);
        EXPECT_EQ(read.nPort, agreed.nPort);
        ASSERT_EQ(read.nFormats, agreed.nFormats);
        for (int i = 0; i < read.nFormats; ++i)
            EXPECT_STREQ(after[i].szName, before[i].szName) << i;
        AudioOffer fitting;
        EXPECT_EQ(set->RenegotiateMedia(id, &fitting.media, 1, nullptr, false), NQSIP::kSuccess);
    }
}

// An answer that leaves out the offer's last streams is taken (they count as refused), and one
// that does not fit at all leaves the description last agreed in place: hold and resume and the
// peer's own offers are checked against that one.
TEST_F(MediaTest, RenegotiationFollowsTheDescriptionLastAgreed)
{
    const int id = Reserve();
    AudioOffer audio;
    VideoOffer video;
    sLMMediaConn both[2] = {audio.media, video.media};
    ASSERT_EQ(set->NewOutgoingCall(id, "bob", both, 2, nullptr, 0, -1, nullptr, nullptr, nullptr, 0, 0, false, false,
                                   nullptr, false, false),
              NQSIP::kSuccess);
    Respond(id, 200, "OK", Sdp("42", ""), "Contact: <sip:bob@10.0.0.9:5064>\n");
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);
    EXPECT_EQ(EventNames(), std::vector<std::string>{"REMOTE_CONNECT"});

    struct Step {
        const char* name;
        int direction;
        const char* answerMedia; // the peer's answer; null: one that does not fit
        const char* event;
    } steps[] = {
        {"hold", 401, "m=audio 40000 RTP/AVP 0 8\n", "REMOTE_CONNECT"},
        {"misfit", 401, nullptr, "REMOTE_ERROR"},
        {"resume", 403, "m=audio 40000 RTP/AVP 0 8\n", "REMOTE_CONNECT"},
        {"hold again", 404, "m=audio 40000 RTP/AVP 0 8\n", "REMOTE_CONNECT"},
    };
    int version = 50;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        AudioOffer offer;
        offer.media.nDirection = step.direction;
        ASSERT_EQ(set->RenegotiateMedia(id, &offer.media, 1, nullptr, false), NQSIP::kSuccess);
        Respond(id, 200, "OK",
                Sdp(std::to_string(++version), "", "10.0.0.9",
                    step.answerMedia ? step.answerMedia : "m=video 40002 RTP/AVP 0 8\n"));
        EXPECT_EQ(FirstLine(LastSent()).rfind("ACK", 0), 0u);
        EXPECT_EQ(EventNames(), std::vector<std::string>{step.event});
        EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);
    }

    // After another misfit the peer's own offer of the agreed media is still taken, one of other
    // media is refused, and the refused one leaves the offer read back unchanged.
    AudioOffer offer;
    ASSERT_EQ(set->RenegotiateMedia(id, &offer.media, 1, nullptr, false), NQSIP::kSuccess);
    Respond(id, 200, "OK", Sdp("70", "", "10.0.0.9", "m=video 40002 RTP/AVP 0 8\n"));
    EXPECT_EQ(EventNames(), std::vector<std::string>{"REMOTE_ERROR"});
    const std::string callId = Header(LastMethod("INVITE"), "Call-ID");
    auto peer = [&](int cseq, const std::string& media) {
        const std::string body = Sdp(std::to_string(80 + cseq), "sendonly", "10.0.0.9", media);
        return Receive("INVITE sip:alice@10.0.0.5:5070 SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.9:5064;branch=z9hG4bKpeer" +
                       std::to_string(cseq) + "\nFrom: <sip:bob@example.com>;tag=bobtag\nTo: " +
                       Header(LastMethod("INVITE"), "From") + "\nCall-ID: " + callId + "\nCSeq: " +
                       std::to_string(cseq) + " INVITE\nContact: <sip:bob@10.0.0.9:5064>\n"
                       "Content-Type: application/sdp\nContent-Length: " + std::to_string(Crlf(body).size()) +
                       "\n\n" + body);
    };
    auto other = peer(90, "m=image 40004 udptl t38\n");
    EXPECT_EQ(set->RequestReInvite(id, other.get()), LMError(12));
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 400 Bad Request (SDP Mismatch)");
    auto fitting = peer(91, "m=audio 40000 RTP/AVP 0 8\n");
    ASSERT_EQ(set->RequestReInvite(id, fitting.get()), NQSIP::kSuccess);
    EXPECT_EQ(EventNames(), std::vector<std::string>{"REMOTE_MEDIACHANGE"});
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_MEDIACHANGE);
}

TEST_F(MediaTest, GlareIsAnswered491AndTheSameOfferIsSentAgain)
{
    const int id = ConnectIncoming();
    AudioOffer hold;
    hold.media.nDirection = 401;
    ASSERT_EQ(set->RenegotiateMedia(id, &hold.media, 1, nullptr, false), NQSIP::kSuccess);
    const std::string first = LastSent();
    const int incomingBefore = Line(id)->mIncomingCSeq;

    // The peer's crossing re-INVITE gets 491 and does not advance its CSeq.
    auto crossing = Receive(PeerRequest("INVITE", 2, Sdp("43", "sendonly")));
    EXPECT_EQ(set->RequestReInvite(id, crossing.get()), NQSIP::kSuccess);
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 491 Request Pending");
    EXPECT_EQ(Line(id)->mIncomingCSeq, incomingBefore);
    EXPECT_TRUE(Events().empty());
    // Its ACK for the 491 reaches the line and changes nothing.
    auto ackOf491 = Receive(PeerRequest("ACK", 2, ""));
    EXPECT_EQ(set->RequestAck(id, ackOf491.get()), NQSIP::kSuccess);
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_OUTBOUNDNEGOTIATION);

    // Our own re-INVITE meets 491: acknowledged, then re-sent after the back-off.
    Respond(id, 491, "Request Pending");
    EXPECT_EQ(FirstLine(LastSent()).rfind("ACK", 0), 0u);
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_REINVITEPENDING);
    EXPECT_TRUE(Events().empty());
    ExpireBackOff(id);
    const std::string retry = LastSent();
    EXPECT_EQ(FirstLine(retry).rfind("INVITE ", 0), 0u);
    const int firstCSeq = std::stoi(Header(first, "CSeq"));
    EXPECT_EQ(Header(retry, "CSeq"), std::to_string(firstCSeq + 1) + " INVITE");
    EXPECT_EQ(OriginVersion(retry), OriginVersion(first));
    EXPECT_TRUE(Contains(Body(retry), "a=sendonly"));
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_OUTBOUNDNEGOTIATION);
    Respond(id, 200, "OK", Sdp("44", "recvonly"));
    EXPECT_EQ(EventNames(), std::vector<std::string>{"REMOTE_CONNECT"});
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);

    // A back-off that expires after the line has gone does nothing.
    AudioOffer again;
    ASSERT_EQ(set->RenegotiateMedia(id, &again.media, 1, nullptr, false), NQSIP::kSuccess);
    Respond(id, 491, "Request Pending");
    STimeoutContext* context = Line(id)->mTimeoutContext;
    ASSERT_NE(context, nullptr);
    CancelTimeoutEvent(context->timerId);
    Line(id)->mTimeoutContext = nullptr;
    ASSERT_EQ(set->DestroyLine(id), NQSIP::kSuccess);
    const size_t sent = transport.sent.size();
    set->ReinviteRequestPendingTimeoutExpired(context);
    delete context;
    EXPECT_EQ(transport.sent.size(), sent);
}

TEST_F(MediaTest, AnOfferMetWith491AtEveryTryIsReportedRefused)
{
    const int id = ConnectOutgoing();
    AudioOffer hold;
    hold.media.nDirection = 401;
    ASSERT_EQ(set->RenegotiateMedia(id, &hold.media, 1, nullptr, false), NQSIP::kSuccess);
    // Each 491 is acknowledged and the offer sent again after its back-off, a bounded number of times.
    for (int retry = 0; retry < kRequestPendingRetries; ++retry) {
        SCOPED_TRACE(retry);
        Respond(id, 491, "Request Pending");
        EXPECT_TRUE(Events().empty());
        ASSERT_EQ(Line(id)->mLineState, LINESTATE_REINVITEPENDING);
        ExpireBackOff(id);
        EXPECT_EQ(FirstLine(LastSent()).rfind("INVITE ", 0), 0u);
    }
    // The next 491 is the far end's answer: the application hears it with its phrase, and the call
    // stays as it was, ready for another offer.
    Respond(id, 491, "Request Pending");
    EXPECT_EQ(FirstLine(LastSent()).rfind("ACK", 0), 0u);
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "REMOTE_ERROR");
    EXPECT_TRUE(Contains(events[0].payload, "responseCode=491"));
    EXPECT_TRUE(Contains(events[0].payload, "Request"));
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);
    // A later offer has its own tries again.
    ASSERT_EQ(set->RenegotiateMedia(id, &hold.media, 1, nullptr, false), NQSIP::kSuccess);
    Respond(id, 491, "Request Pending");
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_REINVITEPENDING);
}

TEST_F(MediaTest, TheReasonOfThePeersByeReachesTheApplication)
{
    struct Case {
        const char* reason; // the header line, empty for none
        const char* payload; // in the event, empty when nothing is expected
    } cases[] = {
        {"Reason: Q.850;cause=41;text=\"Temporary failure\"\n", "reasonProtocol=q.850&reasonCause=41"},
        {"Reason: SIP ;cause=480\n", "reasonProtocol=sip&reasonCause=480"},
        {"Reason: Q.850;text=\"no cause\"\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const int id = ConnectIncoming();
        auto bye = Receive(PeerRequest("BYE", 2, "", c.reason));
        ASSERT_TRUE(bye);
        ASSERT_EQ(set->RequestBye(id, bye.get()), NQSIP::kSuccess);
        EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 200 OK");
        auto events = Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "REMOTE_DISCONNECT");
        if (*c.payload)
            EXPECT_TRUE(Contains(events[0].payload, c.payload)) << events[0].payload;
        else
            EXPECT_FALSE(Contains(events[0].payload, "reasonCause")) << events[0].payload;
    }
}

TEST_F(MediaTest, PeerReInviteWithAndWithoutOffer)
{
    const int id = ConnectIncoming();
    const int ownVersion = Line(id)->mSdpVersion;

    // The peer holds: an offer that the application answers.
    auto hold = Receive(PeerRequest("INVITE", 2, Sdp("43", "sendonly")));
    ASSERT_EQ(set->RequestReInvite(id, hold.get()), NQSIP::kSuccess);
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 100 Trying");
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "REMOTE_MEDIACHANGE");
    EXPECT_TRUE(Contains(events[0].payload, "&mediaRetrieval=1&media=audio:2"));
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_MEDIACHANGE);
    // A retransmission gets no answer at all.
    const size_t sent = transport.sent.size();
    EXPECT_EQ(set->RequestReInvite(id, hold.get()), NQSIP::kSuccess);
    EXPECT_EQ(transport.sent.size(), sent);
    // The offer is readable while it waits.
    sLMAudioFormat formats[4];
    sLMMediaConn media;
    media.nFormats = 4;
    media.pFormats = formats;
    EXPECT_EQ(set->GetMediaConnection(id, 0, &media), NQSIP::kSuccess);
    EXPECT_EQ(media.nDirection, 401u);

    AudioOffer answer;
    answer.media.nDirection = 402;
    ASSERT_EQ(set->MediaAccept(id, &answer.media, 1, nullptr, false), NQSIP::kSuccess);
    const std::string ok = LastSent();
    EXPECT_EQ(FirstLine(ok), "SIP/2.0 200 OK");
    EXPECT_EQ(Header(ok, "CSeq"), "2 INVITE");
    EXPECT_TRUE(Contains(Body(ok), "a=recvonly"));
    EXPECT_EQ(OriginVersion(ok), std::to_string(ownVersion + 1));
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_WAITINGFORACK);
    auto ack = Receive(PeerRequest("ACK", 2, ""));
    EXPECT_EQ(set->RequestAck(id, ack.get()), NQSIP::kSuccess);
    EXPECT_EQ(EventNames(), std::vector<std::string>{"REMOTE_CONNECT_ACK"});
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);

    // The same description again (same version): the own answer keeps its version.
    auto same = Receive(PeerRequest("INVITE", 3, Sdp("43", "sendonly")));
    ASSERT_EQ(set->RequestReInvite(id, same.get()), NQSIP::kSuccess);
    Events();
    ASSERT_EQ(set->MediaAccept(id, &answer.media, 1, nullptr, false), NQSIP::kSuccess);
    EXPECT_EQ(OriginVersion(LastSent()), std::to_string(ownVersion + 1));
    auto ack3 = Receive(PeerRequest("ACK", 3, ""));
    set->RequestAck(id, ack3.get());
    Events();

    // No offer: the application offers in the 200 and the answer comes in the ACK.
    auto query = Receive(PeerRequest("INVITE", 4, ""));
    ASSERT_EQ(set->RequestReInvite(id, query.get()), NQSIP::kSuccess);
    events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "REMOTE_MEDIAQUERY");
    EXPECT_TRUE(Contains(events[0].payload, "&mediaRetrieval=0"));
    AudioOffer offer;
    ASSERT_EQ(set->MediaAccept(id, &offer.media, 1, nullptr, false), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(Body(LastSent()), "m=audio 30000 RTP/AVP 0 8"));
    auto ack4 = Receive(PeerRequest("ACK", 4, Sdp("45", "")));
    EXPECT_EQ(set->RequestAck(id, ack4.get()), NQSIP::kSuccess);
    events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "REMOTE_CONNECT_ACK");
    EXPECT_TRUE(Contains(events[0].payload, "&mediaRetrieval=2"));

    // An offer with media the call does not have is refused 400 and changes nothing.
    auto video = Receive(PeerRequest("INVITE", 5, Sdp("46", "", "10.0.0.9", "m=video 40002 RTP/AVP 0 8\n")));
    EXPECT_EQ(set->RequestReInvite(id, video.get()), LMError(12));
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 400 Bad Request (SDP Mismatch)");
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);
    EXPECT_TRUE(Events().empty());

    // MediaAccept outside a negotiation is a state error; an answer without media is refused 500.
    EXPECT_EQ(set->MediaAccept(id, &answer.media, 1, nullptr, false), LMError(12));
    auto again = Receive(PeerRequest("INVITE", 6, Sdp("47", "")));
    ASSERT_EQ(set->RequestReInvite(id, again.get()), NQSIP::kSuccess);
    EXPECT_EQ(set->MediaAccept(id, nullptr, 0, nullptr, false), LMError(25));
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 500 Internal Error (SDP Missing)");
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);
}

TEST_F(MediaTest, PeerUpdateIsAnsweredInEveryCase)
{
    const int id = ConnectIncoming();
    // Without SDP: 200 at once.
    auto plain = Receive(PeerRequest("UPDATE", 2, ""));
    ASSERT_EQ(set->RequestUpdate(id, plain.get()), NQSIP::kSuccess);
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 200 OK");
    EXPECT_EQ(EventNames(), std::vector<std::string>{"REMOTE_UPDATE"});

    // With an offer: no provisional response, the application answers, the state comes back.
    auto offer = Receive(PeerRequest("UPDATE", 3, Sdp("43", "inactive")));
    const size_t sent = transport.sent.size();
    ASSERT_EQ(set->RequestUpdate(id, offer.get()), NQSIP::kSuccess);
    EXPECT_EQ(transport.sent.size(), sent);
    EXPECT_EQ(EventNames(), std::vector<std::string>{"REMOTE_MEDIACHANGE"});
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_INBOUNDUPDATE);
    AudioOffer answer;
    answer.media.nDirection = 404;
    ASSERT_EQ(set->MediaAccept(id, &answer.media, 1, nullptr, false), NQSIP::kSuccess);
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 200 OK");
    EXPECT_EQ(Header(LastSent(), "CSeq"), "3 UPDATE");
    EXPECT_TRUE(Contains(Body(LastSent()), "a=inactive"));
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);
    EXPECT_EQ(Line(id)->mReInviteRequest, nullptr);
    EXPECT_EQ(Line(id)->mSavedLineState, -1);

    // A refused offer is still answered, with 400.
    auto video = Receive(PeerRequest("UPDATE", 4, Sdp("44", "", "10.0.0.9", "m=video 40002 RTP/AVP 0 8\n")));
    EXPECT_EQ(set->RequestUpdate(id, video.get()), LMError(12));
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 400 Bad Request (SDP Mismatch)");
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);

    // While our own re-INVITE is out, an UPDATE meets glare.
    AudioOffer own;
    ASSERT_EQ(set->RenegotiateMedia(id, &own.media, 1, nullptr, false), NQSIP::kSuccess);
    auto crossing = Receive(PeerRequest("UPDATE", 5, Sdp("45", "")));
    EXPECT_EQ(set->RequestUpdate(id, crossing.get()), NQSIP::kSuccess);
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 491 Request Pending");

    // An UPDATE for a line that is gone gets 481.
    auto stray = Receive(PeerRequest("UPDATE", 6, ""));
    EXPECT_EQ(set->RequestUpdate(id + 50, stray.get()), LMError(12));
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 481 Call Leg/Transaction does not exist");
}

TEST_F(MediaTest, SessionBandwidthGoesIntoTheNextOfferAndIsReadBack)
{
    const int id = ConnectOutgoing();
    NQSIP::CLinkedList list;
    Utils::CStringW tias(L"TIAS:64000");
    list.Insert(&tias, -1);
    EXPECT_EQ(set->SetSessionBandwidthAttrs(id, &list), NQSIP::kSuccess);
    list.Clear();
    EXPECT_EQ(set->SetSessionBandwidthAttrs(id, nullptr), LMError(0));
    EXPECT_EQ(set->SetSessionBandwidthAttrs(id + 9, &list), LMError(11));
    AudioOffer offer;
    ASSERT_EQ(set->RenegotiateMedia(id, &offer.media, 1, nullptr, false), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(Body(LastSent()), "b=TIAS:64000"));
    Respond(id, 200, "OK", "v=0\no=bob 42 70 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nb=AS:80\nt=0 0\n"
                           "m=audio 40000 RTP/AVP 0 8\n");
    NQSIP::CLinkedList* peer = nullptr;
    ASSERT_EQ(set->GetSessionBandwidthAttrs(id, 2, &peer), NQSIP::kSuccess);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(peer->GetListLength(), 1);
    EXPECT_EQ(std::wstring(static_cast<Utils::CStringW*>(peer->GetElementAtPosition(0))->GetBuffer()), L"AS:80");
    EXPECT_EQ(set->GetSessionBandwidthAttrs(id, 2, static_cast<NQSIP::CLinkedList**>(nullptr)), LMError(0));
    // The copy that readers on other threads take: it outlives the next offer.
    std::vector<Utils::CStringW> copy;
    ASSERT_EQ(set->GetSessionBandwidthAttrs(id, 2, &copy), NQSIP::kSuccess);
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(std::wstring(copy[0].GetBuffer()), L"AS:80");
    EXPECT_EQ(set->GetSessionBandwidthAttrs(id, 2, static_cast<std::vector<Utils::CStringW>*>(nullptr)), LMError(0));
    EXPECT_EQ(set->GetSessionBandwidthAttrs(id + 9, 2, &copy), LMError(11));
}

TEST_F(MediaTest, BrokenOffersAndResponsesForALineThatIsGone)
{
    const int id = ConnectIncoming();
    // Bodies that claim to be SDP and are not: refused, the call goes on.
    int cseq = 10;
    int refused = 0;
    for (const char* body : {"garbage\n", "v=0\no=\nm=audio x RTP/AVP\n", "v=0\no=bob 1 1 IN IP4 10.0.0.9\ns=-\n"}) {
        SCOPED_TRACE(body);
        auto reInvite = Receive(PeerRequest("INVITE", ++cseq, body));
        if (!reInvite)
            continue; // the stack itself refused the bytes
        EXPECT_EQ(set->RequestReInvite(id, reInvite.get()), LMError(12));
        EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 400 Bad Request (SDP Mismatch)");
        auto update = Receive(PeerRequest("UPDATE", ++cseq, body));
        ASSERT_TRUE(update);
        EXPECT_EQ(set->RequestUpdate(id, update.get()), LMError(12));
        EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 400 Bad Request (SDP Mismatch)");
        EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);
        ++refused;
    }
    EXPECT_GE(refused, 1);
    EXPECT_TRUE(Events().empty());

    // The line is destroyed while its own re-INVITE is out: the late 200 finds nothing to act on.
    AudioOffer hold;
    hold.media.nDirection = 401;
    ASSERT_EQ(set->RenegotiateMedia(id, &hold.media, 1, nullptr, false), NQSIP::kSuccess);
    ASSERT_EQ(set->DestroyLine(id), NQSIP::kSuccess);
    const size_t sent = transport.sent.size();
    Respond(id, 200, "OK", Sdp("50", "recvonly"));
    EXPECT_EQ(transport.sent.size(), sent);
    EXPECT_TRUE(Events().empty());
    sLMMediaConn media;
    EXPECT_EQ(set->MediaAccept(id, &hold.media, 1, nullptr, false), LMError(11));
    EXPECT_EQ(set->GetMediaConnection(id, 0, &media, 2), LMError(11));
    EXPECT_EQ(set->RequestUpdate(id, Receive(PeerRequest("UPDATE", 99, "")).get()), LMError(12));
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 481 Call Leg/Transaction does not exist");
}

namespace {

// The calls of the media tests on the virtual clock of the event service.
class BackOffTest : public InCallTest {
protected:
    void SetUp() override
    {
        CEventManager::SetTickSource(&clock);
        InCallTest::SetUp();
    }
    // The back-off of the line's re-INVITE, as the event service holds it.
    static int64_t ScheduledMs(CSessionContext* line)
    {
        return line->mTimeoutContext != nullptr
                   ? CEventManager::Slot().Use()->TimeLeftMs(line->mTimeoutContext->timerId)
                   : -1;
    }
    VirtualClock clock;
};

} // namespace

// RFC 3261 section 14.1, to the millisecond: after a 491 the owner of the Call-ID (our own call)
// waits 2.1 to 4 s before it sends its re-INVITE again, the other side (the peer's call) 0 to 2 s.
// A thousand draws each, on the clock of the event service; the first of them falls due at its
// deadline and not a millisecond before.
TEST_F(BackOffTest, RequestPendingWaitsADrawnTimeInsideTheInterval)
{
    struct Side {
        const char* name;
        bool outgoing;
        int64_t low;
        int64_t high;
    };
    // Where the line's time-outs go (the line manager's queue in the running library).
    int timerTypes[] = {kLineTimerEventType};
    void* timers = nullptr;
    ASSERT_EQ(CreateEventQueue(kLineClient, timerTypes, 1, 8, &timers), NQSIP::kSuccess);
    for (const Side& side : {Side{"own call", true, 2100, 4000}, Side{"peer's call", false, 0, 2000}}) {
        SCOPED_TRACE(side.name);
        const int id = side.outgoing ? ConnectOutgoing() : ConnectIncoming();
        CSessionContext* line = Line(id);
        int64_t lowest = side.high;
        int64_t highest = side.low;
        bool offTheSecond = false;
        bool fired = false;
        for (int draw = 0; draw < 1000; ++draw) {
            ASSERT_EQ(set->ProcessReinviteRequestPendingResponse(line), NQSIP::kSuccess);
            // A draw of 0 ms posts the retry at once, without a time-out to wait for.
            const int64_t wait = line->mTimeoutContext->timerId != 0 ? ScheduledMs(line) : 0;
            ASSERT_GE(wait, side.low);
            ASSERT_LE(wait, side.high);
            lowest = std::min(lowest, wait);
            highest = std::max(highest, wait);
            offTheSecond = offTheSecond || wait % 1000 != 0;
            if (!fired && wait > 0) {
                fired = true;
                ASSERT_TRUE(clock.WaitUntilParked());
                ASSERT_TRUE(clock.Advance(wait - 1));
                EXPECT_EQ(Pending(timers), 0);
                ASSERT_TRUE(clock.Advance(1));
                EXPECT_EQ(Pending(timers), 1);
            } else if (line->mTimeoutContext->timerId != 0) {
                CancelTimeoutEvent(line->mTimeoutContext->timerId);
            }
            ClearPendingEvents(timers);
            delete line->mTimeoutContext;
            line->mTimeoutContext = nullptr;
            line->mLineState = LINESTATE_CONNECTED;
        }
        EXPECT_TRUE(offTheSecond) << "drawn in milliseconds, not in whole seconds";
        EXPECT_LT(lowest, side.low + 200);
        EXPECT_GT(highest, side.high - 200);
        ASSERT_EQ(set->DestroyLine(id), NQSIP::kSuccess);
    }
    DestroyEventQueue(timers);
}

namespace {

// The m= lines of a message's body, without their line ends.
std::vector<std::string> MediaLines(const std::string& message)
{
    std::vector<std::string> lines;
    std::istringstream in(Body(message));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("m=", 0) == 0)
            lines.push_back(line.substr(0, line.find('\r')));
    return lines;
}

// The application's media lines for an answer, as the call's negotiation gives them: the formats
// it matched in the offer first, then every other one it can receive.
struct AnswerRecords {
    std::vector<sLMAudioFormat> audio;
    std::vector<sLMVideoFormat> video;
    sLMMediaConn lines[2];
    int count = 0;
    AnswerRecords(std::vector<sLMAudioFormat> a, std::vector<sLMVideoFormat> v, int videoPort = 30002)
        : audio(std::move(a)), video(std::move(v))
    {
        std::strcpy(lines[0].szMediaType, "audio");
        std::strcpy(lines[0].szAddress, "10.0.0.5");
        lines[0].nPort = 30000;
        std::strcpy(lines[0].szTransport, "RTP/AVP");
        lines[0].nFormats = (int)audio.size();
        lines[0].pFormats = audio.data();
        count = 1;
        if (video.empty())
            return;
        std::strcpy(lines[1].szMediaType, "video");
        std::strcpy(lines[1].szAddress, "10.0.0.5");
        lines[1].nPort = (uint32_t)videoPort;
        std::strcpy(lines[1].szTransport, "RTP/AVP");
        lines[1].nFormats = (int)video.size();
        lines[1].pFormats = video.data();
        count = 2;
    }
};

sLMAudioFormat AudioFormat(const char* pt, const char* name, int clock = 8000)
{
    sLMAudioFormat f;
    std::strcpy(f.szId, pt);
    std::strcpy(f.szName, name);
    f.nClockRate = clock;
    f.nChannels = 1;
    return f;
}

sLMVideoFormat VideoFormat(const char* pt, const char* name)
{
    sLMVideoFormat f;
    std::strcpy(f.szId, pt);
    std::strcpy(f.szName, name);
    f.nClockRate = 90000;
    return f;
}

// Ours after the offer's: G.722, PCMA, G.729 and telephone events, as the negotiation appends them.
std::vector<sLMAudioFormat> Ours(std::vector<sLMAudioFormat> matched, const char* eventsPt = "101")
{
    for (const auto& [pt, name] : {std::pair{"0", "PCMU"}, {"9", "G722"}, {"8", "PCMA"}, {"18", "G729"}}) {
        bool have = false;
        for (const auto& m : matched)
            have = have || std::strcmp(m.szName, name) == 0;
        if (!have)
            matched.push_back(AudioFormat(pt, name));
    }
    matched.push_back(AudioFormat(eventsPt, "telephone-event"));
    return matched;
}

} // namespace

// An answer names only formats of the offer, in the order the application put them (RFC 3264,
// 6.1): to a first offer, to a re-INVITE's, in early media and in the ACK to a 200's offer alike,
// audio and video. A line left with none of the offer's is refused with port 0 and the offer's first
// format.
TEST_F(MediaTest, AnswersNameOnlyTheOfferedFormats)
{
    const std::string events = "a=rtpmap:101 telephone-event/8000\n";
    struct Row {
        const char* name;
        std::string offer;
        AnswerRecords answer;
        std::vector<std::string> expected;
    };
    std::vector<Row> rows;
    rows.push_back({"one format", "m=audio 40000 RTP/AVP 0\n", AnswerRecords(Ours({AudioFormat("0", "PCMU")}), {}),
                    {"m=audio 30000 RTP/AVP 0"}});
    rows.push_back({"a format we lack", "m=audio 40000 RTP/AVP 3 0 101\n" + events,
                    AnswerRecords(Ours({AudioFormat("0", "PCMU")}), {}), {"m=audio 30000 RTP/AVP 0 101"}});
    rows.push_back({"telephone events alone", "m=audio 40000 RTP/AVP 101\n" + events,
                    AnswerRecords(Ours({}), {}), {"m=audio 30000 RTP/AVP 101"}});
    rows.push_back({"formats in another order", "m=audio 40000 RTP/AVP 8 0 101\n" + events,
                    AnswerRecords(Ours({AudioFormat("8", "PCMA"), AudioFormat("0", "PCMU")}), {}),
                    {"m=audio 30000 RTP/AVP 8 0 101"}});
    rows.push_back({"telephone events numbered by us", "m=audio 40000 RTP/AVP 0 97\na=rtpmap:97 telephone-event/8000\n",
                    AnswerRecords(Ours({AudioFormat("0", "PCMU")}, "120"), {}), {"m=audio 30000 RTP/AVP 0 120"}});
    rows.push_back({"telephone events at another clock", "m=audio 40000 RTP/AVP 0 101\na=rtpmap:101 telephone-event/48000\n",
                    AnswerRecords(Ours({AudioFormat("0", "PCMU")}), {}), {"m=audio 30000 RTP/AVP 0"}});
    rows.push_back({"video", "m=audio 40000 RTP/AVP 0 101\n" + events +
                                 "m=video 40002 RTP/AVP 97 96\na=rtpmap:97 VP8/90000\na=rtpmap:96 H264/90000\n",
                    AnswerRecords(Ours({AudioFormat("0", "PCMU")}),
                                  {VideoFormat("96", "H264"), VideoFormat("34", "H263"), VideoFormat("31", "H261")}),
                    {"m=audio 30000 RTP/AVP 0 101", "m=video 30002 RTP/AVP 96"}});
    // The application's refusal of a line still names a format; the offer's is named instead.
    rows.push_back({"video refused", "m=audio 40000 RTP/AVP 0\nm=video 40002 RTP/AVP 96\na=rtpmap:96 H264/90000\n",
                    AnswerRecords(Ours({AudioFormat("0", "PCMU")}), {VideoFormat("0", "PCMU")}, 0),
                    {"m=audio 30000 RTP/AVP 0", "m=video 0 RTP/AVP 96"}});
    rows.push_back({"video with nothing in common", "m=audio 40000 RTP/AVP 0\nm=video 40002 RTP/AVP 100\na=rtpmap:100 VP8/90000\n",
                    AnswerRecords(Ours({AudioFormat("0", "PCMU")}), {VideoFormat("96", "H264")}),
                    {"m=audio 30000 RTP/AVP 0", "m=video 0 RTP/AVP 100"}});

    const int call = ConnectIncoming();
    int cseq = 2;
    for (size_t i = 0; i < rows.size(); ++i) {
        Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const std::string sdp = "v=0\no=bob 42 " + std::to_string(50 + i) + " IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\n" +
                                row.offer;

        // The offer of a new call.
        const std::string callId = "offer-" + std::to_string(i) + "@10.0.0.9";
        auto invite = Receive("INVITE sip:alice@example.com SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKo" +
                              std::to_string(i) + "\nFrom: <sip:carol@example.com>;tag=c" + std::to_string(i) +
                              "\nTo: <sip:alice@example.com>\nCall-ID: " + callId +
                              "\nCSeq: 1 INVITE\nContact: <sip:carol@10.0.0.9:5060>\nContent-Type: application/sdp\n"
                              "Content-Length: " + std::to_string(Crlf(sdp).size()) + "\n\n" + sdp);
        ASSERT_TRUE(invite);
        ASSERT_EQ(set->RequestNewInvite(callId.c_str(), invite.get()), NQSIP::kSuccess);
        const int id = set->IdentifyRequestTarget(callId.c_str(), "", ("c" + std::to_string(i)).c_str());
        ASSERT_EQ(set->Answer(id, nullptr, row.answer.lines, row.answer.count, nullptr, nullptr, false), NQSIP::kSuccess);
        EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 200 OK");
        EXPECT_EQ(MediaLines(LastSent()), row.expected) << Body(LastSent());
        ASSERT_EQ(set->DestroyLine(id), NQSIP::kSuccess);

        // The same offer in a re-INVITE of the established call.
        auto reinvite = Receive(PeerRequest("INVITE", cseq, sdp));
        ASSERT_EQ(set->RequestReInvite(call, reinvite.get()), NQSIP::kSuccess);
        ASSERT_EQ(set->MediaAccept(call, row.answer.lines, row.answer.count, nullptr, false), NQSIP::kSuccess);
        EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 200 OK");
        EXPECT_EQ(MediaLines(LastSent()), row.expected) << Body(LastSent());
        auto ack = Receive(PeerRequest("ACK", cseq, ""));
        ASSERT_EQ(set->RequestAck(call, ack.get()), NQSIP::kSuccess);
        ++cseq;
        Events();

        // Early media: the offer of a new call answered in its ringing response.
        const std::string earlyId = "early-" + std::to_string(i) + "@10.0.0.9";
        auto early = Receive("INVITE sip:alice@example.com SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKe" +
                             std::to_string(i) + "\nFrom: <sip:carol@example.com>;tag=e" + std::to_string(i) +
                             "\nTo: <sip:alice@example.com>\nCall-ID: " + earlyId +
                             "\nCSeq: 1 INVITE\nContact: <sip:carol@10.0.0.9:5060>\nContent-Type: application/sdp\n"
                             "Content-Length: " + std::to_string(Crlf(sdp).size()) + "\n\n" + sdp);
        ASSERT_TRUE(early);
        ASSERT_EQ(set->RequestNewInvite(earlyId.c_str(), early.get()), NQSIP::kSuccess);
        const int ringing = set->IdentifyRequestTarget(earlyId.c_str(), "", ("e" + std::to_string(i)).c_str());
        ASSERT_EQ(set->Alerting(ringing, nullptr, row.answer.lines, row.answer.count, nullptr), NQSIP::kSuccess);
        EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 180 Ringing");
        EXPECT_EQ(MediaLines(LastSent()), row.expected) << "early media: " << Body(LastSent());
        ASSERT_EQ(set->DestroyLine(ringing), NQSIP::kSuccess);

        // An outgoing call without SDP, whose 200 carries the offer: acknowledged at once without
        // SDP, then answered in the ACK to the call's own re-INVITE without SDP, whose 200 offers
        // again.
        const int out = Reserve();
        ASSERT_EQ(set->NewOutgoingCall(out, "bob", nullptr, 0, nullptr, 0, -1, nullptr, nullptr, nullptr, 0, 0, false,
                                       false, nullptr, false, false),
                  NQSIP::kSuccess);
        EXPECT_EQ(Body(LastMethod("INVITE")), "");
        Respond(out, 200, "OK", sdp, "Contact: <sip:bob@10.0.0.9:5064>\n");
        EXPECT_EQ(FirstLine(LastSent()).rfind("ACK", 0), 0u);
        ASSERT_EQ(Line(out)->mLineState, LINESTATE_CONNECTED);
        ASSERT_EQ(set->RenegotiateMedia(out, nullptr, 0, nullptr, false), NQSIP::kSuccess);
        EXPECT_EQ(Body(LastMethod("INVITE")), "");
        Respond(out, 200, "OK", sdp, "Contact: <sip:bob@10.0.0.9:5064>\n");
        ASSERT_EQ(Line(out)->mLineState, LINESTATE_MEDIAOFFER);
        ASSERT_EQ(set->MediaAccept(out, row.answer.lines, row.answer.count, nullptr, false), NQSIP::kSuccess);
        EXPECT_EQ(FirstLine(LastSent()).rfind("ACK", 0), 0u);
        EXPECT_EQ(MediaLines(LastSent()), row.expected) << "the ACK's answer: " << Body(LastSent());
        ASSERT_EQ(set->DestroyLine(out), NQSIP::kSuccess);
        Events();
    }
}

// Our re-offers of an established call (hold, resume) name only the formats the last answer
// agreed on, in its order, with our own payload types, though the application passes every
// format it can receive: a far end that answered PCMU keeps PCMU. A stream the answer lacks or
// refused is offered with all of them.
TEST_F(MediaTest, ReOffersNameOnlyTheAgreedFormatsInUseFirst)
{
    const std::string events = "a=rtpmap:101 telephone-event/8000\n";
    struct Row {
        const char* name;
        bool incoming; // the far end offered; else we offered ours and it answered
        std::string farEnd;
        std::vector<sLMAudioFormat> audio;
        std::vector<sLMVideoFormat> video;
        std::vector<std::string> expected;
    };
    const std::vector<sLMAudioFormat> all = Ours({});
    const std::vector<sLMVideoFormat> videos = {VideoFormat("96", "H264"), VideoFormat("34", "H263")};
    const std::vector<Row> rows = {
        {"answered PCMU and events", false, "m=audio 40000 RTP/AVP 0 101\n" + events, all, {},
         {"m=audio 30000 RTP/AVP 0 101"}},
        {"answered PCMU only", false, "m=audio 40000 RTP/AVP 0\n", all, {}, {"m=audio 30000 RTP/AVP 0"}},
        {"PCMA then PCMU answered PCMA", false, "m=audio 40000 RTP/AVP 8\n",
         {AudioFormat("8", "PCMA"), AudioFormat("0", "PCMU")}, {}, {"m=audio 30000 RTP/AVP 8"}},
        {"answered PCMA before PCMU", false, "m=audio 40000 RTP/AVP 8 0 101\n" + events, all, {},
         {"m=audio 30000 RTP/AVP 8 0 101"}},
        {"events numbered by the far end", false, "m=audio 40000 RTP/AVP 0 97\na=rtpmap:97 telephone-event/8000\n",
         all, {}, {"m=audio 30000 RTP/AVP 0 101"}},
        {"offered PCMU and events", true, "m=audio 40000 RTP/AVP 0 101\n" + events, all, {},
         {"m=audio 30000 RTP/AVP 0 101"}},
        {"offered PCMU only", true, "m=audio 40000 RTP/AVP 0\n", all, {}, {"m=audio 30000 RTP/AVP 0"}},
        {"video kept with its format", false,
         "m=audio 40000 RTP/AVP 0 101\n" + events + "m=video 40002 RTP/AVP 34\n", all, videos,
         {"m=audio 30000 RTP/AVP 0 101", "m=video 30002 RTP/AVP 34"}},
        {"video refused", false, "m=audio 40000 RTP/AVP 0\nm=video 0 RTP/AVP 96\n", all, videos,
         {"m=audio 30000 RTP/AVP 0", "m=video 30002 RTP/AVP 96 34"}},
        {"video new", false, "m=audio 40000 RTP/AVP 0\n", all, videos,
         {"m=audio 30000 RTP/AVP 0", "m=video 30002 RTP/AVP 96 34"}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const std::string sdp = "v=0\no=bob 42 " + std::to_string(50 + i) +
                                " IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\n" + row.farEnd;
        // The first offer holds audio alone when the video line is new to the re-offer.
        const bool videoNew = std::string(row.name) == "video new";
        AnswerRecords first(row.audio, videoNew ? std::vector<sLMVideoFormat>{} : row.video);
        int id = -1;
        if (row.incoming) {
            const std::string callId = "reoffer-" + std::to_string(i) + "@10.0.0.9";
            const std::string from = "From: <sip:carol@example.com>;tag=r" + std::to_string(i) + "\n";
            auto invite = Receive("INVITE sip:alice@example.com SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKr" +
                                  std::to_string(i) + "\n" + from + "To: <sip:alice@example.com>\nCall-ID: " + callId +
                                  "\nCSeq: 1 INVITE\nContact: <sip:carol@10.0.0.9:5060>\n"
                                  "Content-Type: application/sdp\nContent-Length: " +
                                  std::to_string(Crlf(sdp).size()) + "\n\n" + sdp);
            ASSERT_TRUE(invite);
            ASSERT_EQ(set->RequestNewInvite(callId.c_str(), invite.get()), NQSIP::kSuccess);
            id = set->IdentifyRequestTarget(callId.c_str(), "", ("r" + std::to_string(i)).c_str());
            ASSERT_EQ(set->Answer(id, nullptr, first.lines, first.count, nullptr, nullptr, false), NQSIP::kSuccess);
            const std::string ourTag = Param(Header(LastSent(), "To"), "tag");
            auto ack = Receive("ACK sip:alice@10.0.0.5:5070 SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKra" +
                               std::to_string(i) + "\n" + from + "To: <sip:alice@example.com>;tag=" + ourTag +
                               "\nCall-ID: " + callId + "\nCSeq: 1 ACK\nContent-Length: 0\n\n");
            ASSERT_EQ(set->RequestAck(id, ack.get()), NQSIP::kSuccess);
        } else {
            id = Reserve();
            ASSERT_EQ(set->NewOutgoingCall(id, "bob", first.lines, first.count, nullptr, 0, -1, nullptr, nullptr,
                                           nullptr, 0, 0, false, false, nullptr, false, false),
                      NQSIP::kSuccess);
            Respond(id, 200, "OK", sdp, "Contact: <sip:bob@10.0.0.9:5064>\n");
        }
        ASSERT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);
        Events();

        // Hold, then resume, each with every format the application has; the far end's answer to
        // the hold names what it answered before.
        AnswerRecords again(row.audio, row.video);
        for (const char* step : {"hold", "resume"}) {
            SCOPED_TRACE(step);
            ASSERT_EQ(set->RenegotiateMedia(id, again.lines, again.count, nullptr, false), NQSIP::kSuccess);
            EXPECT_EQ(MediaLines(LastMethod("INVITE")), row.expected) << Body(LastMethod("INVITE"));
            if (row.incoming)
                break; // the far end's answer to a re-INVITE is the outgoing rows' matter
            Respond(id, 200, "OK", sdp, "Contact: <sip:bob@10.0.0.9:5064>\n");
            ASSERT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);
            Events();
        }
        ASSERT_EQ(set->DestroyLine(id), NQSIP::kSuccess);
        Events();
    }
}

// An offer with a media line of more formats than a call can use is refused 488 before it is
// read: a new call takes no line and reports nothing; a re-INVITE or an UPDATE leaves the call
// as it was. A line at the bound is read.
TEST_F(MediaTest, OffersOfMoreFormatsThanACallCanUseAreRefused488)
{
    auto offerOf = [](int formats, const std::string& version) {
        std::string list, lines;
        for (int pt = 0; pt < formats; ++pt) {
            list += " " + std::to_string(pt);
            // Listed backwards: each line finds its format wherever it stands.
            lines = "a=rtpmap:" + std::to_string(pt) + " X" + std::to_string(pt) + "/8000\na=fmtp:" + std::to_string(pt) +
                    " p=" + std::to_string(pt) + "\n" + lines;
        }
        return "v=0\no=bob 42 " + version + " IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 40000 RTP/AVP" +
               list + "\n" + lines;
    };
    auto inviteOf = [](const std::string& callId, const std::string& sdp) {
        return "INVITE sip:alice@example.com SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK" +
               callId.substr(0, callId.find('@')) + "\nFrom: <sip:carol@example.com>;tag=c1\nTo: <sip:alice@example.com>\nCall-ID: " + callId +
               "\nCSeq: 1 INVITE\nContact: <sip:carol@10.0.0.9:5060>\nContent-Type: application/sdp\n"
               "Content-Length: " + std::to_string(Crlf(sdp).size()) + "\n\n" + sdp;
    };
    const int call = ConnectIncoming();
    const int lines = set->GetLineCount();

    for (int formats : {129, 12500}) {
        SCOPED_TRACE(formats);
        const std::string callId = "many-" + std::to_string(formats) + "@10.0.0.9";
        auto invite = Receive(inviteOf(callId, offerOf(formats, "1")));
        ASSERT_TRUE(invite);
        EXPECT_EQ(set->RequestNewInvite(callId.c_str(), invite.get()), LMError(0));
        EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 488 Not Acceptable Here");
        EXPECT_EQ(set->GetLineCount(), lines);
        EXPECT_TRUE(Events().empty());
    }
    // Formats that are not payload types count the same.
    {
        std::string tokens;
        for (int i = 0; i < 129; ++i)
            tokens += " t" + std::to_string(i);
        auto invite = Receive(inviteOf("tokens@10.0.0.9", "v=0\no=bob 42 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\n"
                                                          "m=audio 40000 RTP/AVP 0\nm=application 40002 TCP/BFCP" +
                                                              tokens + "\n"));
        EXPECT_EQ(set->RequestNewInvite("tokens@10.0.0.9", invite.get()), LMError(0));
        EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 488 Not Acceptable Here");
        EXPECT_EQ(set->GetLineCount(), lines);
    }

    const int version = Line(call)->mRemoteSdpVersion;
    auto reinvite = Receive(PeerRequest("INVITE", 2, offerOf(129, "60")));
    EXPECT_EQ(set->RequestReInvite(call, reinvite.get()), LMError(12));
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 488 Not Acceptable Here");
    EXPECT_EQ(Line(call)->mLineState, LINESTATE_CONNECTED);
    EXPECT_EQ(Line(call)->mRemoteSdpVersion, version);
    EXPECT_EQ(Line(call)->mSdpOffer.GetMediaConnection(0)->GetFormatCount(), 2);
    EXPECT_TRUE(Events().empty());
    auto update = Receive(PeerRequest("UPDATE", 3, offerOf(129, "61")));
    EXPECT_EQ(set->RequestUpdate(call, update.get()), LMError(12));
    EXPECT_EQ(FirstLine(LastSent()), "SIP/2.0 488 Not Acceptable Here");
    EXPECT_EQ(Line(call)->mLineState, LINESTATE_CONNECTED);
    EXPECT_TRUE(Events().empty());

    // At the bound: read whole, every format with its own name.
    auto atBound = Receive(PeerRequest("INVITE", 4, offerOf(128, "62")));
    ASSERT_EQ(set->RequestReInvite(call, atBound.get()), NQSIP::kSuccess);
    const auto reported = Events();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(Contains(reported[0].payload, "&media=audio:128")) << reported[0].payload;
    const CMedia* read = Line(call)->mSdpOffer.GetMediaConnection(0);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetFormatCount(), 128);
    for (int pt = 0; pt < 128; ++pt) {
        const sLMAudioFormat& f = read->mAudioFormats[(size_t)pt];
        EXPECT_STRCASEEQ(f.szName, ("x" + std::to_string(pt)).c_str()) << pt;
        ASSERT_EQ(f.params.size(), 1u) << pt;
        EXPECT_STREQ(f.params[0].szValue, std::to_string(pt).c_str()) << pt;
    }
}
