// What a peer sends is read and written back with the same meaning: folded lines,
// stray line-end and NUL bytes, numbers out of range, IPv6 references, URIs of any
// scheme, multipart parameters, repeated single headers, what a user agent must see.
// The same table is read by sofia-sip, which must agree where the grammar is clear.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "MessageTestUtil.h"
#include "com/kelvane/sip/headers/AllHeaders.h"

#ifdef ORSAVEL_HAVE_SOFIA
#include "SofiaMessageView.h"
#endif

using namespace com::kelvane::sip;
using namespace siptest;

namespace {

// In a case's text "\n" is CR LF; "<CR>", "<LF>" and "<NUL>" are a lone byte of that value.
std::string wire(std::string const& aText) {
    std::string s = crlf(aText);
    auto put = [&s](std::string const& aMark, char aByte) {
        for (size_t p; (p = s.find(aMark)) != std::string::npos;) s.replace(p, aMark.size(), 1, aByte);
    };
    put("<CR>", '\r');
    put("<LF>", '\n');
    put("<NUL>", '\0');
    return s;
}

std::string const kVia = "Via: SIP/2.0/UDP a.example;branch=z9hG4bK1\n";
std::string const kStart = "OPTIONS sip:bob@b.example SIP/2.0\n";
std::string const kFrom = "<sip:alice@a.example>;tag=1";
std::string const kTo = "<sip:bob@b.example>";

std::string dialog(std::string const& aFrom = kFrom, std::string const& aTo = kTo, std::string const& aMethod = "OPTIONS") {
    return "Max-Forwards: 70\nFrom: " + aFrom + "\nTo: " + aTo + "\nCall-ID: c1@a.example\nCSeq: 1 " + aMethod + "\n";
}

// An OPTIONS request as sent: start line, Via, the dialog headers, aHeaders.
std::string sent(std::string const& aHeaders, std::string const& aStart = kStart, std::string const& aVia = kVia,
                 std::string const& aDialog = dialog()) {
    return aStart + aVia + aDialog + aHeaders + "Content-Length: 0\n\n";
}

// The same request as the stack writes it: its header order, the reserved length field.
std::string rebuilt(std::string const& aHeaders, std::string const& aStart = kStart, std::string const& aVia = kVia,
                    std::string const& aFrom = kFrom, std::string const& aTo = kTo) {
    return aStart + "From: " + aFrom + "\nTo: " + aTo + "\nCall-ID: c1@a.example\nCSeq: 1 OPTIONS\nMax-Forwards: 70\n" +
           aVia + aHeaders + "Content-Length:     0\n\n";
}

std::string viaLine(std::string const& aValue) { return "Via: " + aValue + "\n"; }

// A MESSAGE over TCP with a body of that type.
std::string faithMessage(std::string const& aType, std::string const& aBody) {
    std::string body = crlf(aBody);
    return "MESSAGE sip:bob@b.example SIP/2.0\nVia: SIP/2.0/TCP a.example;branch=z9hG4bK1\n" + dialog(kFrom, kTo, "MESSAGE") +
           "Content-Type: " + aType + "\nContent-Length: " + std::to_string(body.size()) + "\n\n" + aBody;
}
std::string bodyRebuilt(std::string const& aType, std::string const& aBody) {
    std::string length = std::to_string(crlf(aBody).size());
    return "MESSAGE sip:bob@b.example SIP/2.0\nFrom: " + kFrom + "\nTo: " + kTo +
           "\nCall-ID: c1@a.example\nCSeq: 1 MESSAGE\nMax-Forwards: 70\n"
           "Via: SIP/2.0/TCP a.example;branch=z9hG4bK1\nContent-Type: " +
           aType + "\nContent-Length: " + std::string(5 - length.size(), ' ') + length + "\n\n" + aBody;
}

// How sofia-sip reads the case beside us.
enum Peer {
    kAgree,        // the grammar is clear: the peer gives the same verdict
    kPeerAccepts,  // we refuse what the peer lets through (reason in the row)
    kPeerFlags,    // we accept what the peer flags as an error (reason in the row)
};

struct FaithCase {
    char const* name;
    std::string in;
    Peer peer;
    std::string out;  // the exact rebuilt text ("\n" for CR LF); empty: refused
};

std::vector<FaithCase> const& faithCases() {
    static std::vector<FaithCase> const table = [] {
        std::string const r;  // refused
        return std::vector<FaithCase>{
            // Folding: one logical line, in every kind of header.
            {"fold in Subject", sent("Subject: lunch\n  today\n"), kAgree,
             rebuilt("Subject: lunch today\n")},
            {"fold right after the colon", sent("Subject:\n today\n"), kAgree, rebuilt("Subject: today\n")},
            {"fold with a tab in an extension header", sent("X-Note: one\n\ttwo\n"), kAgree,
             rebuilt("x-note: one two\n")},
            {"fold in User-Agent", sent("User-Agent: Soft\n Phone/1.0\n"), kAgree,
             rebuilt("User-Agent: Soft Phone/1.0\n")},
            {"fold in Server", sent("Server: Edge\n Proxy/2\n"), kAgree, rebuilt("Server: Edge Proxy/2\n")},
            {"fold in Organization", sent("Organization: Example\n Corp\n"), kAgree,
             rebuilt("Organization: Example Corp\n")},
            {"fold between display name and address", sent("", kStart, kVia, dialog(kFrom, "Bob\n <sip:bob@b.example>")), kAgree,
             rebuilt("", kStart, kVia, kFrom, "\"Bob\" <sip:bob@b.example>")},
            {"fold before Via parameters", sent("", kStart, viaLine("SIP/2.0/UDP a.example\n ;branch=z9hG4bK1")), kAgree,
             rebuilt("")},
            {"fold inside a Contact list", sent("Contact: <sip:a@h1.example>,\n <sip:b@h2.example>\n"), kAgree,
             rebuilt("Contact: <sip:a@h1.example>\nContact: <sip:b@h2.example>\n")},
            {"blanks around the colon of a Via port", sent("", kStart, viaLine("SIP/2.0/UDP a.example : 5070;branch=z9hG4bK1")), kAgree,
             rebuilt("", kStart, viaLine("SIP/2.0/UDP a.example:5070;branch=z9hG4bK1"))},
            {"blanks around the slashes of a Via", sent("", kStart, viaLine("SIP / 2.0 / UDP a.example:5070;branch=z9hG4bK1")), kAgree,
             rebuilt("", kStart, viaLine("SIP/2.0/UDP a.example:5070;branch=z9hG4bK1"))},

            // A lone CR or LF, or a NUL, never passes into a value (no smuggled header).
            // The peer reads a lone CR or LF as a line end.
            {"bare CR in Subject", sent("Subject: a<CR>X-Evil: 1\n"), kPeerAccepts, r},
            {"bare LF in Subject", sent("Subject: a<LF>X-Evil: 1\n"), kPeerAccepts, r},
            {"bare CR in an extension header", sent("X-Note: a<CR>X-Evil: 1\n"), kPeerAccepts, r},
            {"bare CR in a display name", sent("Contact: \"A<CR>X-Evil: 1\" <sip:a@h.example>\n"), kAgree, r},
            {"line end inside a display name", sent("Contact: \"A\nX-Evil: 1\" <sip:a@h.example>\n"), kAgree, r},
            {"NUL in Subject", sent("Subject: ab<NUL>cd\n"), kAgree, r},
            {"NUL in an extension header", sent("X-Note: ab<NUL>cd\n"), kAgree, r},
            // The peer leaves the reason phrase unread.
            {"bare CR in a reason phrase", "SIP/2.0 200 OK<CR>X-Evil: 1\n" + kVia + dialog() + "Content-Length: 0\n\n", kPeerAccepts,
             r},
            {"NUL in a reason phrase", "SIP/2.0 200 O<NUL>K\n" + kVia + dialog() + "Content-Length: 0\n\n", kAgree,
             r},

            // Ports: 65535 at most, in every header and URI. The grammar sets no bound on
            // the digits of a port, and the peer sets none either.
            {"port 65535 in Contact", sent("Contact: <sip:a@h.example:65535>\n"), kAgree,
             rebuilt("Contact: <sip:a@h.example:65535>\n")},
            {"port 65536 in Contact", sent("Contact: <sip:a@h.example:65536>\n"), kPeerAccepts, r},
            {"port above 65535 in Route", sent("Route: <sip:p.example:70000;lr>\n"), kPeerAccepts, r},
            {"port above 65535 in Record-Route", sent("Record-Route: <sip:p.example:99999;lr>\n"), kPeerAccepts,
             r},
            {"port above 65535 in Via", sent("", kStart, viaLine("SIP/2.0/UDP a.example:65536;branch=z9hG4bK1")), kAgree,
             r},
            {"port above 65535 in the Request-URI", sent("", "OPTIONS sip:bob@b.example:65536 SIP/2.0\n"), kPeerAccepts,
             r},
            {"port above 65535 in From", sent("", kStart, kVia, dialog("<sip:alice@a.example:65536>;tag=1")), kPeerAccepts,
             r},
            {"port above 65535 in a bare To", sent("", kStart, kVia, dialog(kFrom, "sip:bob@b.example:65536")), kPeerAccepts,
             r},
            {"port above 65535 in an im URI", sent("Contact: <im:a@h.example:65536>\n"), kPeerAccepts, r},

            // IPv6 references: closed, an address inside, brackets kept in every scheme.
            {"IPv6 reference with a port", sent("Contact: <sip:a@[2001:db8::1]:5070>\n"), kAgree,
             rebuilt("Contact: <sip:a@[2001:db8::1]:5070>\n")},
            {"IPv6 reference not closed", sent("Contact: <sip:a@[2001:db8::1>\n"), kAgree, r},
            // The peer does not look inside the brackets.
            {"IPv6 reference holding a name", sent("Contact: <sip:a@[b.example]>\n"), kPeerAccepts, r},
            {"IPv6 reference in the Request-URI", sent("", "OPTIONS sip:bob@[2001:db8::9] SIP/2.0\n"), kAgree,
             rebuilt("", "OPTIONS sip:bob@[2001:db8::9] SIP/2.0\n")},
            {"IPv6 reference in a pres URI", sent("Contact: <pres:a@[2001:db8::2]>\n"), kAgree,
             rebuilt("Contact: <pres:a@[2001:db8::2]>\n")},
            {"IPv6 reference in an im URI", sent("Contact: <im:a@[2001:db8::3]:5060>\n"), kAgree,
             rebuilt("Contact: <im:a@[2001:db8::3]:5060>\n")},
            {"IPv6 references in a tel context and a mailto URI",
             sent("Contact: <mailto:a@[2001:db8::4]>\n", "OPTIONS tel:1234;phone-context=[2001:db8::1] SIP/2.0\n"), kAgree,
             rebuilt("Contact: <mailto:a@[2001:db8::4]>\n", "OPTIONS tel:1234;phone-context=[2001:db8::1] SIP/2.0\n")},

            // URIs the stack does not read into parts keep their whole text.
            {"urn:service:sos as Request-URI", sent("", "OPTIONS urn:service:sos SIP/2.0\n"), kAgree,
             rebuilt("", "OPTIONS urn:service:sos SIP/2.0\n")},
            {"urn:service:sos in To", sent("", kStart, kVia, dialog(kFrom, "<urn:service:sos>")), kAgree,
             rebuilt("", kStart, kVia, kFrom, "<urn:service:sos>")},
            {"feature urn in To", sent("", kStart, kVia, dialog(kFrom, "<urn:feature:sos>")), kAgree,
             rebuilt("", kStart, kVia, kFrom, "<urn:feature:sos>")},
            {"urn in a quoted Contact parameter",
              sent("Contact: <sip:a@h.example>;+sip.instance=\"<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\"\n"), kAgree,
             rebuilt("Contact: <sip:a@h.example>;+sip.instance=\"<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\"\n")},
            {"Request-URI of another scheme", sent("", "OPTIONS xmpp:bob@b.example SIP/2.0\n"), kAgree,
             rebuilt("", "OPTIONS xmpp:bob@b.example SIP/2.0\n")},
            {"password in a URI of another scheme", sent("", "OPTIONS xmpp:bob:pw@b.example SIP/2.0\n"), kAgree,
             rebuilt("", "OPTIONS xmpp:bob:pw@b.example SIP/2.0\n")},
            // The peer reads any text as a URI.
            {"Request-URI without a scheme", sent("", "OPTIONS bob@b.example SIP/2.0\n"), kPeerAccepts, r},
            {"Request-URI with a scheme not starting with a letter", sent("", "OPTIONS 9x:bob@b.example SIP/2.0\n"), kPeerAccepts,
             r},
            {"To without a scheme", sent("", kStart, kVia, dialog(kFrom, "<bob@b.example>")), kPeerAccepts, r},

            // Headers a message holds once, and parameters a header holds once.
            {"two Call-ID", sent("Call-ID: c2@a.example\n"), kAgree, r},
            {"Call-ID again in compact form", sent("i: c2@a.example\n"), kAgree, r},
            {"two CSeq", sent("CSeq: 2 OPTIONS\n"), kAgree, r},
            {"two From", sent("From: <sip:eve@a.example>;tag=2\n"), kAgree, r},
            {"two To", sent("To: <sip:eve@b.example>\n"), kAgree, r},
            {"two Max-Forwards", sent("Max-Forwards: 10\n"), kAgree, r},
            {"two Content-Length with other values", sent("Content-Length: 5\n"), kAgree, r},
            // The peer flags any repeat; one of the same length changes nothing.
            {"two Content-Length with the same value", sent("Content-Length: 0\n"), kPeerFlags, rebuilt("")},
            // The peer keeps the last one.
            {"two branch parameters", sent("", kStart, viaLine("SIP/2.0/UDP a.example;branch=z9hG4bK1;branch=z9hG4bK2")), kPeerAccepts,
             r},
            // RFC 3261, 7.3.1: a parameter name appears once; of two received no reader could
            // tell which holds (the peer keeps the last).
            {"two received parameters",
             sent("", kStart, viaLine("SIP/2.0/UDP 192.0.2.10;received=192.0.2.1;received=192.0.2.2;branch=z9hG4bK1")),
             kPeerAccepts, r},
            {"two rport parameters", sent("", kStart, viaLine("SIP/2.0/UDP a.example;rport;rport=5071;branch=z9hG4bK1")),
             kPeerAccepts, r},
            {"two maddr parameters in the second Via value",
             sent("", kStart, viaLine("SIP/2.0/UDP a.example;branch=z9hG4bK1,SIP/2.0/UDP b.example;maddr=x;maddr=y;branch=z9hG4bK2")),
             kPeerAccepts, r},
            {"two tag parameters after a bare URI", sent("", kStart, kVia, dialog("sip:alice@a.example;tag=1;tag=2")),
             kPeerAccepts, r},
            {"two tag parameters", sent("", kStart, kVia, dialog("<sip:alice@a.example>;tag=1;tag=2")), kPeerAccepts,
             r},

            // A sequence number of 2^31 or more is read as written: the user agent answers it 400.
            {"CSeq of 2^31", sent("", kStart, kVia, "Max-Forwards: 70\nFrom: " + kFrom + "\nTo: " + kTo +
                                                      "\nCall-ID: c1@a.example\nCSeq: 2147483648 OPTIONS\n"),
             kAgree,
             "OPTIONS sip:bob@b.example SIP/2.0\nFrom: " + kFrom + "\nTo: " + kTo +
                 "\nCall-ID: c1@a.example\nCSeq: 2147483648 OPTIONS\nMax-Forwards: 70\n" + kVia +
                 "Content-Length:     0\n\n"},
            {"CSeq beyond 32 bits", sent("", kStart, kVia, "Max-Forwards: 70\nFrom: " + kFrom + "\nTo: " + kTo +
                                                             "\nCall-ID: c1@a.example\nCSeq: 4294967296 OPTIONS\n"),
             kAgree, r},

            // What a user agent must see survives.
            {"rport without a value", sent("", kStart, viaLine("SIP/2.0/UDP a.example;rport;branch=z9hG4bK1")), kAgree,
             rebuilt("", kStart, viaLine("SIP/2.0/UDP a.example;branch=z9hG4bK1;rport"))},
            {"rport with a value",
              sent("", kStart, viaLine("SIP/2.0/UDP a.example;received=192.0.2.1;rport=5071;branch=z9hG4bK1")), kAgree,
             rebuilt("", kStart, viaLine("SIP/2.0/UDP a.example;branch=z9hG4bK1;received=192.0.2.1;rport=5071"))},
            {"unknown option tags",
              sent("Require: 100rel, x-foo\nProxy-Require: x-bar\nSupported: timer, x-baz\nUnsupported: x-qux\n"), kAgree,
             rebuilt("Supported: timer,x-baz\nProxy-Require: x-bar\nRequire: 100rel,x-foo\nUnsupported: x-qux\n")},

            // Multipart bodies keep their type's parameters; a part without a type keeps none.
            {"multipart/related keeps type and start",
              faithMessage("multipart/related;boundary=rb;type=\"application/sdp\";start=\"<p1>\"",
                       "--rb\nContent-Type: application/sdp\nContent-ID: <p1>\n\nv=0\n--rb\n\nno type here\n--rb--\n"), kAgree,
             bodyRebuilt("multipart/related;boundary=\"rb\";type=\"application/sdp\";start=\"<p1>\"",
                         "--rb\nContent-Type: application/sdp\nContent-ID: <p1>\n\nv=0\n--rb\n\nno type here\n--rb--\n")},
            {"multipart/alternative keeps a quoted boundary",
              faithMessage("multipart/alternative; boundary=\"alt 1\"",
                       "--alt 1\nContent-Type: text/plain\n\nhi\n--alt 1\nContent-Type: text/html\n\n<b>hi</b>\n--alt 1--\n"), kAgree,
             bodyRebuilt("multipart/alternative;boundary=\"alt 1\"",
                         "--alt 1\nContent-Type: text/plain\n\nhi\n--alt 1\nContent-Type: text/html\n\n<b>hi</b>\n--alt 1--\n")},
            {"multipart/signed keeps protocol and micalg",
              faithMessage("multipart/signed;protocol=\"application/pkcs7-signature\";micalg=sha-256;boundary=sb",
                       "--sb\nContent-Type: text/plain\n\nsigned\n--sb\nContent-Type: application/pkcs7-signature\n\nSIG\n"
                       "--sb--\n"), kAgree,
             bodyRebuilt("multipart/signed;boundary=\"sb\";protocol=\"application/pkcs7-signature\";micalg=sha-256",
                         "--sb\nContent-Type: text/plain\n\nsigned\n--sb\nContent-Type: application/pkcs7-signature\n\nSIG\n"
                         "--sb--\n")},
            // A URI without a host is an address all the same: only '*' is the wildcard.
            {"Contact with a tel URI", sent("Contact: <tel:+15551234567>\n"), kAgree,
             rebuilt("Contact: <tel:+15551234567>\n")},
            {"Contact with a urn URI", sent("Contact: <urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\n"), kAgree,
             rebuilt("Contact: <urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\n")},
            {"Contact with an http URI", sent("Contact: <http://x.example/a>\n"), kAgree,
             rebuilt("Contact: <http://x.example/a>\n")},
            {"tel URI with expires in a Contact list",
             sent("Contact: <sip:a@h.example>, <tel:+15551234567>;expires=3600\n"), kAgree,
             rebuilt("Contact: <sip:a@h.example>\nContact: <tel:+15551234567>;expires=3600\n")},
            {"wildcard Contact", sent("Contact: *;expires=0\n"), kAgree, rebuilt("Contact: *;expires=0\n")},
            // The peer reads a name-address up to the line end.
            {"second Contact not closed", sent("Contact: <sip:a@h.example>, <sip:b@h.example\n"), kAgree, r},

            // Values outside the tables are kept as written.
            {"Content-Disposition of an extension type", sent("Content-Disposition: by-reference;handling=optional\n"),
             kAgree, rebuilt("Content-Disposition: by-reference;handling=optional\n")},
            {"Via with a transport outside the table", sent("", kStart, viaLine("SIP/2.0/SCTP a.example;branch=z9hG4bK1")),
             kAgree, rebuilt("", kStart, viaLine("SIP/2.0/SCTP a.example;branch=z9hG4bK1"))},
            {"Via of another version", sent("", kStart, viaLine("SIP/3.0/UDP a.example;branch=z9hG4bK1")), kAgree,
             rebuilt("", kStart, viaLine("SIP/3.0/UDP a.example;branch=z9hG4bK1"))},
            // The peer skips empty list elements.
            {"empty element in a Via list",
             sent("", kStart, viaLine("SIP/2.0/UDP a.example;branch=z9hG4bK1,,SIP/2.0/UDP b.example;branch=z9hG4bK2")),
             kPeerAccepts, r},
            {"Via list ending in a comma", sent("", kStart, viaLine("SIP/2.0/UDP a.example;branch=z9hG4bK1,")), kPeerAccepts,
             r},

            // An address that does not read fails its header, in every list of addresses.
            {"Route not closed", sent("Route: <sip:p.example.org;lr\n"), kAgree, r},
            {"Record-Route not closed", sent("Record-Route: <sip:p.example.org;lr\n"), kAgree, r},
            // Route holds name-addresses only; the peer also reads a bare URI.
            {"Route with a bare URI", sent("Route: sip:p.example.org;lr\n"), kPeerAccepts, r},
            {"second Route not closed", sent("Route: <sip:p1.example;lr>, <sip:p2.example;lr\n"), kAgree, r},
            // The peer reads a word without a scheme as a URI.
            {"From with a display name alone", sent("", kStart, kVia, dialog("2", kTo)), kPeerAccepts, r},
            {"empty Contact", sent("Contact: \n"), kAgree, r},
            // The peer keeps P-Asserted-Identity as an unknown header.
            {"P-Asserted-Identity not closed", sent("P-Asserted-Identity: <sip:alice@a.example\n"), kPeerAccepts, r},

            // A body keeps its own form: no type invented, a part's last line end not added.
            {"body without Content-Type",
             "MESSAGE sip:bob@b.example SIP/2.0\nVia: SIP/2.0/TCP a.example;branch=z9hG4bK1\n" +
                 dialog(kFrom, kTo, "MESSAGE") + "Content-Length: 5\n\nhello",
             kAgree,
             "MESSAGE sip:bob@b.example SIP/2.0\nFrom: " + kFrom + "\nTo: " + kTo +
                 "\nCall-ID: c1@a.example\nCSeq: 1 MESSAGE\nMax-Forwards: 70\n"
                 "Via: SIP/2.0/TCP a.example;branch=z9hG4bK1\nContent-Length:     5\n\nhello"},
            {"body of a type outside the table", faithMessage("x-vendor/x-data", "hello"), kAgree,
             bodyRebuilt("x-vendor/x-data", "hello")},
            {"multipart with an SDP part and an extension disposition",
             faithMessage("multipart/mixed;boundary=mb",
                      "--mb\nContent-Type: application/sdp\n\nv=0\no=- 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\n"
                      "t=0 0\nm=audio 5004 RTP/AVP 0\n--mb\nContent-Type: text/plain\nContent-Disposition: by-reference\n"
                      "\nx\n--mb--\n"),
             kAgree,
             bodyRebuilt("multipart/mixed;boundary=\"mb\"",
                         "--mb\nContent-Type: application/sdp\n\nv=0\no=- 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\n"
                         "t=0 0\nm=audio 5004 RTP/AVP 0\n--mb\nContent-Type: text/plain\nContent-Disposition: by-reference\n"
                         "\nx\n--mb--\n")},
            // A digest uri given twice keeps its first value, as every digest parameter does.
            {"Authorization with two uri parameters",
             sent("Authorization: Digest username=\"a\", realm=\"r\", uri=\"sip:a@b;x=1\", uri=\"sip:c@d;y=2\", response=\"f\"\n"),
             kAgree, rebuilt("Authorization: Digest realm=\"r\",uri=\"sip:a@b;x=1\",response=\"f\",username=\"a\"\n")},
            // The first one, unreadable, is the one taken: no other is read in its place.
            {"Authorization with a bad uri then a good one",
             sent("Authorization: Digest username=\"a\", uri=\"sip:\", uri=\"sip:c@d\", nonce=\"n\"\n"), kAgree,
             rebuilt("Authorization: Digest nonce=\"n\",username=\"a\"\n")},
            {"multipart/mixed part without Content-Type",
              faithMessage("multipart/mixed;boundary=mb", "--mb\n\nplain by default\n--mb\nContent-Type: text/plain\n\nsecond\n--mb--\n"), kAgree,
             bodyRebuilt("multipart/mixed;boundary=\"mb\"",
                         "--mb\n\nplain by default\n--mb\nContent-Type: text/plain\n\nsecond\n--mb--\n")},
        };
    }();
    return table;
}

} // namespace

