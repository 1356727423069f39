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
