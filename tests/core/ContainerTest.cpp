#include "core/Array.h"
#include "core/List.h"
#include "core/StringW.h"
#include "core/TokenizedString.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using Utils::CArray;
using Utils::CList;
using Utils::CStringW;
using Utils::CTokenizedString;

namespace {

// Counts live instances, so tests see every copy the containers make and free.
struct Tracked {
    static int live;
    static int made;
    int value = 0;
    Tracked() { ++live, ++made; }
    Tracked(int v) : value(v) { ++live, ++made; }
    Tracked(const Tracked& other) : value(other.value) { ++live, ++made; }
    Tracked& operator=(const Tracked& other) = default;
    ~Tracked() { --live; }
    bool operator==(const Tracked& other) const { return value == other.value; }
};
int Tracked::live = 0;
int Tracked::made = 0;

template <class T>
std::vector<int> Values(const CArray<T>& a)
{
    std::vector<int> out;
    for (unsigned int i = 0; i < a.GetSize(); ++i)
        out.push_back(static_cast<int>(a[i]));
    return out;
}

CArray<int> Make(std::initializer_list<int> values)
{
    CArray<int> a;
    for (int v : values)
        a.Add(v);
    return a;
}

std::vector<int> Values(const CList<int>& l)
{
    std::vector<int> out;
    for (CList<int>::Iterator it = l.Begin(); it != l.End(); ++it)
        out.push_back(*it);
    return out;
}

std::vector<std::wstring> Tokens(const CTokenizedString& t)
{
    std::vector<std::wstring> out;
    for (unsigned int i = 0; i < t.GetSize(); ++i)
        out.push_back(t[i].GetBuffer());
    return out;
}

} // namespace

TEST(Array, GrowsLinearlyByTheGrowStep)
{
    CArray<int> a;
    EXPECT_EQ(a.GetCapacity(), 10u);
    EXPECT_EQ(a.GetSize(), 0u);
    EXPECT_TRUE(a.IsEmpty());
    for (int i = 0; i < 21; ++i) {
        a.Add(i);
        const unsigned int want = i < 10 ? 10u : i < 20 ? 20u : 30u;
        EXPECT_EQ(a.GetCapacity(), want) << "after add " << i + 1;
    }
    EXPECT_EQ(a.GetSize(), 21u);
    EXPECT_EQ(a[20], 20);

    CArray<int> one(0, 0);
    EXPECT_EQ(one.GetCapacity(), 0u);
    for (unsigned int i = 1; i <= 3; ++i) {
        one.Add(static_cast<int>(i));
        EXPECT_EQ(one.GetCapacity(), i);
    }
    EXPECT_EQ(Values(one), (std::vector<int>{1, 2, 3}));

    EXPECT_FALSE(a.SetSize(5));
    EXPECT_EQ(a.GetCapacity(), 30u);
    CArray<int> b;
    EXPECT_FALSE(b.SetSize(5));
    EXPECT_TRUE(b.SetSize(25));
    EXPECT_EQ(b.GetCapacity(), 25u);
    EXPECT_EQ(b.GetSize(), 0u);
    EXPECT_TRUE(b.GrowArray(0));
    EXPECT_EQ(b.GetCapacity(), 35u);
    EXPECT_FALSE(b.GrowArray(-1));
}

TEST(Array, IndexingPastTheEndAppendsOneDefaultElement)
{
    CArray<int> a;
    int& fresh = a[5];
    EXPECT_EQ(a.GetSize(), 1u);
    EXPECT_EQ(fresh, 0);
    fresh = 7;
    EXPECT_EQ(&a[0], &fresh);
    EXPECT_EQ(a[0], 7);

    // Also through a constant array, and for classes and pointers.
    const CArray<CStringW> texts;
    texts[3] = L"first";
    EXPECT_EQ(texts.GetSize(), 1u);
    EXPECT_TRUE(texts[0] == L"first");
    CArray<int*> pointers;
    EXPECT_EQ(pointers[2], nullptr);
    EXPECT_EQ(pointers.GetSize(), 1u);

    // References survive growth: only slot pointers move.
    int& first = a[0];
    for (int i = 0; i < 50; ++i)
        a.Add(i);
    EXPECT_EQ(&first, &a[0]);

    // The appended element is made in its slot, also when the table has to grow for it.
    CArray<Tracked> full(1, 1);
    full.Add(Tracked(1));
    Tracked::made = 0;
    full[1].value = 2;
    EXPECT_EQ(Tracked::made, 1);
    EXPECT_EQ(full.GetSize(), 2u);
    EXPECT_EQ(full[1].value, 2);
}

