// Enumerated and scalar value types, text slices and name hashing.
#include <gtest/gtest.h>

#include <cstring>

#include <cctype>
#include <string>

#include "SipTestUtil.h"
#include "com/kelvane/sip/base/FastHash.h"
#include "com/kelvane/sip/base/Types.h"
#include "com/kelvane/sip/base/Values.h"
#include "com/kelvane/sip/parser/Parser.h"

using namespace com::kelvane::sip;
using siptest::text;

namespace {
// Needs a non-null, NUL-terminated string. The slice ends before the first NUL, so tests that want
// a NUL inside a slice construct SubStr with an explicit length.
SubStr sliceOf(char const* s) { return SubStr(s, (long)std::strlen(s)); }
} // namespace

TEST(EnumTypes, LookupsByText) {
    EXPECT_EQ((int)Method("INVITE"), 1);
    // Method names are matched with regard to case and a miss gives 0, unlike schemes, where SIPS
    // below still finds 1.
    EXPECT_EQ((int)Method("invite"), 0);
    EXPECT_STREQ(Method(Method::COMET).toString(), "COMET");
    EXPECT_EQ((int)Scheme(sliceOf("sips")), 1);
    EXPECT_EQ((int)Scheme(sliceOf("sip")), 2);
    EXPECT_EQ((int)Scheme(sliceOf("si")), 0);
    EXPECT_EQ((int)Scheme(sliceOf("SIPS")), 1);
    EXPECT_EQ((int)ContentType("sdp"), 1);
    EXPECT_EQ((int)ContentType("kelvane-zj-feature-status+xml"), 3);
    EXPECT_EQ((int)MediaType("*"), 10);
    EXPECT_STREQ(KelvaneAlert(KelvaneAlert::NONE).toString(), "");
    EventPackage e;
    // Stepping a default value once must land on CONFERENCE, so this also ties down the order of
    // the enumeration.
    ++e;
    EXPECT_EQ((int)e, (int)EventPackage::CONFERENCE);
}

// The writer appends a name with the length kept in its table: each one is its name's own.
TEST(EnumTypes, NameLengthsMatchTheNames) {
    // Walks a type by incrementing a copy of its first value. The caller must pass a
    // default-constructed value that stands for entry 0, or the walk would start late and run past
    // the end.
    auto check = [](auto aFirst, int aCount) {
        auto v = aFirst;
        for (int i = 0; i < aCount; ++i, ++v)
            EXPECT_EQ(v.nameLength(), (long)std::strlen(v.toString())) << v.toString();
        // After aCount steps v is one past the last entry, so its length must equal that of entry
        // 0, still held in aFirst.
        EXPECT_EQ(v.nameLength(), aFirst.nameLength());  // out of range reads as entry 0
    };
    // The bounds come from each type's own kCount, so an entry added to a table together with its
    // count is covered here without a change.
    check(Method(), Method::kCount);
    check(Scheme(), Scheme::kCount);
    check(Transport(), Transport::kCount);
    check(MediaType(), MediaType::kCount);
    check(ContentType(), ContentType::kCount);
    check(EventPackage(), EventPackage::kCount);
}

