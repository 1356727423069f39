// The output builder: growth, numbers, parameters and the reserved Content-Length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipTestUtil.h"
#include "com/kelvane/sip/builder/Builder.h"

using namespace com::kelvane::sip;
using siptest::text;

// Every length the short copy takes in registers (and the library's beyond), also where
// the ranges overlap either way, gives what memmove gives.
TEST(Builder, ShortCopiesAsMemmoveAtEveryLength) {
    char source[80];
    for (int i = 0; i < 80; ++i) source[i] = (char)('A' + i % 26 + (i / 26) * 32 % 64);
    for (std::size_t n = 0; n <= 40; ++n) {
        for (int shift : {0, -3, 3}) {
            char ours[80], theirs[80];
            std::memcpy(ours, source, 80);
            std::memcpy(theirs, source, 80);
            // shift 0 copies into a separate area; otherwise into the same one, moved.
            char const* from = shift == 0 ? source + 10 : ours + 20;
            char const* fromTheirs = shift == 0 ? source + 10 : theirs + 20;
            copyBytes(ours + 20 + shift + (shift == 0 ? 20 : 0), from, n);
            std::memmove(theirs + 20 + shift + (shift == 0 ? 20 : 0), fromTheirs, n);
            EXPECT_EQ(std::memcmp(ours, theirs, 80), 0) << "length " << n << " shift " << shift;
        }
    }
}

TEST(Builder, CallerBufferWithoutGrowthRefusesEleventhByte) {
    siptest::LogCapture log;
    char area[10];
    {
        Builder b(area, 10);
        b.setNoGrow(true);
        EXPECT_TRUE(b.Append("0123456789"));
        EXPECT_FALSE(b.Append('x'));
        EXPECT_EQ(b.getLength(), 10);
        EXPECT_EQ(b.getBuffer(), area);
    }  // destructor must not free the caller's buffer (ASan would report it)
    EXPECT_TRUE(log.contains("Not allowed to grow."));
}

TEST(Builder, GrowthSteps) {
    Builder b;
    std::string s300(300, 'a');
    ASSERT_TRUE(b.Append(s300.c_str()));
    EXPECT_EQ(b.getMaxLength(), 320);
    ASSERT_TRUE(b.Append(std::string(20, 'b').c_str()));
    EXPECT_EQ(b.getLength(), 320);
    ASSERT_TRUE(b.Append('c'));
    EXPECT_EQ(b.getMaxLength(), 640);  // doubles: a long message is copied a bounded number of times
    // 1 MB written a few bytes at a time reallocates only a logarithmic number of times.
    int grows = 0;
    long last = b.getMaxLength();
    for (int i = 0; i < (1 << 20) / 8; ++i) {
        ASSERT_TRUE(b.Append("12345678", 8));
        if (b.getMaxLength() != last) {
            ++grows;
            last = b.getMaxLength();
        }
    }
    EXPECT_LE(grows, 14);
}

TEST(Builder, Numbers) {
    struct Case {
        long long v;
        char const* out;
    } cases[] = {{5000000001LL, "5000000001"}, {-7, "-7"}, {4294967295LL, "4294967295"},
                 {-9223372036854775807LL - 1, "-9223372036854775808"}, {0, "0"}};
    for (auto const& c : cases) {
        Builder b;
        b.Append(c.v);
        EXPECT_EQ(text(b), c.out);
    }
    // Every digit count, written into a builder that has exactly that room or a byte less
    // (the number then goes whole or not at all).
    for (unsigned long v : {0ul, 7ul, 10ul, 99ul, 100ul, 180ul, 999ul, 1000ul, 5060ul, 9999ul, 10000ul, 49172ul,
                            99999ul, 100000ul, 4294967295ul}) {
        std::string const want = std::to_string(v);
        SCOPED_TRACE(want);
        Builder any;
        any.Append(v);
        EXPECT_EQ(text(any), want);
        for (long room : {(long)want.size(), (long)want.size() - 1}) {
            char out[32];
            Builder b(out, room + 1);
            b.setNoGrow(true);
            b.Append('x');
            int ok = b.Append(v);
            EXPECT_EQ(ok, room == (long)want.size() ? 1 : 0);
            EXPECT_EQ(std::string(out, (size_t)b.getLength()), room == (long)want.size() ? "x" + want : "x");
        }
    }
    struct DCase {
        double v;
        long digits;
        char const* out;
    } dcases[] = {{0.05, 3, "0.050"}, {1.0, 3, "1"}, {0.5, 3, "0.500"}, {2.0004, 3, "2"},
                  {0.9996, 3, "1"},  {0.25, 2, "0.25"}, {7.5, 0, "7"},
                  {1e300, 3, "9200000000000000000"}};  // bounded, never an overflowing conversion
    for (auto const& c : dcases) {
        Builder b;
        b.Append(c.v, c.digits);
        EXPECT_EQ(text(b), c.out) << c.v;
    }
    Builder h;
    h.AppendHex(0x0A0B, 4);
    h.Append(' ');
    h.AppendHex(0, 4);
    h.Append(' ');
    h.AppendHexUpper(0x0A0B, 8);
    EXPECT_EQ(text(h), "a0b 0 00000A0B");
}

