// What the device and processing tests share: a far end that sends G.711 u-law RTP in real time
// and decodes what comes back, tones as sample vectors, and slices of recordings.
#pragma once

#include "MediaTestSupport.h"

#include "external/mediaengine/AudioCodecs.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace metest {

inline std::vector<int16_t> ToneSamples(double hz, double dbfs, int rate, int frames)
{
    Tone tone(hz, dbfs, rate);
    std::vector<int16_t> pcm(static_cast<size_t>(rate / 100 * frames));
    tone.Next(pcm.data(), pcm.size());
    return pcm;
}

inline std::vector<int16_t> Tail(const std::vector<int16_t>& pcm, size_t n)
{
    return pcm.size() < n ? std::vector<int16_t>() : std::vector<int16_t>(pcm.end() - static_cast<std::ptrdiff_t>(n), pcm.end());
}

// Sends 20 ms PCMU packets of what `source` makes (160 samples at 8 kHz a call) to a channel's
// port, and decodes the PCMU packets the channel sends back.
class PcmuPeer {
public:
    PcmuPeer(int channelPort, std::function<void(int16_t*)> source)
        : m_channelPort(channelPort), m_source(std::move(source)), m_thread([this] { Run(); })
    {
    }
    ~PcmuPeer()
    {
        m_stop = true;
        m_thread.join();
    }
    int Port() const { return m_socket.Port(); }
    std::vector<int16_t> Received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    void Run()
    {
        uint16_t seq = 1;
        uint32_t ts = 0;
        int16_t pcm[160];
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            m_source(pcm);
            std::vector<uint8_t> payload(160);
            for (int i = 0; i < 160; ++i)
                payload[i] = mediaengine::LinearToUlaw(pcm[i]);
            m_socket.SendTo(m_channelPort, MakeRtp(0, seq++, ts, 0x1234, payload));
            ts += 160;
            next += std::chrono::milliseconds(20);
            while (std::chrono::steady_clock::now() < next) {
                const auto packet = m_socket.Receive(2);
                webrtc::RtpPacket rtp;
                if (!packet.empty() && rtp.Parse(packet.data(), packet.size()) && rtp.PayloadType() == 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    for (size_t i = 0; i < rtp.PayloadSize(); ++i)
                        m_received.push_back(mediaengine::UlawToLinear(rtp.Payload()[i]));
                }
            }
        }
    }

    UdpSocket m_socket;
    const int m_channelPort;
    std::function<void(int16_t*)> m_source;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<int16_t> m_received;
    std::thread m_thread; // last: it starts once the rest is made
};

} // namespace metest