TEST(WireFaith, EveryCaseHasItsVerdictAndExactRebuiltText) {
    for (auto const& c : faithCases()) {
        SCOPED_TRACE(c.name);
        std::string in = wire(c.in);
        Message m;
        int ok = m.Parse(in.data(), (long)in.size());
        if (c.out.empty()) {
            EXPECT_EQ(ok, 0);
            continue;
        }
        ASSERT_EQ(ok, 2);
        std::string out = build(m);
        EXPECT_EQ(out, crlf(c.out));
        // What is written is read back the same.
        Message again;
        ASSERT_EQ(parse(again, out), 2);
        EXPECT_EQ(build(again), out);
    }
}

TEST(WireFaith, WhatAUserAgentMustSeeIsThere) {
    Message m;
    ASSERT_EQ(parse(m, wire(sent("Require: 100rel, x-foo, X-Bar\nSupported: x-baz\n", kStart,
                                 viaLine("SIP/2.0/UDP a.example;rport;branch=z9hG4bK1")))),
              2);
    ViaHeader* v = m->getViaHeader(0);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isRportAsked());
    EXPECT_EQ(v->getRport(), 0u);
    auto* require = static_cast<OptionTagHeader*>(m->getHeader(Header::REQUIRE, 0));
    ASSERT_NE(require, nullptr);
    EXPECT_STREQ(require->getUnknownTags(), "x-foo,X-Bar");  // as written: a 420 names them so
    EXPECT_TRUE(require->getOptionTag().has(0));
    // A copy into another message keeps the unknown tags.
    Message copy(m->clone());
    copy.get()->Free();  // the handle holds the only other reference now
    auto* copied = static_cast<OptionTagHeader*>(copy->getHeader(Header::REQUIRE, 0));
    ASSERT_NE(copied, nullptr);
    EXPECT_STREQ(copied->getUnknownTags(), "x-foo,X-Bar");
    EXPECT_NE(copied->getUnknownTags(), require->getUnknownTags());
}

