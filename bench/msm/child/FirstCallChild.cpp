// The core that bench_FirstCallBench starts and times: the bus, the configuration and the master
// signalling manager start, alice logs in through the Kamailio at the given port, and a
// create-session request to the far end at the other port follows as soon as the line is active.
// A program of its own, so that the process holds the core alone and nothing of the benchmark's.
//
//     bench_FirstCallChild KAMAILIO_PORT FAR_END_PORT
//
// Prints its time stamps ("stamp NAME NS", monotonic clock) and ends once the call is established:
// 0 then, 2 to 6 when a step failed.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "FakeMediaManager.h"
#include "KamailioController.h"
#include "LoopbackSignalling.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/msm/MasterSignalingManager.h"

using benchsupport::CCollector;
using benchsupport::Clock;
using benchsupport::Nanoseconds;
using benchsupport::Now;

int main(int argc, char** argv)
{
    const long long entered = Now();
    if (argc != 3)
        return 1;
    const int kamailioPort = std::atoi(argv[1]);
    const int farPort = std::atoi(argv[2]);
    auto* config = Config::CConfigurationManager::Instance();
    if (!config->Initialize())
        return 2;
    config->SetParameter(Config::eDiscoverKelvaneEnvironment, 0);
    config->SetOverridingUASListenPort(0);
    benchsupport::StartLoopbackSignalling();
    const long long configured = Now();
    MediaTest::CFakeMediaManager media;
    auto msm = std::make_unique<Control::CMasterSignalingManager>();
    benchsupport::UseKamailioController(*msm, kamailioPort);
    msm->SetMediaManager(&media);
    if (!msm->Initialize())
        return 3;
    CCollector waiter(L"tFirstCall");
    const long long started = Now();
    Clock::time_point loggedInAt, activeAt;
    if (const int failed = benchsupport::LogInAlice(waiter, loggedInAt, activeAt); failed != 0)
        return failed;
    const long long loggedIn = Nanoseconds(loggedInAt);
    const long long active = Nanoseconds(activeAt);
    benchsupport::CallFarEnd(waiter, L"audio", farPort);
    const bool established =
        waiter.Wait([](const Msg::CBaseMessage& m) { return dynamic_cast<const Msg::CEstablishedEvent*>(&m); });
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    std::printf("stamp entered %lld\nstamp configured %lld\nstamp started %lld\nstamp logged_in %lld\n"
                "stamp active %lld\nstamp cpu %lld\n",
                entered, configured, started, loggedIn, active, cpu);
    std::fflush(stdout);
    // What comes after the call is not measured: the process ends without its teardown.
    std::_Exit(established ? 0 : 6);
}
