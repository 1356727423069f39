// Address texts split, completed, compared and written back.
#include <gtest/gtest.h>

#include <string>

#include "external/nqsip/Source/Utilities/SipAddress.h"
#include "StringSupport.h"

using nqsiptest::S;

// Free address functions run over tables of input and expected parts, while CSipAddress is filled
// by Initialize or its setters and judged by its getters and the text GetUrl writes. Output
// strings, and in places the address itself, are reused from one check to the next, so the order
// of statements matters. Address types appear as bare numbers, of which 1 is sip, 2 is sips and 4
// is tel.
TEST(SipAddressSplit, Table) {
    struct Row {
        const char* text;
        int type;
        const char* user;
        const char* host;
        int port;
        const char* params;
    };
    // Only types 1 and 2 are taken apart; the other schemes return their type with empty parts and
    // port 0. In abc:def the first word is read as a host and not as a scheme, and def, being no
    // number, is dropped. Port 99999 is above 65535 and comes back as 0 too. The split keeps the
    // case of the host, as in PBX.
    const Row rows[] = {
        {"alice@pbx", 1, "alice", "pbx", 0, ""},
        {"pbx:5070", 1, "", "pbx", 5070, ""},
        {"sips:bob@PBX;transport=tls", 2, "bob", "PBX", 0, "transport=tls"},
        {"SIP:Carol@h.example:5062;a=b;c?X=y", 1, "Carol", "h.example", 5062, "a=b;c?X=y"},
        {"abc:def", 1, "", "abc", 0, ""},
        {"tel:+15551234", 4, "", "", 0, ""},
        {"vorkl:someone", 5, "", "", 0, ""},
        {"http://x/y", 3, "", "", 0, ""},
        {"https://x/y", 7, "", "", 0, ""},
        {"mailto:a@b", 6, "", "", 0, ""},
        {"   ", 0, "", "", 0, ""},
        {"sip:a@h:99999", 1, "a", "h", 0, ""},
        {"sip:a@h x y", 1, "a", "h", 0, ""},
        // An IPv6 reference keeps its colons and brackets; the port follows the bracket.
        {"sip:1003@[::1]:5099", 1, "1003", "[::1]", 5099, ""},
        {"sips:b@[2001:db8::1];transport=tls", 2, "b", "[2001:db8::1]", 0, "transport=tls"},
        {"[::1]:5070", 1, "", "[::1]", 5070, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        NQSIP::CStr user, host, params;
        // Starts at -1, so an expected 0 proves that the function wrote the port.
        int port = -1;
        EXPECT_EQ(DeconstructSipURL(r.text, user, host, port, params), r.type);
        EXPECT_EQ(S(user), r.user);
        EXPECT_EQ(S(host), r.host);
        EXPECT_EQ(port, r.port);
        EXPECT_EQ(S(params), r.params);
    }
    NQSIP::CStr u, h;
    EXPECT_EQ(DeconstructSipURL(nullptr, u, h), 0);
    // Written back whole: what a To header of a call to an IPv6 host carries.
    CSipAddress v6;
    v6.Initialize("sip:1003@[::1]:5099");
    NQSIP::CStr url;
    ASSERT_TRUE(v6.GetUrl(url, 1));
    EXPECT_EQ(S(url), "sip:1003@[::1]:5099");
}

TEST(SipAddressRecord, InitializeAndWriteBack) {
    CSipAddress a;
    // The host is lower-cased but the user keeps its case, because SIP compares user names case by
    // case. The part after the question mark is a header, so it does not count among the two
    // parameters.
    EXPECT_EQ(a.Initialize("sip:Alice@PBX.Example:5070;transport=tcp;lr?Replaces=x"), 1);
    EXPECT_STREQ(a.GetUser(), "Alice");
    EXPECT_STREQ(a.GetHost(), "pbx.example");
    EXPECT_EQ(a.GetNumParams(), 2);
    // Transports are numbers: 313 is TCP, 414 is UDP, and 0 means that the address names none.
    EXPECT_EQ(a.GetTransport(), 313);
    NQSIP::CStr out;
    // The second argument sets how much is written: 0 gives user and host, 1 adds the port and 2
    // adds the parameters.
    ASSERT_TRUE(a.GetUrl(out, 0));
    EXPECT_EQ(S(out), "sip:Alice@pbx.example");
    ASSERT_TRUE(a.GetUrl(out, 1));
    EXPECT_EQ(S(out), "sip:Alice@pbx.example:5070");
    ASSERT_TRUE(a.GetUrl(out, 2));
    EXPECT_EQ(S(out), "sip:Alice@pbx.example:5070;transport=tcp;lr");

    // Parameters keep the case they were received in; lookups are lower-case.
    CSipAddress b;
    b.Initialize("sip:b@h;Transport=TCP");
    NQSIP::CStr v;
    EXPECT_FALSE(b.GetParam("transport", v));
    EXPECT_EQ(b.GetTransport(), 0);
    // The lower-case lookup does not see Transport=TCP, so this adds a second parameter beside it
    // and the written text carries both.
    EXPECT_TRUE(b.SetTransport(313));
    EXPECT_EQ(b.GetTransport(), 313);
    b.GetUrl(out, 2);
    EXPECT_EQ(S(out), "sip:b@h;Transport=TCP;transport=tcp");
    EXPECT_FALSE(b.SetParam("transport", "udp"));  // replaced, not added
    EXPECT_EQ(b.GetTransport(), 414);
    EXPECT_TRUE(b.SetTransport(0));
    EXPECT_EQ(b.GetTransport(), 0);

    // Other schemes are kept whole and written back unchanged.
    CSipAddress t;
    EXPECT_EQ(t.Initialize("tel:+1-555-1234;phone-context=x"), 4);
    EXPECT_STREQ(t.GetUser(), "");
    ASSERT_TRUE(t.GetUrl(out, 2));
    EXPECT_EQ(S(out), "tel:+1-555-1234;phone-context=x");

    // Blank text: type 1, nothing to write.
    CSipAddress e;
    EXPECT_EQ(e.Initialize(""), 1);
    EXPECT_FALSE(e.GetUrl(out, 2));
    EXPECT_EQ(S(out), "");

    // User and host given apart; a user without a host writes the user alone.
    CSipAddress p;
    EXPECT_EQ(p.Initialize("1234", "sips:GW.example:5061"), 2);
    p.GetUrl(out, 1);
    EXPECT_EQ(S(out), "sips:1234@gw.example:5061");
    CSipAddress q;
    // Unlike blank text above, two nulls leave the type at 0, so it is set by hand before writing.
    EXPECT_EQ(q.Initialize(nullptr, nullptr), 0);
    q.SetUrlType(1);
    q.SetUser("solo");
    q.GetUrl(out, 1);
    EXPECT_EQ(S(out), "sip:solo");

    // maddr wins over the host.
    CSipAddress m;
    m.Initialize("sip:x@host;maddr=10.0.0.9");
    m.GetIPAddress(out);
    EXPECT_EQ(S(out), "10.0.0.9");
    // Null takes the maddr away again, and the host shows through.
    m.SetIPAddress(nullptr);
    m.GetIPAddress(out);
    EXPECT_EQ(S(out), "host");
}

TEST(SipAddressRecord, HeadersComeBackNewestFirst) {
    CSipAddress a;
    EXPECT_TRUE(a.SetHeader("A=1"));
    EXPECT_TRUE(a.SetHeader("B=2"));
    EXPECT_FALSE(a.SetHeader(nullptr));
    NQSIP::CStr out;
    EXPECT_TRUE(a.RemoveHeader(out));
    EXPECT_EQ(S(out), "B=2");
    EXPECT_TRUE(a.RemoveHeader(out));
    EXPECT_EQ(S(out), "A=1");
    // With nothing left the call also empties its output, so the earlier "A=1" cannot pass for a
    // result.
    EXPECT_FALSE(a.RemoveHeader(out));
    EXPECT_EQ(S(out), "");
    // Set as IsFocus and found as isfocus, where the URI parameter Transport above was not found
    // as transport.
    EXPECT_TRUE(a.SetHeaderParam("IsFocus", "1"));
    NQSIP::CStr v;
    EXPECT_TRUE(a.GetHeaderParam("isfocus", v));
    EXPECT_EQ(S(v), "1");
}

TEST(SipAddressHelpers, NormalizeMatchAndIp) {
    struct N {
        const char* in;
        const char* host;
        int port;
        const char* scheme;
        int result;
        const char* out;
    };
    // Host, port and scheme are defaults that fill gaps: 1234 becomes a user at the given host,
    // while Host.Lan:5070 is a host already and keeps its own port over 5060. Parameters of a
    // completed text are dropped, as with user=phone. Result 0 marks blank text or a leading
    // blank, and leaves the text as it was.
    const N norm[] = {
        {"1234", "pbx", 0, "sip:", 1, "sip:1234@pbx"},
        {"1234", nullptr, 0, "sip:", 1, "sip:1234"},
        {"Host.Lan:5070", "x", 5060, "sip:", 1, "sip:host.lan:5070"},
        {"bob@h;user=phone", nullptr, 5062, "sip:", 1, "sip:bob@h:5062"},
        {"1234", "PBX", 5080, "sips:", 1, "sips:1234@pbx:5080"},
        {"sip:already@there", "x", 0, "sip:", 1, "sip:already@there"},
        {"  bob", "pbx", 0, "sip:", 0, "  bob"},
        {"", "pbx", 0, "sip:", 0, ""},
    };
    for (const N& n : norm) {
        SCOPED_TRACE(n.in);
        NQSIP::CStr url(n.in);
        EXPECT_EQ(NormalizeURL(url, n.host, n.port, n.scheme), n.result);
        EXPECT_EQ(S(url), n.out);
    }

    struct M {
        const char* a;
        const char* b;
        int match;
    };
    // A missing port counts as the scheme's default, 5060 for sip and 5061 for sips. Host case and
    // parameters are ignored, user case and scheme are not. Two equal tel texts give 0, so this is
    // no general comparison.
    const M matches[] = {
        {"sip:bob@pbx", "sip:bob@pbx:5060", 1}, {"sip:bob@pbx", "bob@PBX:5060;transport=tcp", 1},
        {"sips:bob@pbx", "sip:bob@pbx:5061", 0}, {"sips:bob@pbx", "sips:bob@pbx:5061", 1},
        {"sip:Bob@pbx", "sip:bob@pbx", 0},       {"tel:+1", "tel:+1", 0},
        {"sip:bob@pbx", "", 0},
    };
    for (const M& m : matches) EXPECT_EQ(UrlMatch(m.a, m.b), m.match) << m.a << " / " << m.b;

    const std::pair<const char*, int> ips[] = {
        {"10.0.0.1", 1}, {"10.0.0.1:5060", 1}, {"999.1.1.1", 1}, {"10.0.0", 0},    {"10..0.1", 0},
        {"1.2.3.4.5", 0}, {"1234.1.1.1", 0},   {"1.2.3.", 0},    {"pbx", 0},
    };
    for (auto& ip : ips) EXPECT_EQ(IsIPAddress(ip.first), ip.second) << ip.first;
    EXPECT_EQ(IsIPAddress(nullptr), 0);

    NQSIP::CStr host;
    int port = -1;
    GetAddressAndPort("sips:gw:5061", host, port);
    EXPECT_EQ(S(host), "gw");
    EXPECT_EQ(port, 5061);
    // The port still holds 5061 here, so the 0 below shows that a text without a port clears it.
    GetAddressAndPort("gw", host, port);
    EXPECT_EQ(S(host), "gw");
    EXPECT_EQ(port, 0);
}