// A body of 100,000 octets or more fits a stream; a datagram's limit stays.
TEST(WireFaith, LargeBodiesBuildOnStreamsOnly) {
    std::string body(123456, 'x');
    for (char const* transport : {"TCP", "UDP"}) {
        SCOPED_TRACE(transport);
        std::string msg = crlf(std::string("MESSAGE sip:bob@b.example SIP/2.0\nVia: SIP/2.0/") + transport +
                                " a.example;branch=z9hG4bK1\n" + dialog() + "Content-Type: text/plain\nContent-Length: " +
                                std::to_string(body.size()) + "\n\n") +
                           body;
        Message m;
        ASSERT_EQ(parse(m, msg), 2);
        Builder b;
        bool stream = std::string(transport) == "TCP";
        ASSERT_EQ(m->Build(&b), stream ? 1 : 0);
        if (!stream) {
            EXPECT_EQ(b.getLength(), 0);  // nothing cut: nothing written
            continue;
        }
        std::string out = text(b);
        EXPECT_NE(out.find("\r\nContent-Length: 123456\r\n\r\n" + body.substr(0, 10)), std::string::npos);
        EXPECT_EQ(out.size() - out.find("\r\n\r\n") - 4, body.size());
        Message again;
        ASSERT_EQ(parse(again, out), 2);
        EXPECT_EQ(again->getContentLength(), 123456);
    }
}

