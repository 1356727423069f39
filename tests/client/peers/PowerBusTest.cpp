// Sleep prevention against fake logind (on a private system bus) and screen-saver (on a private
// session bus) services, each answering on a thread of its own: two audio calls hold one idle
// inhibitor, escalation to video swaps it for a screen-saver inhibition and back, the last call
// releases whatever is held. Sleep and wake: the fake logind announces them (PrepareForSleep) and
// hands out delay locks; the registration machine logs off before sleep and lets go of the lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <systemd/sd-bus.h>
#include <thread>
#include <vector>

#include "../shell/MachineBench.h"
#include "Client/platform/DBusPowerAssertions.h"
#include "Client/platform/SystemSleepMonitor.h"
#include "PrivateBus.h"

using namespace Client;

namespace {

// The two services on their own connections; everything below m_Lock is shared with the test.
class FakePowerServices {
public:
    FakePowerServices(const std::string& systemAddress, const std::string& sessionAddress)
    {
        m_System = SessionBus::openAddress(systemAddress);
        m_Session = SessionBus::openAddress(sessionAddress);
        if (!m_System || !m_Session)
            return;
        static const sd_bus_vtable logind[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &FakePowerServices::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        static const sd_bus_vtable saver[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ss", "u", &FakePowerServices::SaverInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("UnInhibit", "u", "", &FakePowerServices::SaverUnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        m_Ready = sd_bus_add_object_vtable(m_System->handle(), nullptr, "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", logind, this) >= 0 &&
                  sd_bus_add_object_vtable(m_Session->handle(), nullptr, "/org/freedesktop/ScreenSaver",
                                           "org.freedesktop.ScreenSaver", saver, this) >= 0 &&
                  m_System->requestName("org.freedesktop.login1") &&
                  m_Session->requestName("org.freedesktop.ScreenSaver");
        m_Thread = std::thread([this] {
            while (!m_Stop) {
                m_System->pump();
                m_Session->pump();
                EmitQueued();
                sd_bus_wait(m_System->handle(), 5000);
                sd_bus_wait(m_Session->handle(), 5000);
            }
        });
    }
    ~FakePowerServices()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
        for (int fd : m_IdleReadEnds)
            ::close(fd);
    }
    bool ready() const { return m_Ready; }

    // Idle inhibitors whose holder has not let go, and screen-saver cookies held.
    std::pair<int, int> held()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        int idle = 0;
        for (int fd : m_IdleReadEnds) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0)
                ++idle; // no hang-up: a write end is still open somewhere
        }
        return {idle, int(m_Cookies.size())};
    }
    // The services see a release a moment later: a descriptor still in a queue holds the lock.
    std::pair<int, int> settled(std::pair<int, int> expected)
    {
        std::pair<int, int> now = held();
        for (int i = 0; i < 200 && now != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            now = held();
        }
        return now;
    }
    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Log;
    }
    // logind's announcement, sent from the service's own thread.
    void prepareForSleep(bool sleeping)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Signals.push_back(sleeping);
    }

