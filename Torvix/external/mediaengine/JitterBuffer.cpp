#include "external/mediaengine/JitterBuffer.h"

#include "external/mediaengine/TimeScale.h"

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
// The bounds are clamped so that the storage made up front stays small.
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
    c.maxPackets = std::clamp<size_t>(c.maxPackets, 1, 1000);
    c.maxPayloadBytes = std::clamp<size_t>(c.maxPayloadBytes, 1, 4096);
    c.maxDelayMs = std::clamp(c.maxDelayMs, 20, 10000);
    c.minDelayMs = std::clamp(c.minDelayMs, 0, c.maxDelayMs);
    c.initialDelayMs = std::clamp(c.initialDelayMs, 0, c.maxDelayMs);
    c.maxConcealMs = std::max(c.maxConcealMs, 0);
    return c;
}

// Packets arriving no further apart than this (ms) are one run, and a run of at least
// kBurstPackets whose timestamps span more than the target delay is a burst.
constexpr uint64_t kBurstGapMs = 4;
constexpr size_t kBurstPackets = 4;
// The target keeps this percentile of the recent transits in time (all but the two or three latest
// of a window); a packet later still is waited for a while (Refill).
constexpr size_t kTargetPercentile = 98;
// Transits this many in a row beyond the bounds from the window's median are a new timing of the
// stream (its sender's clock jumped), not hostile or broken timestamps.
constexpr size_t kOutlierRun = 16;
// Time-scaling: lags from 2.5 ms (a high voice's pitch period) to 15 ms (a low voice's, or two of a
// higher one); a seam over silence or after a hold of 5 ms.
constexpr double kMinLagMs = 2.5;
constexpr double kMaxLagMs = 15;
constexpr double kSeamMs = 5;
// The delay is shortened when it is this much above where it should be; it is lengthened when
// recent packets would come too late, or when it is half a pull short of the least target.
constexpr double kShortenAboveMs = 2.5;
// A delay this far above its target (a burst being played down) is cut also where the audio is
// less alike at the lag; the seam is still an overlap-add.
constexpr double kDrainAboveMs = 40;
constexpr double kSimilarity = 0.5;
constexpr double kDrainSimilarity = 0.2;

size_t MsToSamples(double ms, int rate) { return static_cast<size_t>(ms * rate / 1000.0); }

} // namespace

JitterBuffer::JitterBuffer(const JitterBufferConfig& config, DecodeFn decode, std::unique_ptr<LossConcealer> concealer)
    : m_config(Checked(config)), m_decode(std::move(decode)), m_concealer(std::move(concealer)),
      m_slots(m_config.maxPackets), m_payloads(m_config.maxPackets * m_config.maxPayloadBytes),
      m_out(3 * kMaxFrameSamples), m_cont(2 * kMaxFrameSamples), m_scratch(kMaxFrameSamples) {
    m_order.reserve(m_config.maxPackets);
    m_free.reserve(m_config.maxPackets);
    for (size_t i = m_config.maxPackets; i-- > 0;) {
        m_free.push_back(static_cast<uint16_t>(i));
    }
    ClearTransits();
}

void JitterBuffer::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    while (!m_order.empty()) {
        RemoveFront();
    }
    m_haveReference = false;
    m_started = false;
    m_holdTicks = 0;
    m_last = Last::kNothing;
    m_outRead = m_outEnd = 0;
    m_startCount = 0;
    m_contRead = m_contEnd = 0;
    m_playedCount = 0;
    m_haveArrival = false;
    m_runLength = 0;
    m_havePullClock = false;
    m_leadCount = 0;
    m_leadMs = 0;
    ClearTransits();
}

void JitterBuffer::ResetStats() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stats = JitterBufferStats{};
}

