// CPU per voice channel for G.711 and G.722: sending (10 ms frames in, encoded, packetised, sent
// over UDP) and receiving (RTP in, decoded, played out as 10 ms frames), beside a GStreamer pipeline
// doing the same encode, payload and send or the reverse (udpsrc ! depayloader ! decoder ! fakesink)
// on the same minute of audio. Counters: CPU milliseconds per second of audio for both, and ours over
// GStreamer's (goal: at most 1). Both sides are counted as whole-process CPU; GStreamer's start-up is
// measured with one buffer and taken off.
//
// Sending: the minute of tone is computed once, before anything is measured, and written to a raw
// file in a temporary folder; GStreamer reads it (filesrc ! rawaudioparse ! encoder ! payloader !
// udpsink, 20 ms per packet) and our feeder hands the same samples from memory. Sending repeats five
// times and reports the median among the aggregates.

#include <benchmark/benchmark.h>

#include "external/mediaengine/AudioCodecs.h"
#include "external/mediaengine/ExternalMedia.h"
#include "external/mediaengine/RtpPacket.h"
#include "external/mediaengine/VoiceEngine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kSeconds = 60;

struct CodecRow {
    const char* name;
    int pltype;
    int rate;
    const char* gstEncode; // encoder ! payloader
    const char* gstDecode; // depayloader ! decoder
};
const CodecRow kRows[] = {
    {"PCMU", 0, 8000, "mulawenc ! rtppcmupay", "rtppcmudepay ! mulawdec"},
    {"G722", 9, 16000, "avenc_g722 ! rtpg722pay", "rtpg722depay ! avdec_g722"},
};

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Udp {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int port = 0;
    Udp()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Udp() { close(fd); }
    void SendTo(int to, const std::vector<uint8_t>& p) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(to));
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
};

// gst-launch-1.0 with a pipeline, started in the background; Finish returns its CPU time.
class Gst {
public:
    explicit Gst(const std::string& pipeline)
    {
        std::vector<std::string> words = {"/usr/bin/gst-launch-1.0", "-q"};
        std::istringstream in(pipeline);
        for (std::string w; in >> w;)
            words.push_back(w);
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    bool Running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        rusage ru{};
        if (wait4(m_pid, &status, WNOHANG, &ru) == m_pid) {
            m_cpuMs = ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 +
                      ru.ru_stime.tv_usec / 1e3;
            m_pid = -1;
            return false;
        }
        return true;
    }
    // CPU ms, or -1 when it did not end within the time.
    double Finish(int timeoutMs)
    {
        for (int waited = 0; Running() && waited < timeoutMs; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return -1;
        }
        return m_cpuMs;
    }

private:
    pid_t m_pid = -1;
    double m_cpuMs = -1;
};

struct Engine {
    webrtc::VoiceEngine* engine = webrtc::VoiceEngine::Create();
    webrtc::VoEBase* base = webrtc::VoEBase::GetInterface(engine);
    webrtc::VoECodec* codec = webrtc::VoECodec::GetInterface(engine);
    webrtc::VoERTP_RTCP* rtp = webrtc::VoERTP_RTCP::GetInterface(engine);
    Engine()
    {
        webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNone);
        base->Init();
    }
    ~Engine()
    {
        base->Terminate();
        rtp->Release();
        codec->Release();
        base->Release();
        webrtc::VoiceEngine::Delete(engine);
    }
    // A channel bound to the first free port pair from a start that differs per process.
    int Channel(int& port)
    {
        const int ch = base->CreateChannel();
        for (port = 30000 + 2 * (getpid() % 5000); port < 65000; port += 2)
            if (base->SetLocalReceiver(ch, port, webrtc::kVoEDefault, "127.0.0.1") == 0)
                return ch;
        return -1;
    }
};

webrtc::CodecInst SendCodec(const CodecRow& row)
{
    webrtc::CodecInst c;
    c.pltype = row.pltype;
    std::snprintf(c.plname, sizeof c.plname, "%s", row.name);
    c.plfreq = row.rate;
    c.pacsize = row.rate / 50;
    c.rate = 64000;
    return c;
}

void Report(benchmark::State& state, double oursMs, double gstMs)
{
    state.counters["ours_cpu_ms_per_s"] = oursMs / kSeconds;
    state.counters["gst_cpu_ms_per_s"] = gstMs / kSeconds;
    state.counters["ratio"] = gstMs > 0 ? oursMs / gstMs : 0;
}

// The tone both sides send: 1 kHz, a minute at the codec's rate.
std::vector<int16_t> Tone(int rate, int seconds)
{
    std::vector<int16_t> samples(static_cast<size_t>(rate) * seconds);
    double phase = 0;
    for (auto& s : samples) {
        s = static_cast<int16_t>(8000 * std::sin(phase));
        phase += 2 * M_PI * 1000 / rate;
    }
    return samples;
}

// A temporary folder, removed with what it holds.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string t = (std::filesystem::temp_directory_path() / "voicecpu.XXXXXX").string();
        if (mkdtemp(t.data()))
            path = t;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    std::string Write(const char* name, const int16_t* samples, size_t count) const
    {
        const auto file = path / name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples), static_cast<std::streamsize>(count * sizeof(int16_t)));
        return file.string();
    }
};

