// One call's panel on a real X server with the accessibility bus (call_panel_check.py): controls by
// their accessible names inside the window and drawn, the red quality indicator on the screenshot,
// Hold by its accessible action, Mute, Tab, the volume slider and Escape by keys.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

TEST(CallPanelScreen, ControlsPictureAndKeysOnXvfb)
{
    const std::string command = std::string("/usr/bin/python3 '") + ORSAVEL_SOURCE_DIR +
                                "/tests/client/calls/screen/call_panel_check.py' '" + ORSAVEL_SHOT_PATH + "' '" +
                                ORSAVEL_SOURCE_DIR + "/Client/resources'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
