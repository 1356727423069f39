// The line of MsmLineOnKamailio inside the call server's environment: Kamailio sends the user's
// feature-status SUBSCRIBE to a sipp that answers 200 with Expires and a NOTIFY (so the login finds
// the feature set), and its line reservations and the calls that follow them to a second sipp, the
// call server, whose scenario a suite chooses.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/ProfileServerStandIn.h"
#include "MsmLineOnKamailio.h"
#include "config/ConfigDataAdaptor.h"

namespace msmpeer {

using TestSupport::CProfileServerStandIn;

inline std::string TestsFile(const std::string& path) { return std::string(ORSAVEL_SOURCE_DIR) + "/tests/" + path; }

class KelvaneLineOnKamailio : public MsmLineOnKamailio {
protected:
    void SetUp() override
    {
        if (!adaptorpeer::Kamailio::Installed() || !adaptorpeer::Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp is not installed";
        featureServer.calls = featureCalls;
        featureServer.timeout = "120s";
        ASSERT_TRUE(featureServer.Start({"-sf", TestsFile(featureScenario)}));
        callServer.calls = callServerCalls;
        callServer.timeout = "120s";
        std::vector<std::string> callServerArgs = callServerKeys;
        callServerArgs.insert(callServerArgs.end(), {"-sf", TestsFile(callServerScenario)});
        ASSERT_TRUE(callServer.Start(callServerArgs));
        kamailioConfig = "../../peers/milestone/kelvane-kamailio.cfg";
        kamailio.markers = {{"@FEATURESERVER@", "127.0.0.1:" + std::to_string(featureServer.port)},
                            {"@CALLSERVER@", "127.0.0.1:" + std::to_string(callServer.port)}};
        MsmLineOnKamailio::SetUp();
        if (HasFatalFailure())
            ADD_FAILURE() << featureServer.Log() << callServer.Log();
        else
            ASSERT_TRUE(world->WaitFor("FeatureSet(0,found)")) << featureServer.Log();
    }
    void BeforeLogin() override
    {
        Configuration().SetParameter(Config::eDiscoverKelvaneEnvironment, 1);
        // The configuration of each world keeps it; one instance serves them all.
        static CProfileServerStandIn* profileServer = new CProfileServerStandIn();
        Configuration().AddAdaptor(profileServer);
    }

    // What the two sipps play, relative to tests/; a suite may change them before this SetUp.
    std::string featureScenario = "peers/milestone/feature-status-uas.xml";
    std::string callServerScenario = "peers/milestone/call-server-conference.xml";
    int callServerCalls = 1;
    // sipp's -key pairs for the call server's scenario.
    std::vector<std::string> callServerKeys;
    // How many feature-status subscriptions the feature server answers.
    int featureCalls = 1;
    adaptorpeer::Sipp featureServer;
    adaptorpeer::Sipp callServer;
};

} // namespace msmpeer
