// A call's CPU in the running program, beside baresip in the same run. One loopback Kamailio (started
// here; it notes every REGISTER, every 200 to an INVITE and every BYE with its wall-clock time), one
// private PulseAudio whose null sink and its monitor are the default sink and source of both
// programs, one sipp answering with PCMU and echoing the RTP back. Ours is the built orsavel on
// Xvfb, signed in as alice from a home that the service stored the account in; once signed in it
// dials the echo over its own Dial method on a private session bus, as a link or the launcher
// would. baresip, signed in as bob at the same server and settled as long, dials the same echo over
// its control port, its sound over ALSA's pulse device (Debian's baresip has no PulseAudio module
// of its own). Each side's CPU (user and system,
// every thread, from /proc/PID/stat) over ORSAVEL_CALL_SECONDS (60 by default) from the answer's
// arrival at the server; a BYE before the end fails the round. Rounds interleaved with the order
// swapped each round (ORSAVEL_CALL_ROUNDS, 10 by default); medians and ranges, and
// `ours_per_baresip`, the ratio within each round (goal at most 1).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../../tests/client/peers/PrivateBus.h"
#include "../../tests/client/peers/PrivateDisplay.h"
#include "../../tests/peers/PulseDaemon.h"
#include "../../tests/peers/Sipp.h"
#include "../msm/BenchSupport.h"
#include "AppBenchSupport.h"

