#pragma once
// The same registration done by baresip against a loopback registrar, timed from its start until
// the registrar routes to it: the registration benchmarks run it beside ours in the same run.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace peertest {

// Whether bob is registered at the loopback registrar: an OPTIONS to him sent from the socket
// through the server is answered 200 by his agent within 50 ms.
inline bool OptionsReachBob(int socketFd, int cseq, int registrarPort)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(socketFd, reinterpret_cast<sockaddr*>(&local), &len);
    const std::string me = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    const std::string id = std::to_string(cseq);
    const std::string wire = "OPTIONS sip:bob@127.0.0.1:" + std::to_string(registrarPort) +
                             " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-probe" + id +
                             "\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: probe-" + id +
                             "\r\nCSeq: " + id + " OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(registrarPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(socketFd, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{socketFd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = recv(socketFd, buffer, sizeof buffer, 0);
    return n > 12 && std::string(buffer, size_t(n)).rfind("SIP/2.0 200", 0) == 0;
}

// bobAnswers(socket, cseq): whether the registrar answers an OPTIONS to bob sent from socket, that is
// whether bob is registered. Each iteration's time in milliseconds goes to totals when given; the
// iterations that did not register within 5 s are counted as "failed".
inline void TimeBaresipRegistration(benchmark::State& state, int registrarPort, int listenPort,
                                    const std::string& folderPrefix,
                                    const std::function<bool(int, int)>& bobAnswers,
                                    std::vector<double>* totals = nullptr)
{
    if (access("/usr/bin/baresip", X_OK) != 0) {
        state.SkipWithError("baresip not installed");
        return;
    }
    std::string pattern = folderPrefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = pattern;
    std::ofstream(dir + "/config") << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << listenPort
                                   << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule_app account.so\n"
                                      "audio_player aubridge,nil\naudio_source aubridge,nil\n";
    std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1:" << registrarPort
                                     << ";transport=udp>;auth_pass=b0b;regint=60\n";
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int failed = 0, cseq = 1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Process baresip;
        baresip.Start({"/usr/bin/baresip", "-f", dir, "-t", "20"}, dir + "/baresip.log");
        bool registered = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!registered && std::chrono::steady_clock::now() < end)
            registered = bobAnswers(probe, cseq++);
        failed += registered ? 0 : 1;
        if (totals != nullptr)
            totals->push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        baresip.Stop();
        // The binding goes with the process; wait until the registrar no longer routes to it.
        for (int i = 0; i < 100 && bobAnswers(probe, cseq++); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.ResumeTiming();
    }
    close(probe);
    state.counters["failed"] = failed;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace peertest
