#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LogCapture.h"
#include "TempFolder.h"
#include "../support/Skip.h"
#include "core/FileLogger.h"

using Utils::CDateTime;
using Utils::CFileLogger;
using Utils::CLogger;
using Utils::CStringW;
using TestSupport::ModeOf;
using TestSupport::ReadAll;
using TestSupport::Wide;
using TestSupport::WriteAll;

namespace {


std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Age(const std::string& path, long seconds)
{
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "[MM/DD/YYYY hh:mm:ss:mmm] " + head + "[0x<hex>] " + tail: a logger-stamped line with thread prefix.
bool ShapedLine(const std::string& line, const std::string& head, const std::string& tail)
{
    const std::string shape = "[00/00/0000 00:00:00:000] ";
    if (line.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '0' ? !(line[i] >= '0' && line[i] <= '9') : line[i] != shape[i])
            return false;
    }
    std::string rest = line.substr(shape.size());
    if (rest.compare(0, head.size(), head) != 0)
        return false;
    rest = rest.substr(head.size());
    const size_t close = rest.find("] ");
    if (rest.compare(0, 3, "[0x") != 0 || close == std::string::npos)
        return false;
    return rest.substr(close + 2) == tail;
}

class TestConfig : public Utils::ILogConfiguration {
public:
    CStringW GetLogDirectory() override { return directory; }
    bool GetDebugEnabled() override { return true; }
    int GetLocalLogLevel() override { return 7; }
    CStringW GetLogCategoryList() override { return categories; }
    CStringW directory;
    CStringW categories;
};

class FileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.Create("orsavel-flog"));
        root = folder.path;
        logs = root + "/logs";
        mkdir(logs.c_str(), 0700);
        mkdir((logs + "/backup").c_str(), 0700);
        const char* old = getenv("TZ");
        hadZone = old != nullptr;
        if (hadZone)
            oldZone = old;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override
    {
        CLogger::Instance().End();
        CLogger::Instance().SetDebugLogEnabled(false);
        CLogger::Instance().EnableTimestamping(false);
        CLogger::Instance().SetLocalLogLevel(0);
        if (hadZone)
            setenv("TZ", oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Every line written across the current log and its backups, by count.
    std::map<std::string, int> AllLines(const std::string& logFile, const std::string& backupDir)
    {
        std::map<std::string, int> lines;
        std::vector<std::string> files = {logFile};
        for (const auto& name : ListDir(backupDir))
            files.push_back(backupDir + "/" + name);
        for (const auto& file : files) {
            std::istringstream in(ReadAll(file));
            std::string line;
            while (std::getline(in, line))
                lines[line]++;
        }
        return lines;
    }

    TestSupport::TempFolder folder;
    std::string root, logs, oldZone;
    bool hadZone = false;
};

} // namespace

TEST_F(FileLoggerTest, LineFormat)
{
    const std::string path = logs + "/format.txt";
    CFileLogger sink;
    CDateTime stamp(9, 26, 53, 14, 3, 2013, false, 250);
    EXPECT_FALSE(sink.Trace(12, L"closed\n", 3, &stamp));
    sink.SetFileName(Wide(path), 1000000);
    ASSERT_TRUE(sink.Start());
    EXPECT_TRUE(sink.Trace(12, L"[0x1] core error\n", 3, &stamp));
    EXPECT_TRUE(sink.Trace(0, L"no category\n", 3, &stamp));
    EXPECT_TRUE(sink.Trace(48, L"long name\n", 6, &stamp));
    EXPECT_TRUE(sink.Trace(12, L"bare text\n", 3, nullptr));
    EXPECT_TRUE(sink.TraceNewLogs(12, L"new format\n", 3, &stamp, 1));
    EXPECT_TRUE(sink.Trace(29, L"\u00e9\n", 7, &stamp));
    // The next second, and back: each line carries its own stamp's time.
    CDateTime next(9, 26, 54, 14, 3, 2013, false, 0);
    EXPECT_TRUE(sink.Trace(0, L"next\n", 3, &next));
    EXPECT_TRUE(sink.Trace(0, L"back\n", 3, &stamp));
    sink.End();
    EXPECT_EQ("[03/14/2013 09:26:53:250] ERR:       CORE: [0x1] core error\n"
              "[03/14/2013 09:26:53:250] ERR: no category\n"
              "[03/14/2013 09:26:53:250] DBG: SESSION-VIDEO: long name\n"
              "bare text\n"
              "[03/14/2013 09:26:53:250] DBH:      MEDIA: \xc3\xa9\n"
              "[03/14/2013 09:26:54:000] ERR: next\n"
              "[03/14/2013 09:26:53:250] ERR: back\n",
              ReadAll(path));
    EXPECT_EQ(0600u, ModeOf(path));
}

