#include "MediaTestSupport.h"
#include "Schedules.h"

#include "external/mediaengine/JitterBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using webrtc::JitterBuffer;
using webrtc::JitterBufferConfig;
using FrameType = JitterBuffer::FrameType;

using metest::Arrival;
using metest::LoadSchedule;

// The payload carries its frame number.
std::vector<uint8_t> PayloadFor(uint32_t frame) {
    return {static_cast<uint8_t>(frame >> 24), static_cast<uint8_t>(frame >> 16), static_cast<uint8_t>(frame >> 8),
            static_cast<uint8_t>(frame)};
}

// 160 samples of 8 kHz a payload; sample 0 holds the frame number (14 bits), the rest 1.
int DecodeMarker(const uint8_t* p, size_t len, int16_t* pcm, size_t capacity) {
    if (len != 4 || capacity < 160) {
        return -1;
    }
    const uint32_t frame = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    pcm[0] = static_cast<int16_t>(frame & 0x3fff);
    std::fill(pcm + 1, pcm + 160, int16_t{1});
    return 160;
}

// Concealment is marked so the test can tell it from audio.
class MarkingConcealer : public webrtc::LossConcealer {
public:
    void OnFrame(int16_t*, size_t) override {}
    void Conceal(int16_t* pcm, size_t samples) override { std::fill(pcm, pcm + samples, int16_t{-1}); }
};

JitterBuffer MakeBuffer(const JitterBufferConfig& config = {}) {
    return JitterBuffer(config, DecodeMarker, std::make_unique<MarkingConcealer>());
}

// A tone as a codec would decode it: the payload names the packet's capture time, and the decoder
// writes the tone's samples from that time on, so that the audio of consecutive packets joins.
struct ToneCodec {
    double hz;
    int rate;
    double amplitude = 8000;
    size_t FrameSamples() const { return static_cast<size_t>(rate / 50); }
    std::vector<uint8_t> Payload(int64_t sentMs) const {
        std::vector<uint8_t> p(sizeof(sentMs));
        std::memcpy(p.data(), &sentMs, sizeof(sentMs));
        return p;
    }
    JitterBuffer::DecodeFn Decoder() const {
        return [*this](const uint8_t* p, size_t len, int16_t* pcm, size_t capacity) {
            int64_t sentMs = 0;
            if (len != sizeof(sentMs) || capacity < FrameSamples()) {
                return -1;
            }
            std::memcpy(&sentMs, p, sizeof(sentMs));
            for (size_t i = 0; i < FrameSamples(); ++i) {
                const double n = static_cast<double>(sentMs * rate / 1000) + static_cast<double>(i);
                pcm[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * n / rate)));
            }
            return static_cast<int>(FrameSamples());
        };
    }
    // The largest step from one sample to the next the tone itself makes, and a little more for
    // what a crossfade of a few milliseconds between two stretches of it may add.
    double StepLimit() const { return 1.15 * 2 * amplitude * std::sin(M_PI * hz / rate); }
};

struct Replay {
    std::vector<int16_t> pcm;        // everything played out
    size_t firstSound = 0;           // where the first packet's audio starts in pcm
    size_t silenceAfterStart = 0;    // pulls of silence while packets still came
    std::vector<uint32_t> playedTs;  // packets in the order their audio started
    std::map<uint32_t, double> playoutMs;
    webrtc::JitterBufferStats stats;
};

// Feeds the schedule on a virtual clock and pulls 10 ms every 10 ms (from phaseMs on) until it has
// played out; `payload` makes each packet's payload.
template <class PayloadFn>
Replay ReplaySchedule(JitterBuffer& jb, const std::vector<Arrival>& schedule, PayloadFn payload, int rate = 8000,
                      uint64_t phaseMs = 0) {
    Replay r;
    jb.SetPlayoutObserver([&r](uint32_t ts, uint64_t, double playoutMs) {
        r.playedTs.push_back(ts);
        r.playoutMs[ts] = playoutMs;
    });
    size_t next = 0;
    bool started = false;
    const uint64_t end = schedule.back().ms + 1000;
    std::vector<int16_t> pcm(static_cast<size_t>(rate / 100));
    for (uint64_t now = phaseMs; now < end; now += 10) {
        for (; next < schedule.size() && schedule[next].ms <= now; ++next) {
            const auto bytes = payload(schedule[next]);
            jb.Put(bytes.data(), bytes.size(), schedule[next].seq, schedule[next].ts, schedule[next].ms);
        }
        const FrameType type = jb.Get(pcm.data(), pcm.size(), now);
        if (!started && type != FrameType::kSilence) {
            started = true;
            r.firstSound = r.pcm.size();
        }
        if (started && next < schedule.size() && type == FrameType::kSilence) {
            ++r.silenceAfterStart;
        }
        r.pcm.insert(r.pcm.end(), pcm.begin(), pcm.end());
    }
    jb.SetPlayoutObserver(nullptr);
    r.stats = jb.GetStats();
    return r;
}

