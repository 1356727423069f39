#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "external/nqsip/Source/Utilities/DataStructUtils.h"
#include "StringSupport.h"

using nqsiptest::S;
using namespace NQSIP;

TEST(CStrTest, EmptyTextAndNullAreBothBlankButOnlyTheConstructorKeepsABuffer)
{
    CStr constructed("");
    CStr assigned;
    assigned = "";
    EXPECT_NE(constructed.GetBuf(), nullptr);
    EXPECT_EQ(assigned.GetBuf(), nullptr);
    EXPECT_EQ(constructed.GetLength(), 0);
    EXPECT_TRUE(IsBlank(constructed.GetBuf()));
    EXPECT_TRUE(IsBlank(assigned.GetBuf()));

    CStr self("abc");
    self.Copy(self.GetBuf());
    EXPECT_EQ(S(self), "abc");
    self = self;
    EXPECT_EQ(S(self), "abc");
    self.AppendChar(0);
    self.AppendInt(-12);
    EXPECT_EQ(S(self), "abc-12");
    self.CopyChar(0);
    EXPECT_EQ(self.GetBuf(), nullptr);
}

TEST(CStrTest, TrimRemovesControlsSpacesAndHighBytes)
{
    const struct {
        const char* in;
        const char* out; // null: no buffer left
    } cases[] = {
        {"abc", "abc"}, {" a ", "a"}, {"   ", nullptr}, {"\t", nullptr}, {"\x80x y\xff", "x y"}, {"\r\nz\x01", "z"},
    };
    for (const auto& c : cases) {
        CStr s(c.in);
        s.Trim();
        if (c.out == nullptr)
            EXPECT_EQ(s.GetBuf(), nullptr) << c.in;
        else
            EXPECT_EQ(S(s), c.out) << c.in;
    }
}

TEST(CStrTest, FormatUnderstandsOnlyStringAndDecimal)
{
    CStr s("old");
    EXPECT_EQ(s.CopyFormat("a%sb%dc", "X", 5), 1);
    EXPECT_EQ(S(s), "aXb5c");
    EXPECT_EQ(s.CopyFormat("%x%%"), 1);
    EXPECT_EQ(S(s), "%x%%");
    EXPECT_EQ(s.CopyFormat("  "), 0);
    EXPECT_EQ(S(s), "%x%%");
    EXPECT_EQ(s.CopyFormat("%s-%D", static_cast<const char*>(nullptr), -3), 1);
    EXPECT_EQ(S(s), "--3");
    EXPECT_EQ(s.AppendFormat("[%S]", "q"), 1);
    EXPECT_EQ(S(s), "--3[q]");
}

