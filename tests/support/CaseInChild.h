#pragma once
// The current case run once more in a child process: this program with --gtest_filter naming the
// case, behind a launcher (`unshare -n /bin/sh -c SCRIPT`, whose script ends with
// `exec "$0" "$1"`) or alone. The child's result becomes the case's: passed, failed (the child's
// output is the case's either way), or skipped with the child's reason. A launcher whose own
// set-up fails ends with kLauncherFailed, and the case is skipped with what it said.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../peers/ChildProcess.h"

namespace peertest {

inline constexpr int kLauncherFailed = 78;

inline void RunCaseInChild(const std::vector<std::string>& launcher, const std::vector<std::string>& env = {})
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char pattern[] = "/tmp/orsavel-case-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "no folder for the child's output";
        return;
    }
    const std::string folder = pattern, log = folder + "/child.log";
    std::vector<std::string> args = launcher;
    args.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    args.push_back(filter);
    // The child's skips are this case's: it lists none of its own.
    std::vector<std::string> environment = env;
    environment.push_back("ORSAVEL_SKIPPED_LOG=");
    Process child;
    if (!child.Start(args, log, environment)) {
        ADD_FAILURE() << args[0] << " could not be started";
        std::filesystem::remove_all(folder);
        return;
    }
    // Within the suite's time-out, which would end this process first.
    const int status = child.Wait(1190 * 1000);
    const std::string output = ReadFile(log);
    std::filesystem::remove_all(folder);
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fflush(stdout);
    if (status == kLauncherFailed) {
        GTEST_SKIP() << output;
    } else if (status == 77) {
        std::string reason = "skipped in its own process";
        const std::string mark = ": Skipped\n";
        if (const size_t at = output.find(mark); at != std::string::npos) {
            const size_t from = at + mark.size();
            reason += ": " + output.substr(from, output.find('\n', from) - from);
        }
        GTEST_SKIP() << reason;
    } else {
        EXPECT_EQ(status, 0) << "the case failed in its own process (its output is above)";
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << "the child ran no case";
    }
}

// True when the current case is the only one this process runs, so that nothing before it has
// touched the process; otherwise it has run alone in a child of its own, whose result is the case's,
// and the caller returns.
inline bool AloneInItsProcess()
{
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 1)
        return true;
    RunCaseInChild({});
    return false;
}

} // namespace peertest