// Each line is in the file once Trace returns, whole at any length, with or without text that is
// not ASCII.
TEST_F(FileLoggerTest, LinesOfEveryLengthAreOnDiskAtOnce)
{
    const std::string path = logs + "/lengths.txt";
    CFileLogger sink;
    sink.SetFileName(Wide(path), 100000000);
    ASSERT_TRUE(sink.Start());
    CDateTime stamp(9, 26, 53, 14, 3, 2013, false, 7);
    std::string expected;
    for (size_t length : {0u, 1u, 1023u, 1024u, 1025u, 5000u}) {
        for (const bool ascii : {true, false}) {
            std::wstring text(length, L'a');
            std::string bytes(length, 'a');
            if (!ascii) {
                text += L"\u20ac";
                bytes += "\xe2\x82\xac";
            }
            text += L"\n";
            bytes += "\n";
            ASSERT_TRUE(sink.Trace(12, text.c_str(), 3, &stamp));
            expected += "[03/14/2013 09:26:53:007] ERR:       CORE: " + bytes;
            EXPECT_EQ(expected, ReadAll(path)) << length << (ascii ? " ascii" : " not ascii");
        }
    }
    sink.End();
}

TEST_F(FileLoggerTest, EndpointStartUpThroughTheLogger)
{
    TestConfig config;
    const std::string folder = root + "/fresh/";
    config.directory = Wide(folder);
    CFileLogger sink;
    // The folders do not exist yet: the start-up creates them privately.
    mode_t oldMask = umask(022);
    ASSERT_TRUE(CFileLogger::StartEndpointLogging(sink, config));
    umask(oldMask);
    EXPECT_EQ(0700u, ModeOf(folder));
    EXPECT_EQ(0700u, ModeOf(folder + "backup"));
    EXPECT_EQ(0600u, ModeOf(folder + "EndpointLog.txt"));
    EXPECT_EQ(50000000, sink.GetMaxSize());

    CLogger::Instance().Error(12, L"first %d\n", 1);
    CLogger::Instance().DebugSB(38, "soap %s\n", "body");
    ASSERT_TRUE(CFileLogger::StopEndpointLogging());
    const std::string first = ReadAll(folder + "EndpointLog.txt");
    std::istringstream in(first);
    std::string one, two, extra;
    ASSERT_TRUE(std::getline(in, one) && std::getline(in, two)) << first;
    EXPECT_FALSE(std::getline(in, extra));
    EXPECT_TRUE(ShapedLine(one, "ERR:       CORE: ", "first 1")) << one;
    EXPECT_TRUE(ShapedLine(two, "DBG: RDXMESSAGE: ", "soap body")) << two;

    // The next start moves the previous run's log into the backup folder.
    CFileLogger again;
    ASSERT_TRUE(CFileLogger::StartEndpointLogging(again, config));
    CFileLogger::StopEndpointLogging();
    const auto backups = ListDir(folder + "backup");
    ASSERT_EQ(1u, backups.size());
    EXPECT_EQ(0u, backups[0].find("EndpointLog_bak_")) << backups[0];
    EXPECT_TRUE(AllDigits(backups[0].substr(16, backups[0].size() - 20))) << backups[0];
    EXPECT_EQ(".txt", backups[0].substr(backups[0].size() - 4));
    EXPECT_EQ(first, ReadAll(folder + "backup/" + backups[0]));
}

// The milliseconds of the day that a stamped line's time shows ("[MM/DD/YYYY hh:mm:ss:mmm] ...").
long StampMillis(const std::string& line)
{
    if (line.size() < 25 || line[0] != '[' || line[24] != ']')
        return -1;
    auto field = [&](size_t at, size_t n) { return std::atol(line.substr(at, n).c_str()); };
    return ((field(12, 2) * 60 + field(15, 2)) * 60 + field(18, 2)) * 1000 + field(21, 3);
}

