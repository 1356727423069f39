#pragma once
// baresip driven from its UDP console, with one account that names a loopback server as its
// outbound proxy: the benchmarks that time one of our paths beside the same work done by baresip.

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace peertest {

class BaresipConsole {
public:
    // Given to baresip after its configuration folder ("-s" writes the SIP trace into its log).
    std::vector<std::string> arguments;

    // user with password at 127.0.0.1 through the server's port; accountParameters follow the
    // account's (";regint=0", ";regint=60;answermode=manual"). Answers once ready appears in
    // baresip's log (within 30 s).
    bool Start(int serverPort, const std::string& user, const std::string& password,
               const std::string& accountParameters, const std::string& ready)
    {
        char pattern[] = "/tmp/baresip-console-XXXXXX";
        if (access("/usr/bin/baresip", X_OK) != 0 || mkdtemp(pattern) == nullptr)
            return false;
        m_dir = pattern;
        m_nSocket = socket(AF_INET, SOCK_DGRAM, 0);
        // A console port that another program takes before baresip binds it (its UDP or its TCP)
        // leaves baresip up but deaf to commands: then it is started again on another port.
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_nConsole = FreeConsolePort();
            // baresip binds its SIP port for UDP and TCP and the next one for TLS: all three must be free.
            std::ofstream(m_dir + "/config") << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:"
                                             << FreeSipPort()
                                             << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule cons.so\n"
                                                "cons_listen 127.0.0.1:" << m_nConsole
                                             << "\nmodule_app account.so\nmodule_app menu.so\n"
                                                "audio_player aubridge,nil\naudio_source aubridge,nil\n";
            std::ofstream(m_dir + "/accounts") << "<sip:" << user << "@127.0.0.1>;outbound=\"sip:127.0.0.1:" << serverPort
                                               << ";transport=udp\";auth_pass=" << password << accountParameters << "\n";
            std::vector<std::string> command = {"/usr/bin/baresip", "-f", m_dir};
            command.insert(command.end(), arguments.begin(), arguments.end());
            if (!m_Process.Start(command, m_dir + "/baresip.log"))
                return false;
            bool isReady = false;
            for (int i = 0; i < 600 && !isReady; ++i) {
                isReady = Log().find(ready) != std::string::npos;
                if (!isReady)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!isReady)
                return false;
            if (Log().find("module cons.so:") == std::string::npos && !PortIsFree(m_nConsole, SOCK_DGRAM))
                return true;
            m_Process.Stop();
        }
        return false;
    }
    ~BaresipConsole()
    {
        m_Process.Stop();
        if (m_nSocket >= 0)
            close(m_nSocket);
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }
    // One console command ("/dial sip:far@127.0.0.1\n", "/accept\n").
    void Send(const std::string& command)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(m_nConsole));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_nSocket, command.data(), command.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::string Log() const { return ReadFile(m_dir + "/baresip.log"); }

private:
    std::string m_dir;
    int m_nConsole = 0;
    int m_nSocket = -1;
    Process m_Process;
};

} // namespace peertest
