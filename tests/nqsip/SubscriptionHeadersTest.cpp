// Subscription headers, call-server Contact parameters, informational headers and credentials.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "SipTextSupport.h"
#include "StringSupport.h"

using nqsiptest::Has;
using nqsiptest::MessageText;
using nqsiptest::S;
using nqsiptest::ParseSip;

TEST(SubscriptionHeaders, WrittenAndReadBack) {
    CSipMessage m;
    ASSERT_EQ(m.CreateRequest("NOTIFY", "sip:b@x", "c1", "sip:a@x", "sip:b@x", "h", 0, 414, 1), 1);
    m.SetEventName("presence");
    m.SetEventName("");
    m.SetExpiresInfo(3600);
    m.SetExpiresInfo(-5);  // ignored
    EXPECT_EQ(m.SetSubscriptionState("active", 600, "ignored"), 1);
    EXPECT_EQ(m.SetSubscriptionState("", 1, nullptr), 0);
    m.SetUserAgentInfo("Orsavel/1.0");
    std::string t = MessageText(m);
    EXPECT_TRUE(Has(t, "Event: presence")) << t;
    EXPECT_TRUE(Has(t, "Expires: 3600")) << t;
    EXPECT_TRUE(Has(t, "Subscription-State: active;expires=600")) << t;
    EXPECT_TRUE(Has(t, "User-Agent: Orsavel/1.0")) << t;

    auto back = nqsiptest::ParseWire(t);
    ASSERT_TRUE(back);
    NQSIP::CStr v;
    back->GetEventName(v);
    EXPECT_EQ(S(v), "presence");
    int n = -1;
    EXPECT_EQ(back->GetExpiresInfo(n), 1);
    EXPECT_EQ(n, 3600);
    EXPECT_EQ(back->GetMinExpiresInfo(n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(back->GetSubscriptionState(), 1);
    EXPECT_EQ(back->GetSubscriptionStateExpiresParamValue(n), 1);
    EXPECT_EQ(n, 600);
    EXPECT_EQ(back->GetSubscriptionStateParamValue("expires", v), 1);
    EXPECT_EQ(S(v), "600");
    EXPECT_EQ(back->GetSubscriptionStateParamValue("colour", v), 0);

    // Terminated carries the reason and no expires; an unknown state falls back to terminated.
    EXPECT_EQ(m.SetSubscriptionState("terminated", 600, "noresource"), 1);
    t = MessageText(m);
    EXPECT_TRUE(Has(t, "Subscription-State: terminated;reason=noresource")) << t;
    back = nqsiptest::ParseWire(t);
    EXPECT_EQ(back->GetSubscriptionState(), 3);
    EXPECT_EQ(back->GetSubscriptionStateReasonParamValue(), 6);
    EXPECT_EQ(m.SetSubscriptionState("sleeping", 10, nullptr), 1);
    back = nqsiptest::ParseWire(MessageText(m));
    EXPECT_EQ(back->GetSubscriptionState(), 3);
}

// User-Agent = server-val *(LWS server-val), each a product (token ["/" token]) or a comment
// (RFC 3261 section 20.41): the program's name and version, written with a blank at their end,
// leave the header without one.
TEST(SubscriptionHeaders, UserAgentKeepsTheHeaderGrammar) {
    const std::regex grammar(R"(User-Agent: ([!%'*+.0-9A-Z_`a-z~-]+(/[!%'*+.0-9A-Z_`a-z~-]+)?|\([^()\r\n]*\))( ([!%'*+.0-9A-Z_`a-z~-]+(/[!%'*+.0-9A-Z_`a-z~-]+)?|\([^()\r\n]*\)))*\r\n)");
    for (const char* product : {"Orsavel for Linux 5.2 (dev build) ", " Orsavel/1.0\t", "Orsavel/1.0"}) {
        SCOPED_TRACE(product);
        CSipMessage m;
        ASSERT_EQ(m.CreateRequest("OPTIONS", "sip:b@x", "c1", "sip:a@x", "sip:b@x", "h", 0, 414, 1), 1);
        m.SetUserAgentInfo(product);
        const std::string t = MessageText(m);
        const size_t at = t.find("User-Agent:");
        ASSERT_NE(at, std::string::npos) << t;
        const std::string line = t.substr(at, t.find("\r\n", at) + 2 - at);
        EXPECT_TRUE(std::regex_match(line, grammar)) << line;
    }
}

TEST(SubscriptionHeaders, ReceivedInformationalAndCallServerData) {
    auto m = ParseSip("NOTIFY sip:b@x SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:a@x>;tag=1\n"
                      "To: <sip:b@x>;tag=2\nCall-ID: c\nCSeq: 3 NOTIFY\nEvent: presence\n"
                      "Subscription-State: pending;expires=30;retry-after=12\nAccept: application/pidf+xml\n"
                      "Accept: application/xpidf+xml\nServer: Edge/2\nError-Info: <sip:announce@x>\n"
                      "P-Asserted-Identity: \"Desk\" <sip:desk@x>\nMin-Expires: 90\n"
                      "Authorization: Digest username=\"a\", realm=\"r\", nonce=\"n\", uri=\"sip:x\", response=\"0\"\n"
                      "Proxy-Authorization: Digest username=\"a\", realm=\"r\", nonce=\"n\", uri=\"sip:x\", response=\"0\"\n"
                      "Content-Length: 0\n\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetSubscriptionState(), 2);
    int n = 0;
    EXPECT_EQ(m->GetSubscriptionStateRetryAfterParamValue(n), 1);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(m->GetSubscriptionStateReasonParamValue(), 0);
    EXPECT_EQ(m->GetMinExpiresInfo(n), 1);
    EXPECT_EQ(n, 90);
    NQSIP::CStr out("x");
    EXPECT_EQ(m->GetAcceptMediaValues(out), 1);
    EXPECT_EQ(S(out), "x&accept=application/xpidf+xml,application/pidf+xml");
    m->GetInfoFromServerHeader(out);
    EXPECT_EQ(S(out), "Edge/2");
    EXPECT_EQ(m->GetUriFromErrorInfoHdr(out), 1);
    EXPECT_EQ(S(out), "sip:announce@x");
    m->GetDisplayNameFromPAIHeader(out);
    EXPECT_EQ(S(out), "Desk");
    EXPECT_TRUE(m->IncludesAuthenticateHeader(true));
    m->RemoveAuthorizationInfo();
    EXPECT_FALSE(m->IncludesAuthenticateHeader(true));
    EXPECT_FALSE(m->IncludesAuthenticateHeader(false));

    CSipMessage call;
    ASSERT_EQ(call.CreateRequest("INVITE", "sip:b@x", "c2", "sip:a@x", "sip:b@x", "h", 0, 414, 1), 1);
    EXPECT_EQ(call.SetZJLineIdParam(0, "+kelvane-zj-line=3", 0), 0);  // no Contact yet
    call.SetContactInfo(0, "sip:a@10.0.0.1", 0, 414);
    EXPECT_EQ(call.SetZJLineIdParam(0, "+kelvane-zj-line=3", 0), 1);
    EXPECT_EQ(call.SetZJLineIdParam(0, "colour=red", 0), 0);
    EXPECT_EQ(call.SetKeepMProParam(0, "+kelvane-zj-keep-mpro=yes", 0), 1);
    call.AddAdjunctOriginationToContactHeader();
    std::string t = MessageText(call);
    EXPECT_TRUE(Has(t, "+kelvane-zj-line=3")) << t;
    EXPECT_TRUE(Has(t, "+kelvane-zj-keep-mpro")) << t;
    EXPECT_TRUE(Has(t, "adjunct-origination")) << t;
    EXPECT_EQ(call.GetAcceptContactExtendedParameterData(out), 0);
    EXPECT_EQ(call.GetAlertInfoParameterData(out), 0);
}