TEST(Array, InsertSetAndRemoveByIndex)
{
    CArray<int> a = Make({1, 2, 3});
    EXPECT_FALSE(a.RemoveAt(3));
    EXPECT_FALSE(a.Insert(4, 9));
    EXPECT_FALSE(a.SetAt(9, 3));
    EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 3}));

    EXPECT_TRUE(a.Insert(3, 4));
    EXPECT_TRUE(a.Insert(0, 0));
    EXPECT_TRUE(a.Insert(2, 15));
    EXPECT_EQ(Values(a), (std::vector<int>{0, 1, 15, 2, 3, 4}));
    EXPECT_TRUE(a.SetAt(5, 2));
    EXPECT_EQ(a[2], 5);

    EXPECT_TRUE(a.RemoveAt(0));
    EXPECT_TRUE(a.RemoveAt(a.GetSize() - 1));
    EXPECT_EQ(Values(a), (std::vector<int>{1, 5, 2, 3}));
    // The slot behind the last element is cleared, so indexing there appends a fresh 0.
    EXPECT_EQ(a[4], 0);

    // Inserting into a full table grows it.
    CArray<int> full(2, 3);
    full.Add(1);
    full.Add(2);
    EXPECT_TRUE(full.Insert(1, 9));
    EXPECT_EQ(full.GetCapacity(), 5u);
    EXPECT_EQ(Values(full), (std::vector<int>{1, 9, 2}));
}

TEST(Array, FindRemoveAndRemoveDuplicates)
{
    CArray<int> a = Make({1, 2, 1});
    EXPECT_EQ(a.Find(1), 0);
    EXPECT_EQ(a.Find(2), 1);
    EXPECT_EQ(a.Find(9), -1);
    EXPECT_FALSE(a.Remove(9));
    EXPECT_TRUE(a.Remove(1));
    EXPECT_EQ(Values(a), (std::vector<int>{2, 1}));

    CArray<int> d = Make({1, 2, 1, 3, 2, 2, 1});
    d.RemoveDuplicates();
    EXPECT_EQ(Values(d), (std::vector<int>{1, 2, 3}));

    CArray<CStringW> texts;
    texts.Add(L"sip");
    texts.Add(L"tel");
    texts.Add(L"sip");
    EXPECT_EQ(texts.Find(L"tel"), 1);
    texts.RemoveDuplicates();
    EXPECT_EQ(texts.GetSize(), 2u);
}

TEST(Array, OwnsElementCopiesButNeverPointees)
{
    Tracked::live = 0;
    {
        Tracked original(5);
        CArray<Tracked> a;
        a.Add(original);
        original.value = 6;
        EXPECT_EQ(a[0].value, 5);
        EXPECT_EQ(Tracked::live, 2);

        CArray<Tracked> copy(a);
        copy[0].value = 9;
        EXPECT_EQ(a[0].value, 5);
        EXPECT_EQ(Tracked::live, 3);
        a.RemoveAll();
        EXPECT_EQ(Tracked::live, 2);
        EXPECT_EQ(a.GetCapacity(), 10u);
    }
    EXPECT_EQ(Tracked::live, 0);

    Tracked* objects = new Tracked[3];
    EXPECT_EQ(Tracked::live, 3);
    {
        CArray<Tracked*> pointers;
        for (int i = 0; i < 3; ++i)
            pointers.Add(&objects[i]);
        EXPECT_EQ(pointers.Find(&objects[1]), 1);
        pointers.RemoveAt(0);
        pointers.RemoveAll();
        EXPECT_EQ(pointers.GetCapacity(), 10u);
    }
    EXPECT_EQ(Tracked::live, 3);
    delete[] objects;
}