namespace {

using appbench::HomeEnvironment;
using appbench::Report;
using appbench::Spawn;
using appbench::WallMicros;
using benchsupport::Clock;
using benchsupport::Median;
using benchsupport::ProcessCpuMs;

PrivateDisplay* g_Screen = nullptr;
std::string g_PulseServer;
peertest::CoreOnCallServer* g_Core = nullptr;
std::string g_SignedInHome;

int CallSeconds()
{
    const char* text = std::getenv("ORSAVEL_CALL_SECONDS");
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : 60;
}

// Whether the child still runs; one that ended stays unreaped for End.
bool Alive(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// The first time (wall clock, µs) the server noted the tag for the user since `since`, waiting up
// to `seconds`; 0 when it did not come.
long long WaitNoted(const std::string& tag, const std::string& user, long long since, int seconds, pid_t alive)
{
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        const std::vector<long long> found = appbench::Noted(g_Core->kamailio.Log(), tag, user, since);
        if (!found.empty())
            return found.front();
        if (!Alive(alive))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// Ends the process (SIGTERM, then SIGKILL after 10 s; SIGKILL at once when `now`) and reaps it.
void End(pid_t pid, bool now = false)
{
    if (pid <= 0)
        return;
    kill(pid, now ? SIGKILL : SIGTERM);
    int status = 0;
    const auto quit = Clock::now();
    while (Clock::now() - quit < std::chrono::seconds(10))
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// Holds the started program's call for the measured time: its CPU in ms, -1 when the call did not
// come up or ended early.
double Measure(pid_t pid, const std::string& user, long long dialed, int seconds)
{
    const long long answered = WaitNoted("ANSWER-ARRIVED", user, dialed, 30, pid);
    if (answered == 0) {
        fprintf(stderr, "%s: the call was not answered; the server's log:\n%s\n", user.c_str(),
                g_Core->kamailio.Log().c_str());
        return -1;
    }
    const double before = ProcessCpuMs(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double after = ProcessCpuMs(pid);
    if (!Alive(pid) || !appbench::Noted(g_Core->kamailio.Log(), "BYE-ARRIVED", user, answered).empty()) {
        fprintf(stderr, "%s: the call ended before its time\n", user.c_str());
        return -1;
    }
    return after - before;
}

double OurCall(int seconds)
{
    const std::string home = benchsupport::TempDir("orsavel-appcall");
    if (home.empty())
        return -1;
    std::error_code failed;
    std::filesystem::copy(g_SignedInHome, home,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          failed);
    PrivateBus bus;
    if (failed || bus.address().empty())
        return -1;
    std::vector<std::string> env = HomeEnvironment(home);
    env.insert(env.end(), {"DISPLAY=" + g_Screen->display(), "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb",
                           "PULSE_SERVER=" + g_PulseServer, "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    const long long spawned = WallMicros();
    const pid_t pid = Spawn({ORSAVEL_APP_PATH}, env);
    double used = -1;
    // Signed in once the REGISTER with credentials came; then the start's own work settles (the
    // TLS set-up's 3 s wait among it).
    const long long challenged = pid > 0 ? WaitNoted("REGISTER-ARRIVED", "alice", spawned, 60, pid) : 0;
    if (challenged != 0 && WaitNoted("REGISTER-ARRIVED", "alice", challenged + 1, 30, pid) != 0) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const long long dialed = WallMicros();
        int status = 0;
        const pid_t dial = Spawn({"/usr/bin/busctl", "--address=" + bus.address(), "call", "com.kelvane.Orsavel",
                                  "/com/kelvane/Orsavel", "com.kelvane.Orsavel", "Dial", "ss", "echo", "Echo"},
                                 env);
        if (dial > 0 && waitpid(dial, &status, 0) == dial && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            used = Measure(pid, "alice", dialed, seconds);
        else
            fprintf(stderr, "alice: the Dial request failed\n");
    } else {
        fprintf(stderr, "alice: did not sign in\n");
    }
    // Asked to quit during a call, ours asks the user first; the measure is taken.
    End(pid, true);
    std::filesystem::remove_all(home, failed);
    return used;
}

// Sends one command to baresip's control port (netstring-framed JSON); whether it was taken.
bool BaresipCommand(int port, const std::string& command, const std::string& params)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string json = "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"b\"}";
        const std::string framed = std::to_string(json.size()) + ":" + json + ",";
        ok = send(s, framed.data(), framed.size(), 0) == static_cast<ssize_t>(framed.size());
        // The reply says the command ran.
        timeval wait{5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char reply[512];
        ok = ok && recv(s, reply, sizeof reply, 0) > 0;
    }
    if (s >= 0)
        close(s);
    return ok;
}

// baresip signed in as bob, settled as ours is, then dialling the echo over its control port.
double BaresipCall(int seconds)
{
    const std::string dir = benchsupport::TempDir("baresip-appcall");
    if (dir.empty())
        return -1;
    const int port = g_Core->kamailio.port;
    const int control = peertest::FreePort(SOCK_STREAM);
    {
        std::ofstream config(dir + "/config");
        config << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << peertest::FreeSipPort()
               << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule alsa.so\n"
                  "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:"
               << control << "\naudio_player alsa,pulse\naudio_source alsa,pulse\naudio_alert alsa,pulse\n"
                  "rtp_ports 30000-39998\n";
        std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1:" << port << ";transport=udp>;auth_pass=bobpw;"
                                         << "outbound=\"sip:127.0.0.1:" << port << ";transport=udp\";"
                                         << "regint=3600;audio_codecs=PCMU\n";
    }
    const std::vector<std::string> env = {"HOME=" + dir, "PATH=/usr/bin:/bin", "PULSE_SERVER=" + g_PulseServer};
    const long long spawned = WallMicros();
    const pid_t pid = Spawn({"/usr/bin/baresip", "-f", dir}, env);
    double used = -1;
    const long long challenged = pid > 0 ? WaitNoted("REGISTER-ARRIVED", "bob", spawned, 60, pid) : 0;
    if (challenged != 0 && WaitNoted("REGISTER-ARRIVED", "bob", challenged + 1, 30, pid) != 0) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const long long dialed = WallMicros();
        if (BaresipCommand(control, "dial", "sip:echo@127.0.0.1"))
            used = Measure(pid, "bob", dialed, seconds);
        else
            fprintf(stderr, "bob: the dial command was not taken\n");
    } else {
        fprintf(stderr, "bob: did not sign in\n");
    }
    End(pid);
    std::error_code failed;
    std::filesystem::remove_all(dir, failed);
    return used;
}

void BM_AppCallCpuVsBaresip(benchmark::State& state)
{
    const int seconds = CallSeconds();
    std::vector<double> ours, theirs, ratio;
    int failed = 0, round = 0;
    for (auto _ : state) {
        double cpu[2] = {-1, -1};
        const bool oursFirst = (round++ % 2) == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool mine = (turn == 0) == oursFirst;
            cpu[mine ? 0 : 1] = mine ? OurCall(seconds) : BaresipCall(seconds);
        }
        fprintf(stderr, "round %d: ours %.0f ms, baresip %.0f ms\n", round, cpu[0], cpu[1]);
        if (cpu[0] < 0 || cpu[1] <= 0) {
            ++failed;
            continue;
        }
        ours.push_back(cpu[0]);
        theirs.push_back(cpu[1]);
        ratio.push_back(cpu[0] / cpu[1]);
    }
    state.counters["failed"] = failed;
    state.counters["call_seconds"] = seconds;
    Report(state, "orsavel_cpu_ms", ours);
    Report(state, "baresip_cpu_ms", theirs);
    Report(state, "ours_per_baresip", ratio);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (access("/usr/bin/baresip", X_OK) != 0) {
        fprintf(stderr, "baresip is not installed\n");
        return 1;
    }
    PrivateDisplay screen;
    if (screen.display().empty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    g_Screen = &screen;
    // The null sink and its monitor as both programs' speaker and microphone.
    peertest::PulseDaemon pulse({"orsavel_call"});
    if (!pulse.Start() || pulse.Pactl({"set-default-source", "orsavel_call.monitor"}) != 0) {
        fprintf(stderr, "the sound server did not start\n");
        return 1;
    }
    g_PulseServer = pulse.Server();
    peertest::CoreOnCallServer core;
    g_Core = &core;
    // The echo: answers every INVITE with PCMU and sends each RTP packet back where it came from.
    peertest::Sipp echo;
    echo.timeout = "0";
    echo.traceMessages = false;
    const int media = peertest::FreePort(SOCK_DGRAM);
    if (!echo.Start({"-sn", "uas", "-rtp_echo", "-mp", std::to_string(media)})) {
        fprintf(stderr, "sipp did not start: %s\n", echo.Log().c_str());
        return 1;
    }
    core.kamailio.markers = {{"@ECHO@", "sip:127.0.0.1:" + std::to_string(echo.port)}};
    if (!core.StartServer("orsavel-appcall-home", "../../../bench/app/call-kamailio.cfg",
                          {{"alice", "s3cret"}, {"bob", "bobpw"}})) {
        fprintf(stderr, "%s\n", core.missing.empty() ? core.failure.c_str() : core.missing.c_str());
        return 1;
    }
    if (!appbench::StoreSignedInHome(core))
        return 1;
    g_SignedInHome = core.home;
    const char* rounds = std::getenv("ORSAVEL_CALL_ROUNDS");
    benchmark::RegisterBenchmark("BM_AppCallCpuVsBaresip", BM_AppCallCpuVsBaresip)
        ->Unit(benchmark::kSecond)
        ->Iterations(rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 10)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    echo.Stop();
    core.Stop([] {}, false);
    g_Screen = nullptr;
    benchmark::Shutdown();
    return 0;
}
