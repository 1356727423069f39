// The character scanner and the grammar-level parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipTestUtil.h"
#include "com/kelvane/sip/parser/Parser.h"

using namespace com::kelvane::sip;

namespace {
// A token that was never set gives "<null>" and an empty one gives "", so a test can tell "lr" (no
// value) from "ttl=" (empty value).
std::string tok(Scanner const& s) {
    SubStr const& t = s.getSubStr();
    return t.isNull() ? std::string("<null>") : std::string(t.getStart(), (size_t)t.length());
}
// The explicit length matters: the scanner's size may end before the text does, and reading up to
// a NUL would then show bytes the scanner must not see.
std::string rest(Scanner const& s) { return std::string(s.getCharPtr(), (size_t)s.getCharsLeft()); }
// The text must outlive the parser: literals, or strings the test keeps.
Parser over(char const* aText) {
    Parser p;
    p.Init(aText, (long)std::strlen(aText), 0);
    return p;
}
Parser over(std::string const& aText) {
    // The length comes from the string itself, so a NUL byte inside it would count as input
    // instead of ending it.
    Parser p;
    p.Init(aText.data(), (long)aText.size(), 0);
    return p;
}
// A temporary string would otherwise bind to the const reference overload and die at the end of
// the statement, leaving the parser pointing at freed bytes. Deleting this overload turns that
// into a compile error; literals still take the char pointer overload.
Parser over(std::string&&) = delete;
} // namespace

TEST(Scanner, EmptyInputsAreAtEnd) {
    Scanner a((char const*)nullptr);
    Scanner b("");
    Scanner c;
    // Size 0 over a non-empty text: the size decides where the input ends, not the bytes behind
    // it.
    c.Init("abc", 0, 0);
    // The calls run one after another on the same scanner, so each one also relies on the earlier
    // ones having left it at the end.
    for (Scanner* s : {&a, &b, &c}) {
        EXPECT_TRUE(s->AtEnd());
        EXPECT_EQ(s->getChar(), 0);
        EXPECT_EQ(s->ScanToken(), 0);
        EXPECT_EQ(s->ScanQuoted(), 0);
        EXPECT_EQ(s->ScanNameHash(IDToken), 0);
        EXPECT_EQ(s->ScanParam(0), 0);
        EXPECT_EQ(s->NextChar(), 0);
        EXPECT_EQ(s->ScanTo('x'), 0);
        EXPECT_EQ(s->ScanComment(), 0);
    }
}

TEST(Scanner, LeadingSkipAndFolding) {
    Scanner s(" \r\n\tINVITE");
    EXPECT_EQ(s.getChar(), 'I');
    Scanner f;
    std::string folded = "\r\n\tX", notFolded = "\r\nX";
    f.Init(folded.data(), (long)folded.size(), 0);
    f.ScanWhitespace();
    EXPECT_EQ(f.getChar(), 'X');
    f.Init(notFolded.data(), (long)notFolded.size(), 0);
    f.ScanWhitespace();
    // With 'X' right after the CRLF this is a real line end, not a fold, so nothing is consumed
    // and the position stays before the CR.
    EXPECT_EQ(f.getPosition(), 0);
}

// The scanner never reads past its size: inputs are cut out of larger text whose
// next byte would change the answer.
TEST(Scanner, NeverReadsBeyondSize) {
    std::string text = "abc\"def";
    Scanner q;
    q.Init(text.data() + 3, 2, 0);  // "\"d" without the closing quote
    EXPECT_EQ(q.ScanQuoted(), 1);
    EXPECT_TRUE(q.AtEnd());
    std::string cont = "a\r\n zzz";
    Scanner c;
    c.Init(cont.data(), 3, 0);  // "a\r\n" cut before the space
    c.NextChar();
    // The blank that would make this a fold sits at index 3, just outside the size of 3, so the
    // CRLF must be taken as a plain line end.
    EXPECT_FALSE(c.IsLineContinuator());
    EXPECT_TRUE(c.IsCrLf());
    std::string esc = "%4";
    Scanner e;
    e.Init(esc.data(), 2, 0);
    EXPECT_EQ(e.ScanUser(), 0);  // an escape cut by the size is no escape
    EXPECT_EQ(e.getChar(), '%');
}

