#pragma once
// The receive side's adaptive jitter buffer: RTP payloads go in as they arrive, PCM comes out as
// the playout asks for it. Packets are ordered by timestamp, duplicates and packets whose time has
// passed are dropped and counted, gaps are concealed through a loss-concealment hook, and the
// buffer is bounded both in packets and in milliseconds, so a flood costs time, never memory: its
// storage is all made up front, and the receive path allocates nothing.
//
// Delay follows the network. Playout starts shortly after the first packet; the target is a high
// percentile of the transit (arrival against timestamp) of recent packets, and the delay moves
// towards it both ways by time-scaling the decoded audio: whole pitch periods (or stretches of
// silence) are cut out or repeated with an overlap-add at the seam, never whole packets dropped.
// When the buffer runs dry playout holds (conceals without moving on), so a late packet still
// plays; it resumes with a crossfade aligned to the concealment. A sender's burst after a stall
// (packets at once whose timestamps span more than the target) is not taken for jitter: the burst
// is played down to the target. Pulls are timed on the device's own clock, each where the last one
// ended: a device that asks late and then catches up gets the stream unchanged.
//
// Put and Get may be called from different threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Values out of range are replaced by the defaults' (rates, packet time) or clamped (delays, bounds).
struct JitterBufferConfig {
    int rtpClockRate = 8000; // RTP timestamp units per second
    int sampleRate = 8000;   // PCM samples per second out of the decoder
    int frameMs = 20;        // assumed packet time until the first packet is decoded
    size_t maxPackets = 50;  // at most 1000
    int maxDelayMs = 300;     // most audio held, and most delay added
    int minDelayMs = 20;      // least target delay
    int initialDelayMs = 20;  // from the first packet's arrival to its playout
    int maxConcealMs = 120;   // a longer gap in timestamps is skipped, not concealed
    size_t maxPayloadBytes = 1500; // at most 4096
};

struct JitterBufferStats {
    uint64_t received = 0;    // packets stored
    uint64_t duplicates = 0;  // dropped: the same timestamp held or already played
    uint64_t late = 0;        // dropped: arrived after their playout time
    uint64_t overflow = 0;    // dropped to stay within the bounds
    uint64_t invalid = 0;     // dropped: empty or too large
    uint64_t decoded = 0;     // frames played from packets
    uint64_t concealed = 0;   // frames of concealment played for packets lost or undecodable
    uint64_t held = 0;        // stretches of concealment played while playout waited (delay added)
    uint64_t compressions = 0;   // time-scalings that shortened the delay
    uint64_t expansions = 0;     // time-scalings that lengthened it
    uint64_t removedSamples = 0; // audio they cut out
    uint64_t addedSamples = 0;   // audio they repeated
    uint64_t bursts = 0;      // runs of packets at once spanning more than the target delay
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
    // Told, under the buffer's lock on the playout thread, when the first sample of a packet is
    // handed out: its timestamp, arrival and playout time (ms, on the clock Put and Get are given).
    using PlayoutObserver = std::function<void(uint32_t rtpTimestamp, uint64_t arrivalMs, double playoutMs)>;
    enum class PutResult { kStored, kDuplicate, kLate, kInvalid };
    enum class FrameType { kNormal, kConcealed, kSilence };

    static constexpr size_t kMaxFrameSamples = 2880; // 60 ms at 48 kHz

    JitterBuffer(const JitterBufferConfig& config, DecodeFn decode, std::unique_ptr<LossConcealer> concealer);
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    PutResult Put(const uint8_t* payload, size_t len, uint16_t seq, uint32_t ts, uint64_t arrivalMs);
    // Fills samples of PCM for the pull at nowMs: silence before the first packet plays,
    // concealment when any sample of it is, decoded audio otherwise.
    FrameType Get(int16_t* pcm, size_t samples, uint64_t nowMs);
    JitterBufferStats GetStats() const;
    // Forgets every packet, the playout point and the delay seen (a new stream, or playout stopped).
    void Reset();
    // Counts from zero again (a new source).
    void ResetStats();
    // For measurements; set before the buffer is used.
    void SetPlayoutObserver(PlayoutObserver observer);

private:
    struct Slot {
        int64_t ext = 0; // unwrapped timestamp
        uint64_t arrivalMs = 0;
        uint32_t ts = 0;
        uint16_t seq = 0;
        uint16_t length = 0;
    };
    // Where a packet's audio starts in the playout not yet handed out.
    struct Start {
        size_t at = 0;
        uint32_t ts = 0;
        uint64_t arrivalMs = 0;
    };
    enum class Last { kNothing, kDecoded, kLost, kHeld };

