// URIs, addresses, generic parameters and network addresses.
#include <gtest/gtest.h>

#include <string>

#include "SipTestUtil.h"
#include "com/kelvane/sip/headers/URI.h"
#include "com/kelvane/sip/parser/Parser.h"

using namespace com::kelvane::sip;
using siptest::orNull;
using siptest::text;

namespace {
// Rebuilding goes through a fresh Builder, and the result is an owned std::string, so it outlives
// the local Builder and tests can compare whole strings.
std::string buildUri(URI const& u) {
    Builder b;
    u.Build(b);
    return text(b);
}
// Gives the canonical form of an address, which need not match the input: a display name comes
// back in quotes and the URI in angle brackets, so Alice Smith <sip:a@b> is written as "Alice
// Smith" <sip:a@b>.
std::string buildAddr(Address const& a) {
    Builder b;
    a.Build(b);
    return text(b);
}
} // namespace

// Parse then rebuild; the rebuilt text shows the order of known parameters.
TEST(Uri, ParseAndRebuild) {
    // A row with a null out is a refused input, where only the result is checked. In the long row
    // foo, ttl, lr and transport come back as transport, lr, ttl and then foo, since known
    // parameters are written in a fixed order ahead of generic ones. The row with user=ip loses
    // that parameter on rebuild, while phone and dialstring are written back. A blank ends the
    // URI, so " SIP/2.0" is not part of the header x=y.
    struct Case {
        char const* in;
        int result;
        char const* out;
    } cases[] = {
        {"sip:alice@atlanta.com", 1, "sip:alice@atlanta.com"},
        {"SIP:alice@atlanta.com:5070;lr", 1, "sip:alice@atlanta.com:5070;lr"},
        {"sips:bob:pw@[2001:db8::1]:5061", 1, "sips:bob:pw@[2001:db8::1]:5061"},
        {"sip:u:p@h:5061;foo=Bar;ttl=5;lr;transport=TLS?subject=x&priority=y", 1,
         "sip:u:p@h:5061;transport=tls;lr;ttl=5;foo=Bar?subject=x&priority=y"},
        {"sip:host:5060;user=phone", 1, "sip:host:5060;user=phone"},
        {"sip:host;user=ip", 1, "sip:host"},
        {"sip:host;user=dialstring", 1, "sip:host;user=dialstring"},
        {"sip:%61lice@h", 1, "sip:%61lice@h"},
        {"sip:h;maddr=239.255.255.1;method=INVITE;uui=00ab", 1, "sip:h;method=INVITE;maddr=239.255.255.1;uui=00ab"},
        {"sip:h;+u.ecma-international.org/ecma355/new_sdp_by_ingress;+kv-ouri=o", 1,
         "sip:h;+u.ecma-international.org/ecma355/new_sdp_by_ingress;+kv-ouri=o"},
        {"tel:+1-555-0100;phone-context=example.com", 1, "tel:+1-555-0100;phone-context=example.com"},
        {"http://www.example.com/x", 1, "http://www.example.com/x"},
        {"HTTPS://h.example:8443/a/b?c=d&e=f#top", 1, "https://h.example:8443/a/b?c=d&e=f#top"},
        {"ftp://files.example.com/pub/card.vcf", 1, "ftp://files.example.com/pub/card.vcf"},
        {"mailto:bob@example.org?subject=hi", 1, "mailto:bob@example.org?subject=hi"},
        {"data:,hello", 1, "data:,hello"},
        {"xmpp:juliet@example.com/balcony", 1, "xmpp:juliet@example.com/balcony"},
        {"im:alice@example.com", 1, "im:alice@example.com"},
        {"mailto:bob@example.org;x=1", 1, "mailto:bob@example.org;x=1"},
        {"cid:abc@host", 1, "cid:abc@host"},
        {"sip:h?x=y SIP/2.0", 1, "sip:h?x=y"},
        {"sip:", 0, nullptr},
        {"sip:-bad", 0, nullptr},
        {"sip:h:70000", 0, nullptr},
        {"sip:h;ttl=40000", 0, nullptr},
    };
    for (auto const& c : cases) {
        // Store and URI are new for each row, so nothing from an earlier row can make a later one
        // pass.
        TStore<512> store;
        URI u(&store);
        EXPECT_EQ(u.setURI(c.in), c.result) << c.in;
        if (c.out) {
        EXPECT_EQ(buildUri(u), c.out) << c.in;
    }
    }
}