// Tokens come without their outer delimiters but keep backslashes as written. In "(a(b)c)" the
// first ')' closes only the inner level. Input that ends too early still gives everything read so
// far, and the gap shows only in the log.
TEST(Scanner, QuotedAndComment) {
    siptest::LogCapture log;
    struct Case {
        char const* in;
        bool comment;
        char const* token;
        char const* rest;
    } cases[] = {
        {"\"a\\\"b\" rest", false, "a\\\"b", " rest"},
        {"\"abc", false, "abc", ""},
        {"(a(b)c) more", true, "a(b)c", " more"},
        {"(a\\)b) x", true, "a\\)b", " x"},
        {"(never closed", true, "never closed", ""},
    };
    for (auto const& c : cases) {
        Parser p = over(c.in);
        if (c.comment)
            p.ScanComment();
        else
            p.ScanQuoted();
        EXPECT_EQ(tok(p), c.token) << c.in;
        EXPECT_EQ(rest(p), c.rest) << c.in;
    }
    EXPECT_TRUE(log.contains("hit end of buffer while in quoted string."));
    EXPECT_TRUE(log.contains("hit end of buffer without terminating comment with a ')'"));
}

// Only lower-case pattern letters match both cases; an upper-case one matches just itself, so
// "SIP" fails on "sip/2.0". Pass lower-case patterns for a match that ignores case. A failed match
// gives back the word but not the blanks skipped before it: "  sip" ends at position 2.
TEST(Scanner, MatchNoCaseAndScanTo) {
    struct Case {
        char const* pattern;
        char const* in;
        int result;
        long pos;
    } cases[] = {
        {"digest", "DIGEST x", 1, 6}, {"digest", "Digest", 1, 6}, {"SIP", "sip/2.0", 0, 0},
        {"SIP", "  SIP/2.0", 1, 5},   {"SIP", "  sip", 0, 2},     {"abc", "ab", 0, 0},
    };
    for (auto const& c : cases) {
        Parser p = over(c.in);
        EXPECT_EQ(p.IsMatchNoCase(c.pattern), c.result) << c.in;
        EXPECT_EQ(p.getPosition(), c.pos) << c.in;
    }
    Parser t = over("aab abc");  // the match overlaps a false start
    EXPECT_EQ(t.ScanTo("ab"), 1);
    EXPECT_EQ(rest(t), " abc");
    // The first CR starts a match that fails on the second CR. The search has to try again from
    // that second CR, or the delimiter would be missed.
    Parser b = over("x\r\r\n--b1 y");
    EXPECT_EQ(b.ScanTo("\r\n--b1"), 1);
    EXPECT_EQ(rest(b), " y");
    Parser none = over("xyz");
    // A failed search does not rewind: the whole input is consumed.
    EXPECT_EQ(none.ScanTo("q"), 0);
    EXPECT_TRUE(none.AtEnd());
}

TEST(Scanner, NameHashLowerCasesAndStopsAt53) {
    siptest::LogCapture log;
    Parser p = over("Content-TYPE: x");
    EXPECT_EQ(p.ScanNameHash(IDToken), 1);
    EXPECT_STREQ(p.m_name.getText(), "content-type");
    EXPECT_EQ(p.m_name.getHash(), FastHash("content-type").getHash());

    // 60 letters exceed the name buffer. The scan fails and stays at position 53, in the middle of
    // the name, so a caller cannot take the position for the name's end.
    std::string longName(60, 'a');
    Parser l = over(longName);
    EXPECT_EQ(l.ScanNameHash(IDToken), 0);
    EXPECT_EQ(l.getPosition(), 53);
    EXPECT_TRUE(log.contains("Fast HashBuffer too small for string"));

    // The literal is split because a hex escape takes every hex digit that follows, and 'c' and
    // 'd' are hex digits. The 0x80 byte belongs to neither class, so both the name and the token
    // end after "ab".
    std::string high = "ab\x80" "cd";
    Parser h = over(high);
    EXPECT_EQ(h.ScanNameHash(IDToken), 1);
    EXPECT_STREQ(h.m_name.getText(), "ab");
    Parser t = over(high);
    EXPECT_EQ(t.ScanToken(), 2);
}

