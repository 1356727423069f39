// A line of the whole core, as the endpoint starts it, logged in as alice at a Kamailio of its own on
// 127.0.0.1 (carol and dave are users there too, for the sipp instances that a test registers),
// with real timers: the fixture of the peer tests that drive calls through signalling control.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "MessageWaits.h"

namespace msmpeer {

inline Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

class MsmLineOnKamailio : public MessageWaits {
protected:
    void SetUp() override
    {
        if (!adaptorpeer::Kamailio::Installed() || !adaptorpeer::Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp is not installed";
        kamailio.configFile = kamailioConfig;
        ASSERT_TRUE(kamailio.Start({{"alice", password}, {"carol", "carolpw"}, {"dave", "davepw"}}, false))
            << kamailio.Log();
        TestSupport::CEndpointCore::Options options;
        options.intSettings = {{Config::eDiscoverKelvaneEnvironment, 0}};
        Configure(options);
        world = std::make_unique<CEndpointWorld>(options, recordingMedia);
        ASSERT_TRUE(world->started) << world->core.failure;
        world->Controllers({{L"127.0.0.1", kamailio.port, eTransportUDP}});
        BeforeLogin();
        if (HasFatalFailure())
            return;
        const std::wstring widePassword(password.begin(), password.end());
        world->Login(L"alice", widePassword.c_str());
        ASSERT_TRUE(world->WaitFor("LoginResponse(0)")) << kamailio.Log();
        ASSERT_TRUE(world->WaitFor("ServiceStatus(3,primary)"));
        world->Settle();
    }
    void TearDown() override { world.reset(); }

    // What a suite adds to the core's start (settings written before it, the audio device).
    virtual void Configure(TestSupport::CEndpointCore::Options&) {}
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
    // The lines play through the world's recording media manager unless a suite keeps the core's.
    bool recordingMedia = true;
    adaptorpeer::Kamailio kamailio;
};

} // namespace msmpeer
