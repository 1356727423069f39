#pragma once
// Xvfb on a display number that it picks itself, listening on its abstract socket only; stopped when
// the object goes, and killed with the test program however that ends.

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
        char buf[32] = {};
        const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
        ::close(fds[0]);
        if (n > 0)
            m_Display = ":" + std::string(buf, size_t(n)).substr(0, std::string(buf).find('\n'));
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