std::vector<uint8_t> MarkerPayload(const std::vector<Arrival>& schedule, const Arrival& a) {
    return PayloadFor(static_cast<uint32_t>(static_cast<int32_t>(a.ts - schedule[0].ts) / 160 + 1000));
}

TEST(JitterBuffer, ReplayedSchedulesPlayContinuouslyWithBoundedDelay) {
    const struct {
        const char* file;
        uint64_t maxMeanDelayMs;
        double maxLateShare;
    } cases[] = {
        {"jitter80.txt", 110, 0.02},   // jitter up to 80 ms, 5% loss, reordering, duplicates
        {"delay_step.txt", 90, 0.02},  // a 60 ms step up and back down
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto schedule = LoadSchedule(c.file);
        ASSERT_GT(schedule.size(), 1000u);
        std::set<std::pair<uint16_t, uint32_t>> distinct;
        for (const Arrival& a : schedule) {
            distinct.insert({a.seq, a.ts});
        }
        const size_t duplicates = schedule.size() - distinct.size();
        JitterBufferConfig config;
        JitterBuffer jb = MakeBuffer(config);
        const Replay r = ReplaySchedule(jb, schedule, [&](const Arrival& a) { return MarkerPayload(schedule, a); });
        const auto& s = r.stats;

        EXPECT_EQ(r.silenceAfterStart, 0u) << "playout never stops while packets come";
        EXPECT_EQ(s.received + s.duplicates + s.late + s.invalid, schedule.size()) << "every packet accounted for";
        EXPECT_EQ(s.duplicates, duplicates);
        EXPECT_LE(static_cast<double>(s.late), c.maxLateShare * static_cast<double>(distinct.size()));
        EXPECT_EQ(s.overflow, 0u);
        EXPECT_GE(s.decoded, distinct.size() - s.late);
        EXPECT_LE(s.maxDelayMs, static_cast<uint64_t>(config.maxDelayMs));
        ASSERT_GT(s.delayCount, 0u);
        EXPECT_LE(s.delaySumMs / s.delayCount, c.maxMeanDelayMs);
        // Frames play in timestamp order, each once (across the timestamp wrap).
        ASSERT_EQ(r.playedTs.size(), s.decoded);
        for (size_t i = 1; i < r.playedTs.size(); ++i) {
            const int32_t step = static_cast<int32_t>(r.playedTs[i] - r.playedTs[i - 1]);
            ASSERT_GE(step, 160) << "at frame " << i;
            ASSERT_LE(step, 1600) << "at frame " << i;
        }
        std::printf("%s: %zu arrivals, late %llu, concealed %llu, held %llu, mean delay %llu ms, max %llu ms\n",
                    c.file, schedule.size(), static_cast<unsigned long long>(s.late),
                    static_cast<unsigned long long>(s.concealed), static_cast<unsigned long long>(s.held),
                    static_cast<unsigned long long>(s.delaySumMs / s.delayCount),
                    static_cast<unsigned long long>(s.maxDelayMs));
    }
}

// The benchmark's cases, each on the virtual clock with the pulls at every phase against the
// packets: every packet plays; the delay starts small, follows the jitter up and down, absorbs a
// sender's stall and burst within a second and follows a step in the path.
struct NetworkCase {
    const char* file;
    double maxMedianMs;   // delay from capture to playout, over the whole stream
    double maxP95Ms;
    double lateFromMs;    // from this capture time on ...
    double lateMaxMs;     // ... every packet's delay stays below this
};

