// Line sets: calls that replace or join a dialog, and the splitters for the dialog values of
// received REFERs.

#include "LineSetMediaSupport.h"

using namespace nqsiptest;

namespace {


std::string S(const NQSIP::CStr& text) { return text.GetBuf() ? text.GetBuf() : ""; }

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
