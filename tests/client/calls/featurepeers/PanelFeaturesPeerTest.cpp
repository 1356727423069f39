// The call panel's Features menu over the real user agent service and core, logged in at a Kamailio
// registrar whose call server is a sipp: the feature-status NOTIFY gives park off, malicious call
// trace on and automatic callback on. A call from sipp through the registrar, once answered, shows
// the active call's features, each item checked by its state, and park chosen from the menu
// reaches the call server's second sipp as a feature call.

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "../../../peers/Sipp.h"
#include "../../../useragent/FeatureCallServer.h"
#include "../../../useragent/PeerWorldSupport.h"
#include "../../../useragent/peers/CoreOnCallServer.h"
#include "Client/Calls/CallController.h"
#include "Client/Calls/CallsEnvironment.h"
#include "Client/Calls/CallModelAccess.h"
#include "Client/FeatureMenus.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/platform/RunLoop.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "Client/view/headless/HeadlessViews.h"
#include "../../ServiceLoopSupport.h"
#include "../CallsTestSupport.h"
#include "manager/config/ConfigParameters.h"
#include "manager/config/ConfigurationManager.h"
#include "manager/message/CoreMsgManager.h"
#include "message/catalogue/Devices.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/Features/Feature.h"

namespace {

using Client::Calls::CallController;

const std::string kScenarios = std::string(ORSAVEL_SOURCE_DIR) + "/tests/peers/sipp/registrar/";

struct World {
    std::string home;
    ServiceTest::FeatureCallServer servers;
    peertest::CoreOnCallServer core;
    Client::RunLoop loop;
    Client::NotificationCenter center;
    Client::ContactCallParty parties;
    std::unique_ptr<Client::WJUserAgentDelegate> delegate;
    std::unique_ptr<ServiceTest::CFileSink> log;
    WJCallRef lastCall;
    std::vector<std::string> heard;
    std::vector<Client::ObserverToken> observers;
    std::string missing;
    std::string failure;
};
World* g_World = nullptr;

// A menu as "title=checked" per item, in its order; a disabled item is marked "(disabled)".
std::string Items(Client::View::IMenu* menu)
{
    if (menu == nullptr)
        return "no menu";
    std::string text;
    for (Client::View::IMenuItem* item : menu->items()) {
        text += (text.empty() ? "" : " ") + item->title() + "=" + (item->isChecked() ? "on" : "off");
        if (!item->isEnabled())
            text += "(disabled)";
    }
    return text;
}

Client::View::IMenuItem* Item(Client::View::IMenu* menu, const std::string& name)
{
    for (Client::View::IMenuItem* item : menu ? menu->items() : std::vector<Client::View::IMenuItem*>{})
        if (item->accessibleName() == name)
            return item;
    return nullptr;
}

class PanelFeatures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        if (!peertest::Registrar::Installed() || !peertest::Sipp::Installed()) {
            w.missing = "kamailio, its SQLite module, sqlite3 or sipp is not installed";
            return;
        }
        w.home = ServiceTest::MakePrivateHome("orsavel-panel-features");
        w.core.home = w.home;
        w.failure = w.servers.Start(std::string(ORSAVEL_TEST_DIR) + "/feature-status-call-uas.xml",
                                    kScenarios + "feature-call-uas.xml", {{"alice", "s3cret"}});
        if (!w.failure.empty())
            return;
        w.log = std::make_unique<ServiceTest::CFileSink>(w.home + "/core.log");
        ServiceTest::LogEverythingTo(*w.log);
        for (const char* name : {"kCallIncoming", "kCallEstablished", "kCallEnded", "kLoginSuccess",
                                 "kUserAgentDidInitialize", "kZTFFeaturesAvailable", "kFeatureButtonsUpdated",
                                 "kFeatureInvokeFailure"})
            w.observers.emplace_back(w.center, w.center.addObserver(name, [&w, name](const Client::Notification& n) {
                w.heard.push_back(name);
                if (const auto* call = std::any_cast<WJCallRef>(&n.object))
                    w.lastCall = *call;
            }));
        w.delegate = std::make_unique<Client::WJUserAgentDelegate>(w.center, w.parties);
        if (!w.core.StartAgent(w.loop, w.delegate.get(), [] { return Heard("kUserAgentDidInitialize", 0, 60); })) {
            w.failure = w.core.failure;
            return;
        }
        w.servers.ConfigureLogin();
        w.core.agent->setAccount(ServiceTest::AliceAccount("s3cret"));
        if (!w.core.agent->selectNextSIPServer()) {
            w.failure = "no SIP server selected";
            return;
        }
        w.core.agent->connect();
        if (!Heard("kLoginSuccess", 0, 30) || !Heard("kZTFFeaturesAvailable", 0, 20)) {
            w.failure = "no login with the feature set: " + w.servers.registrar.Log() + w.servers.statusServer.Log();
            return;
        }
        // The endpoint's buttons, as the profile-server adaptor posts them after the login.
        Msg::CCapabilitiesUpdatedEvent capabilities;
        capabilities.ztfFeatureButtons.Add(ServiceTest::FnuButton(L"call-park", 1));
        capabilities.ztfFeatureButtons.Add(ServiceTest::FnuButton(L"mct", 2));
        capabilities.ztfFeatureButtons.Add(ServiceTest::FnuButton(L"auto-callback", 3));
        CCoreMsgManager::Instance()->PutMessage(&capabilities, 0);
        const auto listed = [&] {
            return w.core.agent->getFeaturesForType(Client::kFeatureGroupActiveCall).size() == 2;
        };
        if (!w.loop.runUntil(listed, 20))
            w.failure = "the buttons did not reach the catalogue";
    }
    static void TearDownTestSuite()
    {
        World& w = *g_World;
        const bool failed = ::testing::UnitTest::GetInstance()->Failed();
        w.core.Stop([&] { w.loop.runPending(); }, failed);
        w.servers.Stop();
        if (w.log)
            Utils::CLogger::Instance().RemoveAdaptor(w.log.get());
        w.observers.clear();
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
        env.agent = W().core.agent.get();
        env.texts = &texts;
        env.views = &views;
        env.mainWindow = mainWindow.get();
        env.calls = &model;
        env.addressBook = &addressBook;
        env.directory = &directory;
        input = std::make_unique<Client::InputWindowController>(W().center, *W().core.agent, texts, views, *mainWindow);
        env.inputWindow = input.get();
    }
    static World& W() { return *g_World; }
    static bool Heard(const std::string& name, size_t from, double seconds = 20)
    {
        return ClientPeer::HeardSince(W().loop, W().heard, name, from, seconds);
    }

    Client::Localizer texts{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources", "en"};
    Client::View::HeadlessViewFactory views;
    std::unique_ptr<Client::View::IWindow> mainWindow = views.makeWindow("Orsavel");
    Client::Calls::WJCallModel model;
    CallsTest::RecordingAddressBook addressBook;
    CallsTest::RecordingDirectory directory;
    std::unique_ptr<Client::InputWindowController> input;
    Client::Calls::CallsEnvironment env;
};

