// The program itself (headless, Qt's offscreen platform, on a private session bus) with alice's
// account at a Kamailio on 127.0.0.1 stored in its home and the licence accepted: its window's
// thread answers all through the start (whose first TLS set-up waits its 3 s), the sign-in and the
// quit. The probe is a D-Bus ping to the program's bus name: the program reads its bus from Qt's
// event loop on that thread, so each answer is one round trip through the window's thread.

#include <gtest/gtest.h>

#include <sched.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <csignal>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../client/peers/PrivateBus.h"
#include "../../dialer/peers/SpawnWithEnvironment.h"
#include "../../peers/PulseDaemon.h"
#include "../../support/RoutedNamespace.h"
#include "../../useragent/peers/CoreOnCallServer.h"
#include "StartupHome.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pings on the test's own connection; the round trip in milliseconds, or -1 when unanswered.
class Prober {
public:
    explicit Prober(const std::string& address)
    {
        if (sd_bus_new(&m_pBus) < 0)
            return;
        if (sd_bus_set_address(m_pBus, address.c_str()) < 0 || sd_bus_set_bus_client(m_pBus, 1) < 0 ||
            sd_bus_start(m_pBus) < 0) {
            m_pBus = sd_bus_flush_close_unref(m_pBus);
        }
    }
    ~Prober() { sd_bus_flush_close_unref(m_pBus); }
    bool ok() const { return m_pBus != nullptr; }
    bool NameOwned()
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int owned = 0;
        const int r = sd_bus_call_method(m_pBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "NameHasOwner", &error, &reply, "s", "com.kelvane.Orsavel");
        if (r >= 0)
            sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return r >= 0 && owned != 0;
    }
    double Ping()
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const auto start = Clock::now();
        const int r = sd_bus_call_method(m_pBus, "com.kelvane.Orsavel", "/", "org.freedesktop.DBus.Peer", "Ping", &error,
                                         &reply, "");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return r >= 0 ? ms : -1;
    }

private:
    sd_bus* m_pBus = nullptr;
};

// Milliseconds of the local day now.
long LocalMillis()
{
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    tm local{};
    localtime_r(&seconds, &local);
    const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    return ((local.tm_hour * 60L + local.tm_min) * 60 + local.tm_sec) * 1000 + ms;
}

// The stamp (milliseconds of the day) of the first log line that holds the text, -1 for none.
long StampOf(const std::string& log, const std::string& text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos)
        return -1;
    const size_t line = log.rfind('\n', at);
    const std::string head = log.substr(line == std::string::npos ? 0 : line + 1, 25);
    if (head.size() < 25 || head[0] != '[' || head[24] != ']')
        return -1;
    auto field = [&](size_t from, size_t n) { return std::atol(head.substr(from, n).c_str()); };
    return ((field(12, 2) * 60 + field(15, 2)) * 60 + field(18, 2)) * 1000 + field(21, 3);
}

// How long a busy machine kept a thread of this test from running: a thread that sleeps 5 ms at a
// time notes each wake-up that came late.
class LateWakeUps {
public:
    LateWakeUps() : m_Thread([this] { Run(); }) {}
    ~LateWakeUps()
    {
        m_Stop = true;
        m_Thread.join();
    }
    // The longest hold that overlapped [from, to], in milliseconds.
    double WorstBetween(Clock::time_point from, Clock::time_point to)
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        double worst = 0;
        for (const Hold& hold : m_Holds) {
            if (hold.woke >= from && hold.slept <= to)
                worst = std::max(worst, hold.ms);
        }
        return worst;
    }

private:
    struct Hold {
        Clock::time_point slept, woke;
        double ms;
    };
    void Run()
    {
        constexpr auto nap = std::chrono::milliseconds(5);
        while (!m_Stop) {
            const auto slept = Clock::now();
            std::this_thread::sleep_for(nap);
            const auto woke = Clock::now();
            const double late = std::chrono::duration<double, std::milli>(woke - slept - nap).count();
            if (late >= 2) {
                const std::lock_guard<std::mutex> lock(m_Mutex);
                m_Holds.push_back({slept, woke, late});
            }
        }
    }
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::vector<Hold> m_Holds;
    std::thread m_Thread;
};

