// The main window's status strip over the registration machine itself (a scripted user agent and
// network interfaces as the test sets them): the pop-up's items sign out and in, a sign-out with a
// call up asks first, and a window shown while the core waits for a network says there is none,
// then signs in when one comes and counts down to the retry when the server does not answer.

#include "AppFixture.h"

#include "../shell/ScriptedUserAgent.h"
#include "Client/RegistrationStateMachine.h"

namespace AppTest {
namespace {

constexpr const char* kAddress = "192.0.2.10";

class StatusPopUp : public AppFixture {
protected:
    void SetUp() override
    {
        makeMachine = [this](ServiceFinder& f) -> std::unique_ptr<StateMachine> {
            RegistrationStateMachine::Environment e;
            e.center = &f.notificationCenter();
            e.workspace = &workspace;
            e.loop = &loop;
            e.networkChecker = std::make_unique<ShellTest::FakeInterfaces>(interfaces);
            auto m = std::make_unique<RegistrationStateMachine>(f.userAgent(), std::move(e));
            real = m.get();
            return m;
        };
        AppFixture::SetUp();
    }
    void TearDown() override
    {
        AppFixture::TearDown();
        // The machine observes this fixture's workspace: it goes before the fixture's own members.
        locator.setServiceFinder(nullptr);
    }
    void Hear(const std::string& name, UserInfo info = {}) { center().post(Notification{name, {}, std::move(info)}); }
    void Run(double seconds) { loop.runUntil([] { return false; }, seconds); }
    std::string State() { return real->currentState()->name(); }
    View::StatusStripLayout Strip() { return app->mainController()->layout().connectionStatus; }
    std::string Message()
    {
        const View::StatusStripLayout s = Strip();
        return s.message->isHidden() ? "-" : s.message->title();
    }
    // The main window up and signed in, the journal forgotten.
    void SignedIn()
    {
        Start();
        agent->storedAccount = ValidAccount();
        center().post("kUserAgentDidInitialize");
        Run(0.02);
        ASSERT_EQ(State(), "LoggingInState");
        Hear("kLoginSuccess");
        ASSERT_EQ(State(), "LoggedInState");
        ASSERT_EQ(Strip().status->selectedIndex(), View::kOnlineItem);
        journal.clear();
    }

    NotificationCenter workspace;
    std::shared_ptr<std::vector<std::string>> interfaces =
        std::make_shared<std::vector<std::string>>(std::vector<std::string>{kAddress});
    RegistrationStateMachine* real = nullptr;
};

TEST_F(StatusPopUp, OfflineSignsOutAtTheMachineAndTheExtensionSignsInAgain)
{
    SignedIn();
    Strip().status->chooseItem(View::kOfflineItem);
    EXPECT_EQ(State(), "LoggingOffState");
    EXPECT_TRUE(Journaled("ua:userDisconnect"));
    Hear("kUserLogoffSuccessful");
    EXPECT_EQ(State(), "InitState");
    EXPECT_EQ(Strip().status->selectedIndex(), View::kOfflineItem);

    journal.clear();
    Strip().status->chooseItem(View::kOnlineItem);
    Run(0.02);
    EXPECT_EQ(State(), "LoggingInState");
    EXPECT_TRUE(Journaled("ua:connect"));
}

// With a call up the sign-out is asked first: Cancel keeps the line and shows it online again,
// "Sign out" logs off.
struct CallUpCase {
    const char* name;
    int answer;
    const char* state;
    const char* shown; // the pop-up's selected item
};

class StatusPopUpWithACall : public StatusPopUp, public ::testing::WithParamInterface<CallUpCase> {};

TEST_P(StatusPopUpWithACall, OfflineAsksFirst)
{
    SignedIn();
    agent->activeCalls = true;
    std::string asked;
    views.setAlertResponder([&](View::IAlert& alert) {
        asked = alert.messageText();
        alert.buttons()[size_t(GetParam().answer - View::IAlert::kFirstButtonResponse)]->click();
    });
    Strip().status->chooseItem(View::kOfflineItem);
    EXPECT_EQ(asked, "Are you sure you want to sign out?");
    EXPECT_EQ(State(), GetParam().state);
    EXPECT_EQ(Journaled("ua:userDisconnect"), std::string(GetParam().state) == "LoggingOffState");
    EXPECT_EQ(Strip().status->items()[size_t(Strip().status->selectedIndex())], GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Answers, StatusPopUpWithACall,
                         ::testing::Values(CallUpCase{"Cancel", View::IAlert::kFirstButtonResponse + 1, "LoggedInState", "Signed in as 1001"},
                                           CallUpCase{"SignOut", View::IAlert::kFirstButtonResponse, "LoggingOffState",
                                                      "Disconnecting..."}),
                         [](const ::testing::TestParamInfo<CallUpCase>& info) { return std::string(info.param.name); });

// The core starts only once there is a network: the window shown meanwhile says there is none
// instead of waiting; the route that comes signs in, and a server that does not answer is
// counted down to its retry.
TEST_F(StatusPopUp, WithoutANetworkTheWindowSaysSoAndSignsInWhenOneComes)
{
    agent->initialized = false;
    interfaces->clear();
    Start();
    agent->storedAccount = ValidAccount();
    center().post("kUserAgentDidLoadConfiguration");
    ASSERT_NE(app->mainController(), nullptr);
    EXPECT_EQ(State(), "NetworkUnavailableState");
    EXPECT_EQ(Message(), "No network connection.");
    EXPECT_FALSE(Strip().status->isEnabled());

    interfaces->push_back(kAddress);
    Run(2.1);
    EXPECT_EQ(State(), "LoggingInState");
    EXPECT_EQ(Strip().status->items().back(), "Connecting...");
    agent->initialized = true;
    center().post("kUserAgentDidInitialize");
    EXPECT_EQ(State(), "LoggingInState");

    Hear("kLoginFailed", {{"kUserLogiFailReason", 2u}});
    EXPECT_EQ(State(), "ServerSelectionState");
    EXPECT_EQ(Message(), "Retrying in 30s");
    Run(1.0);
    EXPECT_EQ(Message(), "Retrying in 29s");
}

// With a network the window waits for the core's start on "Signing in..." and asks nothing yet.
TEST_F(StatusPopUp, WithANetworkTheWindowWaitsForTheCore)
{
    agent->initialized = false;
    Start();
    agent->storedAccount = ValidAccount();
    center().post("kUserAgentDidLoadConfiguration");
    ASSERT_NE(app->mainController(), nullptr);
    EXPECT_EQ(State(), "InitState");
    EXPECT_EQ(Strip().status->items().back(), "Signing in...");
    EXPECT_FALSE(Journaled("note:kUserRequestToLogin"));
}

} // namespace
} // namespace AppTest
