// Header families on the wire: each value read from a header line and written back,
// with the fields the line library reads.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "MessageTestUtil.h"

using namespace com::kelvane::sip;
using namespace siptest;

namespace {

// Parses one header line inside a minimal request; returns the parse result.
int parseLine(Message& aMessage, std::string const& aLine) {
    // The start line here must be one the parser accepts, so that a result of 0 can be laid to the
    // header under test. Two CR LF follow aLine: the first ends the header, the second the head. A
    // caller that wants several headers joins them with "\r\n" itself and leaves the last one
    // open.
    return parse(aMessage, "OPTIONS sip:a@b SIP/2.0\r\n" + aLine + "\r\n\r\n");
}

// The header lines of a built message (between the start line and Content-Length),
// with "\n" for each CR LF.
std::string headerLines(Message& aMessage) {
    // Works on built text, so the message needs a valid start line first: tests that make a
    // message by hand set a method and a request URI before they call this.
    std::string out = build(aMessage);
    // The first CR LF ends the start line; adding 2 steps over it, so the text begins at the first
    // header name.
    size_t start = out.find("\r\n") + 2;
    // The search takes the first match, so a header value that itself held "Content-Length:" would
    // cut the result short. That line is left out because its padded number would otherwise have
    // to stand in every expected text.
    size_t end = out.find("Content-Length:");
    std::string lines = out.substr(start, end - start);
    std::string plain;
    // Dropping the CR lets the expected strings end their lines with a plain "\n".
    for (char c : lines)
        if (c != '\r') plain += c;
    return plain;
}

// A null expected text suits a value that comes back as one identical line. A comma list that is
// split into several lines has to spell them out.
struct RoundTrip {
    char const* line;      // as received
    char const* expected;  // as written back ("\n" ends each line); null: same as received
};

// An ASSERT in a helper returns from the helper alone: the first line that fails to parse ends the
// remaining cases here, while the calling test goes on with what follows its call.
void checkRoundTrips(RoundTrip const* aCases, size_t aCount) {
    for (size_t i = 0; i < aCount; ++i) {
        RoundTrip const& c = aCases[i];
        SCOPED_TRACE(c.line);
        // A new message for each case; headers of one type pile up in a list, so a shared message
        // would carry lines over from the case before.
        Message m;
        ASSERT_EQ(parseLine(m, c.line), 2);
        // For the case {"Expires: 3600", nullptr} this gives "Expires: 3600\n": the line as
        // received plus the line end that headerLines leaves on each header.
        std::string want = c.expected ? c.expected : std::string(c.line) + "\n";
        std::string once = headerLines(m);
        EXPECT_EQ(once, want);
        // What is written reads back to the same text.
        std::string line = once.substr(0, once.find('\n'));
        // Just the first written line is read back. For "Route:
        // <sip:p1.example.com;lr>;a=1\nRoute: <sip:p2.example.com;lr>\n" the second pass covers
        // the p1 line and leaves p2 to the comparison above.
        Message again;
        ASSERT_EQ(parseLine(again, line), 2);
        // One character more than the line is compared, so the "\n" must follow at once. Without
        // it a parameter added at the end of the line on the second writing would go unnoticed.
        EXPECT_EQ(headerLines(again).substr(0, line.size() + 1), line + "\n");
    }
}

} // namespace

TEST(Headers2, NameAddressRoundTrips) {
    // The expected texts fix the written form: display names in quotes, addresses in angle
    // brackets, the tag ahead of other parameters, and one line per element of a comma list.
    // Diversion has its own fixed order of reason, counter, limit, privacy and screen, whatever
    // the order received.
    RoundTrip const cases[] = {
        {"From: \"Alice\" <sip:alice@atlanta.com>;x=1;tag=88", "From: \"Alice\" <sip:alice@atlanta.com>;tag=88;x=1\n"},
        {"To: Bob <sip:bob@biloxi.com>;tagx=7", "To: \"Bob\" <sip:bob@biloxi.com>;tag=7\n"},
        {"From: sip:alice@atlanta.com;tag=99", "From: <sip:alice@atlanta.com>;tag=99\n"},
        {"Route: <sip:p1.example.com;lr>;a=1, <sip:p2.example.com;lr>",
         "Route: <sip:p1.example.com;lr>;a=1\nRoute: <sip:p2.example.com;lr>\n"},
        {"Record-Route: <sip:p1.example.com;lr>;keep=1", nullptr},
        {"P-Asserted-Identity: \"Al\" <sip:al@a.com>, <tel:+15551234>",
         "P-Asserted-Identity: \"Al\" <sip:al@a.com>\nP-Asserted-Identity: <tel:+15551234>\n"},
        {"Referred-By: <sip:c@d.com>;cid=\"abc@x\"", nullptr},
        {"Referred-By: <sip:c@d.com>;cid=abc", "Referred-By: <sip:c@d.com>;cid=\"abc\"\n"},
        {"Refer-To: <sip:carol@c.com>", nullptr},
        {"Reply-To: Bob <sip:bob@b.com>;x=y", "Reply-To: \"Bob\" <sip:bob@b.com>;x=y\n"},
        {"P-Called-Party-ID: <sip:d@e.com>;p=q", nullptr},
        {"Diversion: <sip:2000@ex.com>;screen=no;counter=2;reason=user-busy;privacy=off;limit=5",
         "Diversion: <sip:2000@ex.com>;reason=user-busy;counter=2;limit=5;privacy=off;screen=no\n"},
        {"Diversion: <sip:2000@ex.com>;counter=0", "Diversion: <sip:2000@ex.com>\n"},
        {"From: <sip:a@b>;tag", "From: <sip:a@b>\n"},
        // A user without a host: kept as written, so that the '@' stays.
        {"From: <x:i;@>;tag=1", nullptr},
        // A URI kept as written keeps its parameters: none of them is the header's tag too.
        {"From: <shps:x;tag=B?s>", nullptr},
        {"From: <shps:x;tag=B?s>;tag=C", nullptr},
        // A feature URN ends at its '>': what follows is the header's.
        {"To: <urn:feature:sos>;tag=5;x=1", "To: <urn:feature:sos>;tag=5;x=1\n"},
        {"Route: <urn:feature:sos>, <sip:p2.example.com;lr>", "Route: <urn:feature:sos>\nRoute: <sip:p2.example.com;lr>\n"},
    };
    // The count comes from the array's size, which works while cases is an array in this scope;
    // passed on as a pointer it would lose that size.
    checkRoundTrips(cases, sizeof cases / sizeof cases[0]);
}

