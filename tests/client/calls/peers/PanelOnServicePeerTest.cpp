// The call panel over the real user agent service and core, against Kamailio and sipp on 127.0.0.1:
// the delegate's notifications reach the panel through the notification centre, the panel reads
// the service's own calls, and its buttons act on them. An incoming call answered from the panel,
// an outgoing one ended from it, and one blind-transferred from the transfer sheet. The main window's
// search area calls through the same service: a typed number and Return, a result row's audio button
// and a number of its pop-over each reach the answering sipp.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <algorithm>
#include <any>
#include <string>
#include <vector>

#include "../../../peers/Kamailio.h"
#include "../../../peers/Sipp.h"
#include "../../../sigctl/FixedNetworkAdaptor.h"
#include "Client/Calls/CallController.h"
#include "Client/Calls/CallsEnvironment.h"
#include "Client/Calls/Transfer.h"
#include "../../contactsui/SearchTestSupport.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "Client/view/headless/HeadlessViews.h"
#include "external/mediaengine/ExternalMedia.h"
#include "manager/config/ConfigParameters.h"
#include "manager/config/ConfigurationManager.h"
#include "manager/network/NetworkManager.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/Endpoint/Endpoint.h"
#include "useragent/Endpoint/UserAgentFactory.h"

namespace {

using Client::Calls::CallController;

std::string Scenario(const char* folder, const char* name)
{
    return std::string(ORSAVEL_SOURCE_DIR) + "/tests/" + folder + "/" + name;
}

// The core, the service and the interface's main thread, started once for the suite.
struct World {
    std::string home;
    peertest::Kamailio kamailio;
    Client::RunLoop loop;
    Client::NotificationCenter center;
    Client::CallPartyAccess parties;
    std::unique_ptr<Client::WJUserAgentDelegate> delegate;
    std::unique_ptr<UserAgent> agent;
    std::string missing, failure;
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
        if (!peertest::Kamailio::Installed() || !peertest::Sipp::Installed()) {
            w.missing = "kamailio or sipp is not installed";
            return;
        }
        char pattern[] = "/tmp/orsavel-panel-XXXXXX";
        w.home = mkdtemp(pattern) != nullptr ? pattern : "";
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::string folder = w.home + "/" + name;
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            setenv(name, folder.c_str(), 1);
        }
        // The service's own call server configuration.
        w.kamailio.configFile = "../../../useragent/peers/service-kamailio.cfg";
        if (!w.kamailio.Start({{"alice", "s3cret"}, {"bob", "bobpw"}, {"carol", "carolpw"}, {"20001", "20001pw"}})) {
            w.failure = "kamailio did not start: " + w.kamailio.Log();
            return;
        }
        for (const char* name : {"kCallIncoming", "kCallEstablished", "kCallOnHold", "kCallEnded", "kLoginSuccess",
                                 "kUserAgentDidInitialize"})
            w.observers.emplace_back(w.center, w.center.addObserver(name, [&w, name](const Client::Notification& n) {
                w.heard.push_back(name);
                if (const auto* call = std::any_cast<WJCallRef>(&n.object))
                    w.lastCall = *call;
            }));
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(
            std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(0);
        CEndpoint::Instance()->SetEngineSetup([](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNull);
        });
        w.delegate = std::make_unique<Client::WJUserAgentDelegate>(w.center, w.parties);
        w.agent = UserAgentFactory::createUserAgent(w.loop, {});
        w.agent->setDelegate(w.delegate.get());
        w.agent->initialize();
        if (!Heard("kUserAgentDidInitialize", 0, 60)) {
            w.failure = "the core did not start";
            return;
        }
        Config::CConfigurationManager::Instance()->SetParameter(Config::eDefaultSipPort, w.kamailio.port);
        auto account = std::make_shared<WJAccount>();
        account->setExtension("alice");
        account->setPassword("s3cret");
        account->setSipDomain("127.0.0.1");
        account->setSipProxy("127.0.0.1");
        account->setSipTransport(0);
        w.agent->setAccount(account);
        const size_t from = w.heard.size();
        if (!w.agent->selectNextSIPServer()) {
            w.failure = "no call server to select";
            return;
        }
        w.agent->connect();
        if (!Heard("kLoginSuccess", from, 30))
            w.failure = "the login did not succeed: " + w.kamailio.Log();
    }
    static void TearDownTestSuite()
    {
        World& w = *g_World;
        if (w.agent) {
            w.agent->terminate();
            w.loop.runPending();
            w.agent.reset();
        }
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
        w.kamailio.Stop();
        w.observers.clear();
        std::error_code ignored;
        if (!w.home.empty())
            std::filesystem::remove_all(w.home, ignored);
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!g_World->missing.empty())
            GTEST_SKIP() << g_World->missing;
        ASSERT_TRUE(g_World->failure.empty()) << g_World->failure;
        env.center = &W().center;
        env.loop = &W().loop;
        env.agent = W().agent.get();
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
                              "127.0.0.1:" + std::to_string(W().kamailio.port)}));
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
    peertest::Sipp registering;
    registering.calls = 1;
    ASSERT_TRUE(registering.Start({"-sf", Scenario("msm/peers", "register-contact.xml"), "-s", user, "-au", user, "-ap",
                                   user + "pw", "-key", "contact_port", std::to_string(answering.port),
                                   "127.0.0.1:" + std::to_string(g_World->kamailio.port)}));
    ASSERT_EQ(registering.Wait(10000), 0) << registering.Log();
}

