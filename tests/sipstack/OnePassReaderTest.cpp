// The one-pass readers of the usual header forms against the general readers: for
// every value, the forms they take and the forms around them that they hand on, both
// readers must leave the same fields, the same parser position, the same store use and
// the same line written back.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MessageTestUtil.h"
#include "com/kelvane/sip/headers/AllHeaders.h"
#include "com/kelvane/sip/parser/Parser.h"

using namespace com::kelvane::sip;
using namespace siptest;

namespace {

// Null and empty print differently, as <null> and '', so a reader that leaves a field unset where
// the other sets it to empty text counts as a mismatch.
std::string shown(string8 s) { return s.isNull() ? "<null>" : "'" + std::string(s.toString()) + "'"; }

// Everything a reader of a name-addr sets.
std::string describeAddress(Address& a) {
    // The scheme is recorded as both its number and its text, so two readers that agree on the
    // type but keep different spellings, such as SIP and sip, still differ. Parameters enter by
    // count here; what they contain is compared through the written line in readWith.
    std::string d;
    d += " name=" + shown(a.getDisplayName());
    d += " scheme=" + std::to_string((int)a.getSchemeType()) + shown(a.getSchemeText());
    d += " rest=" + shown(a.getTextAfterScheme());
    d += " user=" + shown(a.getUser()) + " password=" + shown(a.getPassword());
    d += " host=" + shown(a.getHost()) + " type=" + std::to_string((int)a.getHostType());
    d += " port=" + std::to_string(a.getPort()) + " transport=" + std::to_string((int)a.getTransportType());
    d += " usertype=" + std::to_string((int)a.getUserType()) + " lr=" + std::to_string(a.hasLrParam());
    d += " uriparams=" + std::to_string(a.getURI()->getCount());
    d += " headers=" + shown(a.getHeaders());
    return d;
}

// The tag is shown by value and the header parameters by count, so a tag that one reader stores
// and the other leaves among the parameters does not go unnoticed.
std::string describe(TaggedAddressHeader& h) {
    return describeAddress(*h.getAddress()) + " tag=" + shown(h.getTag()) +
           " headerparams=" + std::to_string(h.getHeaderParameters().getCount());
}

// The wildcard flag is included because "*" is a Contact value without any address, and the
// address fields alone might not tell it from a failed read.
std::string describe(ContactHeader& h) {
    return describeAddress(*h.getAddress()) + " q=" + std::to_string(h.getQValue()) +
           " expires=" + std::to_string(h.getExpires()) + " wildcard=" + std::to_string(h.isWildcard()) +
           " headerparams=" + std::to_string(h.getCount());
}

// rport is given as value and asked flag together, since a bare ";rport" and ";rport=5060" are
// different requests and the number alone could not separate them.
std::string describe(ViaHeader& h) {
    std::string d;
    d += " host=" + shown(h.getHost()) + " type=" + std::to_string((int)h.getSentBy().getHostType());
    d += " port=" + std::to_string(h.getPort()) + " transport=" + std::to_string((int)h.getTransport());
    d += shown(h.getTransportText()) + " branch=" + shown(h.getBranch()) + " received=" + shown(h.getReceived());
    d += " maddr=" + shown(h.getMAddr()) + " ttl=" + std::to_string(h.getTtl());
    d += " rport=" + std::to_string(h.getRport()) + "/" + std::to_string(h.isRportAsked());
    d += " alias=" + std::to_string(h.hasAlias()) + " params=" + std::to_string(h.getCount());
    return d;
}

// Reads the input into a fresh header of a fresh message, with the one-pass reader
// allowed or not, and tells what came of it.
template <class H>
std::string readWith(std::string const& aInput, bool aPlain, H* (_Message::*aCreate)()) {
    Message m;
    // The built-in ->* needs a plain pointer and does not go through the handle's operator->, so
    // the pointer is fetched explicitly. The member pointer passed in also fixes H, and with it
    // the describe overload used below.
    H* h = (m.operator->()->*aCreate)();
    if (!h) return "<no header>";
    Exact in(aInput);
    Parser p = in.parser();
    // Measured after the header has been created, so the difference taken later covers only what
    // reading the value stores.
    long before = m->getLength();
    // Parse may take the value in one pass or hand it on, while ParseGeneral goes to the general
    // reader directly. Result, position and broken state are recorded for refused values too, so
    // both paths must also fail alike.
    int r = aPlain ? h->Parse(p) : h->ParseGeneral(p);
    std::string d = "result=" + std::to_string(r) + " at=" + std::to_string(p.getPosition()) +
                    " broken=" + std::to_string(p.isBroken()) + describe(*h);
    d += " stored=" + std::to_string(m->getLength() - before);
    // One line can hold several values: "<sip:bob@h>, <sip:carol@h>" may leave more than one
    // header of this type. The count and the loop below take in all of them, where describe sees
    // only h.
    d += " headers=" + std::to_string(m->ItemInstanceCount(h->getType()));
    Builder b;
    for (long i = 0; i < m->ItemInstanceCount(h->getType()); ++i) m->Item(h->getType(), i)->Build(b);
    return d + " written=" + text(b);
}

// The byte after the CR LF is not a blank, so the value ends here. A tail such as "\r\n
// ;tag=x\r\n" continues the same value on a folded line instead.
std::string const kNext = "\r\nMax-Forwards: 70\r\n";

// A null tail and an empty one are different cases: null appends kNext, while "" makes the input
// end right after the last byte of the value.
struct Case {
    char const* value;
    char const* tail;  // what follows the value; null: the next header line
    std::string input() const { return std::string(value) + (tail ? tail : kNext); }
};

// Name-addrs that the one-pass reader takes, and the forms around them it hands on.
std::vector<Case> const kAddresses = {
    // Taken in one pass.
    {"<sip:bob@biloxi.com>", nullptr},
    {"\"Alice A.\" <sips:alice@atlanta.example.com:5061>", nullptr},
    {"\"\" <sip:a@h>", nullptr},
    {"Bob Smith <SIP:bob@10.0.0.1:5060>", nullptr},
    {"Bob<sip:bob@h>", nullptr},
    {"Bob\t<sip:bob@h>", nullptr},
    {"Bob <sip:+1555;x=y@gw.example.com:0>", nullptr},
    {"Bob <sip:bob@h>", "\r\n"},
    // Handed on.
    {"Bob  Smith <sip:bob@h>", nullptr},
    {"\"A \\\"q\\\" B\" <sip:a@h>", nullptr},
    {"\"Open <sip:a@h>", nullptr},
    {"Bob <sip:bob@h;transport=tcp>", nullptr},
    {"Bob <sip:bob:pw@h>", nullptr},
    {"Bob <sip:al%20ice@h>", nullptr},
    {"Bob <sip:h>", nullptr},
    {"Bob <sip:h:5060>", nullptr},
    {"Bob <sip:bob@h:99999>", nullptr},
    {"Bob <sip:bob@h:123456>", nullptr},
    {"Bob <sip:bob@h:>", nullptr},
    {"Bob <sip:bob@[::1]>", nullptr},
    {"Bob <sip:bob@-h>", nullptr},
    {"Bob <sip:bob@>", nullptr},
    {"Bob <sip:@h>", nullptr},
    {"Bob <sip:bob@h?subject=x>", nullptr},
    {"Bob <sip:bob@h>;foo", nullptr},
    {"Bob <sip:bob@h>, <sip:carol@h>", nullptr},
    {"sip:bob@h", nullptr},
    {"<tel:+15551234567>", nullptr},
    {"<sipx:bob@h>", nullptr},
    {"Alice:x <sip:a@h>", nullptr},
    {"1Bob <sip:a@h>", nullptr},
    {"Bob <sip: a@h>", nullptr},
    {"Bob <sip:a@h >", nullptr},
    {"Bob <sip:a@h>x", nullptr},
    {"Bob <sip:a@h> ", nullptr},
    {"*", nullptr},
    {"Bob <sip:bob@h>", "\r\n ;tag=x\r\n"},
    {"Bob <sip:bob@h>", ""},
    {"Bob <sip:bob@h>", "\n"},
    {"Bob <sip:bob@h>", "\r"},
};

// The tags after them: taken as the usual ";tag=", and the forms around it.
std::vector<Case> const kTags = {
    {"Alice <sip:alice@atlanta.com>;tag=1928301774", nullptr},
    {"<sip:a@h>;tag=a.b-c!%*_+'~", nullptr},
    {"<sip:bob@h;transport=tcp>;tag=1", nullptr},
    {"<sip:bob@h>;tag=1;tag=2", nullptr},
    {"<sip:bob@h>;tag=", nullptr},
    {"<sip:bob@h>;TAG=x", nullptr},
    {"<sip:bob@h>;tag=\"x\"", nullptr},
    {"<sip:bob@h> ;tag=x", nullptr},
    {"<sip:bob@h>;tag=x ", nullptr},
    {"<sip:bob@h>;tag=x;foo=bar", nullptr},
    {"<sip:bob@h>;tag", nullptr},
    {"sip:bob@h;tag=x", nullptr},
    {"<sip:bob@h>;tag=x", "\r\n\t;foo=1\r\n"},
    {"<sip:bob@h>;tag=x", "\r"},
};

} // namespace

