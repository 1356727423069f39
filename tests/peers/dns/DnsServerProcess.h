// dnsmasq on a free loopback port serving only the records a test gives it, with its query
// log; for every test that needs a real DNS server.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dnspeer {

// The kernel's choice is read back here after a bind to port 0, in host byte order, so it can go
// straight into a command line.
inline unsigned short PortOf(int descriptor)
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

// The caller owns the descriptor and must close it. No address reuse is set, so a port held by
// another socket gives -1, which Launch relies on to see that the server is up.
inline int BindLoopback(int type, unsigned short port)
{
    const int descriptor = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// A port free for both UDP and TCP on 127.0.0.1 right now.
inline unsigned short FreeDnsPort()
{
    // The kernel picks the UDP port and TCP must then get the same number: if it gives 40001 and
    // TCP 40001 is taken, the next round asks for another. 0 means that all 50 rounds failed.
    for (int tries = 0; tries < 50; ++tries) {
        const int udp = BindLoopback(SOCK_DGRAM, 0);
        const unsigned short port = PortOf(udp);
        const int tcp = BindLoopback(SOCK_STREAM, port);
        close(udp);
        if (tcp != -1) {
            close(tcp);
            return port;
        }
    }
    return 0;
}

// One dnsmasq serving only the records given, on 127.0.0.1, in the foreground; stopped by the
// destructor whatever the test did.
class CDnsServer {
public:
    explicit CDnsServer(const std::vector<std::string>& records)
    {
        char pattern[] = "/tmp/orsavel-dns-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        m_Folder = pattern;
        // Each attempt takes a new port, since another process can grab the last one between its
        // release in FreeDnsPort and dnsmasq's own bind.
        for (int attempt = 0; attempt < 3 && m_Pid <= 0; ++attempt)
            Launch(records);
    }
    ~CDnsServer()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200 && waitpid(m_Pid, &status, WNOHANG) == 0; ++i)
                usleep(10000);
            // 0 means still running after about two seconds (200 waits of 10 ms). A child already
            // reaped in the loop gives -1 here, so its pid is not signalled again.
            if (waitpid(m_Pid, &status, WNOHANG) == 0) {
                kill(m_Pid, SIGKILL);
                waitpid(m_Pid, &status, 0);
            }
        }
        if (!m_Folder.empty()) {
            unlink((m_Folder + "/dnsmasq.pid").c_str());
            unlink((m_Folder + "/dnsmasq.log").c_str());
            rmdir(m_Folder.c_str());
        }
    }
    bool IsRunning() const { return m_Pid > 0; }
    unsigned short Port() const { return m_Port; }
    std::string Log() const
    {
        std::ifstream in(m_Folder + "/dnsmasq.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void Launch(const std::vector<std::string>& records)
    {
        m_Port = FreeDnsPort();
        // Neither the machine's dnsmasq configuration, its resolvers nor its hosts file is read,
        // so answers don't vary with the host.
        std::vector<std::string> args = {"dnsmasq",
                                         "--conf-file=/dev/null",
                                         "--keep-in-foreground",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--bind-interfaces",
                                         "--listen-address=127.0.0.1",
                                         "--port=" + std::to_string(m_Port),
                                         "--pid-file=" + m_Folder + "/dnsmasq.pid",
                                         "--log-facility=" + m_Folder + "/dnsmasq.log",
                                         "--log-queries"};
        // Each record is a whole dnsmasq option, passed without a shell, so it needs no quoting.
        args.insert(args.end(), records.begin(), records.end());
        std::vector<char*> argv;
        // argv points into the strings of args, which must not change from here until the exec.
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execvp("dnsmasq", argv.data());
            // Skips the exit handlers and stream buffers copied from the test process; the
            // parent's waitpid sees the exit and gives up this attempt.
            _exit(127);
        }
        if (pid < 0)
            return;
        // Ready once it holds the port; gone when it could not start.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return;
            const int probe = BindLoopback(SOCK_DGRAM, m_Port);
            if (probe == -1) {
                m_Pid = pid;
                return;
            }
            // Released before the sleep, as dnsmasq cannot bind while the probe holds the port.
            close(probe);
            usleep(10000);
        }
        // Not ready after about five seconds: killed and reaped, with m_Pid left unset so that the
        // constructor may try again.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    std::string m_Folder;
    pid_t m_Pid = -1;
    unsigned short m_Port = 0;
};

} // namespace dnspeer