TEST(Uri, FieldsOfASipUri) {
    TStore<512> store;
    URI u(&store);
    // Known parameters go to fields of their own: transport, lr and ttl leave only foo in the
    // generic list, which is why the count below is 1 and not 4.
    ASSERT_EQ(u.setURI("sip:user:secret@host.example:5061;transport=TLS;lr;foo=Bar;ttl=5?subject=x&priority=y"), 1);
    EXPECT_EQ(orNull(u.getUser()), "user");
    EXPECT_EQ(orNull(u.getPassword()), "secret");
    EXPECT_EQ(orNull(u.getHost()), "host.example");
    EXPECT_EQ(u.getPort(), 5061);
    EXPECT_EQ((int)u.getTransport(), (int)Transport::TLS);
    EXPECT_TRUE(u.hasLrParam());
    EXPECT_EQ(u.getTtl(), 5);
    EXPECT_EQ(u.getCount(), 1);
    EXPECT_EQ(orNull(u.getParameter("foo")), "Bar");
    EXPECT_EQ(u.getHeaderCount(), 2);
    // The header part is kept as one text without its '?', although its two pairs are counted.
    EXPECT_EQ(orNull(u.getHeaders()), "subject=x&priority=y");
    EXPECT_EQ(u.getHostType(), NetAddress::DOMAIN);
    EXPECT_TRUE(u.isSipURI());

    // A second URI can draw on the same store while the first is still in use.
    URI tel(&store);
    ASSERT_EQ(tel.setURI("tel:+1-555-0100;phone-context=example.com"), 1);
    EXPECT_EQ(orNull(tel.getPhoneNumber()), "+1-555-0100");
    EXPECT_EQ(orNull(tel.getParameter("phone-context")), "example.com");
    PhoneNumber n;
    EXPECT_EQ(tel.getPhoneNumber(n), 1);
    // Only the digits of +1-555-0100 are counted, 1 and 555 and 0100, which makes 8; the plus and
    // the dashes are not.
    EXPECT_EQ(n.getCount(), 8);
}

// A URI that does not read as user, host and parameters is kept as written: its
// fields stay empty and a parameter-like tail is not taken from it.
TEST(Uri, AbsoluteUriKeptWhole) {
    TStore<512> store;
    URI u(&store);
    ASSERT_EQ(u.setURI("http://www.example.com/ring.wav;x=1"), 1);
    EXPECT_EQ((int)u.getSchemeType(), (int)Scheme::HTTP);
    // The kept text starts right after the colon, so it includes the two slashes and the ;x=1 that
    // would otherwise be a parameter.
    EXPECT_EQ(orNull(u.getTextAfterScheme()), "//www.example.com/ring.wav;x=1");
    EXPECT_EQ(u.getCount(), 0);
    // orNull turns a null slice into "<null>", which keeps a missing field distinct from an empty
    // one.
    EXPECT_EQ(orNull(u.getHost()), "<null>");

    URI ftp(&store);
    ASSERT_EQ(ftp.setURI("ftp://user@files.example.com/pub;type=a"), 1);
    EXPECT_EQ(orNull(ftp.getSchemeText()), "ftp");
    // The '@' in an absolute URI must not be read as the end of a user part.
    EXPECT_EQ(orNull(ftp.getUser()), "<null>");
    EXPECT_EQ(ftp.getCount(), 0);
    EXPECT_EQ(buildUri(ftp), "ftp://user@files.example.com/pub;type=a");

    // Copies into another store keep the text.
    TStore<512> other;
    URI copy(&other);
    ASSERT_EQ(copy.Copy(ftp), 1);
    // toString() gives pointers here, so this compares addresses: the copy must hold its own text
    // in the other store and not point into the source's.
    EXPECT_NE(copy.getTextAfterScheme().toString(), ftp.getTextAfterScheme().toString());
    EXPECT_EQ(buildUri(copy), "ftp://user@files.example.com/pub;type=a");

    // A URI that reads whole keeps its fields, and a re-parse drops the kept text.
    URI mail(&store);
    // This first parse matters: it leaves kept text behind, so the null check below proves that
    // the second parse cleared it. On a new URI that check would pass without proving anything.
    ASSERT_EQ(mail.setURI("http://h/x"), 1);
    ASSERT_EQ(mail.setURI("mailto:bob@example.org;x=1"), 1);
    EXPECT_EQ(orNull(mail.getTextAfterScheme()), "<null>");
    EXPECT_EQ(orNull(mail.getHost()), "example.org");
    EXPECT_EQ(orNull(mail.getParameter("x")), "1");
}