const NetworkCase kNetworkCases[] = {
    // 1 to 31 ms of transit: the delay needs the highest recent one, and a pull (10 ms).
    {"steady30.txt", 45, 50, 1000, 60},
    {"reordered30.txt", 80, 85, 3000, 90},
    // 60 ms of jitter, then 10: the delay is given back once the window has seen the calm.
    {"jitter_falls.txt", 80, 85, 8000, 40},
    // a 180 ms stall: back within a second (the held packets themselves waited in the sender).
    {"stall_burst.txt", 45, 60, 5200, 60},
    // 100 ms more from packet 200 (4 s) on: the delay follows at once and stays.
    {"delay_step100.txt", 145, 150, 4500, 160},
};

double Quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

TEST(JitterBuffer, DelayFollowsTheNetwork) {
    const ToneCodec tone{1000, 8000};
    for (const NetworkCase& c : kNetworkCases) {
        const auto schedule = LoadSchedule(c.file);
        ASSERT_FALSE(schedule.empty()) << c.file;
        for (uint64_t phase = 0; phase < 10; phase += 3) {
            SCOPED_TRACE(std::string(c.file) + " pulls at phase " + std::to_string(phase));
            JitterBuffer jb(JitterBufferConfig{}, tone.Decoder(), std::make_unique<webrtc::SpanDspConcealer>());
            const Replay r = ReplaySchedule(jb, schedule, [&](const Arrival& a) { return tone.Payload(a.sentMs); },
                                            8000, phase);
            EXPECT_EQ(r.stats.late + r.stats.overflow, 0u) << "no packet is lost to lateness";
            EXPECT_EQ(r.stats.decoded, schedule.size());
            std::vector<double> delays;
            for (const Arrival& a : schedule) {
                const auto played = r.playoutMs.find(a.ts);
                ASSERT_NE(played, r.playoutMs.end()) << "packet " << a.seq << " never played";
                delays.push_back(played->second - static_cast<double>(a.sentMs));
                if (&a == &schedule.front()) {
                    // The first packet plays after the least delay and at most one pull more.
                    EXPECT_LE(played->second - static_cast<double>(a.ms), 20 + 10);
                }
                if (static_cast<double>(a.sentMs) >= c.lateFromMs) {
                    EXPECT_LT(delays.back(), c.lateMaxMs) << "packet " << a.seq;
                }
            }
            EXPECT_LE(Quantile(delays, 0.5), c.maxMedianMs);
            EXPECT_LE(Quantile(delays, 0.95), c.maxP95Ms);
        }
    }
}

// A device that asks for its audio in bursts (two pulls at once every 20 ms, as a sound server does
// that wants 20 ms at a time) plays the second pull 10 ms after the first: the buffer holds that
// much more rather than running dry every other pull.
TEST(JitterBuffer, ADeviceThatPullsInBurstsIsGivenTheDelayItAsksAhead) {
    const ToneCodec tone{1000, 8000};
    const auto schedule = LoadSchedule("steady30.txt");
    for (const int burst : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(burst) + " pulls at once");
        JitterBuffer jb(JitterBufferConfig{}, tone.Decoder(), std::make_unique<webrtc::SpanDspConcealer>());
        std::map<uint32_t, double> playout;
        jb.SetPlayoutObserver([&](uint32_t ts, uint64_t, double at) { playout[ts] = at; });
        int16_t pcm[80];
        size_t next = 0;
        for (uint64_t now = 0; now < schedule.back().ms + 1000; now += 10 * burst) {
            for (; next < schedule.size() && schedule[next].ms <= now; ++next) {
                const auto bytes = tone.Payload(schedule[next].sentMs);
                jb.Put(bytes.data(), bytes.size(), schedule[next].seq, schedule[next].ts, schedule[next].ms);
            }
            for (int i = 0; i < burst; ++i) {
                jb.Get(pcm, 80, now);
            }
        }
        const auto s = jb.GetStats();
        EXPECT_EQ(s.late, 0u);
        EXPECT_EQ(s.decoded, schedule.size());
        // Waits only for the packets that come late (and those lost), not every other pull.
        EXPECT_LE(s.held, 80u + 30u) << "the stream's end holds about 30";
        std::vector<double> delays;
        for (const Arrival& a : schedule) {
            delays.push_back(playout.at(a.ts) - static_cast<double>(a.sentMs));
        }
        EXPECT_LE(Quantile(delays, 0.5), 45 + 10.0 * (burst - 1));
    }
}

