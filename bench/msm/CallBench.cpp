// Placing a call against a Kamailio on 127.0.0.1 that this program starts, with a far end in this
// program that timestamps what reaches it: the time from the create-session request on the bus to
// the INVITE at the far end, and from the far end's 200 to the established event on the bus; beside
// baresip's time from its dial command to its INVITE at the same far end through the same server;
// then sipp's highest completed call rate against our core answering automatically, beside the same
// against baresip answering automatically, with their ratio.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ChildProcess.h"
#include "CoreBenchMain.h"
#include "FakeMediaManager.h"
#include "FixedNetworkAdaptor.h"
#include "LoopbackSignalling.h"
#include "Kamailio.h"
#include "KamailioController.h"
#include "Sipp.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "core/net/TransportManager.h"
#include "core/security/TLSSocket.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "bus/SocketConnectionEventPoster.h"
#include "manager/msm/MasterSignalingManager.h"
#include "manager/network/NetworkManager.h"

namespace fs = std::filesystem;
using benchsupport::CCollector;
using benchsupport::CFarEnd;
using benchsupport::Clock;
using benchsupport::Median;

namespace {

peertest::Kamailio* gKamailio = nullptr;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }




void Post(Msg::CBaseMessage& message) { CCoreMsgManager::Instance()->PutMessage(&message, 0); }

// Our core: request to INVITE at the far end, and 200 to the established event.
void BM_CoreCallSetup(benchmark::State& state)
{
    MediaTest::CFakeMediaManager media;
    const std::unique_ptr<Control::CMasterSignalingManager> msm = benchsupport::StartCore(media, gKamailio->port);
    if (msm == nullptr) {
        state.SkipWithError("the master signalling manager did not start");
        return;
    }
    CCollector collector(L"tCallBench");
    Msg::CLoginRequest login;
    login.username = L"alice";
    login.password = L"s3cret";
    login.sourceQueueId = collector.QueueId();
    Post(login);
    if (!collector.Wait([](const Msg::CBaseMessage& m) { return dynamic_cast<const Msg::CSMActivationCompleteEvent*>(&m); })) {
        state.SkipWithError("no login");
        msm->Terminate();
        return;
    }
    // The line's appearances come with its capabilities, just after the activation.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CFarEnd far;
    std::vector<double> toInvite, toEstablished;
    int failed = 0, requestId = 1000;
    for (auto _ : state) {
        Msg::CCreateSessionRequest create;
        create.targetId = Msg::eTargetAllManagers;
        create.mediaType = L"audio";
        create.remoteAddress = ("service@127.0.0.1:" + std::to_string(far.port)).c_str();
        create.requestId = ++requestId;
        create.sourceQueueId = collector.QueueId();
        const auto start = Clock::now();
        Post(create);
        Clock::time_point invited, answered, established;
        int session = -1;
        const bool ok =
            far.NextCall(invited, answered) &&
            collector.Wait([&](const Msg::CBaseMessage& m) {
                auto* r = dynamic_cast<const Msg::CCreateSessionResponse*>(&m);
                if (r != nullptr && r->requestId == requestId)
                    session = r->connectionId;
                return dynamic_cast<const Msg::CEstablishedEvent*>(&m) != nullptr;
            }, &established);
        if (!ok) {
            ++failed;
            continue;
        }
        toInvite.push_back(Ms(invited - start));
        toEstablished.push_back(Ms(established - answered));
        state.PauseTiming();
        Msg::CEndSessionRequest end;
        end.targetId = Msg::eTargetAllManagers;
        end.connectionId = session;
        end.sourceQueueId = collector.QueueId();
        Post(end);
        collector.Wait([](const Msg::CBaseMessage& m) { return dynamic_cast<const Msg::CCallStateIdleEvent*>(&m); });
        state.ResumeTiming();
    }
    state.counters["failed"] = failed;
    state.counters["request_to_invite_ms"] = Median(toInvite);
    state.counters["ok_to_established_ms"] = Median(toEstablished);
    benchsupport::StopCore(*msm, collector);
}
BENCHMARK(BM_CoreCallSetup)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();


// baresip through the same server: from the dial command on its UDP console to its INVITE at the
// same far end (which refuses it with 486, so that nothing is left ringing).
void BM_BaresipDialToInvite(benchmark::State& state)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    char pattern[] = "/tmp/callbench-baresip-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = pattern;
    const int console = peertest::FreePort(SOCK_DGRAM);
    std::ofstream(dir + "/config") << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << peertest::FreePort(SOCK_DGRAM)
                                   << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule cons.so\n"
                                      "cons_listen 127.0.0.1:" << console
                                   << "\nmodule_app account.so\nmodule_app menu.so\n"
                                      "audio_player aubridge,nil\naudio_source aubridge,nil\n";
    std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1>;outbound=\"sip:127.0.0.1:" << gKamailio->port
                                     << ";lr\";regint=0;auth_pass=b0b\n";
    CFarEnd far;
    far.answer = false;
    peertest::Process baresip;
    baresip.Start({"/usr/bin/baresip", "-f", dir}, dir + "/baresip.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(console));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](const std::string& command) {
        sendto(s, command.data(), command.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    std::vector<double> toInvite;
    int failed = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        send("/dial sip:service@127.0.0.1:" + std::to_string(far.port) + "\n");
        Clock::time_point invited, unused;
        if (!far.NextCall(invited, unused, 5)) {
            ++failed;
            continue;
        }
        toInvite.push_back(Ms(invited - start));
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        state.ResumeTiming();
    }
    close(s);
    baresip.Stop();
    state.counters["failed"] = failed;
    state.counters["dial_to_invite_ms"] = Median(toInvite);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_BaresipDialToInvite)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The highest completed call rate of each far end, for the ratio printed at the end.
