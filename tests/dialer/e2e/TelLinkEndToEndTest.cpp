// A tel: link end to end. An account set-up stores alice's account at a Kamailio on 127.0.0.1 the
// way the application's set-up window does (the core's service in this process, in a private home),
// and the licence is accepted in the home's user defaults. Then the program itself starts headless
// (Qt's offscreen platform) on a private session bus with that home, signs in, and `orsavel-dial
// tel:1234` hands it the number: its call services place the call with the dialling rules, which
// make four digits an outside number (extensions have five by default) and put the outside line's 9
// in front, and Kamailio routes the INVITE to a sipp answerer registered as 91234.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "../../client/peers/PrivateBus.h"
#include "../../client/startup/SignedInHome.h"
#include "../../useragent/peers/CoreOnCallServer.h"
#include "../../peers/RegisterContact.h"
#include "../../support/RoutedNamespace.h"
#include "../peers/SpawnWithEnvironment.h"

namespace {

namespace fs = std::filesystem;

TEST(TelLink, ReachesTheCallServerAsAnInviteFromTheSignedInProgram)
{
    // The program signs in only with a routed address: the case runs in a namespace that has one.
    if (!peertest::RoutedNetworkHere())
        return;
    peertest::CoreOnCallServer core;
    if (!core.StartServer("orsavel-tellink", "../../useragent/peers/service-kamailio.cfg",
                          {{"alice", "s3cret"}, {"91234", "91234pw"}})) {
        if (!core.missing.empty())
            GTEST_SKIP() << core.missing;
        FAIL() << core.failure;
    }
    const std::string home = core.home;
    // The set-up window's work: the service takes the account and stores it in the home.
    std::string failure;
    ASSERT_TRUE(peertest::StoreSignedInHome(core, failure)) << failure;

    peertest::Sipp answerer;
    answerer.calls = 1;
    // It answers, then hangs up itself: the program quits without a call in progress.
    ASSERT_TRUE(answerer.Start({"-sf", std::string(ORSAVEL_SOURCE_DIR) + "/tests/msm/peers/call-uas-early-bye.xml"}));
    std::string registered;
    ASSERT_TRUE(peertest::RegisterContact("91234", "91234pw", answerer.port, core.kamailio.port, &registered))
        << registered;

    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    const Environment env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                          {"QT_QPA_PLATFORM", std::string("offscreen")},
                          {"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt}};
    const std::string out = home + "/orsavel.out", err = home + "/orsavel.err";
    const pid_t app = SpawnWithEnvironment({ORSAVEL_APP_PATH}, env, out, err);
    ASSERT_GT(app, 0);
    const std::string endpointLog = home + "/XDG_DATA_HOME/orsavel/logs/EndpointLog.txt";
    const bool signedIn = WaitFor(
        [&] { return peertest::ReadFile(endpointLog).find("Did Enter : LoggedInState") != std::string::npos; }, 60);
    EXPECT_TRUE(signedIn) << peertest::ReadFile(err) << core.kamailio.Log();
    // The helper's entry comes with the package: the program puts no copy into the data home.
    EXPECT_FALSE(std::filesystem::exists(home + "/XDG_DATA_HOME/applications")) << "a desktop entry was made";

    if (signedIn) {
        const std::string helperErr = home + "/helper.err";
        const pid_t helper = SpawnWithEnvironment({ORSAVEL_DIAL_PATH, "tel:1234"}, env, "", helperErr);
        EXPECT_GT(helper, 0) << "orsavel-dial could not be started: " << std::strerror(errno);
        std::string why;
        EXPECT_EQ(WaitExit(helper, 30, &why), 0) << why << "\n" << peertest::ReadFile(helperErr);
        EXPECT_TRUE(WaitFor([&] { return peertest::ReadFile(out).find("dial request: 1234\n") != std::string::npos; }, 30))
            << peertest::ReadFile(out);
        EXPECT_TRUE(WaitFor([&] { return answerer.Messages().find("INVITE sip:91234@") != std::string::npos; }, 30))
            << answerer.Log() << core.kamailio.Log();
        EXPECT_EQ(answerer.Wait(30000), 0) << answerer.Log();
        // The interface has let the call go: a quit now asks nothing.
        EXPECT_TRUE(WaitFor(
            [&] { return peertest::ReadFile(endpointLog).find("LineController Ended call") != std::string::npos; }, 30));
    }
    ::kill(app, SIGTERM);
    EXPECT_EQ(WaitExit(app), 0) << peertest::ReadFile(err);
    core.Stop([] {}, ::testing::Test::HasFailure());
}

} // namespace