private:
    void EmitQueued()
    {
        std::vector<bool> signals;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            signals.swap(m_Signals);
        }
        for (bool sleeping : signals)
            sd_bus_emit_signal(m_System->handle(), "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "PrepareForSleep", "b", int(sleeping));
    }
    static int Inhibit(sd_bus_message* m, void* data, sd_bus_error*)
    {
        auto* self = static_cast<FakePowerServices*>(data);
        const char *what, *who, *why, *mode;
        if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0)
            return -EINVAL;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return -errno;
        int r = sd_bus_reply_method_return(m, "h", fds[1]);
        ::close(fds[1]);
        std::lock_guard<std::mutex> guard(self->m_Lock);
        self->m_IdleReadEnds.push_back(fds[0]);
        self->m_Log.push_back(std::string("Inhibit ") + what + " " + mode + " " + why);
        return r;
    }
    static int SaverInhibit(sd_bus_message* m, void* data, sd_bus_error*)
    {
        auto* self = static_cast<FakePowerServices*>(data);
        const char *app, *why;
        if (sd_bus_message_read(m, "ss", &app, &why) < 0)
            return -EINVAL;
        uint32_t cookie;
        {
            std::lock_guard<std::mutex> guard(self->m_Lock);
            cookie = self->m_NextCookie++;
            self->m_Cookies.insert(cookie);
            self->m_Log.push_back(std::string("ScreenSaver.Inhibit ") + why);
        }
        return sd_bus_reply_method_return(m, "u", cookie);
    }
    static int SaverUnInhibit(sd_bus_message* m, void* data, sd_bus_error* error)
    {
        auto* self = static_cast<FakePowerServices*>(data);
        uint32_t cookie = 0;
        if (sd_bus_message_read(m, "u", &cookie) < 0)
            return -EINVAL;
        std::lock_guard<std::mutex> guard(self->m_Lock);
        if (self->m_Cookies.erase(cookie) == 0)
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such cookie");
        self->m_Log.push_back("ScreenSaver.UnInhibit");
        return sd_bus_reply_method_return(m, "");
    }

    std::unique_ptr<SessionBus> m_System, m_Session; // the service thread's only
    bool m_Ready = false;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    std::mutex m_Lock;
    std::vector<int> m_IdleReadEnds;
    std::set<uint32_t> m_Cookies;
    uint32_t m_NextCookie = 7;
    std::vector<std::string> m_Log;
    std::vector<bool> m_Signals;
};

TEST(SleepPrevention, AudioCallsShareOneIdleLockVideoSwapsToTheScreenSaverAndTheLastCallReleases)
{
    PrivateBus systemDaemon, sessionDaemon;
    ASSERT_FALSE(systemDaemon.address().empty());
    ASSERT_FALSE(sessionDaemon.address().empty());
    FakePowerServices fakes(systemDaemon.address(), sessionDaemon.address());
    ASSERT_TRUE(fakes.ready());
    auto systemBus = SessionBus::openAddress(systemDaemon.address());
    auto sessionBus = SessionBus::openAddress(sessionDaemon.address());
    ASSERT_TRUE(systemBus && sessionBus);
    DBusPowerAssertions power(systemBus.get(), sessionBus.get());
    {
        SystemSleepController sleep(power);
        sleep.preventSleep();
        sleep.preventSleep();
        EXPECT_EQ(fakes.settled({1, 0}), std::make_pair(1, 0));
        sleep.updateDisplaySleepSatus(true);
        EXPECT_EQ(fakes.settled({0, 1}), std::make_pair(0, 1));
        sleep.updateDisplaySleepSatus(false);
        EXPECT_EQ(fakes.settled({1, 0}), std::make_pair(1, 0));
        sleep.permitSleep();
        EXPECT_EQ(fakes.settled({1, 0}), std::make_pair(1, 0));
        sleep.permitSleep();
        EXPECT_EQ(fakes.settled({0, 0}), std::make_pair(0, 0));
        // A video call still shown when the controller goes: released on the way out.
        sleep.updateDisplaySleepSatus(true);
        sleep.preventSleep();
        EXPECT_EQ(fakes.settled({0, 1}), std::make_pair(0, 1));
    }
    EXPECT_EQ(fakes.settled({0, 0}), std::make_pair(0, 0));
    EXPECT_EQ(fakes.log(), std::vector<std::string>({
                               "Inhibit idle block Audio call is present",
                               "ScreenSaver.Inhibit Video call is present",
                               "ScreenSaver.UnInhibit",
                               "Inhibit idle block Audio call is present",
                               "ScreenSaver.Inhibit Video call is present",
                               "ScreenSaver.UnInhibit",
                           }));
}

TEST(SleepPrevention, MissingServicesLeaveTheCallsWithoutALock)
{
    PrivateBus daemon;
    ASSERT_FALSE(daemon.address().empty());
    auto bus = SessionBus::openAddress(daemon.address());
    ASSERT_TRUE(bus);
    DBusPowerAssertions power(bus.get(), bus.get());
    SystemSleepController sleep(power);
    sleep.preventSleep();
    EXPECT_FALSE(sleep.isSetAssertion());
    sleep.updateDisplaySleepSatus(true);
    EXPECT_FALSE(sleep.isSetAssertion());
    sleep.permitSleep();
    EXPECT_EQ(sleep.preventCount(), 0);
}

