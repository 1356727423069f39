// The UI walk (walk.py): every window and sheet of the program through scripts/run on the demo's
// Kamailio and sipp echo, under Xvfb with openbox at 1366x768 and at 1920x1080, checked from the
// program's widget audit and from the screenshots it saves in the build folder (ui-walk/); and the
// checks themselves, each finding the one fault of a made-up window (ui_checks.py --self-test).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

int RunCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Walk(const std::string& size)
{
    const std::string script = std::string(ORSAVEL_SOURCE_DIR) + "/tests/client/walk/walk.py";
    const std::string out = std::string(ORSAVEL_BUILD_DIR) + "/ui-walk/" + size;
    const int code = RunCommand("/usr/bin/python3 '" + script + "' '" + ORSAVEL_SOURCE_DIR + "' '" + ORSAVEL_BUILD_DIR + "' '" +
                         out + "' " + size);
    if (code == 77)
        GTEST_SKIP() << "not root, or no network namespace may be made here";
    EXPECT_EQ(code, 0) << "screenshots and audits in " << out;
}

TEST(UiWalk, ChecksFindEachFault)
{
    EXPECT_EQ(RunCommand(std::string("/usr/bin/python3 '") + ORSAVEL_SOURCE_DIR + "/tests/client/walk/ui_checks.py' --self-test"), 0);
}

TEST(UiWalk, EveryWindowAt1366x768) { Walk("1366x768"); }

TEST(UiWalk, EveryWindowAt1920x1080) { Walk("1920x1080"); }

} // namespace
