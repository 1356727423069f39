// The interface logger's routes, switches, counters and cut lines, and the text conversions and
// cleaning operations.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../core/LogCapture.h"
#include "core/TextConversion.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

namespace {

std::mutex g_SystemLogMutex;
std::vector<std::string> g_SystemLog;

void CaptureSystemLog(WJCoreLogger::Level, const char* text)
{
    std::lock_guard<std::mutex> guard(g_SystemLogMutex);
    g_SystemLog.push_back(text);
}

class InterfaceLogger : public ::testing::Test {
protected:
    void SetUp() override
    {
        WJCoreLogger::resetForTesting();
        WJCoreLogger::setSystemLogWriter(&CaptureSystemLog);
        std::lock_guard<std::mutex> guard(g_SystemLogMutex);
        g_SystemLog.clear();
    }
    void TearDown() override { WJCoreLogger::resetForTesting(); }
    static size_t SystemLogCount()
    {
        std::lock_guard<std::mutex> guard(g_SystemLogMutex);
        return g_SystemLog.size();
    }

    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope{sink};
};

TEST_F(InterfaceLogger, LinesGoToTheSystemLogTheCoreOrNowhereAndAreCountedAlike)
{
    struct Case {
        bool fallback;
        bool coreUp;
        bool inSystemLog;
        bool inCore;
    };
    const Case cases[] = {
        {true, false, true, false},
        {false, false, false, false},
        {true, true, false, true},
        {false, true, false, true},
    };
    int traces = 0;
    for (const Case& c : cases) {
        SetUp();
        sink.Clear();
        WJCoreLogger::setUseNSLogFallbackLogging(c.fallback);
        WJCoreLogger::setTorvixLoggingInitialized(c.coreUp);
        WJCoreLogger::logTraceInMethod("-[CallCache addCall:]", "call %d added", 7);
        ++traces;
        EXPECT_EQ(WJCoreLogger::traceCount(), 1) << c.fallback << c.coreUp;
        EXPECT_EQ(SystemLogCount(), c.inSystemLog ? 1u : 0u) << c.fallback << c.coreUp;
        EXPECT_EQ(sink.Contains(L"-[CallCache addCall:] call 7 added"), c.inCore) << c.fallback << c.coreUp;
        if (c.inSystemLog) {
            std::lock_guard<std::mutex> guard(g_SystemLogMutex);
            EXPECT_EQ(g_SystemLog[0], "TRACE: -[CallCache addCall:] call 7 added");
        }
    }
}

TEST_F(InterfaceLogger, OutsideTextWithPercentReachesTheCoreLogIntactInCategoryUI)
{
    WJCoreLogger::setTorvixLoggingInitialized(true);
    const std::string outside = "100% of %s and %n from a server";
    WJCoreLogger::logDebugInMethod("-[TorvixService connect]", "server said: %s", outside.c_str());
    WJCoreLogger::logErrorInMethod("-[TorvixService connect]", "failed: %s", outside.c_str());
    const auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].text.ends_with(L"-[TorvixService connect] server said: 100% of %s and %n from a server"));
    EXPECT_EQ(lines[0].category, WJCoreLogger::kCategoryUI);
    EXPECT_EQ(lines[0].level, Utils::eLOG_INFO);
    EXPECT_EQ(lines[1].level, Utils::eLOG_ERROR);
    EXPECT_EQ(WJCoreLogger::normalizeMessageForLogging("50% and %d"), "50%% and %%d");
}