// From and To: the usual name-addr with at most a tag.
TEST(OnePassReaders, FromAndToMatchTheGeneralReader) {
    // The tables are listed by address because an initializer list of the vectors themselves would
    // copy them.
    for (auto const* table : {&kAddresses, &kTags}) {
        for (Case const& c : *table) {
            std::string in = c.input();
            SCOPED_TRACE(in);
            // The two descriptions are compared as whole strings, so a failure prints both and
            // shows which field differs. No expected value is stated: the general reader is the
            // reference, also for input that both refuse.
            EXPECT_EQ(readWith(in, true, &_Message::createFromHeader), readWith(in, false, &_Message::createFromHeader));
            EXPECT_EQ(readWith(in, true, &_Message::createToHeader), readWith(in, false, &_Message::createToHeader));
        }
    }
}

// Contact: the usual name-addr alone on its line; any parameter is the general reader's.
TEST(OnePassReaders, ContactMatchesTheGeneralReader) {
    // These add expires and q, which the shared tables lack, and one line with two contacts, where
    // the parameter of the first must not end up on the second.
    Case const params[] = {
        {"<sip:alice@10.0.0.1:5060>;expires=3600;q=0.5", nullptr},
        {"<sips:bob@client.biloxi.example.com>;expires=3600", nullptr},
        {"<sip:bob@h>;q=0.1, <sip:carol@h>", nullptr},
    };
    // The tag table is used here as well: on a Contact, ";tag=x" is just another parameter, so it
    // exercises the hand-over to the general reader.
    for (auto const* table : {&kAddresses, &kTags}) {
        for (Case const& c : *table) {
            std::string in = c.input();
            SCOPED_TRACE(in);
            EXPECT_EQ(readWith(in, true, &_Message::createContactHeader),
                      readWith(in, false, &_Message::createContactHeader));
        }
    }
    for (Case const& c : params) {
        std::string in = c.input();
        SCOPED_TRACE(in);
        EXPECT_EQ(readWith(in, true, &_Message::createContactHeader), readWith(in, false, &_Message::createContactHeader));
    }
}