// Two lines written 5 ms apart carry times 5 ms apart: the stamps have the real milliseconds.
// Each stamp is taken somewhere inside its call, so the gap that they show lies between the
// shortest and the longest gap that the two calls allow, give or take the millisecond cut.
TEST_F(FileLoggerTest, StampsCarryTheirMilliseconds)
{
    TestConfig config;
    const std::string folder = root + "/millis/";
    config.directory = Wide(folder);
    CFileLogger sink;
    ASSERT_TRUE(CFileLogger::StartEndpointLogging(sink, config));
    using Clock = std::chrono::system_clock;
    const auto before1 = Clock::now();
    CLogger::Instance().Error(12, L"one\n");
    const auto after1 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto before2 = Clock::now();
    CLogger::Instance().Error(12, L"two\n");
    const auto after2 = Clock::now();
    ASSERT_TRUE(CFileLogger::StopEndpointLogging());
    std::istringstream in(ReadAll(folder + "EndpointLog.txt"));
    std::string one, two;
    ASSERT_TRUE(std::getline(in, one) && std::getline(in, two));
    long shown = StampMillis(two) - StampMillis(one);
    if (shown < 0)
        shown += 24L * 3600 * 1000; // across midnight
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const long least = duration_cast<milliseconds>(before2 - after1).count();
    const long most = duration_cast<milliseconds>(after2 - before1).count();
    EXPECT_GE(least, 5);
    EXPECT_GE(shown, least - 1) << one << two;
    EXPECT_LE(shown, most + 1) << one << two;
}

// Lines from several threads at once: each whole on its own line, each thread's in the order it
// wrote them, none lost or doubled.
TEST_F(FileLoggerTest, LinesFromSeveralThreadsStayWholeAndInOrder)
{
    TestConfig config;
    config.directory = Wide(root + "/threads/");
    CFileLogger sink;
    ASSERT_TRUE(CFileLogger::StartEndpointLogging(sink, config));
    constexpr int kThreads = 4;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // Some lines outgrow the sink's line buffer and leave in more than one write.
                if (i % 50 == 7)
                    CLogger::Instance().Error(12, L"thread %d line %d %ls\n", t, i, std::wstring(3000, L'x').c_str());
                else
                    CLogger::Instance().DebugSB(12, "thread %d line %d\n", t, i);
            }
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(CFileLogger::StopEndpointLogging());

    std::istringstream in(ReadAll(root + "/threads/EndpointLog.txt"));
    int next[kThreads] = {};
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("thread ");
        if (at == std::string::npos)
            continue;
        ++count;
        int t = -1, i = -1;
        ASSERT_EQ(2, std::sscanf(line.c_str() + at, "thread %d line %d", &t, &i)) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(next[t], i) << line;
        next[t] = i + 1;
        const std::string tail = line.substr(line.find(" line ") + 6);
        EXPECT_EQ(i % 50 == 7 ? std::to_string(i) + " " + std::string(3000, 'x') : std::to_string(i), tail);
    }
    EXPECT_EQ(kThreads * kLines, count);
}

namespace {
int g_AbortFd = -1;
const char kAbortMark[] = "abort handler line\n";
void WriteAbortMark(int)
{
    // As the program's abort handler does: its line straight to the log's descriptor.
    (void)!::write(g_AbortFd, kAbortMark, sizeof kAbortMark - 1);
}
} // namespace

// A process that ends at once after its lines, by an abort (whose handler then writes to the log)
// or by a kill, leaves every line in the file, in order, the handler's line last.
TEST_F(FileLoggerTest, NothingIsLostWhenTheProcessAbortsOrIsKilled)
{
    for (const int signal : {SIGABRT, SIGKILL}) {
        const std::string path = logs + "/end-" + std::to_string(signal) + ".txt";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CFileLogger sink;
            sink.SetFileName(Wide(path), 100000000);
            if (!sink.Start())
                _exit(3);
            g_AbortFd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            std::signal(SIGABRT, WriteAbortMark);
            for (int i = 0; i < 100; ++i) {
                const std::wstring text = L"line " + std::to_wstring(i) + L"\n";
                sink.Trace(0, text.c_str(), 3, nullptr);
            }
            if (signal == SIGABRT)
                std::abort();
            ::raise(SIGKILL);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(signal, WTERMSIG(status));
        std::string expected;
        for (int i = 0; i < 100; ++i)
            expected += "line " + std::to_string(i) + "\n";
        if (signal == SIGABRT)
            expected += kAbortMark;
        EXPECT_EQ(expected, ReadAll(path)) << signal;
    }
}

