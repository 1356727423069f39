// The main window on a real X server with the accessibility bus (main_window_check.py): controls by
// their accessible names inside the window and drawn, the background's stops on the screenshot,
// the Window menu and typed digits by keys, Ctrl+Q.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

TEST(MainWindowScreen, ControlsGradientAndKeysOnXvfb)
{
    const std::string command = std::string("/usr/bin/python3 '") + ORSAVEL_SOURCE_DIR +
                                "/tests/client/app/screen/main_window_check.py' '" + ORSAVEL_SHOT_PATH + "' '" +
                                ORSAVEL_SOURCE_DIR + "/Client/resources'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
