// Calls that last, reach what was typed and show their state as it is (call_states.py): the real
// program through scripts/run on this build folder, under Xvfb at 1366x768 with openbox and the
// accessibility bus, in a network namespace of its own (as root, else skipped), against the demo's
// Kamailio and line server, sipp answerers and a sipp caller of its own, baresip, and a line server of
// its own for the reservations' ends. All tables in one program start.

#include "../../support/ProgramDriver.h"

namespace {

using ClientTest::ExpectProgramDriverPasses;

TEST(CallStates, LastingTypedRefusedRingingRejectedHeldAndReservationsEnded)
{
    const std::string out = std::string(ORSAVEL_BUILD_DIR) + "/call-states";
    ExpectProgramDriverPasses("tests/client/calls/states/call_states.py", {out},
                              "not root, or no network namespace may be made here", "the screenshots are in " + out);
}

} // namespace
