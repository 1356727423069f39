// Short texts are copied in registers in pieces of 1-3, 4-7, 8-16 bytes and longer ones
// by the library: every length across those edges must come out byte for byte, in the
// output builder, in the arena and between quotes.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "MessageTestUtil.h"
#include "SipTestUtil.h"
#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/builder/Builder.h"

using namespace com::kelvane::sip;
using siptest::text;

TEST(BuilderCopy, EveryLengthAcrossThePieceEdges) {
    std::string source;
    for (int i = 0; i < 40; ++i) source += (char)('a' + i % 26);
    for (long n = 0; n <= 40; ++n) {
        // Input that is not NUL-terminated: the copy must read no byte past n.
        std::string slice = source.substr(0, (size_t)n);
        char* exact = new char[n > 0 ? n : 1];
        std::memcpy(exact, slice.data(), (size_t)n);

        Builder out;
        out.Append('<');
        ASSERT_TRUE(out.Append(exact, n));
        out.Append('>');
        EXPECT_EQ(text(out), "<" + slice + ">") << n;

        TStore<64> arena;
        char const* kept = arena.AllocateString(exact, n);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(std::string(kept), slice) << n;

        Builder quoted;
        quoted.AppendQuoted(slice.c_str());
        EXPECT_EQ(text(quoted), "\"" + slice + "\"") << n;
        delete[] exact;
    }
}

TEST(BuilderCopy, UnsignedNumbersAtDigitEdges) {
    struct Case {
        unsigned long v;
        char const* out;
    } cases[] = {{0, "0"}, {9, "9"}, {10, "10"}, {99, "99"}, {100, "100"}, {ULONG_MAX, "18446744073709551615"}};
    for (auto const& c : cases) {
        Builder b;
        b.Append('x');
        b.Append(c.v);
        EXPECT_EQ(text(b), std::string("x") + c.out);
    }
    // A number that does not fit a buffer that may not grow leaves the buffer as it was.
    siptest::LogCapture log;
    char area[4];
    Builder small(area, 4);
    small.setNoGrow(true);
    small.Append('a');
    EXPECT_FALSE(small.Append(12345ul));
    EXPECT_EQ(small.getLength(), 1);
    EXPECT_TRUE(small.Append(123ul));
    EXPECT_EQ(std::string(area, 4), "a123");
}

// Names handed to setParameter are hashed from the text as given (not lower-cased, not
// scanned): they must still reach the fields their exact spelling names, and only those.
TEST(BuilderCopy, NamesSetByHandReachTheirFields) {
    Message m;
    ContactHeader* c = m->createContactHeader();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->setParameter("expires", "60", m->getStore()), 1);
    EXPECT_EQ(c->getExpires(), 60);
    EXPECT_EQ(c->setParameter("Expires", "70", m->getStore()), 1);  // another name: kept generically
    EXPECT_EQ(c->getExpires(), 60);
    EXPECT_STREQ(c->getParameter("Expires"), "70");

    AuthorizationHeader* a = m->createAuthorizationHeader();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->setParameter("realm", "example.com", m->getStore()), 1);
    EXPECT_EQ(a->setParameter("integrity-protected", "yes", m->getStore()), 1);
    EXPECT_STREQ(a->getRealm(), "example.com");
    EXPECT_EQ(a->getParameter("realm").toString(), nullptr);  // in the field, not the list
    EXPECT_EQ(a->getParameter("integrity-protected").toString(), nullptr);
}

// Header lines start from a table of name lengths kept beside the names.
TEST(BuilderCopy, WrittenNameLengthsMatchTheNames) {
    for (long t = 0; t < Header::TYPE_COUNT; ++t) {
        EXPECT_EQ((long)std::strlen(Header::getWrittenName(t)), (long)Header::sWrittenLength[t]) << t;
        Builder b;
        Header::appendWrittenName(b, t);
        EXPECT_EQ(text(b), std::string(Header::getWrittenName(t)) + ": ") << t;
    }
}