TEST(Headers2, NameAddressFieldsAndFailures) {
    Message m;
    // Three headers in one call: the inner line breaks are written out, and parseLine adds the one
    // after the last header.
    ASSERT_EQ(parseLine(m, "To: <sip:bob@biloxi.com>\r\nDiversion: <sip:1@x>;counter=2\r\n"
                           "From: \"A\" <sip:a@b>;tag=t1;foo=Bar"),
              2);
    // A missing tag shows in two ways that must agree: hasTag is false and getTag is a null
    // string, not an empty one.
    EXPECT_FALSE(m->getToHeader(0)->hasTag());
    EXPECT_TRUE(m->getToHeader(0)->getTag().isNull());
    EXPECT_EQ(m->getDiversionHeader(0)->getCounter(), 2u);
    FromHeader* from = m->getFromHeader(0);
    EXPECT_STREQ(from->getTag(), "t1");
    // The tag has its own field and is not counted among the generic parameters, so of
    // ";tag=t1;foo=Bar" one parameter is left. Its value keeps its capital letter.
    ASSERT_EQ(from->getHeaderParameters().getCount(), 1);
    EXPECT_STREQ(from->getHeaderParameters().getParameter("foo"), "Bar");

    // These lines are refused by the header's reader, and one unreadable header fails the whole
    // message, which is why the loop below expects 0 and looks at no field.
    struct {
        char const* line;
    } const failing[] = {
        {"From: ,"},
        {"To: @@"},
        // A parameter after an identity's closing bracket is not read: the line does not end.
        {"P-Asserted-Identity: <sip:a@b>;x=1"},
        {"Refer-To: <sip:carol@c.com"},
        // A tag given twice, one of them without a value, leaves the dialog unknown.
        {"From: <sip:a@b>;tag;tag=1"},
        {"From: <sip:a@b>;tag=1;tag"},
        {"To: sip:a@b;tag;tag=2"},
        {"From: <sip:a@b>;tag;tag"},
    };
    for (auto const& f : failing) {
        SCOPED_TRACE(f.line);
        // The message is made inside the loop so that a refused line cannot leave anything behind
        // for the next one.
        Message bad;
        EXPECT_EQ(parseLine(bad, f.line), 0);
    }
}