// Via: sent-protocol, sent-by, and at most a branch, a received and an asked rport.
TEST(OnePassReaders, ViaMatchesTheGeneralReader) {
    // The port values probe two separate limits: 99999 has the five digits of a valid port but
    // exceeds 65535, and 123456 is a digit too long. Repeated parameters, such as two branches,
    // are listed because both readers must settle on the same one.
    Case const cases[] = {
        // Taken in one pass.
        {"SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bKnashds8", nullptr},
        {"SIP/2.0/TCP client.atlanta.example.com:5060;branch=z9hG4bK74bf9;received=192.0.2.101", nullptr},
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKrich1;rport", nullptr},
        {"SIP/2.0/TLS h:5061;rport;received=192.0.2.1;branch=z9hG4bK1", nullptr},
        {"sip/2.0/tcp h;received=10.0.0.1;branch=z9hG4bK.1-2_3!~*'%", nullptr},
        {"SIP/2.0/UDP 192.0.2.4", nullptr},
        {"SIP/2.0/UDP h:0;branch=b", "\r\n"},
        // Handed on.
        {"SIP/2.0/SCTP h;branch=b", nullptr},
        {"SIP/2.0/WS h;branch=b", nullptr},
        {"SIP/2.0/UDPX h;branch=b", nullptr},
        {"SIP/3.0/UDP h;branch=b", nullptr},
        {"SIP / 2.0 / UDP h;branch=b", nullptr},
        {"SIP/2.0/UDP  h;branch=b", nullptr},
        {"SIP/2.0/UDP\th;branch=b", nullptr},
        {"SIP/2.0/UDP [2001:db8::1]:5060;branch=b", nullptr},
        {"SIP/2.0/UDP -h;branch=b", nullptr},
        {"SIP/2.0/UDP h :5060;branch=b", nullptr},
        {"SIP/2.0/UDP h:99999;branch=b", nullptr},
        {"SIP/2.0/UDP h:123456;branch=b", nullptr},
        {"SIP/2.0/UDP h:;branch=b", nullptr},
        {"SIP/2.0/UDP h;branch=b;branch=c", nullptr},
        {"SIP/2.0/UDP h;received=1.2.3.4;received=1.2.3.5", nullptr},
        {"SIP/2.0/UDP h;rport;rport", nullptr},
        {"SIP/2.0/UDP h;rport=5060", nullptr},
        {"SIP/2.0/UDP h;rportx", nullptr},
        {"SIP/2.0/UDP h;branch=", nullptr},
        {"SIP/2.0/UDP h;branch=\"b\"", nullptr},
        {"SIP/2.0/UDP h;Branch=b", nullptr},
        {"SIP/2.0/UDP h;branch=b ;received=r", nullptr},
        {"SIP/2.0/UDP h;branch=b;", nullptr},
        {"SIP/2.0/UDP h;branch=b;maddr=224.2.0.1;ttl=16", nullptr},
        {"SIP/2.0/UDP h;branch=b;alias", nullptr},
        {"SIP/2.0/UDP h;branch=b, SIP/2.0/TCP g;branch=c", nullptr},
        {"SIP/2.0/UDP h;branch=b ", nullptr},
        {"SIP/2.0/UDP h;branch=b", "\r\n ;received=r\r\n"},
        {"SIP/2.0/UDP h;branch=b", ""},
        {"SIP/2.0/UDP h;branch=b", "\n"},
        {"SIP/2.0/UDP h;rport", "\r"},
    };
    for (Case const& c : cases) {
        std::string in = c.input();
        SCOPED_TRACE(in);
        EXPECT_EQ(readWith(in, true, &_Message::createViaHeader), readWith(in, false, &_Message::createViaHeader));
    }
}

