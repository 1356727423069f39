// Start, idle and quit signed in, beside linphone-desktop in the same run. Each start gets a home
// of its own with an account at one Kamailio on 127.0.0.1 (started here) that notes the arrival of
// every REGISTER, a private session bus, the same Xvfb display and the same PulseAudio server; ours has alice's account stored
// as the set-up window stores it and the licence accepted, linphone-desktop bob's account in its
// configuration file. For each: the spawn to the first window mapped (xdotool search --pid), the
// spawn to the first REGISTER at the server, the wake-ups of all its threads over 10 s of idle once
// signed in (voluntary and involuntary context switches from /proc, per minute), and SIGTERM to the
// process's end while signed in. The order of the two alternates each round. Reports the medians
// and their ratios: window_per_linphone (goal at most 0.5), register_per_linphone (at most 1),
// wakeups_per_linphone (at most 1) and orsavel_quit_ms (at most 200).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../../tests/client/peers/PrivateBus.h"
#include "../../tests/client/peers/PrivateDisplay.h"
#include "../../tests/peers/PulseDaemon.h"
#include "../msm/BenchSupport.h"
#include "AppBenchSupport.h"

namespace {

using benchsupport::Clock;
using benchsupport::Median;

const char* const kLinphone = "/usr/bin/linphone";
PrivateDisplay* g_Screen = nullptr;
std::string g_PulseServer;
peertest::CoreOnCallServer* g_Core = nullptr;
std::string g_SignedInHome;

using appbench::HomeEnvironment;
using appbench::Report;
using appbench::Spawn;
using appbench::WallMicros;

// The REGISTERs of the user that reached the server at or after `since` (wall clock, µs).
std::vector<long long> Registers(const std::string& user, long long since)
{
    return appbench::Noted(g_Core->kamailio.Log(), "REGISTER-ARRIVED", user, since);
}

// Context switches of every thread of the process so far.
long long ContextSwitches(pid_t pid)
{
    long long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atoll(line.c_str() + line.find(':') + 1);
    }
    closedir(dir);
    return total;
}

struct Run {
    double windowMs = 0, registerMs = 0, wakeupsPerMinute = 0, quitMs = 0;
};

// linphone-desktop's own configuration: bob's account at the server, registering at once, and
// nothing asked at the first start.
void WriteLinphoneHome(const std::string& home, int port)
{
    const std::string folder = home + "/XDG_CONFIG_HOME/linphone";
    std::filesystem::create_directories(folder);
    std::ofstream rc(folder + "/linphonerc");
    rc << "[sip]\ndefault_proxy=0\nsip_port=-1\nsip_tcp_port=-1\n"
       << "[proxy_0]\nreg_proxy=<sip:127.0.0.1:" << port << ";transport=udp>\n"
       << "reg_identity=\"bob\" <sip:bob@127.0.0.1>\nreg_expires=3600\nreg_sendregister=1\npublish=0\n"
       << "[auth_info_0]\nusername=bob\npasswd=bobpw\nrealm=127.0.0.1\ndomain=127.0.0.1\n"
       << "[ui]\nexit_on_close=1\n[app]\nfirst_launch=0\nassistant_hide_third_party_account=1\n"
       << "[sound]\nplayback_dev_id=Null\nringer_dev_id=Null\ncapture_dev_id=Null\n[video]\nenabled=0\n";
}

