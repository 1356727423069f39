// The program's start on settings it cannot read: each file that the core keeps (the configuration
// and the user's addresses) damaged in turn (cut short, random bytes, empty, a folder in its place,
// a link to a file elsewhere) in a home where alice's account and the licence were stored. The
// program (headless, on a private bus) shows a window within 5 s, says in it what was set aside,
// keeps the damaged copy, and never follows the link.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../client/peers/PrivateBus.h"
#include "../../dialer/peers/SpawnWithEnvironment.h"
#include "../../useragent/peers/CoreOnCallServer.h"
#include "StartupHome.h"

namespace {

namespace fs = std::filesystem;

enum class Damage { Truncated, Random, Empty, Folder, Link };

const char* NameOf(Damage d)
{
    switch (d) {
    case Damage::Truncated: return "truncated";
    case Damage::Random: return "random";
    case Damage::Empty: return "empty";
    case Damage::Folder: return "a folder";
    case Damage::Link: return "a link elsewhere";
    }
    return "?";
}

// The one file of that name under the home's data and configuration folders.
fs::path Find(const fs::path& home, const std::string& name)
{
    for (const char* top : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        std::error_code e;
        for (auto it = fs::recursive_directory_iterator(home / top, e); it != fs::recursive_directory_iterator();
             it.increment(e))
            if (it->path().filename() == name && it->is_regular_file())
                return it->path();
    }
    return {};
}

// Asks the running program for an audit of its windows; the JSON, or empty after the bound.
std::string Audit(const fs::path& folder, const std::string& name, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const fs::path answer = folder / (name + ".json");
    bool asked = false;
    while (std::chrono::steady_clock::now() < end) {
        if (!asked && fs::exists(folder / "requests")) {
            std::ofstream(folder / "requests") << name << "\n";
            asked = true;
        }
        if (fs::exists(answer))
            return peertest::ReadFile(answer.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

TEST(DamagedSettings, EachFileDamagedInTurnStillGivesAWindowAndKeepsTheDamagedCopy)
{
    peertest::CoreOnCallServer core;
    if (!core.StartServer("orsavel-damaged", "../../useragent/peers/service-kamailio.cfg", {{"alice", "s3cret"}})) {
        if (!core.missing.empty())
            GTEST_SKIP() << core.missing;
        FAIL() << core.failure;
    }
    startuptest::StoreAccount(core);
    if (HasFatalFailure())
        return;
    const fs::path stored = core.home;
    std::mt19937 random(7);
    for (const char* file : {"config.xml", "addresses.xml"}) {
        for (Damage damage : {Damage::Truncated, Damage::Random, Damage::Empty, Damage::Folder, Damage::Link}) {
            SCOPED_TRACE(std::string(file) + ", " + NameOf(damage));
            const fs::path home = stored.string() + "-" + file + "-" + std::to_string(int(damage));
            fs::remove_all(home);
            fs::copy(stored, home, fs::copy_options::recursive);
            const fs::path path = Find(home, file);
            ASSERT_FALSE(path.empty()) << "no " << file << " in the stored home";
            const std::string original = peertest::ReadFile(path.string());
            std::string damaged;
            const fs::path elsewhere = home / "elsewhere.xml";
            switch (damage) {
            case Damage::Truncated: damaged = original.substr(0, original.size() / 2); break;
            case Damage::Random:
                for (int i = 0; i < 3000; ++i)
                    damaged += char(random() % 256);
                break;
            case Damage::Empty: break;
            case Damage::Folder: break;
            case Damage::Link: damaged = original; break;
            }
            fs::remove(path);
            if (damage == Damage::Folder) {
                fs::create_directory(path);
                std::ofstream(path / "inside") << "kept";
            } else if (damage == Damage::Link) {
                std::ofstream(elsewhere) << damaged;
                fs::create_symlink(elsewhere, path);
            } else {
                std::ofstream(path, std::ios::binary) << damaged;
            }
            const fs::path audits = home / "audits";
            fs::create_directories(audits);
            PrivateBus bus;
            ASSERT_FALSE(bus.address().empty());
            Environment env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                            {"QT_QPA_PLATFORM", std::string("offscreen")},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"ORSAVEL_WIDGET_AUDIT", audits.string()}};
            for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
                env[name] = (home / name).string();
            const std::string err = (home / "orsavel.err").string();
            const auto started = std::chrono::steady_clock::now();
            const pid_t app = SpawnWithEnvironment({startuptest::Program()}, env, (home / "orsavel.out").string(), err);
            ASSERT_GT(app, 0);
            // A window within 5 s, saying what was set aside when something was.
            std::string audit;
            bool windowShown = false;
            for (int n = 0; !windowShown && std::chrono::steady_clock::now() - started < std::chrono::seconds(5); ++n) {
                audit = Audit(audits, "a" + std::to_string(n), 5);
                windowShown = audit.find("\"winId\"") != std::string::npos; // only shown windows are listed
            }
            EXPECT_TRUE(windowShown) << audit << peertest::ReadFile(err);
            const bool setAside = damage == Damage::Truncated || damage == Damage::Random || damage == Damage::Link;
            if (setAside) {
                std::string shown;
                for (int n = 0; shown.find("Settings not read") == std::string::npos &&
                                std::chrono::steady_clock::now() - started < std::chrono::seconds(5);
                     ++n)
                    shown = Audit(audits, "b" + std::to_string(n), 5);
                EXPECT_NE(shown.find("Settings not read"), std::string::npos) << shown;
                EXPECT_NE(shown.find(file), std::string::npos) << shown;
            }
            ::kill(app, SIGTERM);
            std::string why;
            EXPECT_EQ(WaitExit(app, 30, &why), 0) << why << peertest::ReadFile(err);
            // The damaged copy is kept, beside the file, as it was.
            std::vector<fs::path> copies;
            for (const auto& entry : fs::directory_iterator(path.parent_path()))
                if (entry.path().filename().string().rfind(std::string(file) + ".damaged-", 0) == 0)
                    copies.push_back(entry.path());
            if (damage == Damage::Truncated || damage == Damage::Random) {
                ASSERT_EQ(copies.size(), 1u);
                EXPECT_EQ(peertest::ReadFile(copies[0].string()), damaged);
            } else if (damage == Damage::Link) {
                // The link itself is set aside, and what it points to is neither read nor changed.
                ASSERT_EQ(copies.size(), 1u);
                EXPECT_TRUE(fs::is_symlink(copies[0]));
                EXPECT_EQ(peertest::ReadFile(elsewhere.string()), damaged);
            } else if (damage == Damage::Folder) {
                const bool kept = fs::is_directory(path) || (copies.size() == 1 && fs::is_directory(copies[0]));
                EXPECT_TRUE(kept) << "the folder in the file's place is gone";
            }
            fs::remove_all(home);
        }
    }
    core.Stop([] {}, HasFailure());
}

} // namespace