// Every usual value with each byte in turn replaced by one that changes how it reads,
// and cut short at every length: wherever the one-pass reader still takes it, or hands
// it on, the result must be the general reader's.
TEST(OnePassReaders, MutatedValuesMatchTheGeneralReader) {
    char const* const addresses[] = {
        "Alice <sip:alice@atlanta.com>;tag=1928301774",
        "\"Alice A.\" <sips:alice@10.0.0.1:5061>;tag=f1",
        "<sip:bob@biloxi.com>",
    };
    // One value with a port, a branch, a received and a bare rport, so that the changes below
    // reach each of these pieces.
    char const* const vias[] = {
        "SIP/2.0/UDP pc33.atlanta.com:5060;branch=z9hG4bK776;received=192.0.2.1;rport",
    };
    // The array is walked by element, so '\0' is a replacement like the others and does not end
    // the list. '\x80' stands for bytes outside ASCII, which are negative where char is signed.
    char const replacements[] = {' ', '\t', ';', ':', '@', '<', '>', '"', '\\', '%', ',', '\r', '\n', '\0',
                                 'A', '1', '-', '.', '[', '=', '*', '\x80'};
    // An address value is read both as From and as Contact, because the two treat parameters
    // differently. A Via value returns early, having nothing to compare in those readers.
    auto check = [](std::string const& aIn, bool aVia) {
        SCOPED_TRACE(aIn);
        if (aVia) {
            EXPECT_EQ(readWith(aIn, true, &_Message::createViaHeader), readWith(aIn, false, &_Message::createViaHeader));
            return;
        }
        EXPECT_EQ(readWith(aIn, true, &_Message::createFromHeader), readWith(aIn, false, &_Message::createFromHeader));
        EXPECT_EQ(readWith(aIn, true, &_Message::createContactHeader),
                  readWith(aIn, false, &_Message::createContactHeader));
    };
    auto each = [&](char const* aValue, bool aVia) {
        std::string const value = aValue;
        for (size_t i = 0; i < value.size(); ++i) {
            for (char r : replacements) {
                std::string v = value;
                // Where the replacement equals the byte already there, such as ':' over ':', the
                // value stays unchanged, and so the intact form is checked too.
                v[i] = r;
                check(v + kNext, aVia);
            }
            // Cut at i, the input first ends right there and then runs on into the next header
            // line. The first form shows whether a reader stops at the end of the buffer, the
            // second whether it stops at the line end. At i = 0 the value is empty.
            check(value.substr(0, i), aVia);
            check(value.substr(0, i) + kNext, aVia);
        }
    };
    for (char const* a : addresses) each(a, false);
    for (char const* v : vias) each(v, true);
}

