/*
 * Finds a program and runs it by fork and execv, either waiting for its exit status under a time
 * limit or leaving it detached once started. Both ways resolve the path and build the argument
 * array before the fork, since the child may not allocate memory. The detached way learns the
 * outcome of execv through a pipe; the waiting way polls its child.
 */
#include "Client/app/ProcessRunner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Client {

std::string findOnPath(const std::string& program)
{
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // With "/usr/bin:/bin" the first entry ends at 8 and start becomes 9; the last has no colon,
    // so it ends at 13 and start becomes 14, past the size, which ends the loop.
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        // An empty entry, which a shell would read as the current folder, is passed over.
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + program;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool startProgram(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;
    const std::string program = findOnPath(arguments[0]);
    if (program.empty())
        return false;
    // The pointers lead into the caller's strings, which must stay unchanged until execv. argv[0]
    // stays as the caller wrote it, while execv gets the path found.
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The program's exec failure comes back through the pipe; its success closes it (close-on-exec).
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    // Only async-signal-safe calls between fork and exec: other threads may hold locks. The middle
    // child ends at once, so the program is the init process's to reap.
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (pid == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::execv(program.c_str(), argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    // Blocks until execv succeeds or fails. The parent had to close its own write end first, or
    // the end of the pipe would never come.
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // Zero bytes read means the pipe closed without an error. A failed second fork leaves it empty
    // too, so the middle child's exit status is checked as well: 1 in that case, 0 otherwise.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

int runProgram(const std::vector<std::string>& arguments, const ProcessOptions& options)
{
    if (arguments.empty())
        return -1;
    const std::string program = findOnPath(arguments[0]);
    if (program.empty())
        return -1;
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* cwd = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
    const bool privateFiles = options.privateFiles;
    // Only async-signal-safe calls between fork and exec: other threads may hold locks.
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (cwd && ::chdir(cwd) != 0)
            ::_exit(127);
        if (privateFiles)
            ::umask(077);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2(devNull, STDIN_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeoutSeconds);
    int status = 0;
    // The wait between polls doubles while below 50 ms: 1, 2, 4, 8, 16, 32, then 64 from there on,
    // so a short run is noticed quickly and a long one costs few wake-ups.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return -1;
        // Checked after the poll, so a program that has already ended keeps its status even past
        // the deadline. The blocking wait after the kill reaps the child, which would otherwise
        // stay a zombie.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(50))
            pause *= 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace Client
