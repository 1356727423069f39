// Line sets: calls that replace or join a dialog, and the splitters for the dialog values of
// received REFERs.

#include "LineSetMediaSupport.h"
#include "StringSupport.h"

using nqsiptest::S;
using namespace nqsiptest;

namespace {

TEST(ReplacesTextTest, UrlHeaderSplitting)
{
    struct Case {
        const char* text;
        const char* name;
        const char* value;
        const char* rest;
    } cases[] = {
        {"Replaces=x%3By&Other=1", "Replaces", "x%3By", "Other=1"},
        {"Replaces=x", "Replaces", "x", ""},
        {"Replaces=", "Replaces", "", ""},
        // Without "=" both outputs keep what they held.
        {"Replaces", "keep", "keep", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NQSIP::CStr name("keep"), value("keep");
        EXPECT_EQ(CLineSet::ExtractURLHeaderFromString(c.text, name, value), c.rest);
        EXPECT_EQ(S(name), c.name);
        EXPECT_EQ(S(value), c.value);
    }
}

TEST(ReplacesTextTest, TargetDialogSplitting)
{
    struct Case {
        const char* text;
        const char* callId;
        const char* local;
        const char* remote;
    } cases[] = {
        {"c1;local-tag=a;remote-tag=b", "c1", "a", "b"},
        {"local-tag=a;c1", "c1", "a", "-"},
        {";;c1;;", "c1", "-", "-"},
        {"xlocal-tag=a;c2;c3", "c3", "a", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NQSIP::CStr callId("-"), local("-"), remote("-");
        EXPECT_EQ(CLineSet::ExtractCallInfo(c.text, callId, local, remote), 1);
        EXPECT_EQ(S(callId), c.callId);
        EXPECT_EQ(S(local), c.local);
        EXPECT_EQ(S(remote), c.remote);
    }
    NQSIP::CStr callId("-"), local("-"), remote("-");
    EXPECT_EQ(CLineSet::ExtractCallInfo(nullptr, callId, local, remote), 0);
    EXPECT_EQ(S(callId), "-");
}

TEST(ReplacesTextTest, ReplacesHeaderFromReferToValue)
{
    struct Case {
        const char* data;
        int result;
        const char* header;
    } cases[] = {
        {"abc%40h%3Bfrom-tag%3D2%3Bto-tag%3D1", 1, "abc@h;to-tag=1;from-tag=2"},
        {"abc@h;to-tag=1;from-tag=2;early-only", 1, "abc@h;to-tag=1;from-tag=2"},
        {"abc;to-tag=1", 0, ""},
        {"abc;to-tag=;from-tag=2", 0, ""},
        {";to-tag=1;from-tag=2", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        auto invite = ParseSip("INVITE sip:bob@example.com SIP/2.0\n"
                               "Via: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bKr1\n"
                               "From: <sip:alice@example.com>;tag=a\n"
                               "To: <sip:bob@example.com>\n"
                               "Call-ID: r1\n"
                               "CSeq: 1 INVITE\n"
                               "Content-Length: 0\n\n");
        ASSERT_TRUE(invite);
        EXPECT_EQ(CLineSet::InsertReplacesHeaderData(invite.get(), c.data), c.result);
        std::string text;
        ASSERT_TRUE(invite->ToText(text));
        EXPECT_EQ(Header(text, "Replaces"), c.header);
    }
}

} // namespace

namespace {

class DialogCallTest : public InCallTest {
protected:
    AudioOffer offer;
};

TEST_F(DialogCallTest, ReplacesCallNamesTheDialogAndRunsAsACall)
{
    const int id = Reserve();
    const char* params[] = {"x-line=4"};
    ASSERT_EQ(set->NewOutgoingCallWithReplaces(id, "bob", "bob", "c1@h", "ft", "tt", params, 1, &offer.media, 1, "en"),
              NQSIP::kSuccess);
    const std::string invite = LastSent();
    EXPECT_EQ(FirstLine(invite), "INVITE sip:bob@proxy.example.com:5062 SIP/2.0");
    EXPECT_EQ(Header(invite, "Replaces"), "c1@h;to-tag=tt;from-tag=ft");
    EXPECT_EQ(Header(invite, "Join"), "");
    EXPECT_EQ(Header(invite, "To"), "<sip:bob@proxy.example.com>");
    EXPECT_FALSE(Param(Header(invite, "From"), "tag").empty());
    EXPECT_EQ(Header(invite, "Content-Type"), "application/sdp");
    EXPECT_EQ(Line(id)->GetDialogKind(), DIALOG_OUTGOING_INVITE);
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_OUTBOUNDNEGOTIATION);
    // The answer is handled as for any outgoing call.
    Respond(id, 200, "OK", Sdp("42", ""), "Contact: <sip:bob@10.0.0.9:5064>\n");
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED);
    EXPECT_EQ(EventNames(), std::vector<std::string>{"REMOTE_CONNECT"});
    EXPECT_EQ(FirstLine(LastSent()), "ACK sip:bob@10.0.0.9:5064 SIP/2.0");
}

TEST_F(DialogCallTest, DialogHeaderOnlyWhenItCanBeWritten)
{
    struct Case {
        bool join;
        const char* fromTag;
        const char* toTag;
        bool keep;
        const char* replaces;
        const char* joinHeader;
        bool keepParam;
    } cases[] = {
        {false, "", "tt", false, "", "", false},
        {true, "", "", true, "", "c1", true},
        {true, "ft", "tt", false, "", "c1;to-tag=tt;from-tag=ft", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joinHeader);
        TearDown();
        transport = RecordingTransport();
        SetUp();
        const int id = Reserve();
        const uint32_t result =
            c.join ? set->NewOutgoingCallWithJoin(id, "bob", "bob", "c1", c.fromTag, c.toTag, nullptr, 0, &offer.media,
                                                  1, nullptr, c.keep)
                   : set->NewOutgoingCallWithReplaces(id, "bob", "bob", "c1", c.fromTag, c.toTag, nullptr, 0,
                                                      &offer.media, 1, nullptr);
        ASSERT_EQ(result, NQSIP::kSuccess);
        EXPECT_EQ(Header(LastSent(), "Replaces"), c.replaces);
        EXPECT_EQ(Header(LastSent(), "Join"), c.joinHeader);
        EXPECT_EQ(Contains(Header(LastSent(), "Contact"), "+kelvane-zj-keep-mpro=yes"), c.keepParam);
    }
}

TEST_F(DialogCallTest, OfferVersionFollowsTheCSeq)
{
    for (auto [before, version] : {std::pair{2998, "1000"}, std::pair{2999, "1"}}) {
        SCOPED_TRACE(before);
        const int id = Reserve();
        Line(id)->setOutCSeq(before);
        ASSERT_EQ(set->NewOutgoingCallWithJoin(id, "bob", "bob", "c1", "", "", nullptr, 0, &offer.media, 1, nullptr,
                                               false),
                  NQSIP::kSuccess);
        EXPECT_EQ(OriginVersion(LastSent()), version);
    }
}

TEST_F(DialogCallTest, Refusals)
{
    const int id = Reserve();
    // Line numbers start where the clock puts them, so a fixed number could be the reserved one;
    // the next number is reserved by nobody yet.
    EXPECT_EQ(set->NewOutgoingCallWithReplaces(id + 1, "bob", "bob", "c1", "f", "t", nullptr, 0, nullptr, 0, nullptr),
              LMError(11));
    EXPECT_EQ(set->NewOutgoingCallWithReplaces(id, "", "bob", "c1", "f", "t", nullptr, 0, nullptr, 0, nullptr),
              LMError(13));
    EXPECT_TRUE(transport.sent.empty());
    transport.failOpen = true;
    EXPECT_EQ(set->NewOutgoingCallWithJoin(id, "bob", "bob", "c1", "", "", nullptr, 0, nullptr, 0, nullptr, false),
              LMError(22));
    EXPECT_EQ(Line(id), nullptr);
    transport.failOpen = false;
    const int busy = Reserve();
    ASSERT_EQ(set->NewOutgoingCallWithJoin(busy, "bob", "bob", "c1", "", "", nullptr, 0, nullptr, 0, nullptr, false),
              NQSIP::kSuccess);
    EXPECT_EQ(set->NewOutgoingCallWithJoin(busy, "bob", "bob", "c1", "", "", nullptr, 0, nullptr, 0, nullptr, false),
              LMError(12));
    transport.failSend = true;
    const int lost = Reserve();
    EXPECT_EQ(set->NewOutgoingCallWithReplaces(lost, "bob", "bob", "c1", "f", "t", nullptr, 0, nullptr, 0, nullptr),
              LMError(3));
    EXPECT_EQ(Line(lost), nullptr);
}

} // namespace

// ---- an INVITE that names one of our dialogs in Replaces --------------------------------------

namespace {

class ReplacingInviteTest : public InCallTest {
protected:
    // The report of a new INVITE from `from` whose Replaces names the dialog.
    std::string Replacing(const std::string& callId, const std::string& toTag, const std::string& fromTag,
                          const std::string& from, const std::string& extra = "")
    {
        const std::string n = std::to_string(++m_invites);
        const std::string newCallId = "new-" + n + "@10.0.0.7";
        const std::string sdp = Sdp("1", "");
        auto invite = Receive("INVITE sip:alice@example.com SIP/2.0\n"
                              "Via: SIP/2.0/UDP 10.0.0.7:5060;branch=z9hG4bKnew" + n + "\n"
                              "From: " + from + ";tag=new" + n + "\n"
                              "To: <sip:alice@example.com>\n"
                              "Call-ID: " + newCallId + "\n"
                              "CSeq: 1 INVITE\n"
                              "Contact: <sip:someone@10.0.0.7:5060>\n"
                              "Replaces: " + callId + ";to-tag=" + toTag + ";from-tag=" + fromTag + "\n" + extra +
                              "Content-Type: application/sdp\n"
                              "Content-Length: " + std::to_string(Crlf(sdp).size()) + "\n\n" + sdp);
        EXPECT_TRUE(invite);
        if (!invite)
            return "";
        EXPECT_EQ(set->RequestNewInvite(newCallId.c_str(), invite.get()), NQSIP::kSuccess);
        const auto events = Events();
        return events.empty() ? "" : events.back().payload;
    }
    static bool Authorised(const std::string& payload) { return payload.find("&replacesAuthorised=yes") != std::string::npos; }

private:
    int m_invites = 0;
};

// A confirmed call is named by its own far end (the address's user and host, whatever its display
// name, port or the host's case), by a request referred by that far end, or by anyone else.
TEST_F(ReplacingInviteTest, AConfirmedCallIsReplacedOnlyByItsFarEndOrOneItReferred)
{
    const int id = ConnectIncoming();
    const struct {
        const char* name;
        const char* from;
        const char* extra;
        bool authorised;
    } rows[] = {
        {"a stranger", "<sip:stranger@evil.example>", "", false},
        {"a stranger with the far end's display name", "\"Bob\" <sip:stranger@evil.example>", "", false},
        {"another user of the far end's host", "<sip:bobby@example.com>", "", false},
        {"the far end's user at another host", "<sip:bob@evil.example>", "", false},
        {"referred by another", "<sip:carol@example.com>", "Referred-By: <sip:mallory@example.com>\n", false},
        {"the far end itself", "\"Someone\" <sip:bob@EXAMPLE.com:5070;transport=udp>", "", true},
        {"referred by the far end", "<sip:carol@example.com>", "Referred-By: \"B\" <sip:bob@example.com>\n", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string payload = Replacing("call-1@10.0.0.9", tag, "bob1", row.from, row.extra);
        EXPECT_NE(payload.find("&replacesLineID=" + std::to_string(id)), std::string::npos) << payload;
        EXPECT_EQ(Authorised(payload), row.authorised) << payload;
        EXPECT_EQ(Line(id)->mLineState, LINESTATE_CONNECTED) << "the named call is left to the application";
    }
}

// On a call we placed, the far end is the To of our INVITE: our own address proves nothing. An early
// dialog keeps the rules of the match.
TEST_F(ReplacingInviteTest, OurCallsFarEndIsItsToAndAnEarlyDialogNeedsNoProof)
{
    const int placed = ConnectOutgoing();
    CSessionContext* line = Line(placed);
    const std::string callId = line->mCallId.GetBuf(), local = line->mLocalTag.GetBuf();
    EXPECT_FALSE(Authorised(Replacing(callId, local, "bobtag", "<sip:alice@example.com>")));
    EXPECT_TRUE(Authorised(Replacing(callId, local, "bobtag", "<sip:bob@proxy.example.com>")));

    const int id = Reserve();
    AudioOffer offer;
    ASSERT_EQ(set->NewOutgoingCall(id, "carol", &offer.media, 1, nullptr, 0, -1, nullptr, nullptr, nullptr, 0, 0, false,
                                   false, nullptr, false, false),
              NQSIP::kSuccess);
    Respond(id, 180, "Ringing", "", "Contact: <sip:carol@10.0.0.9:5064>\n");
    Events();
    ASSERT_EQ(Line(id)->mLineState, LINESTATE_OUTBOUNDNEGOTIATION_PRRESP_RECVD);
    EXPECT_TRUE(Authorised(Replacing(Line(id)->mCallId.GetBuf(), Line(id)->mLocalTag.GetBuf(), "bobtag",
                                     "<sip:stranger@evil.example>")));
}

// An attended transfer this side runs names the dialog: the consultation call of our REFER with
// Replaces while that REFER runs (not once it is refused), and the call a REFER with Replaces came
// in on.
TEST_F(ReplacingInviteTest, ADialogOfAnAttendedTransferWeRunNeedsNoOtherProof)
{
    const int transferee = ConnectIncoming();
    const int consultation = ConnectOutgoing();
    CSessionContext* line = Line(consultation);
    const std::string callId = line->mCallId.GetBuf(), local = line->mLocalTag.GetBuf();
    const char* stranger = "<sip:stranger@evil.example>";
    EXPECT_FALSE(Authorised(Replacing(callId, local, "bobtag", stranger)));
    ASSERT_EQ(set->AttendedTransfer(transferee, consultation, false), NQSIP::kSuccess);
    Events();
    EXPECT_TRUE(Authorised(Replacing(callId, local, "bobtag", stranger)));
    // The call our REFER went out on is not the dialog it names.
    EXPECT_FALSE(Authorised(Replacing("call-1@10.0.0.9", tag, "bob1", stranger)));
    auto refused = Receive(Reply(LastMethod("REFER"), 603, "Decline", ""));
    ASSERT_TRUE(refused);
    set->ReferResponse(refused.get(), transferee, 603, "Decline");
    Events();
    EXPECT_FALSE(Authorised(Replacing(callId, local, "bobtag", stranger)));

    // The far end refers the call itself to a target with Replaces: while its answer is awaited.
    auto refer = Receive(PeerRequest("REFER", 2, "", "Refer-To: <sip:carol@pbx?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>\n"));
    ASSERT_EQ(set->RequestReferInDialog(transferee, refer.get()), NQSIP::kSuccess);
    Events();
    EXPECT_TRUE(Authorised(Replacing("call-1@10.0.0.9", tag, "bob1", stranger)));
}

} // namespace
