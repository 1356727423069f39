// The pattern rule set: rules read from the rule file, applied by digit count and pattern, and the
// bounds on the file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "DialTestSupport.h"
#include "core/Markup.h"
#include "manager/dial/PatternMatchDialRules.h"

namespace {

using DialTest::Narrow;

// Writes small XML rule files, lets the pattern rule set read them and checks its answers. Rule
// and Document build the text, and a rule set reads the file when it is constructed, so the file
// has to be written first. The table cases then ask for a dialable or a normalised number, where
// an empty answer means that no rule applied. The PatternRuleFile tests cover files that are
// missing, malformed, too deep or too large, mostly by checking that a rule which would otherwise
// match has not been kept.
std::string Rule(int type, const char* pattern, const char* subString, int minLength, int maxLength,
                 int deleteLength)
{
    // The strings go in without escaping, so a pattern or subString holding < or & would spoil the
    // markup.
    return "<DialingRulesPattern><type>" + std::to_string(type) + "</type><pattern>" + pattern +
           "</pattern><subString>" + subString + "</subString><minLength>" + std::to_string(minLength) +
           "</minLength><maxLength>" + std::to_string(maxLength) + "</maxLength><deleteLength>" +
           std::to_string(deleteLength) + "</deleteLength></DialingRulesPattern>";
}

std::string Document(const std::string& rules) { return "<?xml version=\"1.0\"?>\n<dialingRules>" + rules + "</dialingRules>\n"; }

// Selects the kind of rule as well as the method: rules of type 0 answer kDial and rules of type 2
// answer kNormalize, and neither serves the other.
enum Operation { kDial, kNormalize };

struct PatternCase {
    const char* name;
    std::string rules;
    Operation operation;
    const wchar_t* number;
    std::string expected;
};

class PatternCases : public DialTest::DialFixture, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(PatternCases, TransformsAsTheTableSays)
{
    WriteRuleFile(Document(GetParam().rules));
    // Checked before the set is built, so that a file which was not found shows up here and not as
    // an empty result.
    ASSERT_TRUE(Control::CPatternMatchDialRules::HasPatternMatchRule());
    const Control::CPatternMatchDialRules rules;
    ASSERT_TRUE(rules.IsInitialized());
    const Utils::CStringW result = GetParam().operation == kDial ? rules.MakeDialable(GetParam().number)
                                                                 : rules.NormalizeNumber(GetParam().number, false);
    EXPECT_EQ(Narrow(result), GetParam().expected);
}

// Takes 8 to 11 digits and removes one character: 912345678 becomes 12345678, while 9123456 has
// seven digits and gets no answer although it starts with 9.
const std::string kNineOff = Rule(0, "^9", "", 8, 11, 1);
// Without a deleteLength element nothing is deleted. The 7 in the unknown element must not be
// taken for it, so 912 stays 912.
const std::string kNoDeleteLength =
    "<DialingRulesPattern><type>0</type><pattern>^9</pattern><minLength>0</minLength>"
    "<maxLength>20</maxLength><other>7</other></DialingRulesPattern>";
// An element that is present but empty differs from a missing one: the whole rule is rejected and
// 912 gets no answer.
const std::string kEmptyDeleteLength =
    "<DialingRulesPattern><type>0</type><pattern>^9</pattern><minLength>0</minLength>"
    "<maxLength>20</maxLength><deleteLength></deleteLength></DialingRulesPattern>";

// A rule first deletes from the front and then puts subString there: 0201 loses its 0 and gains
// +44, giving +44201. Deletion counts characters, so removing 4 from +4930 takes the plus too and
// leaves 0. A plus at the start of a pattern stands for itself, not for a repetition. Rules are
// tried in file order, and one with a pattern that does not compile or a negative length is passed
// over in favour of the next.
INSTANTIATE_TEST_SUITE_P(
    PatternMatchDialRules, PatternCases,
    ::testing::Values(
        PatternCase{"DeletesLeadingNine", kNineOff, kDial, L"912345678", "12345678"},
        PatternCase{"TooFewDigits", kNineOff, kDial, L"9123456", ""},
        PatternCase{"SevenDigitsNoResult", kNineOff, kDial, L"1234567", ""},
        PatternCase{"SubStringInFront", Rule(0, "^9", "0", 8, 11, 1), kDial, L"912345678", "012345678"},
        PatternCase{"DeleteCountsCharactersAndPlus", Rule(0, "", "", 0, 20, 4), kDial, L"+4930", "0"},
        PatternCase{"DeleteWholeNumberLeavesSubString", Rule(0, "", "X", 0, 20, 4), kDial, L"1234", "X"},
        PatternCase{"LeadingPlusIsLiteral", Rule(0, "+49", "", 0, 20, 0), kDial, L"+4930", "+4930"},
        PatternCase{"LeadingPlusNeedsPlus", Rule(0, "+49", "", 0, 20, 0), kDial, L"004930", ""},
        PatternCase{"NormalisingRuleNotForDialling", Rule(2, "^0", "+44", 0, 20, 1), kDial, L"0201", ""},
        PatternCase{"NormalisingRule", Rule(2, "^0", "+44", 0, 20, 1), kNormalize, L"0201", "+44201"},
        PatternCase{"DiallingRuleNotForNormalising", kNineOff, kNormalize, L"912345678", ""},
        PatternCase{"EarlierRuleWins", Rule(0, "^9", "A", 0, 20, 0) + Rule(0, "^91", "B", 0, 20, 0), kDial,
                    L"912", "A912"},
        PatternCase{"BadPatternNeverApplies", Rule(0, "(", "A", 0, 20, 0) + Rule(0, "", "Z", 0, 20, 0), kDial,
                    L"123", "Z123"},
        PatternCase{"NegativeLengthRuleSkipped", Rule(0, "", "A", -1, 20, 0) + Rule(0, "", "B", 0, 20, 0), kDial,
                    L"123", "B123"},
        PatternCase{"MissingDeleteLengthDeletesNothing", kNoDeleteLength, kDial, L"912", "912"},
        PatternCase{"EmptyDeleteLengthRejected", kEmptyDeleteLength, kDial, L"912", ""},
        PatternCase{"EmptyInput", kNineOff, kDial, L"", ""}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

class PatternRuleFile : public DialTest::DialFixture {
protected:
    // What a rule set read from the current file answers for a number its one rule would take.
    void ExpectInitialisedWithoutRules()
    {
        const Control::CPatternMatchDialRules rules;
        EXPECT_TRUE(rules.IsInitialized());
        // The rule kNineOff would answer 12345678 here, so the empty text proves that it was not
        // kept.
        EXPECT_EQ(Narrow(rules.MakeDialable(L"912345678")), "");
    }
};

TEST_F(PatternRuleFile, MissingFileLeavesTheSetUninitialised)
{
    EXPECT_FALSE(Control::CPatternMatchDialRules::HasPatternMatchRule());
    Control::CPatternMatchDialRules rules;
    EXPECT_FALSE(rules.IsInitialized());
    EXPECT_EQ(Narrow(rules.MakeDialable(L"912345678")), "");
    // A reload that finds no file leaves it so.
    EXPECT_FALSE(rules.ReadPatternRules());
    EXPECT_FALSE(rules.IsInitialized());
}

TEST_F(PatternRuleFile, MalformedFileGivesNoRules)
{
    // The second rule is never closed. The complete rule before it is lost as well, because a
    // malformed document is refused as a whole.
    WriteRuleFile("<dialingRules>" + kNineOff + "<DialingRulesPattern><type>0</type></dialingRules>");
    ExpectInitialisedWithoutRules();
    // An empty file still exists, so the set counts as initialised, unlike with a missing file.
    WriteRuleFile("");
    ExpectInitialisedWithoutRules();
}

TEST_F(PatternRuleFile, TooDeepFileGivesNoRules)
{
    // Goes past the limit by eight levels, not counting the root element.
    const int depth = XML::CMarkup::kMaxDepth + 8;
    std::string nested;
    for (int i = 0; i < depth; ++i)
        nested += "<a>";
    // Closing each element keeps the markup well formed, which leaves the depth as the one reason
    // for refusal.
    for (int i = 0; i < depth; ++i)
        nested += "</a>";
    WriteRuleFile(Document(kNineOff + nested));
    ExpectInitialisedWithoutRules();
}

TEST_F(PatternRuleFile, TooLargeFileGivesNoRules)
{
    // Beyond the markup's length, with a good rule first.
    WriteRuleFile(Document(kNineOff + "<!--" + std::string(XML::CMarkup::kMaxDocLength, 'x') + "-->"));
    ExpectInitialisedWithoutRules();
    // Far beyond it: refused by its size before it is read.
    WriteRuleFile(Document(kNineOff));
    // Growing the file with truncate fills it with zero bytes after the intact rule text, without
    // building a string of that size. The 4L makes the product a long.
    ASSERT_EQ(::truncate((install + "/dialingRules.xml").c_str(), 4L * XML::CMarkup::kMaxDocLength + 1), 0);
    ExpectInitialisedWithoutRules();
}

TEST_F(PatternRuleFile, PathFollowsTheInstallationFolder)
{
    // The folder is given with a trailing slash, and the expected path shows that it is not
    // doubled.
    Config::CConfigurationManager::Instance()->SetInstallationPath(DialTest::Wide(install + "/"));
    EXPECT_EQ(Narrow(Control::CPatternMatchDialRules::GetRuleFilePath()), install + "/dialingRules.xml");
    // With no folder the path is empty, not a bare file name that would be looked up in the
    // working directory.
    Config::CConfigurationManager::Instance()->SetInstallationPath(L"");
    EXPECT_TRUE(Control::CPatternMatchDialRules::GetRuleFilePath().IsEmpty());
    EXPECT_FALSE(Control::CPatternMatchDialRules::HasPatternMatchRule());
}

} // namespace
