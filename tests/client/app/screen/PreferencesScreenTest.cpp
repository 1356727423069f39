// The preferences window on a real X server with the accessibility bus (preferences_check.py): the
// toolbar's items and the General pane's controls by their accessible names, drawn on the
// screenshot, a status message typed by keys and stored as the field is left.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

TEST(PreferencesScreen, ControlsAndTypedMessageOnXvfb)
{
    const std::string command = std::string("/usr/bin/python3 '") + ORSAVEL_SOURCE_DIR +
                                "/tests/client/app/screen/preferences_check.py' '" + ORSAVEL_PREFS_SHOT_PATH + "' '" +
                                ORSAVEL_SOURCE_DIR + "/Client/resources'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
