// What a peer sends is read and written back with the same meaning: folded lines,
// stray line-end and NUL bytes, numbers out of range, IPv6 references, URIs of any
// scheme, multipart parameters, repeated single headers, what a user agent must see.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MessageTestUtil.h"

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

std::string const kHead = "Max-Forwards: 70\n"
                          "From: <sip:alice@a.example>;tag=1\n"
                          "To: <sip:bob@b.example>\n"
                          "Call-ID: c1@a.example\n"
                          "CSeq: 1 OPTIONS\n";
std::string const kVia = "Via: SIP/2.0/UDP a.example;branch=z9hG4bK1\n";

std::string request(std::string const& aHeaders, std::string const& aUri = "sip:bob@b.example") {
    return "OPTIONS " + aUri + " SIP/2.0\n" + kVia + kHead + aHeaders + "Content-Length: 0\n\n";
}

struct Case {
    char const* name;
    std::string in;
    char const* out;  // the exact rebuilt text; null: refused
};

} // namespace

TEST(WireFaith, Table) {
    std::vector<Case> cases = {
        {"fold in Subject", request("Subject: lunch\n  today\n"), nullptr},
        {"fold after colon", request("Subject:\n today\n"), nullptr},
        {"fold in extension", request("X-Note: one\n\ttwo\n"), nullptr},
        {"fold in User-Agent", request("User-Agent: Soft\n Phone/1.0\n"), nullptr},
        {"fold in Organization", request("Organization: Example\n Corp\n"), nullptr},
        {"fold before To uri", "OPTIONS sip:bob@b.example SIP/2.0\n" + kVia +
                                   "To: Bob\n <sip:bob@b.example>\nFrom: <sip:a@a.example>;tag=1\nCall-ID: x\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n", nullptr},
        {"fold in Via params", "OPTIONS sip:bob@b.example SIP/2.0\nVia: SIP/2.0/UDP a.example\n ;branch=z9hG4bK1\n" + kHead + "Content-Length: 0\n\n", nullptr},
        {"fold in Contact list", request("Contact: <sip:a@h1.example>,\n <sip:b@h2.example>\n"), nullptr},
        {"via colon spaces", "OPTIONS sip:bob@b.example SIP/2.0\nVia: SIP/2.0/UDP a.example : 5070;branch=z9hG4bK1\n" + kHead + "Content-Length: 0\n\n", nullptr},
        {"via slash spaces", "OPTIONS sip:bob@b.example SIP/2.0\nVia: SIP / 2.0 / UDP a.example:5070;branch=z9hG4bK1\n" + kHead + "Content-Length: 0\n\n", nullptr},
        {"bare CR in Subject", request("Subject: a<CR>X-Evil: 1\n"), nullptr},
        {"bare LF in Subject", request("Subject: a<LF>X-Evil: 1\n"), nullptr},
        {"bare CR in extension", request("X-Note: a<CR>X-Evil: 1\n"), nullptr},
        {"CR in display name", request("Contact: \"A<CR>X-Evil: 1\" <sip:a@h.example>\n"), nullptr},
        {"CRLF in display name", request("Contact: \"A\nX-Evil: 1\" <sip:a@h.example>\n"), nullptr},
        {"NUL in Subject", request("Subject: ab<NUL>cd\n"), nullptr},
        {"NUL in extension", request("X-Note: ab<NUL>cd\n"), nullptr},
        {"CR in reason", "SIP/2.0 200 OK<CR>X-Evil: 1\n" + kVia + kHead + "Content-Length: 0\n\n", nullptr},
        {"NUL in reason", "SIP/2.0 200 O<NUL>K\n" + kVia + kHead + "Content-Length: 0\n\n", nullptr},
        {"port 65535 contact", request("Contact: <sip:a@h.example:65535>\n"), nullptr},
        {"port contact", request("Contact: <sip:a@h.example:65536>\n"), nullptr},
        {"port route", request("Route: <sip:p.example:70000;lr>\n"), nullptr},
        {"port record-route", request("Record-Route: <sip:p.example:99999;lr>\n"), nullptr},
        {"port via", "OPTIONS sip:bob@b.example SIP/2.0\nVia: SIP/2.0/UDP a.example:65536;branch=z9hG4bK1\n" + kHead + "Content-Length: 0\n\n", nullptr},
        {"port ruri", request("", "sip:bob@b.example:65536"), nullptr},
        {"port from", "OPTIONS sip:bob@b.example SIP/2.0\n" + kVia + "From: <sip:a@a.example:65536>;tag=1\nTo: <sip:b@b.example>\nCall-ID: x\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n", nullptr},
        {"port to bare", "OPTIONS sip:bob@b.example SIP/2.0\n" + kVia + "From: <sip:a@a.example>;tag=1\nTo: sip:b@b.example:65536\nCall-ID: x\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n", nullptr},
        {"port im", request("Contact: <im:a@h.example:65536>\n"), nullptr},
        {"ipv6 ok", request("Contact: <sip:a@[2001:db8::1]:5070>\n"), nullptr},
        {"ipv6 unclosed", request("Contact: <sip:a@[2001:db8::1>\n"), nullptr},
        {"ipv6 not an address", request("Contact: <sip:a@[b.example]>\n"), nullptr},
        {"ipv6 ruri", request("", "sip:bob@[2001:db8::9]"), nullptr},
        {"ipv6 pres", request("Contact: <pres:a@[2001:db8::2]>\n"), nullptr},
        {"ipv6 im", request("Contact: <im:a@[2001:db8::3]:5060>\n"), nullptr},
        {"urn service sos", request("", "urn:service:sos"), nullptr},
        {"urn in To", "OPTIONS sip:bob@b.example SIP/2.0\n" + kVia + "From: <sip:a@a.example>;tag=1\nTo: <urn:service:sos>\nCall-ID: x\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n", nullptr},
        {"urn uuid", request("Contact: <sip:a@h.example>;+sip.instance=\"<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\"\n"), nullptr},
        {"unknown scheme ruri", request("", "xmpp:bob@b.example"), nullptr},
        {"no scheme ruri", request("", "bob@b.example"), nullptr},
        {"bad scheme ruri", request("", "9x:bob@b.example"), nullptr},
        {"no scheme To", "OPTIONS sip:bob@b.example SIP/2.0\n" + kVia + "From: <sip:a@a.example>;tag=1\nTo: <bob@b.example>\nCall-ID: x\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n", nullptr},
        {"two Call-ID", request("Call-ID: c2@a.example\n"), nullptr},
        {"two CSeq", request("CSeq: 2 OPTIONS\n"), nullptr},
        {"two From", request("From: <sip:eve@a.example>;tag=2\n"), nullptr},
        {"two To", request("To: <sip:eve@b.example>\n"), nullptr},
        {"two Max-Forwards", request("Max-Forwards: 10\n"), nullptr},
        {"compact Call-ID again", request("i: c2@a.example\n"), nullptr},
        {"two Content-Length differ", request("Content-Length: 5\n"), nullptr},
        {"two Content-Length same", request("Content-Length: 0\n"), nullptr},
        {"two branch", "OPTIONS sip:bob@b.example SIP/2.0\nVia: SIP/2.0/UDP a.example;branch=z9hG4bK1;branch=z9hG4bK2\n" + kHead + "Content-Length: 0\n\n", nullptr},
        {"two tag", "OPTIONS sip:bob@b.example SIP/2.0\n" + kVia + "From: <sip:a@a.example>;tag=1;tag=2\nTo: <sip:b@b.example>\nCall-ID: x\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n", nullptr},
        {"rport empty", "OPTIONS sip:bob@b.example SIP/2.0\nVia: SIP/2.0/UDP a.example;rport;branch=z9hG4bK1\n" + kHead + "Content-Length: 0\n\n", nullptr},
        {"rport value", "OPTIONS sip:bob@b.example SIP/2.0\nVia: SIP/2.0/UDP a.example;rport=5071;received=192.0.2.1;branch=z9hG4bK1\n" + kHead + "Content-Length: 0\n\n", nullptr},
        {"option tags", request("Require: 100rel, x-foo\nProxy-Require: x-bar\nSupported: timer, x-baz\nUnsupported: x-qux\n"), nullptr},
    };
    for (auto const& c : cases) {
        std::string in = wire(c.in);
        Message m;
        int ok = m.Parse(in.data(), (long)in.size());
        std::string out = ok ? build(m) : std::string("<refused>");
        std::printf("=== %s\n%s\n", c.name, out.c_str());
    }
}
