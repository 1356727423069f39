/*
 * Checks the wide string class and its narrow sibling through their public calls, comparing
 * results with literal expected texts, lengths and capacities. W and A turn a string into a
 * standard one, so a failed check prints readable text, and ExpectConsistent is run where a buffer
 * was refilled, grown or cut. The tests build their own strings and depend on no order; the one
 * thing they share is the set of CMemBuffer counters, which is read as a difference. The narrow
 * tests come last and mostly pin where that class agrees with the wide one and where it departs
 * from it, above all on empty search texts.
 */
#include "core/MemBuffer.h"
#include "core/StringA.h"
#include "core/StringW.h"

#include <gtest/gtest.h>

#include <climits>

#include <string>

#include "WideText.h"

using coretest::W;
using Utils::CStringA;
using Utils::CStringW;

namespace {

// Copies by the stored length instead of stopping at the first 0, so a payload with zeros inside
// is compared whole.
std::string A(const CStringA& s)
{
    return std::string(s.GetBuffer(), static_cast<size_t>(s.GetLength()));
}

// The length must always match the text: no 0 before it, a 0 at it.
void ExpectConsistent(const CStringW& s)
{
    // A fatal failure here leaves only this helper, not the calling test, but it keeps the lines
    // below from reading through a null pointer.
    ASSERT_NE(s.GetBuffer(), nullptr);
    // Strictly less, because the capacity also has to hold the closing 0.
    EXPECT_LT(s.GetLength(), s.GetCapacity());
    EXPECT_EQ(s.GetBuffer()[s.GetLength()], 0);
    // The standard string stops at the first 0, so a 0 inside the text makes it shorter than the
    // stored length. A string filled by ByteCopy with such zeros would fail here by design.
    EXPECT_EQ(std::wstring(s.GetBuffer()).size(), static_cast<size_t>(s.GetLength()));
}

} // namespace

// The capacity is (length / 64 + 1) * 64: 63 characters and their closing 0 fit in 64, while 64
// characters need 128.
TEST(StringW, CapacityFollowsTheLengthInStepsOf64)
{
    CStringW s;
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetCapacity(), 64);
    EXPECT_EQ(W(s), L"");

    // The final 5 follows 128 on the same string, so it shows that an assignment also gives
    // capacity back, from 192 down to 64.
    const struct { int length; int capacity; } cases[] = {{63, 64}, {64, 128}, {127, 128}, {128, 192}, {5, 64}};
    for (const auto& c : cases) {
        s = std::wstring(c.length, L'x').c_str();
        EXPECT_EQ(s.GetLength(), c.length);
        EXPECT_EQ(s.GetCapacity(), c.capacity) << "length " << c.length;
        ExpectConsistent(s);
    }

    CStringW grown;
    int changes = 0;
    int last = grown.GetCapacity();
    for (int i = 0; i < 200; ++i) {
        grown += L'a';
        // Appending one character at a time must grow only when the length reaches 64, 128 and
        // 192. That makes three changes and ends at 256 for 200 characters.
        if (grown.GetCapacity() != last) {
            ++changes;
            EXPECT_EQ(grown.GetLength() % 64, 0) << "grew at length " << grown.GetLength();
            EXPECT_EQ(grown.GetCapacity(), grown.GetLength() + 64);
            last = grown.GetCapacity();
        }
    }
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(grown.GetCapacity(), 256);
    ExpectConsistent(grown);

    grown.Empty();
    EXPECT_EQ(grown.GetCapacity(), 64);
    EXPECT_EQ(grown.GetLength(), 0);
}

