/*
 * Pairs a dialled text and a few settings with the exact text the manager must return, so that
 * several test programs can check the same behaviour. Each row names one of two operations, the
 * number and the expected answer; settings it leaves out keep the defaults of the row type. A
 * consumer must apply the settings and write the rule file before the manager reads them. The
 * table is built on the first call, and every caller gets the same vector.
 */
#pragma once
// The dialling-rules manager's table of numbers and what it makes of them, shared by its own tests
// and by the tests that ask for the rules over the bus.

#include <string>
#include <vector>

namespace DialTest {

// kApply turns a number into what is dialled, kNormalize turns a dialled number into its
// international form.
enum Operation { kApply, kNormalize };

// Rows are filled by position, so a new field belongs at the end, with a default.
struct ManagerCase {
    const char* name;
    Operation operation;
    const wchar_t* number;
    // Narrow text: a character outside ASCII appears here as "?".
    std::string expected;
    const wchar_t* enable = L"1";
    const wchar_t* emergency = L"";
    std::string patternRule = "";  // one rule element of the rule file, or no file
};

// Type 0 is tried when applying. It deletes nothing, so 5550123 becomes X5550123.
inline const std::string kOwnAreaRule =
    "<DialingRulesPattern><type>0</type><pattern>^555</pattern><subString>X</subString>"
    "<minLength>0</minLength><maxLength>20</maxLength></DialingRulesPattern>";
// Type 1 is tried when normalising. One character is deleted before +49 is put in front: 0301234
// becomes +49301234.
inline const std::string kNormaliseRule =
    "<DialingRulesPattern><type>1</type><pattern>^0</pattern><subString>+49</subString>"
    "<minLength>0</minLength><maxLength>20</maxLength><deleteLength>1</deleteLength></DialingRulesPattern>";

// Under the plan of DialPlan() with the case's settings.
inline const std::vector<ManagerCase>& ManagerCaseTable()
{
    // An own-area number loses 555 and gains the outside code 9, so 5550102223 becomes 90102223;
    // another area gets 9 and 1. Wide literals are split after a hex escape because the escape
    // would otherwise swallow the digits that follow.
    static const std::vector<ManagerCase> table{
        ManagerCase{"ApplyLocalNumber", kApply, L"5550123", "95550123"},
        ManagerCase{"DisabledApplyUnchanged", kApply, L"5550123", "5550123", L"0"},
        ManagerCase{"DisabledNormaliseStillWorks", kNormalize, L"95550123", "+15555550123", L"0"},
        ManagerCase{"EmergencyApplyUnchanged", kApply, L"911", "911", L"1", L"911"},
        ManagerCase{"EmergencyNormaliseUnchanged", kNormalize, L"911", "911", L"1", L"911"},
        ManagerCase{"NoEmergencyNumberRefusesNothing", kApply, L"911", "9911"},
        ManagerCase{"UserNameApplyUnchanged", kApply, L"john.smith", "john.smith"},
        ManagerCase{"UserNameNormaliseUnchanged", kNormalize, L"john.smith", "john.smith"},
        ManagerCase{"NonAsciiNameUnchanged", kApply, L"Jos\xE9", "Jos?"},
        ManagerCase{"NonAsciiDigitIsNoDigit", kApply, L"\x0663" L"5550123", "?5550123"},
        ManagerCase{"NonAsciiLetterDropped", kApply, L"555\xE9" L"0123", "95550123"},
        ManagerCase{"NonAsciiLetterBeforeAtRefuses", kApply, L"555\xE9@host", "555?@host"},
        ManagerCase{"HostKept", kApply, L"5550123@pbx.example.com", "95550123@pbx.example.com"},
        ManagerCase{"LetterBeforeAtUnchanged", kApply, L"555a0123@host", "555a0123@host"},
        ManagerCase{"LeadingBlanksBeforePlus", kApply, L"  +15555550123", "95550123"},
        ManagerCase{"ParenthesisAloneApplyUnchanged", kApply, L"(", "("},
        ManagerCase{"ParenthesisAloneNormaliseEmpty", kNormalize, L"(", ""},
        ManagerCase{"BlanksApplyUnchanged", kApply, L"   ", "   "},
        ManagerCase{"BlanksNormaliseEmpty", kNormalize, L"   ", ""},
        ManagerCase{"EmptyApply", kApply, L"", ""},
        ManagerCase{"EmptyNormalise", kNormalize, L"", ""},
        ManagerCase{"LettersAndPauseAfterComma", kApply, L"(555) 010-ABCD,12", "90102223,12"},
        ManagerCase{"WaitSequenceKept", kApply, L"5550100~w123", "95550100~w123"},
        ManagerCase{"LoneTildeDropped", kApply, L"555~0100", "95550100"},
        ManagerCase{"NormaliseWithPause", kNormalize, L"95550123~p1", "+15555550123~p1"},
        ManagerCase{"PatternRuleWins", kApply, L"5550123", "X5550123", L"1", L"", kOwnAreaRule},
        ManagerCase{"NoPatternMatchFallsThrough", kApply, L"4445550123", "914445550123", L"1", L"", kOwnAreaRule},
        ManagerCase{"PatternNormalisingRuleWins", kNormalize, L"0301234", "+49301234", L"1", L"", kNormaliseRule},
        ManagerCase{"PatternRulesEmptyFileFallsThrough", kNormalize, L"5555550123", "+15555550123", L"1", L"",
                    "<x/>"},
    };
    return table;
}

} // namespace DialTest
