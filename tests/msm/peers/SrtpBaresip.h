#pragma once
// What the SRTP peer tests share: the SDP bodies Kamailio writes to its log (its SDP-BEGIN/SDP-END
// lines) read back with their crypto attributes, and baresip registered over TLS as bob.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../peers/ChildProcess.h"
#include "../../peers/Kamailio.h"
#include "../../peers/Sipp.h"

namespace srtppeer {

// One a=crypto attribute.
struct Crypto {
    int tag = -1;
    std::string suite;
    std::string key; // the inline key and salt, base64
    std::string params;
};

// The audio line and crypto attributes of one SDP body.
struct Sdp {
    int port = 0; // of the audio line
    std::string proto;
    std::string transportCapability; // a=tcap
    std::vector<Crypto> crypto;
};

inline Crypto ParseCrypto(const std::string& value)
{
    Crypto c;
    std::istringstream in(value);
    std::string keyParams;
    in >> c.tag >> c.suite >> keyParams;
    const size_t inline_ = keyParams.find("inline:");
    if (inline_ != std::string::npos)
        c.key = keyParams.substr(inline_ + 7, keyParams.find('|', inline_) - inline_ - 7);
    for (std::string word; in >> word;)
        c.params += (c.params.empty() ? "" : " ") + word;
    return c;
}

inline Sdp ParseSdp(const std::string& body)
{
    Sdp sdp;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=audio ", 0) == 0) {
            std::istringstream words(line.substr(8));
            words >> sdp.port >> sdp.proto;
        } else if (line.rfind("a=crypto:", 0) == 0) {
            sdp.crypto.push_back(ParseCrypto(line.substr(9)));
        } else if (line.rfind("a=acap:", 0) == 0 && line.find(" crypto:") != std::string::npos) {
            // A crypto attribute offered as a capability (RFC 5939).
            sdp.crypto.push_back(ParseCrypto(line.substr(line.find(" crypto:") + 8)));
        } else if (line.rfind("a=tcap:", 0) == 0) {
            sdp.transportCapability = line.substr(line.find(' ') + 1);
        }
    }
    return sdp;
}

// The SDP bodies Kamailio forwarded, in order, as (method or status, body).
inline std::vector<std::pair<std::string, std::string>> ForwardedBodies(const std::string& log)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t at = 0; (at = log.find("SDP-BEGIN ", at)) != std::string::npos;) {
        const size_t head = at + 10;
        const size_t eol = log.find('\n', head);
        const size_t end = log.find("SDP-END", eol);
        if (eol == std::string::npos || end == std::string::npos)
            break;
        const std::string first = log.substr(head, eol - head);
        out.push_back({first.substr(0, first.find(' ')), log.substr(eol + 1, end - eol - 1)});
        at = end;
    }
    return out;
}

// The last INVITE offer Kamailio forwarded and the 200 answer after it.
inline bool LastOfferAndAnswer(const std::string& log, Sdp& offer, Sdp& answer)
{
    const auto bodies = ForwardedBodies(log);
    int invite = -1;
    for (int i = static_cast<int>(bodies.size()) - 1; i >= 0 && invite < 0; --i)
        if (bodies[static_cast<size_t>(i)].first == "INVITE")
            invite = i;
    if (invite < 0)
        return false;
    for (size_t i = static_cast<size_t>(invite) + 1; i < bodies.size(); ++i)
        if (bodies[i].first == "200") {
            offer = ParseSdp(bodies[static_cast<size_t>(invite)].second);
            answer = ParseSdp(bodies[i].second);
            return true;
        }
    return false;
}