TEST(Headers2, AuthenticationRoundTripsAndSetters) {
    // The written form does not follow the input: the scheme becomes "Digest", parameters come out
    // in a fixed order, and blanks after the commas go. Quoting depends on the header: qop is bare
    // in WWW-Authenticate and quoted in Authentication-Info.
    RoundTrip const cases[] = {
        {"WWW-Authenticate: Digest realm=\"r.com\", nonce=\"n1\", qop=\"auth\", stale=TRUE",
         "WWW-Authenticate: Digest realm=\"r.com\",nonce=\"n1\",qop=auth\n"},
        {"Proxy-Authenticate: DIGEST realm=\"r\",stale=true,algorithm=MD5",
         "Proxy-Authenticate: Digest realm=\"r\",algorithm=MD5,stale=\"true\"\n"},
        {"Authorization: Digest uri=\"sip:a@b\"", nullptr},
        {"Proxy-Authorization: Digest username=\"u\",nc=0000001f,realm=\"r\"",
         "Proxy-Authorization: Digest realm=\"r\",username=\"u\",nc=0000001f\n"},
        {"Authorization: Basic realm=\"x\"", nullptr},
        {"Authentication-Info: nc=00000002, rspauth=\"ab\", qop=auth",
         "Authentication-Info: qop=\"auth\",rspauth=\"ab\",nc=00000002\n"},
        // A parameter given twice keeps its first value; unmapped ones stay both, in order.
        {"Authorization: Digest uri=\"sip:c@d\",uri=\"urn:x:y\"", "Authorization: Digest uri=\"sip:c@d\"\n"},
        {"Authorization: Digest uri=\"sip:a@b?h=1\",uri=\"tel:1\"", "Authorization: Digest uri=\"sip:a@b?h=1\"\n"},
        {"WWW-Authenticate: Digest realm=\"a\",nc=00000001,stale=true,realm=\"b\",nc=00000002,stale=false,x=1,x=2",
         "WWW-Authenticate: Digest realm=\"a\",nc=00000001,stale=\"true\",x=1,x=2\n"},
        {"Authentication-Info: rspauth=\"a\", nc=00000001, rspauth=\"b\", nc=00000002",
         "Authentication-Info: rspauth=\"a\",nc=00000001\n"},
    };
    checkRoundTrips(cases, sizeof cases / sizeof cases[0]);

    Message parsed;
    // The same stale=TRUE as in the first case above, now looked at through the fields instead of
    // the written text.
    ASSERT_EQ(parseLine(parsed, "WWW-Authenticate: Digest realm=\"r.com\", stale=TRUE, nc=0000001f"), 2);
    WWWAuthenticateHeader* w = parsed->getWWWAuthenticateHeader(0);
    EXPECT_FALSE(w->getStale());  // only the exact lower-case value sets it
    // The nonce count is eight hexadecimal digits: 0000001f is 1 * 16 + 15 = 31. Read as decimal
    // digits it would stop at the 'f'.
    EXPECT_EQ(w->getNonceCount(), 31);
    // Only reading keeps the first value: a parameter set later replaces it.
    ASSERT_EQ(w->setParameter("realm", "s.com", parsed->getStore()), 1);
    EXPECT_STREQ(w->getRealm(), "s.com");

    // The other direction: credentials put together by setters, as a client does when it answers a
    // challenge.
    Message m;
    m->setMethod(Method::REGISTER);
    m->getRequestURI()->setURI("sip:registrar.example.com");
    AuthorizationHeader* a = m->createAuthorizationHeader();
    a->setIsDigest(1);
    a->setUsername("bob");
    a->setRealm("example.com");
    a->setNonce("abc");
    // The URI object works on the store of the message it will go into, so its text has the same
    // home as the header that takes it.
    URI uri(m->getStore());
    uri.setURI("sip:registrar.example.com");
    a->setURI(uri);
    a->setResponse("0123456789abcdef");
    a->setCNonce("cn");
    a->setQop("auth");
    // Comes out as nc=00000001, padded to eight digits.
    a->setNonceCount(1);
    // The setters run in another order than the writing: the user name is set first but written
    // after the response. The expected text therefore pins the order of the writer, not that of
    // the calls.
    EXPECT_EQ(headerLines(m),
              "Authorization: Digest realm=\"example.com\",nonce=\"abc\",uri=\"sip:registrar.example.com\","
              "qop=auth,response=\"0123456789abcdef\",username=\"bob\",cnonce=\"cn\",nc=00000001\n");

    // With no parameter at all the header is refused.
    Message empty;
    EXPECT_EQ(parseLine(empty, "Authentication-Info: "), 0);
}

TEST(Headers2, DialogReferenceHeaders) {
    // Replaces is written with to-tag, from-tag and early-only in that order, though the first
    // case receives them as from-tag, early-only, to-tag. The escaped header part of a
    // History-Info URI must come back with its %3B and %3D untouched, since decoding them would
    // change where the parameters end.
    RoundTrip const cases[] = {
        {"Replaces: 98732@sip.example.com;from-tag=r33th4x0r;early-only;to-tag=xyz",
         "Replaces: 98732@sip.example.com;to-tag=xyz;from-tag=r33th4x0r;early-only\n"},
        {"Replaces: abc;to-tagged=1", "Replaces: abc;to-tag=1\n"},
        {"Join: a8f7@host", nullptr},
        {"Join: a8f7@host;to-tag=1;from-tag=2", nullptr},
        {"History-Info: \"Bob\" <sip:bob@biloxi.com:5062?Reason=SIP%3Bcause%3D302>;index=1", nullptr},
        {"History-Info: <sip:a@b;user=phone>;index=1.1, <sip:c@d>;index=1.2",
         "History-Info: <sip:a@b;user=phone>;index=1.1\nHistory-Info: <sip:c@d>;index=1.2\n"},
    };
    checkRoundTrips(cases, sizeof cases / sizeof cases[0]);

    Message m;
    // early-only is a flag without a value, and here it is the last parameter before the line
    // ends.
    ASSERT_EQ(parseLine(m, "Replaces: 425928@bobster.example.org;to-tag=7743;from-tag=6472;early-only\r\n"
                           "History-Info: <sip:bob@biloxi.com:5062?Reason=SIP%3Bcause%3D302>;index=1"),
              2);
    ReplacesHeader* r = m->getReplacesHeader(0);
    EXPECT_STREQ(r->getCallId(), "425928@bobster.example.org");
    EXPECT_STREQ(r->getToTag(), "7743");
    EXPECT_STREQ(r->getFromTag(), "6472");
    EXPECT_TRUE(r->getEarlyOnly());
    HistoryInfoHeader* h = m->getHistoryInfoHeader(0);
    EXPECT_STREQ(h->getUser(), "bob");
    EXPECT_STREQ(h->getHost(), "biloxi.com");
    // The port ends at the '?': from "biloxi.com:5062?Reason=..." the number read is 5062, and the
    // rest belongs to the URI's headers.
    EXPECT_EQ(h->getPort(), 5062);
    // The index is kept as text, because values such as 1.1 and 1.2 in the table above are dotted
    // levels and not numbers.
    EXPECT_STREQ(h->getIndex(), "1");

    // A Replaces header has to name a dialog: with nothing before the first ';' there is no
    // Call-ID and the message fails.
    Message bad;
    EXPECT_EQ(parseLine(bad, "Replaces: ;to-tag=1"), 0);
    // The '<' is not closed before the line ends.
    Message unclosed;
    EXPECT_EQ(parseLine(unclosed, "History-Info: <sip:a@b"), 0);
}

