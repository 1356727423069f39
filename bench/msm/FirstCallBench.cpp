// Start to first call: from the start of a process through login to the 200 of its first call at a
// far end on 127.0.0.1, through a Kamailio that this program starts. Our core runs in a child
// process (bench_FirstCallChild, beside this program): the bus, the configuration and the master
// signalling manager start, the login goes out, and a create-session request follows as soon as
// the line is active. Beside it, baresip starts with the same account and dials the same far end at
// once. The far end answers at once and notes when each 200 left. Median of 10 each, in the same
// run; the child's own time stamps say where the time goes.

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
#include "ChildProcess.h"
#include "Kamailio.h"
#include "KamailioBenchMain.h"

namespace fs = std::filesystem;
using benchsupport::CFarEnd;
using benchsupport::Clock;
using benchsupport::Median;
using benchsupport::Ms;
using benchsupport::Nanoseconds;
using benchsupport::Now;
using benchsupport::Stamps;

namespace {

peertest::Kamailio* gKamailio = nullptr;
std::string gChild;

// The time the next call's 200 left; -1 when none came in time.
long long NextAnswer(CFarEnd& far, int seconds)
{
    Clock::time_point invited, answered;
    return far.NextCall(invited, answered, seconds) ? Nanoseconds(answered) : -1;
}

std::string TempDir(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

double gCoreMedian = 0;
double gBaresipMedian = 0;

void BM_CoreStartToFirstCall(benchmark::State& state)
{
    CFarEnd far;
    far.ring = false; // answered at once
    std::vector<double> total, toMain, toConfigured, toStarted, toLoggedIn, toActive, toAnswer, cpu;
    int failed = 0;
    for (auto _ : state) {
        const std::string home = TempDir("firstcall-core");
        std::vector<std::string> env;
        for (const char* kind : {"DATA", "CONFIG", "CACHE", "RUNTIME"}) {
            const std::string folder = home + "/" + kind;
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
            env.push_back(std::string("XDG_") + kind + (std::string(kind) == "RUNTIME" ? "_DIR=" : "_HOME=") + folder);
        }
        far.Forget();
        peertest::Process child;
        const long long spawned = Now();
        // ORSAVEL_FIRSTCALL_WRAP runs the child under a tracer, e.g. "/usr/bin/perf stat -o FILE --append".
        std::vector<std::string> childArgs;
        if (const char* wrap = getenv("ORSAVEL_FIRSTCALL_WRAP")) {
            std::istringstream words(wrap);
            for (std::string word; words >> word;)
                childArgs.push_back(word);
        }
        for (const std::string& arg : {gChild, std::to_string(gKamailio->port), std::to_string(far.port)})
            childArgs.push_back(arg);
        child.Start(childArgs, home + "/child.log", env);
        const long long answered = NextAnswer(far, 15);
        const int status = child.Wait(15000);
        const auto stamps = Stamps(peertest::ReadFile(home + "/child.log"));
        std::error_code ec;
        fs::remove_all(home, ec);
        if (answered < 0 || status != 0 || stamps.size() < 6) {
            ++failed;
            continue;
        }
        total.push_back(Ms(answered - spawned));
        toMain.push_back(Ms(stamps.at("entered") - spawned));
        toConfigured.push_back(Ms(stamps.at("configured") - stamps.at("entered")));
        toStarted.push_back(Ms(stamps.at("started") - stamps.at("configured")));
        toLoggedIn.push_back(Ms(stamps.at("logged_in") - stamps.at("started")));
        toActive.push_back(Ms(stamps.at("active") - stamps.at("logged_in")));
        toAnswer.push_back(Ms(answered - stamps.at("active")));
        cpu.push_back(Ms(stamps.at("cpu")));
    }
    gCoreMedian = Median(total);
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
}
BENCHMARK(BM_CoreStartToFirstCall)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// baresip with the same account, registering, dialling the same far end through the same server as
// soon as it has started.
void BM_BaresipStartToFirstCall(benchmark::State& state)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    CFarEnd far;
    far.ring = false; // answered at once
    std::vector<double> total;
    int failed = 0;
    for (auto _ : state) {
        const std::string dir = TempDir("firstcall-baresip");
        std::ofstream(dir + "/config") << "poll_method epoll\nsip_listen 127.0.0.1:" << peertest::FreePort(SOCK_DGRAM)
                                       << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
                                          "module_app account.so\nmodule_app menu.so\n"
                                          "audio_player aubridge,nil\naudio_source aubridge,nil\n";
        std::ofstream(dir + "/accounts") << "<sip:alice@127.0.0.1:" << gKamailio->port
                                         << ";transport=udp>;auth_pass=s3cret;regint=3600\n";
        far.Forget();
        peertest::Process baresip;
        const long long spawned = Now();
        baresip.Start({"/usr/bin/baresip", "-f", dir, "-e",
                       "/dial sip:service@127.0.0.1:" + std::to_string(far.port)},
                      dir + "/baresip.log");
        const long long answered = NextAnswer(far, 15);
        baresip.Stop();
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (answered < 0) {
            ++failed;
            continue;
        }
        total.push_back(Ms(answered - spawned));
    }
    gBaresipMedian = Median(total);
    state.counters["failed"] = failed;
    state.counters["start_to_200_ms"] = gBaresipMedian;
}
BENCHMARK(BM_BaresipStartToFirstCall)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    gChild = (fs::canonical("/proc/self/exe").parent_path() / "bench_FirstCallChild").string();
    return benchsupport::RunAgainstKamailio(&argc, argv, gKamailio, [] {
        if (gCoreMedian > 0 && gBaresipMedian > 0)
            printf("start to first call: ours %.1f ms, baresip %.1f ms, ratio %.2f (goal: at most 1)\n",
                   gCoreMedian, gBaresipMedian, gCoreMedian / gBaresipMedian);
    });
}
