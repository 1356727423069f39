#include "external/mediaengine/JitterBuffer.h"

#include <spandsp.h>

#include <algorithm>
#include <cstring>

namespace webrtc {

// spandsp keeps this many samples of history; handing it at least as many at once keeps its
// history buffer unrotated, which its fill-in would otherwise rotate with overlapping memcpy.
constexpr size_t kPlcHistory = PLC_HISTORY_LEN;

struct SpanDspConcealer::State {
    plc_state_t* plc = nullptr;
    std::vector<int16_t> recent = std::vector<int16_t>(kPlcHistory, 0); // the last samples played
};

SpanDspConcealer::SpanDspConcealer() : m_state(new State) { m_state->plc = plc_init(nullptr); }

SpanDspConcealer::~SpanDspConcealer() {
    if (m_state->plc != nullptr) {
        plc_free(m_state->plc);
    }
    delete m_state;
}

void SpanDspConcealer::OnFrame(int16_t* pcm, size_t samples) {
    if (m_state->plc == nullptr || samples == 0) {
        return;
    }
    // Smooths the frame into preceding concealment, then gives spandsp a whole history at once.
    plc_rx(m_state->plc, pcm, static_cast<int>(samples));
    std::vector<int16_t>& recent = m_state->recent;
    if (samples >= kPlcHistory) {
        std::copy(pcm + samples - kPlcHistory, pcm + samples, recent.begin());
    } else {
        std::move(recent.begin() + static_cast<long>(samples), recent.end(), recent.begin());
        std::copy(pcm, pcm + samples, recent.end() - static_cast<long>(samples));
    }
    plc_rx(m_state->plc, recent.data(), static_cast<int>(kPlcHistory));
}

void SpanDspConcealer::Conceal(int16_t* pcm, size_t samples) {
    if (m_state->plc == nullptr) {
        std::memset(pcm, 0, samples * sizeof(int16_t));
        return;
    }
    plc_fillin(m_state->plc, pcm, static_cast<int>(samples));
}

void CallbackConcealer::Conceal(int16_t* pcm, size_t samples) {
    if (m_conceal) {
        m_conceal(pcm, samples);
    } else {
        std::memset(pcm, 0, samples * sizeof(int16_t));
    }
}

namespace {

// Rates and times out of range would divide by zero or never start; they fall back to G.711's.
JitterBufferConfig Checked(JitterBufferConfig c) {
    const JitterBufferConfig defaults;
    if (c.rtpClockRate <= 0 || c.rtpClockRate > 192000) {
        c.rtpClockRate = defaults.rtpClockRate;
    }
    if (c.sampleRate <= 0 || c.sampleRate > 48000) {
        c.sampleRate = defaults.sampleRate;
    }
    if (c.frameMs <= 0 || c.frameMs > 120) {
        c.frameMs = defaults.frameMs;
    }
    c.maxPackets = std::max<size_t>(c.maxPackets, 1);
    c.maxDelayMs = std::clamp(c.maxDelayMs, 20, 10000);
    c.minDelayMs = std::clamp(c.minDelayMs, 0, c.maxDelayMs);
    c.initialDelayMs = std::clamp(c.initialDelayMs, c.minDelayMs, c.maxDelayMs);
    c.maxConcealMs = std::max(c.maxConcealMs, 0);
    return c;
}

} // namespace

JitterBuffer::JitterBuffer(const JitterBufferConfig& config, DecodeFn decode, std::unique_ptr<LossConcealer> concealer)
    : m_config(Checked(config)), m_decode(std::move(decode)), m_concealer(std::move(concealer)),
      m_scratch(kMaxFrameSamples) {
    m_targetMs = static_cast<uint32_t>(m_config.initialDelayMs);
}

void JitterBuffer::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_packets.clear();
    m_haveReference = false;
    m_started = false;
    m_holdTicks = 0;
    m_pcm.clear();
    m_pcmRead = 0;
    m_playedCount = 0;
    m_transitCount = 0;
    m_targetMs = static_cast<uint32_t>(std::clamp(m_config.initialDelayMs, m_config.minDelayMs, m_config.maxDelayMs));
}

int64_t JitterBuffer::Unwrap(uint32_t ts) {
    if (!m_haveReference) {
        m_haveReference = true;
        m_lastTs = ts;
        m_lastExtTs = int64_t{1} << 40; // room below for reordered packets
        return m_lastExtTs;
    }
    const int64_t ext = m_lastExtTs + static_cast<int32_t>(ts - m_lastTs);
    if (ext > m_lastExtTs) {
        m_lastTs = ts;
        m_lastExtTs = ext;
    }
    return ext;
}

