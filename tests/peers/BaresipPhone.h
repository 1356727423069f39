#pragma once
// baresip as a registered phone on 127.0.0.1 through a loopback Kamailio: it answers by itself and
// sends silence, or the tone of a file; with video it sends the H.264 of its synthetic source too,
// takes console commands ("/video_dir recvonly") and logs what it receives (the DTMF digits among it).

#include <netinet/in.h>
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

class Baresip {
public:
    static bool HasVideo() { return access("/usr/lib/baresip/modules/avcodec.so", R_OK) == 0; }
    bool Start(const std::string& dir, int kamailioPort, const std::string& user = "bob",
               const std::string& password = "bobpw")
    {
        m_dir = dir;
        std::filesystem::create_directories(dir);
        // A console port that another program takes before baresip binds it (its UDP or its TCP)
        // leaves baresip up but deaf to commands: then it is started again on another port.
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_console = FreeConsolePort();
            // Bound to the loopback address, so that its SDP names the address its RTP comes from.
            std::ofstream(dir + "/config")
                << "poll_method epoll\nsip_listen 127.0.0.1:" << FreeSipPort()
                << "\nnet_interface 127.0.0.1\nmodule_path /usr/lib/baresip/modules\n"
                   "module g711.so\nmodule aubridge.so\nmodule cons.so\ncons_listen 127.0.0.1:"
                << m_console << "\nmodule_app account.so\nmodule_app menu.so\naudio_player aubridge,nil\n"
                << (toneFile.empty() ? std::string("audio_source aubridge,nil\n")
                                     : "module aufile.so\naudio_source aufile," + toneFile + "\n")
                << (video ? "module avcodec.so\nmodule fakevideo.so\nvideo_source fakevideo,nil\n"
                            "video_display fakevideo,nil\nvideo_size 320x240\nvideo_fps 15\n"
                          : "");
            std::ofstream(dir + "/accounts") << "<sip:" << user << "@127.0.0.1:" << kamailioPort
                                             << ";transport=udp>;outbound=\"sip:127.0.0.1:" << kamailioPort
                                             << ";transport=udp\";auth_pass=" << password << ";regint=60;answermode=auto\n";
            std::vector<std::string> command = {"/usr/bin/baresip", "-f", dir};
            command.insert(command.end(), arguments.begin(), arguments.end());
            if (!m_Process.Start(command, dir + "/baresip.log"))
                return false;
            bool registered = false;
            for (int i = 0; i < 600 && !registered; ++i) {
                registered = Log().find(user + "@127.0.0.1: {0/UDP/v4} 200 OK") != std::string::npos;
                if (!registered)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!registered)
                return false;
            if (Log().find("module cons.so:") == std::string::npos && !PortIsFree(m_console, SOCK_DGRAM))
                return true;
            m_Process.Stop();
        }
        return false;
    }
    void Command(const std::string& text) const
    {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(m_console));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string line = text + "\n";
        sendto(s, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(s);
    }
    std::string Log() const { return ReadFile(m_dir + "/baresip.log"); }
    void Stop() { m_Process.Stop(); }

    bool video = false;
    // A WAV file baresip sends instead of silence (8 kHz mono, as the call's codec takes it).
    std::string toneFile;
    // Given after the configuration folder ("-s" writes the SIP trace into the log).
    std::vector<std::string> arguments;

private:
    std::string m_dir;
    int m_console = 0;
    Process m_Process;
};

} // namespace peertest
