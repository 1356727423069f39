// The UI walk (walk.py): every window and sheet of the program through scripts/run on the demo's
// Kamailio and sipp echo, under Xvfb with openbox at 1366x768 and at 1920x1080, checked from the
// program's widget audit, from what AT-SPI reads of the windows and from the screenshots it saves in
// the build folder (ui-walk/); and the checks themselves, each finding the one fault of a made-up
// window (ui_checks.py and screen_reader.py --self-test).

#include "../support/ProgramDriver.h"

namespace {

using ClientTest::ExpectProgramDriverPasses;

void Walk(const std::string& size)
{
    const std::string out = std::string(ORSAVEL_BUILD_DIR) + "/ui-walk/" + size;
    ExpectProgramDriverPasses("tests/client/walk/walk.py", {out, size}, "not root, or no network namespace may be made here",
                              "screenshots and audits in " + out);
}

TEST(UiWalk, ChecksFindEachFault)
{
    EXPECT_EQ(std::system((std::string("/usr/bin/python3 '") + ORSAVEL_SOURCE_DIR + "/tests/client/walk/ui_checks.py' --self-test").c_str()), 0);
    EXPECT_EQ(std::system((std::string("/usr/bin/python3 '") + ORSAVEL_SOURCE_DIR + "/tests/client/support/screen_reader.py' --self-test").c_str()), 0);
}

TEST(UiWalk, EveryWindowAt1366x768) { Walk("1366x768"); }

TEST(UiWalk, EveryWindowAt1920x1080) { Walk("1920x1080"); }

} // namespace
