// The built orsavel started under Xvfb, from the spawn to its first window mapped (xdotool search
// --pid) with an empty home, and its resident memory after 10 s idle signed in; beside
// linphone-desktop started the same way on the same display with an empty home. The signed-in start
// copies a home in which alice's account at a Kamailio on 127.0.0.1 (started here) was stored as the
// set-up window stores it, with the licence accepted; its main window's time is reported beside.
// Each start gets a private session bus of its own. Reports the medians and their ratios,
// window_per_linphone and rss_per_linphone (goal: both at most 0.5).

#include <benchmark/benchmark.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../../tests/client/peers/PrivateBus.h"
#include "../../tests/client/peers/PrivateDisplay.h"
#include "../../tests/client/startup/SignedInHome.h"
#include "../../tests/useragent/peers/CoreOnCallServer.h"
#include "../msm/BenchSupport.h"

extern char** environ;

namespace {

using benchsupport::Clock;
using benchsupport::Median;

const char* const kLinphone = "/usr/bin/linphone";
PrivateDisplay* g_Screen = nullptr;
// The home our starts copy: alice's account stored, the licence accepted.
std::string g_SignedInHome;

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    std::vector<char*> a, e;
    for (const auto& s : argv)
        a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env)
        e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0], &quiet, nullptr, a.data(), e.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&quiet);
    return pid;
}

// Resident memory of the process in MiB, 0 when unknown.
double ResidentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

struct Start {
    double windowMs = 0, rssMiB = 0;
};

// A copy of the signed-in home with its XDG folders, as the environment of a start.
std::vector<std::string> SignedInCopy(const std::string& home)
{
    std::error_code failed;
    std::filesystem::copy(g_SignedInHome, home, std::filesystem::copy_options::recursive, failed);
    if (failed)
        return {};
    std::vector<std::string> env;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        env.push_back(std::string(name) + "=" + home + "/" + name);
    return env;
}

bool SignedIn(const std::string& home, int seconds)
{
    const std::string log = home + "/XDG_DATA_HOME/orsavel/logs/EndpointLog.txt";
    for (int i = 0; i < seconds * 20; ++i) {
        if (peertest::ReadFile(log).find("Did Enter : LoggedInState") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

enum class Home { Empty, SignedIn };

// One start of the program: its first mapped window, then (unless only the window is asked for)
// 10 s idle, once signed in with the signed-in home.
bool StartOnce(const std::string& program, Home kind, bool idle, Start& out)
{
    const std::string home = benchsupport::TempDir("orsavel-launch");
    if (home.empty())
        return false;
    const bool signedIn = kind == Home::SignedIn;
    std::vector<std::string> env = signedIn ? SignedInCopy(home) : benchsupport::PrivateHome(home);
    if (env.empty()) {
        fprintf(stderr, "no copy of the signed-in home\n");
        return false;
    }
    env.push_back("HOME=" + home);
    env.push_back("DISPLAY=" + g_Screen->display());
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("QT_QPA_PLATFORM=xcb");
    // A session bus of its own: linphone-desktop does not start without one.
    PrivateBus bus;
    if (bus.address().empty())
        return false;
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    const auto start = Clock::now();
    const pid_t pid = Spawn({program}, env);
    bool ok = pid > 0;
    if (!ok)
        fprintf(stderr, "%s: could not start\n", program.c_str());
    if (ok) {
        // xdotool's own --sync looks every half second, coarser than what is measured: one search
        // every 20 ms instead, until a window of the pid is mapped (30 s for one that never is).
        int status = 0;
        ok = false;
        while (!ok && Clock::now() - start < std::chrono::seconds(30)) {
            const pid_t search =
                Spawn({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)},
                      {"DISPLAY=" + g_Screen->display()});
            ok = search > 0 && waitpid(search, &status, 0) == search && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            out.windowMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (!ok)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ok)
            fprintf(stderr, "%s: no window mapped (xdotool status %d)\n", program.c_str(), status);
        if (ok && idle && signedIn) {
            ok = SignedIn(home, 60);
            if (!ok)
                fprintf(stderr, "%s: did not sign in\n", program.c_str());
        }
        if (ok && idle) {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            out.rssMiB = ResidentMiB(pid);
            ok = out.rssMiB > 0;
            if (!ok)
                fprintf(stderr, "%s: gone before its memory was read\n", program.c_str());
        }
        kill(pid, SIGTERM);
        int status2 = 0;
        for (int i = 0; i < 100 && waitpid(pid, &status2, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid, &status2, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status2, 0);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return ok;
}

void BM_LaunchVsLinphone(benchmark::State& state)
{
    if (access(kLinphone, X_OK) != 0) {
        state.SkipWithError("linphone-desktop is not installed");
        return;
    }
    std::vector<double> ourWindow, ourRss, ourMainWindow, theirWindow, theirRss;
    int failed = 0, round = 0;
    for (auto _ : state) {
        Start fresh, signedIn, theirs;
        // The order changes each round, so that a busy stretch falls on both alike.
        const bool oursFirst = (round++ % 2) == 0;
        bool done = true;
        for (int turn = 0; turn < 2; ++turn)
            done = ((turn == 0) == oursFirst
                        ? StartOnce(ORSAVEL_APP_PATH, Home::Empty, false, fresh) &&
                              StartOnce(ORSAVEL_APP_PATH, Home::SignedIn, true, signedIn)
                        : StartOnce(kLinphone, Home::Empty, true, theirs)) &&
                   done;
        if (!done) {
            ++failed;
            continue;
        }
        ourWindow.push_back(fresh.windowMs);
        ourMainWindow.push_back(signedIn.windowMs);
        ourRss.push_back(signedIn.rssMiB);
        theirWindow.push_back(theirs.windowMs);
        theirRss.push_back(theirs.rssMiB);
    }
    state.counters["failed"] = failed;
    state.counters["orsavel_window_ms"] = Median(ourWindow);
    // Signed in, the main window comes after the core's start (it waits for the core's "started").
    state.counters["orsavel_main_window_ms"] = Median(ourMainWindow);
    state.counters["linphone_window_ms"] = Median(theirWindow);
    state.counters["orsavel_rss_mib"] = Median(ourRss);
    state.counters["linphone_rss_mib"] = Median(theirRss);
    if (!theirWindow.empty() && Median(theirWindow) > 0 && Median(theirRss) > 0) {
        state.counters["window_per_linphone"] = Median(ourWindow) / Median(theirWindow);
        state.counters["rss_per_linphone"] = Median(ourRss) / Median(theirRss);
    }
}
BENCHMARK(BM_LaunchVsLinphone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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
    // The set-up window's work, once: the service stores alice's account in the home.
    peertest::CoreOnCallServer core;
    if (!core.StartServer("orsavel-launch-home", "service-kamailio.cfg", {{"alice", "s3cret"}})) {
        fprintf(stderr, "%s\n", core.missing.empty() ? core.failure.c_str() : core.missing.c_str());
        return 1;
    }
    std::string failure;
    if (!peertest::StoreSignedInHome(core, failure)) {
        fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    g_SignedInHome = core.home;
    benchmark::RunSpecifiedBenchmarks();
    core.Stop([] {}, false);
    g_Screen = nullptr;
    benchmark::Shutdown();
    return 0;
}
