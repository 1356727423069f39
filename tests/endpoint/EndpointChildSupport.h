// The endpoint tests' side of the child process (tests/endpoint/child): started in a home of its
// own, fed one command a line, its answers collected line by line as they come and waited for.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../peers/ChildProcess.h"

extern char** environ;

namespace endpointtest {

using peertest::ReadFile;

class CEndpointChild {
public:
    CEndpointChild()
    {
        // A child that ended (a sanitizer's report ends it) must not end the test with its input.
        signal(SIGPIPE, SIG_IGN);
        char pattern[] = "/tmp/endpoint-child-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            home = pattern;
    }
    // A second child in the same home (the first one gone): what it leaves is read back.
    explicit CEndpointChild(const std::string& sharedHome) : home(sharedHome), m_bOwnsHome(false)
    {
        signal(SIGPIPE, SIG_IGN);
    }
    CEndpointChild(const CEndpointChild&) = delete;
    CEndpointChild& operator=(const CEndpointChild&) = delete;
    ~CEndpointChild()
    {
        Kill();
        if (m_Reader.joinable())
            m_Reader.join();
        std::error_code ec;
        if (m_bOwnsHome && !home.empty())
            std::filesystem::remove_all(home, ec);
    }

    // Starts the child with the home and the further arguments; its standard error goes to
    // home/stderr.txt.
    bool Start(const std::vector<std::string>& arguments = {})
    {
        if (home.empty())
            return false;
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> args{ORSAVEL_ENDPOINT_CHILD, "--home", home};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const std::string errors = home + "/stderr.txt";
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        if (rc != 0) {
            close(input[1]);
            close(output[0]);
            m_pid = -1;
            return false;
        }
        m_nInput = input[1];
        m_Reader = std::thread([this, fd = output[0]] { Read(fd); });
        return true;
    }

    void Send(const std::string& command)
    {
        const std::string line = command + "\n";
        if (m_nInput >= 0 && write(m_nInput, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return;
    }

    // The first line at or after `from` that starts with the prefix; empty when none came in time.
    std::string WaitFor(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(20),
                        size_t from = 0, size_t* at = nullptr)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        std::string found;
        m_Changed.wait_for(lock, limit, [&] {
            for (size_t i = from; i < m_Lines.size(); ++i)
                if (m_Lines[i].rfind(prefix, 0) == 0) {
                    found = m_Lines[i];
                    if (at != nullptr)
                        *at = i;
                    return true;
                }
            return m_bClosed;
        });
        return found;
    }
    // Sends the command and waits for its answer (the first line with the prefix from now on).
    std::string Ask(const std::string& command, const std::string& prefix,
                    std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const size_t from = Count();
        Send(command);
        return WaitFor(prefix, limit, from);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Lines.size();
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Lines;
    }
    // How many lines start with the prefix.
    int CountOf(const std::string& prefix)
    {
        int n = 0;
        for (const std::string& line : Lines())
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string Transcript()
    {
        std::string text;
        for (const std::string& line : Lines())
            text += line + "\n";
        return text + "--- stderr ---\n" + Errors();
    }
    std::string Errors() { return ReadFile(home + "/stderr.txt"); }
    std::string CoreLog() { return ReadFile(home + "/core.log"); }

    // Closes its input ("exit" first) and waits for its end: the exit status, -1 on a signal or
    // when it did not end in time.
    int Finish(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        Send("exit");
        if (m_nInput >= 0) {
            close(m_nInput);
            m_nInput = -1;
        }
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void Kill()
    {
        if (m_nInput >= 0) {
            close(m_nInput);
            m_nInput = -1;
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    std::string home;

private:
    void Read(int fd)
    {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(got));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::lock_guard<std::mutex> guard(m_Lock);
                m_Lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                m_Changed.notify_all();
            }
        }
        close(fd);
        std::lock_guard<std::mutex> guard(m_Lock);
        m_bClosed = true;
        m_Changed.notify_all();
    }

    bool m_bOwnsHome = true;
    pid_t m_pid = -1;
    int m_nInput = -1;
    std::thread m_Reader;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Lines;
    bool m_bClosed = false;
};

// The child's data folder: the configuration's default one below its XDG_DATA_HOME.
inline std::string DataFolder(const std::string& home) { return home + "/XDG_DATA_HOME/orsavel/"; }

// The local configuration file of the child's data folder ("config.xml"), as an administrator
// leaves it: the named parameters and their values.
inline void WriteLocalConfiguration(const std::string& home,
                                    const std::vector<std::pair<std::string, std::string>>& parameters)
{
    std::filesystem::create_directories(DataFolder(home));
    std::ofstream file(DataFolder(home) + "config.xml");
    file << "<ConfigData>\r\n<version>1</version>\r\n";
    for (const auto& [name, value] : parameters)
        file << "<parameter>\r\n<name>" << name << "</name>\r\n<value>" << value << "</value>\r\n</parameter>\r\n";
    file << "</ConfigData>";
}

} // namespace endpointtest