// The result alone does not tell what was read: "ttl=" returns 0 yet leaves its name set, and "=v"
// returns 0 yet leaves its value. Names are lower-cased, values keep their case and lose their
// quotes, and blanks around '=' are skipped.
TEST(Scanner, Params) {
    struct Case {
        char const* in;
        int result;
        char const* name;
        char const* value;
    } cases[] = {
        {"lr;x", 1, "lr", "<null>"},
        {"maddr=\"a b\"", 1, "maddr", "a b"},
        {"ttl=", 0, "ttl", ""},
        {"Branch = z9hG4bK ;", 1, "branch", "z9hG4bK"},
        {"=v", 0, "", "v"},  // a value without a name is no parameter
    };
    for (auto const& c : cases) {
        Parser p = over(c.in);
        EXPECT_EQ(p.ScanParam(0), c.result) << c.in;
        EXPECT_STREQ(p.m_name.getText(), c.name) << c.in;
        EXPECT_EQ(tok(p), c.value) << c.in;
    }
    // The result counts the parameters, while the token spans the whole list as written, with
    // "%41" left undecoded.
    Parser list = over("a=1&b=%41&c x");
    EXPECT_EQ(list.ScanParamList(IDHeader, '&', '='), 3);
    EXPECT_EQ(tok(list), "a=1&b=%41&c");
}

TEST(Scanner, DomainLabelsAndScanToChar) {
    siptest::LogCapture log;
    Parser d = over("host-.x");
    // The trailing '-' is left out of the token and its length but is still consumed, so the
    // scanner goes on at the '.'.
    EXPECT_EQ(d.ScanDomainLabel(), 4);
    EXPECT_EQ(tok(d), "host");
    EXPECT_EQ(d.getChar(), '.');
    EXPECT_TRUE(log.contains("domain names cannot end in a '-'"));
    Parser b = over("-x");
    EXPECT_EQ(b.ScanDomainLabel(), 0);

    Parser s = over("  name  ;rest");
    EXPECT_EQ(s.scanToChar(';'), 1);
    EXPECT_EQ(tok(s), "name");
    Parser e = over("abc;def");
    // The end position limits the search to "ab". The ';' at index 3 is out of reach, so the call
    // returns 0 and leaves the part it did cover as the token.
    e.setEndPos(2);
    EXPECT_EQ(e.scanToChar(';'), 0);
    EXPECT_EQ(e.getPosition(), 2);
    EXPECT_EQ(tok(e), "ab");
}

// Runs of blanks and folds come out as one blank. The line reader stops before the CRLF, the field
// line reader takes a lone CR as a blank and stops at the LF, and the token list stops before '<'.
// A blank at the very end of the input is kept as one ("end "), but dropped before a CRLF.
TEST(Scanner, LineReaders) {
    TStore<256> store;
    struct Case {
        char const* in;
        int reader;  // 0 line, 1 field line, 2 token list
        char const* out;
        char const* rest;
    } cases[] = {
        {"a  b \r\n c\r\nNext: 1", 0, "a b c", "\r\nNext: 1"},
        {"  value\t\r\n", 0, "value", "\r\n"},
        {"end  ", 0, "end ", ""},
        {"a  b\r c \r\nx", 1, "a b c", "\nx"},
        {"Alice  Smith <sip:a@b>", 2, "Alice Smith", "<sip:a@b>"},
        {"Alice\r\n Smith\r\n <sip:a@b>", 2, "Alice Smith", "<sip:a@b>"},
        {"", 2, "", ""},
    };
    for (auto const& c : cases) {
        Parser p = over(c.in);
        char const* r = c.reader == 0 ? p.ScanLine(&store) : c.reader == 1 ? p.ScanFieldLine(&store)
                                                                           : p.ScanTokenList(&store);
        ASSERT_NE(r, nullptr) << c.in;
        EXPECT_STREQ(r, c.out) << c.in;
        EXPECT_EQ(rest(p), c.rest) << c.in;
    }
    // A line of blanks gives null, unlike the token list reader, which gives "" for empty input.
    Parser empty = over("   \r\n");
    EXPECT_EQ(empty.ScanLine(&store), nullptr);
    // Without a store the reader only skips: it passes the folded line and its line end too, where
    // a read into a store stops before the CRLF.
    Parser skip = over("a\r\n b\r\nc");
    EXPECT_EQ(skip.ScanLine(nullptr), nullptr);
    EXPECT_EQ(rest(skip), "c");
}