// The same, once the server has forwarded the answer (it may lag behind our events a little).
inline bool WaitOfferAndAnswer(const peertest::Kamailio& server, Sdp& offer, Sdp& answer)
{
    for (int i = 0; i < 100; ++i) {
        if (LastOfferAndAnswer(server.Log(), offer, answer))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Kamailio over TLS in front of baresip, which takes TLS connections only from clients with a
// certificate it can check: kamailio presents its own server certificate as a client too. Empty
// when it runs, else the log that says why not.
inline std::string StartTlsForBaresip(peertest::Kamailio& kamailio,
                                      const std::vector<std::pair<std::string, std::string>>& users)
{
    kamailio.tlsClientProfile = "verify_certificate = no\nprivate_key = " + kamailio.dir +
                                "/server.key\ncertificate = " + kamailio.dir + "/server.pem\n";
    if (!kamailio.MakeCertificates("IP:127.0.0.1"))
        return "certificates: " + peertest::ReadFile(kamailio.dir + "/openssl.log");
    if (!kamailio.Start(users, true))
        return "kamailio: " + kamailio.Log();
    return {};
}

inline int FreeUdpPortPair()
{
    // baresip listens for TLS one port above its SIP port.
    for (int i = 0; i < 50; ++i) {
        const int port = peertest::FreeSipPort();
        if (port < 65535 && !peertest::Sipp::Bound(port + 1))
            return port;
    }
    return peertest::FreeSipPort();
}

// baresip as bob (or another user of the server), registered at the server over TLS, answering every
// call automatically, driven through its UDP console. With video its log reports the first picture
// it decoded ("video: receiving with resolution W x H") and its status lines the frame rates
// ("efps=sent/decoded").
class Baresip {
public:
    static bool Installed() { return access("/usr/bin/baresip", X_OK) == 0; }
    ~Baresip()
    {
        process.Stop();
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    // mediaenc: "", "srtp" or "srtp-mand"; certificates from the server's folder. With a tone (a
    // WAV file) baresip sends it and records what it decodes under snd/; otherwise it is silent.
    bool Start(const peertest::Kamailio& server, const std::string& mediaenc, const std::string& tone = {})
    {
        char tmpl[] = "/tmp/srtp-baresip-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return false;
        dir = tmpl;
        // Its own identity for the TLS connections the server opens to it.
        std::ofstream(dir + "/cert.pem") << peertest::ReadFile(server.dir + "/phone.pem")
                                         << peertest::ReadFile(server.dir + "/phone.key");
        for (int attempt = 0; attempt < 3; ++attempt) {
            console = peertest::FreeConsolePort();
            std::ofstream(dir + "/config")
                << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << FreeUdpPortPair() << "\nsip_certificate " << dir
                << "/cert.pem\nsip_cafile " << server.dir << "/ca.pem\nmodule_path /usr/lib/baresip/modules\n"
                << "module g711.so\nmodule cons.so\ncons_listen 127.0.0.1:" << console << "\n"
                << (mediaenc.empty() ? "" : "module srtp.so\n")
                << "module_app account.so\nmodule_app menu.so\naudio_player aubridge,nil\n"
                << (tone.empty() ? "audio_source aubridge,nil\n"
                                 : "module aubridge.so\nmodule aufile.so\nmodule sndfile.so\n"
                                   "audio_source aufile," + tone +
                                       "\nsnd_path " + dir + "/snd\n");
            // Video: H.264 from its synthetic source, decoded pictures shown nowhere.
            if (video)
                std::ofstream(dir + "/config", std::ios::app)
                    << "module avcodec.so\nmodule fakevideo.so\nvideo_source fakevideo,nil\n"
                       "video_display fakevideo,nil\nvideo_size 320x240\nvideo_fps 15\n";
            if (!tone.empty())
                std::filesystem::create_directories(dir + "/snd");
            std::ofstream(dir + "/accounts") << "<sip:" << user << "@127.0.0.1:" << server.tlsPort
                                             << ";transport=tls>;auth_pass=" << password
                                             << ";regint=60;answermode=auto"
                                             << (mediaenc.empty() ? "" : ";mediaenc=" + mediaenc) << "\n";
            if (!process.Start({"/usr/bin/baresip", "-f", dir}, dir + "/baresip.log"))
                return false;
            // A console port that another program took meanwhile leaves baresip deaf to commands:
            // the port must be held (by baresip) once it has registered.
            if (Registered(server.port) && !peertest::PortIsFree(console, SOCK_DGRAM))
                return true;
            process.Stop();
        }
        return false;
    }
    void Command(const std::string& text) const
    {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(console));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string line = text + "\n";
        sendto(s, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(s);
    }
    std::string Log() const { return peertest::ReadFile(dir + "/baresip.log"); }
    // The file sndfile wrote whose name ends so ("dec.wav": what baresip heard); empty when none.
    std::string Recording(const std::string& ending) const
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir + "/snd", ec)) {
            const std::string name = entry.path().string();
            if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                return name;
        }
        return {};
    }

    peertest::Process process;
    std::string dir;
    int console = 0;
    std::string user = "bob", password = "b0b";
    bool video = false; // offers and answers H.264 video besides its audio

private:
    // Registered once the server routes an OPTIONS for the user to baresip and it answers 200.
    bool Registered(int serverPort)
    {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t len = sizeof local;
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
        const std::string me = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
        bool answered = false;
        for (int i = 0; i < 40 && !answered && process.Running(); ++i) {
            const std::string ping = "OPTIONS sip:" + user + "@127.0.0.1:" + std::to_string(serverPort) +
                                     " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";rport;branch=z9hG4bK-bob" +
                                     std::to_string(i) + "\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\nTo: "
                                     "<sip:" + user + "@127.0.0.1>\r\nCall-ID: " + user + "-ready-" + me + "\r\nCSeq: " +
                                     std::to_string(i + 1) + " OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(serverPort));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sendto(s, ping.data(), ping.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            while (!answered && std::chrono::steady_clock::now() < until) {
                pollfd p{s, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                char buffer[2048];
                const ssize_t n = recv(s, buffer, sizeof buffer, 0);
                answered = n > 12 && std::string(buffer, static_cast<size_t>(n)).rfind("SIP/2.0 200", 0) == 0;
            }
        }
        close(s);
        return answered;
    }
};

} // namespace srtppeer
