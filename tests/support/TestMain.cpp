// The test programs' main: GoogleTest's, with the project's rules for a skipped case.
// - A program whose cases all passed but for some skipped ones ends with kSkipExitCode, which CTest
//   shows as skipped (SKIP_RETURN_CODE, cmake/GTestSuites.cmake) instead of passed.
// - Under ORSAVEL_CI=1 (.ci/run) a skip fails its case unless its reason is marked optional
//   (tests/support/Skip.h): CI has every package of scripts/packages.txt, root and network
//   namespaces, so a skip for one of those there would hide a test that never ran.
// - ORSAVEL_SKIPPED_LOG names a file to which each skipped case adds a line
//   "<program>.<suite> <suite>.<case>: <reason>" (scripts/test lists them at its end).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Skip.h"

namespace {

constexpr int kSkipExitCode = 77;

bool InCi()
{
    const char* ci = std::getenv("ORSAVEL_CI");
    return ci != nullptr && std::strcmp(ci, "1") == 0;
}

// The reasons given with the case's skips; a skip in the suite's set-up has its reason there.
std::string SkipReason(const testing::TestInfo& info)
{
    auto gather = [](const testing::TestResult& result) {
        std::string reason;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult& part = result.GetTestPartResult(i);
            if (!part.skipped() || part.message()[0] == '\0')
                continue;
            if (!reason.empty())
                reason += "; ";
            reason += part.message();
        }
        return reason;
    };
    std::string reason = gather(*info.result());
    if (reason.empty()) {
        if (const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite())
            reason = gather(suite->ad_hoc_test_result());
    }
    // One line: the reason may run over several.
    for (char& c : reason) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return reason;
}

bool Optional(const std::string& reason)
{
    return reason.rfind(orsaveltest::kOptionalSkip, 0) == 0;
}

// The CTest name of the case's suite: a parameterised suite's prefix and a typed suite's index go.
std::string CtestName(const std::string& program, const std::string& suite)
{
    std::string name = suite;
    if (const size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size())
        name = name.substr(slash + 1);
    if (const size_t slash = name.rfind('/'); slash != std::string::npos)
        name = name.substr(0, slash);
    return program + "." + name;
}

class SkipPolicy : public testing::EmptyTestEventListener {
public:
    explicit SkipPolicy(std::string program) : m_Program(std::move(program)), m_bCi(InCi()) {}

    void OnTestEnd(const testing::TestInfo& info) override
    {
        if (!info.result()->Skipped())
            return;
        const std::string reason = SkipReason(info);
        if (m_bCi && !Optional(reason)) {
            // Still inside the case: the failure is its own, and the printer after this shows it.
            ADD_FAILURE() << "skipped under ORSAVEL_CI=1, where what it needs must be there: "
                          << (reason.empty() ? "(no reason given)" : reason);
            return;
        }
        const char* log = std::getenv("ORSAVEL_SKIPPED_LOG");
        if (log == nullptr || *log == '\0')
            return;
        const std::string line = CtestName(m_Program, info.test_suite_name()) + " " + info.test_suite_name() + "." +
                                 info.name() + ": " + (reason.empty() ? "(no reason given)" : reason) + "\n";
        // One write of one line, appended: the programs that ctest runs at once share the file.
        const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }

private:
    std::string m_Program;
    bool m_bCi;
};

} // namespace

int main(int argc, char** argv)
{
    std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "test";
    if (const size_t slash = program.rfind('/'); slash != std::string::npos)
        program = program.substr(slash + 1);
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new SkipPolicy(program));
    const int result = RUN_ALL_TESTS();
    if (result == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return kSkipExitCode;
    return result;
}
