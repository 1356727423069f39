// The dial-plan collector on virtual timers with a recording observer: keys in, observer calls and
// timers 8 and 9 out, one table per plan form; the text-plan conversion; hostile plans.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "DialTestSupport.h"
#include "VirtualTimers.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/dial/DialPlanManager.h"

namespace {

using DialTest::Narrow;
using DialTest::Wide;

// Writes each callback as a short mark, D(digits), T or P, into one string, so that order and
// repetition show as well as content. Run clears it before every step; tests that drive the
// collector directly compare the whole record.
class CRecordingObserver : public Control::IDialPlanManagerObserver {
public:
    void DigitsDialed(Utils::CStringW digits) override { calls += "D(" + Narrow(digits) + ")"; }
    void DialToneTimedout() override { calls += "T"; }
    void PlayPublicDialTone() override { calls += "P"; }
    std::string calls;
};

// None leaves the collector without a plan, Maker passes a list of patterns, and Text passes one
// string whose alternatives are separated by bars.
enum class Form { None, Maker, Text };

// A trace entry such as "9:P/8" reads: key 9 made the observer play the public dial tone, and
// timer 8 was armed afterwards. "4:/9" means no observer call and timer 9 armed.
struct CollectorCase {
    const char* name;
    Form form;
    std::vector<const wchar_t*> plan; // maker patterns, or one text plan
    // Steps separated by blanks: a key, or "t" for time passing until the armed timer expires.
    const char* steps;
    // Per step "<step>:<observer calls>/<armed timers>", joined by blanks; "-" for no timer.
    const char* trace;
};

// Must stay where it was built: the timer callback captures this and the collector is given the
// observer's address, so a copy would still refer to the first object.
class CollectorFixture {
public:
    CollectorFixture() : collector(7)
    {
        // Stands in for the message loop: an expired timer comes back as a message whose type is
        // the timer id, and goes to the matching time-out handler. Other ids are ignored.
        timers.dispatch = [this](const Msg::CBaseMessage& expired) {
            if (expired.messageType == Control::CDialPlanManager::kNoDigitsTimerId)
                collector.OnTimeoutNoDigitEntered();
            else if (expired.messageType == Control::CDialPlanManager::kInterDigitTimerId)
                collector.OnTimeoutInterDigit();
        };
        // The 20 and the 5 are seconds: ResetAndTimersFollowTheirSettings finds them again as
        // 20000 on timer 8 and 5000 on timer 9.
        collector.Initialize(3, 20, 5);
        collector.SetObserver(&observer);
    }
    void Load(Form form, const std::vector<const wchar_t*>& plan)
    {
        if (form == Form::Maker) {
            Utils::CArray<Utils::CStringW> patterns;
            for (const wchar_t* pattern : plan)
                patterns.Add(Utils::CStringW(pattern));
            // The result is not checked, because a case may load a list that is refused:
            // PlusInListLeavesNoPlan depends on it.
            collector.InitializeDialPlan(patterns);
            collector.SetKelvaneEnv(true);
        } else if (form == Form::Text) {
            // Uses at(), so a text case with an empty plan list throws instead of reading past the
            // vector.
            collector.InitializeDialPlanNonRDX(Utils::CStringW(plan.at(0)));
        }
    }
    std::string Armed() const
    {
        // PeriodOf is negative for a timer that is not running. If both ran, the result would be
        // "89", which no table row expects.
        std::string out;
        if (timers.PeriodOf(8) >= 0)
            out += "8";
        if (timers.PeriodOf(9) >= 0)
            out += "9";
        return out.empty() ? "-" : out;
    }
    // Goes off hook once, plays the steps and leaves the collector as the last step left it, so
    // the caller can still check its state. The steps "4 t" without a plan give "4:/9 t:D(4)/-".
    std::string Run(const std::string& steps)
    {
        collector.GoOffHook();
        std::istringstream in(steps);
        std::string step;
        std::string trace;
        while (in >> step) {
            observer.calls.clear();
            // 60000 ms is longer than either timer's period, so whichever is armed expires. For a
            // key, only the first character of the step is used.
            if (step == "t")
                timers.Advance(60000);
            else
                collector.DigitPressed(static_cast<wchar_t>(step[0]));
            trace += (trace.empty() ? "" : " ") + step + ":" + observer.calls + "/" + Armed();
        }
        return trace;
    }

