#include "PlayoutBuffer.h"

#include <algorithm>
#include <cstring>

namespace mediaengine {

int64_t SimplePlayoutBuffer::Extend(uint16_t seq) const
{
    if (!m_haveSeq)
        return seq;
    const int16_t delta = static_cast<int16_t>(seq - static_cast<uint16_t>(m_lastSeq));
    return m_lastSeq + delta;
}

bool SimplePlayoutBuffer::Put(const uint8_t* payload, size_t len, uint16_t seq, uint32_t, uint64_t)
{
    if (len == 0 || len > kMaxPayload) {
        ++m_stats.discarded;
        return false;
    }
    const int64_t ext = Extend(seq);
    if (m_started && ext < m_nextSeq) {
        ++m_stats.discarded;
        return false;
    }
    auto at = std::lower_bound(m_packets.begin(), m_packets.end(), ext,
                               [](const Packet& p, int64_t s) { return p.seq < s; });
    if (at != m_packets.end() && at->seq == ext) {
        ++m_stats.discarded;
        return false;
    }
    if (!m_haveSeq || ext > m_lastSeq)
        m_lastSeq = ext;
    m_haveSeq = true;
    m_packets.insert(at, Packet{ext, std::vector<uint8_t>(payload, payload + len)});
    // A flood pushes the oldest packets out rather than growing the buffer.
    while (m_packets.size() > kMaxPackets) {
        m_packets.pop_front();
        ++m_stats.discarded;
        if (m_playing)
            m_nextSeq = m_packets.front().seq;
    }
    return true;
}

size_t SimplePlayoutBuffer::Get(int16_t* pcm, size_t samples, AudioDecoder& decoder)
{
    if (!m_playing && m_packets.size() >= kStartPackets) {
        m_nextSeq = m_started ? std::max(m_nextSeq, m_packets.front().seq) : m_packets.front().seq;
        m_playing = true;
        m_started = true;
    }
    size_t fromPackets = 0;
    size_t written = 0;
    while (written < samples) {
        const size_t buffered = m_pcm.size() - m_pcmStart;
        if (buffered > 0) {
            const size_t n = std::min(buffered, samples - written);
            std::memcpy(pcm + written, m_pcm.data() + m_pcmStart, n * sizeof(int16_t));
            m_pcmStart += n;
            written += n;
            fromPackets += n;
            continue;
        }
        m_pcm.clear();
        m_pcmStart = 0;
        if (!m_playing) {
            std::fill(pcm + written, pcm + samples, int16_t{0});
            break;
        }
        if (m_packets.empty()) {
            // Ran dry: conceal this frame and gather packets again before playing on.
            decoder.Conceal(pcm + written, samples - written);
            ++m_stats.concealed;
            m_playing = false;
            break;
        }
        Packet& front = m_packets.front();
        if (front.seq == m_nextSeq) {
            m_pcm.resize(decoder.SampleRate() / 1000 * 120);
            const size_t n = decoder.Decode(front.payload.data(), front.payload.size(), m_pcm.data(), m_pcm.size());
            m_pcm.resize(n);
            if (n > 0)
                m_packetSamples = n;
            m_packets.pop_front();
        } else if (front.seq - m_nextSeq > 8) {
            // Too far ahead to be a loss worth concealing (the sender restarted): play on from there.
            m_nextSeq = front.seq;
            continue;
        } else {
            // A gap: one packet's worth of concealment in place of the missing one.
            m_pcm.resize(m_packetSamples);
            decoder.Conceal(m_pcm.data(), m_pcm.size());
            ++m_stats.concealed;
        }
        ++m_nextSeq;
    }
    return fromPackets;
}

std::unique_ptr<IPlayoutBuffer> MakePlayoutBuffer() { return std::make_unique<SimplePlayoutBuffer>(); }

void SimplePlayoutBuffer::Reset()
{
    m_packets.clear();
    m_pcm.clear();
    m_pcmStart = 0;
    m_haveSeq = false;
    m_playing = false;
    m_started = false;
}

} // namespace mediaengine
