// The regular-expression wrapper: groups, repeated matches, the bound on groups, 8-bit subjects,
// compile errors, copies of compiled patterns, the match limit, and PCRE2 loaded at the first
// pattern compiled.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "../support/CaseInChild.h"
#include "adaptor/regex/Regex.h"
#include "DialTestSupport.h"

namespace {

using DialTest::Narrow;

struct RegexCase {
    const char* name;
    const wchar_t* pattern;
    const wchar_t* subject;
    bool successful;
    int start;                          // GetStart
    int end;                            // GetEnd: the last byte of the whole match
    std::vector<std::string> groups;    // GetSubGroups in order
    std::vector<int> nextStarts;        // GetStart of each NextMatch that succeeds, then one failure
};

class RegexCases : public ::testing::TestWithParam<RegexCase> {};

TEST_P(RegexCases, MatchesAsTheTableSays)
{
    const RegexCase& c = GetParam();
    Regex::CRegex regex(c.pattern);
    ASSERT_TRUE(regex.IsCompiled()) << Narrow(regex.GetLastError());
    Regex::CMatch match = regex.Match(c.subject, 0);
    ASSERT_EQ(match.IsSuccessful(), c.successful);
    if (!c.successful) {
        EXPECT_EQ(match.GetStart(), -1);
        EXPECT_TRUE(match.GetGroup().IsEmpty());
        return;
    }
    EXPECT_EQ(match.GetStart(), c.start);
    EXPECT_EQ(match.GetEnd(), c.end);
    std::vector<std::string> groups;
    std::string combined;
    for (unsigned int i = 0; i < match.GetSubGroups().GetSize(); ++i) {
        groups.push_back(Narrow(match.GetSubGroups()[i]));
        combined += groups.back();
    }
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(Narrow(match.GetCombinedSubGroups()), combined);
    for (int next : c.nextStarts) {
        ASSERT_TRUE(regex.NextMatch(match));
        EXPECT_EQ(match.GetStart(), next);
    }
    EXPECT_FALSE(regex.NextMatch(match));
    EXPECT_FALSE(match.IsSuccessful());
}

// \x{263A} is above 255: it is dropped from the 8-bit subject, so "9" and "555" meet.
INSTANTIATE_TEST_SUITE_P(
    Regex, RegexCases,
    ::testing::Values(
        RegexCase{"OptionalGroupUnsetIsEmpty", L"^9(1)?(\\d+)", L"9555", true, 0, 3, {"", "555"}, {}},
        RegexCase{"NextMatchWalksTheSubject", L"a", L"aaa", true, 0, 0, {}, {1, 2}},
        RegexCase{"NineGroupsFit", L"(1)(2)(3)(4)(5)(6)(7)(8)(9)", L"123456789", true, 0, 8,
                  {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, {}},
        RegexCase{"TenGroupsDoNotFit", L"(1)(2)(3)(4)(5)(6)(7)(8)(9)(0)", L"1234567890", false, -1, 0, {}, {}},
        RegexCase{"CharacterAbove255Dropped", L"^9(555)$", L"9\x263A" L"555", true, 0, 3, {"555"}, {}},
        RegexCase{"Latin1CharacterKept", L"\xE9(\\d)", L"x\xE9" L"7", true, 1, 2, {"7"}, {}},
        RegexCase{"NoMatch", L"^\\+49", L"4930", false, -1, 0, {}, {}},
        RegexCase{"EmptyMatchesMoveOn", L"x*", L"ab", true, 0, -1, {}, {1, 2}}),
    [](const ::testing::TestParamInfo<RegexCase>& info) { return std::string(info.param.name); });

TEST(Regex, BadPatternReportsOffsetAndReason)
{
    Regex::CRegex regex("(");
    EXPECT_FALSE(regex.IsCompiled());
    const std::string error = Narrow(regex.GetLastError());
    EXPECT_EQ(error.rfind("Error compiling pattern at offset 1: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("Error compiling pattern at offset 1: ").size()) << error;
    EXPECT_FALSE(regex.Match("(", 0).IsSuccessful());

    // A later good pattern starts from nothing and clears the error.
    EXPECT_TRUE(regex.Compile(L"^9"));
    EXPECT_TRUE(regex.GetLastError().IsEmpty());
    EXPECT_TRUE(regex.Study());
    EXPECT_TRUE(regex.Match(L"95", 0).IsSuccessful());
    regex.Cleanup();
    EXPECT_FALSE(regex.IsCompiled());
    EXPECT_FALSE(regex.Study());
    EXPECT_FALSE(regex.Match(L"95", 0).IsSuccessful());
}

// Each copy owns its compiled pattern: copies outlive and survive the source (ASan watches).
bool Pcre2Loaded()
{
    void* library = dlopen("libpcre2-8.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr)
        dlclose(library);
    return library != nullptr;
}

TEST(RegexLoading, NothingLoadsTheLibraryBeforeAPatternIsCompiled)
{
    // In a process of its own: another case run before it in this one may have compiled a pattern.
    if (!peertest::AloneInItsProcess())
        return;
    ASSERT_FALSE(Pcre2Loaded()) << "the program must not link PCRE2";
    {
        Regex::CRegex empty;
        Regex::CRegex copy(empty);
        Regex::CRegex assigned;
        assigned = copy;
        Regex::CRegex moved(std::move(assigned));
        EXPECT_FALSE(moved.Match("4001", 0).IsSuccessful());
        Regex::CMatch none;
        EXPECT_FALSE(moved.NextMatch(none));
        EXPECT_FALSE(moved.Study());
    }
    EXPECT_FALSE(Pcre2Loaded());

    Regex::CRegex regex(L"^(\\d+)$");
    EXPECT_TRUE(Pcre2Loaded());
    ASSERT_TRUE(regex.IsCompiled()) << Narrow(regex.GetLastError());
    EXPECT_EQ(Narrow(regex.Match(L"4001", 0).GetCombinedSubGroups()), "4001");
}

TEST(Regex, CopiesOwnTheirCompiledPattern)
{
    auto source = std::make_unique<Regex::CRegex>(L"^(\\d{3})");
    Regex::CRegex copy(*source);
    Regex::CRegex assigned;
    assigned = *source;
    Regex::CRegex moved(Regex::CRegex(L"^(\\d{3})"));
    source.reset();
    for (Regex::CRegex* regex : {&copy, &assigned, &moved}) {
        ASSERT_TRUE(regex->IsCompiled());
        EXPECT_EQ(Narrow(regex->Match(L"5550100", 0).GetCombinedSubGroups()), "555");
    }
    Utils::CArray<Regex::CRegex> list;
    list.Add(copy);
    list.Add(copy);
    list.RemoveAt(0);
    EXPECT_TRUE(list[0].Match(L"1234", 0).IsSuccessful());
}

// A match outlives its pattern: it owns the subject and the group texts.
TEST(Regex, MatchIsAValue)
{
    Regex::CMatch match;
    {
        Regex::CRegex regex(L"(\\d+)@(\\w+)");
        match = regex.Match(L"call 5550100@host", 0);
    }
    ASSERT_TRUE(match.IsSuccessful());
    EXPECT_EQ(Narrow(match.GetGroup()), "5550100@host");
    EXPECT_EQ(std::string(static_cast<const char*>(match.GetSubject())), "call 5550100@host");
    ASSERT_EQ(match.GetGroupPositions().GetSize(), 2u);
    EXPECT_EQ(match.GetGroupPositions()[1].start, 13);
    EXPECT_EQ(match.GetGroupPositions()[1].end, 17);
}

// Nested quantifiers over a subject that cannot match backtrack exponentially; the match limit
// ends the search long before that.
TEST(Regex, CatastrophicBacktrackingEndsAtTheMatchLimit)
{
    Regex::CRegex regex(L"^(a+)+$");
    ASSERT_TRUE(regex.IsCompiled());
    const std::wstring subject = std::wstring(40, L'a') + L"!";
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(regex.Match(subject.c_str(), 0).IsSuccessful());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 5.0);
    // The same pattern still matches what it should.
    EXPECT_TRUE(regex.Match(std::wstring(40, L'a').c_str(), 0).IsSuccessful());
}

} // namespace
