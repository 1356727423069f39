// Runs read several bytes per bound check: every run length must stop at the class
// boundary and at the scanner's size, never at the byte after it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipTestUtil.h"
#include "com/kelvane/sip/parser/Parser.h"

using namespace com::kelvane::sip;

namespace {
std::string tok(Scanner const& s) {
    SubStr const& t = s.getSubStr();
    return t.isNull() ? std::string("<null>") : std::string(t.getStart(), (size_t)t.length());
}
std::string asciiLower(std::string aText) {
    for (char& c : aText)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return aText;
}
// A mixed-case name of n letters and digits.
std::string mixedName(int n) {
    static char const kChars[] = "aBcDeFgH1jKlMnOpQrStUvWxYz";
    std::string s;
    for (int i = 0; i < n; ++i) s += kChars[i % 26];
    return s;
}
} // namespace

// Each length cut twice: at the scanner's size (the backing text goes on with bytes of
// the class) and by a byte outside the class.
TEST(ScannerRuns, NamesAndTokensStopAtSizeAndBoundary) {
    for (int n = 1; n <= 20; ++n) {
        std::string text = mixedName(n);
        std::string backed = text + "zzzzzzzzzz";
        std::string ended = text + ";zzzzzzzzz";
        for (std::string const* in : {&backed, &ended}) {
            Parser p;
            p.Init(in->data(), in == &backed ? n : (long)in->size(), 0);
            ASSERT_EQ(p.ScanNameHash(IDToken), 1) << n;
            EXPECT_EQ(p.getPosition(), n);
            EXPECT_EQ(p.m_name.getText(), asciiLower(text));
            EXPECT_EQ(p.m_name.getHash(), FastHash(asciiLower(text).c_str()).getHash()) << n;

            Parser t;
            t.Init(in->data(), in == &backed ? n : (long)in->size(), 0);
            EXPECT_EQ(t.ScanToken(), n);
            EXPECT_EQ(tok(t), text);

            Parser s;
            s.Init(in->data(), in == &backed ? n : (long)in->size(), 0);
            EXPECT_EQ(s.ScanScheme(), n);
            EXPECT_EQ(s.getChar(), in == &backed ? 0 : ';');
        }
    }
}

TEST(ScannerRuns, ParamValuesAndEscapesAtEveryLength) {
    for (int n = 1; n <= 20; ++n) {
        std::string value = mixedName(n);
        std::string text = "Tr=" + value + "xxxxxxxx";
        Parser p;
        p.Init(text.data(), 3 + n, 0);
        EXPECT_EQ(p.ScanParam(0), 1);
        EXPECT_STREQ(p.m_name.getText(), "tr");
        EXPECT_EQ(tok(p), value);
        EXPECT_TRUE(p.AtEnd());

        // An escape anywhere in a user part stays in the token; one cut by the size
        // is no escape: the token ends before its '%'.
        std::string user = value + "%41" + value + "@h";
        Parser u;
        u.Init(user.data(), (long)user.size(), 0);
        EXPECT_EQ(u.ScanUser(), 2 * n + 3);
        EXPECT_EQ(u.getChar(), '@');
        Parser c;
        c.Init(user.data(), n + 2, 0);
        EXPECT_EQ(c.ScanUser(), n);
        EXPECT_EQ(c.getChar(), '%');
    }
}

TEST(ScannerRuns, QuotedStringsStopAtCloseEscapeNulAndSize) {
    siptest::LogCapture log;
    for (int n = 0; n <= 12; ++n) {
        std::string body = mixedName(n);
        std::string closed = "\"" + body + "\\\"" + body + "\" x";
        Parser p;
        p.Init(closed.data(), (long)closed.size(), 0);
        EXPECT_EQ(p.ScanQuoted(), 2 * n + 2);
        EXPECT_EQ(tok(p), body + "\\\"" + body);
        EXPECT_EQ(p.getChar(), ' ');

        // Cut right after an escaping backslash: the token keeps it and ends there.
        Parser e;
        e.Init(closed.data(), n + 2, 0);
        EXPECT_EQ(e.ScanQuoted(), n + 1);
        EXPECT_TRUE(e.AtEnd());
    }
    std::string nul("\"abcdef\0gh\" x", 13);
    Parser z;
    z.Init(nul.data(), (long)nul.size(), 0);
    EXPECT_EQ(z.ScanQuoted(), 6);
    EXPECT_EQ(tok(z), "abcdef");
    EXPECT_EQ(z.getPosition(), 7);  // left on the NUL, as at the end
    EXPECT_TRUE(log.contains("hit end of buffer while in quoted string."));
}

TEST(ScannerRuns, LiteralsAndBlanksAtTheSize) {
    std::string text = "SIP/2.0 200";
    Parser m;
    m.Init(text.data(), 6, 0);  // "SIP/2." only
    EXPECT_EQ(m.IsMatch("SIP/2.0"), 0);
    EXPECT_EQ(m.getPosition(), 0);
    m.Init(text.data(), 7, 0);
    EXPECT_EQ(m.IsMatch("SIP/2.0"), 1);
    EXPECT_TRUE(m.AtEnd());

    std::string via = "  sIP/2.0";
    Parser v;
    v.Init(via.data(), 4, 0);  // "  sI": the blanks are skipped, the word is cut
    EXPECT_EQ(v.IsMatchNoCase("sip"), 0);
    EXPECT_EQ(v.getPosition(), 2);
    v.Init(via.data(), 5, 0);
    EXPECT_EQ(v.IsMatchNoCase("sip"), 1);
    EXPECT_TRUE(v.AtEnd());

    // A fold whose blank lies beyond the size is not a fold.
    std::string fold = " \t\r\n X";
    Parser f;
    f.Init(fold.data(), 4, 0);
    f.ScanWhitespace();
    EXPECT_EQ(f.getPosition(), 2);
    f.Init(fold.data(), (long)fold.size(), 0);
    f.ScanWhitespace();
    EXPECT_EQ(f.getChar(), 'X');

}

TEST(ScannerRuns, LineWordsAndTokenListsAtEveryLength) {
    for (int n = 1; n <= 12; ++n) {
        std::string word = mixedName(n);
        std::string line = word + " " + word + "\r\nNext";
        TStore<256> store;
        Parser p;
        p.Init(line.data(), (long)line.size(), 0);
        char const* r = p.ScanLine(&store);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(r), word + " " + word);
        EXPECT_EQ(p.getChar(), '\r');

        Parser cut;  // the line is cut inside the second word
        cut.Init(line.data(), n + 1 + (n + 1) / 2, 0);
        r = cut.ScanLine(&store);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(r), word + " " + word.substr(0, (size_t)(n + 1) / 2));

        std::string display = word + "  " + word + " <sip:a@b>";
        Parser t;
        t.Init(display.data(), (long)display.size(), 0);
        r = t.ScanTokenList(&store);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(r), word + " " + word);
        EXPECT_EQ(t.getChar(), '<');
    }
}
