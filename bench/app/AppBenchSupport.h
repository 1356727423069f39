// What the benchmarks of the built program share: spawning a program with an environment of its own,
// a private home per start, the REGISTERs the loopback Kamailio noted, a figure's median and range
// as counters, and a home in which the service stored alice's account and the licence is accepted,
// as the set-up window leaves it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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

#include "../../tests/client/startup/SignedInHome.h"
#include "../../tests/useragent/peers/CoreOnCallServer.h"
#include "../msm/BenchSupport.h"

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

// A figure's median, lowest and highest over the rounds, as counters "<name>", "<name>_min" and
// "<name>_max".
inline void Report(benchmark::State& state, const char* name, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    state.counters[std::string(name)] = benchsupport::Median(values);
    state.counters[std::string(name) + "_min"] = values.front();
    state.counters[std::string(name) + "_max"] = values.back();
}

// The set-up window's work, once, in the server's home. False with a message printed.
inline bool StoreSignedInHome(peertest::CoreOnCallServer& core)
{
    std::string failure;
    if (peertest::StoreSignedInHome(core, failure))
        return true;
    fprintf(stderr, "%s\n", failure.c_str());
    return false;
}

} // namespace appbench
