// The call panel over the real user agent service and core, against Kamailio and sipp on 127.0.0.1:
// the delegate's notifications reach the panel through the notification centre, the panel reads
// the service's own calls, and its buttons act on them. An incoming call answered from the panel,
// an outgoing one ended from it, and one blind-transferred from the transfer sheet.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <algorithm>
#include <any>
#include <string>
#include <vector>

#include "../../../useragent/peers/CoreOnCallServer.h"
#include "../../../peers/RegisterContact.h"
#include "Client/Calls/CallController.h"
#include "Client/Calls/CallsEnvironment.h"
#include "Client/Calls/Transfer.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "Client/view/headless/HeadlessViews.h"
#include "useragent/Calls/WJCall.h"

namespace {

using Client::Calls::CallController;

std::string Scenario(const char* folder, const char* name)
{
    return std::string(ORSAVEL_SOURCE_DIR) + "/tests/" + folder + "/" + name;
}

// The core, the service and the interface's main thread, started once for the suite.
struct World {
    peertest::CoreOnCallServer core;
    Client::RunLoop loop;
    Client::NotificationCenter center;
    Client::ContactCallParty parties;
    std::unique_ptr<Client::WJUserAgentDelegate> delegate;
    // The latest call of a call notification.
    WJCallRef lastCall;
    std::vector<std::string> heard;
    std::vector<Client::ObserverToken> observers;
};
World* g_World = nullptr;

class PanelOnService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        // The service's own call server configuration.
        if (!w.core.StartServer("orsavel-panel", "../../../useragent/peers/service-kamailio.cfg",
                                {{"alice", "s3cret"}, {"bob", "bobpw"}, {"carol", "carolpw"}}))
            return;
        for (const char* name : {"kCallIncoming", "kCallEstablished", "kCallOnHold", "kCallEnded", "kLoginSuccess",
                                 "kUserAgentDidInitialize"})
            w.observers.emplace_back(w.center, w.center.addObserver(name, [&w, name](const Client::Notification& n) {
                w.heard.push_back(name);
                if (const auto* call = std::any_cast<WJCallRef>(&n.object))
                    w.lastCall = *call;
            }));
        w.delegate = std::make_unique<Client::WJUserAgentDelegate>(w.center, w.parties);
        if (!w.core.StartAgent(w.loop, w.delegate.get(), [] { return Heard("kUserAgentDidInitialize", 0, 60); }))
            return;
        const size_t from = w.heard.size();
        if (!w.core.SelectAlice(0)) {
            w.core.failure = "no call server to select";
            return;
        }
        w.core.agent->connect();
        if (!Heard("kLoginSuccess", from, 30))
            w.core.failure = "the login did not succeed: " + w.core.kamailio.Log();
    }
    static void TearDownTestSuite()
    {
        World& w = *g_World;
        w.core.Stop([&] { w.loop.runPending(); }, false);
        w.observers.clear();
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!g_World->core.missing.empty())
            GTEST_SKIP() << g_World->core.missing;
        ASSERT_TRUE(g_World->core.failure.empty()) << g_World->core.failure;
        env.center = &W().center;
        env.loop = &W().loop;
        env.agent = W().core.agent.get();
        env.texts = &texts;
        env.views = &views;
        env.mainWindow = mainWindow.get();
        env.calls = &model;
        env.addressBook = &addressBook;
        env.directory = &directory;
    }
    static World& W() { return *g_World; }
    // Runs the main loop until the notification has come again since `from`.
    static bool Heard(const std::string& name, size_t from, double seconds = 20)
    {
        return W().loop.runUntil(
            [&] { return std::find(W().heard.begin() + long(std::min(from, W().heard.size())), W().heard.end(), name) !=
                         W().heard.end(); },
            seconds);
    }

    Client::Localizer texts{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources", "en"};
    Client::View::HeadlessViewFactory views;
    std::unique_ptr<Client::View::IWindow> mainWindow = views.makeWindow("Orsavel");
    Client::Calls::WJCallModel model;
    Client::Calls::AddressBookStandIn addressBook;
    Client::Calls::DirectoryStandIn directory;
    Client::Calls::CallsEnvironment env;
};