TEST(TextHelpersTest, IntegersBothWays)
{
    char buf[64];
    EXPECT_EQ(IntToStr(255, buf, sizeof(buf), 16), 2);
    EXPECT_STREQ(buf, "ff");
    EXPECT_EQ(IntToStr(-7, buf, sizeof(buf), 10), 2);
    EXPECT_STREQ(buf, "-7");
    EXPECT_EQ(IntToStr(0, buf, sizeof(buf), 10), 1);
    EXPECT_STREQ(buf, "0");
    buf[0] = 'q';
    EXPECT_EQ(IntToStr(5, buf, 1, 10), 0);
    EXPECT_EQ(buf[0], 'q');
    // Too small: the last digits stay.
    EXPECT_EQ(IntToStr(12345, buf, 4, 10), 3);
    EXPECT_STREQ(buf, "345");
    EXPECT_EQ(IntToStr(INT32_MIN, buf, sizeof(buf), 10), 1);
    EXPECT_STREQ(buf, "-");

    const struct {
        const char* text;
        int value;
    } cases[] = {{" \t42abc", 42}, {"x1", 0}, {"-12", -12}, {"- 5", -5}, {"--5", 5}, {"", 0}, {nullptr, 0}, {"   ", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(StrToInt(c.text), c.value) << (c.text ? c.text : "(null)");
}

TEST(TextHelpersTest, UriEscapingAndBlankAndHex)
{
    CStr s("a;b=c%d e@f");
    EscapeURIString(s);
    EXPECT_EQ(S(s), "a%3Bb%3Dc%d e%40f");
    CStr one("a;b=c");
    EscapeURIStringForChar(one, '=');
    EXPECT_EQ(S(one), "a;b%3Dc");
    EscapeURIStringForChar(one, 'x');
    EXPECT_EQ(S(one), "a;b%3Dc");

    const struct {
        const char* in;
        const char* out;
    } unescape[] = {{"a%3Bb", "a;b"}, {"a%zzb", "ab"}, {"ab%4", "ab4"}, {"%2541", "%41"}, {"x%00y", "xy"}, {"%", ""}};
    for (const auto& c : unescape) {
        CStr u(c.in);
        UnescapeURIString(u);
        EXPECT_EQ(S(u), c.out) << c.in;
    }

    EXPECT_TRUE(IsBlank("  "));
    EXPECT_FALSE(IsBlank(" \t"));
    int n = 99;
    EXPECT_TRUE(ConvertHexStrToNum("aF", n));
    EXPECT_EQ(n, 0xAF);
    EXPECT_FALSE(ConvertHexStrToNum("g1", n));
    EXPECT_EQ(n, 0xAF);
}

TEST(CBufferTest, CopyAppendSwap)
{
    CBuffer b;
    b.Append("ab", 2);
    b.Append("cd", 2);
    b.Append("zz", 0);
    ASSERT_EQ(b.GetLength(), 4);
    EXPECT_EQ(std::string(b.GetBuf(), 4), "abcd");
    CBuffer c(b);
    c.Copy(nullptr, 3);
    EXPECT_EQ(c.GetBuf(), nullptr);
    EXPECT_EQ(c.GetLength(), 0);
    c.Swap(b);
    EXPECT_EQ(c.GetLength(), 4);
    EXPECT_EQ(b.GetLength(), 0);
    EXPECT_EQ(CBuffer(-1).GetBuf(), nullptr);
}

TEST(CFifoTest, FixedRefusesGrowableGrowsInOrder)
{
    CFifo fixed(128, 1);
    int marker[129];
    for (int i = 0; i < 128; ++i)
        ASSERT_NE(fixed.AddTail(&marker[i]), -1);
    EXPECT_EQ(fixed.AddTail(&marker[128]), -1);
    EXPECT_EQ(fixed.GetFullness(), 128);
    EXPECT_EQ(fixed.RemoveHead(), &marker[0]);
    EXPECT_NE(fixed.AddTail(&marker[128]), -1);

    CFifo growable(4, 0);
    // Wrap the ring before growing, so the growth must unroll it.
    growable.AddTail(&marker[50]);
    growable.RemoveHead();
    for (int i = 0; i < 9; ++i)
        growable.AddTail(&marker[i]);
    EXPECT_EQ(growable.GetSize(), 12);
    EXPECT_EQ(growable.GetFullness(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(growable.RemoveHead(), &marker[i]);
    EXPECT_EQ(growable.RemoveHead(), nullptr);
    EXPECT_EQ(growable.GetFullness(), 0);
}

TEST(CLinkedListTest, PositionsAndDeletion)
{
    int a, b, c, d;
    CLinkedList list;
    list.Insert(&a, -1);
    list.Insert(&b, -1);
    EXPECT_EQ(list.Insert(&c, 0), 0);
    EXPECT_EQ(list.Insert(&d, 10), 3);
    EXPECT_EQ(list.GetElementAtPosition(0), &c);
    EXPECT_EQ(list.GetElementAtPosition(-1), &d);
    EXPECT_EQ(list.GetElementAtPosition(4), nullptr);
    EXPECT_EQ(list.GetPosition(&b), 2);
    EXPECT_EQ(list.GetPosition(nullptr), 4);
    EXPECT_EQ(list.Delete(4), nullptr);
    EXPECT_EQ(list.Delete(-1), &d);
    EXPECT_EQ(list.Delete(static_cast<void*>(&d)), -1);
    EXPECT_EQ(list.GetListLength(), 3);
    list.Reverse();
    EXPECT_EQ(list.GetElementAtPosition(0), &b);
    EXPECT_EQ(list.GetElementAtPosition(2), &c);
}

TEST(CLinkedListTest, DeletingTheCursorContinuesInTheMiddleAndEndsAtTheHead)
{
    int e[4];
    CLinkedList list;
    for (int& x : e)
        list.Insert(&x, -1);
    std::vector<void*> seen;
    for (void* p = list.BeginIteration(); p != nullptr; p = list.NextIteration()) {
        seen.push_back(p);
        if (p == &e[1])
            list.DeleteCurrent();
    }
    list.EndIteration();
    EXPECT_EQ(seen, (std::vector<void*>{&e[0], &e[1], &e[2], &e[3]}));
    EXPECT_EQ(list.GetListLength(), 3);

    EXPECT_EQ(list.BeginIteration(), &e[0]);
    EXPECT_EQ(list.DeleteCurrent(), &e[0]);
    EXPECT_EQ(list.NextIteration(), nullptr);
    list.EndIteration();
    EXPECT_EQ(list.GetElementAtPosition(0), &e[2]);
}

TEST(CLinkedListTest, LookupMatchesElements)
{
    struct Item : CListElement {
        explicit Item(int k) : key(k) {}
        int Match(void* k, unsigned long) override { return *static_cast<int*>(k) == key ? 0 : 1; }
        int key;
    };
    Item one(1), two(2), twoAgain(2);
    CLinkedList list;
    list.Insert(&one, -1);
    list.Insert(&two, -1);
    list.Insert(&twoAgain, -1);
    int key = 2;
    EXPECT_EQ(list.Lookup(&key, sizeof(key)), &two);
    EXPECT_EQ(list.FirstLookup(&key, sizeof(key)), &two);
    EXPECT_EQ(list.NextLookup(&key, sizeof(key)), &twoAgain);
    EXPECT_EQ(list.NextLookup(&key, sizeof(key)), nullptr);
    key = 3;
    EXPECT_EQ(list.Lookup(&key, sizeof(key)), nullptr);
}

TEST(CListOfStringTest, ParseAndEnds)
{
    char text[] = "a,,b,";
    char delimiters[] = ",";
    CListOfString list(text, delimiters);
    ASSERT_EQ(list.GetLength(), 2);
    CStr out("x");
    EXPECT_EQ(list.RemoveTail(out), 0);
    EXPECT_EQ(S(out), "b");
    EXPECT_EQ(list.RemoveHead(out), 0);
    EXPECT_EQ(S(out), "a");
    out = "keep";
    EXPECT_EQ(list.RemoveTail(out), -1);
    EXPECT_EQ(S(out), "keep");
    EXPECT_EQ(list.RemoveHead(out), -1);
    EXPECT_EQ(out.GetBuf(), nullptr);
    CStr empty;
    EXPECT_EQ(list.AddTail(empty), 0);
    EXPECT_EQ(list.GetLength(), 0);
}

TEST(CTableTest, SlotsAreHandedOutAndReused)
{
    int a, b, c;
    CTable table(2);
    EXPECT_EQ(table.AddEntry(&a), 0);
    EXPECT_EQ(table.AddEntry(&b), 1);
    EXPECT_TRUE(table.IsFull());
    EXPECT_EQ(table.AddEntry(&c), -1);
    table.ClearEntry(static_cast<void*>(&a));
    EXPECT_EQ(table.AddEntry(&c), 0);
    EXPECT_EQ(table.GetIndex(&c), 0);
    EXPECT_EQ(table.GetAt(5), nullptr);
    CTable none(0);
    EXPECT_EQ(none.AddEntry(&a), -1);
}

TEST(ParseStringTest, SplitsTheFirstField)
{
    CStr s("one:two:three");
    char out[32];
    EXPECT_EQ(parseString(s, ':', out, sizeof(out)), 0x01000000u);
    EXPECT_STREQ(out, "one");
    EXPECT_EQ(S(s), "two:three");
    EXPECT_EQ(parseString(s, '#', out, sizeof(out)), 0x01000000u);
    EXPECT_STREQ(out, "two:three");
    EXPECT_EQ(s.GetBuf(), nullptr);
    EXPECT_EQ(parseString(s, ':', out, sizeof(out)), 0x41000000u);
    CStr big("abcdef");
    EXPECT_EQ(parseString(big, ':', out, 3), 0x41000000u);
}
