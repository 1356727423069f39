// Late loss and added delay of our jitter buffer beside GStreamer's rtpjitterbuffer, on the same
// recorded arrival schedules (tests/mediaengine/data). Ours replays a schedule on a virtual clock
// and is measured from arrival to playout. GStreamer's is given at least our mean delay as its
// latency (a synchronised sink plays each packet that long after its arrival time), the schedule is
// sent to it over UDP on 127.0.0.1 in real time, and whatever it lets through comes back to us:
// an arrived packet that does not come back is lost to lateness. Goal: no more late loss than
// GStreamer's at no more delay (ratio counters at most 1).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "external/mediaengine/JitterBuffer.h"
#include "external/mediaengine/RtpPacket.h"
#include "../../tests/mediaengine/Schedules.h"

extern char** environ;

namespace {

using metest::Arrival;
using metest::LoadSchedule;

size_t Distinct(const std::vector<Arrival>& schedule) {
    std::set<uint16_t> seqs;
    for (const Arrival& a : schedule) {
        seqs.insert(a.seq);
    }
    return seqs.size();
}

struct Outcome {
    double lateLoss = 0; // share of the distinct arrived packets not played
    double delayMs = 0;  // mean added delay
};

Outcome RunOurs(const std::vector<Arrival>& schedule) {
    webrtc::JitterBuffer jb(
        webrtc::JitterBufferConfig{},
        [](const uint8_t*, size_t, int16_t* pcm, size_t) {
            std::fill(pcm, pcm + 160, int16_t{0});
            return 160;
        },
        nullptr);
    const uint8_t payload[160] = {};
    int16_t pcm[80];
    size_t next = 0;
    for (uint64_t now = 0; now < schedule.back().ms + 1000; now += 10) {
        for (; next < schedule.size() && schedule[next].ms <= now; ++next) {
            jb.Put(payload, sizeof(payload), schedule[next].seq, schedule[next].ts, schedule[next].ms);
        }
        jb.Get(pcm, 80, now);
    }
    const auto s = jb.GetStats();
    Outcome o;
    o.lateLoss = static_cast<double>(s.late + s.skipped + s.overflow) / static_cast<double>(Distinct(schedule));
    o.delayMs = s.delayCount > 0 ? static_cast<double>(s.delaySumMs) / static_cast<double>(s.delayCount) : 0;
    return o;
}

int BoundUdp(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

// Runs the schedule through gst-launch-1.0's rtpjitterbuffer with the given latency; -1 on failure.
double RunGStreamer(const std::vector<Arrival>& schedule, int latencyMs) {
    uint16_t outPort = 0, backPort = 0, inPort = 0;
    const int out = BoundUdp(&outPort);
    const int back = BoundUdp(&backPort);
    close(BoundUdp(&inPort)); // a port free for the pipeline
    char logName[] = "/tmp/rtpx_jb_bench_XXXXXX";
    const int logFd = mkstemp(logName);
    std::vector<std::string> args = {"/usr/bin/gst-launch-1.0", "udpsrc", "address=127.0.0.1",
                                     "port=" + std::to_string(inPort),
                                     "caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0",
                                     "!", "rtpjitterbuffer", "latency=" + std::to_string(latencyMs), "!", "udpsink",
                                     "host=127.0.0.1", "port=" + std::to_string(backPort), "sync=false"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, logFd, 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(logFd);
    double lateLoss = -1;
    if (spawned) {
        // Wait for the pipeline to play.
        for (int i = 0; i < 100; ++i) {
            std::ifstream f(logName);
            const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (log.find("Setting pipeline to PLAYING") != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(inPort);
        std::set<uint16_t> returned;
        uint8_t buf[2048];
        const uint8_t payload[160] = {};
        auto drain = [&] {
            for (ssize_t n; (n = recv(back, buf, sizeof(buf), 0)) > 0;) {
                webrtc::RtpPacket p;
                if (p.Parse(buf, static_cast<size_t>(n))) {
                    returned.insert(p.SequenceNumber());
                }
            }
        };
        const auto start = std::chrono::steady_clock::now();
        for (const Arrival& a : schedule) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(a.ms));
            webrtc::RtpPacket p;
            p.SetPayloadType(0);
            p.SetSequenceNumber(a.seq);
            p.SetTimestamp(a.ts);
            p.SetSsrc(0x0be0c4);
            p.SetPayload(payload, sizeof(payload));
            uint8_t wire[256];
            const size_t len = p.Write(wire, sizeof(wire));
            sendto(out, wire, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
            drain();
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(latencyMs + 1000);
        while (std::chrono::steady_clock::now() < end) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const size_t distinct = Distinct(schedule);
        lateLoss = static_cast<double>(distinct - std::min(distinct, returned.size())) / static_cast<double>(distinct);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    unlink(logName);
    close(out);
    close(back);
    return lateLoss;
}

void BM_JitterBufferBesideRtpJitterBuffer(benchmark::State& state, const char* file) {
    const auto schedule = LoadSchedule(file, 20);
    Outcome ours;
    double theirs = -1;
    int latency = 0;
    for (auto _ : state) {
        ours = RunOurs(schedule);
        // GStreamer gets at least our delay, rounded up to 10 ms.
        latency = (static_cast<int>(ours.delayMs) / 10 + 1) * 10;
        theirs = RunGStreamer(schedule, latency);
    }
    if (theirs < 0) {
        state.SkipWithError("gst-launch-1.0 did not run");
        return;
    }
    state.counters["ours_late_loss_pct"] = 100 * ours.lateLoss;
    state.counters["ours_delay_ms"] = ours.delayMs;
    state.counters["gst_late_loss_pct"] = 100 * theirs;
    state.counters["gst_latency_ms"] = latency;
    // At most 1 meets the goal; with no late loss on either side the ratio is 1.
    state.counters["late_loss_ratio"] = theirs > 0 ? ours.lateLoss / theirs : (ours.lateLoss > 0 ? 1e9 : 1);
    state.counters["delay_ratio"] = ours.delayMs / latency;
}

BENCHMARK_CAPTURE(BM_JitterBufferBesideRtpJitterBuffer, jitter80, "jitter80.txt")
    ->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_JitterBufferBesideRtpJitterBuffer, delay_step, "delay_step.txt")
    ->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