// An incoming call, answered: the active call's group, the states as the NOTIFY gave them. Park
// chosen there is the feature call the call server sees; it leaves it unanswered, which
// the service reports. The user hangs up from the panel.
TEST_F(PanelFeatures, TheMenuShowsTheCallServersFeaturesAndInvokesTheChosenOne)
{
    peertest::Sipp caller;
    caller.calls = 1;
    caller.timeout = "120s";
    size_t from = W().heard.size();
    ASSERT_TRUE(caller.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/call-uac-stays.xml", "-s", "alice",
                              "127.0.0.1:" + std::to_string(W().servers.registrar.port)}));
    ASSERT_TRUE(Heard("kCallIncoming", from)) << caller.Log() << W().servers.registrar.Log();
    CallController panel(W().lastCall, env);
    panel.awakeFromNib();
    mainWindow->addPanel(panel.view());
    mainWindow->show();
    const auto& l = panel.layout();
    l.btAnswerCallWithAudio->click();
    ASSERT_TRUE(Heard("kCallEstablished", from)) << caller.Log();
    EXPECT_EQ(Items(l.featuresPopUpMenu->menu()), "call-park=off mct=on");
    EXPECT_FALSE(l.featuresPopUpMenu->isHidden());

    Client::View::IMenuItem* park = Item(l.featuresPopUpMenu->menu(), "call-park");
    ASSERT_NE(park, nullptr);
    from = W().heard.size();
    park->activate();
    // Park is off, so the press switches it on.
    EXPECT_TRUE(ClientPeer::PollUntil(W().loop, [] {
        const std::string toCallServer = W().servers.callServer.Messages();
        return toCallServer.find("kelvane-zj-fnu=call-park;kelvane-zj-action=on") != std::string::npos;
    }, 20)) << W().servers.callServer.Log() << W().servers.registrar.Log();
    EXPECT_TRUE(Heard("kFeatureInvokeFailure", from, 30)) << W().servers.callServer.Log();
    EXPECT_EQ(W().servers.callServer.Wait(20000), 0) << W().servers.callServer.Log();

    // The call itself went on, and ends from the panel.
    ASSERT_FALSE(l.btEndCall->isHidden());
    l.btEndCall->click();
    ASSERT_TRUE(Heard("kCallEnded", from)) << caller.Log();
    panel.prepareForClose();
    EXPECT_FALSE(l.featuresPopUpMenu->isEnabled());
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
}

} // namespace
