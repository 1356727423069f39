// The favourites and recents tabs on a real X server with the accessibility bus (tabs_check.py):
// the lists drawn, Edit and Delete pressed through AT-SPI, undo and redo by Ctrl+Z and
// Ctrl+Shift+Z, the recents tab by Ctrl+2.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

TEST(TabsScreen, FavouritesUndoneByKeysAndRecentsShownOnXvfb)
{
    const std::string command = std::string("/usr/bin/python3 '") + ORSAVEL_SOURCE_DIR +
                                "/tests/client/favoritesrecents/screen/tabs_check.py' '" + ORSAVEL_TABS_SHOT_PATH +
                                "' '" + ORSAVEL_SOURCE_DIR + "/Client/resources'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
