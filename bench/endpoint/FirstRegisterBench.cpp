// Start to first registration: from the spawn of a process to its first REGISTER at a Kamailio on
// 127.0.0.1 that this program starts and that notes when each REGISTER arrived. Our core runs in a
// child process (bench_FirstRegisterChild, beside this program), started through the endpoint
// alone: Initialize, Start, the start-up status "started", then the server in use and the login.
// Beside it, baresip starts with an account at the same server and registers at once. Ten of each,
// taken in turn; medians; the child's own time stamps say where the time goes. Each start of ours
// is in a fresh home holding the device identity of an earlier start; the first start of an
// installation, which makes that identity, is timed once on its own.

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Kamailio.h"
#include "TimedStart.h"

namespace fs = std::filesystem;
using benchsupport::Median;
using benchsupport::Ms;
using benchsupport::Now;
using benchsupport::Stamps;
using benchsupport::TempDir;

namespace {

peertest::Kamailio* gKamailio = nullptr;
std::string gChild;
// The device identity (key and certificate) that an earlier start of the core made and stored.
std::string gIdentity;

// Wall-clock time in microseconds, as Kamailio stamps what arrives.
long long WallMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The arrival (wall clock, microseconds) of the first REGISTER of the user at or after `since`;
// -1 when none came within the seconds given.
long long FirstRegister(const std::string& user, long long since, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::istringstream log(gKamailio->Log());
        for (std::string line; std::getline(log, line);) {
            const size_t at = line.find("REGISTER-ARRIVED ");
            if (at == std::string::npos)
                continue;
            std::istringstream words(line.substr(at + 17));
            std::string stamp, from;
            words >> stamp >> from;
            const size_t dot = stamp.find('.');
            if (from != user || dot == std::string::npos)
                continue;
            const long long arrived = std::atoll(stamp.substr(0, dot).c_str()) * 1000000LL +
                                      std::atoll(stamp.substr(dot + 1).c_str());
            if (arrived >= since)
                return arrived;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

struct SCoreRun {
    double total = 0, toMain = 0, toStartReturned = 0, toStarted = 0, toRegister = 0;
};

// One start of our core in a fresh home, to its first REGISTER; false when a step failed. With an
// identity, the home holds it as an installation does after its first start.
bool RunCore(SCoreRun& run, bool keepIdentity = false)
{
    benchsupport::CTimedChild child("firstregister-core");
    const std::string& home = child.Home();
    std::error_code ec;
    if (!gIdentity.empty()) {
        // The application's own folders, as an installation holds them after its first start.
        fs::create_directories(home + "/DATA/orsavel");
        fs::create_directories(home + "/CACHE/orsavel");
        fs::copy(gIdentity, home + "/DATA/orsavel/security", fs::copy_options::recursive, ec);
    }
    // ORSAVEL_FIRSTREGISTER_WRAP runs the child under a tracer, e.g. "/usr/bin/strace -f -r -o FILE".
    std::vector<std::string> childArgs;
    if (const char* wrap = std::getenv("ORSAVEL_FIRSTREGISTER_WRAP")) {
        std::istringstream words(wrap);
        for (std::string word; words >> word;)
            childArgs.push_back(word);
    }
    childArgs.push_back(gChild);
    childArgs.push_back(std::to_string(gKamailio->port));
    const long long spawnedWall = WallMicros();
    const long long spawned = child.Start(childArgs);
    const long long registered = FirstRegister("alice", spawnedWall, 20);
    std::map<std::string, long long> stamps;
    const int status = child.Wait(20000, stamps);
    if (keepIdentity) {
        gIdentity = TempDir("firstregister-identity") + "/security";
        fs::copy(home + "/DATA/orsavel/security", gIdentity, fs::copy_options::recursive, ec);
    }
    if (registered < 0 || status != 0 || stamps.size() < 4)
        return false;
    run.total = static_cast<double>(registered - spawnedWall) / 1000.0;
    run.toMain = Ms(stamps.at("entered") - spawned);
    run.toStartReturned = Ms(stamps.at("start_returned") - stamps.at("entered"));
    run.toStarted = Ms(stamps.at("started") - stamps.at("start_returned"));
    run.toRegister = run.total - Ms(stamps.at("started") - spawned);
    return true;
}

// One start of baresip with bob's account at the same server, to its first REGISTER; -1 on failure.
double RunBaresip()
{
    const std::string dir = benchsupport::BaresipFolder("firstregister-baresip");
    std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1:" << gKamailio->port
                                     << ";transport=udp>;auth_pass=b0b;regint=3600\n";
    peertest::Process baresip;
    const long long spawnedWall = WallMicros();
    baresip.Start({"/usr/bin/baresip", "-f", dir}, dir + "/baresip.log");
    const long long registered = FirstRegister("bob", spawnedWall, 20);
    baresip.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return registered < 0 ? -1 : static_cast<double>(registered - spawnedWall) / 1000.0;
}

double gCoreMedian = 0;
double gBaresipMedian = 0;

// Each iteration starts both once, in an order that turns with the iteration, so that a stretch of
// a busy machine falls on both alike.
void BM_SpawnToFirstRegister(benchmark::State& state)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    std::vector<double> total, toMain, toStartReturned, toStarted, toRegister, baresip;
    int failed = 0;
    int turn = 0;
    for (auto _ : state) {
        for (int step = 0; step < 2; ++step) {
            if ((turn + step) % 2 == 0) {
                SCoreRun run;
                if (!RunCore(run)) {
                    ++failed;
                    continue;
                }
                total.push_back(run.total);
                toMain.push_back(run.toMain);
                toStartReturned.push_back(run.toStartReturned);
                toStarted.push_back(run.toStarted);
                toRegister.push_back(run.toRegister);
            } else {
                const double ms = RunBaresip();
                if (ms < 0)
                    ++failed;
                else
                    baresip.push_back(ms);
            }
        }
        ++turn;
    }
    gCoreMedian = Median(total);
    gBaresipMedian = Median(baresip);
    state.counters["failed"] = failed;
    state.counters["spawn_to_register_ms"] = gCoreMedian;
    state.counters["exec_to_main_ms"] = Median(toMain);
    state.counters["initialize_and_start_ms"] = Median(toStartReturned);
    state.counters["start_to_started_ms"] = Median(toStarted);
    state.counters["started_to_register_ms"] = Median(toRegister);
    state.counters["baresip_ms"] = gBaresipMedian;
}
BENCHMARK(BM_SpawnToFirstRegister)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    gChild = (fs::canonical("/proc/self/exe").parent_path() / "bench_FirstRegisterChild").string();
    if (!peertest::Kamailio::Installed()) {
        std::fprintf(stderr, "kamailio is needed\n");
        return 1;
    }
    peertest::Kamailio kamailio;
    kamailio.configFile = "register-kamailio.cfg";
    if (!kamailio.Start({{"alice", "s3cret"}, {"bob", "b0b"}})) {
        std::fprintf(stderr, "kamailio did not start:\n%s\n", kamailio.Log().c_str());
        return 1;
    }
    gKamailio = &kamailio;
    // A first start makes the device's key (a 2048-bit RSA key) and stores it; the timed starts
    // find it, as every later start of an installation does.
    SCoreRun first;
    if (!RunCore(first, true)) {
        std::fprintf(stderr, "the core's first start did not register\n");
        return 1;
    }
    std::printf("first start of an installation (its key made): %.1f ms to the first REGISTER\n", first.total);
    benchmark::RunSpecifiedBenchmarks();
    gKamailio = nullptr;
    std::error_code ec;
    fs::remove_all(fs::path(gIdentity).parent_path(), ec);
    if (gCoreMedian > 0 && gBaresipMedian > 0)
        std::printf("spawn to first REGISTER: ours %.1f ms, baresip %.1f ms, ratio %.2f (goal: at most 2)\n",
                    gCoreMedian, gBaresipMedian, gCoreMedian / gBaresipMedian);
    benchmark::Shutdown();
    return 0;
}