// Transports and charsets are matched whole and without regard to case, never by prefix.
// Scheme and transport names are found by packed words: every table name, in any case,
// maps to its own value, and near misses (prefixes, longer words, NUL bytes) to 0.
TEST(EnumTypes, SchemeAndTransportEveryName) {
    // Entry 0 takes part as well: its own name must map to 0, the same value that a miss gives.
    for (int i = 0; i < Scheme::kCount; ++i) {
        std::string upper = Scheme::mType[i];
        // toupper is undefined for negative values other than EOF, hence the cast through unsigned
        // char.
        for (char& c : upper) c = (char)std::toupper((unsigned char)c);
        EXPECT_EQ((int)Scheme(sliceOf(Scheme::mType[i])), i) << Scheme::mType[i];
        EXPECT_EQ((int)Scheme(sliceOf(upper.c_str())), i) << upper;
    }
    for (int i = 0; i < Transport::kCount; ++i) {
        std::string upper = Transport::mType[i];
        for (char& c : upper) c = (char)std::toupper((unsigned char)c);
        EXPECT_EQ((int)Transport(sliceOf(Transport::mType[i])), i) << Transport::mType[i];
        EXPECT_EQ((int)Transport(sliceOf(upper.c_str())), i) << upper;
    }
    // The lengths are given by hand because strlen would stop at the NUL and yield "sip", which is
    // a valid scheme. Length 4 ends with the NUL and length 5 has a letter after it.
    char const nul[] = {'s', 'i', 'p', 0, 's'};
    // Each word is tried against both tables, so a word added here must be a name in neither.
    char const* misses[] = {"sipss", "sip ", "ht", "httpss", "unknownx", "s1p", "udpx", "tl", "stcpp", ""};
    for (char const* m : misses) {
        EXPECT_EQ((int)Scheme(sliceOf(m)), 0) << m;
        EXPECT_EQ((int)Transport(sliceOf(m)), 0) << m;
    }
    EXPECT_EQ((int)Scheme(SubStr(nul, 4)), 0);
    EXPECT_EQ((int)Scheme(SubStr(nul, 5)), 0);
    EXPECT_EQ((int)Scheme(SubStr()), 0);
}

TEST(EnumTypes, TransportAndCharsetMatchWholeNames) {
    struct Case {
        char const* in;
        int transport;
    } cases[] = {{"TLS", 4}, {"tls", 4}, {"tc", 0}, {"t", 0}, {"", 0}, {"tcpx", 0}, {"TCP", 2}, {"stcp", 3}};
    for (auto const& c : cases) {
        // The slice and the C string constructors are separate ways in and must agree on every
        // row.
        EXPECT_EQ((int)Transport(sliceOf(c.in)), c.transport) << c.in;
        EXPECT_EQ((int)Transport(c.in), c.transport) << c.in;
    }
    EXPECT_EQ((int)Charset(sliceOf("utf-8")), 1);
    EXPECT_EQ((int)Charset(sliceOf("UTF")), 0);
    EXPECT_EQ((int)Charset(sliceOf("")), 0);
    EXPECT_EQ((int)Charset(sliceOf("iso-8859-1")), 4);
    // A prefix of a longer charset name is a miss: iso-8859-1 gives 4 but iso-8859 gives 0.
    EXPECT_EQ((int)Charset(sliceOf("iso-8859")), 0);
}

TEST(EnumTypes, PrivacyBits) {
    Privacy id("id");
    EXPECT_EQ(id.getValue(), 0x10u);
    Builder b1;
    id.Build(b1, ';');
    EXPECT_EQ(text(b1), "id");
    // A word such as foo is not dropped; it sets a bit of its own, next to the 0x10 of id.
    EXPECT_EQ(Privacy("foo").getValue(), 0x20u);
    Privacy two;
    two = Privacy::SESSION;
    // Assigning a Privacy constant adds its bit and does not replace the value, so SESSION is
    // still set after HEADER is assigned. In the same way == asks whether a bit is set, not
    // whether the whole value is equal.
    two = Privacy::HEADER;
    EXPECT_TRUE(two == Privacy::SESSION);
    EXPECT_FALSE(two == Privacy::USER);
    Builder b2;
    two.Build(b2, ';');
    EXPECT_EQ(text(b2), "session;header");
    Builder b3;
    // With no bit set the writer gives "none" and not an empty text.
    Privacy().Build(b3, ';');
    EXPECT_EQ(text(b3), "none");
    Privacy other(Privacy::SESSION);
    other = Privacy::OTHER;
    Builder b4;
    other.Build(b4, ';');
    // OTHER has no name to write, but the separator before it is still written.
    EXPECT_EQ(text(b4), "session;");
    EXPECT_STREQ((char const*)Privacy(), "none");
}

