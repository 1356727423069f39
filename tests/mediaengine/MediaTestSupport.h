// What the media engine's tests share: an engine with its interfaces, channels bound to free
// loopback port pairs, UDP sockets standing in for a far end, RTP packets, temporary folders,
// tones, and measurements of frequency and level.
#pragma once

#include "external/mediaengine/AudioDeviceModule.h"
#include "external/mediaengine/ExternalMedia.h"
#include "external/mediaengine/RtpPacket.h"
#include "external/mediaengine/VoiceEngine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace metest {

struct Engine {
    webrtc::VoiceEngine* engine = webrtc::VoiceEngine::Create();
    webrtc::VoEBase* base = webrtc::VoEBase::GetInterface(engine);
    webrtc::VoECodec* codec = webrtc::VoECodec::GetInterface(engine);
    webrtc::VoENetwork* network = webrtc::VoENetwork::GetInterface(engine);
    webrtc::VoERTP_RTCP* rtp = webrtc::VoERTP_RTCP::GetInterface(engine);
    webrtc::VoEDtmf* dtmf = webrtc::VoEDtmf::GetInterface(engine);

    // Without a device unless one is given: the tests hand frames in and take them out.
    explicit Engine(webrtc::AudioDeviceModule* device = nullptr)
    {
        if (!device)
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNone);
        EXPECT_EQ(0, base->Init(device));
    }
    // With the device the engine makes itself.
    explicit Engine(webrtc::external::AudioDeviceKind kind)
    {
        webrtc::external::SetAudioDevice(engine, kind);
        EXPECT_EQ(0, base->Init());
    }
    ~Engine()
    {
        base->Terminate();
        codec->Release();
        network->Release();
        rtp->Release();
        dtmf->Release();
        base->Release();
        webrtc::VoiceEngine::Delete(engine);
    }

    // A channel bound on 127.0.0.1 to a free even port; its RTP port in `port`.
    int Channel(int& port)
    {
        const int channel = base->CreateChannel();
        EXPECT_GE(channel, 0);
        static std::mt19937 random(std::random_device{}());
        const int start = 20000 + 2 * static_cast<int>(random() % 10000);
        for (port = start; port < start + 400; port += 2)
            if (base->SetLocalReceiver(channel, port, webrtc::kVoEDefault, "127.0.0.1") == 0)
                return channel;
        ADD_FAILURE() << "no free port pair";
        return channel;
    }
};

// A UDP socket bound on 127.0.0.1 (to `port`, or to a free port), standing in for a far end.
struct UdpSocket {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int port = 0;
    explicit UdpSocket(int wanted = 0)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(wanted));
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // A test's own blocking read gives up rather than hang.
        timeval tv{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~UdpSocket() { close(fd); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int Port() const { return port; }
    void SendTo(int to, const uint8_t* data, size_t len) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(to));
        sendto(fd, data, len, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void SendTo(int to, const std::vector<uint8_t>& bytes) const { SendTo(to, bytes.data(), bytes.size()); }
    // One datagram, or empty when none came within the time.
    std::vector<uint8_t> Receive(int timeoutMs = 100) const
    {
        pollfd p{fd, POLLIN, 0};
        std::vector<uint8_t> buf(2048);
        const ssize_t n = poll(&p, 1, timeoutMs) > 0 ? recv(fd, buf.data(), buf.size(), 0) : -1;
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }
    // Every datagram until none has come for the time.
    std::vector<std::vector<uint8_t>> Drain(int timeoutMs = 200) const
    {
        std::vector<std::vector<uint8_t>> packets;
        for (auto d = Receive(timeoutMs); !d.empty(); d = Receive(timeoutMs))
            packets.push_back(std::move(d));
        return packets;
    }
};

inline std::vector<uint8_t> MakeRtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc,
                                    const std::vector<uint8_t>& payload)
{
    webrtc::RtpPacket p;
    p.SetPayloadType(pt);
    p.SetSequenceNumber(seq);
    p.SetTimestamp(ts);
    p.SetSsrc(ssrc);
    p.SetPayload(payload.data(), payload.size());
    std::vector<uint8_t> wire(p.Size());
    p.Write(wire.data(), wire.size());
    return wire;
}

// A folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/orsavel-media-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made ? made : "";
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

