// The main of a benchmark program whose core in this process signals through a Kamailio that the
// program starts, with alice's and bob's accounts.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "BenchSupport.h"
#include "Kamailio.h"
#include "KamailioBenchMain.h"
#include "LoopbackSignalling.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "config/ConfigurationManager.h"
#include "manager/network/NetworkManager.h"

namespace benchsupport {

// A private home for the configuration, which `configure` sets up once it runs; the loopback
// signalling; the registered benchmarks run against the Kamailio (RunAgainstKamailio), then
// `summary`; everything stopped and the home removed. 1 when Kamailio or the configuration does not
// start.
inline int RunCoreAgainstKamailio(int* argc, char** argv, const char* name, peertest::Kamailio*& running,
                                  const std::function<void(Config::CConfigurationManager&)>& configure,
                                  const std::function<void()>& summary = [] {})
{
    std::string pattern = std::string("/tmp/orsavel-") + name + "-XXXXXX";
    const std::string root = mkdtemp(pattern.data()) != nullptr ? pattern : "/tmp";
    for (const std::string& entry : PrivateHome(root)) {
        const size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    auto* config = Config::CConfigurationManager::Instance();
    if (!config->Initialize()) {
        std::fprintf(stderr, "the configuration did not start\n");
        return 1;
    }
    config->SetOverridingUASListenPort(0);
    configure(*config);
    StartLoopbackSignalling();
    const int status = RunAgainstKamailio(argc, argv, running, summary, {{"alice", "s3cret"}, {"bob", "b0b"}});
    CUANetworkInterface::Instance()->Terminate();
    Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
    config->Terminate();
    Config::CConfigurationManager::Destroy();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return status;
}

} // namespace benchsupport
