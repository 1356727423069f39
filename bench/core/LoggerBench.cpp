// The logger's cost: lines per second written to the log file at a level that passes, and the
// cost of a call that the level threshold or the category filter turns away.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/FileLogger.h"
#include "core/Logger.h"

namespace {

using Utils::CFileLogger;
using Utils::CLogger;
using Utils::CStringW;

// A private folder with the file sink running at full verbosity, removed afterwards.
class FileLogScope {
public:
    FileLogScope(long limit)
    {
        char pattern[] = "/tmp/orsavel-logbench-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            m_dir = pattern;
        const std::string backup = m_dir + "/backup";
        mkdir(backup.c_str(), 0700);
        const std::string file = m_dir + "/EndpointLog.txt";
        std::wstring wide(file.begin(), file.end());
        m_sink.SetFileName(CStringW(wide.c_str()), limit);
        CLogger& log = CLogger::Instance();
        log.End();
        log.SetLocalLogLevel(7);
        log.SetDebugLogEnabled(true);
        log.EnableTimestamping(true);
        log.AddCategory(12);
        log.AddAdaptor(&m_sink, true);
        log.Start();
    }
    ~FileLogScope()
    {
        CLogger& log = CLogger::Instance();
        log.End();
        log.SetLocalLogLevel(0);
        log.SetDebugLogEnabled(false);
        log.EnableTimestamping(false);
        if (!m_dir.empty()) {
            const std::string command = "rm -rf '" + m_dir + "'";
            (void)system(command.c_str());
        }
    }

private:
    std::string m_dir;
    CFileLogger m_sink;
};

void BM_WideLineToFile(benchmark::State& state)
{
    FileLogScope scope(50000000);
    int i = 0;
    for (auto _ : state)
        CLogger::Instance().Error(12, L"CSipTransaction::OnTimer(): branch z9hG4bK-%d timer %ls fired\n", ++i, L"E");
    state.SetItemsProcessed(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WideLineToFile);

void BM_NarrowLineToFile(benchmark::State& state)
{
    FileLogScope scope(50000000);
    int i = 0;
    for (auto _ : state)
        CLogger::Instance().DebugSB(12, "CSyncEvent@%p::Wait() Waiting for (%d) seconds \n", static_cast<void*>(&i), ++i);
    state.SetItemsProcessed(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NarrowLineToFile);

// With a small limit the file rotates every few thousand lines: the cost of rotation spread out.
void BM_LineToFileWithRotation(benchmark::State& state)
{
    FileLogScope scope(256 * 1024);
    int i = 0;
    for (auto _ : state)
        CLogger::Instance().Error(12, L"rotating line %d with some text to fill it up\n", ++i);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineToFileWithRotation);

void BM_FilteredByLevel(benchmark::State& state)
{
    FileLogScope scope(50000000);
    CLogger::Instance().SetLocalLogLevel(3);
    int i = 0;
    for (auto _ : state)
        CLogger::Instance().DebugSB(12, "never formatted %d\n", ++i);
    benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_FilteredByLevel);

void BM_FilteredByCategory(benchmark::State& state)
{
    // The category test runs after formatting: this is the cost of a debug line of a quiet category.
    FileLogScope scope(50000000);
    int i = 0;
    for (auto _ : state)
        CLogger::Instance().DebugSB(47, "formatted but dropped %d\n", ++i);
    benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_FilteredByCategory);

void BM_LoggerStopped(benchmark::State& state)
{
    CLogger::Instance().End();
    int i = 0;
    for (auto _ : state)
        CLogger::Instance().Error(12, L"not running %d\n", ++i);
    benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_LoggerStopped);

} // namespace

BENCHMARK_MAIN();