TEST(Scanner, LineReaderWithFullStoreKeepsWhatFits) {
    siptest::LogCapture log;
    char area[8];
    RStoreBase store;
    store.Init(area, 8);
    store.setNoGrow(true);
    Parser p = over("0123456789abc\r\n");
    char const* r = p.ScanLine(&store);
    ASSERT_NE(r, nullptr);
    // Eight bytes hold seven characters and the NUL. "789abc" is dropped but still read past, so
    // the parser stands at the line end and the next line is not misread.
    EXPECT_STREQ(r, "0123456");
    EXPECT_EQ(rest(p), "\r\n");
}

TEST(Scanner, Utf8Trim) {
    std::string in = "  h\xC3\xA9llo w\xE2\x82\xACrld  \r\nX";
    Parser p = over(in);
    EXPECT_GT(p.ScanUTF8Trim(), 0);
    EXPECT_EQ(tok(p), "h\xC3\xA9llo w\xE2\x82\xACrld");
    EXPECT_EQ(rest(p), "\r\nX");
    // 0xE2 announces a three-byte sequence, so trusting it blindly would swallow the CR and LF as
    // its tail.
    std::string cut = "ab\xE2\r\nX";  // a lead byte whose tail is missing never eats the line end
    Parser c = over(cut);
    c.ScanUTF8Trim();
    EXPECT_EQ(rest(c), "\r\nX");
}

// The method readers match a prefix: "INVITEX" gives INVITE and leaves "X". A caller that needs
// the whole word must check what follows, as RequestMethod does below.
TEST(Parser, Methods) {
    siptest::LogCapture log;
    struct Case {
        char const* in;
        bool noCase;
        Method::Type m;
        char const* rest;
    } cases[] = {
        {"INVITE sip", false, Method::INVITE, " sip"}, {"INVITEX", false, Method::INVITE, "X"},
        {"invite x", false, Method::UNKNOWN, " x"},   {"invite x", true, Method::INVITE, " x"},
        {"PUBLISX", false, Method::UNKNOWN, ""},      {"INFO", false, Method::INFO, ""},
        {"REGISTER", false, Method::REGISTER, ""},    {"COMET", false, Method::COMET, ""},
        {"CANCE", false, Method::UNKNOWN, ""},
    };
    for (auto const& c : cases) {
        Parser p = over(c.in);
        Method m = c.noCase ? p.ParseMethodNoCase() : p.ParseMethod();
        EXPECT_EQ((int)m, (int)c.m) << c.in;
        EXPECT_EQ(rest(p), c.rest) << c.in;
    }
    EXPECT_TRUE(log.contains("Expected a known method."));
    // In a request line a longer token is an unknown method as a whole.
    Parser r = over("INVITEX sip:a@b SIP/2.0");
    EXPECT_EQ((int)r.RequestMethod(), (int)Method::UNKNOWN);
    EXPECT_EQ(tok(r), "INVITEX");
    EXPECT_EQ(rest(r), "sip:a@b SIP/2.0");
}

// A result of 0 is ambiguous: "0"-like input, no digits ("x") and overflow all give it, and only
// isOverflow tells the last apart. 4294967295 is the largest 32-bit value, and one more overflows.
TEST(Parser, NumbersAndOverflow) {
    struct Case {
        char const* in;
        uint32_t v;
        bool overflow;
    } cases[] = {{" 42x", 42, false}, {"4294967295", 4294967295u, false}, {"4294967296", 0, true},
                 {"99999999999999999999999", 0, true}, {"x", 0, false}};
    for (auto const& c : cases) {
        Parser p = over(c.in);
        EXPECT_EQ(p.ParseInteger(), c.v) << c.in;
        EXPECT_EQ(p.isOverflow(), c.overflow) << c.in;
    }
    Parser i64 = over("-9223372036854775808");
    // The minimum is written as a subtraction because 9223372036854775808 does not fit a long long
    // before the minus is applied.
    EXPECT_EQ(i64.ParseInteger64(), (-9223372036854775807LL - 1));
    Parser big = over("9223372036854775808");
    big.ParseInteger64();
    EXPECT_TRUE(big.isOverflow());

    Parser f = over("-1.25");
    EXPECT_DOUBLE_EQ(f.ParseFloat(), -1.25);
    // ParseFloat does not skip a leading blank, though ParseInteger does (" 42x" gives 42).
    Parser fs = over(" -1.25");
    EXPECT_DOUBLE_EQ(fs.ParseFloat(), 0.0);
    // 10 to the power 5000 is far beyond the range of a double, so the fraction cannot be built as
    // digits divided by such a power. All digits must still be consumed.
    std::string longFrac = "0." + std::string(5000, '9');
    Parser lf = over(longFrac);
    double v = lf.ParseFloat();
    EXPECT_TRUE(v > 0.99 && v < 1.01);
    EXPECT_TRUE(lf.AtEnd());
    Parser h = over("1aF;");
    EXPECT_EQ(h.ParseHex(), 0x1AFu);
}