TEST(EnumTypes, OptionTags) {
    siptest::LogCapture log;
    // Blanks around a tag and its letter case are ignored. Tags are written in bit order and not
    // input order: replaces is bit 14 and timer bit 19, so replaces comes first.
    OptionTag t(" 100rel , Timer,replaces");
    EXPECT_TRUE(t.has(0));
    EXPECT_TRUE(t.has(19));
    EXPECT_TRUE(t.has(14));
    Builder b;
    t.Build(b);
    EXPECT_EQ(text(b), "100rel,replaces,timer");
    Parser p("100rel, x-foo, timer");
    OptionTag u;
    // An unknown tag makes the result 0 but does not stop the parse: timer, which follows x-foo,
    // still sets bit 19.
    EXPECT_EQ(u.Parse(p), 0);
    EXPECT_EQ(u.getValue(), (1u << 0) | (1u << 19));
    EXPECT_TRUE(log.contains("unknown option tag 'x-foo'"));
}

TEST(TextSlices, CompareAndConvert) {
    SubStr abc = sliceOf("abc");
    EXPECT_TRUE(abc.equals("abc"));
    EXPECT_FALSE(abc.equals("ab"));
    EXPECT_FALSE(abc.equals("abcd"));
    // equals needs the same length, but equalsIgnoreCase accepts an argument longer than the
    // slice: abc matches ABCD. A shorter one, AB, does not match.
    EXPECT_TRUE(abc.equalsIgnoreCase("ABCD"));
    EXPECT_FALSE(abc.equalsIgnoreCase("AB"));
    EXPECT_FALSE(SubStr().equals("x"));
    // Conversion stops at the first character that is not a digit, so the x is ignored.
    EXPECT_EQ(sliceOf("-42x").ToInteger(), -42);
    EXPECT_EQ(SubStr().ToInteger(), 0);
    EXPECT_EQ(sliceOf("17 ").ToUInteger(), 17ul);
    // A number too large for the type gives 0, the same result as for an empty slice, so callers
    // cannot tell the two apart.
    EXPECT_EQ(sliceOf("99999999999999999999999").ToUInteger(), 0ul);
    EXPECT_EQ(sliceOf("fF").ToHex(), 0xFFul);
    // The second argument limits how many digits are read: two of 12345 give 0x12.
    EXPECT_EQ(parseHex("12345", 2), 0x12ul);
    EXPECT_EQ(sliceOf(" 12h").ToInteger64(), 12);
    EXPECT_EQ(sliceOf("no").ToBool(), 0);
    // a slice holding a NUL never matches past it
    char withNul[] = {'a', 0, 'b'};
    EXPECT_FALSE(SubStr(withNul, 3).equals("a"));
}

TEST(NameHashing, HashTableCapacityDuplicatesAndLookup) {
    // A table created for 95 takes 94 names, and the 95th Add below returns 0.
    FastHashTable* t = FastHashTable::Create(95);
    ASSERT_NE(t, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < 95; ++i) names.push_back("name-" + std::to_string(i));
    // Values start at 1 because Find returns 0 for a missing name; a stored 0 would look like a
    // miss.
    for (int i = 0; i < 94; ++i) ASSERT_EQ(t->Add(names[i].c_str(), (short)(i + 1)), 1) << i;
    EXPECT_EQ(t->Add(names[94].c_str(), 95), 0);
    for (int i = 0; i < 94; ++i) ASSERT_EQ(t->Find(names[i].c_str()), i + 1);
    EXPECT_EQ(t->Find("absent"), 0);
    // Remove returns the value that was stored, here 3 + 1.
    EXPECT_EQ(t->Remove(names[3].c_str()), 4);
    EXPECT_EQ(t->Find(names[3].c_str()), 0);
    // The table was full before the removal, so this Add succeeds only if the removed entry's
    // place can be used again.
    EXPECT_EQ(t->Add(names[3].c_str(), 4), 1);
    EXPECT_EQ(t->Add(names[3].c_str(), 4), 0);  // duplicate
    EXPECT_EQ(t->Add("", 1), 0);
    EXPECT_EQ(t->FindNoCase("NAME-7"), 8);
    char line[64];
    EXPECT_EQ(t->Dump(line, sizeof line, 0), 1);
    EXPECT_EQ(t->Dump(line, sizeof line, 94), 0);
    FastHashTable::Destroy(t);
}

