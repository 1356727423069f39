// What the benchmarks of the built program share: spawning a program with an environment of its own,
// a private home per start, the REGISTERs the loopback Kamailio noted, and a home in which the
// service stored alice's account and the licence is accepted, as the set-up window leaves it.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../tests/useragent/peers/CoreOnCallServer.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/Eula.h"
#include "Client/platform/NotificationCenter.h"
#include "Client/platform/RunLoop.h"
#include "Client/platform/UserDefaults.h"
#include "Client/platform/WJUserAgentDelegate.h"

namespace appbench {

// The program started with exactly this environment; its output dropped when quiet. -1 on failure.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet = true)
{
    std::vector<char*> a, e;
    for (const auto& s : argv)
        a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env)
        e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline long long WallMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The XDG folders and HOME of one start, all below `home`.
inline std::vector<std::string> HomeEnvironment(const std::string& home)
{
    std::vector<std::string> env;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        std::filesystem::create_directories(home + "/" + name);
        std::filesystem::permissions(home + "/" + name, std::filesystem::perms::owner_all);
        env.push_back(std::string(name) + "=" + home + "/" + name);
    }
    env.push_back("HOME=" + home);
    return env;
}

// The wall-clock times (µs) of the server's log lines "<tag> <seconds>.<micros> <user>" of the user
// at or after `since`.
inline std::vector<long long> Noted(const std::string& log, const std::string& tag, const std::string& user,
                                    long long since)
{
    std::vector<long long> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(tag + " ");
        if (at == std::string::npos)
            continue;
        std::istringstream words(line.substr(at + tag.size() + 1));
        std::string stamp, from;
        words >> stamp >> from;
        const size_t dot = stamp.find('.');
        if (from != user || dot == std::string::npos)
            continue;
        const long long arrived =
            std::atoll(stamp.substr(0, dot).c_str()) * 1000000LL + std::atoll(stamp.substr(dot + 1).c_str());
        if (arrived >= since)
            found.push_back(arrived);
    }
    return found;
}

// The set-up window's work, once, in the server's home: the service stores alice's account, and
// the licence is accepted. False with a message printed.
inline bool StoreSignedInHome(peertest::CoreOnCallServer& core)
{
    {
        Client::RunLoop loop;
        Client::NotificationCenter center;
        Client::ContactCallParty parties;
        Client::WJUserAgentDelegate delegate(center, parties);
        bool initialized = false;
        Client::ObserverToken token(center, center.addObserver("kUserAgentDidInitialize",
                                                               [&](const Client::Notification&) { initialized = true; }));
        if (!core.StartAgent(loop, &delegate, [&] { return loop.runUntil([&] { return initialized; }, 60); }) ||
            !core.SelectAlice(0)) {
            fprintf(stderr, "the account was not stored: %s\n", core.failure.c_str());
            return false;
        }
        core.agent->terminate();
        loop.runPending();
        core.agent.reset();
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
    }
    Client::UserDefaults defaults(core.home + "/XDG_CONFIG_HOME/orsavel/userdefaults.xml");
    defaults.setObject(Client::Eula::kEulaInfo,
                       Client::DefaultsValue::Dictionary{{Client::kOrsavelVersion, Client::DefaultsValue(true)}});
    if (!defaults.synchronize()) {
        fprintf(stderr, "the licence was not stored\n");
        return false;
    }
    return true;
}

} // namespace appbench
