// Start to first call: from the start of a process through login to the 200 of its first call at a
// far end on 127.0.0.1, through a Kamailio that this program starts. Our core runs in a child
// process (bench_FirstCallChild, beside this program): the bus, the configuration and the master
// signalling manager start, the login goes out, and a create-session request follows as soon as
// the line is active. Beside it, baresip starts with the same account and dials the same far end at
// once, through the same server, and once more straight to the far end. The far end answers at once
// and notes when each 200 left. Ten of each, taken in turn; medians; the child's own time stamps say
// where the time goes.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Kamailio.h"
#include "KamailioBenchMain.h"
#include "TimedStart.h"

namespace fs = std::filesystem;
using benchsupport::CFarEnd;
using benchsupport::Clock;
using benchsupport::Median;
using benchsupport::Ms;
using benchsupport::Nanoseconds;
using benchsupport::Now;
using benchsupport::Stamps;
using benchsupport::TempDir;

namespace {

peertest::Kamailio* gKamailio = nullptr;
std::string gChild;

// The time the next call's 200 left; -1 when none came in time.
long long NextAnswer(CFarEnd& far, int seconds)
{
    Clock::time_point invited, answered;
    return far.NextCall(invited, answered, seconds) ? Nanoseconds(answered) : -1;
}

// Where our core's time went in one start, from its own stamps.
struct SCoreRun {
    double total = 0, toMain = 0, configured = 0, started = 0, loggedIn = 0, active = 0, answer = 0, cpu = 0;
};

// One start of our core in a fresh home, through login to the far end's 200; false when a step failed.
bool RunCore(CFarEnd& far, SCoreRun& run)
{
    benchsupport::CTimedChild child("firstcall-core");
    far.Forget();
    // ORSAVEL_FIRSTCALL_WRAP runs the child under a tracer, e.g. "/usr/bin/perf stat -o FILE --append".
    std::vector<std::string> childArgs;
    if (const char* wrap = getenv("ORSAVEL_FIRSTCALL_WRAP")) {
        std::istringstream words(wrap);
        for (std::string word; words >> word;)
            childArgs.push_back(word);
    }
    for (const std::string& arg : {gChild, std::to_string(gKamailio->port), std::to_string(far.port)})
        childArgs.push_back(arg);
    const long long spawned = child.Start(childArgs);
    const long long answered = NextAnswer(far, 15);
    std::map<std::string, long long> stamps;
    const int status = child.Wait(15000, stamps);
    if (answered < 0 || status != 0 || stamps.size() < 6)
        return false;
    run.total = Ms(answered - spawned);
    run.toMain = Ms(stamps.at("entered") - spawned);
    run.configured = Ms(stamps.at("configured") - stamps.at("entered"));
    run.started = Ms(stamps.at("started") - stamps.at("configured"));
    run.loggedIn = Ms(stamps.at("logged_in") - stamps.at("started"));
    run.active = Ms(stamps.at("active") - stamps.at("logged_in"));
    run.answer = Ms(answered - stamps.at("active"));
    run.cpu = Ms(stamps.at("cpu"));
    return true;
}

// One start of baresip with the same account, registering and dialling the same far end at once;
// the time to the far end's 200, or -1. Through the server, Kamailio is the account's outbound
// proxy, so that the INVITE takes our core's road through its call server; otherwise baresip sends
// it straight to the far end's address, a road our core does not take.
double RunBaresip(CFarEnd& far, bool throughServer)
{
    const std::string dir = benchsupport::BaresipFolder("firstcall-baresip");
    {
        std::ofstream accounts(dir + "/accounts");
        accounts << "<sip:alice@127.0.0.1:" << gKamailio->port << ";transport=udp>;auth_pass=s3cret;regint=3600";
        if (throughServer)
            accounts << ";outbound=\"sip:127.0.0.1:" << gKamailio->port << ";transport=udp\"";
        accounts << "\n";
    }
    far.Forget();
    peertest::Process baresip;
    const long long spawned = Now();
    baresip.Start({"/usr/bin/baresip", "-f", dir, "-e", "/dial sip:service@127.0.0.1:" + std::to_string(far.port)},
                  dir + "/baresip.log");
    const long long answered = NextAnswer(far, 15);
    baresip.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return answered < 0 ? -1 : Ms(answered - spawned);
}

double gCoreMedian = 0;
double gBaresipMedian = 0;       // through Kamailio: the goal's comparison
double gBaresipDirectMedian = 0; // straight to the far end, shown beside it

// Each iteration starts the three once, in an order that turns with the iteration, so that a
// stretch of a busy machine falls on all of them alike.
void BM_StartToFirstCall(benchmark::State& state)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    CFarEnd far;
    far.ring = false; // answered at once
    std::vector<double> total, toMain, toConfigured, toStarted, toLoggedIn, toActive, toAnswer, cpu;
    std::vector<double> baresip, baresipDirect;
    int failed = 0;
    int turn = 0;
    for (auto _ : state) {
        for (int step = 0; step < 3; ++step) {
            switch ((turn + step) % 3) {
            case 0: {
                SCoreRun run;
                if (!RunCore(far, run)) {
                    ++failed;
                    break;
                }
                total.push_back(run.total);
                toMain.push_back(run.toMain);
                toConfigured.push_back(run.configured);
                toStarted.push_back(run.started);
                toLoggedIn.push_back(run.loggedIn);
                toActive.push_back(run.active);
                toAnswer.push_back(run.answer);
                cpu.push_back(run.cpu);
                break;
            }
            default: {
                const bool throughServer = (turn + step) % 3 == 1;
                const double ms = RunBaresip(far, throughServer);
                if (ms < 0)
                    ++failed;
                else
                    (throughServer ? baresip : baresipDirect).push_back(ms);
                break;
            }
            }
        }
        ++turn;
    }
    gCoreMedian = Median(total);
    gBaresipMedian = Median(baresip);
    gBaresipDirectMedian = Median(baresipDirect);
    state.counters["failed"] = failed;
    state.counters["start_to_200_ms"] = gCoreMedian;
    state.counters["exec_to_main_ms"] = Median(toMain);
    state.counters["configuration_ms"] = Median(toConfigured);
    state.counters["master_start_ms"] = Median(toStarted);
    state.counters["login_ms"] = Median(toLoggedIn);
    state.counters["activation_ms"] = Median(toActive);
    state.counters["call_to_200_ms"] = Median(toAnswer);
    // Processor time of all the child's threads up to the far end's 200: what load cannot inflate.
    state.counters["child_cpu_ms"] = Median(cpu);
    state.counters["baresip_ms"] = gBaresipMedian;
    state.counters["baresip_direct_ms"] = gBaresipDirectMedian;
}
BENCHMARK(BM_StartToFirstCall)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    gChild = (fs::canonical("/proc/self/exe").parent_path() / "bench_FirstCallChild").string();
    return benchsupport::RunAgainstKamailio(&argc, argv, gKamailio, [] {
        if (gCoreMedian > 0 && gBaresipMedian > 0)
            printf("start to first call: ours %.1f ms, baresip through the same server %.1f ms, ratio %.2f "
                   "(goal: at most 1)\n",
                   gCoreMedian, gBaresipMedian, gCoreMedian / gBaresipMedian);
        if (gCoreMedian > 0 && gBaresipDirectMedian > 0)
            printf("beside it, baresip dialling the far end directly %.1f ms, ratio %.2f\n", gBaresipDirectMedian,
                   gCoreMedian / gBaresipDirectMedian);
    });
}
