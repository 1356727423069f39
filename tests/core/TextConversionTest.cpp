/*
 * Checks conversions between UTF-8, UTF-16, UTF-32, wide and single-byte text at two levels. The
 * string functions return a whole string, while the pointer-based converters return a result code
 * and leave the caller's source and target pointers where they stopped. Expected values come from
 * hand-made tables and, for the broad comparisons, from python3 scripts whose output is parsed as
 * hex text. Code points above U+FFFF are held in a single wchar_t, so the tests rely on a 32-bit
 * wchar_t, as on Linux.
 */
#include "core/TextConversion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "WideText.h"

using coretest::W;
using namespace Utils;

namespace {

// Copies by the reported length, not up to the first 0 byte, so a stray 0 byte inside a result
// shows up as a mismatch.
std::string Bytes(const CStringA& s)
{
    return std::string(s.GetBuffer(), static_cast<size_t>(s.GetLength()));
}

// Two digits make one byte: "C280" gives 0xC2, 0x80. An odd last digit is dropped, and a pair that
// does not start as a number makes std::stoul throw.
std::vector<UTF8> Hex(const std::string& hex)
{
    std::vector<UTF8> out;
    // The bound is i + 1 < size() because size() - 1 would wrap around for an empty string, which
    // the legality table does pass.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<UTF8>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The digits must be upper case: the encoding test compares this text directly with what its
// script prints through upper().
std::string ToHex(const std::string& bytes)
{
    std::string out;
    char buf[4];
    // The loop variable is unsigned on purpose. Where char is signed, 0xE9 would widen to a
    // negative int, print as FFFFFFE9 and be cut to "FFF" by the four-byte buffer.
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof(buf), "%02X", c);
        out += buf;
    }
    return out;
}

// Runs a python3 script and returns its output lines; empty when python3 is not there.
std::vector<std::string> RunPython(const char* script)
{
    std::vector<std::string> lines;
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        return lines;
    // Tests run as parallel processes: each script gets a name of its own.
    static int serial = 0;
    // The process id keeps parallel test processes apart, and the serial keeps several calls
    // within one process apart.
    const std::string path = ::testing::TempDir() + "orsavel_utf_reference_" + std::to_string(getpid()) + "_" +
                             std::to_string(++serial) + ".py";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before python3 opens it.
    std::ofstream(path) << script;
    FILE* pipe = popen(("python3 " + path).c_str(), "r");
    if (pipe == nullptr)
        return lines;
    std::string current;
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c;
    while ((c = std::fgetc(pipe)) != EOF) {
        // A line is stored only when its newline arrives, so unterminated output at the end is
        // dropped. The scripts use print, which ends each line with one.
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(c);
        }
    }
    // pclose waits for python3 to exit, so the script file is removed only after its reader is
    // done.
    pclose(pipe);
    std::remove(path.c_str());
    return lines;
}

} // namespace