TEST(NameHashing, BufferAndMatch) {
    FastHashBuffer b;
    std::string sixty(60, 'q');
    // Text over the limit returns 0 but is still kept, cut to its first 53 characters, so a 0 does
    // not mean an empty buffer.
    EXPECT_EQ(b.setText(sixty.c_str()), 0);
    EXPECT_EQ(b.getLength(), 53);
    EXPECT_EQ(std::string(b.getText()), std::string(53, 'q'));
    FastHashBuffer lower("BrAnCh");
    EXPECT_STREQ(lower.getText(), "branch");
    FastHash table[3] = {FastHash("ttl"), FastHash("branch"), FastHash("rport")};
    // Match returns the index in the table, so 0 is a hit and a miss is -1.
    EXPECT_EQ(lower.Match(table, 3), 1);
    FastHash x("ttlx");
    EXPECT_EQ(x.Match(table, 3), -1);
    FastHash copy;
    copy = lower;
    EXPECT_EQ(copy.getHash(), lower.getHash());
    // Assigning a buffer to a plain FastHash takes over the hash but no text pointer, so the copy
    // does not refer to the buffer's characters.
    EXPECT_EQ(copy.getString(), nullptr);
    // The results are powers of two less one, and 5000 shows the size held at 255.
    EXPECT_EQ(FastHashTable::ComputeHeadSize(95), 31);
    EXPECT_EQ(FastHashTable::ComputeHeadSize(64), 15);
    EXPECT_EQ(FastHashTable::ComputeHeadSize(5000), 255);
}

TEST(ScalarValues, IPv4) {
    siptest::LogCapture log;
    struct Case {
        char const* in;
        int result;
        char const* out;
    } cases[] = {{"192.168.1.30", 1, "192.168.1.30"}, {"192.168.1.300", 0, nullptr},
                 {"10.1.2", 0, nullptr},              {"1.2.3.99999999999", 0, nullptr},
                 {"x", 0, nullptr}};
    for (auto const& c : cases) {
        IPv4 a;
        EXPECT_EQ(a.Parse(c.in), c.result) << c.in;
        if (c.out) {
            char area[16];
            EXPECT_STREQ(a.toString(area, sizeof area), c.out);
        }
    }
    EXPECT_TRUE(log.contains("IPv4::Parse:Invalid format for IPv4 address"));
}

TEST(ScalarValues, IPv6) {
    struct Case {
        char const* in;
        char const* out;
        bool v4;
    } cases[] = {
        {"1::", "1:0:0:0:0:0:0:0", false},
        {"::1", "0:0:0:0:0:0:0:1", true},  // IPv4-compatible by definition
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", false},
        {"fe80::1", "fe80:0:0:0:0:0:0:1", false},
        {"[2001:db8::a:b]", "2001:db8:0:0:0:0:a:b", false},
        {"::ffff:1.2.3.4", "0:0:0:0:0:ffff:102:304", true},
        {"::1.2.3.4", "0:0:0:0:0:0:102:304", true},
    };
    for (auto const& c : cases) {
        IPv6 a;
        EXPECT_EQ(a.Parse(c.in), 1) << c.in;
        // Eight groups of four digits, seven colons and the NUL take exactly 40 bytes.
        char area[40];
        EXPECT_STREQ(a.toString(area, sizeof area), c.out) << c.in;
        EXPECT_EQ(a.IsV4(), c.v4) << c.in;
    }
    IPv6 bad;
    EXPECT_EQ(bad.Parse("12345::1"), 0);  // a group wider than 16 bits
}

TEST(ScalarValues, PhoneNumber) {
    // The built text is checked for refused rows too, since whatever was read stays in the number:
    // "+1 5551234" stops at the blank and leaves +1. Forty digits are accepted, but only the first
    // 32 are kept.
    struct Case {
        char const* in;
        int result;
        char const* built;
    } cases[] = {{"+1(555)123-4567", 1, "+15551234567"}, {"+1 5551234", 0, "+1"},
                 {"12-3", 0, "123"},                  {"*72#0", 1, "*72#0"},
                 {"1234567890123456789012345678901234567890", 1, "12345678901234567890123456789012"}};
    for (auto const& c : cases) {
        PhoneNumber n;
        Parser p(c.in);
        EXPECT_EQ(n.Parse(p), c.result) << c.in;
        Builder b;
        n.Build(b);
        EXPECT_EQ(text(b), c.built) << c.in;
    }
    PhoneNumber n;
    Parser a("+15551234");
    n.Parse(a);
    Parser b("5551234");
    // Parsing into a used number must start afresh; otherwise the plus from the first parse would
    // remain.
    n.Parse(b);
    EXPECT_FALSE(n.hasPlus());
    char small[4];
    // Seven digits and a NUL do not fit in four bytes, so toString returns 0.
    EXPECT_EQ(n.toString(small, sizeof small), 0);
    EXPECT_EQ(n.Unpack(7), 0);
}