// A device's playout thread kept from running for a while asks late and then catches up, pull after
// pull at once (as the file device and the engine's tests pace themselves, and as a sound server
// asks for what its sink took meanwhile): the packets were all in time, so every pull gets the next
// audio of the stream unchanged, nothing cut out of it and nothing played twice. A device whose
// playout slipped for good instead (late from then on) has the delay it added given back.
TEST(JitterBuffer, ALateDeviceGetsTheStreamUnchangedAndASlippedOneItsDelayBack) {
    struct Late {
        uint64_t fromMs; // the pulls due from here ...
        uint64_t byMs;   // ... until this much later are all made then
    };
    const struct {
        const char* name;
        int rate;
        std::vector<Late> lates;
        bool catchesUp;
    } cases[] = {
        {"on time", 8000, {}, true},
        {"late 8 ms", 8000, {{1500, 8}}, true},
        {"late 30 ms", 8000, {{1500, 30}}, true},
        {"late 60 ms at 16 kHz", 16000, {{1500, 60}}, true},
        {"late three times", 8000, {{700, 15}, {1230, 40}, {2300, 25}}, true},
        {"slipped 60 ms", 8000, {{1500, 60}}, false},
    };
    const ToneCodec tone{1004, 8000};
    for (const auto& c : cases) {
      // A packet is decoded every other pull: lateness at either.
      for (const uint64_t shift : {0, 10}) {
        SCOPED_TRACE(std::string(c.name) + (shift ? ", a pull later" : ""));
        const ToneCodec codec{tone.hz, c.rate};
        JitterBufferConfig config;
        config.sampleRate = c.rate;
        JitterBuffer jb(config, codec.Decoder(), std::make_unique<webrtc::SpanDspConcealer>());
        std::map<uint32_t, double> playout;
        jb.SetPlayoutObserver([&](uint32_t ts, uint64_t, double at) { playout[ts] = at; });
        // 200 packets of 20 ms, each 3 ms on its way.
        const uint32_t packets = 200;
        const auto callAt = [&](uint64_t due) {
            uint64_t at = due;
            for (const Late& l : c.lates) {
                const uint64_t from = l.fromMs + shift;
                if (due >= from && (!c.catchesUp || due < from + l.byMs)) {
                    at = c.catchesUp ? from + l.byMs : due + l.byMs;
                }
            }
            return at;
        };
        std::vector<int16_t> heard, pcm(static_cast<size_t>(c.rate / 100));
        uint32_t sent = 0;
        bool started = false;
        webrtc::JitterBufferStats s;
        // Until the last packet has been handed out whole (two pulls from its start), before the
        // stream's end holds.
        int after = -1;
        for (uint64_t due = 0; due < packets * 20 + 1000 && after < 2; due += 10) {
            const uint64_t now = callAt(due);
            for (; sent < packets && sent * 20 + 3 <= now; ++sent) {
                const auto bytes = codec.Payload(sent * 20);
                jb.Put(bytes.data(), bytes.size(), static_cast<uint16_t>(sent), sent * 160, sent * 20 + 3);
            }
            started = jb.Get(pcm.data(), pcm.size(), now) != FrameType::kSilence || started;
            if (started) {
                heard.insert(heard.end(), pcm.begin(), pcm.end());
            }
            if (after >= 0 || (s = jb.GetStats()).decoded == packets) {
                ++after;
            }
        }
        EXPECT_EQ(s.decoded, packets);
        EXPECT_EQ(s.late + s.overflow, 0u);
        if (c.catchesUp) {
            EXPECT_EQ(s.compressions + s.expansions + s.held + s.concealed, 0u)
                << "cut " << s.removedSamples << ", repeated " << s.addedSamples << ", held " << s.held;
            // Sample for sample the stream as it was sent.
            const auto decode = codec.Decoder();
            std::vector<int16_t> frame(codec.FrameSamples());
            uint32_t p = 0;
            for (; p < packets && (p + 1) * frame.size() <= heard.size(); ++p) {
                const auto bytes = codec.Payload(p * 20);
                decode(bytes.data(), bytes.size(), frame.data(), frame.size());
                if (!std::equal(frame.begin(), frame.end(), heard.begin() + static_cast<long>(p * frame.size()))) {
                    break;
                }
            }
            EXPECT_EQ(p, packets) << "the first packet not played as sent, in its place";
        } else {
            // The 60 ms the device added are given back, by time-scaling, within 2.2 s of the slip.
            EXPECT_GE(s.removedSamples, static_cast<uint64_t>(50 * c.rate / 1000));
            EXPECT_EQ(s.held + s.concealed, 0u);
            const double before = playout.at(1000 / 20 * 160) - 1000;
            const double later = playout.at(3700 / 20 * 160) - 3700;
            EXPECT_LE(later - before, 10) << "before " << before << " ms, later " << later << " ms";
        }
      }
    }
}

