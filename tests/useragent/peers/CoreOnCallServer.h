#pragma once
// The core with the user agent service over it, in a private home, against a Kamailio on 127.0.0.1:
// the suite-wide set-up of the peer tests that drive the service. The network adaptor is a fixed
// loopback one, our SIP port a free one of the kernel's choosing, the audio device the null one (or
// the WAV-file device recording what the engine plays).

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../peers/Kamailio.h"
#include "../../peers/Sipp.h"
#include "../../sigctl/FixedNetworkAdaptor.h"
#include "external/mediaengine/ExternalMedia.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/network/NetworkManager.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/Endpoint/Endpoint.h"
#include "useragent/Endpoint/UserAgentFactory.h"

namespace peertest {

class CoreOnCallServer {
public:
    std::string home;
    Kamailio kamailio;
    std::unique_ptr<UserAgent> agent;
    // A program that is not installed: the tests skip with it.
    std::string missing;
    // What went wrong in the set-up: the tests fail with it.
    std::string failure;
    // Set before StartAgent: the WAV file into which the engine plays (silent input); empty for
    // the null audio device.
    std::string playout;
    // Set before StartAgent: the engine's devices are those of the PulseAudio server of
    // PULSE_SERVER (playout is then not used).
    bool pulseAudio = false;

    // The home (the process's XDG folders pointing into it) and Kamailio with the configuration
    // (relative to the test's folder) and the users; false with `missing` or `failure` set.
    bool StartServer(const std::string& homePrefix, const std::string& configFile,
                     const std::vector<std::pair<std::string, std::string>>& users, bool tcp = false)
    {
        if (!Kamailio::Installed() || !Sipp::Installed()) {
            missing = "kamailio or sipp is not installed";
            return false;
        }
        std::string pattern = "/tmp/" + homePrefix + "-XXXXXX";
        home = mkdtemp(pattern.data()) != nullptr ? pattern : "";
        if (home.empty()) {
            failure = "no home folder";
            return false;
        }
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::string folder = home + "/" + name;
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            setenv(name, folder.c_str(), 1);
        }
        kamailio.configFile = configFile;
        kamailio.tcp = tcp;
        if (!kamailio.Start(users)) {
            failure = "kamailio did not start: " + kamailio.Log();
            return false;
        }
        return true;
    }

    // The service over the endpoint on the main thread, initialised; `initialized` runs that thread
    // until the delegate has heard the start, false after its bound.
    bool StartAgent(IMainThread& main, UserAgentDelegate* delegate, const std::function<bool()>& initialized)
    {
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(
            std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(0);
        CEndpoint::Instance()->SetEngineSetup([file = playout, pulse = pulseAudio](webrtc::VoiceEngine* engine) {
            if (pulse)
                webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kPulseAudio);
            else if (file.empty())
                webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNull);
            else
                webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kWavFile, "", file.c_str());
        });
        agent = UserAgentFactory::createUserAgent(main, {});
        agent->setDelegate(delegate);
        agent->initialize();
        if (!initialized()) {
            failure = "the core did not start";
            return false;
        }
        return true;
    }

    // alice's account at the call server over the transport, its server chosen as the registration
    // machine would; the login (connect) is the caller's. `on`: the service once another owns it.
    bool SelectAlice(int transport, UserAgent* on = nullptr)
    {
        UserAgent* service = on != nullptr ? on : agent.get();
        Config::CConfigurationManager::Instance()->SetParameter(Config::eDefaultSipPort, kamailio.port);
        auto account = std::make_shared<WJAccount>();
        account->setExtension("alice");
        account->setPassword("s3cret");
        account->setSipDomain("127.0.0.1");
        account->setSipProxy("127.0.0.1");
        account->setSipTransport(transport);
        service->setAccount(account);
        return service->selectNextSIPServer();
    }

    // The service ended (`runPending` runs what it left on the main thread), the network adaptor
    // back, Kamailio stopped, the home removed unless `keepHome` (a failed suite's, for its reader).
    // alice's account over UDP selected and the login sent; `loggedIn` runs the main thread until
    // the login has succeeded, false after its bound. False with `failure` set.
    bool LogInAlice(const std::function<bool()>& loggedIn)
    {
        if (!SelectAlice(0)) {
            failure = "no call server to select";
            return false;
        }
        agent->connect();
        if (!loggedIn()) {
            failure = "the login did not succeed: " + kamailio.Log();
            return false;
        }
        return true;
    }

    void Stop(const std::function<void()>& runPending, bool keepHome)
    {
        if (agent) {
            agent->terminate();
            runPending();
            agent.reset();
        }
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
        kamailio.Stop();
        std::error_code ignored;
        if (!home.empty() && !keepHome)
            std::filesystem::remove_all(home, ignored);
    }
};

} // namespace peertest
