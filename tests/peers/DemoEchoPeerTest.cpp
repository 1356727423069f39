// The demo's echo (scripts/demo/echo.xml, the number 2000 of scripts/run) against a caller that
// checks each answer (sipp/demo/echo-uac.xml): the call, a hold by re-INVITE, UPDATEs setting the
// call inactive and back, a blind REFER refused 603 (so a transfer of the echo fails and says so), one
// joining a conference taken with its NOTIFYs, the BYE; two such calls one after the other, as the
// echo serves every call the same way. The demo's line server (scripts/demo/lines.xml)
// behind the demo's Kamailio (scripts/demo/kamailio.cfg) against a phone played by sipp: a line
// reservation ends with 484 once the call dialled in its dialog has come, and the call to the echo
// goes on; a reservation given up is cancelled. That call server answers a phone's subscriptions to
// its own address itself.

#include <gtest/gtest.h>

#include <string>

#include "Kamailio.h"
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

TEST(DemoLines, EndTheReservationOnceTheCallHasComeAndTakeACancel)
{
    if (!peertest::Sipp::Installed() || !peertest::Kamailio::Installed())
        GTEST_SKIP() << "sipp or kamailio is not installed";
    const std::string demo = std::string(ORSAVEL_SOURCE_DIR) + "/scripts/demo/";
    peertest::Sipp echo, lines;
    echo.timeout = lines.timeout = "120s";
    ASSERT_TRUE(echo.Start({"-sf", demo + "echo.xml"})) << echo.Log();
    ASSERT_TRUE(lines.Start({"-sf", demo + "lines.xml"})) << lines.Log();
    peertest::Kamailio kamailio;
    kamailio.configFile = "../../scripts/demo/kamailio.cfg";
    kamailio.tables = {"presentity", "active_watchers", "watchers", "xcap"};
    // The demo's database is SQLite; the test server's users are in db_text.
    kamailio.markers = {{"db_sqlite.so", "db_text.so"},
                        {"@REALM@", "orsavel.demo"},
                        {"@FEATURES@", "127.0.0.1:9"},
                        {"@LINES@", "127.0.0.1:" + std::to_string(lines.port)},
                        {"@ECHO@", "127.0.0.1:" + std::to_string(echo.port)}};
    ASSERT_TRUE(kamailio.Start({{"1001", "secret"}})) << kamailio.Log();
    for (const char* scenario : {"lines-uac.xml", "lines-uac.xml", "lines-cancel-uac.xml"}) {
        SCOPED_TRACE(scenario);
        peertest::Sipp phone;
        phone.calls = 1;
        ASSERT_TRUE(phone.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/sipp/demo/" + scenario,
                                 "127.0.0.1:" + std::to_string(kamailio.port)}))
            << phone.Log();
        EXPECT_EQ(phone.Wait(30000), 0) << phone.Log() << lines.Log() << kamailio.Log();
    }
    // The line server took every message of every call as its scenario has it.
    EXPECT_EQ(lines.Log().find("Aborting call"), std::string::npos) << lines.Log();
}

// The demo's call server answers a phone's subscriptions to its own address itself (sipp/demo/
// self-subscribe-uac.xml): presence served, the packages nothing serves refused 489, none relayed.
TEST(DemoServer, AnswersAPhonesSubscriptionsToItsOwnAddress)
{
    if (!peertest::Sipp::Installed() || !peertest::Kamailio::Installed())
        GTEST_SKIP() << "sipp or kamailio is not installed";
    peertest::Kamailio kamailio;
    kamailio.configFile = "../../scripts/demo/kamailio.cfg";
    kamailio.tables = {"presentity", "active_watchers", "watchers", "xcap"};
    kamailio.markers = {{"db_sqlite.so", "db_text.so"},
                        {"@REALM@", "orsavel.demo"},
                        {"@FEATURES@", "127.0.0.1:9"},
                        {"@LINES@", "127.0.0.1:9"},
                        {"@ECHO@", "127.0.0.1:9"}};
    ASSERT_TRUE(kamailio.Start({{"1001", "secret"}})) << kamailio.Log();
    peertest::Sipp phone;
    phone.calls = 1;
    ASSERT_TRUE(phone.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/sipp/demo/self-subscribe-uac.xml",
                             "127.0.0.1:" + std::to_string(kamailio.port)}))
        << phone.Log();
    EXPECT_EQ(phone.Wait(30000), 0) << phone.Log() << kamailio.Log();
}

} // namespace