// The choice is made for the text as a whole: one bad sequence anywhere makes every byte the
// character of the same value. That is why the valid euro sign before 0xFF comes out as three
// characters.
TEST(Utf8Decoding, ValidTextIsDecodedAnyOtherIsReadByteByByte)
{
    const struct { const char* bytes; std::wstring want; } cases[] = {
        {"caf\xC3\xA9", L"caf\u00E9"},
        {"caf\xE9", L"caf\u00E9"},                          // not UTF-8
        {"\xC0\xAF", L"\u00C0\u00AF"},                      // overlong '/'
        {"\xE0\x80\xAF", L"\u00E0\u0080\u00AF"},            // overlong, 3 bytes
        {"\xE2\x82", L"\u00E2\u0082"},                      // truncated
        {"\xED\xA0\x80", L"\u00ED\u00A0\u0080"},            // encoded surrogate
        {"\xF4\x90\x80\x80", L"\u00F4\u0090\u0080\u0080"},  // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", L"\u00F8\u0088\u0080\u0080\u0080"}, // 5-byte form
        {"ok \xE2\x82\xAC \xF0\x9F\x98\x80", L"ok \u20AC \U0001F600"},
        {"\xE2\x82\xAC\xFF", L"\u00E2\u0082\u00AC\u00FF"},  // never decoded in part
        {"\xED\x41\x80", L"\u00ED" L"A\u0080"},             // 'A' is no continuation byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(W(UTF8ToUnicode(c.bytes)), c.want) << ToHex(c.bytes);

    // The count form stops the text at a 0 byte, decoded or not.
    EXPECT_EQ(W(UTF8ToUnicode("a\0b", 3)), L"a");
    // 0xE9 followed by 0 is not UTF-8, so this takes the byte-by-byte path and shows that the 0
    // byte ends the text there too.
    EXPECT_EQ(W(UTF8ToUnicode("\xE9\0b", 3)), L"\u00E9");
    // The count bounds the reading: "xyz" lies beyond it and is ignored. A count of 1 cuts the
    // same character in half, so its lead byte is read alone as U+00C3.
    EXPECT_EQ(W(UTF8ToUnicode("\xC3\xA9xyz", 2)), L"\u00E9");
    EXPECT_EQ(W(UTF8ToUnicode("\xC3\xA9", 1)), L"\u00C3");
    EXPECT_EQ(W(UTF8ToUnicode(static_cast<const char*>(nullptr))), L"");
    EXPECT_EQ(W(UTF8ToUnicode("abc", 0)), L"");
    EXPECT_EQ(W(UTF8ToUnicode("abc", -1)), L"");

    // UTF-8 bytes carried one per wide character.
    EXPECT_EQ(W(UTF8ToUnicode(L"caf\u00C3\u00A9")), L"caf\u00E9");
    EXPECT_EQ(W(UTF8ToUnicode(static_cast<const wchar_t*>(nullptr))), L"");
}

TEST(Utf8Encoding, CodePointsBecomeUtf8)
{
    const struct { std::wstring text; std::string want; } cases[] = {
        {L"\u00E9", "\xC3\xA9"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xED\xA0\x80"},
        {L"a\u07FF\u0800\uFFFF\U00010000\U0010FFFF", "a\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // A value above U+10FFFF becomes U+FFFD; the rest of the text survives as UTF-8.
        {std::wstring{L'a', static_cast<wchar_t>(0x110000), L'\u00E9', L'\u4E2D'}, "a\xEF\xBF\xBD\xC3\xA9\xE4\xB8\xAD"},
        {std::wstring{static_cast<wchar_t>(-1), L'x'}, "\xEF\xBF\xBDx"},
        {L"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHex(Bytes(UnicodeToUTF8(c.text.c_str()))), ToHex(c.want));
    EXPECT_EQ(Bytes(UnicodeToUTF8(static_cast<const wchar_t*>(nullptr))), "");
    // The narrow overload passes bytes through unchanged, even when they are not valid UTF-8.
    EXPECT_EQ(Bytes(UnicodeToUTF8("as is \xE9")), "as is \xE9");
}

TEST(SingleByteConversions, WidenAndNarrowOneCharacterPerByte)
{
    // The euro sign has no single-byte value and is dropped without a substitute, so the result
    // can be shorter than the input.
    EXPECT_EQ(ToHex(Bytes(ConvertToSingleByte(L"a\u00E9\u20AC"))), "61E9");
    EXPECT_EQ(Bytes(ConvertToSingleByte(static_cast<const wchar_t*>(nullptr))), "");
    EXPECT_EQ(Bytes(ConvertToSingleByte("copy")), "copy");
    EXPECT_EQ(W(ConvertToUnicode("\x41\xE9\xFF")), L"A\u00E9\u00FF");
    EXPECT_EQ(W(ConvertToUnicode(static_cast<const char*>(nullptr))), L"");
    EXPECT_EQ(W(ConvertToUnicode(L"\u20AC")), L"\u20AC");

    // The table fixes the limit between U+0080, accepted, and U+0081, refused. Null text is
    // accepted.
    const struct { const wchar_t* text; bool ascii; } cases[] = {
        {L"abc", true}, {L"\u0080", true}, {nullptr, true}, {L"\u0081", false}, {L"a\u20ACb", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsASCII(c.text), c.ascii);
}

TEST(Utf16ToString, DecodesPairsAndPassesUnpairedSurrogatesOn)
{
    // A pair is worth 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00): for D83D DE00 that is
    // 0x10000 + 0xF400 + 0x200 = 0x1F600. A 0 unit ends the text even when the count goes further.
    const struct { std::vector<unsigned short> units; std::wstring want; } cases[] = {
        {{0xD83D, 0xDE00}, L"\U0001F600"},
        {{0x0041, 0xDC00, 0x0042}, std::wstring{L'A', static_cast<wchar_t>(0xDC00), L'B'}},
        {{0x0041, 0xD83D}, std::wstring{L'A', static_cast<wchar_t>(0xD83D)}},
        {{0x0041, 0x0000, 0x0042}, L"A"},
        // A pair before a trailing high surrogate is still decoded.
        {{0xD83D, 0xDE00, 0xD83D}, std::wstring{static_cast<wchar_t>(0x1F600), static_cast<wchar_t>(0xD83D)}},
        {{0xD83D, 0x0041}, std::wstring{static_cast<wchar_t>(0xD83D), L'A'}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(W(UTF16ToString(c.units.data(), static_cast<unsigned int>(c.units.size()))), c.want);
    // Either a count of 0 or a null pointer alone is enough to give an empty string.
    const unsigned short one = 'x';
    EXPECT_EQ(W(UTF16ToString(&one, 0)), L"");
    EXPECT_EQ(W(UTF16ToString(nullptr, 3)), L"");
}

TEST(UtfConverters, ResultsAndPositionsOnEarlyStops)
{
    // The blocks below reuse these buffers without clearing them. Each block sets its target
    // pointer back to the start and compares only up to where that pointer ends, so older contents
    // do not matter.
    UTF32 out32[8];
    UTF16 out16[8];
    UTF8 out8[16];

    {   // source exhausted: positions stand at the start of the incomplete character
        const UTF8 in[] = {'a', 'b', 0xC3};
        const UTF8* s = in;
        UTF32* t = out32;
        EXPECT_EQ(ConvertUTF8toUTF32(&s, in + 3, &t, out32 + 8, eSTRICT_CONVERSION), eSOURCE_EXHAUSTED);
        EXPECT_EQ(s - in, 2);
        EXPECT_EQ(t - out32, 2);
    }
    {   // illegal sequence: stops at it in both modes
        const UTF8 in[] = {'a', 0xC0, 0xAF};
        // Lenient mode relaxes the treatment of surrogates, not the legality of UTF-8 bytes.
        for (etConversionFlags mode : {eSTRICT_CONVERSION, eLENIENT_CONVERSION}) {
            const UTF8* s = in;
            UTF32* t = out32;
            EXPECT_EQ(ConvertUTF8toUTF32(&s, in + 3, &t, out32 + 8, mode), eSOURCE_ILLEGAL);
            EXPECT_EQ(s - in, 1);
        }
    }
    {   // target exhausted: the character that did not fit is not consumed
        // 'a' fills the one-element target, so the source stays at 0xE2 and a caller could go on
        // from there with a new target.
        const UTF8 in[] = {'a', 0xE2, 0x82, 0xAC};
        const UTF8* s = in;
        UTF32* t = out32;
        EXPECT_EQ(ConvertUTF8toUTF32(&s, in + 4, &t, out32 + 1, eSTRICT_CONVERSION), eTARGET_EXHAUSTED);
        EXPECT_EQ(s - in, 1);
    }
    {   // UTF-32 to UTF-16: surrogates and values above U+10FFFF by mode
        const UTF32 in[] = {0x41, 0xD800, 0x110000, 0x1F600};
        const UTF32* s = in;
        UTF16* t = out16;
        // The surrogate stops strict mode at index 1, before 0x110000 is reached.
        EXPECT_EQ(ConvertUTF32toUTF16(&s, in + 4, &t, out16 + 8, eSTRICT_CONVERSION), eSOURCE_ILLEGAL);
        EXPECT_EQ(s - in, 1);
        EXPECT_EQ(t - out16, 1);

        const UTF32 big[] = {0x41, 0x110000, 0x42};
        s = big;
        t = out16;
        // The same code comes back although the source was used up, so eSOURCE_ILLEGAL alone does
        // not tell whether the source pointer stands at the bad value.
        EXPECT_EQ(ConvertUTF32toUTF16(&s, big + 3, &t, out16 + 8, eSTRICT_CONVERSION), eSOURCE_ILLEGAL);
        EXPECT_EQ(s - big, 3);  // skipped, and the conversion went on
        EXPECT_EQ(std::vector<UTF16>(out16, t), (std::vector<UTF16>{0x41, 0x42}));

        s = in;
        t = out16;
        // Both bad values become U+FFFD and the rest is converted, yet the result still reports
        // illegal input.
        EXPECT_EQ(ConvertUTF32toUTF16(&s, in + 4, &t, out16 + 8, eLENIENT_CONVERSION), eSOURCE_ILLEGAL);
        EXPECT_EQ(std::vector<UTF16>(out16, t), (std::vector<UTF16>{0x41, 0xFFFD, 0xFFFD, 0xD83D, 0xDE00}));

        const UTF32 pair[] = {0x1F600};
        s = pair;
        t = out16;
        // A surrogate pair needs two units and there is room for one. No half pair may be written,
        // so neither pointer moves.
        EXPECT_EQ(ConvertUTF32toUTF16(&s, pair + 1, &t, out16 + 1, eSTRICT_CONVERSION), eTARGET_EXHAUSTED);
        EXPECT_EQ(s, pair);
        EXPECT_EQ(t, out16);
    }
    {   // UTF-16 to UTF-32: unpaired surrogates by mode; a trailing high surrogate is exhausted
        const UTF16 lone[] = {0x41, 0xDC00, 0x42};
        const UTF16* s = lone;
        UTF32* t = out32;
        EXPECT_EQ(ConvertUTF16toUTF32(&s, lone + 3, &t, out32 + 8, eSTRICT_CONVERSION), eSOURCE_ILLEGAL);
        EXPECT_EQ(s - lone, 1);
        s = lone;
        t = out32;
        EXPECT_EQ(ConvertUTF16toUTF32(&s, lone + 3, &t, out32 + 8, eLENIENT_CONVERSION), eCONVERSION_OK);
        EXPECT_EQ(std::vector<UTF32>(out32, t), (std::vector<UTF32>{0x41, 0xDC00, 0x42}));

        // More input could still complete the pair, so this is exhaustion and not an error, in
        // both modes. The source stays on the high surrogate so that it can be read again with
        // what follows.
        const UTF16 high[] = {0x41, 0xD83D};
        for (etConversionFlags mode : {eSTRICT_CONVERSION, eLENIENT_CONVERSION}) {
            s = high;
            t = out32;
            EXPECT_EQ(ConvertUTF16toUTF32(&s, high + 2, &t, out32 + 8, mode), eSOURCE_EXHAUSTED);
            EXPECT_EQ(s - high, 1);
        }
        // Here the next unit is known and is no low surrogate, so the same high surrogate is
        // illegal instead of exhausted.
        const UTF16 highThenA[] = {0xD83D, 0x41};
        s = highThenA;
        t = out32;
        EXPECT_EQ(ConvertUTF16toUTF32(&s, highThenA + 2, &t, out32 + 8, eSTRICT_CONVERSION), eSOURCE_ILLEGAL);
        EXPECT_EQ(s, highThenA);
    }
    {   // UTF-16 to UTF-8 and back, and the 0 byte that becomes U+FFFD in UTF-16
        const UTF16 in[] = {0x41, 0xD83D, 0xDE00, 0x20AC};
        const UTF16* s = in;
        UTF8* t = out8;
        EXPECT_EQ(ConvertUTF16toUTF8(&s, in + 4, &t, out8 + 16, eSTRICT_CONVERSION), eCONVERSION_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out8), t - out8), "A\xF0\x9F\x98\x80\xE2\x82\xAC");
        s = in;
        t = out8;
        // 'A' takes one of the four bytes and U+1F600 needs four, so nothing of it is written and
        // the source stays before both of its units.
        EXPECT_EQ(ConvertUTF16toUTF8(&s, in + 4, &t, out8 + 4, eSTRICT_CONVERSION), eTARGET_EXHAUSTED);
        EXPECT_EQ(s - in, 1);
        EXPECT_EQ(t - out8, 1);

        const UTF8 bytes[] = {'a', 0x00, 0xF0, 0x9F, 0x98, 0x80};
        const UTF8* b = bytes;
        UTF16* u = out16;
        EXPECT_EQ(ConvertUTF8toUTF16(&b, bytes + 6, &u, out16 + 8, eSTRICT_CONVERSION), eCONVERSION_OK);
        EXPECT_EQ(std::vector<UTF16>(out16, u), (std::vector<UTF16>{0x61, 0xFFFD, 0xD83D, 0xDE00}));
        b = bytes;
        u = out16;
        // 'a' and U+FFFD take two of the three units, and the pair needs two more. The source
        // therefore stops at index 2, the lead byte 0xF0.
        EXPECT_EQ(ConvertUTF8toUTF16(&b, bytes + 6, &u, out16 + 3, eSTRICT_CONVERSION), eTARGET_EXHAUSTED);
        EXPECT_EQ(b - bytes, 2);
    }
    {   // UTF-32 to UTF-8: surrogates by mode, out of range as U+FFFD in both modes
        const UTF32 in[] = {0xD800, 0x41};
        const UTF32* s = in;
        UTF8* t = out8;
        EXPECT_EQ(ConvertUTF32toUTF8(&s, in + 2, &t, out8 + 16, eSTRICT_CONVERSION), eSOURCE_ILLEGAL);
        EXPECT_EQ(s, in);
        s = in;
        t = out8;
        EXPECT_EQ(ConvertUTF32toUTF8(&s, in + 2, &t, out8 + 16, eLENIENT_CONVERSION), eCONVERSION_OK);
        // The literal is split because a hex escape takes all hex digits that follow, so "\x80A"
        // would be read as one escape.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out8), t - out8), "\xED\xA0\x80" "A");

        const UTF32 big[] = {0x7FFFFFFF, 0x41};
        for (etConversionFlags mode : {eSTRICT_CONVERSION, eLENIENT_CONVERSION}) {
            s = big;
            t = out8;
            // The replacement does not stop the conversion, as the 'A' behind it shows, but the
            // result still reports the bad value.
            EXPECT_EQ(ConvertUTF32toUTF8(&s, big + 2, &t, out8 + 16, mode), eSOURCE_ILLEGAL);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out8), t - out8), "\xEF\xBF\xBD" "A");
        }
        const UTF32 four[] = {0x41, 0x1F600};
        s = four;
        t = out8;
        EXPECT_EQ(ConvertUTF32toUTF8(&s, four + 2, &t, out8 + 4, eSTRICT_CONVERSION), eTARGET_EXHAUSTED);
        EXPECT_EQ(s - four, 1);
        EXPECT_EQ(t - out8, 1);
    }
    {   // a decoded surrogate is only reachable through the legality rules, which reject it
        const UTF8 in[] = {0xED, 0xA0, 0x80};
        const UTF8* s = in;
        UTF32* t = out32;
        EXPECT_EQ(ConvertUTF8toUTF32(&s, in + 3, &t, out32 + 8, eLENIENT_CONVERSION), eSOURCE_ILLEGAL);
    }
}

TEST(UtfConverters, LegalityRulesAtTheirBoundaries)
{
    // Entries sit on both sides of each limit. E0A080 is U+0800, the first code point that needs
    // three bytes, while E09F80 would be U+07C0, which fits in two. ED9FBF and EE8080 enclose the
    // surrogates, and F48FBFBF is U+10FFFF, the last code point.
    const struct { const char* hex; bool legal; } cases[] = {
        {"41", true},         {"80", false},        {"C1BF", false},      {"C280", true},
        {"C2C0", false},      {"C241", false},      {"E09F80", false},    {"E0A080", true},
        {"ED9FBF", true},     {"EDA080", false},    {"EE8080", true},     {"E180C0", false},
        {"F08FBFBF", false},  {"F0908080", true},   {"F48FBFBF", true},   {"F4908080", false},
        {"F5808080", false},  {"F09080C0", false},  {"F888808080", false}, {"", false},
        // A second byte below 0x80 is never a continuation, after 0xED and 0xF4 too.
        {"ED4180", false},    {"ED0080", false},    {"F4418080", false},
    };
    for (const auto& c : cases) {
        // For the empty entry data() may be null, so the length has to be judged before a byte is
        // read.
        const std::vector<UTF8> bytes = Hex(c.hex);
        EXPECT_EQ(isLegalUTF8(bytes.data(), static_cast<int>(bytes.size())), c.legal) << c.hex;
    }
    const UTF8 cut[] = {0xE2, 0x82};
    EXPECT_FALSE(isLegalUTF8Sequence(cut, cut + 2));
    // The end may lie beyond the character: the euro sign is accepted with 'x' still behind it.
    const UTF8 euro[] = {0xE2, 0x82, 0xAC, 'x'};
    EXPECT_TRUE(isLegalUTF8Sequence(euro, euro + 4));
    EXPECT_TRUE(isLegalUTF8Sequence(euro + 3, euro + 4));
}

// The decoder accepts exactly what python3's strict UTF-8 decoder accepts, with the same code
// points, over every short sequence built from the bytes where the rules change.
TEST(UtfConverters, AgreeWithPythonOnValidAndInvalidUtf8)
{
    const std::vector<std::string> lines = RunPython(R"PY(
firsts = [0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF,
          0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFC, 0xFE, 0xFF]
nexts = [0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF]
seqs = [[f] for f in firsts]
seqs += [[f, a] for f in firsts for a in nexts]
seqs += [[f, a, b] for f in firsts for a in nexts for b in nexts]
seqs += [[f, a, b, c] for f in firsts if f >= 0xF0 for a in nexts for b in nexts for c in nexts]
for s in seqs:
    try:
        text = bytes(s).decode('utf-8')
        print(bytes(s).hex().upper(), 'OK', *('%X' % ord(ch) for ch in text))
    except UnicodeDecodeError:
        print(bytes(s).hex().upper(), 'BAD')
)PY");
    if (lines.empty())
        GTEST_SKIP() << "python3 not available";
    // The script yields 25 + 275 + 3025 + 13310 = 16635 lines. The lower bound catches a script
    // that broke off early, which would otherwise pass on the few lines it printed.
    ASSERT_GT(lines.size(), 10000u);
    int checked = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string hex, verdict;
        in >> hex >> verdict;
        // A line such as "C280 OK 80" gives the bytes, the verdict and the code points in hex. A
        // BAD line has none, so this stays empty.
        std::vector<UTF32> want;
        std::string cp;
        while (in >> cp)
            want.push_back(static_cast<UTF32>(std::stoul(cp, nullptr, 16)));
        const std::vector<UTF8> bytes = Hex(hex);
        // A sequence has at most four bytes and so at most four code points, which means the
        // target can never be what stops the conversion.
        UTF32 out[8];
        const UTF8* s = bytes.data();
        UTF32* t = out;
        const etConversionResult result =
            ConvertUTF8toUTF32(&s, bytes.data() + bytes.size(), &t, out + 8, eSTRICT_CONVERSION);
        if (verdict == "OK") {
            EXPECT_EQ(result, eCONVERSION_OK) << hex;
            EXPECT_EQ(std::vector<UTF32>(out, t), want) << hex;
        } else {
            // Only success is ruled out, since the reason differs: a lone C2 is exhausted input, a
            // lone C0 is illegal.
            EXPECT_NE(result, eCONVERSION_OK) << hex;
        }
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(lines.size()));
}

// Valid code points across all planes encode as python3 encodes them, in UTF-8 and UTF-16,
// and decode back to themselves.
TEST(UtfConverters, AgreeWithPythonOnEncodings)
{
    // The fixed seed repeats the same choice on a later run. The list starts at 1 because a 0
    // would end the text in the string functions, and surrogates are left out because python3
    // refuses to encode them.
    const std::vector<std::string> lines = RunPython(R"PY(
import random
rng = random.Random(7)
cps = [0x1, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF]
while len(cps) < 400:
    cp = rng.choice([rng.randrange(0x80, 0x800), rng.randrange(0x800, 0x10000), rng.randrange(0x10000, 0x110000)])
    if not 0xD800 <= cp <= 0xDFFF:
        cps.append(cp)
for cp in cps:
    ch = chr(cp)
    print('%X' % cp, ch.encode('utf-8').hex().upper(), ch.encode('utf-16-be').hex().upper())
)PY");
    if (lines.empty())
        GTEST_SKIP() << "python3 not available";
    ASSERT_EQ(lines.size(), 400u);
    std::wstring all;
    std::string allUtf8;
    std::vector<unsigned short> allUtf16;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string cpHex, utf8Hex, utf16Hex;
        in >> cpHex >> utf8Hex >> utf16Hex;
        const wchar_t cp = static_cast<wchar_t>(std::stoul(cpHex, nullptr, 16));
        // UnicodeToUTF8 is given no length, so the code point needs a terminating 0 behind it.
        const wchar_t text[] = {cp, 0};
        EXPECT_EQ(ToHex(Bytes(UnicodeToUTF8(text))), utf8Hex) << cpHex;

        std::vector<unsigned short> units;
        // Four digits make one unit. The script encodes big-endian, so the digits already stand in
        // value order and no byte order mark comes first: "D83DDE00" gives 0xD83D, 0xDE00.
        for (size_t i = 0; i + 3 < utf16Hex.size(); i += 4)
            units.push_back(static_cast<unsigned short>(std::stoul(utf16Hex.substr(i, 4), nullptr, 16)));
        EXPECT_EQ(W(UTF16ToString(units.data(), static_cast<unsigned int>(units.size()))), std::wstring(text))
            << cpHex;

        // Two units are the most a code point takes, so a pair must fit exactly, with no spare
        // room asked for.
        UTF16 out16[2];
        const UTF32 in32[] = {static_cast<UTF32>(cp)};
        const UTF32* s = in32;
        UTF16* t = out16;
        EXPECT_EQ(ConvertUTF32toUTF16(&s, in32 + 1, &t, out16 + 2, eSTRICT_CONVERSION), eCONVERSION_OK);
        EXPECT_EQ(std::vector<unsigned short>(out16, t), units) << cpHex;

        all += cp;
        for (UTF8 b : Hex(utf8Hex))
            allUtf8 += static_cast<char>(b);
        allUtf16.insert(allUtf16.end(), units.begin(), units.end());
    }
    // The same conversions over one long text, which lives in heap blocks.
    EXPECT_EQ(Bytes(UnicodeToUTF8(all.c_str())), allUtf8);
    // One character wrongly refused would switch the whole text to the byte-by-byte reading, so
    // this also shows that all 400 are accepted side by side.
    EXPECT_EQ(W(UTF8ToUnicode(allUtf8.c_str())), all);
    EXPECT_EQ(W(UTF16ToString(allUtf16.data(), static_cast<unsigned int>(allUtf16.size()))), all);
}