TEST(Headers2, ContactAndCallerPreferences) {
    // Known parameters are moved ahead of unknown ones: q, expires, isfocus and the line number
    // come first, foo=1 last. A q of 0.5 is written with three decimals as 0.500, while 1 stays 1.
    RoundTrip const cases[] = {
        {"Contact: <sip:a@10.0.0.1>;foo=1;+kelvane-zj-line=12;isfocus;expires=3600;q=0.5",
         "Contact: <sip:a@10.0.0.1>;q=0.500;expires=3600;isfocus;+kelvane-zj-line=12;foo=1\n"},
        {"Contact: *;expires=0", nullptr},
        {"Contact: sip:a@10.0.0.1;expires=60", "Contact: <sip:a@10.0.0.1;expires=60>\n"},
        {"Contact: <sip:a@h>;redirectingproxy=p.example.com", "Contact: <sip:a@h>;RedirectingProxy=p.example.com\n"},
        {"Contact: <sip:a@h>, \"B\" <sip:b@h>;q=1", "Contact: <sip:a@h>\nContact: \"B\" <sip:b@h>;q=1\n"},
        {"Accept-Contact: *;requirement;explicit;+kelvane-zj-line=4;kelvane-zj-term-reaction=ring",
         "Accept-Contact: *;+kelvane-zj-line=4;kelvane-zj-term-reaction=ring;require=true;explicit=true\n"},
        {"Reject-Contact: *;require;x=1", nullptr},
        {"Request-Disposition: fork, proxy", "Request-Disposition: proxy,fork\n"},
    };
    checkRoundTrips(cases, sizeof cases / sizeof cases[0]);

    Message m;
    ASSERT_EQ(parseLine(m, "Contact: <sip:a@h>;+kelvane-zj-keep-mpro=Yes;q=0.25;expires=30\r\n"
                           "Accept-Contact: *;require;kelvane-zj-term-reaction=r"),
              2);
    ContactHeader* c = m->getContactHeader(0);
    // The word Yes is turned into the number 1.
    EXPECT_EQ(c->getKelvaneZJKeepMPro(), 1);
    // The value is a float, so it is compared with a tolerance for rounding.
    EXPECT_FLOAT_EQ(c->getQValue(), 0.25f);
    EXPECT_EQ(c->getExpires(), 30);
    EXPECT_STREQ(c->getAddress()->getHost(), "h");
    EXPECT_TRUE(m->getAcceptContactHeader(0)->getRequire());
    EXPECT_STREQ(m->getAcceptContactHeader(0)->getKelvaneZJTermReaction(), "r");

    Message bare;
    // Without angle brackets everything after the first ';' belongs to the URI. That is also why
    // the third case above comes back with expires=60 inside the brackets.
    ASSERT_EQ(parseLine(bare, "Contact: sip:a@h;expires=60;q=0.1"), 2);
    // -1 stands for a contact that gave no expiry, which keeps it apart from expires=0, a real
    // value that asks for removal.
    EXPECT_EQ(bare->getContactHeader(0)->getExpires(), -1);  // parameters stay with the URI
    Message bad;
    EXPECT_EQ(parseLine(bad, "Contact: <sip:a@h;x"), 0);
    // The '*' is required in front of the parameters.
    Message noStar;
    EXPECT_EQ(parseLine(noStar, "Accept-Contact: ;require"), 0);
}