TEST(StringW, HeapBlocksGoBackToThePool)
{
    // The counters run on across tests, so only their growth from here is compared. Pool and heap
    // counts are added because a block may come from either.
    const int allocs = CMemBuffer::GetStat(CMemBuffer::stAllocates) + CMemBuffer::GetStat(CMemBuffer::stHeapAllocates);
    const int frees = CMemBuffer::GetStat(CMemBuffer::stDeAllocates) + CMemBuffer::GetStat(CMemBuffer::stHeapDeAllocates);
    {
        // The inner scope destroys the strings before the counters are read again. 100 characters
        // exceed the 64 of a fresh string, so a block is needed; b then grows to 200 and 400
        // characters, and Mid(3, 500) is cut to the 397 that remain.
        CStringW a(std::wstring(100, L'a').c_str());
        CStringW b(a);
        b += a;
        b.Replace(L"a", L"bb");
        CStringW c = b.Mid(3, 500);
        c.Format(L"%s", a.GetBuffer());
        a = L"short";
        CStringA n(std::string(300, 'n').c_str());
        n += n;
        n.Format("%d", 5);
    }
    const int allocsAfter = CMemBuffer::GetStat(CMemBuffer::stAllocates) + CMemBuffer::GetStat(CMemBuffer::stHeapAllocates);
    const int freesAfter = CMemBuffer::GetStat(CMemBuffer::stDeAllocates) + CMemBuffer::GetStat(CMemBuffer::stHeapDeAllocates);
    // Without this check the equality below would also hold if nothing had been allocated at all.
    EXPECT_GT(allocsAfter - allocs, 0);
    EXPECT_EQ(allocsAfter - allocs, freesAfter - frees);
}