TEST_F(PanelOnService, AnOutgoingCallEndedFromThePanel)
{
    peertest::Sipp answerer;
    answerer.calls = 1;
    ASSERT_TRUE(answerer.Start({"-sf", Scenario("signal/peers", "call-uas.xml")}));
    Register("bob", answerer);
    const size_t from = W().heard.size();
    W().agent->placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("bob", ""), false);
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
    W().agent->placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("carol", ""), false);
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

// Each of the search area's calls reaches sipp as an INVITE for the number (five digits: an
// extension, which the dialling rules leave as it is), and is ended from here.
TEST_F(PanelOnService, TheSearchAreaCallsTheNumberOfTheFieldARowAndThePopover)
{
    peertest::Sipp answerer;
    answerer.calls = 3;
    ASSERT_TRUE(answerer.Start({"-sf", Scenario("signal/peers", "call-uas.xml")}));
    Register("20001", answerer);
    SearchTest::SearchBench bench(views, W().agent.get());
    bench.window->show();
    auto callEnds = [&](const char* what, size_t from) {
        ASSERT_TRUE(Heard("kCallEstablished", from)) << what << "\n" << answerer.Log();
        ASSERT_TRUE(W().lastCall && W().lastCall->remoteAddress());
        EXPECT_EQ(W().lastCall->remoteAddress()->extension(), "20001") << what;
        W().agent->endCall(W().lastCall);
        ASSERT_TRUE(Heard("kCallEnded", from)) << what << "\n" << answerer.Log();
    };

    size_t from = W().heard.size();
    bench.Field().typeText("20001");
    bench.window->makeFirstResponder(bench.Field());
    bench.window->sendKey(Client::View::Key::Return);
    callEnds("the field", from);

    // A directory result's audio button, shown by the pointer over its row.
    bench.Field().typeText("Dana");
    auto dana = std::make_shared<SearchTest::PlainContact>("Dana", std::vector<std::string>{"20001"});
    bench.last->find(1, {dana});
    Client::SearchContactsCellView* cell = bench.panel->resultList().contactCell(2);
    ASSERT_NE(cell, nullptr);
    bench.panel->resultList().list().rows()[2]->pointerEnter();
    from = W().heard.size();
    cell->audioCallButton()->click();
    callEnds("the row", from);
    EXPECT_EQ(bench.Field().text(), "");

    // The second number of a contact's pop-over.
    bench.Field().typeText("Eve");
    auto eve = std::make_shared<SearchTest::PlainContact>("Eve", std::vector<std::string>{"555", "20001"});
    bench.last->find(1, {eve});
    bench.panel->resultList().list().rows()[2]->pointerEnter();
    bench.panel->resultList().contactCell(2)->moreButton()->click();
    Client::ContactListPopover* pop = bench.panel->resultList().contactListPopover();
    ASSERT_NE(pop, nullptr);
    // The pop-over opens in keyboard mode; the pointer counts again once the table hands back.
    bench.Settle();
    Client::View::IRow& second = *pop->table().list().rows()[1];
    second.pointerEnter();
    from = W().heard.size();
    dynamic_cast<Client::View::IButton*>(second.findByAccessibleName("Audio call"))->click();
    callEnds("the pop-over", from);
    EXPECT_FALSE(pop->isShown());
    EXPECT_EQ(answerer.Wait(10000), 0) << answerer.Log();
}

} // namespace