TEST(Headers2, InformationURIHeaders) {
    // Values outside the known set are treated differently by header: an unknown alert type is
    // dropped on writing, while an unknown Call-Info purpose such as x-new is kept as it was read.
    RoundTrip const cases[] = {
        {"Alert-Info: <sip:ring@h>;kelvane-zj-alert-type=internal", nullptr},
        {"Alert-Info: <sip:ring@h>;kelvane-zj-alert-type=bogus", "Alert-Info: <sip:ring@h>\n"},
        {"Alert-Info: <sip:a@h>, <sip:b@h>", "Alert-Info: <sip:a@h>\nAlert-Info: <sip:b@h>\n"},
        {"Call-Info: <sip:photo@h>;purpose=icon", nullptr},
        {"Call-Info: <sip:photo@h>;purpose=other", nullptr},
        {"Call-Info: <sip:photo@h>;purpose=x-new", nullptr},
        {"Error-Info: <sip:not-in-service@h>", nullptr},
        {"Error-Info: sip:busy@h;p=1", "Error-Info: <sip:busy@h;p=1>\n"},
        // Web and other absolute URIs are written back whole, with the header's own parameters.
        {"Alert-Info: <http://www.example.com/sounds/ring.wav>", nullptr},
        {"Alert-Info: <https://h.example/r.wav?x=1&y=2>;kelvane-zj-alert-type=internal", nullptr},
        {"Alert-Info: <http://h/a.wav>, <http://h/b.wav>", "Alert-Info: <http://h/a.wav>\nAlert-Info: <http://h/b.wav>\n"},
        {"Call-Info: <http://www.example.com/alice/photo.jpg>;purpose=icon", nullptr},
        {"Call-Info: <ftp://files.example.com/card.vcf>;purpose=card", nullptr},
        {"Error-Info: <http://wwww.example.com/alice/busy.wav>", nullptr},
        {"Error-Info: <https://h.example/msg.wav>;x=1", nullptr},
    };
    checkRoundTrips(cases, sizeof cases / sizeof cases[0]);
    Message m;
    ASSERT_EQ(parseLine(m, "Alert-Info: <sip:ring@h>;kelvane-zj-alert-type=DAC-external"), 2);
    // The text DAC-external is mapped to an enumerator; the cast gives both sides of the
    // comparison a plain number.
    EXPECT_EQ((int)m->getAlertInfoHeader(0)->getKelvaneAlert(), KelvaneAlert::DAC_EXTERNAL);
    // Call-Info insists on angle brackets, whereas Error-Info in the table above accepts a bare
    // URI and puts the brackets in itself.
    Message noBrackets;
    EXPECT_EQ(parseLine(noBrackets, "Call-Info: sip:photo@h"), 0);
}

TEST(Headers2, TokenListHeaders) {
    // Allow and Allow-Events come back in the library's own order without the names it does not
    // know, so "BYE, INVITE, FOO, ACK" becomes "INVITE,ACK,BYE". Supported puts the known tags
    // first and keeps the unknown ones behind them. The encoding and language headers are split
    // into one header per element.
    RoundTrip const cases[] = {
        {"Allow: BYE, INVITE, FOO, ACK", "Allow: INVITE,ACK,BYE\n"},
        {"Allow: INVITEX", "Allow: \n"},
        {"Allow-Events: presence, bogus, dialog", "Allow-Events: dialog,presence\n"},
        {"Supported: timer, 100rel, x-unknown", "Supported: 100rel,timer,x-unknown\n"},
        {"Supported: x-unknown", "Supported: x-unknown\n"},
        {"Require: replaces", nullptr},
        {"Unsupported: gruu", nullptr},
        {"Proxy-Require: foo,   bar", "Proxy-Require: foo, bar\n"},
        {"Accept-Encoding: gzip, identity;q=0", "Accept-Encoding: gzip\nAccept-Encoding: identity;q=0\n"},
        {"Content-Encoding: gzip", nullptr},
        {"Accept-Language: en;q=0.8, fr;q=0, de;q=2", "Accept-Language: en;q=0.80\nAccept-Language: fr\nAccept-Language: de\n"},
        {"Content-Language: en, fr", "Content-Language: en\nContent-Language: fr\n"},
        {"In-Reply-To: 70710@saturn.bell-tel.com, 17320@saturn.bell-tel.com",
         "In-Reply-To: 70710@saturn.bell-tel.com\nIn-Reply-To: 17320@saturn.bell-tel.com\n"},
        {"Privacy: id;header", "Privacy: header;id\n"},
        {"Privacy: none", nullptr},
        {"Privacy: id;foo", "Privacy: id;foo\n"},
        {"Resource-Priority: wps.2", nullptr},
    };
    checkRoundTrips(cases, sizeof cases / sizeof cases[0]);

    Message m;
    ASSERT_EQ(parseLine(m, "Allow: INVITE, ACK\r\nAccept-Encoding: gzip, identity;q=0"), 2);
    // The methods are held as a set of bits. INVITE and ACK together give 0x3, the two lowest
    // ones; a third method would set another bit.
    EXPECT_EQ(m->getAllowHeader(0)->getMethods(), 0x3u);
    EXPECT_EQ(m->getHeaderCount(Header::ACCEPT_ENCODING), 2);
    // Index 1 is the second element of the comma list, "identity;q=0", and its q is handed out as
    // the text that was read.
    EXPECT_STREQ(m->getAcceptEncodingHeader(1)->getParameter("q"), "0");

    // A header made by this side with nothing in it.
    Message made;
    made->setMethod(Method::OPTIONS);
    made->getRequestURI()->setURI("sip:a@b");
    made->createAllowHeader();
    made->createAllowEventsHeader();
    made->createSupportedHeader();
    // An empty Allow is still written, since it says that no method is allowed. The empty
    // Allow-Events and Supported headers leave no line at all.
    EXPECT_EQ(headerLines(made), "Allow: \n");

    // Headers that need at least one element. Allow differs: "Allow: INVITEX" in the table parses
    // and comes back empty.
    for (char const* line : {"Accept-Language: ;q=1", "Content-Language: ", "In-Reply-To: ", "Proxy-Require: ",
                             "Resource-Priority: "}) {
        SCOPED_TRACE(line);
        Message bad;
        EXPECT_EQ(parseLine(bad, line), 0);
    }
}