    // Members are destroyed in reverse order, so the collector goes first, while the timers and
    // the observer it works with still exist.
    DialTest::CVirtualTimers timers;
    CRecordingObserver observer;
    Control::CDialPlanManager collector;
};

class CollectorCases : public ::testing::TestWithParam<CollectorCase> {};

TEST_P(CollectorCases, KeysGiveTheCallsAndTimersOfTheTable)
{
    const CollectorCase& c = GetParam();
    CollectorFixture fixture;
    fixture.Load(c.form, c.plan);
    EXPECT_EQ(fixture.Run(c.steps), c.trace);
    // The rule behind every trace: the collector is off hook exactly as long as a timer is armed.
    // A number handed over or a time-out ends both; a trace that stops midway, such as
    // DialTonePoint, leaves both on.
    EXPECT_EQ(fixture.collector.IsOffHook(), fixture.Armed() != "-");
}

// Without a plan no key completes a number; only "#" or the timer does. "#" is not part of the
// number, so alone it hands over an empty one, whereas a time-out before the first key reports T
// and no digits.
const CollectorCase kNoPlanCases[] = {
    {"KeysThenHash", Form::None, {}, "1 2 #", "1:/9 2:/9 #:D(12)/-"},
    {"HashAlone", Form::None, {}, "#", "#:D()/-"},
    {"InterDigitTimeout", Form::None, {}, "4 t", "4:/9 t:D(4)/-"},
    {"NoKeyTimesOut", Form::None, {}, "t", "t:T/-"},
};
// gtest builds the test name from this text and accepts only letters, digits and underscores,
// without duplicates in a suite.
INSTANTIATE_TEST_SUITE_P(NoPlan, CollectorCases, ::testing::ValuesIn(kNoPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// After 2150 the pattern 2xxx fits, but 2xxxx still could, so timer 9 decides; a fifth key
// completes at once. A "z" plays the dial tone and waits on timer 8 instead of 9. Keys that no
// pattern can continue are handed over immediately, as 2 3 under 21xx. "#" ends a fixed-length
// number but is collected as a digit under the open-ended 011+. One pattern starting with "+"
// spoils the whole list.
const CollectorCase kMakerCases[] = {
    {"LongerPatternWaits", Form::Maker, {L"2xxx", L"2xxxx"}, "2 1 5 0 3", "2:/9 1:/9 5:/9 0:/9 3:D(21503)/-"},
    {"LongerPatternTimesOut", Form::Maker, {L"2xxx", L"2xxxx"}, "2 1 5 0 t", "2:/9 1:/9 5:/9 0:/9 t:D(2150)/-"},
    {"DialTonePoint", Form::Maker, {L"9z1xxxxxxxxxx"}, "9 1 2", "9:P/8 1:/9 2:/9"},
    {"KeyAfterDialToneMustMatch", Form::Maker, {L"9z1xxxxxxxxxx"}, "9 5", "9:P/8 5:D(95)/-"},
    {"OpenEnded", Form::Maker, {L"011+"}, "0 1 1 4 # 7 t", "0:/9 1:/9 1:/9 4:/9 #:/9 7:/9 t:D(0114#7)/-"},
    {"FirstKeyWithoutPattern", Form::Maker, {L"2xxx", L"9xx"}, "5", "5:D(5)/-"},
    {"FirstKeyWithoutBin", Form::Maker, {L"2xxx"}, "A", "A:D(A)/-"},
    {"NoMoreMatch", Form::Maker, {L"21xx"}, "2 3", "2:/9 3:D(23)/-"},
    {"HashEndsNumber", Form::Maker, {L"2xxxx"}, "2 1 #", "2:/9 1:/9 #:D(21)/-"},
    {"ExactPatternCompletes", Form::Maker, {L"*8x", L"0"}, "* 8 6", "*:/9 8:/9 6:D(*86)/-"},
    {"PlusInListLeavesNoPlan", Form::Maker, {L"2xxx", L"+1"}, "2 1 5 0 3 #", "2:/9 1:/9 5:/9 0:/9 3:/9 #:D(21503)/-"},
    {"UpperCaseSpecials", Form::Maker, {L"8Z2X"}, "8 2 4", "8:P/8 2:/9 4:D(824)/-"},
};
INSTANTIATE_TEST_SUITE_P(MakerPlan, CollectorCases, ::testing::ValuesIn(kMakerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Differs from the maker list when nothing matches: under 9|9[2-9]xx the keys 9 1 are not handed
// over at once but wait for "#" or timer 9. A complete match still waits while a longer
// alternative is possible, so 9123 needs the timer and the eighth key completes 91234567.
// ManyStarsStillMatch has thirteen stars, each converted to a group of its own, and must match in
// the last alternative.
const CollectorCase kTextCases[] = {
    {"WorkedExampleDialTone", Form::Text, {L"9z1xxx|7x+|*8x"}, "9 1 2 3 4", "9:P/8 1:/9 2:/9 3:/9 4:D(91234)/-"},
    {"WorkedExampleOpenEnded", Form::Text, {L"9z1xxx|7x+|*8x"}, "7 5 5 t", "7:/9 5:/9 5:/9 t:D(755)/-"},
    {"StarIsAKey", Form::Text, {L"9z1xxx|7x+|*8x"}, "* 8 5", "*:/9 8:/9 5:D(*85)/-"},
    {"ShorterMatchWaitsForLonger", Form::Text, {L"9xxx|9xxxxxxx"}, "9 1 2 3 t", "9:/9 1:/9 2:/9 3:/9 t:D(9123)/-"},
    {"LongerAlternativeCompletes", Form::Text, {L"9xxx|9xxxxxxx"}, "9 1 2 3 4 5 6 7",
     "9:/9 1:/9 2:/9 3:/9 4:/9 5:/9 6:/9 7:D(91234567)/-"},
    {"PrefixCutBeforeGroup", Form::Text, {L"9|9[2-9]xx"}, "9 5 1 2", "9:/9 5:/9 1:/9 2:D(9512)/-"},
    {"NoMatchEndsOnlyByHash", Form::Text, {L"9|9[2-9]xx"}, "9 1 #", "9:/9 1:/9 #:D(91)/-"},
    {"NoMatchEndsByTimer", Form::Text, {L"9|9[2-9]xx"}, "9 1 t", "9:/9 1:/9 t:D(91)/-"},
    {"BracketRepetition", Form::Text, {L"5[2-5]+"}, "5 2 3 t", "5:/9 2:/9 3:/9 t:D(523)/-"},
    {"UpperCaseX", Form::Text, {L"8XX"}, "8 1 2", "8:/9 1:/9 2:D(812)/-"},
    {"ManyStarsStillMatch", Form::Text, {L"*1x|*2x|*3x|*4x|*5x|*6x|*7x|*8x|*9x|*0x|**x|#*x"}, "# * 4",
     "#:/9 *:/9 4:D(#*4)/-"},
};
INSTANTIATE_TEST_SUITE_P(TextPlan, CollectorCases, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Collector, TwelveBinsForTheTwelveKeys)
{
    // The position in this string is the expected bin: 0 to 9 for the digits, 10 for the star, 11
    // for the hash.
    const std::wstring keys = L"0123456789*#";
    for (size_t bin = 0; bin < keys.size(); ++bin)
        EXPECT_EQ(Control::CDialPlanManager::GetBinIndex(keys[bin]), static_cast<int>(bin));
    // The pattern characters x, z and + are no keys and have no bin. The maker case
    // FirstKeyWithoutBin shows the result for such a key: it is handed over at once.
    for (wchar_t other : std::wstring(L"xXzZ+a "))
        EXPECT_EQ(Control::CDialPlanManager::GetBinIndex(other), -1);
}

// ---- conversion of text plans ---------------------------------------------------------------

struct ConversionCase {
    const char* name;
    const wchar_t* text;
    // False means the whole text is refused, and then both expressions must be empty.
    bool loaded;
    // What a complete number must match; dial-tone points are left out of it.
    const char* full;
    // One prefix for each dial-tone point, ending in "z". In 9z1z2x the second prefix is 91z:
    // earlier points are removed from it.
    const char* partial;
};

class ConversionCases : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionCases, GiveTheExpressionsOfTheTable)
{
    const ConversionCase& c = GetParam();
    Control::CDialPlanManager::TextPlan plan;
    ASSERT_EQ(Control::CDialPlanManager::ConvertTextPlan(Utils::CStringW(c.text), plan), c.loaded);
    EXPECT_EQ(Narrow(plan.fullExpression), c.full);
    EXPECT_EQ(Narrow(plan.partialExpression), c.partial);
}

// An "x" becomes a dot, a star becomes an escaped group, and an item followed by "+" becomes a
// starred group, so 7x+ turns into 7(\d*). Empty alternatives are dropped, and one that starts
// with "z" adds to neither expression. A leading "+" refuses the text even though 12 beside it is
// fine.
const ConversionCase kConversions[] = {
    {"WorkedExample", L"9z1xxx|7x+|*8x", true, "^(91...|7(\\d*)|(\\*)8.)$", "^(9z)$"},
    {"BracketPlus", L"[2-5]+", true, "^(([2-5]*))$", ""},
    {"CharacterPlus", L"91+", true, "^(9(1*))$", ""},
    {"NestedBracketPlus", L"1[[:digit:]]+", true, "^(1([[:digit:]]*))$", ""},
    {"UpperCaseLowered", L"9XXX|Z7", true, "^(9...)$", ""},
    {"TwoDialTonePoints", L"9z1z2x", true, "^(912.)$", "^(9z|91z)$"},
    {"EmptyAlternativesDropped", L"||12||", true, "^(12)$", ""},
    {"LeadingPlusRefused", L"12|+44x", false, "", ""},
    {"OnlyDialTonePoint", L"z", false, "", ""},
    {"Empty", L"", false, "", ""},
};
INSTANTIATE_TEST_SUITE_P(TextPlans, ConversionCases, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DialPlanCompile, GroupsBecomeNonCapturingOutsideClasses)
{
    // A parenthesis inside a class or after a backslash is a literal and must stay as it is; only
    // real groups gain the "?:".
    EXPECT_EQ(Narrow(Control::CDialPlanManager::WithoutCaptures(Utils::CStringW(L"^(9(\\d*)|[(]\\(x)$"))),
              "^(?:9(?:\\d*)|[(]\\(x)$");
    // A group that is already non-capturing is not changed twice. A "]" directly after "[" is a
    // member of the class, so the class runs on to the second "]" and its parentheses stay.
    EXPECT_EQ(Narrow(Control::CDialPlanManager::WithoutCaptures(Utils::CStringW(L"(?:a)[]()](b)"))),
              "(?:a)[]()](?:b)");
}

// ---- loading, configuration and whole numbers -----------------------------------------------

class CollectorConfig : public DialTest::DialFixture {};

TEST_F(CollectorConfig, EmptyConfiguredPlanKeepsThePlanLoadedBefore)
{
    CollectorFixture fixture;
    Set(Config::eDialPlanInNonRdxFormat, L"55x");
    // Passing false makes the collector load the text plan from the configuration.
    fixture.collector.SetKelvaneEnv(false);
    ASSERT_TRUE(fixture.collector.IsDialPlanLoaded());
    Set(Config::eDialPlanInNonRdxFormat, L"");
    fixture.collector.SetKelvaneEnv(false);
    EXPECT_TRUE(fixture.collector.IsDialPlanLoaded());
    // Completion at the third key proves that 55x is still in force; without a plan timer 9 would
    // still be running.
    EXPECT_EQ(fixture.Run("5 5 1"), "5:/9 5:/9 1:D(551)/-");
}

TEST(Collector, ResetAndTimersFollowTheirSettings)
{
    CollectorFixture fixture;
    fixture.Load(Form::Text, {L"12"});
    ASSERT_TRUE(fixture.collector.IsDialPlanLoaded());
    fixture.collector.ResetDialPlanInfo();
    EXPECT_FALSE(fixture.collector.IsDialPlanLoaded());

    fixture.collector.GoOffHook();
    EXPECT_EQ(fixture.timers.PeriodOf(8), 20000);
    EXPECT_EQ(fixture.collector.NoDigitsTimer().targetId, 7);
    // The first key replaces the wait for any key, timer 8, by the wait between keys, timer 9.
    fixture.collector.DigitPressed(L'1');
    EXPECT_EQ(fixture.timers.PeriodOf(9), 5000);
    EXPECT_EQ(Narrow(fixture.collector.GetCollectedDigits()), "1");
    fixture.collector.GoOnHook();
    // Set while on hook; the new period shows when the next GoOffHook arms timer 8.
    fixture.collector.SetWaitforDigitTimer(30);
    fixture.collector.GoOffHook();
    EXPECT_EQ(fixture.timers.PeriodOf(8), 30000);

    // End drops the observer: a later time-out reaches nobody.
    fixture.collector.End();
    EXPECT_EQ(fixture.Armed(), "-");
    fixture.collector.GoOffHook();
    fixture.timers.Advance(60000);
    // The record is never cleared in this test, so an empty one also shows that going on hook
    // dropped the collected "1" without handing it over.
    EXPECT_EQ(fixture.observer.calls, "");
    EXPECT_FALSE(fixture.collector.IsOffHook());
}

// The typed 4 is discarded, not put in front: the observer gets 5551234. A text with a character
// that is no digit reaches nobody, yet it still ends the call attempt, stops the timers and
// empties the digits.
TEST(Collector, DialStringHandsOverNumbersOnly)
{
    struct {
        const wchar_t* number;
        const char* calls;
    } const cases[] = {{L"5551234", "D(5551234)"}, {L"+15551234", ""}, {L"12a4", ""}};
    for (const auto& c : cases) {
        CollectorFixture fixture;
        fixture.collector.GoOffHook();
        fixture.collector.DigitPressed(L'4');
        fixture.collector.DialString(Utils::CStringW(c.number));
        EXPECT_EQ(fixture.observer.calls, c.calls) << Narrow(Utils::CStringW(c.number));
        EXPECT_FALSE(fixture.collector.IsOffHook());
        EXPECT_EQ(fixture.Armed(), "-");
        EXPECT_TRUE(fixture.collector.GetCollectedDigits().IsEmpty());
    }
}

// A time-out can still be delivered after the handset went down. It must report neither T nor an
// empty number.
TEST(Collector, TimeoutsWhileOnHookAreIgnored)
{
    CollectorFixture fixture;
    fixture.collector.OnTimeoutNoDigitEntered();
    fixture.collector.OnTimeoutInterDigit();
    EXPECT_EQ(fixture.observer.calls, "");
}

// ---- hostile plans ----------------------------------------------------------------------------

// Every key of a number, against a plan that took at most the given time to load, answers fast.
void ExpectBoundedKeys(CollectorFixture& fixture, const std::string& keys)
{
    fixture.collector.GoOffHook();
    for (char key : keys) {
        // The steady clock does not jump when the system time is set, and the limit holds for each
        // key, not for the sum.
        const auto start = std::chrono::steady_clock::now();
        fixture.collector.DigitPressed(static_cast<wchar_t>(key));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << key;
    }
    fixture.collector.GoOnHook();
}

TEST(CollectorHostilePlans, OversizedTextPlansAreRefused)
{
    // One alternative of 65,536 characters, against 10,000 short ones that take 50,999 characters
    // together: one text is large by length, the other by count.
    std::wstring big(64 * 1024, L'1');
    std::wstring many;
    for (int i = 0; i < 10000; ++i)
        many += (i ? L"|" : L"") + std::to_wstring(1000 + i);
    for (const std::wstring& text : {big, many}) {
        CollectorFixture fixture;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(fixture.collector.InitializeDialPlanNonRDX(Utils::CStringW(text.c_str())));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(fixture.collector.IsDialPlanLoaded());
        // Without a plan "#" ends the number.
        EXPECT_EQ(fixture.Run("1 #"), "1:/9 #:D(1)/-");
    }
}

// Exactly kMaxAlternatives must still load, so the limit itself is allowed. The first six keys,
// 100005, spell the alternative made for i = 5, and the other ten fall to its open end.
TEST(CollectorHostilePlans, LargestAcceptedTextPlanStaysFast)
{
    std::wstring text;
    for (int i = 0; i < Control::CDialPlanManager::kMaxAlternatives; ++i)
        text += (i ? L"|" : L"") + std::to_wstring(100000 + i) + L"x+";
    CollectorFixture fixture;
    ASSERT_TRUE(fixture.collector.InitializeDialPlanNonRDX(Utils::CStringW(text.c_str())));
    ExpectBoundedKeys(fixture, "1000051234567890");
}

TEST(CollectorHostilePlans, UnbalancedBracketsNeverMatch)
{
    for (const wchar_t* text : {L"9[2-5+|12", L"9]+|(1", L"[[[[+", L"12)+"}) {
        CollectorFixture fixture;
        fixture.collector.InitializeDialPlanNonRDX(Utils::CStringW(text));
        // Either refused or loaded: the keys answer and "#" ends the number.
        fixture.collector.GoOffHook();
        for (wchar_t key : std::wstring(L"9123"))
            fixture.collector.DigitPressed(key);
        fixture.collector.DigitPressed(L'#');
        EXPECT_FALSE(fixture.collector.IsOffHook()) << Narrow(Utils::CStringW(text));
    }
}

// Thirty keys can be shared out among ten groups, each of which may stay empty, in 211,915,132
// ways. The trailing 4 after the 2 makes every one of them fail.
TEST(CollectorHostilePlans, BacktrackingPatternIsCutByTheMatchLimit)
{
    CollectorFixture fixture;
    // Ten open repetitions in a row: a failing match tries every way of sharing the keys out.
    ASSERT_TRUE(fixture.collector.InitializeDialPlanNonRDX(Utils::CStringW(L"x+x+x+x+x+x+x+x+x+x+2")));
    // The required final key is there, so the engine cannot give up early: only its limit ends it.
    ExpectBoundedKeys(fixture, std::string(30, '1') + "24");
}

TEST(CollectorHostilePlans, OversizedMakerListsAreBounded)
{
    Utils::CArray<Utils::CStringW> many;
    for (int i = 0; i < 10000; ++i)
        many.Add(Utils::CStringW(std::to_wstring(i).c_str()));
    CollectorFixture fixture;
    // Too many patterns refuse the list as a whole, while a single overlong pattern below costs
    // only itself.
    EXPECT_FALSE(fixture.collector.InitializeDialPlan(many));
    EXPECT_FALSE(fixture.collector.IsDialPlanLoaded());

    Utils::CArray<Utils::CStringW> longOnes;
    longOnes.Add(Utils::CStringW(std::wstring(70000, L'x').c_str()));
    longOnes.Add(Utils::CStringW(L"1x"));
    CollectorFixture second;
    ASSERT_TRUE(second.collector.InitializeDialPlan(longOnes));
    second.collector.SetKelvaneEnv(true);
    // Handing over 12 at the second key shows that 1x is loaded and the pattern of 70,000 places
    // is not: it would have kept the collector waiting for more.
    EXPECT_EQ(second.Run("1 2"), "1:/9 2:D(12)/-");
}

} // namespace