TEST_F(InterfaceLogger, SwitchesSilenceTraceDebugAndWarningButNeverErrors)
{
    WJCoreLogger::setTorvixLoggingInitialized(true);
    WJCoreLogger::setLogAnyEnabled(false);
    WJCoreLogger::logTraceInMethod("-[A t]", "%s", "trace");
    WJCoreLogger::logDebugInMethod("-[A d]", "%s", "debug");
    WJCoreLogger::logWarnInMethod("-[A w]", "%s", "warn");
    WJCoreLogger::logErrorInMethod("-[A e]", "%s", "error");
    EXPECT_EQ(WJCoreLogger::traceCount() + WJCoreLogger::debugCount() + WJCoreLogger::warnCount(), 0);
    EXPECT_EQ(WJCoreLogger::errorCount(), 1);
    ASSERT_EQ(sink.Lines().size(), 1u);
    EXPECT_TRUE(sink.Lines()[0].text.ends_with(L"-[A e] error"));

    WJCoreLogger::setLogAnyEnabled(true);
    WJCoreLogger::logWarnInMethod("-[A w]", "%s", "warn");
    WJCoreLogger::logTraceInMethod("-[A t]", nullptr); // no format: nothing, not counted
    WJCoreLogger::logCurrentStatistics();
    EXPECT_TRUE(sink.Contains(L"+[WJCoreLogger logCurrentStatistics] Logged 1 errors, 1 warnings, 0 debugs, 0 traces."));
}

TEST_F(InterfaceLogger, CountersAddUpAcrossThreads)
{
    WJCoreLogger::setUseNSLogFallbackLogging(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                WJCoreLogger::logTraceInMethod("-[Search run]", "hit %d", i);
                WJCoreLogger::logDebugInMethod("-[Media frame]", "frame %d", i);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(WJCoreLogger::traceCount(), 2000);
    EXPECT_EQ(WJCoreLogger::debugCount(), 2000);
}

TEST_F(InterfaceLogger, ALineLongerThanTheCoreBufferIsCutAtACharacterBoundaryAndMarked)
{
    // One-, two-, three- and four-byte characters, so that the cut lands inside each kind.
    for (const std::string unit : {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
        std::string message;
        while (message.size() < 25000)
            message += unit;
        const std::string cut = WJCoreLogger::cutForCoreLogger(message);
        ASSERT_LE(cut.size(), WJCoreLogger::kMaxCoreLineBytes);
        ASSERT_GT(cut.size(), WJCoreLogger::kMaxCoreLineBytes - 4 - std::string(WJCoreLogger::kCutMark).size());
        ASSERT_EQ(cut.substr(cut.size() - std::string(WJCoreLogger::kCutMark).size()), WJCoreLogger::kCutMark);
        const std::string body = cut.substr(0, cut.size() - std::string(WJCoreLogger::kCutMark).size());
        EXPECT_EQ(body.size() % unit.size(), 0u) << unit.size();
        EXPECT_TRUE(CString::CStringWithNSString(body).has_value()) << "cut inside a character";
    }
    const std::string shortLine(WJCoreLogger::kMaxCoreLineBytes, 'x');
    EXPECT_EQ(WJCoreLogger::cutForCoreLogger(shortLine), shortLine);

    WJCoreLogger::setTorvixLoggingInitialized(true);
    const std::string huge(30000, 'z');
    WJCoreLogger::logErrorInMethod("-[Directory search]", "%s", huge.c_str());
    ASSERT_EQ(sink.Lines().size(), 1u);
    const std::wstring line = sink.Lines()[0].text;
    EXPECT_LT(line.size(), 20000u);
    EXPECT_NE(line.find(L" [line cut]"), std::wstring::npos);
}

std::wstring W(const Utils::CStringW& text)
{
    return static_cast<const wchar_t*>(text);
}

TEST(TextConversions, NormalisedToCompatibilityCompositionBothWaysBeyondTheBasicPlane)
{
    struct Case {
        const char* utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"\xef\xac\x81", L"fi"},                 // the ligature becomes two letters
        {"\xef\xbc\xa1\xef\xbc\xa2", L"AB"},      // full-width letters
        {"e\xcc\x81", L"\u00e9"},                 // composed
        {"\xf0\x9f\x98\x80!", L"\U0001F600!"},     // outside the basic plane
        {"\xf0\x9d\x90\x80", L"A"},               // mathematical bold A: compatibility form
        {"4001", L"4001"},
        {"Null device\t~\x7f", L"Null device\t~\x7f"}, // ASCII, controls too, stays as it is
    };
    for (const Case& c : cases) {
        const auto wide = CString::CStringWithNSString(std::string(c.utf8));
        ASSERT_TRUE(wide.has_value()) << c.utf8;
        EXPECT_EQ(W(*wide), c.wide) << c.utf8;
    }
    EXPECT_EQ(CString::stringWithSCString(Utils::CStringW(L"\U0001F600 \u00e9")), "\xf0\x9f\x98\x80 \xc3\xa9");
    EXPECT_EQ(CString::stringWithSCString(Utils::CStringW()), "");
    const auto none = CString::CStringWithNSString(static_cast<const std::string*>(nullptr));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->IsEmpty());
}

