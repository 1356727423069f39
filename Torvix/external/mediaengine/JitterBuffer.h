#pragma once
// The receive side's adaptive jitter buffer: RTP payloads go in as they arrive, one frame of PCM
// comes out per playout tick. Packets are ordered by timestamp, duplicates and packets whose time
// has passed are dropped and counted, gaps are concealed through a loss-concealment hook, and the
// buffer is bounded both in packets and in milliseconds, so a flood costs time, never memory.
//
// Delay adapts: playout holds (conceals without moving on) when the buffer runs dry, which
// absorbs a packet that is only late; it skips a frame when more audio is buffered than the
// jitter seen lately calls for (the 95th percentile of the relative transit time of recent
// packets), which gives the delay back.
//
// Put and Get may be called from different threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace webrtc {

// Fills in audio for frames that did not arrive in time.
class LossConcealer {
public:
    virtual ~LossConcealer() = default;
    // A frame that was decoded and is about to be played: history for the next concealment. The
    // concealer may smooth the frame in place where it follows concealed audio.
    virtual void OnFrame(int16_t* pcm, size_t samples) = 0;
    // Writes samples of concealment audio.
    virtual void Conceal(int16_t* pcm, size_t samples) = 0;
};

// spandsp's packet loss concealment, for G.711 and G.722.
class SpanDspConcealer : public LossConcealer {
public:
    SpanDspConcealer();
    ~SpanDspConcealer() override;
    SpanDspConcealer(const SpanDspConcealer&) = delete;
    SpanDspConcealer& operator=(const SpanDspConcealer&) = delete;
    void OnFrame(int16_t* pcm, size_t samples) override;
    void Conceal(int16_t* pcm, size_t samples) override;

private:
    struct State;
    State* m_state;
};

// Concealment a codec supplies itself (G.729: its decoder's frame erasure).
class CallbackConcealer : public LossConcealer {
public:
    using ConcealFn = std::function<void(int16_t* pcm, size_t samples)>;
    explicit CallbackConcealer(ConcealFn conceal) : m_conceal(std::move(conceal)) {}
    void OnFrame(int16_t*, size_t) override {}
    void Conceal(int16_t* pcm, size_t samples) override;

private:
    ConcealFn m_conceal;
};

// Values out of range are replaced by the defaults' (rates, packet time) or clamped (delays).
struct JitterBufferConfig {
    int rtpClockRate = 8000; // RTP timestamp units per second
    int sampleRate = 8000;   // PCM samples per second out of the decoder
    int frameMs = 20;        // assumed packet time until the first packet is decoded
    size_t maxPackets = 50;
    int maxDelayMs = 300;     // most audio held, and most delay added
    int minDelayMs = 20;      // least target delay
    int initialDelayMs = 60;  // delay before the first packet plays
    int maxConcealMs = 120;   // a longer gap in timestamps is skipped, not concealed
    size_t maxPayloadBytes = 1500;
};

struct JitterBufferStats {
    uint64_t received = 0;    // packets stored
    uint64_t duplicates = 0;  // dropped: the same timestamp held or already played
    uint64_t late = 0;        // dropped: arrived after their playout time
    uint64_t overflow = 0;    // dropped to stay within the bounds
    uint64_t invalid = 0;     // dropped: empty or too large
    uint64_t decoded = 0;     // frames played from packets
    uint64_t concealed = 0;   // frames of concealment played
    uint64_t skipped = 0;     // frames dropped to shorten the delay
    uint64_t resyncs = 0;     // jumps over a timestamp gap
    uint32_t targetDelayMs = 0;
    uint32_t bufferedMs = 0;  // audio held, measured from the playout point
    size_t packets = 0;
    uint64_t delayCount = 0;  // decoded packets whose wait is in delaySumMs and maxDelayMs
    uint64_t delaySumMs = 0;  // from arrival to playout
    uint64_t maxDelayMs = 0;
};

class JitterBuffer {
public:
    // Turns one payload into PCM; returns the samples written (at most capacity), or a
    // negative value when the payload cannot be decoded (the frame is concealed instead).
    using DecodeFn = std::function<int(const uint8_t* payload, size_t length, int16_t* pcm, size_t capacity)>;
    enum class PutResult { kStored, kDuplicate, kLate, kInvalid };
    enum class FrameType { kNormal, kConcealed, kSilence };

    static constexpr size_t kMaxFrameSamples = 2880; // 60 ms at 48 kHz

    JitterBuffer(const JitterBufferConfig& config, DecodeFn decode, std::unique_ptr<LossConcealer> concealer);
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    PutResult Put(const uint8_t* payload, size_t len, uint16_t seq, uint32_t ts, uint64_t arrivalMs);
    // Fills samples of PCM for the tick at nowMs: silence before the first packet plays,
    // concealment when any sample of it is, decoded audio otherwise.
    FrameType Get(int16_t* pcm, size_t samples, uint64_t nowMs);
    JitterBufferStats GetStats() const;
    // Forgets every packet and the playout point (a new stream).
    void Reset();

private:
    struct Packet {
        std::vector<uint8_t> payload;
        uint16_t seq = 0;
        uint64_t arrivalMs = 0;
    };

    int64_t Unwrap(uint32_t ts);
    bool WasPlayed(uint16_t seq) const;
    void NotePlayed(uint16_t seq);
    void UpdateTarget(int64_t extTs, uint64_t arrivalMs);
    void Trim();
    bool FillFrame(uint64_t nowMs); // false when the frame was concealment
    int64_t FrameTicks() const;
    int64_t TicksToMs(int64_t ticks) const;
    int64_t BufferedTicks() const;

    const JitterBufferConfig m_config;
    const DecodeFn m_decode;
    const std::unique_ptr<LossConcealer> m_concealer;

    mutable std::mutex m_lock;
    std::map<int64_t, Packet> m_packets; // by unwrapped timestamp
    bool m_haveReference = false;
    uint32_t m_lastTs = 0;
    int64_t m_lastExtTs = 0;
    bool m_started = false;
    uint64_t m_firstArrivalMs = 0;
    int64_t m_playTs = 0;             // timestamp of the next frame to play
    int64_t m_holdTicks = 0;          // how long playout has held with nothing to play
    size_t m_frameSamples = 0;        // PCM samples of the last decoded frame
    std::vector<int16_t> m_pcm;       // decoded or concealed, not yet handed out
    size_t m_pcmRead = 0;
    std::vector<int16_t> m_scratch;
    std::array<uint16_t, 64> m_played{};
    size_t m_playedCount = 0;
    std::array<int64_t, 128> m_transit{}; // relative transit times of recent packets, in ms
    size_t m_transitCount = 0;
    uint32_t m_targetMs = 0;
    JitterBufferStats m_stats;
};

} // namespace webrtc