namespace {

// A whole message read with the one-pass readers allowed or not.
std::string readMessage(std::string const& aText, bool aPlain) {
    Message m;
    // The switch sits on the message's own parser and has to be set before parse, which does the
    // reading.
    m->getParser().setPlainReaders(aPlain);
    int r = parse(m, aText);
    std::string d = "result=" + std::to_string(r) + " stored=" + std::to_string(m->getLength());
    // Anything but 2 is not a complete message, so only the result and the storage used are
    // compared, without touching the URI or building.
    if (r != 2) return d;
    URI* u = m->getRequestURI();
    // Only a request has a request URI. The corpus may also hold responses, and those are compared
    // by result, storage and written text.
    if (m.isRequest() && u) {
        d += " uri: scheme=" + std::to_string((int)u->getSchemeType()) + shown(u->getSchemeText());
        d += " rest=" + shown(u->getTextAfterScheme()) + " user=" + shown(u->getUser());
        d += " password=" + shown(u->getPassword()) + " host=" + shown(u->getHost());
        d += " type=" + std::to_string((int)u->getHostType()) + " port=" + std::to_string(u->getPort());
        d += " params=" + std::to_string(u->getCount()) + " headers=" + shown(u->getHeaders());
    }
    return d + " written=" + build(m);
}

// Returns the paths of the entries ending in ".sip", without descending into subfolders. A folder
// that cannot be opened gives an empty list, not an error, so the caller has to check for that.
std::vector<std::string> sipFiles(std::string const& aFolder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(aFolder.c_str())) {
        while (dirent* e = readdir(d)) {
            // The name is copied at once, since the entry returned by readdir may be overwritten
            // by the next call.
            std::string n = e->d_name;
            // The size test comes first because size() - 4 is unsigned and would wrap for short
            // names such as "..", making compare throw. It also leaves out a file called just
            // ".sip".
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".sip") == 0) names.push_back(aFolder + "/" + n);
        }
        closedir(d);
    }
    // readdir promises no order, so sorting keeps the sequence of files the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The request URI in its usual form and the forms around it, in a whole request.
TEST(OnePassReaders, RequestUriMatchesTheGeneralReader) {
    char const* const uris[] = {
        "sip:bob@biloxi.com", "sips:bob@h:5061", "sip:bob@client.atlanta.example.com:5060", "SIP:a@10.0.0.1", "sip:+1555;x=y@gw:0",
        "sip:bob@h;transport=tcp", "sip:bob@h;lr", "sip:registrar.biloxi.com", "sip:h:5060", "sip:bob@h?x=y",
        "sip:bob:pw@h", "sip:al%20ice@h", "tel:+15551234567", "urn:service:sos", "sip:bob@h:99999",
        "sip:bob@h:", "sip:bob@[::1]", "sip:bob@-h", "sip:bob@", "sip:@h", "sip: bob@h", "sipx:bob@h",
        "sip:bob@h>",
    };
    // What follows the URI decides where it ends, so each of the 23 URIs meets each of these 6
    // endings, 138 requests in all. The empty ending leaves out the SIP version, so the line stops
    // right after the URI.
    char const* const afters[] = {" SIP/2.0", "  SIP/2.0", "\tSIP/2.0", " SIP/3.0", " SIP/2.0 ", ""};
    for (char const* uri : uris) {
        for (char const* after : afters) {
            std::string in = std::string("OPTIONS ") + uri + after + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
            SCOPED_TRACE(in);
            EXPECT_EQ(readMessage(in, true), readMessage(in, false));
        }
    }
}

// Every message of the test corpus and of the fuzz seeds reads the same either way.
TEST(OnePassReaders, MessagesReadTheSameEitherWay) {
    std::vector<std::string> files = sipFiles(SIPSTACK_TEST_DATA_DIR);
    std::vector<std::string> seeds = sipFiles(ORSAVEL_TEST_DIR "/../../fuzz/corpus");
    // Both folders are checked before the lists are joined. Afterwards a missing or empty folder
    // would be hidden by the files of the other, and with no files at all the loop would pass
    // without reading anything.
    ASSERT_FALSE(files.empty());
    ASSERT_FALSE(seeds.empty());
    files.insert(files.end(), seeds.begin(), seeds.end());
    for (std::string const& f : files) {
        SCOPED_TRACE(f);
        // Binary mode keeps the CR LFs as they are in the file, so the parser sees the exact
        // bytes.
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(readMessage(ss.str(), true), readMessage(ss.str(), false));
    }
}