inline webrtc::CodecInst Codec(const char* name, int pltype, int freq, int pacsize, int rate)
{
    webrtc::CodecInst c;
    c.pltype = pltype;
    std::snprintf(c.plname, sizeof c.plname, "%s", name);
    c.plfreq = freq;
    c.pacsize = pacsize;
    c.channels = 1;
    c.rate = rate;
    return c;
}

// A sine of `hz` with its peak at `dbfs`, 10 ms at a time.
class Tone {
public:
    Tone(double hz, double dbfs, int rate) : m_step(2 * M_PI * hz / rate), m_amp(32767.0 * std::pow(10, dbfs / 20)) {}
    void Next(int16_t* out, size_t n)
    {
        for (size_t i = 0; i < n; ++i, m_phase += m_step)
            out[i] = static_cast<int16_t>(std::lround(m_amp * std::sin(m_phase)));
    }

private:
    double m_step;
    double m_amp;
    double m_phase = 0;
};

// Frequency from the rising zero crossings, interpolated between samples.
inline double Frequency(const std::vector<int16_t>& pcm, int rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < pcm.size(); ++i) {
        if (pcm[i - 1] < 0 && pcm[i] >= 0) {
            const double at = (i - 1) + static_cast<double>(-pcm[i - 1]) / (pcm[i] - pcm[i - 1]);
            if (first < 0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    }
    return crossings > 0 ? crossings * rate / (last - first) : 0;
}

// The frequency of the strongest component within 5% of `near` (a spectral peak, so that gaps and
// concealment in the audio do not move it), to a tenth of a hertz.
inline double PeakFrequency(const std::vector<int16_t>& pcm, int rate, double near)
{
    const auto power = [&](double hz) {
        const double coeff = 2 * std::cos(2 * M_PI * hz / rate);
        double s1 = 0, s2 = 0;
        for (int16_t x : pcm) {
            const double s = x + coeff * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - coeff * s1 * s2;
    };
    double best = near, bestPower = -1;
    for (double hz = near * 0.95; hz <= near * 1.05; hz += 1) {
        if (const double p = power(hz); p > bestPower) {
            bestPower = p;
            best = hz;
        }
    }
    for (double step = 0.5; step >= 0.1; step /= 2) {
        const double below = power(best - step), above = power(best + step);
        if (below > bestPower || above > bestPower) {
            best += below > above ? -step : step;
            bestPower = std::max(below, above);
        }
    }
    return best;
}

// RMS level in dB relative to full scale (a full-scale sine reads -3 dB).
inline double LevelDb(const std::vector<int16_t>& pcm)
{
    double sum = 0;
    for (int16_t s : pcm)
        sum += static_cast<double>(s) * s;
    return 10 * std::log10(sum / pcm.size() / (32768.0 * 32768.0) + 1e-12);
}

// The power of one frequency (Goertzel), relative to the signal's total power.
inline double ToneShare(const int16_t* pcm, size_t n, double hz, int rate)
{
    const double coeff = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0, total = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = pcm[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
        total += static_cast<double>(pcm[i]) * pcm[i];
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return total > 0 ? 2 * power / (n * total) : 0;
}

// A mono 16-bit WAV file.
inline void SaveWav(const std::string& path, const std::vector<int16_t>& pcm, int rate)
{
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * 2));
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

// The samples of a mono 16-bit WAV file (its "data" chunk); empty when it is not one.
inline std::vector<int16_t> LoadWav(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0)
        return {};
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // A recording stopped by a signal, or still being written, may leave the size unwritten:
            // what is there counts, which may be nothing yet.
            const size_t rest = bytes.size() - at - 8;
            const size_t n = (size == 0 ? rest : std::min<size_t>(size, rest)) / 2;
            std::vector<int16_t> pcm(n);
            // A file just opened for recording holds no samples yet.
            if (n > 0)
                std::memcpy(pcm.data(), bytes.data() + at + 8, n * 2);
            return pcm;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Runs `frames` steps of 10 ms in real time, on one clock: a step that comes late is followed by
// the next at once, as a device catches up. A step that returns false ends the run.
template <class Step>
void Paced(int frames, Step step)
{
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        if constexpr (std::is_same_v<decltype(step(i)), bool>) {
            if (!step(i))
                return;
        } else {
            step(i);
        }
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
}

} // namespace metest