// A scheme the stack does not know keeps its own text when the URI is rebuilt.
TEST(Uri, UnknownSchemeKeepsItsText) {
    TStore<512> store;
    URI u(&store);
    ASSERT_EQ(u.setURI("xmpp:juliet@example.com"), 1);
    // The enum value cannot tell one unknown scheme from another, so a rebuild depends on the
    // saved scheme text.
    EXPECT_EQ((int)u.getSchemeType(), (int)Scheme::UNKNOWN);
    EXPECT_EQ(orNull(u.getSchemeText()), "xmpp");
    EXPECT_EQ(buildUri(u), "xmpp:juliet@example.com");
    URI copy(&store);
    // Assignment has to carry the scheme text along with the enum value, or the copy could not
    // write "xmpp".
    copy = u;
    EXPECT_EQ(buildUri(copy), "xmpp:juliet@example.com");
}

TEST(Uri, GenericParametersGrowAndCopy) {
    // The capture is set up before the calls under test, so that the message from the failing Copy
    // below is seen.
    siptest::LogCapture log;
    TStore<512> store;
    URI u(&store);
    ASSERT_EQ(u.setURI("sip:h;a=1;b=2;c=3"), 1);
    EXPECT_EQ(u.getCount(), 3);
    // Count and capacity differ: three parameters sit in an array with room for four.
    EXPECT_EQ(u.getArray().getMaxCount(), 4);
    // Setting a name that is present replaces its value in place. The rebuild below shows a single
    // b, now 22, still ahead of c.
    EXPECT_EQ(u.setParameter("b", "22"), 1);
    EXPECT_EQ(u.setParameter("transport", "tcp"), 1);  // reaches the known field
    EXPECT_EQ((int)u.getTransport(), (int)Transport::TCP);
    EXPECT_EQ(u.removeParameter("a"), 1);
    // Transport was set last but is written first, because it is a known field; the generic
    // parameters keep their order after a is removed.
    EXPECT_EQ(buildUri(u), "sip:h;transport=tcp;b=22;c=3");

    // Copied text needs a store to live in. Without one, Copy returns 0 and logs instead of
    // sharing the source's text.
    URI noStore;
    EXPECT_EQ(noStore.Copy(u), 0);
    EXPECT_TRUE(log.contains("URI::Copy|STORE IS NULL"));

    TStore<512> other;
    URI inOther(&other);
    ASSERT_EQ(inOther.Copy(u), 1);
    // Different addresses but equal rebuilt text show a deep copy.
    EXPECT_NE(inOther.getHost().toString(), u.getHost().toString());
    EXPECT_EQ(buildUri(inOther), buildUri(u));
}