namespace {
// Bytes the stack asks for while a hook counts them.
std::atomic<long> gAllocated{0};
void* countingAlloc(unsigned long aSize) {
    gAllocated += (long)aSize;
    return std::malloc(aSize ? aSize : 1);
}
void plainFree(void* aPtr) { std::free(aPtr); }

struct Cost {
    long parse;
    long build;
};
// What reading and writing one REGISTER with n Contact values in one header line costs.
Cost costOf(int aContacts) {
    std::string text = "REGISTER sip:r.example SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nContact: ";
    for (int i = 0; i < aContacts; ++i) text += (i ? ",<sip:" : "<sip:") + std::to_string(i % 100) + ">";
    text += "\r\nContent-Length: 0\r\n\r\n";
    void* (*oldAlloc)(unsigned long) = xSipAlloc;
    void (*oldFree)(void*) = xSipFree;
    xSipAlloc = countingAlloc;
    xSipFree = plainFree;
    Cost c{};
    {
        Message m;
        gAllocated = 0;
        int ok = parse(m, text);
        c.parse = gAllocated;
        EXPECT_EQ(ok, 2);
        EXPECT_EQ(m->getHeaderCount(Header::CONTACT), aContacts);
        gAllocated = 0;
        Builder b;
        EXPECT_EQ(m->Build(&b), 1);
        c.build = gAllocated;
    }
    xSipAlloc = oldAlloc;
    xSipFree = oldFree;
    return c;
}
} // namespace

