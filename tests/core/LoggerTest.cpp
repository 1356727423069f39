/*
 * Drives the process-wide logger through its public calls and checks what a storing sink receives.
 * The fixture stops and silences the logger, registers its own sink and starts the logger again,
 * so a test begins with threshold 0, no categories and debug off. Tests then open the filters they
 * need, usually clear the sink because a level change logs a line of its own, and log. The logger
 * outlives the tests, so sinks and monitors that live in a test must be gone from it before the
 * next one runs. A few tests use further sinks, monitors or threads beside the fixture's sink.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "core/Logger.h"
#include "core/Thread.h"

using TestSupport::CaptureSink;
using Utils::CArray;
using Utils::CLogger;
using Utils::CStringW;

namespace {

// Copies the logger's own array type into a standard vector, which gtest can compare and print;
// order and duplicates are kept, so an expected list checks the order too.
std::vector<int> ToVector(const CArray<int>& array)
{
    std::vector<int> out;
    for (unsigned int i = 0; i < array.GetSize(); ++i)
        out.push_back(array[i]);
    return out;
}

// Runs the logger with one local sink, threshold 0, no categories, debug off.
class LoggerTest : public ::testing::Test {
protected:
    // The reset comes first because the logger is shared by the whole program and may still hold
    // settings from elsewhere. A failed Start here is fatal, so gtest then skips the test body.
    void SetUp() override
    {
        Reset();
        log.AddAdaptor(&sink, true);
        ASSERT_TRUE(log.Start());
    }
    // The sink is a member of the fixture and dies with it, while the logger holds its address.
    // End, called by Reset, drops the sinks in time.
    void TearDown() override { Reset(); }
    // End goes first so that the level changes below, which announce themselves while the logger
    // runs, reach no sink. Clearing the monitor matters because monitors are locals of single
    // tests.
    void Reset()
    {
        log.End();
        log.SetDebugLogEnabled(false);
        log.SetSysLogEnabled(false);
        log.EnableTimestamping(false);
        log.SetMonitor(nullptr);
        log.SetLocalLogLevel(0);
        log.SetRemoteLogLevel(0);
    }
    CLogger& log = CLogger::Instance();
    CaptureSink sink;
};

// Counts messages in a plain int, so it suits tests that log from one thread; with concurrent
// writers the count would be a data race.
class CountingMonitor : public Utils::CLoggerMonitor {
public:
    void OnLogMessage(const wchar_t*, const Utils::CDateTime*) override { ++calls; }
    int calls = 0;
};

} // namespace

// With the threshold at 7 and category 10 added, the debug switch is the one filter left that can
// hold a line back, so the three silent calls prove the switch alone.
TEST_F(LoggerTest, DebugFrontEndsNeedTheSwitchButStringAndTraceDoNot)
{
    log.SetLocalLogLevel(7);
    log.AddCategory(10);
    // Throws away the announcement that the change of level has just logged; without this the
    // emptiness check below would fail.
    sink.Clear();
    log.Debug(10, L"wide %d\n", 1);
    log.DebugSB(10, "narrow %d\n", 2);
    log.DebugH(10, L"high\n");
    EXPECT_TRUE(sink.Lines().empty());

    log.DebugString(10, L"string\n", nullptr);
    log.Trace(10, 6, L"trace %ls\n", L"x");
    ASSERT_EQ(2u, sink.Lines().size());
    // A search instead of an equality, because lines from level 3 up start with the thread's
    // prefix.
    EXPECT_NE(std::wstring::npos, sink.Lines()[0].text.find(L"string\n"));
    EXPECT_NE(std::wstring::npos, sink.Lines()[1].text.find(L"trace x\n"));

    // The debug switch is still off here: turning on the system log is enough by itself to open
    // the debug front ends.
    log.SetSysLogEnabled(true);
    log.Debug(10, L"now %d\n", 3);
    EXPECT_TRUE(sink.Contains(L"now 3\n"));
}

// Category 20 is not added. Its debug (6) and notice (5) lines are dropped, while its warning (4)
// passes. Error (3) passes even for 99, a number outside the table of 0 to 61, and the sink gets
// that number unchanged. With the debug line of category 12 that makes three lines.
TEST_F(LoggerTest, CategoryFilterAppliesToLevelsFiveToSevenOnly)
{
    log.SetLocalLogLevel(7);
    log.SetDebugLogEnabled(true);
    log.AddCategory(12);
    sink.Clear();
    log.DebugSB(20, "unwanted debug\n");
    log.NoticeSB(20, "unwanted notice\n");
    log.Warning(20, L"wanted warning\n");
    log.Error(99, L"out of table\n");
    log.DebugSB(12, "wanted debug\n");
    const auto lines = sink.Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(4, lines[0].level);
    EXPECT_EQ(3, lines[1].level);
    EXPECT_EQ(99, lines[1].category);
    EXPECT_EQ(6, lines[2].level);
    EXPECT_TRUE(CLogger::CategoryEnumToString(99).IsEmpty());
}

TEST_F(LoggerTest, LevelThresholdAndAnnouncements)
{
    // Both ends of the range are here: 0 and 9 are announced with the same word, yet the getter
    // must give back the 9 that was set.
    struct Case {
        int level;
        const wchar_t* announcement;
    } cases[] = {{1, L"'alert'"},   {3, L"'error'"},         {5, L"'notice'"},
                 {6, L"'informational'"}, {7, L"'debug'"}, {9, L"'emergency'"}, {0, L"'emergency'"}};
    for (const Case& c : cases) {
        // Cleared before the level is set, not after, since the announcement itself is checked
        // next.
        sink.Clear();
        log.SetLocalLogLevel(c.level);
        EXPECT_TRUE(sink.Contains(std::wstring(L"Local Logging level is set to ") + c.announcement + L".\n"))
            << c.level;
        EXPECT_EQ(c.level, log.GetLocalLogLevel());
        log.Error(12, L"err\n");
        log.Warning(12, L"warn\n");
        // Errors are level 3 and warnings level 4, and a line passes when its level is not above
        // the threshold. At 3 the error arrives and the warning does not; at 0 and 1 neither does.
        EXPECT_EQ(c.level >= 3, sink.Contains(L"err\n")) << c.level;
        EXPECT_EQ(c.level >= 4, sink.Contains(L"warn\n")) << c.level;
    }
    // Below 0 nothing passes, the announcement (level 0) included.
    sink.Clear();
    log.SetLocalLogLevel(-1);
    EXPECT_TRUE(sink.Lines().empty());
    log.Trace(12, 0, L"emergency\n");
    EXPECT_TRUE(sink.Lines().empty());

    log.SetRemoteLogLevel(5);
    // The local threshold is still -1 at this point, so the 5 can come from the remote threshold
    // alone.
    EXPECT_EQ(5, log.GetLogLevel());
}

// Callers skip building a line's text on these answers, so they must match what is delivered.
TEST_F(LoggerTest, WillWriteAnswersMatchDelivery)
{
    // The questions take no category, so the lines must belong to a logged one; otherwise the
    // category filter could drop a line the answer promises.
    log.AddCategory(12);
    struct Case {
        bool debugSwitch;
        int localLevel;
        int remoteLevel;
    } cases[] = {{false, 7, 0}, {true, 5, 0}, {true, 6, 0}, {true, 7, 0}, {true, -1, 7}, {false, -1, 2}};
    // Gives the remote threshold somebody to deliver to. In the cases with local level -1 the
    // fixture's sink stays silent and this one alone shows whether a line was written.
    CaptureSink remote;
    log.AddAdaptor(&remote, false);
    for (const Case& c : cases) {
        log.SetDebugLogEnabled(c.debugSwitch);
        log.SetLocalLogLevel(c.localLevel);
        log.SetRemoteLogLevel(c.remoteLevel);
        for (int level : {2, 6, 7}) {
            sink.Clear();
            remote.Clear();
            if (level == 6)
                log.DebugSB(12, "debug %d\n", level);
            else
                log.DebugH(12, L"debug %d\n", level);
            // Written means that either sink got the line, as the answers cover both thresholds
            // together.
            const bool debugWritten = !sink.Lines().empty() || !remote.Lines().empty();
            sink.Clear();
            remote.Clear();
            log.Trace(12, level, L"trace %d\n", level);
            const bool traceWritten = !sink.Lines().empty() || !remote.Lines().empty();
            // No debug front end writes at level 2: that round falls to DebugH as well, so its
            // outcome says nothing about level 2 and is not compared.
            if (level != 2)
                EXPECT_EQ(debugWritten, log.WillWriteDebug(level)) << c.localLevel << " " << level;
            EXPECT_EQ(traceWritten, log.WillWriteTrace(level)) << c.localLevel << " " << level;
        }
    }
    // This sink is a local of the test and is destroyed before TearDown runs, so it has to leave
    // the logger here.
    log.RemoveAdaptor(&remote);

    // A monitor hears traced lines no sink takes, so they are still formatted for it.
    log.SetLocalLogLevel(3);
    log.SetRemoteLogLevel(0);
    CountingMonitor monitor;
    log.SetMonitor(&monitor);
    sink.Clear();
    // Level 7 is above both thresholds (3 and 0), so the monitor is the sole reason for a yes.
    EXPECT_TRUE(log.WillWriteTrace(7));
    log.Trace(12, 7, L"below the level\n");
    EXPECT_EQ(1, monitor.calls);
    EXPECT_TRUE(sink.Lines().empty());
    log.End();
    // Stopping overrides the rest: even level 0, with the monitor still set, is answered with no.
    EXPECT_FALSE(log.WillWriteTrace(0));
    EXPECT_FALSE(log.WillWriteDebug(0));
}

// Short lines are formatted in a small buffer, longer ones in the full one: both give the whole text.
TEST_F(LoggerTest, LinesOfEveryLengthArriveWhole)
{
    log.SetLocalLogLevel(7);
    // The lengths lie around 512 and 1024, and the closing bar adds one character: 511 gives a
    // text of 512. The bar also shows that the tail was not cut. Level 2 lines have no prefix and
    // can be compared whole.
    for (size_t length : {0u, 1u, 510u, 511u, 512u, 513u, 1023u, 1024u, 1025u, 5000u}) {
        sink.Clear();
        const std::string narrow(length, 'n');
        const std::wstring wide(length, L'w');
        log.Trace(0, 2, L"%ls|", wide.c_str());
        log.ErrorSB(0, "%s|", narrow.c_str());
        const auto lines = sink.Lines();
        ASSERT_EQ(2u, lines.size()) << length;
        EXPECT_EQ(wide + L"|", lines[0].text) << length;
        // Errors carry the thread's prefix.
        const size_t prefixEnd = lines[1].text.find(L"] ");
        ASSERT_NE(std::wstring::npos, prefixEnd) << length;
        EXPECT_EQ(std::wstring(length, L'n') + L"|", lines[1].text.substr(prefixEnd + 2)) << length;
    }
}

TEST_F(LoggerTest, ThreadPrefixFromLevelThree)
{
    log.SetLocalLogLevel(7);
    sink.Clear();
    log.Trace(12, 2, L"critical\n");
    log.Trace(12, 3, L"error\n");
    const auto lines = sink.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(L"critical\n", lines[0].text);
    wchar_t expected[64];
    // The expected prefix is built with %p as well, so the test does not depend on how the
    // platform prints a pointer.
    swprintf(expected, 64, L"[%p] error\n", reinterpret_cast<void*>(Utils::CThread::GetCurrentThreadId()));
    EXPECT_EQ(std::wstring(expected), lines[1].text);

    // Another thread's lines carry that thread's id, not the first one's.
    sink.Clear();
    wchar_t other[64] = L"";
    // Joined at once, so the other thread's line is surely the first in the sink and its expected
    // text can be read without a lock.
    std::thread([&] {
        swprintf(other, 64, L"[%p] from another\n", reinterpret_cast<void*>(Utils::CThread::GetCurrentThreadId()));
        log.Trace(12, 3, L"from another\n");
    }).join();
    // The first thread logs again to show that its prefix did not change to the id used last.
    log.Trace(12, 3, L"error\n");
    const auto later = sink.Lines();
    ASSERT_EQ(2u, later.size());
    EXPECT_EQ(std::wstring(other), later[0].text);
    EXPECT_EQ(std::wstring(expected), later[1].text);
}

TEST_F(LoggerTest, CategoryTextForms)
{
    // Blank, semicolon, bar and dot separate names, whereas a dash belongs to the name, as in
    // SESSION-VIDEO. Case is ignored, an unknown name becomes category 0, a repeated name counts
    // once and an empty text clears the list.
    struct Case {
        const wchar_t* text;
        std::vector<int> expected;
    } cases[] = {
        {L"config; sip", {10, 53}},
        {L"foo", {0}},
        {L"", {}},
        {L"session|SESSION-VIDEO.core", {47, 48, 12}},
        {L"core core", {12}},
    };
    for (const Case& c : cases) {
        log.SetCategories(CStringW(c.text));
        EXPECT_EQ(c.expected, ToVector(log.GetCategories()));
    }

    log.SetCategories(CStringW(L"MEDIA,ALL,CORE"));
    // MEDIA (29) comes first because it was named first; ALL then adds the others in rising order,
    // and CORE is already present by then. That makes 62 entries without a duplicate.
    std::vector<int> all = {29};
    for (int i = 0; i <= 61; ++i)
        if (i != 29)
            all.push_back(i);
    EXPECT_EQ(all, ToVector(log.GetCategories()));

    CStringW names;
    log.SetCategories(CStringW(L"core,foo"));
    log.GetCategories(names);
    EXPECT_EQ(CStringW(L"CORE,NOCATEGORY"), names);
    const CArray<CStringW> strings = log.GetStringCategories();
    ASSERT_EQ(2u, strings.GetSize());
    EXPECT_EQ(CStringW(L"NOCATEGORY"), strings[1]);

    // Numbers are filtered like names: 70 lies past the table and is dropped, and the second 5 is
    // a duplicate, which leaves a single 5.
    CArray<int> numbers;
    numbers.Add(5);
    numbers.Add(70);
    numbers.Add(5);
    log.SetCategories(numbers);
    EXPECT_EQ(std::vector<int>{5}, ToVector(log.GetCategories()));
    EXPECT_TRUE(log.IsCategoryLogged(5));
    log.RemoveCategory(5);
    EXPECT_FALSE(log.IsCategoryLogged(5));
}

// A list handed back is a copy taken under the logger's list lock; handing it in again, directly
// or through another copy, must not take that copy's lock under the logger's.
TEST_F(LoggerTest, CategoriesRestoredFromACopiedList)
{
    log.SetCategories(CStringW(L"core,media"));
    CArray<int> saved;
    saved = log.GetCategories();
    // Changes the list in between, so that the restored one can be told from a call that did
    // nothing.
    log.SetCategories(CStringW(L"config"));
    log.SetCategories(saved);
    EXPECT_EQ((std::vector<int>{12, 29}), ToVector(log.GetCategories()));
    log.SetCategories(log.GetCategories());
    EXPECT_EQ((std::vector<int>{12, 29}), ToVector(log.GetCategories()));
}

// Uses no fixture, as these static look-ups need no running logger. The answer 0 stands for
// NOCATEGORY and for an unknown, empty or null name alike, so a caller cannot tell these apart.
TEST(LoggerNamesTest, CategoryLookup)
{
    struct Case {
        const wchar_t* name;
        int number;
    } cases[] = {{L"session", 47}, {L"SESSION-VIDEO", 48}, {L"sig", 50}, {L"sip", 53},
                 {L"NOCATEGORY", 0}, {L"", 0},       {L"msg", 30}, {L"web", 61}};
    for (const Case& c : cases)
        EXPECT_EQ(c.number, CLogger::CategoryStringToEnum(c.name)) << c.name;
    EXPECT_EQ(0, CLogger::CategoryStringToEnum(nullptr));
    EXPECT_EQ(CStringW(L"DBH"), CLogger::LevelEnumToString(7));
    EXPECT_EQ(CStringW(L"DBG"), CLogger::LevelEnumToString(6));
    EXPECT_TRUE(CLogger::LevelEnumToString(8).IsEmpty());
    EXPECT_EQ(62u, CLogger::GetAllCategories().GetSize());
}

TEST_F(LoggerTest, ParticularSinkAndRemoteSinks)
{
    log.SetLocalLogLevel(7);
    log.AddCategory(12);
    // Never added to the logger: naming a sink in the call is enough to reach it, and the
    // registered sink is then left out.
    CaptureSink other;
    log.DebugString(12, L"to other\n", &other);
    EXPECT_TRUE(other.Contains(L"to other\n"));
    EXPECT_FALSE(sink.Contains(L"to other\n"));

    // A remote sink obeys the remote threshold; its flag stays after removal.
    CaptureSink remote;
    log.AddAdaptor(&remote, false);
    EXPECT_FALSE(remote.GetLocalFlag());
    // With the remote threshold at 3 the error (3) passes and the warning (4) does not, although
    // the local threshold of 7 would admit both.
    log.SetRemoteLogLevel(3);
    remote.Clear();
    log.Warning(12, L"warning\n");
    log.Error(12, L"error\n");
    EXPECT_FALSE(remote.Contains(L"warning\n"));
    EXPECT_TRUE(remote.Contains(L"error\n"));
    log.RemoveAdaptor(&remote);
    log.SetLocalLogLevel(-1);
    sink.Clear();
    remote.Clear();
    // Removed, yet the remote threshold still admits level 3: the particular sink gets it, the
    // local sink does not.
    log.Error(12, L"after removal\n");
    log.Error(12, &remote, L"to remote\n");
    EXPECT_TRUE(sink.Lines().empty());
    EXPECT_FALSE(remote.Contains(L"after removal\n"));
    EXPECT_TRUE(remote.Contains(L"to remote\n"));
}

TEST_F(LoggerTest, NarrowWideningAndUtf8Decoding)
{
    log.SetLocalLogLevel(7);
    log.SetDebugLogEnabled(true);
    log.AddCategory(12);
    sink.Clear();
    // The two bytes are the UTF-8 form of one character, U+00E9. Widened one by one they become
    // U+00C3 and U+00A9; decoded they become the single U+00E9.
    log.DebugSBNoTime(12, "%s", "\xc3\xa9");
    log.DebugStringANoTime(12, "\xc3\xa9", nullptr);
    const unsigned char bytes[] = {'o', 'k', 0xc3, 0xa9};
    // The array has no terminating zero, so the length of 4 must bound the read. The line end
    // expected below is added by the logger.
    log.DebugBytes(12, bytes, 4, nullptr, true);
    const auto lines = sink.Lines();
    ASSERT_EQ(3u, lines.size());
    // The narrow front ends widen byte for byte; the string and byte forms decode UTF-8.
    EXPECT_NE(std::wstring::npos, lines[0].text.find(L"\u00c3\u00a9"));
    EXPECT_NE(std::wstring::npos, lines[1].text.find(L"\u00e9"));
    EXPECT_EQ(std::wstring::npos, lines[1].text.find(L"\u00c3"));
    EXPECT_NE(std::wstring::npos, lines[2].text.find(L"ok\u00e9\n"));
    EXPECT_FALSE(lines[0].stamped);
}

TEST_F(LoggerTest, TimestampsFormatsMonitorAndLongTexts)
{
    log.SetLocalLogLevel(7);
    CountingMonitor monitor;
    // Set after the level, so its announcement is not counted and the four errors below give
    // exactly 4 calls.
    log.SetMonitor(&monitor);
    sink.Clear();
    log.Error(12, L"no stamp yet\n");
    log.EnableTimestamping(true);
    log.Error(12, L"stamped\n");
    log.ErrorNoTime(12, L"unstamped\n");
    log.Error(12, CLogger::eFormatNew, L"new format\n");
    const auto lines = sink.Lines();
    ASSERT_EQ(4u, lines.size());
    EXPECT_FALSE(lines[0].stamped);
    EXPECT_TRUE(lines[1].stamped);
    EXPECT_FALSE(lines[2].stamped);
    EXPECT_EQ(1, lines[3].messageFormat);
    EXPECT_EQ(4, monitor.calls);

    // The wide buffer keeps 19,999 characters of text.
    sink.Clear();
    std::wstring big(30000, L'x');
    log.Trace(0, 2, L"%ls", big.c_str());
    ASSERT_EQ(1u, sink.Lines().size());
    EXPECT_EQ(19999u, sink.Lines()[0].text.size());

    // A cut message keeps its line end, wide and narrow alike, so the next line starts afresh;
    // a message that just fits is left as it is.
    sink.Clear();
    log.Trace(0, 2, L"%ls\n", big.c_str());
    // The line end would be character 30,001 and is lost in the cut, so it takes the last of the
    // 19,999 places, after 19,998 letters.
    log.ErrorSB(0, "%s\n", std::string(30000, 'y').c_str());
    const std::wstring fits(19998, L'z');
    log.Trace(0, 2, L"%ls", fits.c_str());
    const auto cut = sink.Lines();
    ASSERT_EQ(3u, cut.size());
    EXPECT_EQ(19999u, cut[0].text.size());
    EXPECT_EQ(L'\n', cut[0].text.back());
    EXPECT_EQ(L'x', cut[0].text[cut[0].text.size() - 2]);
    // (after the thread prefix of an error line)
    EXPECT_EQ(19999u, cut[1].text.size() - cut[1].text.find(L'y'));
    EXPECT_EQ(L'\n', cut[1].text.back());
    EXPECT_EQ(fits, cut[2].text);
}

TEST_F(LoggerTest, StoppedLoggerAndFailingSink)
{
    log.SetLocalLogLevel(7);
    CaptureSink failing;
    failing.m_startResult = false;
    log.AddAdaptor(&failing, true);
    // One sink that refuses to start makes the whole start fail and leaves the logger inactive,
    // although the fixture's sink is willing.
    EXPECT_FALSE(log.Start());
    EXPECT_FALSE(CLogger::IsLoggingActive());
    sink.Clear();
    log.Error(12, L"dropped\n");
    EXPECT_TRUE(sink.Lines().empty());

    // End drops the sinks and the categories; a new Start serves nobody.
    EXPECT_TRUE(log.End());
    EXPECT_TRUE(log.Start());
    log.Error(12, L"nobody\n");
    EXPECT_TRUE(sink.Lines().empty());
    EXPECT_TRUE(log.GetCategories().IsEmpty());
}

TEST_F(LoggerTest, ConcurrentWritersDeliverWholeMessages)
{
    log.SetLocalLogLevel(7);
    log.SetDebugLogEnabled(true);
    log.AddCategory(12);
    sink.Clear();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // The writer's number is captured by value, since the loop variable changes and ends while
        // the threads run.
        writers.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i)
                log.DebugSB(12, "writer %d line %d end\n", t, i);
        });
    }
    // A sink joining and leaving while others log: its flag is read by every writer.
    CaptureSink late;
    std::thread joiner([this, &late] {
        for (int i = 0; i < 50; ++i) {
            log.AddAdaptor(&late, true);
            log.RemoveAdaptor(&late);
        }
    });
    for (auto& w : writers)
        w.join();
    // Both joins must come before the sink is read and before the late sink goes out of scope. How
    // many lines the late sink got depends on timing and is not checked.
    joiner.join();
    const auto lines = sink.Lines();
    // Four writers of 200 lines each: the fixture's sink must miss none and get none twice while
    // the other sink comes and goes.
    ASSERT_EQ(800u, lines.size());
    for (const auto& line : lines)
        EXPECT_EQ(L"end\n", line.text.substr(line.text.size() - 4));
}
