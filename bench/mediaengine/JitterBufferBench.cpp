// Late loss and delay of our jitter buffer beside GStreamer's rtpjitterbuffer, on the same seeded
// arrival schedules (tests/mediaengine/data): steady 30 ms jitter with 5% loss, the same with 5%
// reordering, jitter falling from 60 to 10 ms halfway, a sender's 180 ms stall and burst, and a
// 100 ms step in the network delay (the last two on the steady path).
//
// Ours replays a schedule on a virtual clock, pulled 10 ms at a time as the device pulls, once for
// each of the ten phases a pull may have against the packets, decoding a voice-like signal (a
// gliding pitch with harmonics, in syllables and pauses) so that its time-scaling meets the
// constraints of speech. GStreamer's is fed the schedule over UDP on 127.0.0.1 in real time, at a
// sweep of latencies at once (one pipeline each), ORSAVEL_JB_GST_RUNS times (3; the median run's
// late loss counts, their delays pooled); a synchronised
// sink that drops what comes more than 1 ms later than its time (as an audio device would, with
// no processing deadline) returns what plays, stamped by the kernel as it comes back. A packet's
// delay is from its capture (its timestamp on the sender's clock) to its playout: ours to the
// sample its audio starts at, GStreamer's to the moment its sink sends it. Late loss is the share
// of the arrived packets that never play, the first one left out (GStreamer's sink may drop it
// while its latency is being set).
//
// Counters: ours and GStreamer's late loss, median and 95th-percentile delay; gst_best_latency_ms,
// the least latency at which GStreamer loses no more than we do, and its figures there;
// delay_ratio, our median over GStreamer's there (goal at most 1.1); late_loss_ratio, our late loss
// over GStreamer's at the greatest latency whose median delay is no more than ours (goal at most
// 1; 1 when neither loses); for the stall, recovery_ms, how long after the sender resumes the delay
// is back within 10 ms of its value before the stall, and stays so for half a second (the slowest
// of our ten replays; goal at most 1000), and GStreamer's at its best latency. ORSAVEL_JB_SWEEP
// prints GStreamer's figures at every latency, and the packets its first run lost.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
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

constexpr int kRate = 8000;
constexpr size_t kFrame = 160; // 20 ms a packet

// A voice-like signal: harmonics of a pitch gliding between 110 and 220 Hz, in syllables of 250 ms
// with pauses of 100 ms, its samples indexed by capture time.
std::vector<int16_t> VoiceLike(size_t samples) {
    std::vector<int16_t> v(samples);
    double phase = 0;
    for (size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f0 = 165 + 55 * std::sin(2 * M_PI * t / 1.7);
        phase += 2 * M_PI * f0 / kRate;
        double s = 0;
        for (int k = 1; k <= 8; ++k) {
            s += std::sin(k * phase) / k;
        }
        const double inSyllable = std::fmod(t, 0.35);
        const double envelope = inSyllable < 0.25 ? std::pow(std::sin(M_PI * inSyllable / 0.25), 0.3) : 0;
        v[i] = static_cast<int16_t>(std::lround(5000 * envelope * s));
    }
    return v;
}

// The packets whose playout counts: all that arrived but the first, which GStreamer's sink may
// drop while the pipeline's latency is still being set, whatever the latency.
std::set<uint16_t> Counted(const std::vector<Arrival>& schedule) {
    std::set<uint16_t> seqs;
    const Arrival* first = &schedule.front();
    for (const Arrival& a : schedule) {
        seqs.insert(a.seq);
        first = a.sentMs < first->sentMs ? &a : first;
    }
    seqs.erase(first->seq);
    return seqs;
}

// What one jitter buffer made of a schedule: each played packet's delay, by sequence number.
struct Played {
    std::map<uint16_t, double> delayMs;
    std::vector<double> pooled; // several replays' delays together, when there are several
    double lateLoss = 0;
    double Median() const { return Percentile(0.5); }
    double P95() const { return Percentile(0.95); }
    double Percentile(double q) const {
        std::vector<double> d = pooled;
        for (const auto& [seq, ms] : delayMs) {
            d.push_back(ms);
        }
        if (d.empty()) {
            return 0;
        }
        std::sort(d.begin(), d.end());
        return d[std::min(d.size() - 1, static_cast<size_t>(q * static_cast<double>(d.size())))];
    }
};

void Finish(Played& p, const std::vector<Arrival>& schedule) {
    const std::set<uint16_t> counted = Counted(schedule);
    size_t lost = 0;
    for (uint16_t seq : counted) {
        lost += p.delayMs.count(seq) == 0 ? 1 : 0;
    }
    p.lateLoss = static_cast<double>(lost) / static_cast<double>(counted.size());
}

