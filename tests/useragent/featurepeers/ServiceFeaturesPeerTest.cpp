// The user agent service over the real endpoint, logged in at a Kamailio registrar whose call
// server is a sipp: its feature-status NOTIFYs (send-all-calls off and forwarding on at once, five
// seconds later send-all-calls on) become the catalogue's full and partial lists, the indicator
// list and the telecommuter's filtered groups; a feature call the call server leaves unanswered is
// reported with its identifier. The buttons come as the profile-server adaptor posts them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../peers/Sipp.h"
#include "../FeatureCallServer.h"
#include "../PeerWorldSupport.h"
#include "../peers/CoreOnCallServer.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "message/catalogue/Devices.h"
#include "useragent/Features/Feature.h"

namespace {

using ServiceTest::CRecordingDelegate;
using ServiceTest::CTestMainThread;
using Lines = std::vector<std::string>;

const std::string kScenarios = std::string(ORSAVEL_SOURCE_DIR) + "/tests/peers/sipp/registrar/";

struct World {
    std::string home;
    ServiceTest::FeatureCallServer servers;
    peertest::CoreOnCallServer core;
    CTestMainThread main;
    CRecordingDelegate delegate;
    std::unique_ptr<ServiceTest::CFileSink> log;
    std::string missing;
    std::string failure;
};

World* g_World = nullptr;

// A group's features as "fnu=state", in the catalogue's order.
std::string Group(UserAgent& agent, int group)
{
    std::string text;
    for (const FeatureRef& feature : agent.getFeaturesForType(group))
        text += (text.empty() ? "" : " ") + feature->fnu() + "=" + std::to_string(feature->state());
    return text;
}

FeatureRef Find(UserAgent& agent, int group, const std::string& fnu)
{
    for (const FeatureRef& feature : agent.getFeaturesForType(group))
        if (feature->fnu() == fnu)
            return feature;
    return nullptr;
}

class ServiceFeatures : public ServiceTest::CPeerSuite<ServiceFeatures> {
public:
    static World& W() { return *g_World; }

protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        if (!peertest::Registrar::Installed() || !peertest::Sipp::Installed()) {
            w.missing = "kamailio, its SQLite module, sqlite3 or sipp is not installed";
            return;
        }
        w.home = ServiceTest::MakePrivateHome("orsavel-features");
        w.failure = w.servers.Start(kScenarios + "feature-status-uas.xml", kScenarios + "feature-call-uas.xml",
                                    {{"alice", "s3cret"}});
        if (!w.failure.empty())
            return;
        w.log = std::make_unique<ServiceTest::CFileSink>(w.home + "/core.log");
        ServiceTest::LogEverythingTo(*w.log);
        // The interface takes every callback, the optional ones too.
        w.delegate.respondsToAll = true;
        w.core.home = w.home;
        if (!w.core.StartAgent(w.main, &w.delegate, [&] {
                return w.main.RunUntil([&] { return Count("userAgentDidInitialize") > 0; }, std::chrono::seconds(60));
            })) {
            w.failure = w.core.failure;
            return;
        }
        w.servers.ConfigureLogin();
        Agent().setAccount(ServiceTest::AliceAccount("s3cret"));
        if (!Agent().selectNextSIPServer())
            w.failure = "no SIP server selected";
    }
    static void TearDownTestSuite()
    {
        World& w = *g_World;
        // The core's stop removes the home unless a test failed.
        w.core.Stop([&] { w.main.RunPending(); }, ::testing::UnitTest::GetInstance()->Failed());
        w.servers.Stop();
        if (w.log)
            Utils::CLogger::Instance().RemoveAdaptor(w.log.get());
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!g_World->missing.empty())
            GTEST_SKIP() << g_World->missing;
        ASSERT_TRUE(g_World->failure.empty()) << g_World->failure;
        g_World->delegate.ignored = {"videoSupportChanged", "voiceMailNumberChanged"};
    }

    static UserAgent& Agent() { return *g_World->core.agent; }
    // Runs the main loop until the group reads as awaited, each change told by a list update.
    ::testing::AssertionResult GroupBecomes(int group, const std::string& awaited, int seconds = 20)
    {
        if (W().main.RunUntil([&] { return Group(Agent(), group) == awaited; }, std::chrono::seconds(seconds)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "group " << group << " is \"" << Group(Agent(), group)
                                             << "\", not \"" << awaited << "\"\n"
                                             << W().servers.statusServer.Log();
    }
};

// States: 0 on, 1 off. Groups: 0 standalone, 1 active call, 3 call initiation, 4 the indicators on.
TEST_F(ServiceFeatures, TheCallServersNotificationsBecomeTheListsOfTheCatalogue)
{
    size_t from = Mark();
    Agent().connect();
    ASSERT_TRUE(Hears("userLoginSuccess", from, 30)) << W().servers.registrar.Log();
    // The first NOTIFY confirms the feature set the SUBSCRIBE's answer announced.
    ASSERT_TRUE(Hears("featuresAvailable", from)) << W().servers.statusServer.Log();

    // The endpoint's buttons, as the profile-server adaptor posts them after the login.
    from = Mark();
    Msg::CCapabilitiesUpdatedEvent capabilities;
    capabilities.ztfFeatureButtons.Add(ServiceTest::FnuButton(L"sac", 1));
    capabilities.ztfFeatureButtons.Add(ServiceTest::FnuButton(L"call-forwarding-all", 2));
    capabilities.ztfFeatureButtons.Add(ServiceTest::FnuButton(L"call-park", 3));
    capabilities.ztfFeatureButtons.Add(ServiceTest::FnuButton(L"call-unpark", 4));
    CCoreMsgManager::Instance()->PutMessage(&capabilities, 0);

    // The full list holds every button with the state the first NOTIFY gave.
    ASSERT_TRUE(GroupBecomes(0, "sac=1 call-forwarding-all=0"));
    EXPECT_FALSE(Since(from, "featuresListUpdate").empty());
    EXPECT_EQ(Group(Agent(), 1), "call-park=1");
    EXPECT_EQ(Group(Agent(), 3), "call-unpark=1");
    EXPECT_EQ(Group(Agent(), 4), "call-forwarding-all=0");
    const FeatureRef forwarding = Find(Agent(), 0, "call-forwarding-all");
    ASSERT_NE(forwarding, nullptr);
    EXPECT_TRUE(forwarding->isIndicatorFeature());
    EXPECT_EQ(ServiceTest::N(GetAttributeValue(forwarding->record(), L"kelvane-zj-destination")), "567");

    // A telecommuter sees neither send-all-calls nor the park features: their calls would ring the
    // desk phone.
    Config::CConfigurationManager* configuration = Config::CConfigurationManager::Instance();
    const int mode = configuration->GetIntParameter(Config::eLoginMode, -1);
    configuration->SetParameter(Config::eLoginMode, 3);
    EXPECT_EQ(Group(Agent(), 0), "call-forwarding-all=0");
    EXPECT_EQ(Group(Agent(), 1), "");
    EXPECT_EQ(Group(Agent(), 3), "");
    configuration->SetParameter(Config::eLoginMode, mode);
    EXPECT_EQ(Group(Agent(), 1), "call-park=1");

    // The second NOTIFY switches send-all-calls on: a partial list, the others kept in place, and
    // send-all-calls joins the indicators.
    from = Mark();
    ASSERT_TRUE(GroupBecomes(4, "sac=0 call-forwarding-all=0", 20));
    EXPECT_FALSE(Since(from, "featuresListUpdate").empty());
    EXPECT_EQ(Group(Agent(), 0), "sac=0 call-forwarding-all=0");
    EXPECT_EQ(Group(Agent(), 1), "call-park=1");
    EXPECT_EQ(W().servers.statusServer.Wait(20000), 0) << W().servers.statusServer.Log();
}

TEST_F(ServiceFeatures, AnInvocationTheCallServerLeavesUnansweredIsReportedWithItsIdentifier)
{
    // Without the extension it asks for, the press goes nowhere.
    const FeatureRef unpark = Find(Agent(), 3, "call-unpark");
    ASSERT_NE(unpark, nullptr);
    size_t from = Mark();
    Agent().invokeFeature(unpark);
    EXPECT_EQ(Since(from, "cancelFeatureInvocation"), Lines{"cancelFeatureInvocation 'call-unpark'"});

    // Parking switches it on: the call server takes the feature call and never answers it.
    const FeatureRef park = Find(Agent(), 1, "call-park");
    ASSERT_NE(park, nullptr);
    from = Mark();
    Agent().invokeFeature(park);
    ASSERT_TRUE(Hears("featureInvokeFailure", from, 30)) << W().servers.callServer.Log();
    EXPECT_EQ(Since(from, "featureInvokeFailure"), Lines{"featureInvokeFailure 'call-park'"});
    EXPECT_EQ(W().servers.callServer.Wait(20000), 0) << W().servers.callServer.Log();
    EXPECT_TRUE(W().main.RunUntil([] { return Group(Agent(), 1) == "call-park=1"; }, std::chrono::seconds(10)))
        << Group(Agent(), 1);

    from = Mark();
    Agent().userDisconnect();
    EXPECT_TRUE(Hears("userLogoffSuccess", from));
}

} // namespace