// Only the listed negative words and "0" give 0; unknown words and empty input count as true.
TEST(Parser, Bool) {
    struct Case {
        char const* in;
        int v;
    } cases[] = {{"yes", 1}, {"YES", 1}, {"y", 1}, {"t", 1},     {"1", 1},     {"7", 1}, {"no", 0},
                 {"false", 0}, {"n", 0}, {"f", 0}, {"0", 0}, {"maybe", 1}, {"", 1}};
    for (auto const& c : cases) {
        Parser p = over(c.in);
        EXPECT_EQ(p.ParseBool(), c.v) << c.in;
    }
}

TEST(Parser, UserInfoHostAndLines) {
    siptest::LogCapture log;
    SubStr user, pw, host;
    Parser ui = over("alice:secret@host");
    EXPECT_EQ(ui.ParseUserInfo(user, pw), 1);
    EXPECT_TRUE(user.equals("alice"));
    EXPECT_TRUE(pw.equals("secret"));
    EXPECT_EQ(rest(ui), "host");
    // There is no '@', so "host:5060" is no user part: the parser goes back to the start and
    // clears the "alice" left in user by the call before.
    Parser hp = over("host:5060;x");
    EXPECT_EQ(hp.ParseUserInfo(user, pw), 0);
    EXPECT_EQ(hp.getPosition(), 0);
    EXPECT_TRUE(user.isNull());

    Scheme sc;
    Parser v6 = over("sip:[fe80::1]:5060");
    v6.ParseUserHost(user, pw, host, sc);
    EXPECT_EQ((int)sc, (int)Scheme::SIP);
    EXPECT_TRUE(host.equals("fe80::1"));
    // A missing ']' is logged but not fatal; the host runs to the end of the input.
    Parser open = over("[fe80::1");
    open.ParseUserHost(user, pw, host, sc);
    EXPECT_TRUE(host.equals("fe80::1"));
    EXPECT_TRUE(log.contains("Expected closing ']' for scheme"));

    SubStr e;
    Parser es = over("<sip:x>");
    EXPECT_EQ(es.ParseEmailSafe(e), 0);
    Parser en = over("Bob Smith   <sip:x>");
    EXPECT_EQ(en.ParseEmailSafe(e), 1);
    EXPECT_TRUE(e.equals("Bob Smith"));

    Parser crlf = over("\r\n");
    EXPECT_EQ(crlf.ParseCRLF(), 1);
    // A lone LF is not consumed by the failed ParseCRLF, so ParseLF can still read it.
    Parser lf = over("\n");
    EXPECT_EQ(lf.ParseCRLF(), 0);
    EXPECT_EQ(lf.getPosition(), 0);
    EXPECT_EQ(lf.ParseLF(), 1);

    Parser ph = over("+1 555-1234 x");
    EXPECT_EQ(ph.ParsePhone(), 1);
    EXPECT_EQ(tok(ph), "+1 555-1234");
    EXPECT_EQ(rest(ph), " x");

    SubStr id;
    Parser cid = over("a84b4c76e66710@pc33.atlanta.com\r\n");
    EXPECT_EQ(cid.ParseCallId(id), 1);
    EXPECT_TRUE(id.equals("a84b4c76e66710@pc33.atlanta.com"));

    Parser dom = over("a.b-c.d. x");
    EXPECT_EQ(dom.ParseDomain(), 1);
    EXPECT_EQ(tok(dom), "a.b-c.d.");

    // Only the outer blanks are trimmed here. The two inside stay, while ScanTokenList would
    // reduce them to one.
    SubStr dn;
    Parser name = over("  Bob  Smith  <sip:x>");
    EXPECT_EQ(name.ParseDisplayName(dn), 1);
    EXPECT_TRUE(dn.equals("Bob  Smith"));
}