// What other processes ran on the cores of the program's window thread: the cores' busy time
// (/proc/stat) less the program's CPU time and this test's own. A ping held by the machine (the
// window's thread waiting for a core, this test kept from running) counts as the machine's only up
// to that time spread over the cores: the program's own start-up work, on any of its threads, and
// its thread waiting for the disk stay the program's.
class MachineShare {
public:
    struct Snapshot {
        double busy = 0, program = 0, test = 0, waited = 0; // milliseconds
    };
    explicit MachineShare(pid_t program) : m_Program(program)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(program, sizeof set, &set) != 0 && sched_getaffinity(0, sizeof set, &set) != 0)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set))
                m_Cores.push_back("cpu" + std::to_string(cpu));
        }
    }
    Snapshot Take() const
    {
        Snapshot now;
        std::istringstream stat(peertest::ReadFile("/proc/stat"));
        std::string line;
        while (std::getline(stat, line)) {
            std::istringstream fields(line);
            std::string name;
            fields >> name;
            if (std::find(m_Cores.begin(), m_Cores.end(), name) == m_Cores.end())
                continue;
            long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
            fields >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
            now.busy += TicksToMs(user + nice + system + irq + softirq + steal);
        }
        now.program = CpuMs("/proc/" + std::to_string(m_Program) + "/stat");
        now.test = CpuMs("/proc/self/stat");
        std::istringstream sched(
            peertest::ReadFile("/proc/" + std::to_string(m_Program) + "/task/" + std::to_string(m_Program) + "/schedstat"));
        long long ran = 0, waited = 0;
        if (sched >> ran >> waited)
            now.waited = double(waited) / 1e6;
        return now;
    }
    // Milliseconds per core that other processes ran between the two snapshots.
    double OthersBetween(const Snapshot& before, const Snapshot& after) const
    {
        // A program whose figures could not be read (it has gone) leaves nothing to take off.
        if (m_Cores.empty() || before.program < 0 || after.program < 0)
            return 0;
        const double ran = (after.busy - before.busy) - (after.program - before.program) - (after.test - before.test);
        return std::max(ran, 0.0) / double(m_Cores.size());
    }

private:
    static double TicksToMs(long long ticks) { return double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK)); }
    // utime and stime of a process, all its threads; -1 when unreadable.
    static double CpuMs(const std::string& path)
    {
        const std::string text = peertest::ReadFile(path);
        const size_t paren = text.rfind(')');
        if (paren == std::string::npos)
            return -1;
        std::istringstream fields(text.substr(paren + 1));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 13 && (fields >> field); ++i) {
        }
        if (!(fields >> utime >> stime))
            return -1;
        return TicksToMs(utime + stime);
    }
    pid_t m_Program;
    std::vector<std::string> m_Cores;
};

// A ping's round trip, when it was sent and how much of it the machine held.
struct Answer {
    Clock::time_point sent;
    double ms;   // -1 when unanswered
    double held; // milliseconds
};

Answer TimedPing(Prober& probe, LateWakeUps& late, const MachineShare& machine)
{
    const MachineShare::Snapshot before = machine.Take();
    const auto sent = Clock::now();
    const double ms = probe.Ping();
    const auto back = Clock::now();
    const MachineShare::Snapshot after = machine.Take();
    const double holds = std::max(after.waited - before.waited, late.WorstBetween(sent, back));
    return {sent, ms, std::min(holds, machine.OthersBetween(before, after))};
}

struct Phase {
    std::string name;
    int answered = 0;
    double worst = 0;   // of the round trips less what the machine held meanwhile
    double worstRaw = 0;
    double mostHeld = 0;
    int worstAt = 0; // which answer
    void Note(const Answer& answer)
    {
        if (answer.ms < 0)
            return;
        ++answered;
        const double ms = answer.ms - answer.held;
        worstRaw = std::max(worstRaw, answer.ms);
        mostHeld = std::max(mostHeld, answer.held);
        if (ms > worst) {
            worst = ms;
            worstAt = answered;
        }
    }
};