// Transits a millisecond apart, well inside the least target: a millisecond less (the delay is
// then a pull above the least and is cut down to it) and, once the window has let go of that, a
// millisecond more again. The delay is shortened once at most and never lengthened back: every
// packet was in time throughout.
TEST(JitterBuffer, AMillisecondsWobbleOfTheTransitsMovesTheDelayOnceAtMost) {
    const ToneCodec tone{1004, 8000};
    std::vector<Arrival> schedule;
    for (uint32_t i = 0; i < 300; ++i) {
        const uint64_t sent = i * 20;
        const uint64_t transit = sent >= 1000 && sent < 2000 ? 2 : 3;
        schedule.push_back({sent + transit, static_cast<uint16_t>(i), i * 160, static_cast<int64_t>(sent)});
    }
    for (uint64_t phase = 0; phase < 10; ++phase) {
        SCOPED_TRACE("pulls at phase " + std::to_string(phase));
        JitterBuffer jb(JitterBufferConfig{}, tone.Decoder(), std::make_unique<webrtc::SpanDspConcealer>());
        const Replay r = ReplaySchedule(jb, schedule, [&](const Arrival& a) { return tone.Payload(a.sentMs); },
                                        8000, phase);
        EXPECT_EQ(r.stats.decoded, schedule.size());
        EXPECT_EQ(r.stats.late, 0u);
        EXPECT_LE(r.stats.compressions, 1u);
        EXPECT_EQ(r.stats.expansions, 0u) << "lengthened by " << r.stats.addedSamples << " samples";
    }
}

TEST(JitterBuffer, ASendersBurstIsPlayedDownByTimeScalingNotDropped) {
    const ToneCodec tone{1000, 8000};
    const auto schedule = LoadSchedule("stall_burst.txt");
    JitterBuffer jb(JitterBufferConfig{}, tone.Decoder(), std::make_unique<webrtc::SpanDspConcealer>());
    const Replay r = ReplaySchedule(jb, schedule, [&](const Arrival& a) { return tone.Payload(a.sentMs); });
    EXPECT_EQ(r.stats.bursts, 1u);
    EXPECT_GT(r.stats.compressions, 0u);
    EXPECT_EQ(r.stats.decoded, schedule.size()) << "the held packets all play";
    // The delay before the stall, and how soon after the sender resumed (4180 ms) it is back.
    std::vector<double> before;
    double backAt = -1;
    for (const Arrival& a : schedule) {
        const double delay = r.playoutMs.at(a.ts) - static_cast<double>(a.sentMs);
        if (a.sentMs >= 1000 && a.sentMs < 4000) {
            before.push_back(delay);
        }
    }
    const double steady = Quantile(before, 0.5);
    // Back within 10 ms, and staying so for half a second.
    for (size_t from = 0; from < schedule.size() && backAt < 0; ++from) {
        bool stays = schedule[from].sentMs > 4180;
        for (size_t i = from; i < schedule.size() && schedule[i].sentMs < schedule[from].sentMs + 500 && stays; ++i) {
            stays = std::fabs(r.playoutMs.at(schedule[i].ts) - static_cast<double>(schedule[i].sentMs) - steady) <= 10;
        }
        backAt = stays ? static_cast<double>(schedule[from].sentMs) : -1;
    }
    EXPECT_GT(backAt, 0);
    EXPECT_LE(backAt - 4180, 1000) << "steady delay " << steady;
    EXPECT_GT(r.stats.targetDelayMs, 0u);
    EXPECT_LE(r.stats.targetDelayMs, 40u) << "the stall is not taken for jitter";
}

