// A line of the whole core logged in as alice at a Kamailio of its own on 127.0.0.1 (carol and dave
// are users there too, for the sipp instances that a test registers), with real timers: the fixture
// of the peer tests that drive calls through signalling control.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../../sigctl/FixedNetworkAdaptor.h"
#include "../../support/CoreStartup.h"
#include "../MsmTestSupport.h"
#include "MessageWaits.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "manager/message/SocketConnectionEventPoster.h"
#include "manager/network/NetworkManager.h"

namespace msmpeer {

using MsmTest::CMsmWorld;

inline Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

class MsmLineOnKamailio : public MessageWaits {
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
        Utils::CTransportManager::Instance()->SetSocketFactory(SecurityUtils::CSocketFactory::Instance());
        ASSERT_TRUE(core.Start());
        kamailio.configFile = kamailioConfig;
        ASSERT_TRUE(kamailio.Start({{"alice", password}, {"carol", "carolpw"}, {"dave", "davepw"}}, false))
            << kamailio.Log();
        const int port = kamailio.port;
        world->msm->SetControllerListSource([port](Utils::CArray<Config::CSipConfigParameter>& list) {
            Config::CSipConfigParameter record;
            record.SetProxyServer(L"127.0.0.1");
            record.SetTransportPort(port);
            record.SetTransportType(eTransportUDP);
            list.Add(record);
        });
        BeforeLogin();
        if (HasFatalFailure())
            return;
        const std::wstring widePassword(password.begin(), password.end());
        world->Login(L"alice", widePassword.c_str());
        ASSERT_TRUE(world->WaitFor("LoginResponse(0)")) << kamailio.Log();
        ASSERT_TRUE(world->WaitFor("ServiceStatus(3,primary)"));
        world->Settle();
    }
    void TearDown() override
    {
        if (world != nullptr) {
            world->msm->Terminate();
            CUANetworkInterface::Instance()->Terminate();
            core.Stop();
            Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
            Configuration().SetOverridingUASListenPort(-1);
            world.reset();
        }
        CMsmWorld::s_bRealTimers = false;
    }

    // What a suite sets up between the start of the core and the login (settings, logging, a trace).
    virtual void BeforeLogin() {}

    std::string password = "secret";
    // A user registered at Kamailio (password: the name and "pw") for the answering sipp's port.
    bool Register(const std::string& user, const adaptorpeer::Sipp& answering)
    {
        adaptorpeer::Sipp registering;
        if (!registering.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/register-contact.xml", "-s", user, "-au", user,
                                "-ap", user + "pw", "-key", "contact_port", std::to_string(answering.port),
                                "127.0.0.1:" + std::to_string(kamailio.port)}))
            return false;
        const int status = registering.Wait(10000);
        EXPECT_EQ(status, 0) << registering.Log() << kamailio.Log();
        return status == 0;
    }
    // A test may give its own configuration (and kamailio.markers) before this SetUp runs.
    std::string kamailioConfig = "../../signal/peers/adaptor-kamailio.cfg";
    adaptorpeer::Kamailio kamailio;
    TestSupport::CCoreStartup core;
};

} // namespace msmpeer
