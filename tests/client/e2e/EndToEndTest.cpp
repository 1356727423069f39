// The whole program as a user has it, through scripts/run (e2e.py): licence, the demo's account
// set-up saved as it comes, a call to the echo held, resumed and ended, another transferred blindly,
// incoming calls, Ctrl+Q; as root in a network namespace of its own, else skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

TEST(EndToEnd, SignInCallTheEchoAndQuit)
{
    const std::string command = std::string("/usr/bin/python3 '") + ORSAVEL_SOURCE_DIR + "/tests/client/e2e/e2e.py' '" +
                                ORSAVEL_SOURCE_DIR + "' '" + ORSAVEL_BUILD_DIR + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "not root, or no link to route through";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