// No click where the delay changes, and the pitch unchanged: a 1 kHz tone, and one whose period
// does not divide a packet (a whole packet dropped or repeated would leave a step in it).
TEST(JitterBuffer, ToneThroughEachCaseHasNoClickAndKeepsItsFrequency) {
    struct ToneCase {
        const char* file;
        double hz;
        int rate;
    };
    std::vector<ToneCase> cases;
    for (const NetworkCase& c : kNetworkCases) {
        for (double hz : {1000.0, 1130.0}) {
            cases.push_back({c.file, hz, 8000});
        }
    }
    cases.push_back({"stall_burst.txt", 1130, 16000}); // G.722's rate, on its 8 kHz clock
    cases.push_back({"jitter80.txt", 1130, 8000});     // loss, duplicates, reordering, the wrap
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.hz) + " Hz at " + std::to_string(c.rate));
        const ToneCodec tone{c.hz, c.rate};
        JitterBufferConfig config;
        config.sampleRate = c.rate;
        JitterBuffer jb(config, tone.Decoder(), std::make_unique<webrtc::SpanDspConcealer>());
        const auto schedule = LoadSchedule(c.file);
        const Replay r = ReplaySchedule(jb, schedule, [&](const Arrival& a) { return tone.Payload(a.sentMs); }, c.rate);
        EXPECT_GT(r.stats.compressions + r.stats.expansions + r.stats.held, 0u) << "the delay changed";
        // From the first sound on, through the concealment that follows the last packet.
        size_t worstAt = 0;
        int worst = 0;
        for (size_t i = r.firstSound + 1; i < r.pcm.size(); ++i) {
            const int step = std::abs(r.pcm[i] - r.pcm[i - 1]);
            if (step > worst) {
                worst = step;
                worstAt = i;
            }
        }
        EXPECT_LE(worst, tone.StepLimit()) << "a click at " << static_cast<double>(worstAt) / c.rate << " s";
        const std::vector<int16_t> heard(r.pcm.begin() + static_cast<long>(r.firstSound), r.pcm.end());
        EXPECT_NEAR(metest::PeakFrequency(heard, c.rate, c.hz), c.hz, c.hz / 100);
    }
}

TEST(JitterBuffer, StaysWithinItsBoundsUnderAFlood) {
    JitterBufferConfig config;
    config.maxPackets = 40;
    config.maxDelayMs = 200;
    JitterBuffer jb = MakeBuffer(config);
    int16_t pcm[160];
    // A burst far faster than real time, then random timestamps and sequence numbers.
    for (uint32_t i = 0; i < 20000; ++i) {
        const auto payload = PayloadFor(i * 160);
        jb.Put(payload.data(), payload.size(), static_cast<uint16_t>(i), i * 160, 100);
        const auto s = jb.GetStats();
        ASSERT_LE(s.packets, config.maxPackets);
        ASSERT_LE(s.bufferedMs, static_cast<uint32_t>(config.maxDelayMs));
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t ts = static_cast<uint32_t>(rng());
        const auto payload = PayloadFor(ts);
        jb.Put(payload.data(), payload.size(), static_cast<uint16_t>(rng()), ts, 100 + static_cast<uint64_t>(i / 100));
        if (i % 50 == 0) {
            jb.Get(pcm, 160, 100 + static_cast<uint64_t>(i / 100));
        }
    }
    auto s = jb.GetStats();
    EXPECT_LE(s.packets, config.maxPackets);
    EXPECT_LE(s.bufferedMs, static_cast<uint32_t>(config.maxDelayMs));
    EXPECT_GT(s.overflow, 19000u);
    // Oversized and empty payloads are refused.
    std::vector<uint8_t> big(config.maxPayloadBytes + 1, 0);
    EXPECT_EQ(jb.Put(big.data(), big.size(), 1, 1, 500), JitterBuffer::PutResult::kInvalid);
    EXPECT_EQ(jb.Put(big.data(), 0, 1, 1, 500), JitterBuffer::PutResult::kInvalid);
}