TEST(Headers2, ContentHeaders) {
    // An unknown handling value is dropped and the disposition type stays. In Accept the q value
    // is written with three decimals, 0.5 as 0.500, and other parameters such as charset pass
    // through.
    RoundTrip const cases[] = {
        {"Content-Disposition: render;handling=optional", nullptr},
        {"Content-Disposition: session;handling=foo", "Content-Disposition: session\n"},
        {"Content-Disposition: icon", nullptr},
        {"MIME-Version: 1.0", nullptr},
        {"Accept: application/sdp, text/plain;q=0.5", "Accept: application/sdp\nAccept: text/plain;q=0.500\n"},
        {"Accept: text/html;charset=utf-8", nullptr},
    };
    checkRoundTrips(cases, sizeof cases / sizeof cases[0]);

    Message m;
    // Parsed as a whole message and not by parseLine, because a body has to follow the empty line:
    // "hi" is the 2 octets that Content-Length announces.
    ASSERT_EQ(parse(m, crlf("MESSAGE sip:a@b SIP/2.0\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\n"
                            "Content-Type: text/plain;charset=utf-8\nContent-Length: 2\n\nhi")),
              2);
    ContentTypeHeader* ct = m->getContentTypeHeader(0);
    EXPECT_EQ((int)ct->getCharset(), Charset::UTF_8);
    EXPECT_EQ((int)ct->getMediaType(), MediaType::TEXT);
    EXPECT_EQ((int)ct->getContentType(), ContentType::PLAIN);
    EXPECT_EQ(m->getContentLengthHeader(0)->getContentLength(), 2);
    // The message writes its own Content-Type line from the body, charset once.
    EXPECT_NE(build(m).find("Content-Type: text/plain;charset=UTF-8\r\nContent-Length:     2\r\n"), std::string::npos);

    // The capture has to exist before the parse, as the message it looks for is logged during it.
    LogCapture log;
    Message klingon;
    ASSERT_EQ(parseLine(klingon, "Content-Type: text/plain;charset=klingon"), 2);
    // An unknown character set does not fail the message: the field falls back to NONE and a log
    // line is left.
    EXPECT_EQ((int)klingon->getContentTypeHeader(0)->getCharset(), Charset::NONE);
    EXPECT_TRUE(log.contains("Unknown character set"));

    Message mime, disp;
    // The version needs both numbers and the dot between them.
    EXPECT_EQ(parseLine(mime, "MIME-Version: 1"), 0);
    EXPECT_EQ(parseLine(disp, "Content-Disposition: ;handling=optional"), 0);
}

TEST(Headers2, NumericAndTimeHeaders) {
    // Seconds are written back as read, while a fractional Timestamp gets three decimals and its
    // delay two: 54.25 1.5 becomes 54.250 1.50. The refresher is matched in lower case, so UAC in
    // capitals is dropped.
    RoundTrip const cases[] = {
        {"Retry-After: 120 (back soon);duration=3600", nullptr},
        {"Retry-After: 18", nullptr},
        {"Expires: 3600", nullptr},
        {"Min-Expires: 60", nullptr},
        {"Min-SE: 90;x=1", nullptr},
        {"Session-Expires: 1800;refresher=uac", nullptr},
        {"Session-Expires: 1800;refresher=UAC", "Session-Expires: 1800\n"},
        {"Date: Sat, 13 Nov 2010 23:29:00 GMT", nullptr},
        {"Timestamp: 54", nullptr},
        {"Timestamp: 54.25 1.5", "Timestamp: 54.250 1.50\n"},
    };
    checkRoundTrips(cases, sizeof cases / sizeof cases[0]);
    Message m;
    ASSERT_EQ(parseLine(m, "Expires: 3600\r\nSession-Expires: 1800;refresher=uac"), 2);
    EXPECT_EQ(m->getExpiresHeader(0)->getDeltaSeconds(), 3600u);
    EXPECT_EQ((int)m->getSessionExpiresHeader(0)->getRefresher(), Refresher::UAC);
    // An Expires past 2^32-1, as header or contact parameter, reads as 3600; 2^32-1 itself stands.
    const struct {
        const char* line;
        unsigned long header;
        int contact;
    } deltas[] = {
        {"Expires: 4294967296", 3600u, 0},
        {"Expires: 99999999999", 3600u, 0},
        {"Expires: 4294967295", 4294967295u, 0},
        {"Contact: <sip:a@h>;expires=4294967296", 0u, 3600},
        {"Contact: <sip:a@h>;expires=999999999999999999999999", 0u, 3600},
        {"Contact: <sip:a@h>;expires=60", 0u, 60},
    };
    for (const auto& d : deltas) {
        SCOPED_TRACE(d.line);
        Message parsed;
        ASSERT_EQ(parseLine(parsed, d.line), 2);
        // For "Contact: <sip:a@h>;expires=4294967296" header is 0, so the contact branch runs and
        // expects 3600.
        if (d.header != 0u) {
            ASSERT_NE(parsed->getExpiresHeader(0), nullptr);
            EXPECT_EQ(parsed->getExpiresHeader(0)->getDeltaSeconds(), d.header);
        } else {
            ASSERT_NE(parsed->getContactHeader(0), nullptr);
            EXPECT_EQ(parsed->getContactHeader(0)->getExpires(), d.contact);
        }
    }
    // An overlong number is handled by header: 4294967296 reads as 3600 in Expires, but the same
    // number in Retry-After fails the message. A date in Expires fails as well.
    for (char const* line : {"Expires: Thu, 01 Dec 1994 16:00:00 GMT", "Date: ", "Retry-After: 4294967296"}) {
        SCOPED_TRACE(line);
        Message bad;
        EXPECT_EQ(parseLine(bad, line), 0);
    }
}