bool JitterBuffer::WasPlayed(uint16_t seq) const {
    const size_t n = std::min(m_playedCount, m_played.size());
    return std::find(m_played.begin(), m_played.begin() + static_cast<long>(n), seq) != m_played.begin() + static_cast<long>(n);
}

void JitterBuffer::NotePlayed(uint16_t seq) { m_played[m_playedCount++ % m_played.size()] = seq; }

int64_t JitterBuffer::FrameTicks() const {
    if (m_frameSamples > 0) {
        return std::max<int64_t>(1, static_cast<int64_t>(m_frameSamples) * m_config.rtpClockRate / m_config.sampleRate);
    }
    return std::max<int64_t>(1, static_cast<int64_t>(m_config.frameMs) * m_config.rtpClockRate / 1000);
}

int64_t JitterBuffer::TicksToMs(int64_t ticks) const { return ticks * 1000 / m_config.rtpClockRate; }

int64_t JitterBuffer::BufferedTicks() const {
    if (m_packets.empty()) {
        return 0;
    }
    const int64_t from = m_started ? m_playTs : m_packets.begin()->first;
    return m_packets.rbegin()->first + FrameTicks() - from;
}

void JitterBuffer::UpdateTarget(int64_t extTs, uint64_t arrivalMs) {
    m_transit[m_transitCount++ % m_transit.size()] = static_cast<int64_t>(arrivalMs) - TicksToMs(extTs);
    const size_t n = std::min(m_transitCount, m_transit.size());
    std::array<int64_t, std::tuple_size_v<decltype(m_transit)>> sorted{};
    std::copy(m_transit.begin(), m_transit.begin() + static_cast<long>(n), sorted.begin());
    // Only the 95th percentile and the least are needed, not a whole sort, on every packet.
    const auto p95 = sorted.begin() + static_cast<long>(n * 95 / 100);
    std::nth_element(sorted.begin(), p95, sorted.begin() + static_cast<long>(n));
    const int64_t jitterMs = *p95 - *std::min_element(sorted.begin(), p95 + 1);
    int64_t target = jitterMs + TicksToMs(FrameTicks());
    if (n < 16) { // too few packets to judge: no less than the start-up delay
        target = std::max<int64_t>(target, m_config.initialDelayMs);
    }
    m_targetMs = static_cast<uint32_t>(std::clamp<int64_t>(target, m_config.minDelayMs, m_config.maxDelayMs));
}

void JitterBuffer::Trim() {
    while (!m_packets.empty() && (m_packets.size() > m_config.maxPackets ||
                                  TicksToMs(m_packets.rbegin()->first + FrameTicks() - m_packets.begin()->first) >
                                      m_config.maxDelayMs)) {
        const auto oldest = m_packets.begin();
        if (m_started && oldest->first >= m_playTs) {
            m_playTs = std::next(oldest) != m_packets.end() ? std::next(oldest)->first : m_playTs;
        }
        m_packets.erase(oldest);
        ++m_stats.overflow;
    }
}

JitterBuffer::PutResult JitterBuffer::Put(const uint8_t* payload, size_t len, uint16_t seq, uint32_t ts,
                                          uint64_t arrivalMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (payload == nullptr || len == 0 || len > m_config.maxPayloadBytes) {
        ++m_stats.invalid;
        return PutResult::kInvalid;
    }
    const int64_t ext = Unwrap(ts);
    if (m_started && ext < m_playTs) {
        if (WasPlayed(seq)) {
            ++m_stats.duplicates;
            return PutResult::kDuplicate;
        }
        ++m_stats.late;
        return PutResult::kLate;
    }
    if (m_packets.count(ext) != 0) {
        ++m_stats.duplicates;
        return PutResult::kDuplicate;
    }
    if (!m_started && m_packets.empty()) {
        m_firstArrivalMs = arrivalMs;
    }
    Packet& p = m_packets[ext];
    p.payload.assign(payload, payload + len);
    p.seq = seq;
    p.arrivalMs = arrivalMs;
    ++m_stats.received;
    UpdateTarget(ext, arrivalMs);
    Trim();
    return PutResult::kStored;
}