double gCoreBestRate = 0;
double gBaresipBestRate = 0;

// The adaptor tests' caller scenario without its half second of call (INVITE, ACK, BYE at once),
// so that the offered rate, not the number of line appearances, is what runs out.
std::string ShortCallScenario(const std::string& directory)
{
    std::ifstream in(std::string(ORSAVEL_TEST_DIR) + "/call-uac.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string pause = "<pause milliseconds=\"500\"/>";
    const size_t at = text.find(pause);
    if (at != std::string::npos)
        text.erase(at, pause.size());
    const std::string path = directory + "/call-uac-short.xml";
    std::ofstream(path) << text;
    return path;
}

// sipp calls the user through the server at a rising offered rate (doubling from 10 calls/s, two
// seconds' worth of calls at each, at most eight at once) until a call fails or the completed rate
// stops rising (under 5 % above the best so far): the best completed rate with no call failed.
void RampCallRate(benchmark::State& state, const char* user, double& best)
{
    char pattern[] = "/tmp/callbench-ramp-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = pattern;
    const std::string scenario = ShortCallScenario(dir);
    for (auto _ : state) {
        best = 0;
        int offeredAtBest = 0;
        int stoppedByFailure = 0;
        for (int rate = 10; rate <= 1280; rate *= 2) {
            const int calls = std::max(20, rate * 2);
            peertest::Sipp sipp;
            sipp.calls = calls;
            sipp.traceMessages = false;
            if (!sipp.Start({"-sf", scenario, "-r", std::to_string(rate), "-l", "8", "-s", user,
                             "127.0.0.1:" + std::to_string(gKamailio->port)})) {
                state.SkipWithError("sipp did not start");
                return;
            }
            const auto start = Clock::now();
            const int exit = sipp.Wait(120000);
            const double completed = calls / (Ms(Clock::now() - start) / 1000.0);
            fprintf(stderr, "%s: offered %d calls/s, completed %.1f calls/s, %s\n", user, rate, completed,
                    exit == 0 ? "none failed" : "some failed");
            // sipp ends with 0 when every call succeeded.
            if (exit != 0) {
                stoppedByFailure = 1;
                break;
            }
            const bool rising = completed > best * 1.05;
            if (completed > best) {
                best = completed;
                offeredAtBest = rate;
            }
            if (!rising)
                break;
        }
        state.counters["best_calls_per_s"] = best;
        state.counters["offered_at_best"] = offeredAtBest;
        state.counters["stopped_by_failure"] = stoppedByFailure;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Our core answering every call automatically (AutoAnswerMode 3).
void BM_CoreAutoAnswerCallRate(benchmark::State& state)
{
    MediaTest::CFakeMediaManager media;
    Config::CConfigurationManager::Instance()->SetParameter(Config::eAutoAnswerMode, 3);
    Config::CConfigurationManager::Instance()->SetParameter(Config::eMaxSessionAppearances, 10);
    const std::unique_ptr<Control::CMasterSignalingManager> msm = benchsupport::StartCore(media, gKamailio->port);
    if (msm == nullptr) {
        state.SkipWithError("the master signalling manager did not start");
        return;
    }
    CCollector collector(L"tCallBench");
    Msg::CLoginRequest login;
    login.username = L"alice";
    login.password = L"s3cret";
    login.sourceQueueId = collector.QueueId();
    Post(login);
    if (!collector.Wait([](const Msg::CBaseMessage& m) { return dynamic_cast<const Msg::CSMActivationCompleteEvent*>(&m); })) {
        state.SkipWithError("no login");
        msm->Terminate();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RampCallRate(state, "alice", gCoreBestRate);
    benchsupport::StopCore(*msm, collector);
    Config::CConfigurationManager::Instance()->SetParameter(Config::eAutoAnswerMode, 0);
}
BENCHMARK(BM_CoreAutoAnswerCallRate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// baresip registered as bob, answering every call automatically.
void BM_BaresipAutoAnswerCallRate(benchmark::State& state)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    char pattern[] = "/tmp/callbench-baresip-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = pattern;
    std::ofstream(dir + "/config") << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << peertest::FreePort(SOCK_DGRAM)
                                   << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
                                      "module_app account.so\nmodule_app menu.so\n"
                                      "audio_player aubridge,nil\naudio_source aubridge,nil\ncall_max_calls 10\n";
    std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1:" << gKamailio->port
                                     << ";transport=udp>;auth_pass=b0b;regint=60;answermode=auto\n";
    peertest::Process baresip;
    baresip.Start({"/usr/bin/baresip", "-f", dir}, dir + "/baresip.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    RampCallRate(state, "bob", gBaresipBestRate);
    baresip.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_BaresipAutoAnswerCallRate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return benchsupport::RunCoreAgainstKamailio(
        &argc, argv, "callbench", gKamailio,
        [](Config::CConfigurationManager& config) { config.SetParameter(Config::eDiscoverKelvaneEnvironment, 0); },
        [] {
            if (gCoreBestRate > 0 && gBaresipBestRate > 0)
                printf("saturated call rate: ours %.1f calls/s, baresip %.1f calls/s, ratio %.2f (goal: at least 1)\n",
                       gCoreBestRate, gBaresipBestRate, gCoreBestRate / gBaresipBestRate);
        });
}