// One replay, the device's pulls falling `phaseMs` after the sender's 10 ms marks.
Played RunOurs(const std::vector<Arrival>& schedule, const std::vector<int16_t>& voice, uint64_t phaseMs) {
    webrtc::JitterBuffer jb(
        webrtc::JitterBufferConfig{},
        [](const uint8_t* payload, size_t length, int16_t* pcm, size_t capacity) {
            const size_t n = std::min(length / 2, capacity);
            std::memcpy(pcm, payload, n * 2);
            return static_cast<int>(n);
        },
        std::make_unique<webrtc::SpanDspConcealer>());
    std::map<uint32_t, const Arrival*> byTs;
    for (const Arrival& a : schedule) {
        byTs[a.ts] = &a;
    }
    Played played;
    jb.SetPlayoutObserver([&](uint32_t ts, uint64_t, double playoutMs) {
        const Arrival* a = byTs[ts];
        played.delayMs.emplace(a->seq, playoutMs - static_cast<double>(a->sentMs));
    });
    int16_t payload[kFrame];
    int16_t pcm[80];
    size_t next = 0;
    for (uint64_t now = phaseMs; now < schedule.back().ms + 1000; now += 10) {
        for (; next < schedule.size() && schedule[next].ms <= now; ++next) {
            const size_t from = static_cast<size_t>(schedule[next].sentMs) * kRate / 1000;
            std::copy_n(voice.begin() + static_cast<long>(from), kFrame, payload);
            jb.Put(reinterpret_cast<const uint8_t*>(payload), sizeof(payload), schedule[next].seq, schedule[next].ts,
                   schedule[next].ms);
        }
        jb.Get(pcm, 80, now);
    }
    Finish(played, schedule);
    return played;
}

int BoundUdp(uint16_t* port, bool stamp) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    if (stamp) {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    }
    return fd;
}

bool PortTaken(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0;
    close(fd);
    return taken;
}

double RealtimeMs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One gst-launch-1.0 pipeline: udpsrc, rtpjitterbuffer at a latency, a synchronised udpsink that
// drops a packet more than 1 ms late.
struct Pipeline {
    int latencyMs = 0;
    uint16_t inPort = 0;
    uint16_t backPort = 0;
    int back = -1;
    pid_t pid = -1;
    std::string log;
    Played played;
};