TEST(Array, CopyAppendsAndAssignmentReplaces)
{
    CArray<int> five = Make({1, 2, 3, 4, 5});
    CArray<int> eight = Make({0, 0, 0, 0, 0, 0, 0, 0});
    eight.Copy(five);
    EXPECT_EQ(eight.GetSize(), 13u);
    EXPECT_EQ(eight.GetCapacity(), 20u);
    EXPECT_EQ(eight[12], 5);

    // A new size that is a multiple of the grow step still gets room above it.
    CArray<int> ten = Make({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    CArray<int> more = Make({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    more.Copy(ten);
    EXPECT_EQ(more.GetCapacity(), 30u);

    five.Copy(five);
    five += five;
    EXPECT_EQ(Values(five), (std::vector<int>{1, 2, 3, 4, 5}));
    CArray<int> empty;
    five += empty;
    EXPECT_EQ(five.GetSize(), 5u);

    CArray<int> big(40, 7);
    for (int i = 0; i < 30; ++i)
        big.Add(i);
    big = big;
    EXPECT_EQ(big.GetSize(), 30u);
    CArray<int> xy(4, 2);
    xy.Add(10);
    xy.Add(20);
    big = xy;
    EXPECT_EQ(Values(big), (std::vector<int>{10, 20}));
    EXPECT_EQ(big.GetCapacity(), 4u);
    big.Add(1);
    big.Add(2);
    big.Add(3);
    EXPECT_EQ(big.GetCapacity(), 6u);  // the source's grow step came along
}

TEST(Array, SingleCallsAreSafeFromSeveralThreads)
{
    CArray<int> shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 500; ++i) {
                shared.Add(t * 1000 + i);
                Utils::CSyncAutoLock hold(shared.Lock());
                if (shared.GetSize() > 0)
                    (void)shared[shared.GetSize() - 1];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(shared.GetSize(), 2000u);
    shared.RemoveDuplicates();
    EXPECT_EQ(shared.GetSize(), 2000u);
}

TEST(List, InsertByIndexAndIterate)
{
    CList<int> l;
    EXPECT_TRUE(l.Insert(0, 1));
    EXPECT_TRUE(l.Insert(1, 2));
    EXPECT_TRUE(l.Insert(0, 0));
    EXPECT_EQ(Values(l), (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(l.Insert(5, 9));
    EXPECT_FALSE(l.Insert(-1, 9));
    EXPECT_TRUE(l.Insert(2, 7));
    l.PushBack(3);
    l.Add(4);
    EXPECT_EQ(Values(l), (std::vector<int>{0, 1, 7, 2, 3, 4}));
    EXPECT_EQ(l.GetSize(), 6);
    EXPECT_EQ(l[2], 7);
    l[2] = 8;
    EXPECT_EQ(l[2], 8);

    CList<int>::Iterator it;
    EXPECT_TRUE(l.GetIter(5, it));
    EXPECT_EQ(*it, 4);
    EXPECT_FALSE(l.GetIter(6, it));
    EXPECT_FALSE(l.GetIter(-1, it));
    CList<int>::Iterator post = l.Begin();
    CList<int>::Iterator was = post++;
    EXPECT_EQ(*was, 0);
    EXPECT_EQ(*post, 1);
}

TEST(List, EraseAndPopFront)
{
    Tracked::live = 0;
    {
        CList<Tracked> l;
        l.PopFront();
        EXPECT_EQ(l.GetSize(), 0);
        for (int i = 0; i < 5; ++i)
            l.Add(Tracked(i));
        EXPECT_FALSE(l.RemoveAt(-1));
        EXPECT_FALSE(l.RemoveAt(5));
        EXPECT_FALSE(l.Erase(7));
        EXPECT_EQ(l[0].value, 0);
        l.PopFront();
        EXPECT_EQ(l[0].value, 1);
        EXPECT_TRUE(l.RemoveAt(1));  // drops 2
        EXPECT_TRUE(l.Erase(0));     // drops 1
        EXPECT_EQ(l.GetSize(), 2);
        EXPECT_EQ(l[0].value, 3);
        l.Erase(l.End());            // ignored
        EXPECT_EQ(l.GetSize(), 2);
        CList<Tracked>::Iterator last;
        ASSERT_TRUE(l.GetIter(1, last));
        l.Erase(l.Begin(), last);
        EXPECT_EQ(l.GetSize(), 1);
        EXPECT_EQ(l[0].value, 4);
        l.Add(Tracked(5));
        // The sentinel holds one default element of its own.
        EXPECT_EQ(Tracked::live, 3);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(TokenizedString, SplitsAndJoinsAtTheDelimiter)
{
    const struct { const wchar_t* text; const wchar_t* delimiter; std::vector<std::wstring> tokens; const wchar_t* joined; } cases[] = {
        {L"a,,b,", L",", {L"a", L"b"}, L"a,b"},
        {L",a", L",", {L"a"}, L"a"},
        {L"a::b", L"::", {L"a", L"b"}, L"a::b"},
        {L"a:b::c", L"::", {L"a:b", L"c"}, L"a:b::c"},
        {L"", L",", {}, L""},
        {L",,,", L",", {}, L""},
        {L"abc", L"", {L"abc"}, L""},
        {L"", L"", {L""}, L""},
        {L"sip:100@host;transport=tcp", L";", {L"sip:100@host", L"transport=tcp"}, L"sip:100@host;transport=tcp"},
    };
    for (const auto& c : cases) {
        CTokenizedString t(c.text, c.delimiter);
        EXPECT_EQ(Tokens(t), c.tokens) << c.text;
        EXPECT_TRUE(t.GetString() == c.joined) << c.text;
    }

    CTokenizedString t(L"x;y;z", L";");
    t.SetInfo(L"1,2", L",");
    EXPECT_EQ(Tokens(t), (std::vector<std::wstring>{L"1", L"2"}));
}

TEST(TokenizedString, EditsTokensAndLeavesTheTextUntilRejoined)
{
    CTokenizedString t(L"b,c", L",");
    EXPECT_TRUE(t[2].IsEmpty());
    EXPECT_EQ(t.GetSize(), 2u);  // reading past the end appended nothing
    EXPECT_FALSE(t.SetToken(L"x", 2));
    EXPECT_FALSE(t.DeleteToken(2));
    t.PrependToken(L"a");
    t.AppendToken(L"d");
    EXPECT_TRUE(t.SetToken(L"C", 2));
    EXPECT_TRUE(t.DeleteToken(1));
    EXPECT_EQ(Tokens(t), (std::vector<std::wstring>{L"a", L"C", L"d"}));
    EXPECT_TRUE(t.GetString() == L"a,C,d");

    CTokenizedString copy(t);
    copy.AppendToken(L"e");
    EXPECT_EQ(t.GetSize(), 3u);
    CTokenizedString assigned;
    assigned = copy;
    assigned = assigned;
    EXPECT_TRUE(assigned.GetString() == L"a,C,d,e");
    EXPECT_EQ(assigned.GetTokens().GetSize(), 4u);
}

TEST(TokenizedString, MatchesTokensByKind)
{
    CTokenizedString t(L"sip,tel", L",");
    const struct { const wchar_t* text; Utils::etStringMatchType kind; bool want; } cases[] = {
        {L"sip:100", Utils::eMATCH_BEGINS_WITH, true},  {L"xtely", Utils::eMATCH_CONTAINS, true},
        {L"100", Utils::eMATCH_EXACT, false},           {L"tel", Utils::eMATCH_EXACT, true},
        {L"hotel", Utils::eMATCH_ENDS_WITH, true},      {L"si", Utils::eMATCH_BEGINS_WITH, false},
        {L"SIP:100", Utils::eMATCH_BEGINS_WITH, false}, {L"100sip", Utils::eMATCH_BEGINS_WITH, false},
        {L"sip", static_cast<Utils::etStringMatchType>(4), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.IsTokenPresent(c.text, c.kind), c.want) << c.text << " kind " << c.kind;

    CTokenizedString none(L"", L",");
    EXPECT_FALSE(none.IsTokenPresent(L"", Utils::eMATCH_EXACT));
    CTokenizedString noDelimiter(L"sip", L"");
    EXPECT_FALSE(noDelimiter.IsTokenPresent(L"sip", Utils::eMATCH_EXACT));
}