TEST(Uri, FeatureUrn) {
    TStore<512> store;
    Address a(&store);
    Parser p("<urn:feature:pickup;target=sip:bob@example.com;x=1>");
    ASSERT_EQ(a.Parse(p), 1);
    EXPECT_EQ((int)a.getSchemeType(), (int)Scheme::URN);
    EXPECT_EQ(orNull(a.getUrnFeature()), "pickup");
    EXPECT_EQ(orNull(a.getUrnTarget()), "bob@example.com");
    EXPECT_EQ(orNull(a.getParameter("x")), "1");
    // The parser must also have consumed the closing '>', leaving nothing for a caller to skip.
    EXPECT_TRUE(p.AtEnd());

    // What is written reads back the same: the target keeps its scheme, whichever part ends it.
    for (char const* in : {"<urn:feature:pickup;target=sip:bob@example.com;x=1>",
                           "<urn:feature:pickup;target=sips:bob@example.com>",
                           "<urn:feature:pickup;target=sip:example=.com;x=0?h=v>",
                           // A '?' before the first ';' ends the target.
                           "<urn:feature:pickup;target=sip:a?;m=>", "<urn:feature:pickup;target=sip:example=.cox?=;m0h=>"}) {
        // Each input is parsed, written, parsed and written again. The second text is compared
        // with the first one written and not with the input, so the check is that writing is
        // stable.
        Address first(&store);
        Parser r(in);
        ASSERT_EQ(first.Parse(r), 1) << in;
        const std::string written = buildAddr(first);
        // Searching for "target=sip" covers sips as well, since that begins with the same letters.
        EXPECT_NE(written.find("target=sip"), std::string::npos) << written;
        Address again(&store);
        Parser q(written.c_str());
        ASSERT_EQ(again.Parse(q), 1) << written;
        EXPECT_EQ(buildAddr(again), written);
        EXPECT_EQ(orNull(again.getUrnTarget()), orNull(first.getUrnTarget()));
    }
    // A target without a scheme of its own (an empty one too) would be written as a URN that
    // reads otherwise: the URN is kept as written.
    for (char const* in : {"<urn:feature:pickup;target=?sip:a;x=5?h=v>", "<urn:feature:pickup;target=;x=sip:a>",
                           "<urn:feature:pickup;target=?sip:a>", "<urn:feature:pickup;target=ex?psai:mple=.com;x=5?h=v>",
                           "<urn:feature:pickup;target=ex;x=a:b>"}) {
        Address a(&store);
        Parser r(in);
        ASSERT_EQ(a.Parse(r), 1) << in;
        // The input itself is the expected text here, character for character, and the null target
        // shows that the URN was not split into parts.
        EXPECT_EQ(buildAddr(a), in);
        EXPECT_TRUE(a.getUrnTarget().isNull()) << in;
    }

    // Bytes that no URN holds end it, so the address around it does not close.
    for (char const* bad : {"<urn:feature:pickup;target=sip:b\x01c>", "<urn:feature:pickup;target=sip:b c>"}) {
        // A control byte in the first row and a blank in the second stop the URN short of its '>',
        // and Parse then returns 0.
        Address broken(&store);
        Parser r(bad);
        EXPECT_EQ(broken.Parse(r), 0) << bad;
    }

    Address other(&store);
    Parser q("<urn:service:sos>");
    EXPECT_EQ(other.Parse(q), 1);  // not a feature URN: kept as the bare scheme
}

TEST(Address, Forms) {
    // In display, "" means the address must have no name, while null means the name is not
    // checked. Without angle brackets ;tag=x stays with the URI, but after a closing '>' it is
    // left out of the address. Escapes inside a quoted name are kept as they stand, so the
    // backslashes show up in the display name too. A name with no URI after it is refused.
    struct Case {
        char const* in;
        int result;
        char const* out;
        char const* display;
    } cases[] = {
        {"\"Bob \\\"B\\\"\" <sip:bob@biloxi.com>;tag=1", 1, "\"Bob \\\"B\\\"\" <sip:bob@biloxi.com>", "Bob \\\"B\\\""},
        {"Alice Smith <sip:alice@atlanta.com>", 1, "\"Alice Smith\" <sip:alice@atlanta.com>", "Alice Smith"},
        {"sip:carol@chicago.com;tag=x", 1, "<sip:carol@chicago.com;tag=x>", ""},
        {"<sip:x@y", 0, nullptr, nullptr},
        {"\"only name\"", 0, nullptr, nullptr},
        {"Just Name", 0, nullptr, nullptr},
        {"1234 <sip:x@y>", 1, "\"1234\" <sip:x@y>", "1234"},
        {"<http://example.com/a>", 1, "<http://example.com/a>", ""},
        {"<https://example.com/a?b=c >", 1, "<https://example.com/a?b=c>", ""},
        {"\"Web\" <ftp://example.com/f.txt>", 1, "\"Web\" <ftp://example.com/f.txt>", "Web"},
    };
    for (auto const& c : cases) {
        TStore<512> store;
        Address a(&store);
        Parser p(c.in);
        EXPECT_EQ(a.ParseNameOrAddress(p), c.result) << c.in;
        if (c.out) {
        EXPECT_EQ(buildAddr(a), c.out) << c.in;
    }
        if (c.display && c.result) {
        // A null display name is mapped to "" because orNull would give "<null>", which would not
        // match the table.
        EXPECT_EQ(a.getDisplayName().isNull() ? "" : orNull(a.getDisplayName()), c.display) << c.in;
    }
    }
    TStore<512> s;
    Address a(&s), b(&s);
    // The users differ and so does the letter case of the hosts, yet the two addresses must
    // compare equal.
    a.setURI("sip:x@Host.Example");
    b.setURI("sip:y@host.example");
    EXPECT_TRUE(a == b);
}

