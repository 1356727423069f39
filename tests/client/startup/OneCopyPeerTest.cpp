// One copy of the program per settings folder. In a home where alice's account and the licence
// were stored: a second start on the same session bus hands over to the first (its window is
// raised, the second ends at once); a second start on a bus of its own says that another copy uses
// these settings and exits with 3; and while another process holds the settings' lock, a start
// changes no file of the home, makes none and removes none.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include "../../client/peers/PrivateBus.h"
#include "../../dialer/peers/SpawnWithEnvironment.h"
#include "../../useragent/peers/CoreOnCallServer.h"
#include "StartupHome.h"

namespace {

namespace fs = std::filesystem;

// Every entry under the folder with what it holds and when it changed last.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    std::error_code e;
    for (auto it = fs::recursive_directory_iterator(folder, e); it != fs::recursive_directory_iterator(); it.increment(e)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0)
            continue;
        std::string what = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        if (S_ISREG(info.st_mode))
            what += " " + peertest::ReadFile(it->path().string());
        entries[it->path().string()] = what;
    }
    return entries;
}

Environment ProgramEnvironment(const fs::path& home, const std::string& busAddress)
{
    Environment env{{"DBUS_SESSION_BUS_ADDRESS", busAddress},
                    {"QT_QPA_PLATFORM", std::string("offscreen")},
                    {"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt}};
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        env[name] = (home / name).string();
    return env;
}

TEST(OneCopy, PerSettingsFolder)
{
    peertest::CoreOnCallServer core;
    if (!core.StartServer("orsavel-onecopy", "../../useragent/peers/service-kamailio.cfg", {{"alice", "s3cret"}})) {
        if (!core.missing.empty())
            GTEST_SKIP() << core.missing;
        FAIL() << core.failure;
    }
    startuptest::StoreAccount(core);
    if (HasFatalFailure())
        return;
    const fs::path home = core.home;
    const std::string kMessage = "another copy of Orsavel uses these settings";

    // Another process holds the lock: the start exits with its message and leaves the home as it was.
    {
        const fs::path lock = home / "XDG_DATA_HOME" / "orsavel" / "orsavel.lock";
        const int holder = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        const std::string err = "/tmp/orsavel-onecopy-held.err";
        // The bus first: its daemon makes its folders in the runtime folder of the home.
        PrivateBus bus;
        ASSERT_FALSE(bus.address().empty());
        const auto before = Snapshot(home);
        const pid_t second = SpawnWithEnvironment({startuptest::Program()}, ProgramEnvironment(home, bus.address()), "", err);
        std::string why;
        EXPECT_EQ(WaitExit(second, 30, &why), 3) << why << peertest::ReadFile(err);
        EXPECT_NE(peertest::ReadFile(err).find(kMessage), std::string::npos) << peertest::ReadFile(err);
        const auto after = Snapshot(home);
        std::string changed;
        for (const auto& [path, what] : after)
            if (before.count(path) == 0 || before.at(path) != what)
                changed += path + "\n";
        for (const auto& [path, what] : before)
            if (after.count(path) == 0)
                changed += path + " (gone)\n";
        EXPECT_EQ(changed, "") << "the start changed the home";
        ::close(holder);
        fs::remove(err);
    }

    // Two real copies: the first runs on bus A.
    PrivateBus busA, busB;
    ASSERT_FALSE(busA.address().empty());
    ASSERT_FALSE(busB.address().empty());
    const std::string firstErr = (home / "first.err").string();
    const pid_t first = SpawnWithEnvironment({startuptest::Program()}, ProgramEnvironment(home, busA.address()),
                                             (home / "first.out").string(), firstErr);
    ASSERT_GT(first, 0);
    const std::string log = (home / "XDG_DATA_HOME/orsavel/logs/EndpointLog.txt").string();
    ASSERT_TRUE(WaitFor([&] { return peertest::ReadFile(log).find("The main window is complete.") != std::string::npos; },
                        60))
        << peertest::ReadFile(firstErr);
    {
        // On a bus of its own: the message and 3.
        const std::string err = (home / "second-b.err").string();
        const pid_t second = SpawnWithEnvironment({startuptest::Program()}, ProgramEnvironment(home, busB.address()), "", err);
        std::string why;
        EXPECT_EQ(WaitExit(second, 30, &why), 3) << why << peertest::ReadFile(err);
        EXPECT_NE(peertest::ReadFile(err).find(kMessage), std::string::npos) << peertest::ReadFile(err);
    }
    {
        // On the first's bus: handed over, as before.
        const std::string err = (home / "second-a.err").string();
        const pid_t second = SpawnWithEnvironment({startuptest::Program()}, ProgramEnvironment(home, busA.address()), "", err);
        std::string why;
        EXPECT_EQ(WaitExit(second, 30, &why), 0) << why << peertest::ReadFile(err);
        EXPECT_EQ(peertest::ReadFile(err).find(kMessage), std::string::npos) << peertest::ReadFile(err);
    }
    ::kill(first, SIGTERM);
    std::string why;
    EXPECT_EQ(WaitExit(first, 30, &why), 0) << why << peertest::ReadFile(firstErr);
    core.Stop([] {}, HasFailure());
}

} // namespace