void BM_Send(benchmark::State& state)
{
    const CodecRow& row = kRows[state.range(0)];
    state.SetLabel(row.name);
    const size_t frameSamples = static_cast<size_t>(row.rate / 100);
    const std::vector<int16_t> tone = Tone(row.rate, kSeconds);
    TempDir dir;
    const std::string minute = dir.Write("tone.raw", tone.data(), tone.size());
    const std::string packet = dir.Write("packet.raw", tone.data(), 2 * frameSamples);
    for (auto _ : state) {
        Udp sink;
        double ours = 0;
        {
            Engine e;
            int port = 0;
            const int ch = e.Channel(port);
            e.codec->SetSendCodec(ch, SendCodec(row));
            e.base->SetSendDestination(ch, sink.port, "127.0.0.1");
            e.base->StartSend(ch);
            const double before = ProcessCpuMs();
            for (size_t at = 0; at + frameSamples <= tone.size(); at += frameSamples)
                webrtc::external::PushFrame(e.engine, ch, tone.data() + at, frameSamples, row.rate);
            ours = ProcessCpuMs() - before;
        }
        auto gst = [&](const std::string& file) {
            std::ostringstream p;
            p << "filesrc location=" << file << " ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le"
              << " sample-rate=" << row.rate << " num-channels=1 ! " << row.gstEncode
              << " min-ptime=20000000 max-ptime=20000000 ! udpsink sync=false host=127.0.0.1 port=" << sink.port;
            return Gst(p.str()).Finish(60000);
        };
        const double full = gst(minute);
        const double startup = gst(packet);
        Report(state, ours, full - startup);
    }
}

// A minute of RTP for the codec, made by our encoder.
std::vector<std::vector<uint8_t>> Packets(const CodecRow& row)
{
    auto encoder = mediaengine::MakeEncoder(row.pltype == 0 ? mediaengine::CodecKind::PCMU : mediaengine::CodecKind::G722,
                                            false);
    std::vector<std::vector<uint8_t>> packets;
    const int n = row.rate / 100;
    std::vector<int16_t> frame(n);
    double phase = 0;
    for (int p = 0; p < kSeconds * 50; ++p) {
        uint8_t payload[400];
        size_t len = 0;
        for (int f = 0; f < 2; ++f) {
            for (auto& s : frame) {
                s = static_cast<int16_t>(8000 * std::sin(phase));
                phase += 2 * M_PI * 1000 / row.rate;
            }
            len += encoder->Encode(frame.data(), payload + len);
        }
        webrtc::RtpPacket rtp;
        rtp.SetMarker(p == 0);
        rtp.SetPayloadType(static_cast<uint8_t>(row.pltype));
        rtp.SetSequenceNumber(static_cast<uint16_t>(p));
        rtp.SetTimestamp(static_cast<uint32_t>(p * 160));
        rtp.SetSsrc(0x1234);
        rtp.SetPayload(payload, len);
        std::vector<uint8_t> packet(rtp.Size());
        rtp.Write(packet.data(), packet.size());
        packets.push_back(packet);
    }
    return packets;
}

void BM_Receive(benchmark::State& state)
{
    const CodecRow& row = kRows[state.range(0)];
    state.SetLabel(row.name);
    const auto packets = Packets(row);
    // 100 ms of packets at a time, in real time: the jitter buffer plays by the clock, so a stream
    // fed faster than it plays would overflow it and measure drops rather than decoding.
    constexpr size_t kBurst = 5;
    for (auto _ : state) {
        Udp feeder;
        double ours = 0;
        {
            Engine e;
            int channelPort = 0;
            const int ch = e.Channel(channelPort);
            e.base->SetSendDestination(ch, feeder.port, "127.0.0.1");
            e.base->StartReceive(ch);
            e.base->StartPlayout(ch);
            std::vector<int16_t> frame(row.rate / 100);
            double feeding = 0;
            const double before = ProcessCpuMs();
            auto next = std::chrono::steady_clock::now();
            for (size_t at = 0; at < packets.size(); at += kBurst) {
                const double f0 = ThreadCpuMs();
                const size_t end = std::min(packets.size(), at + kBurst);
                for (size_t i = at; i < end; ++i)
                    feeder.SendTo(channelPort, packets[i]);
                feeding += ThreadCpuMs() - f0;
                next += std::chrono::milliseconds(20 * kBurst);
                std::this_thread::sleep_until(next);
                for (size_t f = 0; f < 2 * (end - at); ++f)
                    webrtc::external::PullFrame(e.engine, ch, frame.data(), frame.size(), row.rate);
            }
            ours = ProcessCpuMs() - before - feeding;
            unsigned int average = 0, max = 0, discarded = 0;
            e.rtp->GetRTPStatistics(ch, average, max, discarded);
            state.counters["ours_discarded"] = discarded;
        }
        auto gst = [&](size_t count) {
            Udp target;
            const int port = target.port;
            close(target.fd);
            target.fd = -1;
            std::ostringstream p;
            p << "udpsrc port=" << port << " num-buffers=" << count
              << " caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=" << row.name
              << ",payload=" << row.pltype << " ! " << row.gstDecode << " ! fakesink";
            Gst g(p.str());
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // Paced as ours is, so that both pay for the same minute of waiting.
            auto next = std::chrono::steady_clock::now();
            for (size_t at = 0; g.Running() && at < 2 * packets.size(); at += kBurst) {
                for (size_t i = at; i < at + kBurst; ++i)
                    feeder.SendTo(port, packets[i % packets.size()]);
                next += std::chrono::milliseconds(20 * kBurst);
                std::this_thread::sleep_until(next);
            }
            return g.Finish(10000);
        };
        const double full = gst(packets.size());
        const double startup = gst(1);
        Report(state, ours, full - startup);
    }
}

} // namespace

BENCHMARK(BM_Send)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Receive)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