TEST_F(PanelOnService, AnIncomingCallAnsweredFromThePanel)
{
    peertest::Sipp caller;
    caller.calls = 1;
    const size_t from = W().heard.size();
    ASSERT_TRUE(caller.Start({"-sf", Scenario("signal/peers", "call-uac.xml"), "-s", "alice",
                              "127.0.0.1:" + std::to_string(W().core.kamailio.port)}));
    ASSERT_TRUE(Heard("kCallIncoming", from)) << caller.Log();
    CallController panel(W().lastCall, env);
    panel.awakeFromNib();
    mainWindow->addPanel(panel.view());
    mainWindow->show();
    const auto& l = panel.layout();
    EXPECT_FALSE(l.btAnswerCallWithAudio->isHidden());
    EXPECT_TRUE(l.btEndCall->isHidden());
    // The caller as the service recorded it.
    EXPECT_FALSE(panel.remoteAddress().empty());
    l.btAnswerCallWithAudio->click();
    ASSERT_TRUE(Heard("kCallEstablished", from)) << caller.Log();
    EXPECT_TRUE(l.btAnswerCallWithAudio->isHidden());
    EXPECT_FALSE(l.btEndCall->isHidden());
    EXPECT_TRUE(l.btEndCall->isEnabled());
    // sipp hangs up after its pause.
    ASSERT_TRUE(Heard("kCallEnded", from)) << caller.Log();
    panel.prepareForClose();
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
}

// A user of the call server whose calls reach the answering sipp.
void Register(const std::string& user, const peertest::Sipp& answering)
{
    std::string log;
    ASSERT_TRUE(peertest::RegisterContact(user, user + "pw", answering.port, g_World->core.kamailio.port, &log)) << log;
}

TEST_F(PanelOnService, AnOutgoingCallEndedFromThePanel)
{
    peertest::Sipp answerer;
    answerer.calls = 1;
    ASSERT_TRUE(answerer.Start({"-sf", Scenario("signal/peers", "call-uas.xml")}));
    Register("bob", answerer);
    const size_t from = W().heard.size();
    W().core.agent->placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("bob", ""), false);
    ASSERT_TRUE(Heard("kCallEstablished", from)) << answerer.Log();
    CallController panel(W().lastCall, env);
    panel.awakeFromNib();
    mainWindow->addPanel(panel.view());
    ASSERT_FALSE(panel.layout().btEndCall->isHidden());
    panel.layout().btEndCall->click();
    panel.layout().btEndCall->click(); // the second click of a double click: one BYE
    ASSERT_TRUE(Heard("kCallEnded", from)) << answerer.Log();
    panel.prepareForClose();
    EXPECT_EQ(answerer.Wait(10000), 0) << answerer.Log();
}

// "Other Number..." holds the call and opens the sheet; the number typed there is the REFER's target;
// the sheet closes when the transferred call ends.
TEST_F(PanelOnService, ATypedNumberBlindTransfersTheHeldCall)
{
    peertest::Sipp transferee;
    transferee.calls = 1;
    ASSERT_TRUE(transferee.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/xfer-blind-held.xml"}));
    Register("carol", transferee);
    const size_t from = W().heard.size();
    W().core.agent->placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("carol", ""), false);
    ASSERT_TRUE(Heard("kCallEstablished", from)) << transferee.Log();
    CallController panel(W().lastCall, env);
    panel.awakeFromNib();
    mainWindow->addPanel(panel.view());
    mainWindow->show();
    ASSERT_FALSE(panel.layout().btTransfer->isHidden());
    panel.layout().btTransfer->click();
    ASSERT_NE(panel.transferTargetInputWindowController(), nullptr);
    ASSERT_TRUE(Heard("kCallOnHold", from)) << transferee.Log();
    Client::Calls::TransferWindowController& sheet = *panel.transferTargetInputWindowController();
    EXPECT_TRUE(sheet.window().isShown());
    sheet.searchField().typeText("dave");
    sheet.window().sendKey(Client::View::Key::Return);
    ASSERT_TRUE(Heard("kCallEnded", from)) << transferee.Log();
    EXPECT_TRUE(panel.transferTargetInputWindowController() == nullptr ||
                !panel.transferTargetInputWindowController()->window().isShown());
    panel.prepareForClose();
    EXPECT_EQ(transferee.Wait(10000), 0) << transferee.Log();
    EXPECT_NE(transferee.Messages().find("REFER "), std::string::npos);
}

} // namespace
