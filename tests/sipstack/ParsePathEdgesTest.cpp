// Edges of the URI, name-address and Via readers: runs of host and user bytes that end
// at every offset (also at the very end of the input), the forms the usual scheme,
// display-name and sent-protocol shapes are read in, and the forms that are not.
// Every input sits in a buffer of exactly its own size, so a read past it is caught.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MessageTestUtil.h"
#include "com/kelvane/sip/headers/AllHeaders.h"
#include "com/kelvane/sip/headers/URI.h"
#include "com/kelvane/sip/parser/Parser.h"

using namespace com::kelvane::sip;
using namespace siptest;

// A host of any length, ending at the end of the input or at a byte that is no host
// byte, is read whole; a letter or '-' anywhere makes it a name.
TEST(ParsePathEdges, HostRunsOfEveryLength) {
    std::string const names = "abcdefghijklmnopq", digits = "1234567.90123.567";
    for (size_t n = 1; n <= names.size(); ++n) {
        for (char const* tail : {"", "_x", ">", ":", ":5060;lr", "\xC1"}) {
            for (std::string host : {names.substr(0, n), digits.substr(0, n), "9" + digits.substr(0, n - 1) + "-"}) {
                SCOPED_TRACE(host + tail);
                bool named = host.find_first_not_of("0123456789.") != std::string::npos;
                Exact in(host + tail);
                TStore<256> store;
                NetAddress a(&store);
                Parser p = in.parser();
                EXPECT_EQ(a.Parse(p, 0), 1);  // a ':' without digits is port 0
                EXPECT_EQ(orNull(a.getHost()), host);
                EXPECT_EQ(a.getHostType(), named ? NetAddress::DOMAIN : NetAddress::IPV4);
                EXPECT_EQ(a.getPort(), std::strcmp(tail, ":5060;lr") == 0 ? 5060 : 0);

                // The same host after a user part, and as the whole of a URI.
                for (std::string prefix : {std::string("sip:"), "sip:" + host + "@"}) {
                    Exact uriIn(prefix + host + tail);
                    TStore<512> s2;
                    URI u(&s2);
                    Parser q = uriIn.parser();
                    u.Parse(q);
                    EXPECT_EQ(orNull(u.getHost()), host) << prefix;
                    EXPECT_EQ(orNull(u.getUser()), prefix == "sip:" ? "<null>" : host) << prefix;
                }
            }
        }
    }
}