TEST(Headers2, EventSubscriptionAndStatusHeaders) {
    // A state that is not recognised, "Active" with a capital letter included, is written as empty
    // while its parameters stay. A Warning without a code gets the code 0, and the protocol of a
    // Reason comes back in lower case.
    RoundTrip const cases[] = {
        {"Event: presence.winfo;id=7", nullptr},
        {"Subscription-State: active;expires=3600", nullptr},
        {"Subscription-State: terminated;reason=timeout", nullptr},
        {"Subscription-State: Active;expires=10", "Subscription-State: ;expires=10\n"},
        // Read leniently where the state is plain: the name written twice before its value, and
        // what cannot be read after the parameters.
        {"Subscription-State: terminated;reason=reason=noresource", "Subscription-State: terminated;reason=noresource\n"},
        {"Subscription-State: terminated;reason=REASON=giveup;retry-after=5",
         "Subscription-State: terminated;reason=giveup;retry-after=5\n"},
        {"Subscription-State: terminated;reason=noresource @@ x=y", "Subscription-State: terminated;reason=noresource\n"},
        {"Subscription-State: terminated;retry-after=5", nullptr},
        {"Subscription-State: terminated", nullptr},
        {"Subscription-State: sleeping;expires=5", "Subscription-State: ;expires=5\n"},
        {"Warning: 399 gw.example.com \"Overloaded\", 301 proxy.example.com:5060 \"Busy\"",
         "Warning: 399 gw.example.com \"Overloaded\"\nWarning: 301 proxy.example.com:5060 \"Busy\"\n"},
        {"Warning: 399 gw.example.com", nullptr},
        {"Warning: gw.example.com, 399 h \"x\"", "Warning: 0 gw.example.com\nWarning: 399 h \"x\"\n"},
        {"Reason: SIP;cause=480;text=\"Temporarily Unavailable\"",
         "Reason: sip;cause=480;text=\"Temporarily Unavailable\"\n"},
    };
    checkRoundTrips(cases, sizeof cases / sizeof cases[0]);

    // The same headers made by hand, with two of one type to show the order among them.
    Message made;
    made->setMethod(Method::NOTIFY);
    made->getRequestURI()->setURI("sip:a@b");
    SubscriptionStateHeader* s = made->createSubscriptionStateHeader();
    s->setState(SubscriptionState::ACTIVE);
    s->setExpires(3600);
    SubscriptionStateHeader* t = made->createSubscriptionStateHeader();
    t->setState(SubscriptionState::TERMINATED);
    t->setReasonCode("timeout");
    // The Event header is created last and still written first: headers are grouped by type in a
    // fixed order, and order of creation counts just within one type.
    made->createEventHeader()->setEventType("refer");
    EXPECT_EQ(headerLines(made),
              "Event: refer\nSubscription-State: active;expires=3600\nSubscription-State: terminated;reason=timeout\n");

    // What the line library reads of the lenient forms: the state, and the reason after the second '='.
    struct State {
        char const* line;
        SubscriptionState state;
        // Null means that no reason may be reported.
        char const* reason;
    } const states[] = {
        {"Subscription-State: terminated;reason=reason=noresource", SubscriptionState::TERMINATED, "noresource"},
        {"Subscription-State: terminated;reason=noresource;;", SubscriptionState::TERMINATED, "noresource"},
        {"Subscription-State: active;expires=60;reason=reason=", SubscriptionState::ACTIVE, "reason"},
        {"Subscription-State: pending ;expires=x", SubscriptionState::PENDING, nullptr},
    };
    // In "reason=reason=" nothing follows the second '=', so the word after the first one is the
    // value and "reason" is expected.
    for (State const& c : states) {
        SCOPED_TRACE(c.line);
        Message m;
        ASSERT_EQ(parseLine(m, c.line), 2);
        SubscriptionStateHeader* h = m->getSubscriptionStateHeader(0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->getState(), c.state);
        // A missing reason is a null string and has to be asked for with isNull; comparing it as
        // text would mix it up with an empty one.
        if (c.reason)
            EXPECT_STREQ(h->getReasonCode().toString(), c.reason);
        else
            EXPECT_TRUE(h->getReasonCode().isNull());
    }

    // In "\x01h" the escape ends before the 'h', which is no hexadecimal digit: the host begins
    // with a control character. In "Warning: 399 h, " the second element is empty.
    for (char const* line : {"Event: ;id=1", "Warning: 399 h \"\"", "Warning: 399", "Warning: 399 h, ", "Warning: 399 \x01h", "Reason: Q.850"}) {
        SCOPED_TRACE(line);
        Message bad;
        EXPECT_EQ(parseLine(bad, line), 0);
    }
}