TEST(Builder, ParametersAndQuoting) {
    Builder b;
    b.AppendParameter("lr", nullptr);
    EXPECT_EQ(text(b), "lr");  // empty buffer: no leading ';'
    b.Append(';');
    b.AppendParameter("a", "1");
    EXPECT_EQ(text(b), "lr;a=1");
    b.AppendParameterInt("n", -3);
    b.AppendParameter("q", 0.5, 3);
    b.AppendParameter("z", 0.0, 3);
    EXPECT_EQ(text(b), "lr;a=1;n=-3;q=0.500;z");

    Builder q;
    q.AppendQuoted("\"already\"");
    q.Append(' ');
    q.AppendQuoted("plain");
    EXPECT_EQ(text(q), "\"already\" \"plain\"");

    Builder auth;
    int st = auth.AppendParameter("realm", "x", 0, 1);
    st = auth.AppendParameter("nonce", nullptr, st, 1);
    auth.AppendParameter("algorithm", "MD5", st, 0);
    EXPECT_EQ(text(auth), "realm=\"x\",algorithm=MD5");

    Builder opt;
    opt.setInOptions(true);
    opt.AppendHeaderName("Subject");
    EXPECT_EQ(text(opt), "?Subject=");
}

TEST(Builder, ContentLengthReservation) {
    siptest::LogCapture log;
    Builder b;
    b.AppendHeaderName("Content-Length");
    ASSERT_TRUE(b.reserveContentLength(0));
    EXPECT_EQ(text(b), "Content-Length:     0");
    b.Append("twelve bytes");
    EXPECT_TRUE(b.setContentLength(12));
    EXPECT_EQ(text(b).substr(0, 21), "Content-Length:    12");
    EXPECT_FALSE(b.setContentLength(100000));
    EXPECT_EQ(text(b).substr(0, 21), "Content-Length:    12");
    EXPECT_TRUE(log.contains("excessive length 100000"));

    Builder none;
    EXPECT_FALSE(none.setContentLength(1));
    EXPECT_TRUE(log.contains("No content length header defined"));
}

TEST(Builder, ArenaStringsAndCatString) {
    Builder b;
    char* first = b.catString("abc");
    ASSERT_NE(first, nullptr);
    long off = first - b.getBuffer();
    b.catString("def");
    EXPECT_STREQ(b.getBuffer() + off, "abcdef");

    Builder a;
    char const* x = a.AllocateString("x", 1);
    char const* y = a.AllocateString("yy", 2);
    long len = a.getLength();
    a.DeAllocateString(x, 1);
    EXPECT_EQ(a.getLength(), len);
    a.DeAllocateString(y, 2);
    EXPECT_EQ(a.getLength(), len - 3);
}

TEST(Builder, FormatDirectives) {
    Builder b;
    SIPDigest d{{1, 2, 3, 0xABCDEF01u}};
    b.AppendFormat("%i-%I \\%%h4%H4\n%g%q", 42L, 5000000001LL, 0xABUL, 0xABUL, &d);
    EXPECT_EQ(text(b), "42-5000000001 %ab00AB\r\n000000010000000200000003ABCDEF01");
}
