// The main window over the real user agent service and core, against Kamailio's registrar and
// presence server (presence, presence_xml, presence_mwi) and sipp on 127.0.0.1, in the standard
// mode (the server refuses the feature-status package): the voice-message button shows the count
// of new messages of an unsolicited summary and, with a message-waiting server configured, of the
// summary the subscription brings.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../../peers/ChildProcess.h"
#include "../../../peers/Sipp.h"
#include "../../calls/peers/ServiceOnCallServer.h"
#include "Client/app/MainController.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/UserDefaults.h"
#include "Client/view/headless/HeadlessViews.h"
#include "manager/config/ConfigParameters.h"
#include "manager/config/ConfigurationManager.h"

namespace {

using namespace Client;

std::string Replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [marker, value] : values)
        for (size_t at; (at = text.find(marker)) != std::string::npos;)
            text.replace(at, marker.size(), value);
    return text;
}

struct World {
    peertest::ServiceOnCallServer service;
};
World* g_World = nullptr;

class MessagesAndBuddies : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        peertest::ServiceOnCallServer& s = g_World->service;
        s.core.kamailio.tables = {"presentity", "active_watchers", "watchers", "xcap"};
        s.Start("orsavel-messages", "presence-kamailio.cfg", {{"alice", "s3cret"}, {"bob", "bobpw"}},
                {"kUserAgentDidInitialize", "kLoginSuccess", "kUserLogoffSuccessful", "kMessagesWaiting"}, false);
    }
    static void TearDownTestSuite()
    {
        g_World->service.Stop(!::testing::UnitTest::GetInstance()->Passed());
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!Service().core.missing.empty())
            GTEST_SKIP() << Service().core.missing;
        ASSERT_TRUE(Service().core.failure.empty()) << Service().core.failure;
        MainController::Environment e;
        e.views = &views;
        e.center = &Service().center;
        e.preferences = &defaults;
        e.texts = &texts;
        e.userAgent = Service().core.agent.get();
        main = std::make_unique<MainController>(std::move(e));
        main->showWindow();
    }
    void TearDown() override { main.reset(); }

    static peertest::ServiceOnCallServer& Service() { return g_World->service; }
    static Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }
    static int Port() { return Service().core.kamailio.port; }

    void LogIn()
    {
        const size_t from = Service().heard.size();
        ASSERT_TRUE(Service().core.LogInAlice([from] { return Service().Heard("kLoginSuccess", from, 30); }))
            << Service().core.failure;
    }
    void LogOff()
    {
        const size_t from = Service().heard.size();
        Service().core.agent->userDisconnect();
        ASSERT_TRUE(Service().Heard("kUserLogoffSuccessful", from, 30));
    }
    // sipp once with a scenario of this folder, its markers replaced.
    void RunSipp(const char* scenario, const std::vector<std::pair<std::string, std::string>>& values,
                 std::vector<std::string> arguments = {})
    {
        const std::string file = Service().core.home + "/" + scenario;
        std::ofstream(file) << Replaced(peertest::ReadFile(std::string(ORSAVEL_TEST_DIR) + "/" + scenario), values);
        peertest::Sipp sipp;
        sipp.calls = 1;
        arguments.insert(arguments.begin(), {"-sf", file});
        arguments.push_back("127.0.0.1:" + std::to_string(Port()));
        ASSERT_TRUE(sipp.Start(arguments));
        ASSERT_EQ(sipp.Wait(20000), 0) << sipp.Log();
    }
    void PublishSummary(const std::string& user, const std::string& summary)
    {
        RunSipp("publish.xml", {{"@USER@", user},
                                {"@EVENT@", "message-summary"},
                                {"@TYPE@", "application/simple-message-summary"},
                                {"@BODY@", summary}});
    }
    View::IButton& VoiceMessages() { return *main->layout().voiceMessages; }

    View::HeadlessViewFactory views;
    Localizer texts{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources", "en"};
    UserDefaults defaults{""};
    std::unique_ptr<MainController> main;
};

// Without a message-waiting server nothing is subscribed; the mail server's unsolicited summary is
// heard all the same. With one configured, the subscription's summary brings the count.
TEST_F(MessagesAndBuddies, TheVoiceMessageButtonShowsTheCountOfNewMessages)
{
    LogIn();
    size_t from = Service().heard.size();
    RunSipp("unsolicited-summary.xml", {}, {"-s", "alice"});
    ASSERT_TRUE(Service().Heard("kMessagesWaiting", from));
    EXPECT_EQ(VoiceMessages().imageName(), "voicemail_On");
    EXPECT_EQ(VoiceMessages().title(), "3");
    EXPECT_EQ(VoiceMessages().toolTip(), "3 new voice messages");
    EXPECT_EQ(Service().core.kamailio.Log().find("SUBSCRIBE-SEEN event=message-summary"), std::string::npos);
    LogOff();

    Configuration().SetParameter(Config::eMessageWaitingIndServerList,
                                 Utils::CStringW(std::wstring(L"127.0.0.1:" + std::to_wstring(Port())).c_str()));
    LogIn();
    ASSERT_TRUE(Service().Poll([] {
        return Service().core.kamailio.Log().find("SUBSCRIBE-SEEN event=message-summary") != std::string::npos;
    }));
    from = Service().heard.size();
    PublishSummary("alice", "Messages-Waiting: yes\r\nMessage-Account: sip:alice@127.0.0.1\r\nVoice-Message: 2/0 (0/0)\r\n");
    ASSERT_TRUE(Service().Poll([&] { return VoiceMessages().title() == "2"; }, 20)) << Service().core.kamailio.Log();
    EXPECT_EQ(VoiceMessages().toolTip(), "2 new voice messages");
    PublishSummary("alice", "Messages-Waiting: no\r\nMessage-Account: sip:alice@127.0.0.1\r\nVoice-Message: 0/2 (0/0)\r\n");
    ASSERT_TRUE(Service().Poll([&] { return VoiceMessages().imageName() == "voicemail_Off"; }, 20));
    EXPECT_EQ(VoiceMessages().title(), "");
    LogOff();
}

} // namespace
