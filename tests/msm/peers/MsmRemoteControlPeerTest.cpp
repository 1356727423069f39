// Remote call control from the call server through Kamailio, carried up to the session manager of
// the line: outside the Kelvane environment the session manager refuses it with 403 "Forbidden"
// (the adaptor let it through: it came from the configured proxy's host).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../../sigctl/FixedNetworkAdaptor.h"
#include "../MsmTestSupport.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "manager/message/SocketConnectionEventPoster.h"
#include "manager/network/NetworkManager.h"
#include "manager/session/Sessions.h"

using MsmTest::CMsmWorld;

namespace {

std::string Here(const char* name) { return std::string(ORSAVEL_TEST_DIR) + "/" + name; }

Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

class MsmRemoteControlPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!adaptorpeer::Kamailio::Installed() || !adaptorpeer::Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp is not installed";
        CMsmWorld::s_bRealTimers = true;
        world = std::make_unique<CMsmWorld>();
        ASSERT_TRUE(world->started);
        Configuration().SetParameter(Config::eDiscoverKelvaneEnvironment, 0);
        Configuration().SetOverridingUASListenPort(0);
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(std::make_unique<sigctltest::CFixedNetworkAdaptor>(
            L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
        CNQSIPAdaptor::Install();
        CSocketConnectionEventPoster::Install();
        Utils::CTransportManager::Instance()->SetSocketFactory(SecurityUtils::CSocketFactory::Instance());
        Utils::CTransportManager::Instance()->Initialize();
        kamailio.configFile = "../../signal/peers/adaptor-kamailio.cfg";
        ASSERT_TRUE(kamailio.Start({{"alice", "secret"}, {"carol", "carolpw"}, {"dave", "davepw"}}, false))
            << kamailio.Log();
        const int port = kamailio.port;
        world->msm->SetControllerListSource([port](Utils::CArray<Config::CSipConfigParameter>& list) {
            Config::CSipConfigParameter record;
            record.SetProxyServer(L"127.0.0.1");
            record.SetTransportPort(port);
            record.SetTransportType(eTransportUDP);
            list.Add(record);
        });
        world->Login(L"alice", L"secret");
        ASSERT_TRUE(world->WaitFor("LoginResponse(0)")) << kamailio.Log();
        ASSERT_TRUE(world->WaitFor("ServiceStatus(3,primary)"));
        world->Settle();
    }
    void TearDown() override
    {
        if (world != nullptr) {
            world->msm->Terminate();
            CUANetworkInterface::Instance()->Terminate();
            Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
            Configuration().SetOverridingUASListenPort(-1);
            world.reset();
        }
        CMsmWorld::s_bRealTimers = false;
    }

    adaptorpeer::Kamailio kamailio;
    std::unique_ptr<CMsmWorld> world;
};

TEST_F(MsmRemoteControlPeerTest, ControlRequestOutsideTheKelvaneEnvironmentIsForbidden)
{
    adaptorpeer::Sipp controller;
    ASSERT_TRUE(controller.Start({"-sf", Here("rcc-refer-forbidden.xml"), "-s", "alice",
                                  "127.0.0.1:" + std::to_string(kamailio.port)}));
    EXPECT_EQ(controller.Wait(10000), 0) << controller.Log() << kamailio.Log();
}

} // namespace
