// Signalling control with the real facade, adaptor and line library against the login tests'
// registrar (Kamailio with digest users from its table) and against sipp playing the registrar:
// the feature set served by a call server behind the registrar, and the registrar's answers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../peers/Registrar.h"
#include "../../peers/Sipp.h"
#include "../../sigctl/FixedNetworkAdaptor.h"
#include "../../support/CoreStartup.h"
#include "../MsmTestSupport.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "manager/config/ConfigDataAdaptor.h"
#include "manager/network/NetworkManager.h"

using MsmTest::CMsmWorld;
using namespace Control;

namespace {

const std::string kScenarios = std::string(ORSAVEL_SOURCE_DIR) + "/tests/peers/sipp/registrar/";

// A profile server that accepts the configuration read a found feature set starts, and never
// answers it: the login only has to see that the read could start.
class CProfileServerStandIn : public IConfigDataAdaptor {
public:
    CProfileServerStandIn() : IConfigDataAdaptor(eRDX, false, false, false) {}
    Utils::CStringW GetAdaptorName() const override { return L"profile server stand-in"; }
    bool IsAdaptorInitialized() const override { return true; }
    int StartConfigDataRead() override { return 0; }
    int StartConfigDataWrite(const Msg::CConfigData&) override { return 0; }
    void RegisterConfigDataObserver(IConfigDataObserver*) override {}
    void UnregisterConfigDataObserver(IConfigDataObserver*) override {}
};

struct Controller {
    int port;
    etTransportType transport;
};

// The world on real timers with the line library on 127.0.0.1, logging in to the controllers a
// test names.
class RegistrarWorld {
public:
    RegistrarWorld(std::vector<std::pair<int, int>> intSettings,
                   std::vector<std::pair<int, const wchar_t*>> textSettings = {})
    {
        CMsmWorld::s_bRealTimers = true;
        world = std::make_unique<CMsmWorld>(std::vector<MsmTest::Controller>{}, std::move(intSettings),
                                            std::move(textSettings));
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(0);
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(std::make_unique<sigctltest::CFixedNetworkAdaptor>(
            L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
        CNQSIPAdaptor::Install();
        core.Start();
    }
    ~RegistrarWorld()
    {
        world->msm->Terminate();
        CUANetworkInterface::Instance()->Terminate();
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(-1);
        world.reset();
        CMsmWorld::s_bRealTimers = false;
    }
    void Controllers(std::vector<Controller> controllers)
    {
        world->msm->SetControllerListSource([controllers](Utils::CArray<Config::CSipConfigParameter>& list) {
            for (const Controller& c : controllers) {
                Config::CSipConfigParameter record;
                record.SetProxyServer(L"127.0.0.1");
                record.SetTransportPort(c.port);
                record.SetTransportType(c.transport);
                list.Add(record);
            }
        });
    }
    // The texts in order that start with one of the prefixes.
    std::vector<std::string> Of(std::initializer_list<const char*> prefixes)
    {
        std::vector<std::string> out;
        for (const std::string& text : world->Texts())
            for (const char* prefix : prefixes)
                if (text.rfind(prefix, 0) == 0)
                    out.push_back(text);
        return out;
    }

    TestSupport::CCoreStartup core;
    std::unique_ptr<CMsmWorld> world;
};

TEST(MsmRegistrarPeerTest, LoginCompletesWithTheFeatureSetOfTheCallServerBehindTheRegistrar)
{
    if (!peertest::Registrar::Installed() || !peertest::Sipp::Installed())
        GTEST_SKIP() << "kamailio, its SQLite module, sqlite3 or sipp is not installed";
    peertest::Sipp callServer;
    callServer.calls = 1;
    callServer.timeout = "30s";
    ASSERT_TRUE(callServer.Start({"-sf", kScenarios + "feature-status-uas.xml"})) << callServer.Log();
    peertest::Registrar registrar;
    registrar.featureServer = "127.0.0.1:" + std::to_string(callServer.port);
    ASSERT_TRUE(registrar.Start({{"alice", "secret"}})) << registrar.Log();

    CProfileServerStandIn profileServer; // outlives the configuration the world starts
    RegistrarWorld peer({{Config::eDiscoverKelvaneEnvironment, 1}}, {{Config::eSipDomain, L"127.0.0.1"}});
    ASSERT_TRUE(peer.world->started);
    Config::CConfigurationManager::Instance()->AddAdaptor(&profileServer);
    peer.Controllers({{registrar.port, eTransportUDP}});

    peer.world->Login(L"alice", L"secret");
    ASSERT_TRUE(peer.world->WaitFor("ServiceStatus(3,primary)")) << registrar.Log() << callServer.Log();
    peer.world->Settle();
    EXPECT_EQ(peer.Of({"LoginComplete", "FeatureSet", "ActivationComplete", "LoginStatus", "ServiceStatus"}),
              (std::vector<std::string>{"LoginComplete(0,0,ok)", "LoginStatus(registered,0)", "FeatureSet(0,found)",
                                        "ActivationComplete(0)", "LoginStatus(registered,0)",
                                        "ServiceStatus(3,primary)"}));
    EXPECT_EQ(peer.world->State(), eMsmActive);
    EXPECT_EQ(callServer.Wait(10000), 0) << "the call server's NOTIFY was answered\n" << callServer.Log();
}

} // namespace