TEST(Headers2, TextAndNetworkInformationHeaders) {
    // Some headers come back normalised: the icid value gains quotes, a priority is lower-cased
    // and one outside the known set becomes "unknown". P-Access-Network-Info and P-Associated-URI
    // keep their value and get a lower-case name.
    RoundTrip const cases[] = {
        {"P-Charging-Vector: icid-value=1234bc9876e;orig-ioi=home1.net",
         "P-Charging-Vector: icid-value=\"1234bc9876e\";orig-ioi=home1.net\n"},
        {"Priority: URGENT", "Priority: urgent\n"},
        {"Priority: soon", "Priority: unknown\n"},
        {"User-To-User: 56a390f3d2b7310023a2;encoding=HEX", "User-To-User: 56a390f3d2b7310023a2;encoding=hex\n"},
        {"Subject: ", "Subject: \n"},
        {"Organization: Boxes by Bob", nullptr},
        {"Server: HomeServer v2", nullptr},
        {"User-Agent: Softphone Beta1.5", nullptr},
        {"AP-Loc: somewhere", nullptr},
        {"P-Access-Network-Info: 3GPP-UTRAN-TDD; utran-cell-id-3gpp=23456789ABCDE",
         "p-access-network-info: 3GPP-UTRAN-TDD; utran-cell-id-3gpp=23456789ABCDE\n"},
        {"P-Associated-URI: <sip:u1@h>", "p-associated-uri: <sip:u1@h>\n"},
    };
    checkRoundTrips(cases, sizeof cases / sizeof cases[0]);
    Message m;
    ASSERT_EQ(parseLine(m, "Server: HomeServer v2\r\nPriority: URGENT"), 2);
    // The product is the whole text of the header, blank and version included, and is not split
    // into parts.
    EXPECT_STREQ(m->getServerHeader(0)->getProduct(), "HomeServer v2");
    EXPECT_EQ((int)m->getPriorityHeader(0)->getPriority(), Priority::URGENT);
    // An empty Organization is refused, whereas an empty Subject in the table above is accepted.
    for (char const* line : {"P-Charging-Vector: orig-ioi=home1.net", "Priority: ", "Organization: "}) {
        SCOPED_TRACE(line);
        Message bad;
        EXPECT_EQ(parseLine(bad, line), 0);
    }
}

namespace {
// Carries the input to the thread and the results back. The result starts at -1, which differs
// from both a refusal (0) and a complete parse (2), so a job that did not run cannot pass for
// either.
struct ListJob {
    std::string text;
    int result = -1;
    long count = 0;
};
// The message is a local of the thread function so that parsing, counting and freeing the lists
// run on the small stack. Results go back through the job, and the assertions stay with the test's
// own thread.
void* parseListJob(void* aJob) {
    auto* job = static_cast<ListJob*>(aJob);
    Message m;
    job->result = parse(m, job->text);
    // One sum covers both lists, as the test expects them to be equally long.
    job->count = m->getHeaderCount(Header::ACCEPT_LANGUAGE) + m->getHeaderCount(Header::ROUTE);
    return nullptr;
}
} // namespace

// A long comma list is read in a loop: it fits a small thread stack.
TEST(Headers2, LongListsDoNotRecurse) {
    // The thread gets a pointer to this local, so the test must not leave this scope before the
    // join.
    ListJob job;
    // One element here and 3000 from the loop make 3001; the Route list below has the same length.
    job.text = "OPTIONS sip:a@b SIP/2.0\r\nAccept-Language: en";
    for (int i = 0; i < 3000; ++i) job.text += ",en";
    job.text += "\r\nRoute: <sip:p@h;lr>";
    for (int i = 0; i < 3000; ++i) job.text += ", <sip:p@h;lr>";
    job.text += "\r\n\r\n";
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB shared among 3001 nested calls would leave about 87 bytes for each, too little for a
    // real call frame, so a reader that called itself per element would overflow the stack.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &parseListJob, &job), 0);
    // The job may be read after this point: the join makes sure that the thread has finished
    // writing to it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.result, 2);
    // 3001 languages and 3001 routes.
    EXPECT_EQ(job.count, 6002);
}