TEST(JitterBuffer, DuplicatesAndLatePacketsAreDroppedAndCounted) {
    JitterBuffer jb = MakeBuffer();
    std::vector<uint32_t> played;
    jb.SetPlayoutObserver([&](uint32_t ts, uint64_t, double) { played.push_back(ts / 160); });
    int16_t pcm[160];
    auto put = [&](uint16_t seq, uint64_t at) {
        const auto payload = PayloadFor(seq);
        return jb.Put(payload.data(), payload.size(), seq, seq * 160u, at);
    };
    EXPECT_EQ(put(1, 0), JitterBuffer::PutResult::kStored);
    EXPECT_EQ(put(1, 1), JitterBuffer::PutResult::kDuplicate) << "still held";
    EXPECT_EQ(jb.Get(pcm, 160, 10), FrameType::kSilence) << "before the start-up delay";
    EXPECT_EQ(jb.Get(pcm, 160, 20), FrameType::kNormal); // frame 1
    EXPECT_EQ(put(3, 38), JitterBuffer::PutResult::kStored);
    // Frame 2 is missing while 3 is here: playout waits for it, up to a frame ...
    EXPECT_EQ(jb.Get(pcm, 160, 40), FrameType::kConcealed);
    // ... and then moves on, the wait standing for frame 2's audio.
    EXPECT_EQ(jb.Get(pcm, 160, 60), FrameType::kNormal); // frame 3
    EXPECT_EQ(put(2, 65), JitterBuffer::PutResult::kLate);
    EXPECT_EQ(put(1, 66), JitterBuffer::PutResult::kDuplicate) << "already played";
    // Nothing more: playout holds, so frame 4 arriving late still plays.
    EXPECT_EQ(jb.Get(pcm, 160, 80), FrameType::kConcealed);
    EXPECT_EQ(put(4, 90), JitterBuffer::PutResult::kStored);
    EXPECT_EQ(jb.Get(pcm, 160, 100), FrameType::kNormal);
    EXPECT_EQ(played, (std::vector<uint32_t>{1, 3, 4}));
    const auto s = jb.GetStats();
    EXPECT_EQ(s.duplicates, 2u);
    EXPECT_EQ(s.late, 1u);
    EXPECT_EQ(s.decoded, 3u);
    EXPECT_EQ(s.concealed, 1u) << "frame 2";
    EXPECT_EQ(s.held, 2u) << "the wait for frame 2 and for frame 4";
}

TEST(JitterBuffer, PlaysEveryPacketTimeAndSampleRateWithoutGaps) {
    const struct {
        const char* name;
        int sampleRate;
        uint32_t packetMs;
    } cases[] = {
        {"G.711 20 ms", 8000, 20},
        {"G.711 30 ms", 8000, 30},
        {"G.729 10 ms", 8000, 10},
        {"G.722 20 ms (16 kHz audio, 8 kHz clock)", 16000, 20},
        {"G.722 40 ms", 16000, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JitterBufferConfig config;
        config.sampleRate = c.sampleRate;
        const size_t frameSamples = static_cast<size_t>(c.sampleRate) * c.packetMs / 1000;
        JitterBuffer jb(
            config,
            [frameSamples](const uint8_t*, size_t, int16_t* pcm, size_t) {
                std::fill(pcm, pcm + frameSamples, int16_t{100});
                return static_cast<int>(frameSamples);
            },
            std::make_unique<MarkingConcealer>());
        const uint8_t payload[8] = {};
        std::vector<int16_t> pcm(static_cast<size_t>(c.sampleRate) / 100); // 10 ms a tick
        uint32_t sent = 0;
        size_t concealedTicks = 0;
        for (uint64_t now = 0; now < 5000; now += 10) {
            if (now % c.packetMs == 0) {
                // The RTP clock of all these codecs runs at 8 kHz.
                jb.Put(payload, sizeof(payload), static_cast<uint16_t>(sent), sent * c.packetMs * 8, now);
                ++sent;
            }
            if (jb.Get(pcm.data(), pcm.size(), now) == FrameType::kConcealed) {
                ++concealedTicks;
            }
        }
        const auto s = jb.GetStats();
        EXPECT_EQ(concealedTicks, 0u);
        EXPECT_EQ(s.late + s.held + s.concealed, 0u)
            << "late " << s.late << " held " << s.held << " concealed " << s.concealed << " target "
            << s.targetDelayMs << " max delay " << s.maxDelayMs;
        EXPECT_GE(s.decoded + s.packets + 1, sent) << "everything sent plays or waits its turn";
        EXPECT_LE(s.maxDelayMs, 100u);
    }
}

TEST(JitterBuffer, OutOfRangeSettingsFallBackToWorkingOnes) {
    JitterBufferConfig config;
    config.rtpClockRate = 0;
    config.sampleRate = -5;
    config.frameMs = 0;
    config.maxPackets = 0;
    config.maxDelayMs = -1;
    config.initialDelayMs = 1000000;
    JitterBuffer jb = MakeBuffer(config);
    int16_t pcm[160];
    size_t played = 0;
    for (uint32_t f = 0; f < 50; ++f) {
        const auto payload = PayloadFor(f);
        jb.Put(payload.data(), payload.size(), static_cast<uint16_t>(f), f * 160, f * 20);
        played += jb.Get(pcm, 160, f * 20) == FrameType::kNormal ? 1 : 0;
        ASSERT_LE(jb.GetStats().packets, 1u);
    }
    EXPECT_GT(played, 40u);
}

// A tone in linear PCM, for the concealment hooks.
int DecodeLinear(const uint8_t* p, size_t len, int16_t* pcm, size_t capacity) {
    const size_t n = std::min(len / 2, capacity);
    for (size_t i = 0; i < n; ++i) {
        pcm[i] = static_cast<int16_t>((p[2 * i] << 8) | p[2 * i + 1]);
    }
    return static_cast<int>(n);
}

std::vector<uint8_t> ToneFrame(uint32_t frame) {
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < 160; ++i) {
        const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * (frame * 160 + i) / 8000.0));
        v.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        v.push_back(static_cast<uint8_t>(s));
    }
    return v;
}

