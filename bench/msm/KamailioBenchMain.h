// The main of a benchmark program that measures against a Kamailio holding alice's account.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Kamailio.h"

namespace benchsupport {

// Runs the registered benchmarks with `running` pointing at the Kamailio, which holds the accounts,
// while they run, then calls `summary`; 1 when Kamailio is missing or does not start.
inline int RunAgainstKamailio(int* argc, char** argv, peertest::Kamailio*& running, const std::function<void()>& summary,
                              const std::vector<std::pair<std::string, std::string>>& accounts = {{"alice", "s3cret"}})
{
    benchmark::Initialize(argc, argv);
    if (!peertest::Kamailio::Installed()) {
        std::fprintf(stderr, "kamailio is needed\n");
        return 1;
    }
    int status = 0;
    {
        peertest::Kamailio kamailio;
        kamailio.configFile = "adaptor-kamailio.cfg";
        if (!kamailio.Start(accounts)) {
            std::fprintf(stderr, "kamailio did not start:\n%s\n", kamailio.Log().c_str());
            status = 1;
        } else {
            running = &kamailio;
            benchmark::RunSpecifiedBenchmarks();
            running = nullptr;
            summary();
        }
    }
    benchmark::Shutdown();
    return status;
}

} // namespace benchsupport