// A list of thousands of values (8,000 Contact values in one 64 KB datagram) costs in
// proportion to its size: four times the values, about four times the memory moved,
// not sixteen (every buffer grows geometrically).
TEST(WireFaith, LongListsCostInProportionToTheirSize) {
    Cost small = costOf(2000);
    Cost large = costOf(8000);
    EXPECT_LE(large.parse, 5 * small.parse);
    EXPECT_LE(large.build, 5 * small.build);
    EXPECT_GT(large.build, 2 * small.build);
}

#ifdef ORSAVEL_HAVE_SOFIA
namespace {
// The peer accepts a message when it reads a start line and flags no header.
bool peerAccepts(std::string const& aText) {
    msg_t* msg = msg_make(sip_default_mclass(), 0, aText.data(), (ssize_t)aText.size());
    if (!msg) return false;
    sip_t const* sip = sip_object(msg);
    bool ok = sip && !sip->sip_error && (sip->sip_request || sip->sip_status);
    msg_destroy(msg);
    return ok;
}
} // namespace

TEST(WireFaith, SofiaSipAgreesWhereTheGrammarIsClear) {
    for (auto const& c : faithCases()) {
        SCOPED_TRACE(c.name);
        std::string in = wire(c.in);
        Message m;
        bool ours = m.Parse(in.data(), (long)in.size()) != 0;
        bool theirs = peerAccepts(in);
        switch (c.peer) {
        case kAgree: EXPECT_EQ(ours, theirs); break;
        case kPeerAccepts: EXPECT_TRUE(theirs && !ours); break;
        case kPeerFlags: EXPECT_TRUE(ours && !theirs); break;
        }
    }
}