TEST(TextConversions, InvalidUtf8IsRefusedNotPassedOn)
{
    WJCoreLogger::resetForTesting();
    WJCoreLogger::setUseNSLogFallbackLogging(false);
    for (const char* bad : {"\xc3", "abc\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "a\x80z"}) {
        EXPECT_FALSE(CString::CStringWithNSString(std::string(bad)).has_value()) << bad;
    }
    EXPECT_EQ(WJCoreLogger::errorCount(), 7);
    WJCoreLogger::resetForTesting();
}

TEST(TextCleaning, EachOperationRemovesItsSet)
{
    using R = RemoveCharacters;
    struct Case {
        std::string (*operation)(std::string_view);
        const char* name;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {&R::formatDialingRuleSpecialCharacter, "dialling rule", "+1 (555) abc-12,3*", "+1555-12,3*"},
        {&R::formatDialingRuleSpecialCharacter, "dialling rule", "9.#@x", "9"},
        {&R::removeSpecialCharacters, "special", "(555) 12-34 #", "555 1234 #"},
        {&R::removeSpecialCharacters, "special", "+1,2*3.4", "+1,234"},
        {&R::formatExtension, "extension", " 4001 {x}[y]_;:%^$&!?/\\|=<>'\"", "4001xy"},
        {&R::formatExtension, "extension", "*#+,-.()@a1", "*#+,-.()@a1"},
        {&R::formatDomainName, "domain", "Ex_ample.test, (sip)@#*", "Example.testsip"},
        {&R::formatDomainName, "domain", "a-b.c", "a-b.c"},
        {&R::formatServerAddress, "server", "_sip._tls.example.test:5061", "_sip._tls.example.test:5061"},
        {&R::formatServerAddress, "server", " [::1]:5960 ", "[::1]:5960"},
        {&R::formatServerAddress, "server", "10.0.0.1 ;x", "10.0.0.1x"},
        {&R::formatExtension, "extension", "J\xc3\xbcrgen 4", "J\xc3\xbcrgen4"}, // other characters untouched
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.operation(c.in), c.out) << c.name << ": " << c.in;

    EXPECT_TRUE(R::isEqualToStringIgnoringSpecialCharacters("(555) 123-4567", "555 1234567"));
    EXPECT_FALSE(R::isEqualToStringIgnoringSpecialCharacters("555 1234", "5551234"));
    EXPECT_EQ(R::removeCharacterInArray("a-b-c.d", {"-", "."}), "abcd");
    EXPECT_EQ(R::removeCharacterInArray("x\xc3\xa9y", {"\xc3\xa9"}), "xy");
}

TEST(TextCleaning, TrimTakesBlanksAtBothEndsAndLeavesLineBreaks)
{
    const std::pair<const char*, const char*> cases[] = {
        {"  4001\t", "4001"},
        {" name\n", "name\n"},
        {"\xc2\xa0" "Anna\xe3\x80\x80", "Anna"}, // no-break space and ideographic space
        {"a b", "a b"},
        {"   ", ""},
        {"", ""},
        {"\n x \n", "\n x \n"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(RemoveCharacters::trim(in), out) << in;
}

} // namespace
