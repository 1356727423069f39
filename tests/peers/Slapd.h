// A real OpenLDAP server for the directory tests: slapd in a temporary folder on free ports of
// 127.0.0.1 (ldap:// and ldaps://), its database loaded by slapadd from tests/data/ldap, its
// certificates made by openssl. Its "-d stats" log is read as it comes, so a test waits for the
// line it needs (start-up, BIND, SRCH, ABANDON) rather than for a time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

extern char** environ;

namespace peertest {

inline bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A CA, a server certificate it signed for localhost and 127.0.0.1, one for another host name, and
// a CA that signed nothing the server shows.
struct TestCertificates {
    explicit TestCertificates(const std::string& dir) : dir(dir)
    {
        const std::string d = dir;
        ok = Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestDirectoryCA -keyout " + d +
                 "/ca.key -out " + d + "/ca.pem") &&
             Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=OtherCA -keyout " + d +
                 "/other-ca.key -out " + d + "/other-ca.pem") &&
             Server("server", "subjectAltName=DNS:localhost,IP:127.0.0.1") &&
             Server("wrong", "subjectAltName=DNS:wrong.example.invalid");
    }
    bool Server(const std::string& name, const std::string& san)
    {
        const std::string d = dir;
        std::ofstream(d + "/" + name + ".ext") << san << "\n";
        return Run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + d + "/" + name +
                   ".key -out " + d + "/" + name + ".csr") &&
               Run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                   "/ca.key -CAcreateserial -days 2 -extfile " + d + "/" + name + ".ext -out " + d + "/" + name + ".pem") &&
               Run("chmod 644 " + d + "/" + name + ".key");
    }
    std::string dir;
    bool ok = false;
    std::string ca() const { return dir + "/ca.pem"; }
    std::string otherCa() const { return dir + "/other-ca.pem"; }
};

class Slapd {
public:
    struct Options {
        bool tls = true;
        std::string certificate = "server";  // "server" or "wrong"
        bool simpleBindNeedsTLS = true;
        int sizeLimit = 500;
        std::string address = "127.0.0.1";
    };

    Slapd(const std::string& dir, const TestCertificates& certs, Options options) : m_Dir(dir), m_Options(options)
    {
        std::filesystem::create_directories(dir + "/db");
        std::ifstream in(std::string(ORSAVEL_SOURCE_DIR) + "/tests/peers/ldap/slapd.conf.in");
        std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string tls;
        if (options.tls)
            tls = "TLSCACertificateFile " + certs.ca() + "\nTLSCertificateFile " + certs.dir + "/" + options.certificate +
                  ".pem\nTLSCertificateKeyFile " + certs.dir + "/" + options.certificate + ".key";
        conf = std::regex_replace(conf, std::regex("@TLS@"), tls);
        conf = std::regex_replace(conf, std::regex("@SECURITY@"), options.simpleBindNeedsTLS ? "security simple_bind=128" : "");
        conf = std::regex_replace(conf, std::regex("@SIZELIMIT@"), std::to_string(options.sizeLimit));
        conf = std::regex_replace(conf, std::regex("@DIR@"), dir);
        std::ofstream(dir + "/slapd.conf") << conf;
        m_bLoaded = Run("slapadd -f " + dir + "/slapd.conf -l " + std::string(ORSAVEL_SOURCE_DIR) +
                        "/tests/data/ldap/directory.ldif");
    }
    ~Slapd() { Stop(); }

    bool Start()
    {
        // Two ports free a moment ago; the second asked again while it is the first.
        const int plain = FreePort(SOCK_STREAM);
        int tls = FreePort(SOCK_STREAM);
        for (int i = 0; i < 20 && tls == plain; ++i)
            tls = FreePort(SOCK_STREAM);
        return StartOn(plain, tls);
    }
    // On the given ports (a restart on the ports of a server that went).
    bool StartOn(int plainPort, int ldapsPort)
    {
        if (!m_bLoaded)
            return false;
        port = plainPort;
        tlsPort = ldapsPort;
        std::string urls = "ldap://" + m_Options.address + ":" + std::to_string(port) + "/";
        if (m_Options.tls && tlsPort > 0)
            urls += " ldaps://" + m_Options.address + ":" + std::to_string(tlsPort) + "/";
        std::vector<std::string> args = {"/usr/sbin/slapd", "-f", m_Dir + "/slapd.conf", "-h", urls, "-d", "stats"};
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_Pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            m_Pid = -1;
            return false;
        }
        m_Reader = std::thread([this, fd = fds[0]] { Read(fd); });
        return WaitForLog("slapd starting", 30000);
    }

    void Stop()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGCONT);
            kill(m_Pid, SIGTERM);
            for (int i = 0; i < 100 && waitpid(m_Pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
            m_Pid = -1;
        }
        if (m_Reader.joinable())
            m_Reader.join();
    }
    void Kill()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
            m_Pid = -1;
        }
        if (m_Reader.joinable())
            m_Reader.join();
    }
    // Returns once every thread of the server has stopped: kill alone returns before, and a request
    // sent at once could still be answered.
    void Pause()
    {
        if (m_Pid <= 0 || kill(m_Pid, SIGSTOP) != 0)
            return;
        int status = 0;
        while (waitpid(m_Pid, &status, WUNTRACED) == -1 && errno == EINTR) {
        }
    }
    void Resume() { kill(m_Pid, SIGCONT); }

    // Waits until the log holds a line matching the pattern (from offset on); false after the time.
    bool WaitForLog(const std::string& pattern, int milliseconds, size_t from = 0)
    {
        const std::regex re(pattern);
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
            return std::regex_search(m_Log.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_Log.size())), m_Log.end(), re);
        });
    }
    size_t CountInLog(const std::string& pattern, size_t from = 0)
    {
        const std::regex re(pattern);
        std::lock_guard<std::mutex> lock(m_Lock);
        return Matches(re, from);
    }
    // Waits until the log holds at least count matches of the pattern; false after the time. (A
    // pattern spanning the log instead, "(.|\n)*", recurses once per character in std::regex.)
    bool WaitForCount(const std::string& pattern, size_t count, int milliseconds)
    {
        const std::regex re(pattern);
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return Matches(re, 0) >= count; });
    }
    size_t LogSize()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Log.size();
    }
    std::string Log()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Log;
    }

    // ldapsearch against the plain port, anonymous; its LDIF output.
    std::string LdapSearch(const std::string& base, const std::string& scope, const std::string& filter)
    {
        const std::string out = m_Dir + "/ldapsearch.out";
        std::vector<std::string> args = {"/usr/bin/ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H",
                                         "ldap://127.0.0.1:" + std::to_string(port), "-b", base, "-s", scope, "-z", "0",
                                         filter, "uid"};
        Process p;
        if (!p.Start(args, out) || p.Wait(30000) == -1)
            return "(ldapsearch failed)";
        return ReadFile(out);
    }

    int port = 0;
    int tlsPort = 0;

private:
    size_t Matches(const std::regex& re, size_t from) const
    {
        const auto first = m_Log.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_Log.size()));
        return static_cast<size_t>(std::distance(std::sregex_iterator(first, m_Log.end(), re), std::sregex_iterator()));
    }
    void Read(int fd)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Log.append(buffer, static_cast<size_t>(n));
            m_Changed.notify_all();
        }
        close(fd);
    }

    std::string m_Dir;
    Options m_Options;
    bool m_bLoaded = false;
    pid_t m_Pid = -1;
    std::thread m_Reader;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::string m_Log;
};

} // namespace peertest