void JitterBuffer::SetPlayoutObserver(PlayoutObserver observer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_observer = std::move(observer);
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

int64_t JitterBuffer::MsToTicks(int64_t ms) const { return ms * m_config.rtpClockRate / 1000; }

double JitterBuffer::SamplesToMs(double samples) const { return samples * 1000.0 / m_config.sampleRate; }

int64_t JitterBuffer::BufferedTicks() const {
    if (m_order.empty()) {
        return 0;
    }
    const int64_t from = m_started ? m_playTs : m_slots[m_order.front()].ext;
    return m_slots[m_order.back()].ext + FrameTicks() - from;
}

size_t JitterBuffer::FindSlot(int64_t ext) const {
    const auto at = std::lower_bound(m_order.begin(), m_order.end(), ext,
                                     [this](uint16_t slot, int64_t value) { return m_slots[slot].ext < value; });
    return static_cast<size_t>(at - m_order.begin());
}

void JitterBuffer::RemoveFront() {
    m_free.push_back(m_order.front());
    m_order.erase(m_order.begin());
}

void JitterBuffer::ClearTransits() {
    m_transitCount = 0;
    m_outliers = 0;
    m_lowTransit = m_highTransit = m_medianTransit = 0;
    m_targetTicks = MsToTicks(m_config.minDelayMs);
}

void JitterBuffer::UpdateTarget() {
    const size_t n = std::min(m_transitCount, m_transit.size());
    if (n == 0) {
        return;
    }
    std::array<int64_t, std::tuple_size_v<decltype(m_transit)>> sorted{};
    std::copy(m_transit.begin(), m_transit.begin() + static_cast<long>(n), sorted.begin());
    // Only three ranks are needed, not a whole sort, on every packet.
    const auto end = sorted.begin() + static_cast<long>(n);
    const size_t highRank = std::min(n - 1, n * kTargetPercentile / 100);
    const auto high = sorted.begin() + static_cast<long>(highRank);
    std::nth_element(sorted.begin(), high, end);
    m_highTransit = *high;
    const auto median = sorted.begin() + static_cast<long>(n / 2);
    std::nth_element(sorted.begin(), median, high);
    m_medianTransit = n / 2 < highRank ? *median : m_highTransit;
    m_lowTransit = *std::min_element(sorted.begin(), median + 1);
    m_targetTicks = std::clamp<int64_t>(m_highTransit - m_lowTransit, MsToTicks(m_config.minDelayMs),
                                        MsToTicks(m_config.maxDelayMs));
}

void JitterBuffer::NoteTransit(int64_t ext, uint64_t arrivalMs) {
    const int64_t transit = MsToTicks(static_cast<int64_t>(arrivalMs)) - ext;
    const size_t window = m_transit.size();
    if (std::min(m_transitCount, window) >= 8 &&
        std::llabs(transit - m_medianTransit) > MsToTicks(m_config.maxDelayMs)) {
        // Beyond what the buffer can hold either way: a hostile or broken timestamp, kept out of
        // the target, unless the whole stream goes on so (its sender's clock jumped).
        if (++m_outliers < kOutlierRun) {
            return;
        }
        ClearTransits();
        m_haveArrival = false;
    }
    m_outliers = 0;
    if (m_haveArrival && arrivalMs <= m_lastArrivalMs + kBurstGapMs) {
        ++m_runLength;
        m_runFirstExt = std::min(m_runFirstExt, ext);
        m_runLastExt = std::max(m_runLastExt, ext);
    } else {
        m_runLength = 1;
        m_runFirstExt = m_runLastExt = ext;
        m_runIsBurst = false;
        m_runTargetTicks = m_targetTicks; // before the run's own transits raise it
    }
    m_haveArrival = true;
    m_lastArrivalMs = arrivalMs;
    m_transit[m_transitCount++ % window] = transit;
    if (m_runLength >= kBurstPackets && m_runLastExt - m_runFirstExt > m_runTargetTicks) {
        // A sender catching up after a stall: the run's transits measure how long it held its
        // packets, not the network. Each counts as the least of the run, the latest one's.
        const size_t k = std::min({m_runLength, window, m_transitCount});
        int64_t least = transit;
        for (size_t i = 0; i < k; ++i) {
            least = std::min(least, m_transit[(m_transitCount - 1 - i) % window]);
        }
        for (size_t i = 0; i < k; ++i) {
            m_transit[(m_transitCount - 1 - i) % window] = least;
        }
        if (!m_runIsBurst) {
            m_runIsBurst = true;
            ++m_stats.bursts;
        }
    }
    UpdateTarget();
}

void JitterBuffer::Trim() {
    while (!m_order.empty() &&
           TicksToMs(m_slots[m_order.back()].ext + FrameTicks() - m_slots[m_order.front()].ext) > m_config.maxDelayMs) {
        const int64_t oldest = m_slots[m_order.front()].ext;
        if (m_started && oldest >= m_playTs && m_order.size() > 1) {
            m_playTs = m_slots[m_order[1]].ext;
        }
        RemoveFront();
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
        // Too late to play, but just what the target must learn from.
        ++m_stats.late;
        NoteTransit(ext, arrivalMs);
        return PutResult::kLate;
    }
    size_t at = FindSlot(ext);
    if (at < m_order.size() && m_slots[m_order[at]].ext == ext) {
        ++m_stats.duplicates;
        return PutResult::kDuplicate;
    }
    ++m_stats.received;
    if (!m_started && m_order.empty()) {
        m_firstArrivalMs = arrivalMs;
    }
    if (m_free.empty()) {
        // Full: the oldest goes, and that may be this one.
        ++m_stats.overflow;
        if (at == 0) {
            return PutResult::kStored;
        }
        const int64_t oldest = m_slots[m_order.front()].ext;
        RemoveFront();
        --at;
        if (m_started && oldest >= m_playTs) {
            m_playTs = m_order.empty() ? ext : std::min(ext, m_slots[m_order.front()].ext);
        }
    }
    const uint16_t slot = m_free.back();
    m_free.pop_back();
    Slot& s = m_slots[slot];
    s.ext = ext;
    s.arrivalMs = arrivalMs;
    s.ts = ts;
    s.seq = seq;
    s.length = static_cast<uint16_t>(len);
    std::memcpy(&m_payloads[slot * m_config.maxPayloadBytes], payload, len);
    m_order.insert(m_order.begin() + static_cast<long>(at), slot);
    NoteTransit(ext, arrivalMs);
    Trim();
    return PutResult::kStored;
}

void JitterBuffer::Conceal(int16_t* out, size_t samples) {
    const size_t unit = static_cast<size_t>(std::max(1, m_config.sampleRate / 100));
    while (samples > 0) {
        if (m_contRead == m_contEnd) {
            m_contRead = m_contEnd = 0;
            ReadyContinuation(unit);
        }
        const size_t n = std::min(samples, m_contEnd - m_contRead);
        std::copy_n(m_cont.begin() + static_cast<long>(m_contRead), n, out);
        m_contRead += n;
        out += n;
        samples -= n;
    }
}

void JitterBuffer::ReadyContinuation(size_t samples) {
    // Concealment is made 10 ms at a time, whatever is asked: a codec's own concealment works in
    // whole frames, and what is not played yet is the continuation a resumed stream joins.
    const size_t unit = static_cast<size_t>(std::max(1, m_config.sampleRate / 100));
    samples = std::min(samples, m_cont.size() - unit);
    if (m_contEnd + samples + unit > m_cont.size()) {
        std::copy(m_cont.begin() + static_cast<long>(m_contRead), m_cont.begin() + static_cast<long>(m_contEnd),
                  m_cont.begin());
        m_contEnd -= m_contRead;
        m_contRead = 0;
    }
    while (m_contEnd - m_contRead < samples) {
        int16_t* at = m_cont.data() + m_contEnd;
        if (m_concealer) {
            m_concealer->Conceal(at, unit);
        } else {
            std::fill_n(at, unit, 0);
        }
        m_contEnd += unit;
    }
}

bool JitterBuffer::DecodeFront(size_t at, size_t& samples) {
    const uint16_t slot = m_order.front();
    const Slot packet = m_slots[slot];
    const uint8_t* payload = &m_payloads[slot * m_config.maxPayloadBytes];
    NotePlayed(packet.seq);
    const int n = at + kMaxFrameSamples <= m_out.size() && m_decode
                      ? m_decode(payload, packet.length, m_out.data() + at, kMaxFrameSamples)
                      : -1;
    RemoveFront();
    if (n <= 0 || static_cast<size_t>(n) > kMaxFrameSamples) {
        samples = 0;
        return false;
    }
    samples = static_cast<size_t>(n);
    m_frameSamples = samples;
    if (m_concealer) {
        if (m_last == Last::kHeld && at == 0) {
            // The seam into a held stream is ours (JoinAfterHold); the concealer is only told the
            // audio, for its history.
            std::copy_n(m_out.begin() + static_cast<long>(at), samples, m_scratch.begin());
            m_concealer->OnFrame(m_scratch.data(), samples);
        } else {
            m_concealer->OnFrame(m_out.data() + at, samples);
        }
    }
    m_playTs += FrameTicks();
    ++m_stats.decoded;
    if (m_startCount < m_starts.size()) {
        m_starts[m_startCount++] = {at, packet.ts, packet.arrivalMs};
    }
    return true;
}

void JitterBuffer::ShiftStarts(size_t from, long by, size_t length) {
    // A start inside what a cut took out moves to the seam; one whose whole packet was cut (a
    // stretch of silence) keeps the last sample, so that it is still counted as played.
    for (size_t i = 0; i < m_startCount; ++i) {
        Start& s = m_starts[i];
        if (s.at >= from) {
            s.at = static_cast<size_t>(std::max<long>(static_cast<long>(from), static_cast<long>(s.at) + by));
        }
        s.at = std::min(s.at, length - 1);
    }
}

size_t JitterBuffer::JoinAfterHold(size_t samples) {
    // The packet that ends a hold starts wherever the concealment happens to be in its cycle: the
    // concealment goes on up to the point that best matches the packet's start, then fades into it.
    const int rate = m_config.sampleRate;
    const size_t seam = std::min(MsToSamples(kSeamMs, rate), samples);
    const size_t match = std::min(2 * seam, samples);
    const size_t maxShift = MsToSamples(kMaxLagMs, rate);
    const int16_t* cont = m_cont.data() + m_contRead;
    const size_t available = m_contEnd - m_contRead;
    if (available < match || samples + maxShift > m_out.size()) {
        return samples;
    }
    double power = 0;
    for (size_t i = 0; i < available; ++i) {
        power += static_cast<double>(cont[i]) * cont[i];
    }
    size_t shift = 0;
    if (power / static_cast<double>(available) >= 50.0 * 50.0) {
        double best = -2;
        for (size_t k = 0; k + match <= available && k <= maxShift; ++k) {
            double ab = 0, aa = 0, bb = 0;
            for (size_t i = 0; i < match; ++i) {
                ab += static_cast<double>(cont[k + i]) * m_out[i];
                aa += static_cast<double>(cont[k + i]) * cont[k + i];
                bb += static_cast<double>(m_out[i]) * m_out[i];
            }
            const double s = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
            if (s > best + 1e-9) {
                best = s;
                shift = k;
            }
        }
    }
    std::copy_backward(m_out.begin(), m_out.begin() + static_cast<long>(samples),
                       m_out.begin() + static_cast<long>(samples + shift));
    std::copy_n(cont, shift, m_out.begin());
    CrossFade(cont + shift, m_out.data() + shift, seam);
    ShiftStarts(0, static_cast<long>(shift), samples + shift);
    return samples + shift;
}

size_t JitterBuffer::TimeScale(size_t samples, double excessMs) {
    const int rate = m_config.sampleRate;
    const size_t minLag = std::max<size_t>(1, MsToSamples(kMinLagMs, rate));
    const size_t maxLag = MsToSamples(kMaxLagMs, rate);
    const size_t seam = MsToSamples(kSeamMs, rate);
    const bool shorten = excessMs >= kShortenAboveMs;
    if (!shorten && excessMs >= 0) {
        return samples;
    }
    // A lag as long as the longest pitch period needs twice that much audio: the next packet
    // joins this one when it is here.
    if (samples < 2 * maxLag && !m_order.empty() && m_slots[m_order.front()].ext == m_playTs &&
        samples + kMaxFrameSamples + maxLag <= m_out.size()) {
        size_t more = 0;
        if (DecodeFront(samples, more)) {
            samples += more;
        } else {
            const size_t n = std::clamp<size_t>(
                static_cast<size_t>(FrameTicks() * rate / m_config.rtpClockRate), 1, kMaxFrameSamples);
            Conceal(m_out.data() + samples, n);
            samples += n;
            m_playTs += FrameTicks();
            ++m_stats.concealed;
        }
    }
    if (shorten) {
        const size_t want = MsToSamples(excessMs, rate);
        const TimeScaleLag cut = FindLag(m_out.data(), samples, minLag, maxLag, want, seam,
                                         excessMs > kDrainAboveMs ? kDrainSimilarity : kSimilarity, LagGoal::kAtMost);
        const size_t left = CutLag(m_out.data(), samples, cut);
        if (left < samples) {
            ShiftStarts(cut.crossfade, -static_cast<long>(cut.lag), left);
            ++m_stats.compressions;
            m_stats.removedSamples += samples - left;
        }
        return left;
    }
    const size_t want = std::max(minLag, static_cast<size_t>(std::ceil(-excessMs * rate / 1000.0)));
    const TimeScaleLag repeat =
        FindLag(m_out.data(), samples, minLag, maxLag, want, seam, kSimilarity, LagGoal::kAtLeast);
    const size_t grown = RepeatLag(m_out.data(), samples, m_out.size(), repeat.lag, repeat);
    if (grown > samples) {
        ShiftStarts(repeat.lag, static_cast<long>(repeat.lag), grown);
        ++m_stats.expansions;
        m_stats.addedSamples += grown - samples;
    }
    return grown;
}

bool JitterBuffer::Refill(double pullAtMs, size_t written, size_t wanted, size_t pull) {
    const int rate = m_config.sampleRate;
    const int64_t frame = FrameTicks();
    m_outRead = m_outEnd = 0;
    m_startCount = 0;
    // Packets behind the playout point (left by a skip over frames of another size) are late.
    while (!m_order.empty() && m_slots[m_order.front()].ext < m_playTs) {
        RemoveFront();
        ++m_stats.late;
    }
    const size_t frameSamples = std::clamp<size_t>(static_cast<size_t>(frame * rate / m_config.rtpClockRate), 1,
                                                   kMaxFrameSamples);
    // Holds the playout point, so that a packet that is only late still plays: only as much as
    // this pull still needs, so that it plays as soon as it comes.
    const auto hold = [&] {
        const size_t n = std::clamp<size_t>(wanted, 1, frameSamples);
        Conceal(m_out.data(), n);
        m_outEnd = n;
        m_holdTicks += static_cast<int64_t>(n) * m_config.rtpClockRate / rate;
        ++m_stats.held;
        m_last = Last::kHeld;
        if (TicksToMs(m_holdTicks) >= m_config.maxDelayMs) {
            m_started = false; // the stream stopped; start again with the next packet
            m_holdTicks = 0;
        }
        return false;
    };
    if (m_order.empty()) {
        return hold();
    }
    const Slot& next = m_slots[m_order.front()];
    if (next.ext != m_playTs) {
        const int64_t gap = next.ext - m_playTs;
        if (TicksToMs(gap) > m_config.maxConcealMs) {
            m_playTs = next.ext;
            ++m_stats.resyncs;
        } else if (m_last != Last::kLost && m_holdTicks < frame) {
            // Later packets are here but not this one: it may be only overtaken. Wait for it, up
            // to a frame; should it not come, the wait is counted as its concealment.
            return hold();
        } else if (m_last == Last::kHeld && m_holdTicks > 0) {
            // The hold waited for a packet that never came, and a later one is here: the
            // concealment it played stands for the lost packet's audio, so the wait adds no delay.
            m_playTs += std::min(m_holdTicks, gap);
            m_holdTicks = 0;
            m_last = Last::kLost;
            ++m_stats.concealed;
            return Refill(pullAtMs, written, wanted, pull);
        } else {
            // Lost (or still on its way while later ones are here): conceal and move on.
            const int64_t step = std::min(frame, gap);
            const size_t n = std::clamp<size_t>(static_cast<size_t>(step * rate / m_config.rtpClockRate), 1,
                                                kMaxFrameSamples);
            Conceal(m_out.data(), n);
            m_outEnd = n;
            m_playTs += step;
            m_holdTicks = 0;
            ++m_stats.concealed;
            m_last = Last::kLost;
            return false;
        }
    }
    m_holdTicks = 0;
    const int64_t ext = next.ext;
    const int64_t transit = MsToTicks(static_cast<int64_t>(next.arrivalMs)) - ext;
    if (m_last == Last::kHeld) {
        // The continuation the packet joins, made before the packet is decoded: decoding tells
        // the concealer that audio came, and it would start anew from there.
        ReadyContinuation(MsToSamples(kMaxLagMs + 2 * kSeamMs, rate));
    }
    size_t samples = 0;
    if (!DecodeFront(0, samples)) {
        Conceal(m_out.data(), frameSamples);
        m_outEnd = frameSamples;
        m_playTs += frame;
        ++m_stats.concealed;
        m_last = Last::kLost;
        return false;
    }
    if (m_last == Last::kHeld) {
        samples = JoinAfterHold(samples);
    }
    m_last = Last::kDecoded;
    m_contRead = m_contEnd = 0;

    // Where the delay stands against where it should be. The packet is fetched at this pull, and
    // a later one at a later pull: what decides lateness is the fetch, and the least delay that
    // keeps the recent transits in time puts a packet's start on a pull's start.
    const double pullMs = std::max(1.0, SamplesToMs(static_cast<double>(pull)));
    const double phaseMs = SamplesToMs(static_cast<double>(written + m_starts[0].at));
    const double mediaMs = static_cast<double>(ext) * 1000.0 / m_config.rtpClockRate;
    const double fetchMs = pullAtMs - mediaMs; // on the transits' scale
    // The device may ask ahead of its playout: what it asks ahead, packets must be here earlier.
    double wantedMs = static_cast<double>(m_lowTransit + m_targetTicks) * 1000.0 / m_config.rtpClockRate + m_leadMs;
    if (std::fabs(wantedMs - fetchMs) > m_config.maxDelayMs) {
        // The window no longer describes this stream (its timing jumped): start it again here.
        ClearTransits();
        m_transit[m_transitCount++] = transit;
        UpdateTarget();
        wantedMs = static_cast<double>(m_lowTransit + m_targetTicks) * 1000.0 / m_config.rtpClockRate + m_leadMs;
    }
    // Whole pulls the fetch must move by: above zero, packets of the window would come too late.
    const double pulls = std::ceil((wantedMs - fetchMs) / pullMs - 1e-9);
    double excessMs = pulls > 0 ? std::min(phaseMs - pulls * pullMs, -0.1) : std::max(phaseMs - pulls * pullMs, 0.0);
    // Short only of the margin that the least target adds above the recent transits, and by less
    // than half a pull: every packet of the window is still in time, so the delay stays. A cut
    // leaves the fetch on that edge, where a millisecond's wobble of the transits would otherwise
    // lengthen the delay and the next one cut it again.
    const double inTimeMs = static_cast<double>(m_highTransit) * 1000.0 / m_config.rtpClockRate + m_leadMs;
    if (pulls > 0 && fetchMs >= std::max(inTimeMs, wantedMs - pullMs / 2)) {
        excessMs = 0;
    }
    m_outEnd = TimeScale(samples, excessMs);
    return true;
}

double JitterBuffer::PullClock(uint64_t nowMs, size_t samples) {
    // The device plays its pulls one after the other: each pull's audio starts where the last
    // one's ended, on the device's own clock. How far that is ahead of the call (a device asking
    // for several pulls at once) is delay the buffer must hold besides the network's. A call behind
    // it is a device kept from running: its audio still plays next and the pulls after it catch
    // up, so lateness alone moves no delay. When every call of the window is behind (or ahead),
    // the device's pace itself has moved: the clock and the window move with it, which changes
    // nothing either, and what a slip added is given back once the window's percentile shows it.
    const double now = static_cast<double>(nowMs);
    double at = m_havePullClock ? m_nextPullMs : now;
    if (std::fabs(at - now) > m_config.maxDelayMs) {
        at = now; // not a device's pace: a caller asking faster than real time, or one that stopped
    }
    m_havePullClock = true;
    m_leads[m_leadCount++ % m_leads.size()] = at - now;
    const size_t n = std::min(m_leadCount, m_leads.size());
    const auto [lowest, highest] = std::minmax_element(m_leads.begin(), m_leads.begin() + static_cast<long>(n));
    const double shift = *highest < 0 ? *highest : *lowest > 0 ? *lowest : 0.0;
    if (shift != 0) {
        at -= shift;
        for (size_t i = 0; i < n; ++i) {
            m_leads[i] -= shift;
        }
    }
    m_nextPullMs = at + SamplesToMs(static_cast<double>(samples));
    std::array<double, std::tuple_size_v<decltype(m_leads)>> sorted{};
    std::copy_n(m_leads.begin(), n, sorted.begin());
    const auto high = sorted.begin() + static_cast<long>(std::min(n - 1, n * kTargetPercentile / 100));
    std::nth_element(sorted.begin(), high, sorted.begin() + static_cast<long>(n));
    m_leadMs = *high;
    return at;
}

JitterBuffer::FrameType JitterBuffer::Get(int16_t* pcm, size_t samples, uint64_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (pcm == nullptr || samples == 0) {
        return FrameType::kSilence;
    }
    bool concealed = false;
    size_t written = 0;
    const double pullAtMs = PullClock(nowMs, samples);
    // A late pull's audio goes out now, not when the device's clock had it due.
    const double handedOutMs = std::max(pullAtMs, static_cast<double>(nowMs));
    while (written < samples) {
        if (m_outRead == m_outEnd) {
            if (!m_started) {
                if (m_order.empty() || nowMs < m_firstArrivalMs + static_cast<uint64_t>(m_config.initialDelayMs)) {
                    break;
                }
                m_started = true;
                m_holdTicks = 0;
                m_playTs = m_slots[m_order.front()].ext;
                m_last = Last::kNothing;
            }
            if (!Refill(pullAtMs, written, samples - written, samples)) {
                concealed = true;
            }
            if (m_outEnd == 0) {
                break;
            }
        }
        const size_t n = std::min(samples - written, m_outEnd - m_outRead);
        // Packets whose first sample goes out now: their wait, from arrival to playout.
        for (size_t i = 0; i < m_startCount;) {
            const Start& s = m_starts[i];
            if (s.at >= m_outRead + n) {
                ++i;
                continue;
            }
            const double playoutMs = handedOutMs + SamplesToMs(static_cast<double>(written + s.at - std::min(s.at, m_outRead)));
            const uint64_t waited = playoutMs > static_cast<double>(s.arrivalMs)
                                        ? static_cast<uint64_t>(std::lround(playoutMs - static_cast<double>(s.arrivalMs)))
                                        : 0;
            ++m_stats.delayCount;
            m_stats.delaySumMs += waited;
            m_stats.maxDelayMs = std::max(m_stats.maxDelayMs, waited);
            if (m_observer) {
                m_observer(s.ts, s.arrivalMs, playoutMs);
            }
            m_starts[i] = m_starts[--m_startCount];
        }
        std::copy_n(m_out.begin() + static_cast<long>(m_outRead), n, pcm + written);
        m_outRead += n;
        written += n;
    }
    std::fill(pcm + written, pcm + samples, 0);
    if (written < samples) {
        return written == 0 ? FrameType::kSilence : FrameType::kConcealed;
    }
    return concealed ? FrameType::kConcealed : FrameType::kNormal;
}

JitterBufferStats JitterBuffer::GetStats() const {
    std::lock_guard<std::mutex> guard(m_lock);
    JitterBufferStats s = m_stats;
    s.targetDelayMs = static_cast<uint32_t>(TicksToMs(m_targetTicks));
    s.bufferedMs = static_cast<uint32_t>(TicksToMs(BufferedTicks()));
    s.packets = m_order.size();
    return s;
}

} // namespace webrtc