// User parts: host bytes only, other user bytes and escapes past them, a password, and
// the forms that are no user part at all (read again as the host).
TEST(ParsePathEdges, UserPartForms) {
    struct Case {
        char const* in;
        int result;
        Scheme::Type scheme;
        char const* user;
        char const* password;
        char const* host;
        long port;
        char const* out;
    } cases[] = {
        {"sip:alice@h", 1, Scheme::SIP, "alice", "<null>", "h", 0, "sip:alice@h"},
        {"sip:al%20ice@h", 1, Scheme::SIP, "al%20ice", "<null>", "h", 0, "sip:al%20ice@h"},
        {"sip:+1555@h", 1, Scheme::SIP, "+1555", "<null>", "h", 0, "sip:+1555@h"},
        {"sip:a;b=c@h", 1, Scheme::SIP, "a;b=c", "<null>", "h", 0, "sip:a;b=c@h"},
        {"sip:bob:@h", 1, Scheme::SIP, "bob", "<null>", "h", 0, "sip:bob@h"},
        {"sip:bob:se%3Acret@h:5061", 1, Scheme::SIP, "bob", "se%3Acret", "h", 5061, "sip:bob:se%3Acret@h:5061"},
        {"sip:h:5060;lr", 1, Scheme::SIP, "<null>", "<null>", "h", 5060, "sip:h:5060;lr"},
        {"sip:h.example.com;user=phone", 1, Scheme::SIP, "<null>", "<null>", "h.example.com", 0,
         "sip:h.example.com;user=phone"},
        {"sip:10.0.0.1:5060", 1, Scheme::SIP, "<null>", "<null>", "10.0.0.1", 5060, "sip:10.0.0.1:5060"},
        // An escape is '%' and two hex digits; "%4@" is none, so there is no user part.
        {"sip:x%4@h", 1, Scheme::SIP, "<null>", "<null>", "x", 0, "sip:x"},
        {"sip:u%", 1, Scheme::SIP, "<null>", "<null>", "u", 0, "sip:u"},
        {"sip:abcd@", 0, Scheme::SIP, "abcd", "<null>", "<null>", 0, nullptr},
        {"sip:abcdefgh@abcdefghijk.lmnop:5", 1, Scheme::SIP, "abcdefgh", "<null>", "abcdefghijk.lmnop", 5,
         "sip:abcdefgh@abcdefghijk.lmnop:5"},
        {"SIP:h", 1, Scheme::SIP, "<null>", "<null>", "h", 0, "sip:h"},
        {"SiPs:h", 1, Scheme::SIPS, "<null>", "<null>", "h", 0, "sips:h"},
        {"sip:", 0, Scheme::SIP, "<null>", "<null>", "<null>", 0, nullptr},
        {"sips:", 0, Scheme::SIPS, "<null>", "<null>", "<null>", 0, nullptr},
        {"sip :h", 0, Scheme::UNKNOWN, "<null>", "<null>", "<null>", 0, nullptr},
        {"sipx:h", 1, Scheme::UNKNOWN, "<null>", "<null>", "h", 0, "sipx:h"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        Exact in(c.in);
        TStore<512> store;
        URI u(&store);
        Parser p = in.parser();
        EXPECT_EQ(u.Parse(p), c.result);
        EXPECT_EQ((int)u.getSchemeType(), (int)c.scheme);
        EXPECT_EQ(orNull(u.getUser()), c.user);
        EXPECT_EQ(orNull(u.getPassword()), c.password);
        EXPECT_EQ(orNull(u.getHost()), c.host);
        EXPECT_EQ(u.getPort(), c.port);
        if (c.out) {
            Builder b;
            u.Build(b);
            EXPECT_EQ(text(b), c.out);
        }
    }
}

// Display names of words apart by blanks, tabs or a fold are kept with single blanks;
// a bare word is a name without an address.
TEST(ParsePathEdges, DisplayNameForms) {
    struct Case {
        char const* in;
        int result;
        char const* display;
        char const* host;
    } cases[] = {
        {"Bob <sip:h>", 1, "Bob", "h"},
        {"Bob  Smith <sip:h>", 1, "Bob Smith", "h"},
        {"Bob\tSmith <sip:h>", 1, "Bob Smith", "h"},
        {"Bob\r\n Smith <sip:h>", 1, "Bob Smith", "h"},
        {"Bob \r\n <sip:h>", 1, "Bob", "h"},
        {"Bob Smith\t <sip:h>;tag=1", 1, "Bob Smith", "h"},
        {"A B C<sip:h>", 1, "A B C", "h"},
        {"<sip:h>", 1, "", "h"},
        {"\"\" <sip:h>", 1, "", "h"},
        {"Bob\r\n<sip:h>", 0, "Bob", "<null>"},
        {"Bob Smith", 0, "Bob Smith", "<null>"},
        {"Bob", 0, "Bob", "<null>"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        Exact in(c.in);
        TStore<512> store;
        Address a(&store);
        Parser p = in.parser();
        EXPECT_EQ(a.ParseNameOrAddress(p), c.result);
        EXPECT_EQ(a.getDisplayName().isNull() ? "<null>" : orNull(a.getDisplayName()), c.display);
        EXPECT_EQ(orNull(a.getHost()), c.host);
    }
}

// The sent-protocol of a Via in its usual shape and in the shapes around it.
TEST(ParsePathEdges, ViaSentProtocolForms) {
    struct Case {
        char const* via;
        int result;
        Transport::Type transport;
        char const* host;
        long port;
    } cases[] = {
        {"SIP/2.0/UDP h:5060;branch=z1", 2, Transport::UDP, "h", 5060},
        {"sip/2.0/tcp h;branch=z2", 2, Transport::TCP, "h", 0},
        {"SIP/2.0/TLS h", 2, Transport::TLS, "h", 0},
        {"SIP/2.0/SCTP h", 2, Transport::NONE, "h", 0},
        {"SIP/2.0/UDPX h", 2, Transport::NONE, "h", 0},
        {"SIP/2.0/ UDP h", 2, Transport::UDP, "h", 0},
        {"SIP / 2.0 / UDP h", 2, Transport::UDP, "h", 0},
        {"SIP/3.0/UDP h", 2, Transport::UDP, "h", 0},
        {"SIP/2.0/Tcp\r\n h", 2, Transport::TCP, "h", 0},
        {"SIP/2.0/UDP", 0, Transport::NONE, nullptr, 0},
        {"SIP/2.0/STCP 10.0.0.1:70000", 0, Transport::NONE, nullptr, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.via);
        Message m;
        ASSERT_EQ(parse(m, "OPTIONS sip:h SIP/2.0\r\nVia: " + std::string(c.via) + "\r\nCall-ID: x\r\n\r\n"), c.result);
        if (c.result != 2) continue;
        ViaHeader* via = m->getViaHeader(0);
        ASSERT_NE(via, nullptr);
        EXPECT_EQ((int)via->getTransport(), (int)c.transport);
        EXPECT_EQ(orNull(via->getHost()), c.host);
        EXPECT_EQ(via->getPort(), c.port);
    }
}

// Readers that end at the very end of the input: a Call-ID with a host part, a method
// name, a number.
TEST(ParsePathEdges, ReadersEndingAtEndOfInput) {
    Exact id("a84b4c76e66710@pc33.atlanta.com");
    Parser p = id.parser();
    SubStr callId;
    EXPECT_EQ(p.ParseCallId(callId), 1);
    EXPECT_EQ(std::string(callId.getStart(), (size_t)callId.length()), "a84b4c76e66710@pc33.atlanta.com");
    EXPECT_TRUE(p.AtEnd());

    for (char const* name : {"REGISTER", "iNvItE", "inf"}) {
        SCOPED_TRACE(name);
        Exact in(name);
        Parser exact = in.parser();
        Parser noCase = in.parser();
        Method m = exact.ParseMethod();
        Method n = noCase.ParseMethodNoCase();
        bool reg = std::strcmp(name, "REGISTER") == 0;
        EXPECT_EQ((int)m, reg ? (int)Method::REGISTER : (int)Method::UNKNOWN);
        EXPECT_EQ((int)n, reg ? (int)Method::REGISTER : std::strcmp(name, "iNvItE") == 0 ? (int)Method::INVITE
                                                                                        : (int)Method::UNKNOWN);
        EXPECT_TRUE(exact.AtEnd());
        EXPECT_TRUE(noCase.AtEnd());
    }

    Exact number("0000000000004294967295");
    Parser q = number.parser();
    EXPECT_EQ(q.ParseInteger(), 4294967295u);
    EXPECT_FALSE(q.isOverflow());
    EXPECT_TRUE(q.AtEnd());
}
