#pragma once
// Xvfb on a display number that it picks itself, listening on its abstract socket only; stopped when
// the object goes, and killed with the test program however that ends.

#include <cerrno>
#include <csignal>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class PrivateDisplay {
public:
    PrivateDisplay()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::close(fds[0]);
            // An orphaned server would keep the test runner waiting on the output pipe.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int devNull = ::open("/dev/null", O_WRONLY);
            if (devNull >= 0) {
                ::dup2(devNull, STDOUT_FILENO);
                ::dup2(devNull, STDERR_FILENO);
            }
            const std::string fd = std::to_string(fds[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
                    "tcp", "-nolisten", "unix", (char*)nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        // The server writes the number and its newline apart; closing the pipe after the first part
        // would make the second write fail, and the server end at once.
        std::string said;
        char buf[32];
        while (said.find('\n') == std::string::npos && said.size() < 64) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0)
                said.append(buf, size_t(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close(fds[0]);
        const size_t end = said.find('\n');
        if (end != std::string::npos && end > 0)
            m_Display = ":" + said.substr(0, end);
    }
    ~PrivateDisplay()
    {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return m_Display; }

private:
    pid_t m_Pid = -1;
    std::string m_Display;
};