bool JitterBuffer::FillFrame(uint64_t nowMs) {
    const int64_t frame = FrameTicks();
    const auto conceal = [this](int64_t ticks) {
        const size_t samples = std::clamp<size_t>(
            static_cast<size_t>(ticks * m_config.sampleRate / m_config.rtpClockRate), 1, kMaxFrameSamples);
        if (m_concealer) {
            m_concealer->Conceal(m_scratch.data(), samples);
        } else {
            std::fill_n(m_scratch.begin(), samples, 0);
        }
        m_pcm.insert(m_pcm.end(), m_scratch.begin(), m_scratch.begin() + static_cast<long>(samples));
        ++m_stats.concealed;
    };
    // Packets behind the playout point (left by a skip over frames of another size) are late.
    while (!m_packets.empty() && m_packets.begin()->first < m_playTs) {
        m_packets.erase(m_packets.begin());
        ++m_stats.late;
    }
    // More audio waiting behind this frame than the jitter calls for: give a frame back. The margin
    // keeps a steady stream, started with more delay than it turns out to need, from losing audio.
    const int64_t margin = std::max<int64_t>(2 * TicksToMs(frame), 40);
    if (!m_packets.empty() && m_packets.begin()->first == m_playTs &&
        TicksToMs(m_packets.rbegin()->first - m_playTs) > static_cast<int64_t>(m_targetMs) + margin) {
        NotePlayed(m_packets.begin()->second.seq);
        m_packets.erase(m_packets.begin());
        m_playTs += frame;
        ++m_stats.skipped;
    }
    if (m_packets.empty()) {
        // Nothing to play: hold the playout point, so that a packet that is only late still plays.
        conceal(frame);
        m_holdTicks += frame;
        if (TicksToMs(m_holdTicks) >= m_config.maxDelayMs) {
            m_started = false; // the stream stopped; start again with the next packet
            m_holdTicks = 0;
        }
        return false;
    }
    auto next = m_packets.begin();
    if (next->first != m_playTs) {
        const int64_t gap = next->first - m_playTs;
        if (TicksToMs(gap) > m_config.maxConcealMs) {
            m_playTs = next->first;
            ++m_stats.resyncs;
        } else {
            // Lost (or still on its way while later ones are here): conceal and move on.
            const int64_t step = std::min(frame, gap);
            conceal(step);
            m_playTs += step;
            return false;
        }
    }
    m_holdTicks = 0;
    const Packet packet = std::move(next->second);
    m_packets.erase(next);
    NotePlayed(packet.seq);
    const int n = m_decode ? m_decode(packet.payload.data(), packet.payload.size(), m_scratch.data(), kMaxFrameSamples) : -1;
    if (n <= 0 || static_cast<size_t>(n) > kMaxFrameSamples) {
        conceal(frame);
        m_playTs += frame;
        return false;
    }
    m_frameSamples = static_cast<size_t>(n);
    if (m_concealer) {
        m_concealer->OnFrame(m_scratch.data(), m_frameSamples);
    }
    m_pcm.insert(m_pcm.end(), m_scratch.begin(), m_scratch.begin() + n);
    m_playTs += FrameTicks();
    ++m_stats.decoded;
    const uint64_t waited = nowMs > packet.arrivalMs ? nowMs - packet.arrivalMs : 0;
    ++m_stats.delayCount;
    m_stats.delaySumMs += waited;
    m_stats.maxDelayMs = std::max(m_stats.maxDelayMs, waited);
    return true;
}

JitterBuffer::FrameType JitterBuffer::Get(int16_t* pcm, size_t samples, uint64_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (pcm == nullptr || samples == 0) {
        return FrameType::kSilence;
    }
    if (!m_started && m_pcm.size() == m_pcmRead) {
        if (m_packets.empty() || nowMs < m_firstArrivalMs + m_targetMs) {
            std::fill_n(pcm, samples, 0);
            return FrameType::kSilence;
        }
        m_started = true;
        m_holdTicks = 0;
        m_playTs = m_packets.begin()->first;
    }
    bool concealed = false;
    while (m_started && m_pcm.size() - m_pcmRead < samples) {
        if (!FillFrame(nowMs)) {
            concealed = true;
        }
    }
    const size_t have = std::min(samples, m_pcm.size() - m_pcmRead);
    std::copy_n(m_pcm.begin() + static_cast<long>(m_pcmRead), have, pcm);
    std::fill(pcm + have, pcm + samples, 0);
    m_pcmRead += have;
    if (m_pcmRead == m_pcm.size()) {
        m_pcm.clear();
        m_pcmRead = 0;
    }
    if (have < samples) {
        return have == 0 ? FrameType::kSilence : FrameType::kConcealed;
    }
    return concealed ? FrameType::kConcealed : FrameType::kNormal;
}

JitterBufferStats JitterBuffer::GetStats() const {
    std::lock_guard<std::mutex> guard(m_lock);
    JitterBufferStats s = m_stats;
    s.targetDelayMs = m_targetMs;
    s.bufferedMs = static_cast<uint32_t>(TicksToMs(BufferedTicks()));
    s.packets = m_packets.size();
    return s;
}

} // namespace webrtc