// What we read and write again, the peer reads as we do: same dialog, transaction and
// header values, for every case we accept.
TEST(WireFaith, SofiaSipReadsTheRebuiltTextAsWeDo) {
    for (auto const& c : faithCases()) {
        if (c.out.empty()) continue;
        SCOPED_TRACE(c.name);
        std::string out = crlf(c.out);
        Message m;
        ASSERT_EQ(parse(m, out), 2);
        msg_t* msg = msg_make(sip_default_mclass(), 0, out.data(), (ssize_t)out.size());
        ASSERT_NE(msg, nullptr);
        sip_t const* sip = sip_object(msg);
        ASSERT_NE(sip, nullptr);
        EXPECT_EQ(sip->sip_error, nullptr);
        ASSERT_NE(sip->sip_call_id, nullptr);
        EXPECT_STREQ(sip->sip_call_id->i_id, m->getCallIdHeader(0)->getCallId());
        ASSERT_NE(sip->sip_cseq, nullptr);
        EXPECT_EQ(sip->sip_cseq->cs_seq, m->getCSeqHeader(0)->getSequenceNumber());
        ASSERT_NE(sip->sip_from, nullptr);
        EXPECT_STREQ(sip->sip_from->a_tag, (char const*)m->getFromHeader(0)->getTag());
        ASSERT_NE(sip->sip_via, nullptr);
        EXPECT_STREQ(sip->sip_via->v_branch, (char const*)m->getViaHeader(0)->getBranch());
        EXPECT_STREQ(sip->sip_via->v_host, (char const*)m->getViaHeader(0)->getHost());
        if (m->getViaHeader(0)->isRportAsked()) {
            EXPECT_STREQ(sip->sip_via->v_rport, "");
        }
        long contacts = 0;
        for (sip_contact_t const* k = sip->sip_contact; k; k = k->m_next) ++contacts;
        EXPECT_EQ(contacts, m->getHeaderCount(Header::CONTACT));
        if (sip->sip_subject) {
            EXPECT_STREQ(sip->sip_subject->g_value, (char const*)m->getSubjectHeader(0)->getText());
        }
        if (sip->sip_payload) {
            EXPECT_EQ((long)sip->sip_payload->pl_len, m->getContentLength());
        }
        msg_destroy(msg);
    }
}

// Where the peer accepts both, it finds in our rebuild what it finds in the input: start
// line, dialog, every Via and Contact, Content-Type and a body we keep as octets.
TEST(WireFaith, SofiaSipFindsInTheRebuildWhatItFindsInTheInput) {
    for (auto const& c : faithCases()) {
        if (c.out.empty()) continue;
        SCOPED_TRACE(c.name);
        std::string in = wire(c.in);
        Message m;
        ASSERT_EQ(parse(m, in), 2);
        sofiaview::Reading theirs(in);
        sofiaview::Reading back(build(m));
        if (!theirs.accepted()) continue;
        ASSERT_TRUE(back.accepted());
        bool octets = sofiaview::keptAsOctets(m.get());
        EXPECT_EQ(back.view(octets), theirs.view(octets));
    }
}
#endif
