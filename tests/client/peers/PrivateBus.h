#pragma once
// A private dbus-daemon for one test, on a socket in a folder of its own; stopped and removed when
// the object goes, also when the test fails.

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class PrivateBus {
public:
    // everyUser: a bus that admits programs of any user id (its folder open to all), as a shared
    // or misconfigured bus would.
    explicit PrivateBus(bool everyUser = false)
    {
        char tmpl[] = "/tmp/orsavel-bus-XXXXXX";
        m_Dir = ::mkdtemp(tmpl);
        int out[2];
        if (::pipe(out) != 0)
            return;
        const std::string listen = "--address=unix:path=" + (m_Dir / "bus").string();
        const std::string print = "--print-address=" + std::to_string(out[1]);
        std::string config = "--session";
        if (everyUser) {
            ::chmod(m_Dir.c_str(), 0755);
            const std::filesystem::path file = m_Dir / "bus.conf";
            std::ofstream(file) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                   "<busconfig><type>session</type><listen>unix:path="
                                << (m_Dir / "bus").string() << "</listen><auth>EXTERNAL</auth>"
                                   "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
                                   "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
            config = "--config-file=" + file.string();
        }
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::close(out[0]);
            // A daemon left behind by a test program that aborted would keep the test runner waiting
            // on the output pipe.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile", listen.c_str(),
                    print.c_str(), (char*)nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        char buf[512];
        std::string text;
        ssize_t n;
        while (text.find('\n') == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        ::close(out[0]);
        m_Address = text.substr(0, text.find('\n'));
    }
    ~PrivateBus()
    {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
        }
        std::filesystem::remove_all(m_Dir);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return m_Address; }
    const std::filesystem::path& dir() const { return m_Dir; }
    // Whether a program owns the name on this bus, as busctl finds it: how a test knows that a
    // program it started serves its name.
    bool hasOwner(const std::string& name) const
    {
        const std::string address = "--address=" + m_Address;
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/usr/bin/busctl", "busctl", address.c_str(), "status", name.c_str(), (char*)nullptr);
            ::_exit(127);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::filesystem::path m_Dir;
    std::string m_Address;
    pid_t m_Pid = -1;
};