TEST(JitterBuffer, ConcealsLossThroughTheCodecsHook) {
    size_t callbackSamples = 0;
    std::unique_ptr<webrtc::LossConcealer> concealers[] = {
        std::make_unique<webrtc::SpanDspConcealer>(),
        std::make_unique<webrtc::CallbackConcealer>([&](int16_t* pcm, size_t samples) {
            callbackSamples += samples;
            std::fill(pcm, pcm + samples, int16_t{0});
        }),
    };
    for (size_t k = 0; k < std::size(concealers); ++k) {
        SCOPED_TRACE(k == 0 ? "spandsp" : "codec callback");
        JitterBuffer jb(JitterBufferConfig{}, DecodeLinear, std::move(concealers[k]));
        int16_t pcm[160];
        double lostEnergy = 0;
        for (uint32_t f = 0; f < 20; ++f) {
            if (f != 10) {
                const auto payload = ToneFrame(f);
                jb.Put(payload.data(), payload.size(), static_cast<uint16_t>(f), f * 160, f * 20);
            }
            const FrameType type = jb.Get(pcm, 160, f * 20);
            if (type == FrameType::kConcealed) {
                for (int16_t s : pcm) {
                    lostEnergy += static_cast<double>(s) * s;
                }
            }
        }
        EXPECT_EQ(jb.GetStats().concealed, 1u);
        const double rms = std::sqrt(lostEnergy / 160);
        if (k == 0) {
            EXPECT_GT(rms, 8000 / std::sqrt(2.0) / 4) << "spandsp continues the tone";
        } else {
            EXPECT_EQ(callbackSamples, 160u);
        }
    }
}

TEST(JitterBuffer, PutAndGetFromTwoThreads) {
    JitterBuffer jb = MakeBuffer();
    std::atomic<uint64_t> clock{0};
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        for (uint32_t i = 0; i < 3000; ++i) {
            const auto payload = PayloadFor(i * 160);
            jb.Put(payload.data(), payload.size(), static_cast<uint16_t>(i), i * 160, clock.load());
            clock.fetch_add(20);
        }
        done = true;
    });
    int16_t pcm[80];
    size_t played = 0;
    while (!done.load()) {
        if (jb.Get(pcm, 80, clock.load()) != FrameType::kSilence) {
            ++played;
        }
    }
    receiver.join();
    const auto s = jb.GetStats();
    EXPECT_EQ(s.received + s.duplicates + s.late + s.invalid, 3000u);
    EXPECT_LE(s.packets, JitterBufferConfig{}.maxPackets);
    (void)played;
}

} // namespace