    int64_t Unwrap(uint32_t ts);
    bool WasPlayed(uint16_t seq) const;
    void NotePlayed(uint16_t seq);
    size_t FindSlot(int64_t ext) const; // position in m_order of the first packet at or after ext
    void RemoveFront();
    void NoteTransit(int64_t ext, uint64_t arrivalMs);
    void UpdateTarget();
    void ClearTransits();
    void Trim();
    // Puts the next stretch of playout into m_out; false when it is concealment.
    bool Refill(double pullAtMs, size_t written, size_t wanted, size_t pull);
    double PullClock(uint64_t nowMs, size_t samples); // when this pull's audio starts
    bool DecodeFront(size_t at, size_t& samples);
    void Conceal(int16_t* out, size_t samples);
    void ReadyContinuation(size_t samples);
    size_t JoinAfterHold(size_t samples);
    size_t TimeScale(size_t samples, double excessMs);
    void ShiftStarts(size_t from, long by, size_t length);
    int64_t FrameTicks() const;
    int64_t TicksToMs(int64_t ticks) const;
    int64_t MsToTicks(int64_t ms) const;
    double SamplesToMs(double samples) const;
    int64_t BufferedTicks() const;

    const JitterBufferConfig m_config;
    const DecodeFn m_decode;
    const std::unique_ptr<LossConcealer> m_concealer;
    PlayoutObserver m_observer;

    mutable std::mutex m_lock;
    std::vector<Slot> m_slots;
    std::vector<uint8_t> m_payloads;  // maxPayloadBytes for each slot
    std::vector<uint16_t> m_order;    // slots held, by unwrapped timestamp
    std::vector<uint16_t> m_free;     // slots not held
    bool m_haveReference = false;
    uint32_t m_lastTs = 0;
    int64_t m_lastExtTs = 0;
    bool m_started = false;
    uint64_t m_firstArrivalMs = 0;
    int64_t m_playTs = 0;             // timestamp of the next frame to play
    int64_t m_holdTicks = 0;          // how long playout has held with nothing to play
    size_t m_frameSamples = 0;        // PCM samples of the last decoded frame
    Last m_last = Last::kNothing;
    std::vector<int16_t> m_out;       // playout made and not yet handed out
    size_t m_outRead = 0;
    size_t m_outEnd = 0;
    std::array<Start, 4> m_starts{};  // packets whose first sample is in m_out
    size_t m_startCount = 0;
    std::vector<int16_t> m_cont;      // concealment made and not yet played (its continuation)
    size_t m_contRead = 0;
    size_t m_contEnd = 0;
    std::vector<int16_t> m_scratch;
    std::array<uint16_t, 64> m_played{};
    size_t m_playedCount = 0;
    // Transit times (arrival minus timestamp, in RTP ticks) of recent packets.
    std::array<int64_t, 128> m_transit{};
    size_t m_transitCount = 0;
    size_t m_outliers = 0;             // transits in a row kept out as beyond the bounds
    bool m_haveArrival = false;
    uint64_t m_lastArrivalMs = 0;
    size_t m_runLength = 0;            // packets arrived at once, ending with the last one
    int64_t m_runFirstExt = 0;         // the run's earliest and latest timestamps
    int64_t m_runLastExt = 0;
    bool m_runIsBurst = false;
    int64_t m_runTargetTicks = 0;      // the target when the run began
    int64_t m_lowTransit = 0;          // least of the window
    int64_t m_highTransit = 0;         // the percentile the target keeps in time
    int64_t m_medianTransit = 0;
    int64_t m_targetTicks = 0;         // the delay wanted from the least transit
    bool m_havePullClock = false;
    double m_nextPullMs = 0;           // where the last pull's audio ends
    std::array<double, 128> m_leads{}; // how far recent pulls' audio started ahead of their call (below 0: behind)
    size_t m_leadCount = 0;
    double m_leadMs = 0;               // the percentile of them the target adds
    JitterBufferStats m_stats;
};

} // namespace webrtc