// The machine on a virtual clock; the bus pumped by hand until what the test waits for has happened.
class SleepOnTheBus {
public:
    SleepOnTheBus() : fakes(daemon.address(), daemon.address())
    {
        bus = SessionBus::openAddress(daemon.address());
        if (bus)
            monitor = std::make_unique<SystemSleepMonitor>(*bus, bench.workspace);
    }
    bool ready() { return !daemon.address().empty() && fakes.ready() && bus && monitor->start(); }
    // Real time, bounded: the fake answers from its own thread.
    bool PumpUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 500; ++i) {
            bus->pump();
            bench.loop.runPending();
            if (done())
                return true;
            sd_bus_wait(bus->handle(), 10000);
        }
        return done();
    }
    bool Contains(const std::string& entry)
    {
        for (const auto& e : bench.journal)
            if (e == entry)
                return true;
        return false;
    }

    PrivateBus daemon;
    FakePowerServices fakes;
    ShellTest::Bench bench;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<SystemSleepMonitor> monitor;
};

TEST(SystemSleep, LogsOffBeforeSleepReleasesTheDelayLockAndLogsInAfterWake)
{
    SleepOnTheBus s;
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.PumpUntil([&] { return s.monitor->hasDelayLock(); }));
    EXPECT_EQ(s.fakes.settled({1, 0}), std::make_pair(1, 0));
    EXPECT_EQ(s.fakes.log().front(), "Inhibit sleep delay Signing out before the system sleeps");
    s.bench.Reach(ShellTest::Id::LoggedIn);

    s.fakes.prepareForSleep(true);
    ASSERT_TRUE(s.PumpUntil([&] { return s.Contains("ua:userDisconnect"); }));
    // The lock is held while the logoff is under way.
    EXPECT_EQ(s.fakes.settled({1, 0}), std::make_pair(1, 0));
    EXPECT_EQ(s.bench.Current(), "SystemSleepState");
    s.bench.recorder.hear("kUserLogoffSuccessful");
    EXPECT_FALSE(s.monitor->hasDelayLock());
    EXPECT_EQ(s.fakes.settled({0, 0}), std::make_pair(0, 0));
    EXPECT_TRUE(s.bench.Logged("Exiting by logoff confirmation"));

    s.bench.Take();
    s.fakes.prepareForSleep(false);
    ASSERT_TRUE(s.PumpUntil([&] { return s.bench.Current() == "ServerSelectionState" && s.monitor->hasDelayLock(); }));
    EXPECT_EQ(s.fakes.settled({1, 0}), std::make_pair(1, 0));
    EXPECT_TRUE(s.Contains("ua:selectUserPreferredServer"));
}

TEST(SystemSleep, AnUnansweredLogoffHoldsTheLockForTheGracePeriodOnly)
{
    SleepOnTheBus s;
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.PumpUntil([&] { return s.monitor->hasDelayLock(); }));
    s.bench.Reach(ShellTest::Id::LoggedIn);
    s.fakes.prepareForSleep(true);
    ASSERT_TRUE(s.PumpUntil([&] { return s.Contains("ua:userDisconnect"); }));
    s.bench.Run(29.0);
    EXPECT_TRUE(s.monitor->hasDelayLock());
    s.bench.Run(1.0);
    EXPECT_FALSE(s.monitor->hasDelayLock());
    EXPECT_EQ(s.fakes.settled({0, 0}), std::make_pair(0, 0));
    EXPECT_TRUE(s.bench.Logged("Exiting by grace period expiration"));
}

TEST(SystemSleep, SleepWhileLoggedOffChangesNothingAndLetsGoAtOnce)
{
    SleepOnTheBus s;
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.PumpUntil([&] { return s.monitor->hasDelayLock(); }));
    s.bench.Reach(ShellTest::Id::Init);
    s.fakes.prepareForSleep(true);
    ASSERT_TRUE(s.PumpUntil([&] { return !s.monitor->hasDelayLock(); }));
    EXPECT_EQ(s.fakes.settled({0, 0}), std::make_pair(0, 0));
    EXPECT_EQ(s.bench.Current(), "InitState");
    EXPECT_TRUE(s.bench.Take().empty());
}

} // namespace
