// The program among a desktop's habits (desktop.py): through scripts/run on the demo's Kamailio and
// sipp echo, under Xvfb with openbox at 1366x768, the Help menu's page and the About box, the volume
// popover closed by a click on the main window, closing the main window during a call and idle, the
// recent calls' outcomes, details and columns, and a settings folder copied with modes 0644;
// screenshots and audits in the build folder
// (desktop-habits/).

#include "../support/ProgramDriver.h"

namespace {

using ClientTest::ExpectProgramDriverPasses;

TEST(DesktopHabits, HelpAboutVolumeClosingAndCopiedSettingsAt1366x768)
{
    const std::string out = std::string(ORSAVEL_BUILD_DIR) + "/desktop-habits";
    ExpectProgramDriverPasses("tests/client/desktop/desktop.py", {out}, "not root, or no network namespace may be made here",
                              "screenshots and audits in " + out);
}

} // namespace