TEST(ScalarValues, TypedTime) {
    TypedTime t;
    Parser p("2h");
    ASSERT_EQ(t.Parse(p), 1);
    EXPECT_EQ(t.getValue(), 2);
    EXPECT_EQ(t.getUnit(), 2);
    // getTime applies the unit to the value: 2 times 3600 seconds.
    EXPECT_EQ(t.getTime(), 7200);
    Builder b;
    t.Build(b, 1);
    EXPECT_EQ(text(b), "2h");
    // The writer picks the largest unit that divides the seconds evenly. 7200 becomes 2h and not
    // 120m, 90 is no whole number of minutes and stays bare seconds, and 0 divides by everything
    // and so takes days.
    struct Case {
        long long secs;
        char const* out;
    } cases[] = {{7200, "2h"}, {90, "90"}, {86400, "1d"}, {0, "0d"}, {120, "2m"}};
    for (auto const& c : cases) {
        Builder o;
        TypedTime::BuildTypedTime(o, c.secs);
        EXPECT_EQ(text(o), c.out);
    }
    TypedTime huge;
    // The value alone is already the largest 64-bit integer, so multiplying it by 86400 for days
    // would overflow.
    Parser h("9223372036854775807d");
    ASSERT_EQ(huge.Parse(h), 1);
    EXPECT_EQ(huge.getTime(), 9223372036854775807LL);  // saturates instead of overflowing
    long long secs = 0;
    Parser m("-3m");
    // The sign is kept: -3 times 60 gives -180. The return value only tells success, and the
    // seconds come back through the second argument.
    EXPECT_NE(TypedTime::ParseTypedTime(m, secs), 0);
    EXPECT_EQ(secs, -180);
    Parser none("x");
    EXPECT_EQ(TypedTime().Parse(none), 0);
}

TEST(ScalarValues, ReasonInfo) {
    // The store is declared before the ReasonInfo objects parsed with it and so is destroyed after
    // them.
    TStore<256> store;
    ReasonInfo r;
    Parser p("SIP ;cause=480 ;text=\"Temporarily Unavailable\"");
    ASSERT_EQ(r.Parse(p, &store), 1);
    EXPECT_EQ((int)r.getReasonProtocol(), (int)Reason::SIP);
    EXPECT_EQ(r.getCauseCode(), 480);
    EXPECT_STREQ(r.getText(), "Temporarily Unavailable");
    Builder b;
    r.Build(b);
    // Rebuilding normalises the text: the protocol is in lower case and the blanks before the
    // semicolons are gone.
    EXPECT_EQ(text(b), "sip;cause=480;text=\"Temporarily Unavailable\"");

    ReasonInfo q;
    Parser np("Q.850");
    // A protocol name with no parameters after it is not accepted.
    EXPECT_EQ(q.Parse(np, &store), 0);

    ReasonInfo red;
    Parser rp("redirection;cause=\"CFB\";kelvane-zj-reason=pickup");
    ASSERT_EQ(red.Parse(rp, &store), 1);
    Builder rb;
    red.Build(rb);
    // A cause may also be a quoted word in place of a number. The last value was read without
    // quotes but is written with them.
    EXPECT_EQ(text(rb), "redirection;cause=\"CFB\";kelvane-zj-reason=\"pickup\"");

    ReasonInfo big;
    Parser bp("SIP;cause=99999999999");
    // 99999999999 does not fit in 32 bits, and the parse fails instead of storing a wrapped cause
    // code.
    EXPECT_EQ(big.Parse(bp, &store), 0);
}
