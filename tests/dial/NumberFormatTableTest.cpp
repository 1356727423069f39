// The number format table: the rule for the user part's length, the inter- or intra-location
// format by the host, and the numbers it leaves alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialTestSupport.h"
#include "manager/session/NumberFormatTable.h"

namespace {

using DialTest::Narrow;

// Formats one number per case through the shared number format table and compares the text. Each
// case carries its own rules, which the test copies into records and adds in order after setting
// the SIP domain and initialising the table. The host after the @ is compared with that domain to
// choose between the two formats of the rule that fits the length of the user part. The table is a
// singleton that outlives the fixture, so TearDown ends it after each case.
struct Rule {
    // Counts characters of the user part, not just digits: "+1234" fits 5, "-123" fits 4 and "1.5"
    // fits 3.
    int extLength;
    // When this is empty, a number from another domain falls back to the intra-location format.
    const wchar_t* interLocation;
    const wchar_t* intraLocation;
};

struct FormatCase {
    const char* name;
    std::vector<Rule> rules;
    const wchar_t* number;
    std::string expected;
};

const Rule kFive{5, L"", L"x-xxxx"};
// For 12345 at another host, the x after "53" takes the 1 and xxxx takes 2345, giving +1 (303)
// 531-2345; the digits in the format are literal text.
const Rule kFiveInter{5, L"+1 (303) 53x-xxxx", L"x-xxxx"};

class NumberFormatCases : public DialTest::DialFixture, public ::testing::WithParamInterface<FormatCase> {
protected:
    void TearDown() override
    {
        Control::CNumberFormatTable::Instance().Terminate();
        DialFixture::TearDown();
    }
};

TEST_P(NumberFormatCases, FormatsAsTheTableSays)
{
    Set(Config::eSipDomain, L"example.com");
    Control::CNumberFormatTable& table = Control::CNumberFormatTable::Instance();
    ASSERT_TRUE(table.Initialize());
    // The order of adding matters: of two rules for the same length the first wins, so 12345 gives
    // 1-2345 and not 12-345.
    for (const Rule& rule : GetParam().rules) {
        Msg::CNumberFormatRule record;
        record.extLength = rule.extLength;
        record.interLocation = rule.interLocation;
        record.intraLocation = rule.intraLocation;
        table.AddEntry(record);
    }
    const Utils::CStringW result = table.ApplyFormattingRule(GetParam().number);
    EXPECT_EQ(Narrow(result), GetParam().expected);
    // The text ends where it ends: no NUL character inside.
    EXPECT_EQ(static_cast<size_t>(result.GetLength()), std::wcslen(static_cast<const wchar_t*>(result)));
}

// Formatting stops at the first position left without a digit, so xxx-xxx-x turns 12345 into
// 123-45 with no second dash. With too few positions the remaining digits are dropped but the
// closing text stays, as in (12). A numeric user part without a fitting rule still loses its host,
// whereas a user part with letters keeps it.
INSTANTIATE_TEST_SUITE_P(
    NumberFormatTable, NumberFormatCases,
    ::testing::Values(
        FormatCase{"IntraLocation", {kFive}, L"12345", "1-2345"},
        FormatCase{"OwnDomainUsesIntraLocation", {kFive}, L"12345@example.com", "1-2345"},
        FormatCase{"OtherDomainUsesInterLocation", {kFiveInter}, L"12345@other.com", "+1 (303) 531-2345"},
        FormatCase{"OwnDomainWithInterRuleUsesIntra", {kFiveInter}, L"12345@example.com", "1-2345"},
        FormatCase{"NoHostUsesIntra", {kFiveInter}, L"12345", "1-2345"},
        FormatCase{"OtherDomainWithoutInterUsesIntra", {kFive}, L"12345@other.com", "1-2345"},
        FormatCase{"PlusCountsAndFillsFirstX", {kFive}, L"+1234", "+-1234"},
        FormatCase{"LettersLeftUnchanged", {kFive}, L"john.smith@example.com", "john.smith@example.com"},
        FormatCase{"NoRuleForLengthDropsHost", {kFive}, L"123456@other.com", "123456"},
        FormatCase{"FirstOfTwoRulesWins", {kFive, Rule{5, L"", L"xx-xxx"}}, L"12345", "1-2345"},
        FormatCase{"LeadingMinusIsNumeric", {Rule{4, L"", L"x/xxx"}}, L"-123", "-/123"},
        FormatCase{"InnerDotIsNumeric", {Rule{3, L"", L"x x x"}}, L"1.5", "1 . 5"},
        FormatCase{"MorePositionsThanDigitsEndTheText", {Rule{5, L"", L"xxx-xxx-x"}}, L"12345", "123-45"},
        FormatCase{"FewerPositionsDropTheRest", {Rule{5, L"", L"(XX)"}}, L"12345", "(12)"},
        FormatCase{"EmptyFormatGivesUserPart", {Rule{5, L"", L""}}, L"12345@example.com", "12345"},
        FormatCase{"AtFirstIsNoHost", {kFive}, L"@1234", "@1234"},
        FormatCase{"EmptyNumber", {kFive}, L"", ""}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

} // namespace