bool OneStart(bool ours, Run& out)
{
    const std::string home = benchsupport::TempDir(ours ? "orsavel-startquit" : "linphone-startquit");
    if (home.empty())
        return false;
    std::error_code failed;
    if (ours)
        std::filesystem::copy(g_SignedInHome, home, std::filesystem::copy_options::recursive |
                                                         std::filesystem::copy_options::overwrite_existing, failed);
    else
        WriteLinphoneHome(home, g_Core->kamailio.port);
    if (failed)
        return false;
    std::vector<std::string> env = HomeEnvironment(home);
    env.push_back("DISPLAY=" + g_Screen->display());
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("QT_QPA_PLATFORM=xcb");
    // One sound server for both, as a desktop has: without one each waits for it at its start.
    if (!g_PulseServer.empty())
        env.push_back("PULSE_SERVER=" + g_PulseServer);
    PrivateBus bus;
    if (bus.address().empty())
        return false;
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    const std::string user = ours ? "alice" : "bob";
    const long long spawnedWall = WallMicros();
    const auto start = Clock::now();
    const pid_t pid = Spawn({ours ? ORSAVEL_APP_PATH : kLinphone}, env);
    bool ok = pid > 0;
    // The first window mapped, one search every 20 ms.
    bool mapped = false;
    while (ok && !mapped && Clock::now() - start < std::chrono::seconds(30)) {
        int status = 0;
        const pid_t search = Spawn({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)},
                                   {"DISPLAY=" + g_Screen->display()});
        mapped = search > 0 && waitpid(search, &status, 0) == search && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        out.windowMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!mapped)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ok = ok && mapped;
    if (!ok)
        fprintf(stderr, "%s: no window mapped\n", user.c_str());
    // The first REGISTER, then the answered one: signed in once a second one (with credentials)
    // came and a moment passed for the answer.
    std::vector<long long> registers;
    while (ok && registers.size() < 2 && Clock::now() - start < std::chrono::seconds(60)) {
        registers = Registers(user, spawnedWall);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ok = ok && registers.size() >= 2;
    if (!ok)
        fprintf(stderr, "%s: did not register\n", user.c_str());
    if (ok) {
        out.registerMs = double(registers.front() - spawnedWall) / 1000.0;
        // Settled: the start's own work (our TLS set-up's 3 s among it) is over.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const long long before = ContextSwitches(pid);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long long after = ContextSwitches(pid);
        ok = before >= 0 && after >= before;
        out.wakeupsPerMinute = double(after - before) * 6.0;
    }
    if (pid > 0) {
        const auto quit = Clock::now();
        kill(pid, SIGTERM);
        int status = 0;
        bool ended = false;
        while (!ended && Clock::now() - quit < std::chrono::seconds(10)) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        out.quitMs = std::chrono::duration<double, std::milli>(Clock::now() - quit).count();
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            fprintf(stderr, "%s: did not quit within 10 s\n", user.c_str());
            ok = false;
        }
    }
    std::filesystem::remove_all(home, failed);
    return ok;
}

void BM_StartIdleQuitVsLinphone(benchmark::State& state)
{
    if (access(kLinphone, X_OK) != 0) {
        state.SkipWithError("linphone-desktop is not installed");
        return;
    }
    std::vector<double> window[2], reg[2], wake[2], quit[2], ratioWindow, ratioRegister, ratioWake;
    int failed = 0, round = 0;
    for (auto _ : state) {
        Run runs[2];
        const bool oursFirst = (round++ % 2) == 0;
        bool done = true;
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (turn == 0) == oursFirst;
            done = OneStart(ours, runs[ours ? 0 : 1]) && done;
        }
        if (!done) {
            ++failed;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            window[i].push_back(runs[i].windowMs);
            reg[i].push_back(runs[i].registerMs);
            wake[i].push_back(runs[i].wakeupsPerMinute);
            quit[i].push_back(runs[i].quitMs);
        }
        ratioWindow.push_back(runs[0].windowMs / runs[1].windowMs);
        ratioRegister.push_back(runs[0].registerMs / runs[1].registerMs);
        if (runs[1].wakeupsPerMinute > 0)
            ratioWake.push_back(runs[0].wakeupsPerMinute / runs[1].wakeupsPerMinute);
    }
    state.counters["failed"] = failed;
    Report(state, "orsavel_window_ms", window[0]);
    Report(state, "linphone_window_ms", window[1]);
    Report(state, "orsavel_register_ms", reg[0]);
    Report(state, "linphone_register_ms", reg[1]);
    Report(state, "orsavel_wakeups_per_min", wake[0]);
    Report(state, "linphone_wakeups_per_min", wake[1]);
    Report(state, "orsavel_quit_ms", quit[0]);
    Report(state, "linphone_quit_ms", quit[1]);
    Report(state, "window_per_linphone", ratioWindow);
    Report(state, "register_per_linphone", ratioRegister);
    Report(state, "wakeups_per_linphone", ratioWake);
}
BENCHMARK(BM_StartIdleQuitVsLinphone)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    PrivateDisplay screen;
    if (screen.display().empty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    g_Screen = &screen;
    peertest::PulseDaemon pulse;
    if (pulse.Start())
        g_PulseServer = pulse.Server();
    else
        fprintf(stderr, "no sound server: both programs start without one\n");
    peertest::CoreOnCallServer core;
    g_Core = &core;
    if (!core.StartServer("orsavel-startquit-home", "../../../bench/endpoint/register-kamailio.cfg",
                          {{"alice", "s3cret"}, {"bob", "bobpw"}})) {
        fprintf(stderr, "%s\n", core.missing.empty() ? core.failure.c_str() : core.missing.c_str());
        return 1;
    }
    if (!appbench::StoreSignedInHome(core))
        return 1;
    g_SignedInHome = core.home;
    benchmark::RunSpecifiedBenchmarks();
    core.Stop([] {}, false);
    g_Screen = nullptr;
    benchmark::Shutdown();
    return 0;
}