TEST(StringW, ConstructionFromNumbersAndText)
{
    // The flag selects hexadecimal with a 0x prefix; with false or no flag the number is written
    // in decimal.
    EXPECT_EQ(W(CStringW(255, true)), L"0xff");
    EXPECT_EQ(W(CStringW(-5, false)), L"-5");
    EXPECT_EQ(W(CStringW(-5)), L"-5");
    EXPECT_EQ(W(CStringW(4294967295u)), L"4294967295");
    EXPECT_EQ(W(CStringW(1.5f)), L"1.500000");
    EXPECT_EQ(W(CStringW(-6000000000L)), L"-6000000000");
    // What a long writes, ToLong reads back whole.
    for (long value : {5000000000L, -6000000000L, LONG_MAX, LONG_MIN, 0L})
        EXPECT_EQ(CStringW(value).ToLong(), value);
    // A wide character must become that one character, not the digits of its code.
    EXPECT_EQ(W(CStringW(L'z')), L"z");
    EXPECT_EQ(W(CStringW(L"abcdef", 3)), L"abc");
    EXPECT_EQ(W(CStringW(static_cast<const wchar_t*>(nullptr))), L"");
    EXPECT_EQ(W(CStringW(static_cast<const wchar_t*>(nullptr), 4)), L"");
    // A text shorter than the count is taken to its end, never read past it.
    EXPECT_EQ(W(CStringW(L"ab", 40)), L"ab");

    CStringW s;
    s = 42;
    EXPECT_EQ(W(s), L"42");
    s = 0.25f;
    EXPECT_EQ(W(s), L"0.250000");
    // Narrow bytes widen one to one as unsigned values: 0xE9 becomes character 0xE9, neither
    // sign-extended nor decoded as part of a multibyte sequence.
    const char narrow[] = {0x41, static_cast<char>(0xE9), 0};
    s = narrow;
    ASSERT_EQ(s.GetLength(), 2);
    EXPECT_EQ(s[0], L'A');
    EXPECT_EQ(s[1], 0xE9);
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(StringW, CharacterZeroNeverHidesInTheLength)
{
    // Constructing from, appending or inserting a character 0 adds nothing. If it were counted,
    // the length would run past the end that C functions see.
    CStringW s(L'\0');
    EXPECT_EQ(s.GetLength(), 0);
    s = L"ab";
    s += L'\0';
    s.Insert(1, L'\0');
    EXPECT_EQ(W(s), L"ab");
    ExpectConsistent(s);
}

TEST(StringW, ByteCopyKeepsEmbeddedZeros)
{
    const wchar_t data[] = {L'a', 0, L'b'};
    CStringW s;
    // Here the caller's count decides, not a 0 in the data, so all three characters stay and the
    // closing 0 lands at index 3.
    s.ByteCopy(data, 3);
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(s.GetAt(2), L'b');
    EXPECT_EQ(s.GetBuffer()[3], 0);
}

TEST(StringW, SubstringsCutWhereTheMembersSay)
{
    const CStringW s(L"abcdef");
    // Right(n) takes a start index, not a count: Right(2) drops the first two characters. Left(n)
    // does take a count, and Mid moves a negative start to 0 while keeping its count. The forms
    // with a mark cut at its first occurrence, so "a::b::c" leaves "b::c", and a mark that is
    // absent gives an empty result on both sides.
    const struct { CStringW got; const wchar_t* want; } cases[] = {
        {s.Right(2), L"cdef"},  {s.Right(6), L""},      {s.Right(9), L""},   {s.Left(2), L"ab"},
        {s.Left(9), L"abcdef"}, {s.Mid(2, 3), L"cde"},  {s.Mid(4, 10), L"ef"}, {s.Mid(-3, 2), L"ab"},
        {s.Mid(6, 1), L""},     {s.Mid(1, -1), L""},    {s.Mid(0, 0), L""},
        {CStringW(L"name=value").Left(L"="), L"name"},  {CStringW(L"name=value").Right(L"="), L"value"},
        {CStringW(L"namevalue").Left(L"="), L""},       {CStringW(L"namevalue").Right(L"="), L""},
        {CStringW(L"a::b::c").Right(L"::"), L"b::c"},   {CStringW(L"abc").Left(L""), L""},
        {CStringW(L"abc").Right(static_cast<const wchar_t*>(nullptr)), L""},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(W(cases[i].got), cases[i].want) << "case " << i;
    EXPECT_EQ(W(s), L"abcdef");
}

TEST(StringW, ExtractDataTakesTheTextBetweenTheMarks)
{
    // A closing mark ahead of the opening one gives nothing, even though "<b>" follows in
    // "x>a<b>". When both marks are the same character, the second occurrence closes the text.
    const struct { const wchar_t* text; wchar_t open; wchar_t close; const wchar_t* want; } cases[] = {
        {L"x<abc>y", L'<', L'>', L"abc"}, {L"x>a<b>", L'<', L'>', L""},  {L"<abc", L'<', L'>', L""},
        {L"", L'<', L'>', L""},           {L"<>", L'<', L'>', L""},      {L"a\"q\"b\"c", L'"', L'"', L"q"},
        {L"<a<b>", L'<', L'>', L"a<b"},
    };
    for (const auto& c : cases) {
        CStringW s(c.text);
        EXPECT_EQ(W(s.ExtractData(c.open, c.close)), c.want) << "text " << c.text;
    }
    EXPECT_EQ(W(CStringW(L"+1 (555) 010-99").StripNonNumeric()), L"155501099");
}

TEST(StringW, TrimAndEditInPlace)
{
    CStringW s(L"abcdef");
    // The number is how many characters to cut from the end; a count that reaches the length
    // leaves an empty text.
    EXPECT_EQ(W(s.Trim(2u)), L"abcd");
    EXPECT_EQ(W(s.Trim(6u)), L"");
    s = L" \t\n inner text \r\n\t ";
    EXPECT_EQ(W(s.Trim()), L"inner text");
    s = L" \t ";
    EXPECT_EQ(W(s.Trim()), L"");

    // An index outside the text appends, and so does a negative one: "abc" becomes "aXbc",
    // "aXbYc", "aXbYcZ" and then "aXbYcZ!".
    s = L"abc";
    s.Insert(1, L'X');
    s.Insert(3, L'Y');
    s.Insert(99, L'Z');
    s.Insert(-1, L'!');
    EXPECT_EQ(W(s), L"aXbYcZ!");
    // Removes the X, then everything from index 4, since a count past the end is cut to what is
    // left. A negative start, a start at the length or a count of zero removes nothing and returns
    // false.
    EXPECT_TRUE(s.Delete(1, 1));
    EXPECT_TRUE(s.Delete(4, 100));
    EXPECT_EQ(W(s), L"abYc");
    EXPECT_FALSE(s.Delete(-1, 1));
    EXPECT_FALSE(s.Delete(4, 1));
    EXPECT_FALSE(s.Delete(0, 0));
    EXPECT_EQ(W(s.Reverse()), L"cYba");
    s.MakeUpper();
    EXPECT_EQ(W(s), L"CYBA");
    // The accented capital keeps its code while the ASCII letters change case.
    s = L"MiXeD \x00C9";
    s.MakeLower();
    EXPECT_EQ(W(s), L"mixed \x00C9");
    // Overwrites the seven existing characters and leaves the length as it is.
    s.FillWith(L'-');
    EXPECT_EQ(W(s), L"-------");
    s = L"a.b.c";
    s.Replace(L'.', L'/');
    EXPECT_EQ(W(s), L"a/b/c");
}

TEST(StringW, IndexReadsAndWritesStayInRange)
{
    CStringW s(L"abc");
    // Reading outside the text yields 0. SetAt returns the index it wrote, or -1, and refuses
    // index 3 here because the closing 0 stands there.
    EXPECT_EQ(s[-1], 0);
    EXPECT_EQ(s[3], 0);
    EXPECT_EQ(s.GetAt(1), L'b');
    EXPECT_EQ(s.SetAt(3, L'x'), -1);
    EXPECT_EQ(s.SetAt(-1, L'x'), -1);
    EXPECT_EQ(s.SetAt(2, L'x'), 2);
    EXPECT_EQ(W(s), L"abx");
}

TEST(StringW, SearchesAreExactAndNeverFindTheEmptyText)
{
    const CStringW s(L"abcabc");
    EXPECT_EQ(s.Find(L'c', 0), 2);
    EXPECT_EQ(s.Find(L'c', 3), 5);
    EXPECT_EQ(s.Find(L'c', 6), -1);
    // A negative start counts as 0.
    EXPECT_EQ(s.Find(L'c', -100), 2);
    EXPECT_EQ(s.Find(L'\0', 0), -1);
    EXPECT_EQ(s.ReverseFind(L'c'), 5);
    EXPECT_EQ(s.ReverseFind(L'z'), -1);
    // Searching backwards for 0 reports the position of the closing 0, which is the length,
    // whereas the forward search above reports -1.
    EXPECT_EQ(s.ReverseFind(L'\0'), 6);
    EXPECT_EQ(s.Find(L"ca", 0), 2);
    EXPECT_EQ(s.Find(L"bc", 2), 4);
    EXPECT_EQ(s.Find(L"", 0), -1);
    EXPECT_EQ(s.Find(static_cast<const wchar_t*>(nullptr), 0), -1);
    EXPECT_EQ(s.Find(L"abcabcabc", 0), -1);
    EXPECT_EQ(s.Find(L"C", 0), -1);

    CStringW t(L"abc");
    EXPECT_TRUE(t.Includes(L"bc"));
    EXPECT_FALSE(t.Includes(L""));
    EXPECT_TRUE(t.BeginsWith(L"ab"));
    EXPECT_FALSE(t.BeginsWith(L"bc"));
    EXPECT_FALSE(t.BeginsWith(L""));
    EXPECT_TRUE(t.EndsWith(L"bc"));
    EXPECT_TRUE(t.EndsWith(L"abc"));
    EXPECT_FALSE(t.EndsWith(L"ab"));
    EXPECT_FALSE(t.EndsWith(L""));
    // A suffix longer than the text has to be refused before comparing, or the comparison would
    // start in front of the buffer.
    EXPECT_FALSE(t.EndsWith(L"xabc"));
}

TEST(StringW, ComparisonsAreExactAndSigned)
{
    const CStringW abc(L"abc");
    EXPECT_TRUE(abc == L"abc");
    EXPECT_TRUE(abc == CStringW(L"abc"));
    EXPECT_FALSE(abc == L"ABC");
    // A null pointer equals no text, so == is false and != is true.
    EXPECT_FALSE(abc == static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(abc != static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(abc != L"ab");
    EXPECT_TRUE(CStringW(L"ab") < abc);
    EXPECT_TRUE(CStringW(L"b") > abc);
    EXPECT_FALSE(abc < abc);
    // Characters compare as signed values where wchar_t is signed, as on x86 Linux, so -1 sorts
    // below 'a'; an unsigned comparison would put it last.
    const wchar_t negative[] = {static_cast<wchar_t>(-1), 0};
    EXPECT_TRUE(CStringW(negative) < CStringW(L"a"));
}

TEST(StringW, ConcatenationAndAppendingToItself)
{
    CStringW a(L"ab");
    CStringW b(L"cd");
    EXPECT_EQ(W(a + b), L"abcd");
    EXPECT_EQ(W(a + L"x"), L"abx");
    EXPECT_EQ(W(a + L'y'), L"aby");
    EXPECT_EQ(W(L"pre" + a), L"preab");
    EXPECT_EQ(W(L'<' + a), L"<ab");

    // Appending a string to itself must not read freed memory when the buffer moves.
    CStringW s(std::wstring(60, L'q').c_str());
    // 120 characters no longer fit in 64, so the buffer changes while it is also the source.
    s += s;
    EXPECT_EQ(W(s), std::wstring(120, L'q'));
    // The source is the string's own last 20 characters, and the new length of 140 forces another
    // move from 128 to 192.
    s.Append(s.GetBuffer() + 100);
    EXPECT_EQ(s.GetLength(), 140);
    // The source is the tail of the buffer being overwritten, which leaves its last 10 characters.
    s.Copy(s.GetBuffer() + 130);
    EXPECT_EQ(W(s), std::wstring(10, L'q'));
    s.Copy(s.GetBuffer());
    EXPECT_EQ(s.GetLength(), 10);
    ExpectConsistent(s);
}

TEST(StringW, ReplaceWorksLeftToRightWithoutRescanning)
{
    // Replaced text is not searched again: "aaaa" matches at 0 and 2 and gives "aa", not "a", and
    // turning "a" into "aa" comes to an end. An empty or null search text changes nothing, and a
    // null replacement deletes the matches.
    const struct { const wchar_t* text; const wchar_t* what; const wchar_t* with; const wchar_t* want; } cases[] = {
        {L"aaaa", L"aa", L"a", L"aa"},
        {L"aa", L"a", L"aa", L"aaaa"},
        {L"abc", L"", L"x", L"abc"},
        {L"abc", nullptr, L"x", L"abc"},
        {L"a-b-c", L"-", nullptr, L"abc"},
        {L"", L"a", L"b", L""},
        {L"x", L"x", L"yy", L"yy"},
        {L"%20a%20", L"%20", L" ", L" a "},
    };
    for (const auto& c : cases) {
        CStringW s(c.text);
        EXPECT_EQ(W(s.Replace(c.what, c.with)), c.want) << c.text;
        ExpectConsistent(s);
    }

    // Growing past the inline buffer while replacing.
    CStringW grow(std::wstring(50, L'a').c_str());
    grow.Replace(L"a", L"bcd");
    EXPECT_EQ(W(grow), [] { std::wstring r; for (int i = 0; i < 50; ++i) r += L"bcd"; return r; }());
    ExpectConsistent(grow);

    // Searched and replacement texts taken from the string's own buffer.
    CStringW self(L"xyzxyz");
    // The search text is the second "xyz" in the same buffer, so it must stay intact until both
    // matches are replaced.
    self.Replace(self.GetBuffer() + 3, L"-");
    EXPECT_EQ(W(self), L"--");
    CStringW longer(std::wstring(70, L'k').c_str());
    // Each of the 70 characters is replaced by the original 70, which must not change as the
    // result grows.
    longer.Replace(L"k", longer.GetBuffer());
    EXPECT_EQ(longer.GetLength(), 70 * 70);
}

TEST(StringW, NumbersFromText)
{
    // One leading minus is allowed, then the text must start and end with a digit. Dots between
    // digits are not counted, so "1.2.3" passes.
    const struct { const wchar_t* text; bool numeric; } cases[] = {
        {L"12", true},  {L"-12", true}, {L"1.5", true}, {L"1.2.3", true}, {L"-", false}, {L".5", false},
        {L"5.", false}, {L"+5", false}, {L"", false},   {L"1 2", false},  {L"-1-", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CStringW(c.text).IsNumeric(), c.numeric) << c.text;
    EXPECT_EQ(CStringW(L"1.5").ToInt(), 1);
    // Text that is not numeric converts to -1, the same value as "-1"; IsNumeric tells the two
    // apart.
    EXPECT_EQ(CStringW(L"abc").ToInt(), -1);
    EXPECT_EQ(CStringW(L"-42").ToLong(), -42);
    EXPECT_FLOAT_EQ(CStringW(L"2.25").ToFloat(), 2.25f);
    EXPECT_FLOAT_EQ(CStringW(L"x").ToFloat(), -1.0f);
}

TEST(StringW, GetBufferAndReleaseBuffer)
{
    CStringW s;
    EXPECT_EQ(s.GetBuffer(0), nullptr);
    // The request fits the existing capacity, so the length stays 0 until ReleaseBuffer sets it.
    wchar_t* p = s.GetBuffer(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    for (int i = 0; i < 5; ++i)
        p[i] = L'a' + i;
    s.ReleaseBuffer(5);
    EXPECT_EQ(W(s), L"abcde");

    CStringW longer(L"0123456789");
    p = longer.GetBuffer(3);
    p[0] = L'x';
    // Sets the length to 5 and closes the text there. The old characters behind the requested
    // three are still in place, giving "x1234".
    longer.ReleaseBuffer(5);
    EXPECT_EQ(W(longer), L"x1234");

    // A request beyond the capacity grows the buffer and keeps the text.
    CStringW big(L"keep");
    p = big.GetBuffer(100);
    EXPECT_EQ(big.GetCapacity(), 128);
    // After growing, the length reports the requested 100 although the text is still "keep"; it
    // matches again only once ReleaseBuffer is given the real length.
    EXPECT_EQ(big.GetLength(), 100);
    EXPECT_EQ(std::wstring(p), L"keep");
    big.ReleaseBuffer(4);
    EXPECT_EQ(W(big), L"keep");
}

TEST(StringW, FormatUsesTheCoreEngineAndCutsAt9999)
{
    CStringW s;
    // Here %s takes wide text, unlike the standard wide printf, where it means narrow text.
    s.Format(L"%s=%d;%5.2f|%-3c|", L"port", 5060, 1.0, L'x');
    EXPECT_EQ(W(s), L"port=5060; 1.00|x  |");

    const std::wstring big(12000, L'z');
    s.Format(L"%s", big.c_str());
    EXPECT_EQ(s.GetLength(), 9999);
    EXPECT_EQ(W(s), big.substr(0, 9999));
    ExpectConsistent(s);

    // Formatting the string's own text into itself.
    s = L"ab";
    // The argument points into the string being written, so the result has to be built before the
    // old text is overwritten.
    s.Format(L"[%s]", s.GetBuffer());
    EXPECT_EQ(W(s), L"[ab]");
}

TEST(StringA, MatchesTheWideStringWhereItShould)
{
    CStringA s("abcdef");
    EXPECT_EQ(A(s.Right(2)), "cdef");
    EXPECT_EQ(A(s.Left(2)), "ab");
    EXPECT_EQ(A(s.Mid(-3, 2)), "ab");
    EXPECT_EQ(A(CStringA(255, true)), "0xff");
    EXPECT_EQ(A(CStringA(-5)), "-5");
    EXPECT_EQ(A(CStringA(4294967295u)), "4294967295");
    EXPECT_EQ(A(CStringA("x<abc>y").ExtractData('<', '>')), "abc");
    EXPECT_TRUE(CStringA("-1.5").IsNumeric());
    EXPECT_FALSE(CStringA("1.").IsNumeric());
    EXPECT_EQ(CStringA("12").ToInt(), 12);
    EXPECT_EQ(CStringA("1a").ToInt(), -1);

    CStringA grown;
    for (int i = 0; i < 200; ++i)
        grown += 'a';
    EXPECT_EQ(grown.GetCapacity(), 256);
    EXPECT_EQ(grown.GetLength(), 200);

    CStringA rep("aaaa");
    // Each call edits the same string, so the next one starts from the previous result.
    EXPECT_EQ(A(rep.Replace("aa", "a")), "aa");
    EXPECT_EQ(A(rep.Replace("", "x")), "aa");
    EXPECT_EQ(A(rep.Replace("a", "aa")), "aaaa");

    // Bytes above 127 compare as unsigned, as strcmp does.
    EXPECT_TRUE(CStringA("a") < CStringA("\xE9"));
    EXPECT_TRUE(CStringA("abc") == "abc");
    EXPECT_FALSE(CStringA("abc") == static_cast<const char*>(nullptr));
}

TEST(StringA, EmptyTextIsFoundAsTheCLibraryFindsIt)
{
    CStringA abc("abc");
    CStringA empty;
    // An empty text is found at the start index as long as that lies inside the string; at the
    // length, 3, it is not. The wide class never finds it.
    EXPECT_EQ(abc.Find("", 0), 0);
    EXPECT_EQ(abc.Find("", 2), 2);
    EXPECT_EQ(abc.Find("", 3), -1);
    EXPECT_EQ(abc.Find(static_cast<const char*>(nullptr), 0), -1);
    // The closing 0 can be found at index 3 here, whereas the wide search for it returns -1.
    EXPECT_EQ(abc.Find('\0', 0), 3);
    EXPECT_EQ(abc.ReverseFind('\0'), 3);
    EXPECT_EQ(abc.Find('c', 1), 2);
    EXPECT_TRUE(abc.Includes(""));
    EXPECT_FALSE(abc.Includes(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(abc.BeginsWith(""));
    // An empty string does not begin even with the empty text.
    EXPECT_FALSE(empty.BeginsWith(""));
    EXPECT_FALSE(abc.EndsWith(""));
    EXPECT_TRUE(abc.EndsWith("bc"));
    // The empty mark matches at 0, so everything lies to its right and nothing to its left.
    EXPECT_EQ(A(abc.Right("")), "abc");
    EXPECT_EQ(A(abc.Left("")), "");
    EXPECT_EQ(A(abc.Right("b")), "c");
}

TEST(StringA, TrimReverseAndRemoveReturnCopies)
{
    CStringA s("  padded\r\n");
    // Despite the returned copy, the string itself is changed too, as the checks on s show; each
    // later step works on the previous result.
    CStringA trimmed = s.Trim();
    EXPECT_EQ(A(trimmed), "padded");
    EXPECT_EQ(A(s), "padded");
    CStringA reversed = s.Reverse();
    EXPECT_EQ(A(reversed), "deddap");
    EXPECT_EQ(A(s), "deddap");
    CStringA removed = s.Remove('d');
    EXPECT_EQ(A(removed), "eap");
    EXPECT_EQ(A(s), "eap");
    // Byte 0xA0, the no-break space in Latin-1, is not trimmed as white space.
    CStringA high("\xA0x\xA0");
    EXPECT_EQ(A(high.Trim()), "\xA0x\xA0");
}

TEST(StringA, ByteCopyAndFormat)
{
    const unsigned char payload[] = {'S', 0, 'I', 0xFF, 'P'};
    CStringA s;
    // The payload has no closing 0, so the count alone marks its end. The later append brings it
    // to 75 bytes, past the first 64, and must carry the old bytes over by length.
    s.ByteCopy(payload, 5);
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_EQ(static_cast<unsigned char>(s.GetAt(3)), 0xFF);
    EXPECT_EQ(s.GetBuffer()[5], 0);
    // Growing keeps every byte of the payload, the ones behind a 0 too.
    s += std::string(70, 'x').c_str();
    EXPECT_EQ(A(s), std::string(reinterpret_cast<const char*>(payload), 5) + std::string(70, 'x'));

    s.Format("%s:%d", "host", 5061);
    EXPECT_EQ(A(s), "host:5061");
    const std::string big(12000, 'z');
    s.Format("%s", big.c_str());
    EXPECT_EQ(s.GetLength(), 9999);
    EXPECT_EQ(A(s), big.substr(0, 9999));

    CStringA self("abc");
    self += self;
    self += self;
    EXPECT_EQ(A(self), "abcabcabcabc");
}
