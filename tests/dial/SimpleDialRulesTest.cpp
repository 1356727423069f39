// The location rule set: numbers made dialable and normalised for the dial plans of the worked
// examples and their edge cases, one row each.

#include <gtest/gtest.h>

#include <string>

#include "DialTestSupport.h"
#include "manager/dial/SimpleDialRules.h"

namespace {

using DialTest::DialPlan;
using DialTest::Narrow;

// Runs numbers through the location rule set under different dial plans and compares the dialable
// or normalised text. With builds a plan from the defaults and one edit, and each table row pairs
// such a plan with a number and its expected result. The rule set takes its plan from the
// configuration, so Rules() stores the plan before it constructs the set. Two empty fixtures split
// the rows into one table for dialling and one for normalising.
DialPlan With(void (*edit)(DialPlan&))
{
    DialPlan plan;
    // The edit is a plain function pointer, so a lambda passed here cannot capture anything.
    edit(plan);
    return plan;
}

// As the rows show, this plan dials 9 for an outside line, 1 for long distance and 011 for abroad;
// home is country 1, area 555, with five-digit extensions.
const DialPlan kDefaults;
// Here 00 leads abroad and national numbers carry a trunk zero: +442079460018 loses country and
// area and is dialled as 979460018.
const DialPlan kUk = DialTest::UkPlan();
// Numbers of the own exchange shrink to extensions: 5555550123 loses the area code 555, then the
// prefix 555, and the remaining 0123 has the four digits of an extension.
const DialPlan kPbx = With([](DialPlan& p) { p.pbxPrefix = L"555"; p.extensionLengths = L"4"; });
const DialPlan kNoOutside = With([](DialPlan& p) { p.outside = L""; });
// With no country code to compare, even +15555550123 is dialled as a call abroad: 9, 011, then all
// its digits.
const DialPlan kNoCountry = With([](DialPlan& p) { p.country = L""; });
const DialPlan kNoAreas = With([](DialPlan& p) { p.areaCodes = L""; });
const DialPlan kTwoExtensions = With([](DialPlan& p) { p.extensionLengths = L"4,5"; });
// One bad entry spoils the whole list. The 4 after it is not used and the length falls back to
// five, so 12345 is an extension and 1234 gets the outside code.
const DialPlan kBadExtensions = With([](DialPlan& p) { p.extensionLengths = L"x, 4"; });
// Seven digits already count as a national number here, so 5550123 loses its area code 555 and is
// dialled as 90123.
const DialPlan kSevenAndTen = With([](DialPlan& p) { p.nationalLengths = L"7,10"; });
// Setting this prefix keeps the area code in local calls: 4440123 becomes 9, 555, 4440123. The 1
// itself does not appear in the result. Normalising 95550123 then leaves the outside code in
// place.
const DialPlan kLocalPrefix = With([](DialPlan& p) { p.localCallPrefix = L"1"; });

struct DialCase {
    const char* name;
    DialPlan plan;
    const wchar_t* number;
    bool incoming;  // NormalizeNumber only
    std::string expected;
};

// GoogleTest needs these names to be unique within one table and made of letters, digits and
// underscores. InternalExtension may stand in both tables because their suites differ.
std::string CaseName(const ::testing::TestParamInfo<DialCase>& info) { return info.param.name; }

class SimpleRulesTest : public DialTest::DialFixture, public ::testing::WithParamInterface<DialCase> {
protected:
    // The rule set reads the plan from the configuration, as the manager's does.
    std::unique_ptr<Control::CSimpleDialRules> Rules()
    {
        // Must come before the construction below, or the set would read the configuration without
        // this case's plan.
        SetPlan(GetParam().plan);
        return std::make_unique<Control::CSimpleDialRules>();
    }
};

// A suite of its own for each method lets each have its own table of rows.
class MakeDialableCases : public SimpleRulesTest {};
class NormalizeCases : public SimpleRulesTest {};

TEST_P(MakeDialableCases, DialsAsTheTableSays)
{
    EXPECT_EQ(Narrow(Rules()->MakeDialable(GetParam().number)), GetParam().expected);
}

TEST_P(NormalizeCases, NormalisesAsTheTableSays)
{
    EXPECT_EQ(Narrow(Rules()->NormalizeNumber(GetParam().number, GetParam().incoming)), GetParam().expected);
}

// The codes are stacked in front as needed: 4445550123 gets 9 and 1, while 14445550123 already has
// its 1 and gets just the 9. A number that is dialable as it stands, such as 914445550123, must
// come back unchanged and not gain a second 9.
INSTANTIATE_TEST_SUITE_P(
    SimpleDialRules, MakeDialableCases,
    ::testing::Values(
        DialCase{"InternalExtension", kDefaults, L"12345", false, "12345"},
        DialCase{"LocalNumber", kDefaults, L"5550123", false, "95550123"},
        DialCase{"OwnAreaDropsAreaCode", kDefaults, L"5555550123", false, "95550123"},
        DialCase{"OtherArea", kDefaults, L"4445550123", false, "914445550123"},
        DialCase{"LongDistanceCodePresent", kDefaults, L"14445550123", false, "914445550123"},
        DialCase{"OwnCountry", kDefaults, L"+15555550123", false, "95550123"},
        DialCase{"OtherCountry", kDefaults, L"+442079460018", false, "9011442079460018"},
        DialCase{"StarCode", kDefaults, L"*72", false, "9*72"},
        DialCase{"AlreadyDialable", kDefaults, L"914445550123", false, "914445550123"},
        DialCase{"PbxNationalToExtension", kPbx, L"5555550123", false, "0123"},
        DialCase{"PbxLocalToExtension", kPbx, L"5550123", false, "0123"},
        DialCase{"UkOwnCountryOwnArea", kUk, L"+442079460018", false, "979460018"},
        DialCase{"UkOtherCountry", kUk, L"+15555550123", false, "90015555550123"},
        DialCase{"UkOtherAreaKeepsTrunkZero", kUk, L"01614960000", false, "901614960000"},
        DialCase{"NoOutsideCodeNational", kNoOutside, L"4445550123", false, "14445550123"},
        DialCase{"NoOutsideCodeLongNumberUnchanged", kNoOutside, L"123456789012", false, "123456789012"},
        DialCase{"NoCountryCodeEveryPlusIsInternational", kNoCountry, L"+15555550123", false, "901115555550123"},
        DialCase{"NoAreaCodesNational", kNoAreas, L"4445550123", false, "914445550123"},
        DialCase{"NoAreaCodesShortNumber", kNoAreas, L"5550123", false, "95550123"},
        DialCase{"TwoExtensionLengthsFour", kTwoExtensions, L"1234", false, "1234"},
        DialCase{"TwoExtensionLengthsFive", kTwoExtensions, L"12345", false, "12345"},
        DialCase{"UnusableExtensionListGivesFive", kBadExtensions, L"12345", false, "12345"},
        DialCase{"UnusableExtensionListFourIsNoExtension", kBadExtensions, L"1234", false, "91234"},
        DialCase{"SevenBeforeTen", kSevenAndTen, L"5550123", false, "90123"},
        DialCase{"LocalPrefixKeepsOwnAreaCode", kLocalPrefix, L"5555550123", false, "95555550123"},
        DialCase{"LocalPrefixAddsHomeAreaCode", kLocalPrefix, L"4440123", false, "95554440123"}),
    CaseName);

// Normalising undoes the dialling codes and fills in what they left out: 95550123 loses its 9,
// then gains area 555 and country 1, giving +15555550123. In the UK plan the trunk zero must not
// survive, so 02079460018 becomes +442079460018. Short numbers that fit no known form, such as
// 0123, stay as they are.
INSTANTIATE_TEST_SUITE_P(
    SimpleDialRules, NormalizeCases,
    ::testing::Values(
        DialCase{"AlreadyInternational", kDefaults, L"+15555550123", false, "+15555550123"},
        DialCase{"InternalExtension", kDefaults, L"12345", false, "12345"},
        DialCase{"OutsideCodeThenHomeArea", kDefaults, L"95550123", false, "+15555550123"},
        DialCase{"OutsideAndLongDistanceCodes", kDefaults, L"914445550123", false, "+14445550123"},
        DialCase{"OutsideAndInternationalCodes", kDefaults, L"9011442079460018", false, "+442079460018"},
        DialCase{"NationalNumber", kDefaults, L"5555550123", false, "+15555550123"},
        DialCase{"IncomingLong", kDefaults, L"442079460018", true, "+442079460018"},
        DialCase{"IncomingWithInternationalCode", kDefaults, L"011442079460018", true, "+442079460018"},
        DialCase{"ShortNumberUnchanged", kDefaults, L"0123", false, "0123"},
        DialCase{"AnythingLonger", kDefaults, L"123456789012", false, "+123456789012"},
        DialCase{"UkLocalSkipsTrunkZero", kUk, L"979460018", false, "+442079460018"},
        DialCase{"UkNationalDropsTrunkZero", kUk, L"02079460018", false, "+442079460018"},
        DialCase{"UkNationalWithoutTrunkZero", kUk, L"2079460018", false, "+442079460018"},
        DialCase{"LocalPrefixKeepsOutsideCode", kLocalPrefix, L"95550123", false, "95550123"},
        DialCase{"NoAreaCodesNational", kNoAreas, L"4445550123", false, "+14445550123"},
        DialCase{"NoAreaCodesShortUnchanged", kNoAreas, L"5550123", false, "5550123"},
        DialCase{"NoOutsideCodeRemovesNothing", kNoOutside, L"4445550123", false, "+14445550123"}),
    CaseName);

TEST(DialRuleBase, CountDigitsCountsDigitsAndALeadingPlus)
{
    // Eight digits and the plus make nine.
    EXPECT_EQ(Control::CBaseDialRules::CountDigits(L"+15550100"), 9);
    EXPECT_EQ(Control::CBaseDialRules::CountDigits(L"*72#"), 2);
    EXPECT_EQ(Control::CBaseDialRules::CountDigits(L""), 0);
    // A plus after the first character is not counted.
    EXPECT_EQ(Control::CBaseDialRules::CountDigits(L"1+2"), 2);
}

} // namespace