TEST(ResponsiveStart, TheWindowsThreadAnswersThroughStartSignInAndQuit)
{
    // The program signs in only with a routed address: the case runs in a namespace that has one.
    if (!peertest::RoutedNetworkHere())
        return;
    peertest::CoreOnCallServer core;
    if (!core.StartServer("orsavel-responsive", "../../useragent/peers/service-kamailio.cfg", {{"alice", "s3cret"}})) {
        if (!core.missing.empty())
            GTEST_SKIP() << core.missing;
        FAIL() << core.failure;
    }
    const std::string home = core.home;
    startuptest::StoreAccount(core);
    if (::testing::Test::HasFatalFailure())
        return;

    // A sound server, as a desktop has (the program reaches it through PULSE_SERVER).
    peertest::PulseDaemon pulse;
    ASSERT_TRUE(pulse.Start()) << pulse.Log();
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    Prober probe(bus.address());
    ASSERT_TRUE(probe.ok());
    const Environment env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                          {"QT_QPA_PLATFORM", std::string("offscreen")},
                          {"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt}};
    const std::string err = home + "/orsavel.err";
    const long spawnedAt = LocalMillis();
    const pid_t app = SpawnWithEnvironment({startuptest::Program()}, env, home + "/orsavel.out", err);
    ASSERT_GT(app, 0);
    const std::string endpointLog = home + "/XDG_DATA_HOME/orsavel/logs/EndpointLog.txt";
    ASSERT_TRUE(WaitFor([&] { return probe.NameOwned(); }, 60)) << peertest::ReadFile(err);

    // Start and sign-in: one ping after the other until the log says that the line is signed in,
    // then on until the TLS context is built, 3 s after the start asked for it.
    LateWakeUps late;
    const MachineShare machine(app);
    Phase signingIn{"start and sign-in"}, tlsWait{"the TLS set-up's wait"}, quitting{"quit"};
    struct Sent {
        long at; // milliseconds of the local day, as the log's stamps
        Answer answer;
    };
    std::vector<Sent> beforeSignIn;
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    bool tlsReady = false, signedIn = false;
    for (int i = 0; !(signedIn && tlsReady) && Clock::now() < deadline; ++i) {
        const long at = LocalMillis();
        const Answer answer = TimedPing(probe, late, machine);
        if (signedIn)
            tlsWait.Note(answer);
        else if (answer.ms >= 0)
            beforeSignIn.push_back({at, answer});
        if (i % 5 == 0) {
            const std::string log = peertest::ReadFile(endpointLog);
            tlsReady = log.find("SslInitialize: the context is ready.") != std::string::npos;
            signedIn = log.find("Did Enter : LoggedInState") != std::string::npos;
        }
    }
    ASSERT_TRUE(signedIn) << peertest::ReadFile(err) << core.kamailio.Log();
    ASSERT_TRUE(tlsReady) << peertest::ReadFile(endpointLog);
    // The window's own first build (its widgets, their first layout and paint) is the window's
    // thread's work, not the core's: it is bounded on its own, and the pings that met it are left
    // out of the 100 ms bound. What the build takes shows in the log's stamps.
    const std::string log = peertest::ReadFile(endpointLog);
    const long built = StampOf(log, "The first window is being built."), complete = StampOf(log, "The main window is complete.");
    ASSERT_GE(built, 0) << log;
    ASSERT_GE(complete, built) << log;
    EXPECT_LT(complete - built, 2000) << "the window took that long to build";
    bool afterBuild = false;
    for (const Sent& sent : beforeSignIn) {
        const bool metTheBuild = sent.at + long(sent.answer.ms) >= built && sent.at <= complete;
        if (!metTheBuild && sent.at > complete && !afterBuild) {
            afterBuild = true; // the first one after it still meets the window's first paint
            continue;
        }
        if (!metTheBuild)
            signingIn.Note(sent.answer);
    }

    // Quit as the session ends it: each ping until the program has gone.
    const auto quitAsked = Clock::now();
    ASSERT_EQ(::kill(app, SIGTERM), 0);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(app, &status, WNOHANG)) == 0 && Clock::now() - quitAsked < std::chrono::seconds(30))
        quitting.Note(TimedPing(probe, late, machine));
    const double quitMs = std::chrono::duration<double, std::milli>(Clock::now() - quitAsked).count();
    if (ended != app) {
        ::kill(app, SIGKILL);
        ::waitpid(app, &status, 0);
        ADD_FAILURE() << "still running 30 s after the quit";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << peertest::ReadFile(err);

    // Each phase had its answers, none later than 100 ms beyond what the machine held.
    for (const Phase* phase : {&signingIn, &tlsWait, &quitting}) {
        EXPECT_GT(phase->answered, phase == &quitting ? 0 : 2) << phase->name;
        EXPECT_LT(phase->worst, 100.0) << phase->name << ": the window's thread was held at answer "
                                        << phase->worstAt << " (" << phase->worstRaw << " ms at the most in all)";
    }
    std::printf("pings answered (worst ms, less the machine's holds; in all; the most held): start and sign-in %d "
                "(%.1f; %.1f; %.1f), TLS wait %d (%.1f; %.1f; %.1f), quit %d (%.1f; %.1f; %.1f); quit took %.0f ms; "
                "the window's first build %ld ms, begun %ld ms after the spawn\n",
                signingIn.answered, signingIn.worst, signingIn.worstRaw, signingIn.mostHeld, tlsWait.answered,
                tlsWait.worst, tlsWait.worstRaw, tlsWait.mostHeld, quitting.answered, quitting.worst, quitting.worstRaw,
                quitting.mostHeld, quitMs, complete - built, built - spawnedAt);
    core.Stop([] {}, ::testing::Test::HasFailure());
}

} // namespace
