// The demo's echo (scripts/demo/echo.xml, the number 2000 of scripts/run) against a caller that
// checks each answer (sipp/demo/echo-uac.xml): the call, a hold by re-INVITE, UPDATEs setting the
// call inactive and back, a blind REFER with its NOTIFYs, the BYE; two such calls one after the
// other, as the echo serves every call the same way.

#include <gtest/gtest.h>

#include <string>

#include "Sipp.h"

namespace {

TEST(DemoEcho, AnswersTheCallItsReInviteUpdatesReferAndBye)
{
    if (!peertest::Sipp::Installed())
        GTEST_SKIP() << "sipp is not installed";
    peertest::Sipp echo;
    echo.timeout = "120s";
    ASSERT_TRUE(echo.Start({"-sf", std::string(ORSAVEL_SOURCE_DIR) + "/scripts/demo/echo.xml"})) << echo.Log();
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        peertest::Sipp caller;
        caller.calls = 1;
        ASSERT_TRUE(caller.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/sipp/demo/echo-uac.xml",
                                  "127.0.0.1:" + std::to_string(echo.port)}))
            << caller.Log();
        EXPECT_EQ(caller.Wait(30000), 0) << caller.Log() << echo.Log();
    }
}

} // namespace
