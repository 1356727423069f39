#pragma once
// Starts a program with this process's environment changed, and waits for what it does.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using Environment = std::map<std::string, std::optional<std::string>>;

// Each variable named set to its value, or removed when it has none. Standard input is /dev/null;
// output and error go to the files given (created or emptied), else stay this process's. The pid,
// or -1 with errno set to why the program could not be started.
inline pid_t SpawnWithEnvironment(const std::vector<std::string>& argv, const Environment& changes,
                                  const std::string& outFile = "", const std::string& errFile = "")
{
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        if (changes.count(entry.substr(0, entry.find('='))) == 0)
            entries.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value)
            entries.push_back(name + "=" + *value);
    std::vector<char*> envp, args;
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!outFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!errFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

// Looks at the condition every few milliseconds until it holds or the bound passes.
inline bool WaitFor(const std::function<bool()>& done, double seconds = 30)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The exit status, or -1 when it did not exit normally within the bound (it is killed then); why
// then says which: not started, ended by a signal, or still running.
inline int WaitExit(pid_t pid, double seconds = 30, std::string* why = nullptr)
{
    const auto say = [why](const std::string& text) {
        if (why != nullptr)
            *why = text;
        return -1;
    };
    if (pid <= 0)
        return say("not started");
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return say("still running after " + std::to_string(seconds) + " s");
    }
    if (WIFSIGNALED(status))
        return say("ended by signal " + std::to_string(WTERMSIG(status)));
    return WIFEXITED(status) ? WEXITSTATUS(status) : say("stopped");
}
