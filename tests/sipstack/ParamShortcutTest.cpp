// Header parameters written the usual way (";branch=", ";received=", ";tag=") are read
// by a shortcut; the forms around it (other case, blanks, quoted or empty values, a name
// that only begins the same, input that ends inside the parameter) must come out as the
// general reader gives them. Every value sits in a buffer of exactly its own size.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SipTestUtil.h"
#include "com/kelvane/sip/headers/AllHeaders.h"
#include "com/kelvane/sip/parser/Parser.h"

using namespace com::kelvane::sip;
using siptest::orNull;
using siptest::text;
using siptest::StorePtr;

namespace {

// Parses aValue, held in a block of exactly its size, into a new header of type T;
// gives the result, the rebuilt line and the header.
template <class T>
T* parseExact(RStore* aStore, Header::Type aType, std::string const& aValue, int& aResult, std::string& aBuilt) {
    std::vector<char> bytes(aValue.begin(), aValue.end());
    T* h = aStore->AllocateItem<T>(aType);
    Parser p;
    p.Init(bytes.data(), (long)bytes.size(), 0);
    aResult = h->Parse(p);
    Builder b;
    h->Build(b);
    aBuilt = text(b);
    return h;
}
} // namespace

TEST(ParamShortcut, ViaBranchAndReceivedForms) {
    struct Case {
        char const* value;
        int result;
        char const* branch;
        char const* received;
        char const* built;
    } cases[] = {
        {"SIP/2.0/UDP h;branch=z9hG4bKa", 1, "z9hG4bKa", "<null>", "Via: SIP/2.0/UDP h;branch=z9hG4bKa\r\n"},
        {"SIP/2.0/UDP h;branch=z;received=1.2.3.4", 1, "z", "1.2.3.4",
         "Via: SIP/2.0/UDP h;branch=z;received=1.2.3.4\r\n"},
        {"SIP/2.0/UDP h;received=1.2.3.4;branch=z;rport", 1, "z", "1.2.3.4",
         "Via: SIP/2.0/UDP h;branch=z;received=1.2.3.4;rport\r\n"},
        {"SIP/2.0/UDP h;branch=", 1, "<null>", "<null>", "Via: SIP/2.0/UDP h\r\n"},
        {"SIP/2.0/UDP h;branch", 1, "<null>", "<null>", "Via: SIP/2.0/UDP h\r\n"},
        {"SIP/2.0/UDP h;branc", 1, "<null>", "<null>", "Via: SIP/2.0/UDP h;branc\r\n"},
        {"SIP/2.0/UDP h;received=", 1, "<null>", "<null>", "Via: SIP/2.0/UDP h\r\n"},
        // A quoted value is kept without its quotes, and written quoted when a bare one could not hold it.
        {"SIP/2.0/UDP h;branch=\"q;x\";received=r", 1, "q;x", "r", "Via: SIP/2.0/UDP h;branch=\"q;x\";received=r\r\n"},
        {"SIP/2.0/UDP h;branch= z1 ; received = r", 1, "z1", "r", "Via: SIP/2.0/UDP h;branch=z1;received=r\r\n"},
        {"SIP/2.0/UDP h;BRANCH=Z1;Received=R", 1, "Z1", "R", "Via: SIP/2.0/UDP h;branch=Z1;received=R\r\n"},
        {"SIP/2.0/UDP h;branchx=1;receivedy=2", 1, "<null>", "<null>",
         "Via: SIP/2.0/UDP h;branchx=1;receivedy=2\r\n"},
        {"SIP/2.0/UDP h;branch=a;branch=b", 0, "a", "<null>", "Via: SIP/2.0/UDP h;branch=a\r\n"},
        {"SIP/2.0/UDP h;received=r;branch=z;received=s", 0, "z", "r", "Via: SIP/2.0/UDP h;branch=z;received=r\r\n"},
        {"SIP/2.0/UDP h;received=[::1];branch=z", 1, "z", "[::1]", "Via: SIP/2.0/UDP h;branch=z;received=[::1]\r\n"},
        {"SIP/2.0/UDP h;branch=z1\r\n", 1, "z1", "<null>", "Via: SIP/2.0/UDP h;branch=z1\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        StorePtr s(RStore::Create(8192, 77, 4));
        int result = -1;
        std::string built;
        ViaHeader* v = parseExact<ViaHeader>(s.get(), Header::VIA, c.value, result, built);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(orNull(v->getBranch()), c.branch);
        EXPECT_EQ(orNull(v->getReceived()), c.received);
        EXPECT_EQ(built, c.built);
    }
}

TEST(ParamShortcut, TagForms) {
    struct Case {
        char const* value;
        char const* tag;
        char const* built;
    } cases[] = {
        {"<sip:a@h>;tag=1928301774", "1928301774", "From: <sip:a@h>;tag=1928301774\r\n"},
        {"<sip:a@h>;tag=x;y=z", "x", "From: <sip:a@h>;tag=x;y=z\r\n"},
        {"<sip:a@h>;y=z;tag=x", "x", "From: <sip:a@h>;tag=x;y=z\r\n"},
        {"<sip:a@h>;tag=", "<null>", "From: <sip:a@h>\r\n"},
        {"<sip:a@h>;tag", "<null>", "From: <sip:a@h>\r\n"},
        {"<sip:a@h>;ta", "<null>", "From: <sip:a@h>;ta\r\n"},
        {"<sip:a@h>;TAG=Ab", "Ab", "From: <sip:a@h>;tag=Ab\r\n"},
        {"<sip:a@h>;tag=\"q\"", "q", "From: <sip:a@h>;tag=q\r\n"},
        {"<sip:a@h> ; tag = b ", "b", "From: <sip:a@h>;tag=b\r\n"},
        {"<sip:a@h>;tagx=1", "1", "From: <sip:a@h>;tag=1\r\n"},
        {"<sip:a@h>;tag=[x]", "[x]", "From: <sip:a@h>;tag=[x]\r\n"},
        {"<sip:a@h>;tag=t9\r\n", "t9", "From: <sip:a@h>;tag=t9\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        StorePtr s(RStore::Create(8192, 77, 4));
        int result = -1;
        std::string built;
        FromHeader* f = parseExact<FromHeader>(s.get(), Header::FROM, c.value, result, built);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(orNull(f->getTag()), c.tag);
        EXPECT_EQ(built, c.built);
    }

    // A header without a tag field keeps ";tag=" in its generic list, as written.
    StorePtr s(RStore::Create(8192, 77, 4));
    int result = -1;
    std::string built;
    parseExact<ReplyToHeader>(s.get(), Header::REPLY_TO, "<sip:a@h>;tag=x;TAG=y", result, built);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(built, "Reply-To: <sip:a@h>;tag=x;tag=y\r\n");
}

// A value goes back bare exactly when every byte of it may stand in a bare value: at
// every length around the four-byte steps of the measure, with the one byte that forces
// quotes (or a bracket or colon, which do not) at every place.
TEST(ParamShortcut, ValuesWrittenBareOrQuotedAtEveryLength) {
    for (size_t n = 1; n <= 11; ++n) {
        for (size_t at = 0; at <= n; ++at) {
            for (char odd : {' ', ',', ':', '['}) {
                std::string value(n, 'a');
                if (at < n) value[at] = odd;
                bool bare = at == n || odd == ':' || odd == '[';
                SCOPED_TRACE(value);
                StorePtr s(RStore::Create(8192, 77, 4));
                int result = -1;
                std::string built;
                FromHeader* f = parseExact<FromHeader>(s.get(), Header::FROM, "<sip:a@h>;tag=\"" + value + "\"", result, built);
                EXPECT_EQ(result, 1);
                EXPECT_EQ(orNull(f->getTag()), value);
                EXPECT_EQ(built, "From: <sip:a@h>;tag=" + (bare ? value : "\"" + value + "\"") + "\r\n");
                ViaHeader* v = parseExact<ViaHeader>(s.get(), Header::VIA, "SIP/2.0/UDP h;branch=\"" + value + "\"", result, built);
                EXPECT_EQ(result, 1);
                EXPECT_EQ(orNull(v->getBranch()), value);
                EXPECT_EQ(built, "Via: SIP/2.0/UDP h;branch=" + (bare ? value : "\"" + value + "\"") + "\r\n");
            }
        }
    }
}

// Each transport goes back upper-case whatever case it was read in; one outside the
// table goes back as it was written.
TEST(ParamShortcut, ViaTransportsWrittenBack) {
    struct Case {
        char const* value;
        char const* built;
    } cases[] = {
        {"SIP/2.0/UDP h", "Via: SIP/2.0/UDP h\r\n"},     {"SIP/2.0/udp h:5060", "Via: SIP/2.0/UDP h:5060\r\n"},
        {"SIP/2.0/TCP h", "Via: SIP/2.0/TCP h\r\n"},     {"SIP/2.0/Tcp h", "Via: SIP/2.0/TCP h\r\n"},
        {"SIP/2.0/TLS h", "Via: SIP/2.0/TLS h\r\n"},     {"SIP/2.0/tls h", "Via: SIP/2.0/TLS h\r\n"},
        {"SIP/2.0/STCP h", "Via: SIP/2.0/STCP h\r\n"},   {"SIP/2.0/stcp h", "Via: SIP/2.0/STCP h\r\n"},
        {"SIP/2.0/SCTP h", "Via: SIP/2.0/SCTP h\r\n"},   {"SIP/2.0/ws h", "Via: SIP/2.0/ws h\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        StorePtr s(RStore::Create(8192, 77, 4));
        int result = -1;
        std::string built;
        parseExact<ViaHeader>(s.get(), Header::VIA, c.value, result, built);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(built, c.built);
    }
}
