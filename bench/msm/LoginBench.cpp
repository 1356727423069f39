// A login against a Kamailio on 127.0.0.1 that this program starts: the time from the login
// request on the bus to the activation of the controller (REGISTER with its digest challenge,
// activation, the line's feature manager and the stand-ins of the other subscriptions), split into
// the registration and the activation; beside baresip registering against the same server in the
// same run. The feature manager looks for no feature set, so it reports none at once.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../../tests/peers/BaresipRegistration.h"
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "CoreBenchMain.h"
#include "FixedNetworkAdaptor.h"
#include "LoopbackSignalling.h"
#include "Kamailio.h"
#include "KamailioController.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "core/net/TransportManager.h"
#include "core/security/TLSSocket.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "bus/SocketConnectionEventPoster.h"
#include "manager/msm/MasterSignalingManager.h"
#include "manager/network/NetworkManager.h"

namespace fs = std::filesystem;
using benchsupport::CCollector;
using benchsupport::Median;

namespace {

peertest::Kamailio* gKamailio = nullptr;


void Post(Msg::CBaseMessage& message) { CCoreMsgManager::Instance()->PutMessage(&message, 0); }

std::unique_ptr<Control::CMasterSignalingManager> StartManager()
{
    auto msm = std::make_unique<Control::CMasterSignalingManager>();
    benchsupport::UseKamailioController(*msm, gKamailio->port);
    if (!msm->Initialize())
        return nullptr;
    return msm;
}

struct Split {
    double registerMs = 0;
    double activateMs = 0;
    int failed = 0;
    std::vector<double> totals;
};


// One login from the request to the activation; the registration part ends with the login's answer.
void TimedLogin(CCollector& collector, Split& split)
{
    const auto start = std::chrono::steady_clock::now();
    Msg::CLoginRequest login;
    login.username = L"alice";
    login.password = L"s3cret";
    login.sourceQueueId = collector.QueueId();
    Post(login);
    bool ok = collector.Wait([](const Msg::CBaseMessage& m) {
        auto* response = dynamic_cast<const Msg::CLoginResponse*>(&m);
        return response != nullptr && response->statusCode == 0;
    });
    // The line's feature manager looks for no feature set here and reports none by itself.
    const auto registered = std::chrono::steady_clock::now();
    ok = ok && collector.Wait([](const Msg::CBaseMessage& m) {
        return dynamic_cast<const Msg::CSMActivationCompleteEvent*>(&m) != nullptr;
    });
    const auto activated = std::chrono::steady_clock::now();
    split.registerMs += std::chrono::duration<double, std::milli>(registered - start).count();
    split.activateMs += std::chrono::duration<double, std::milli>(activated - registered).count();
    split.failed += ok ? 0 : 1;
    split.totals.push_back(std::chrono::duration<double, std::milli>(activated - start).count());
}

void Logoff(CCollector& collector)
{
    Msg::CLogoffRequest logoff;
    logoff.forceLogoff = true;
    logoff.userLogoff = false;
    logoff.sourceQueueId = collector.QueueId();
    Post(logoff);
    collector.Wait([](const Msg::CBaseMessage& m) { return dynamic_cast<const Msg::CLogoffResponse*>(&m) != nullptr; });
    collector.Wait([](const Msg::CBaseMessage& m) { return dynamic_cast<const Msg::CSMIdleStateEvent*>(&m) != nullptr; },
                   nullptr, 1);
}

void Report(benchmark::State& state, const Split& split)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["failed"] = split.failed;
    state.counters["register_ms"] = split.registerMs / n;
    state.counters["activate_ms"] = split.activateMs / n;
    state.counters["median_ms"] = Median(split.totals);
}

// Login after login on one manager, as a user logs off and on again: the new login first tears
// down the controllers of the previous one.
void BM_LoginToActivation(benchmark::State& state)
{
    auto msm = StartManager();
    if (msm == nullptr) {
        state.SkipWithError("the master signalling manager did not start");
        return;
    }
    CCollector collector(L"tLoginBench", {Msg::ctREG});
    Split split;
    for (auto _ : state) {
        TimedLogin(collector, split);
        state.PauseTiming();
        Logoff(collector);
        state.ResumeTiming();
    }
    msm->Terminate();
    Report(state, split);
}
BENCHMARK(BM_LoginToActivation)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The first login of a started manager: nothing to tear down first.
void BM_FirstLoginToActivation(benchmark::State& state)
{
    CCollector collector(L"tLoginBench", {Msg::ctREG});
    Split split;
    for (auto _ : state) {
        state.PauseTiming();
        auto msm = StartManager();
        state.ResumeTiming();
        if (msm == nullptr) {
            state.SkipWithError("the master signalling manager did not start");
            return;
        }
        TimedLogin(collector, split);
        state.PauseTiming();
        Logoff(collector);
        msm->Terminate();
        msm.reset();
        state.ResumeTiming();
    }
    Report(state, split);
}
BENCHMARK(BM_FirstLoginToActivation)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();


bool BobAnswers(int socketFd, int cseq) { return peertest::OptionsReachBob(socketFd, cseq, gKamailio->port); }

// The same registration by baresip: from its start until the server routes to it.
void BM_BaresipRegistration(benchmark::State& state)
{
    std::vector<double> totals;
    peertest::TimeBaresipRegistration(state, gKamailio->port, peertest::FreePort(SOCK_DGRAM), "/tmp/login-baresip-", BobAnswers,
                                      &totals);
    state.counters["median_ms"] = Median(totals);
}
BENCHMARK(BM_BaresipRegistration)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return benchsupport::RunCoreAgainstKamailio(&argc, argv, "loginbench", gKamailio, [](Config::CConfigurationManager&) {});
}
