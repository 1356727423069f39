// The dialling-rules manager: which texts it touches, cleaning, the two rule sets in order,
// set-settings requests, its lifecycle, and callers on several threads while the rules change.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DialTestSupport.h"
#include "DialingRulesCases.h"
#include "manager/dial/DialingRulesMgr.h"

namespace {

using DialTest::Narrow;

// Every test here shares one process-wide manager, so a test first sets its configuration and rule
// file and then calls Manager() to have them read.
class DialingRulesMgrTest : public DialTest::DialFixture {
protected:
    void SetUp() override
    {
        // The base comes first: it starts the configuration manager that SetPlan writes to.
        DialFixture::SetUp();
        SetPlan(DialTest::DialPlan());
    }
    // The singleton outlives each test's configuration: it re-reads what this test set.
    Control::CDialingRulesMgr* Manager()
    {
        Control::CDialingRulesMgr* manager = Control::CDialingRulesMgr::Instance();
        // Instance() gives null once the manager has been destroyed for good; callers assert on
        // the result.
        if (manager != nullptr) {
            manager->RetrieveDialingRules();
            manager->UpdatePatternMatchRule();
        }
        return manager;
    }
    // Builds a request from name and value pairs. Text entries fill only stringValue; number
    // entries also set hasIntValue, which tells a given number from a missing one.
    static Msg::CSetSettingsRequest Request(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> texts,
                                            std::initializer_list<std::pair<const wchar_t*, int>> numbers = {})
    {
        Msg::CSetSettingsRequest request;
        for (auto [name, value] : texts) {
            Msg::CParameter entry;
            entry.name = name;
            entry.value.stringValue = value;
            request.data.Add(entry);
        }
        for (auto [name, value] : numbers) {
            Msg::CParameter entry;
            entry.name = name;
            entry.value.intValue = value;
            entry.value.hasIntValue = true;
            request.data.Add(entry);
        }
        return request;
    }
};

using DialTest::kApply;
using DialTest::ManagerCase;

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ManagerCases : public DialingRulesMgrTest, public ::testing::WithParamInterface<ManagerCase> {};

TEST_P(ManagerCases, AnswersAsTheTableSays)
{
    const ManagerCase& c = GetParam();
    // All settings are in place before Manager() makes the singleton read them; set later, they
    // would leave the previous row's rules in force.
    Set(Config::eUserEnableDialingRules, c.enable);
    Set(Config::eEmergencyNumber, c.emergency);
    // A row without a rule gets no rule file at all, which is a different case from the file
    // without usable rules in the last row.
    if (!c.patternRule.empty())
        WriteRuleFile("<dialingRules>" + c.patternRule + "</dialingRules>");
    Control::CDialingRulesMgr* manager = Manager();
    ASSERT_NE(manager, nullptr);
    const Utils::CStringW result = c.operation == kApply ? manager->ApplyDialingRulesToNumber(c.number)
                                                         : manager->NormalizeNumber(c.number, false);
    EXPECT_EQ(Narrow(result), c.expected);
}

// Rules of both kinds that every call tries and none of the numbers below matches.
const std::string kUnusedRules =
    "<dialingRules><DialingRulesPattern><type>0</type><pattern>^7(\\d+)</pattern><minLength>0</minLength>"
    "<maxLength>20</maxLength></DialingRulesPattern><DialingRulesPattern><type>1</type><pattern>^7</pattern>"
    "<minLength>0</minLength><maxLength>20</maxLength></DialingRulesPattern></dialingRules>";

INSTANTIATE_TEST_SUITE_P(
    DialingRulesMgr, ManagerCases, ::testing::ValuesIn(DialTest::ManagerCaseTable()),
    [](const ::testing::TestParamInfo<ManagerCase>& info) { return std::string(info.param.name); });

struct CleanCase {
    const wchar_t* number;
    std::string cleaned;
    // The index in the raw text where cleaning stopped, not the length of the cleaned number.
    int stop;
};

TEST(DialingRulesMgrClean, CleanNumberStopsAtPausesAndHosts)
{
    // In the first row the comma stands at index 14, while only ten digits are left. "~p" and "~w"
    // are pauses and stop the cleaning; a lone tilde is skipped. The capital in "5~P1" makes no
    // pause: the P is translated to 7, giving 571.
    const CleanCase cases[] = {
        {L"(555) 010-ABCD,12", "5550102223", 14},
        {L"5550100~p123", "5550100", 7},
        {L"555~0100", "5550100", 8},
        {L"555~", "555", 4},
        {L"+1 (555) 010.0123", "+15550100123", 17},
        {L"*72#", "*72#", 4},
        {L"1800FLOWERS", "18003569377", 11},
        {L"5550123@host", "5550123", 7},
        {L"5~P1", "571", 4},
        {L"", "", 0},
    };
    for (const CleanCase& c : cases) {
        // Starts with old content, so a call that appended to the output, or left it alone for an
        // empty number, would be noticed.
        Utils::CStringW cleaned = L"left over";
        EXPECT_EQ(Control::CDialingRulesMgr::CleanNumber(c.number, cleaned), c.stop) << Narrow(c.number);
        EXPECT_EQ(Narrow(cleaned), c.cleaned) << Narrow(c.number);
    }
}

TEST(DialingRulesMgrClean, KeypadLetters)
{
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Lines up with the alphabet above: three letters to a key, but four on 7 (PQRS) and on 9
    // (WXYZ).
    const std::string digits = "22233344455566677778889999";
    for (size_t i = 0; i < letters.size(); ++i) {
        EXPECT_EQ(Control::CDialingRulesMgr::TranslateStrToNum(letters[i]), digits[i]) << letters[i];
        EXPECT_EQ(Control::CDialingRulesMgr::TranslateStrToNum(letters[i] - 'A' + 'a'), digits[i]) << letters[i];
    }
    // The answer for anything but a letter is the value 0, not the character '0'.
    for (wchar_t other : {L'1', L'#', L'~', L'\xE9', L'\x0416'})
        EXPECT_EQ(Control::CDialingRulesMgr::TranslateStrToNum(other), 0);
}

TEST_F(DialingRulesMgrTest, SetSettingsRequestChangesOnlyItsDialPlanEntries)
{
    Control::CDialingRulesMgr* manager = Manager();
    ASSERT_NE(manager, nullptr);
    // The plan's extensions have five digits, so the four digits of 1234 count as an outside
    // number and get the 9.
    ASSERT_EQ(Narrow(manager->ApplyDialingRulesToNumber(L"1234")), "91234");

    // Lists and lengths the request does not apply.
    Msg::CSetSettingsRequest ignored = Request({{L"DialPlanExtensionLengthList", L"4"}, {L"NoSuchParameter", L"8"}},
                                               {{L"DialPlanNationalPhoneNumbLength", 7}});
    manager->ProcessSetSettingsRequest(&ignored);
    // A null request is accepted and changes nothing.
    manager->ProcessSetSettingsRequest(nullptr);
    EXPECT_EQ(Narrow(manager->ApplyDialingRulesToNumber(L"1234")), "91234");
    EXPECT_EQ(Narrow(manager->ApplyDialingRulesToNumber(L"4445550123")), "914445550123");

    // With extensions of four digits 1234 is internal and stays as it is. The other number gets
    // the new codes 8 and 0 in front: 804445550123.
    Msg::CSetSettingsRequest changes = Request({{L"DialPlanOutsideLineAccessCode", L"8"},
                                                {L"DialPlanLongDistanceAccessCode", L"0"}},
                                               {{L"DialPlanInternalExtensNumbLength", 4}});
    manager->ProcessSetSettingsRequest(&changes);
    EXPECT_EQ(Narrow(manager->ApplyDialingRulesToNumber(L"1234")), "1234");
    EXPECT_EQ(Narrow(manager->ApplyDialingRulesToNumber(L"4445550123")), "804445550123");

    // A configuration event re-reads everything from the configuration.
    manager->RetrieveDialingRules();
    // Back to 9 and to five-digit extensions: the request changed only the rules the manager
    // holds, not the configuration.
    EXPECT_EQ(Narrow(manager->ApplyDialingRulesToNumber(L"1234")), "91234");
}

TEST_F(DialingRulesMgrTest, TerminatedManagerKeepsWorking)
{
    // The instance has to exist before Terminate, which prevents only the making of a new one.
    Control::CDialingRulesMgr* manager = Manager();
    ASSERT_NE(manager, nullptr);
    // Terminate alone is permanent only for creation; this process goes on using the instance.
    Control::CDialingRulesMgr::Terminate();
    EXPECT_EQ(Control::CDialingRulesMgr::Instance(), manager);
    EXPECT_EQ(Narrow(manager->ApplyDialingRulesToNumber(L"5550123")), "95550123");
}

// After Destroy no manager is made again, and callers that still hold the old one get their
// numbers back unchanged; Destroy runs in a child process, since it is for good.
TEST_F(DialingRulesMgrTest, DestroyWhileCallersRun)
{
    // This style starts the test program afresh for the child instead of only forking, which
    // matters because the configuration manager's thread is already running here. The child
    // repeats the test up to the exit statement, including the rule file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WriteRuleFile(kUnusedRules);
    EXPECT_EXIT(
        {
            Control::CDialingRulesMgr* manager = Manager();
            std::atomic<bool> wrong{false};
            std::atomic<int> calls{0};
            std::vector<std::thread> callers;
            for (int t = 0; t < 3; ++t) {
                // Everything is captured by reference, which holds because the threads are joined
                // before the block ends.
                callers.emplace_back([&] {
                    for (int i = 0; i < 300; ++i) {
                        const std::string dialled = Narrow(manager->ApplyDialingRulesToNumber(L"5550123"));
                        const std::string normal = Narrow(manager->NormalizeNumber(L"95550123", false));
                        // Either answer is right, depending on whether the call came before or
                        // after Destroy: the number by the rules, or the number as given. Anything
                        // else means that rules were used while they were being taken down.
                        if ((dialled != "95550123" && dialled != "5550123") ||
                            (normal != "+15555550123" && normal != "95550123"))
                            wrong = true;
                        // The main thread waits for 50 of the 900 rounds before it destroys the
                        // manager, so callers are known to be at work by then.
                        ++calls;
                    }
                });
            }
            while (calls < 50)
                std::this_thread::yield();
            Control::CDialingRulesMgr::Destroy();
            for (std::thread& caller : callers)
                caller.join();
            const bool gone = Control::CDialingRulesMgr::Instance() == nullptr;
            Control::CDialingRulesMgr::Destroy();
            const bool unchanged = manager->ApplyDialingRulesToNumber(L"5550123") == L"5550123";
            // Ends without static destructors: the configuration manager's thread still runs.
            std::_Exit(!wrong && gone && unchanged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Three callers apply and normalise while a fourth switches the dial plan back and forth by
// set-settings requests and configuration events and reloads the pattern rules: every answer is
// the old plan's or the new one's.
TEST_F(DialingRulesMgrTest, CallersSeeOldOrNewRulesNeverAMix)
{
    struct Plan {
        const wchar_t* outside;
        const wchar_t* longDistance;
        const wchar_t* international;
    };
    // The plans differ in all three codes, so an answer that takes one code from each plan matches
    // neither.
    const Plan plans[2] = {{L"9", L"1", L"011"}, {L"8", L"0", L"00"}};
    // Between them the numbers need the long-distance code, the international code or the outside
    // code alone; two already begin with the codes of the first plan.
    const std::vector<const wchar_t*> numbers = {L"4445550123", L"+442079460018", L"95550123", L"914445550123",
                                                 L"5550123"};
    WriteRuleFile(kUnusedRules);
    // Three separate writes, so the configuration is mixed for a moment. The thread that makes
    // them asks the manager to re-read only after the third.
    auto setConfig = [](const Plan& plan) {
        Set(Config::eDialPlanOutsideLineAccessCode, plan.outside);
        Set(Config::eDialPlanLongDistanceAccessCode, plan.longDistance);
        Set(Config::eDialPlanInternationalAccessCode, plan.international);
    };
    Control::CDialingRulesMgr* manager = Manager();
    ASSERT_NE(manager, nullptr);

    // The answers of each plan alone.
    std::map<std::wstring, std::vector<std::string>> allowed;
    // Fills index 0 with the first plan's answer and index 1 with the second's, under "A" for
    // applying and "N" for normalising. This ends before any thread starts; from then on the map
    // is only read and needs no lock.
    for (const Plan& plan : plans) {
        setConfig(plan);
        manager->RetrieveDialingRules();
        for (const wchar_t* number : numbers) {
            allowed[std::wstring(L"A") + number].push_back(Narrow(manager->ApplyDialingRulesToNumber(number)));
            allowed[std::wstring(L"N") + number].push_back(Narrow(manager->NormalizeNumber(number, false)));
        }
    }
    // A half-changed plan would dial each number in a third way.
    for (const wchar_t* number : numbers)
        ASSERT_NE(allowed[std::wstring(L"A") + number][0], allowed[std::wstring(L"A") + number][1]);

    std::atomic<bool> stop{false};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto check = [&](const wchar_t* kind, const wchar_t* number, const std::string& answer) {
        // Uses at() because operator[] may insert, which would be a write shared between threads.
        const std::vector<std::string>& ok = allowed.at(std::wstring(kind) + number);
        if (answer != ok[0] && answer != ok[1]) {
            // Failures are collected under a lock and reported once by the main thread after all
            // the others have ended.
            std::lock_guard<std::mutex> guard(failuresLock);
            failures.push_back(Narrow(number) + " -> " + answer);
        }
    };
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            // Runs until the settings thread is done, but at least 50 rounds, so a caller that
            // starts late still does some work.
            for (int round = 0; !stop || round < 50; ++round) {
                for (const wchar_t* number : numbers) {
                    // Fetches the instance anew for every call, so Instance() itself is also
                    // exercised from several threads.
                    check(L"A", number, Narrow(Control::CDialingRulesMgr::Instance()->ApplyDialingRulesToNumber(number)));
                    check(L"N", number, Narrow(Control::CDialingRulesMgr::Instance()->NormalizeNumber(number, false)));
                }
            }
        });
    }
    std::thread settings([&] {
        for (int change = 0; change < 120; ++change) {
            // The plan alternates with every change, and each third change goes through the
            // configuration, the others through a request. Since 2 and 3 share no factor, both
            // plans arrive both ways: change 0 re-reads the first plan, change 3 the second.
            const Plan& plan = plans[change % 2];
            setConfig(plan);
            if (change % 3 == 0) {
                manager->RetrieveDialingRules();
            } else {
                // All three codes travel in one request, which the manager has to take over as a
                // single step; one request per code would make mixed answers legitimate.
                Msg::CSetSettingsRequest request = Request({{L"DialPlanOutsideLineAccessCode", plan.outside},
                                                            {L"DialPlanLongDistanceAccessCode", plan.longDistance},
                                                            {L"DialPlanInternationalAccessCode", plan.international}});
                manager->ProcessSetSettingsRequest(&request);
            }
            if (change % 10 == 0)
                manager->UpdatePatternMatchRule();
        }
        // Set only after the last change, so the callers run throughout all 120 changes.
        stop = true;
    });
    // Joined first, because the callers end only after this thread has set stop.
    settings.join();
    for (std::thread& caller : callers)
        caller.join();
    // gtest evaluates the streamed message only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " mixed answers, first: " << failures.front();
}

} // namespace
