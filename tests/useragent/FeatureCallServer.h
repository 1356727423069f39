#pragma once
// A Kamailio registrar on 127.0.0.1 whose call server is two sipps: one answers the login's
// feature-status SUBSCRIBE with its scenario's NOTIFYs, the other takes the feature calls. With the
// core's settings for a login in that environment.

#include <string>
#include <vector>

#include "../peers/Registrar.h"
#include "../peers/Sipp.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace ServiceTest {

struct FeatureCallServer {
    peertest::Sipp statusServer;
    peertest::Sipp callServer;
    peertest::Registrar registrar;

    // Each sipp runs its scenario once; empty once all three run, else what did not start.
    std::string Start(const std::string& statusScenario, const std::string& callScenario,
                      const std::vector<peertest::Registrar::User>& users)
    {
        for (peertest::Sipp* server : {&statusServer, &callServer}) {
            server->calls = 1;
            server->timeout = "120s";
        }
        if (!statusServer.Start({"-sf", statusScenario}) || !callServer.Start({"-sf", callScenario}))
            return "sipp did not start: " + statusServer.Log() + callServer.Log();
        registrar.featureServer = "127.0.0.1:" + std::to_string(statusServer.port);
        registrar.featureCallServer = "127.0.0.1:" + std::to_string(callServer.port);
        if (!registrar.Start(users))
            return "kamailio did not start: " + registrar.Log();
        return "";
    }

    // The login looks for the call server's feature set (the SUBSCRIBE the registrar hands on), at
    // the registrar; a feature call the call server leaves unanswered fails after five seconds.
    void ConfigureLogin() const
    {
        Config::CConfigurationManager* configuration = Config::CConfigurationManager::Instance();
        configuration->SetParameter(Config::eDiscoverKelvaneEnvironment, 1);
        configuration->SetParameter(Config::eZTFFeatureTimeoutValue, 5);
        configuration->SetParameter(Config::ePeriodicCheckForZTFFeatureTimeout, 5);
        configuration->SetParameter(Config::eDefaultSipPort, registrar.port);
    }

    void Stop()
    {
        registrar.Stop();
        statusServer.Stop();
        callServer.Stop();
    }
};

} // namespace ServiceTest
