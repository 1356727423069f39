// The shell's services from the service finder: one registration machine and one licence record,
// made on first request, and the machine as the call services' way to log in.

#include <gtest/gtest.h>

#include <filesystem>

#include "../../support/RoutedNamespace.h"
#include "Client/ShellServices.h"
#include "ScriptedUserAgent.h"

using namespace Client;

namespace {

TEST(ShellServices, TheFinderMakesTheMachineWithItsUserAgentAndTheCallServicesLogInThroughIt)
{
    // A dial request logs in only with an active network interface: the case runs where one is.
    if (!peertest::RoutedNetworkHere())
        return;
    char pattern[] = "/tmp/orsavel-finder-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    ShellTest::Journal journal;
    VirtualClock clock;
    RunLoop loop(clock);
    ServiceFinder::Setup setup;
    setup.defaultsPath = (dir / "userdefaults.xml").string();
    setup.resourceDir = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";
    ShellTest::ScriptedUserAgent* agent = nullptr;
    setup.userAgent = [&](ServiceFinder&) {
        auto ua = std::make_unique<ShellTest::ScriptedUserAgent>(journal);
        agent = ua.get();
        return ua;
    };
    addShellServices(setup, {&loop, nullptr});
    ServiceLocator locator(std::make_unique<ServiceFinder>(setup));

    StateMachine* machine = locator.stateMachine();
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine, locator.stateMachine());
    EXPECT_EQ(machine->userAgent(), locator.userAgent()); // asking for the machine made the user agent
    EXPECT_EQ(machine->currentState()->stateId(), RegistrationStateId::Init);
    ASSERT_NE(locator.eula(), nullptr);
    EXPECT_FALSE(locator.eula()->accepted());

    // A dial request while logged out, with a valid account: the machine hears the login request.
    auto account = std::make_shared<WJAccount>();
    account->setSipProxy("192.0.2.1");
    account->setExtension("4001");
    account->setPassword("pw");
    account->setSipDomain("example.test");
    agent->storedAccount = account;
    ASSERT_TRUE(machine->isNetworkAvailable());
    locator.callServiceInteractor().placeCallForPhoneNumber("5551234", "Ann");
    EXPECT_EQ(machine->currentState()->stateId(), RegistrationStateId::ServerSelection);
    ASSERT_TRUE(locator.callServiceInteractor().pendingCall().has_value());
    EXPECT_EQ(locator.callServiceInteractor().pendingCall()->number, "5551234");
    std::filesystem::remove_all(dir);
}

} // namespace