TEST(NetAddress, Hosts) {
    siptest::LogCapture log;
    // The sdp flag is passed on to Parse; the rows that set it hold a bare IPv6 address without
    // brackets and an IPv4 address with a /127 tail, which is not kept. In host_name the
    // underscore ends the host, and the parse still succeeds with "host".
    struct Case {
        char const* in;
        int sdp;
        int result;
        NetAddress::Type type;
        char const* host;
        long port;
        char const* out;
    } cases[] = {
        {"[::1]:5061", 0, 1, NetAddress::IPV6, "::1", 5061, "[::1]:5061"},
        // A reference must be closed and hold an IPv6 address.
        {"[fe80::1", 0, 0, NetAddress::NOT_PARSED, nullptr, 0, nullptr},
        {"[h.example]:5060", 0, 0, NetAddress::NOT_PARSED, nullptr, 0, nullptr},
        {"[::ffff:192.0.2.1]", 0, 1, NetAddress::IPV6, "::ffff:192.0.2.1", 0, "[::ffff:192.0.2.1]"},
        {"10.0.0.1:5060", 0, 1, NetAddress::IPV4, "10.0.0.1", 5060, "10.0.0.1:5060"},
        {"host-1.example.com", 0, 1, NetAddress::DOMAIN, "host-1.example.com", 0, "host-1.example.com"},
        {"-host", 0, 0, NetAddress::NOT_PARSED, nullptr, 0, nullptr},
        {"host_name", 0, 1, NetAddress::DOMAIN, "host", 0, "host"},
        {"h:70000", 0, 0, NetAddress::DOMAIN, "h", 0, nullptr},
        {"h:65535", 0, 1, NetAddress::DOMAIN, "h", 65535, "h:65535"},
        {"fe80::1", 1, 1, NetAddress::IPV6, "fe80::1", 0, "[fe80::1]"},
        {"192.0.2.5/127", 1, 1, NetAddress::IPV4, "192.0.2.5", 0, "192.0.2.5"},
    };
    for (auto const& c : cases) {
        TStore<256> store;
        NetAddress a(&store);
        Parser p(c.in);
        EXPECT_EQ(a.Parse(p, c.sdp), c.result) << c.in;
        // Type and port are checked for refused rows too. For h:70000 the host has already been
        // read, so the type is DOMAIN and the host is h, but the port stays 0 and the result is 0.
        EXPECT_EQ(a.getHostType(), c.type) << c.in;
        if (c.host) {
        EXPECT_EQ(orNull(a.getHost()), c.host) << c.in;
    }
        EXPECT_EQ(a.getPort(), c.port) << c.in;
        if (c.out) {
            Builder b;
            a.Build(b);
            EXPECT_EQ(text(b), c.out) << c.in;
        }
    }
    // The message can be looked for after the loop because one capture spans all rows; [fe80::1 is
    // the row whose bracket never closes.
    EXPECT_TRUE(log.contains("Closing ']' on Host IPv6 reference address"));

    // From here on this local hides the text() helper, so code that needs the helper must come
    // earlier.
    char const* text = "plain.host";
    NetAddress noStore(text, 5060, Transport(Transport::UDP), nullptr);
    // Both sides are char const*, so this compares addresses. With a null store the object refers
    // to the caller's own characters, which must therefore outlive it.
    EXPECT_EQ(noStore.getHost().toString(), text);
    int ctx = 1;
    noStore.setApplicationData(&ctx);
    // The order is ToWire, then FromWire. After the pair the host is at the same address as
    // before, but the application data, set to a non-null pointer above, has become null.
    noStore.ToWire();
    noStore.FromWire();
    EXPECT_EQ(noStore.getApplicationData(), nullptr);
    EXPECT_EQ(noStore.getHost().toString(), text);
}