bool StartPipeline(Pipeline& p) {
    p.back = BoundUdp(&p.backPort, true);
    close(BoundUdp(&p.inPort, false)); // a port free for the pipeline
    char logName[] = "/tmp/orsavel_jb_bench_XXXXXX";
    const int logFd = mkstemp(logName);
    p.log = logName;
    std::vector<std::string> args = {"/usr/bin/gst-launch-1.0", "udpsrc", "address=127.0.0.1",
                                     "port=" + std::to_string(p.inPort),
                                     "caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0",
                                     "!", "rtpjitterbuffer", "latency=" + std::to_string(p.latencyMs), "!", "udpsink",
                                     "host=127.0.0.1", "port=" + std::to_string(p.backPort), "sync=true",
                                     "max-lateness=1000000", "processing-deadline=0"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, logFd, 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    const bool spawned = posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(logFd);
    return spawned;
}

bool Playing(const Pipeline& p) {
    std::ifstream f(p.log);
    const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return log.find("Setting pipeline to PLAYING") != std::string::npos && PortTaken(p.inPort);
}

// Runs the schedule through one pipeline per latency at once; false when GStreamer did not run.
bool RunGStreamer(const std::vector<Arrival>& schedule, std::vector<Pipeline>& pipelines) {
    bool ok = true;
    for (Pipeline& p : pipelines) {
        ok = StartPipeline(p) && ok;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (Pipeline& p : pipelines) {
        while (ok && !Playing(p)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ok = false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::map<uint16_t, int64_t> sentMs;
    for (const Arrival& a : schedule) {
        sentMs[a.seq] = a.sentMs;
    }
    double startMs = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::thread receiver([&] {
        std::vector<pollfd> fds;
        for (const Pipeline& p : pipelines) {
            fds.push_back({p.back, POLLIN, 0});
        }
        uint8_t buf[2048];
        char control[256];
        while (!stop.load()) {
            if (poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            for (size_t i = 0; i < fds.size(); ++i) {
                for (;;) {
                    iovec iov{buf, sizeof(buf)};
                    msghdr msg{};
                    msg.msg_iov = &iov;
                    msg.msg_iovlen = 1;
                    msg.msg_control = control;
                    msg.msg_controllen = sizeof(control);
                    const ssize_t n = recvmsg(fds[i].fd, &msg, 0);
                    if (n <= 0) {
                        break;
                    }
                    double atMs = RealtimeMs();
                    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                            timespec t{};
                            std::memcpy(&t, CMSG_DATA(c), sizeof(t));
                            atMs = static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
                        }
                    }
                    webrtc::RtpPacket rtp;
                    if (started.load() && rtp.Parse(buf, static_cast<size_t>(n))) {
                        const auto sent = sentMs.find(rtp.SequenceNumber());
                        if (sent != sentMs.end()) {
                            pipelines[i].played.delayMs.emplace(sent->first,
                                                                atMs - startMs - static_cast<double>(sent->second));
                        }
                    }
                }
            }
        }
    });
    if (ok) {
        uint16_t outPort = 0;
        const int out = BoundUdp(&outPort, false);
        const uint8_t payload[kFrame] = {};
        startMs = RealtimeMs();
        started = true;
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
            for (const Pipeline& q : pipelines) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(q.inPort);
                sendto(out, wire, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pipelines.back().latencyMs + 1000));
        close(out);
    }
    stop = true;
    receiver.join();
    for (Pipeline& p : pipelines) {
        if (p.pid > 0) {
            kill(p.pid, SIGTERM);
            waitpid(p.pid, nullptr, 0);
        }
        unlink(p.log.c_str());
        close(p.back);
        Finish(p.played, schedule);
    }
    return ok;
}

// How long after resumeMs (capture time) the delay is back within 10 ms of its median before the
// stall and stays there for half a second; -1 when it never is.
double RecoveryMs(const Played& p, const std::vector<Arrival>& schedule, int64_t stallFromMs, int64_t resumeMs) {
    std::map<int64_t, double> bySent;
    for (const Arrival& a : schedule) {
        const auto d = p.delayMs.find(a.seq);
        if (d != p.delayMs.end()) {
            bySent[a.sentMs] = d->second;
        }
    }
    std::vector<double> before;
    for (const auto& [sent, ms] : bySent) {
        if (sent >= 1000 && sent < stallFromMs) {
            before.push_back(ms);
        }
    }
    if (before.empty()) {
        return -1;
    }
    std::sort(before.begin(), before.end());
    const double steady = before[before.size() / 2];
    for (auto from = bySent.upper_bound(resumeMs); from != bySent.end(); ++from) {
        bool stays = true;
        for (auto it = from; it != bySent.end() && it->first < from->first + 500 && stays; ++it) {
            stays = std::fabs(it->second - steady) <= 10;
        }
        if (stays) {
            return static_cast<double>(from->first - resumeMs);
        }
    }
    return -1;
}

struct Case {
    const char* file;
    int64_t stallFromMs; // capture time of the first packet the sender held (-1: no stall)
    int64_t resumeMs;    // when it sent again at its pace
};

void BM_JitterBufferBesideRtpJitterBuffer(benchmark::State& state, Case c) {
    const auto schedule = LoadSchedule(c.file);
    int64_t lastSent = 0;
    for (const Arrival& a : schedule) {
        lastSent = std::max(lastSent, a.sentMs);
    }
    const auto voice = VoiceLike(static_cast<size_t>(lastSent + 100) * kRate / 1000);
    // Where the device's pulls fall against the sender's packets is chance: ours is replayed with
    // each of the ten phases of a 10 ms pull, and the delays of all ten taken together.
    std::vector<Played> phases;
    Played ours;
    std::vector<Pipeline> pipelines;
    bool ran = false;
    for (auto _ : state) {
        phases.clear();
        ours = Played{};
        for (uint64_t phase = 0; phase < 10; ++phase) {
            phases.push_back(RunOurs(schedule, voice, phase));
            for (const auto& [seq, ms] : phases.back().delayMs) {
                ours.pooled.push_back(ms);
            }
            ours.lateLoss += phases.back().lateLoss / 10;
        }
        pipelines.clear();
        for (int latency = 0; latency <= 200; latency += latency < 120 ? 5 : 20) {
            pipelines.push_back({});
            pipelines.back().latencyMs = latency;
        }
        const char* runsSetting = std::getenv("ORSAVEL_JB_GST_RUNS");
        const int runs = std::max(1, runsSetting ? std::atoi(runsSetting) : 3);
        ran = true;
        std::vector<std::vector<double>> losses(pipelines.size());
        for (int run = 0; run < runs && ran; ++run) {
            std::vector<Pipeline> once(pipelines.size());
            for (size_t i = 0; i < once.size(); ++i) {
                once[i].latencyMs = pipelines[i].latencyMs;
            }
            ran = RunGStreamer(schedule, once);
            for (size_t i = 0; i < once.size(); ++i) {
                // The first run's delays by packet (for the recovery), the others' pooled with them.
                Played& all = pipelines[i].played;
                if (run == 0) {
                    all.delayMs = once[i].played.delayMs;
                } else {
                    for (const auto& [seq, ms] : once[i].played.delayMs) {
                        all.pooled.push_back(ms);
                    }
                }
                losses[i].push_back(once[i].played.lateLoss);
            }
        }
        // The median run's late loss: one run's share of packets this loaded machine sent a moment
        // late does not decide, and neither does one lucky run.
        for (size_t i = 0; i < pipelines.size(); ++i) {
            std::sort(losses[i].begin(), losses[i].end());
            pipelines[i].played.lateLoss = losses[i].empty() ? 1 : losses[i][losses[i].size() / 2];
        }
    }
    if (!ran) {
        state.SkipWithError("gst-launch-1.0 did not run");
        return;
    }
    const Pipeline* best = nullptr;                // the least latency losing no more than we do
    const Pipeline* equal = &pipelines.front();    // the greatest delaying no more than we do
    for (const Pipeline& p : pipelines) {
        if (!best && p.played.lateLoss <= ours.lateLoss + 1e-9) {
            best = &p;
        }
        if (p.played.Median() <= ours.Median()) {
            equal = &p;
        }
    }
    state.counters["ours_late_loss_pct"] = 100 * ours.lateLoss;
    state.counters["ours_median_ms"] = ours.Median();
    state.counters["ours_p95_ms"] = ours.P95();
    if (best) {
        state.counters["gst_best_latency_ms"] = best->latencyMs;
        state.counters["gst_late_loss_pct"] = 100 * best->played.lateLoss;
        state.counters["gst_median_ms"] = best->played.Median();
        state.counters["gst_p95_ms"] = best->played.P95();
        state.counters["delay_ratio"] = ours.Median() / std::max(1.0, best->played.Median());
    }
    state.counters["gst_equal_latency_ms"] = equal->latencyMs;
    state.counters["gst_equal_median_ms"] = equal->played.Median();
    state.counters["gst_equal_late_loss_pct"] = 100 * equal->played.lateLoss;
    state.counters["late_loss_ratio"] =
        equal->played.lateLoss > 0 ? ours.lateLoss / equal->played.lateLoss : (ours.lateLoss > 0 ? 1e9 : 1);
    if (c.stallFromMs >= 0) {
        double worst = 0;
        for (const Played& p : phases) {
            const double r = RecoveryMs(p, schedule, c.stallFromMs, c.resumeMs);
            worst = r < 0 || worst < 0 ? -1 : std::max(worst, r);
        }
        state.counters["recovery_ms"] = worst; // the slowest of the ten
        if (best) {
            state.counters["gst_recovery_ms"] = RecoveryMs(best->played, schedule, c.stallFromMs, c.resumeMs);
        }
    }
    if (std::getenv("ORSAVEL_JB_SWEEP")) {
        for (const Pipeline& p : pipelines) {
            std::printf("%s gst latency %3d: late loss %5.2f%%, median %6.1f ms, p95 %6.1f ms, first run lost", c.file,
                        p.latencyMs, 100 * p.played.lateLoss, p.played.Median(), p.played.P95());
            for (const Arrival& a : schedule) {
                if (p.played.delayMs.count(a.seq) == 0) {
                    std::printf(" %u (sent %lld ms)", a.seq, static_cast<long long>(a.sentMs));
                }
            }
            std::printf("\n");
        }
    }
}

BENCHMARK_CAPTURE(BM_JitterBufferBesideRtpJitterBuffer, steady30, Case{"steady30.txt", -1, -1})
    ->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_JitterBufferBesideRtpJitterBuffer, reordered30, Case{"reordered30.txt", -1, -1})
    ->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_JitterBufferBesideRtpJitterBuffer, jitter_falls, Case{"jitter_falls.txt", -1, -1})
    ->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_JitterBufferBesideRtpJitterBuffer, stall_burst, Case{"stall_burst.txt", 4000, 4180})
    ->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_JitterBufferBesideRtpJitterBuffer, delay_step100, Case{"delay_step100.txt", -1, -1})
    ->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
