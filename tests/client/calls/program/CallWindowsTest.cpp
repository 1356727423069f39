// The call windows of the real program against peers of its own (call_windows.py): through
// scripts/run on this build folder, under Xvfb at 1366x768 with openbox and the accessibility bus,
// in a network namespace of its own (as root, else skipped). Each table of the driver is one case,
// all of them in one program start: the focus after the controls that go, the refusals before and
// after the answer, the re-INVITEs refused, a failed transfer said in words and a call a REFER made
// naming who sent it, and the quit by Ctrl+Q and by SIGTERM.

#include "../../support/ProgramDriver.h"

namespace {

using ClientTest::ExpectProgramDriverPasses;

TEST(CallWindows, FocusRefusalsReInvitesAndQuit)
{
    const std::string out = std::string(ORSAVEL_BUILD_DIR) + "/call-windows";
    ExpectProgramDriverPasses("tests/client/calls/program/call_windows.py", {out},
                              "not root, or no network namespace may be made here", "the alerts' screenshots are in " + out);
}

} // namespace