TEST_F(FileLoggerTest, RotatesPastTheLimitAndLosesNothing)
{
    const std::string path = logs + "/EndpointLog.txt";
    CFileLogger sink;
    sink.SetFileName(Wide(path), 100);
    ASSERT_TRUE(sink.Start());
    // 25-byte lines: the fourth line reaches the limit exactly, which does not rotate.
    auto lineText = [](int i) {
        char text[64];
        snprintf(text, sizeof(text), "line %03d of the test....\n", i);
        return std::string(text);
    };
    for (int i = 0; i < 4; ++i)
        sink.Trace(0, Wide(lineText(i)), 3, nullptr);
    EXPECT_TRUE(ListDir(logs + "/backup").empty());
    // The fifth line is written whole, then the file rotates.
    sink.Trace(0, Wide(lineText(4)), 3, nullptr);
    auto backups = ListDir(logs + "/backup");
    ASSERT_EQ(1u, backups.size());
    EXPECT_EQ(125u, ReadAll(logs + "/backup/" + backups[0]).size());
    EXPECT_EQ("", ReadAll(path));
    EXPECT_EQ(0600u, ModeOf(path));

    // Many rotations within one second keep separate backups.
    for (int i = 5; i < 40; ++i)
        sink.Trace(0, Wide(lineText(i)), 3, nullptr);
    sink.End();
    EXPECT_EQ(8u, ListDir(logs + "/backup").size());
    const auto lines = AllLines(path, logs + "/backup");
    EXPECT_EQ(40u, lines.size());
    for (const auto& entry : lines)
        EXPECT_EQ(1, entry.second) << entry.first;
}

TEST_F(FileLoggerTest, BackupFolderComesFromTheLogFolder)
{
    struct Case {
        std::string folder;
    } cases[] = {{root + "/logs/run/logs"}, {root + "/data"}};
    for (const Case& c : cases) {
        std::string command = "mkdir -p '" + c.folder + "/backup'";
        ASSERT_EQ(0, system(command.c_str()));
        const std::string path = c.folder + "/EndpointLog.txt";
        WriteAll(path, "previous run\n");
        CFileLogger sink;
        sink.SetFileName(Wide(path), 1000);
        EXPECT_EQ(Wide(c.folder + "/backup/"), sink.GetBackupFolder());
        EXPECT_EQ(Wide(c.folder + "/backup/EndpointLog_bak_1363253213.txt"), sink.MakeBackupName(1363253213));
        ASSERT_TRUE(sink.Backup()) << c.folder;
        const auto backups = ListDir(c.folder + "/backup");
        ASSERT_EQ(1u, backups.size());
        EXPECT_EQ("previous run\n", ReadAll(c.folder + "/backup/" + backups[0]));
    }
    // Nothing went to a folder made by rewriting "logs" elsewhere in the path.
    EXPECT_TRUE(ListDir(root + "/logs/backup").empty());
}

TEST_F(FileLoggerTest, BackupWithoutLogFileDoesNotClean)
{
    const std::string old = logs + "/backup/EndpointLog_bak_1.txt";
    WriteAll(old, "old");
    Age(old, 72 * 3600);
    CFileLogger sink;
    sink.SetFileName(Wide(logs + "/EndpointLog.txt"), 1000);
    EXPECT_FALSE(sink.Backup());
    EXPECT_EQ("old", ReadAll(old));
}

TEST_F(FileLoggerTest, CleanBackupDeletesOnlyOlderThanTheDays)
{
    const std::string backup = logs + "/backup/";
    struct Case {
        const char* name;
        long ageHours;
        bool kept;
    } cases[] = {{"recent.txt", 1, true}, {"h47.txt", 47, true}, {"h49.txt", 49, false}, {"week.txt", 168, false}};
    for (const Case& c : cases) {
        WriteAll(backup + c.name, "x");
        Age(backup + c.name, c.ageHours * 3600);
    }
    CFileLogger sink;
    sink.SetFileName(Wide(logs + "/EndpointLog.txt"), 1000);
    EXPECT_TRUE(sink.CleanBackup(2));
    for (const Case& c : cases)
        EXPECT_EQ(c.kept, access((backup + c.name).c_str(), F_OK) == 0) << c.name;

    CFileLogger elsewhere;
    elsewhere.SetFileName(Wide(root + "/nowhere/EndpointLog.txt"), 1000);
    EXPECT_FALSE(elsewhere.CleanBackup(2));
    EXPECT_EQ(CStringW(L"Dir nor found."), elsewhere.GetLastError());
}

TEST_F(FileLoggerTest, FailedBackupNeverEmptiesTheLog)
{
    // No backup folder: neither rename nor copy can save the file.
    const std::string folder = root + "/nobackup";
    mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/EndpointLog.txt";
    WriteAll(path, "from the previous run\n");

    CFileLogger sink;
    sink.SetFileName(Wide(path), 60);
    EXPECT_FALSE(sink.Backup());
    EXPECT_EQ(CStringW(L"Cannot open output file.\n"), sink.GetLastError());
    // The start after a failed backup appends.
    ASSERT_TRUE(sink.Start());
    for (int i = 0; i < 6; ++i) {
        char text[32];
        snprintf(text, sizeof(text), "kept line %d\n", i);
        sink.Trace(0, Wide(text), 3, nullptr);
    }
    sink.End();
    const std::string content = ReadAll(path);
    EXPECT_EQ(0u, content.find("from the previous run\n"));
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(std::string::npos, content.find("kept line " + std::to_string(i) + "\n")) << content;
}

// The size that triggers rotation counts what an appended-to file held before this run's lines.
TEST_F(FileLoggerTest, AppendedLogRotatesCountingItsEarlierContent)
{
    const std::string folder = root + "/later";
    mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/EndpointLog.txt";
    const std::string previous(90, 'p');
    WriteAll(path, previous + "\n");

    CFileLogger sink;
    sink.SetFileName(Wide(path), 100);
    EXPECT_FALSE(sink.Backup()); // no backup folder yet: the next start appends
    ASSERT_TRUE(sink.Start());
    mkdir((folder + "/backup").c_str(), 0700);
    // 91 bytes held and 25 appended pass the limit of 100: the file rotates whole.
    sink.Trace(0, L"line 000 of the test....\n", 3, nullptr);
    const auto backups = ListDir(folder + "/backup");
    ASSERT_EQ(1u, backups.size());
    EXPECT_EQ(previous + "\nline 000 of the test....\n", ReadAll(folder + "/backup/" + backups[0]));
    EXPECT_EQ("", ReadAll(path));
    // The emptied file counts from nothing again: four more lines stay below the limit.
    for (int i = 1; i <= 4; ++i)
        sink.Trace(0, L"line 00x of the test....\n", 3, nullptr);
    sink.End();
    EXPECT_EQ(1u, ListDir(folder + "/backup").size());
    EXPECT_EQ(100u, ReadAll(path).size());
}

TEST_F(FileLoggerTest, CopyAcrossFileSystemsAndReadErrors)
{
    struct stat tmpStat {}, shmStat {};
    if (stat("/dev/shm", &shmStat) != 0 || stat(root.c_str(), &tmpStat) != 0 || shmStat.st_dev == tmpStat.st_dev)
        ORSAVEL_SKIP_OPTIONAL() << "needs a second file system at /dev/shm";
    char pattern[] = "/dev/shm/orsavel-backup-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string elsewhere = pattern;
    const std::string folder = root + "/cross";
    mkdir(folder.c_str(), 0700);
    // A backup folder on another file system makes the rename fail, so the file is copied.
    ASSERT_EQ(0, symlink(elsewhere.c_str(), (folder + "/backup").c_str()));

    const std::string path = folder + "/EndpointLog.txt";
    WriteAll(path, "copied content\n");
    CFileLogger sink;
    sink.SetFileName(Wide(path), 1000);
    EXPECT_TRUE(sink.Backup());
    auto backups = ListDir(elsewhere);
    ASSERT_EQ(1u, backups.size());
    EXPECT_EQ("copied content\n", ReadAll(elsewhere + "/" + backups[0]));
    EXPECT_EQ(0600u, ModeOf(elsewhere + "/" + backups[0]));
    // The copy leaves the log in place; the following start empties it.
    EXPECT_EQ("copied content\n", ReadAll(path));
    ASSERT_TRUE(sink.Start());
    sink.End();
    EXPECT_EQ("", ReadAll(path));

    // A log that cannot be read (here a directory) is a failed copy, not a success.
    const std::string unreadable = folder + "/Broken.txt";
    mkdir(unreadable.c_str(), 0700);
    CFileLogger broken;
    broken.SetFileName(Wide(unreadable), 1000);
    EXPECT_FALSE(broken.Backup());
    EXPECT_EQ(CStringW(L"Read Error"), broken.GetLastError());
    // No half-written backup stays behind.
    EXPECT_EQ(1u, ListDir(elsewhere).size());

    const std::string command = "rm -rf '" + elsewhere + "'";
    (void)system(command.c_str());
}
