#include "Schedules.h"

#include "external/mediaengine/JitterBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using webrtc::JitterBuffer;
using webrtc::JitterBufferConfig;
using FrameType = JitterBuffer::FrameType;

using metest::Arrival;
using metest::LoadSchedule;

// The payload carries its frame number, so that the played stream shows which frame each stretch of
// audio came from.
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

struct Replay {
    size_t silenceAfterStart = 0;
    size_t frames = 0;
    std::vector<int> playedFrames; // frame numbers decoded, in playout order
    webrtc::JitterBufferStats stats;
};

// Feeds the schedule on a virtual clock and pulls 10 ms every 10 ms until it has played out.
Replay ReplaySchedule(JitterBuffer& jb, const std::vector<Arrival>& schedule) {
    Replay r;
    size_t next = 0;
    bool started = false;
    const uint64_t end = schedule.back().ms + 1000;
    int16_t pcm[80];
    for (uint64_t now = 0; now < end; now += 10) {
        for (; next < schedule.size() && schedule[next].ms <= now; ++next) {
            const uint32_t frame = static_cast<uint32_t>(static_cast<int32_t>(schedule[next].ts - schedule[0].ts) / 160 + 1000);
            const auto payload = PayloadFor(frame);
            jb.Put(payload.data(), payload.size(), schedule[next].seq, schedule[next].ts, schedule[next].ms);
        }
        const FrameType type = jb.Get(pcm, 80, now);
        started = started || type != FrameType::kSilence;
        if (started && next < schedule.size() && type == FrameType::kSilence) {
            ++r.silenceAfterStart;
        }
        ++r.frames;
        // A decoded frame starts with its marker sample followed by ones.
        for (int i = 0; i + 1 < 80; ++i) {
            if (pcm[i] >= 0 && pcm[i] != 1 && pcm[i + 1] == 1) {
                r.playedFrames.push_back(pcm[i]);
            }
        }
    }
    r.stats = jb.GetStats();
    return r;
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
        const Replay r = ReplaySchedule(jb, schedule);
        const auto& s = r.stats;

        EXPECT_EQ(r.silenceAfterStart, 0u) << "playout never stops while packets come";
        EXPECT_EQ(s.received + s.duplicates + s.late + s.invalid, schedule.size()) << "every packet accounted for";
        EXPECT_EQ(s.duplicates, duplicates);
        EXPECT_LE(static_cast<double>(s.late), c.maxLateShare * static_cast<double>(distinct.size()));
        EXPECT_EQ(s.overflow, 0u);
        EXPECT_GE(s.decoded + s.skipped, distinct.size() - s.late);
        EXPECT_LE(s.maxDelayMs, static_cast<uint64_t>(config.maxDelayMs));
        ASSERT_GT(s.delayCount, 0u);
        EXPECT_LE(s.delaySumMs / s.delayCount, c.maxMeanDelayMs);
        // Frames play in timestamp order, each once (across the timestamp wrap).
        ASSERT_EQ(r.playedFrames.size(), s.decoded);
        for (size_t i = 1; i < r.playedFrames.size(); ++i) {
            const int step = (r.playedFrames[i] - r.playedFrames[i - 1] + 0x4000) % 0x4000;
            ASSERT_GE(step, 1) << "at frame " << i;
            ASSERT_LE(step, 10) << "at frame " << i;
        }
        std::printf("%s: %zu arrivals, late %llu, concealed %llu, skipped %llu, mean delay %llu ms, max %llu ms\n",
                    c.file, schedule.size(), static_cast<unsigned long long>(s.late),
                    static_cast<unsigned long long>(s.concealed), static_cast<unsigned long long>(s.skipped),
                    static_cast<unsigned long long>(s.delaySumMs / s.delayCount),
                    static_cast<unsigned long long>(s.maxDelayMs));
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
    int16_t pcm[160];
    auto put = [&](uint16_t seq, uint64_t at) {
        const auto payload = PayloadFor(seq);
        return jb.Put(payload.data(), payload.size(), seq, seq * 160u, at);
    };
    EXPECT_EQ(put(1, 0), JitterBuffer::PutResult::kStored);
    EXPECT_EQ(put(1, 1), JitterBuffer::PutResult::kDuplicate) << "still held";
    EXPECT_EQ(put(3, 40), JitterBuffer::PutResult::kStored);
    EXPECT_EQ(jb.Get(pcm, 160, 20), FrameType::kSilence) << "before the start-up delay";
    EXPECT_EQ(jb.Get(pcm, 160, 60), FrameType::kNormal);  // frame 1
    EXPECT_EQ(jb.Get(pcm, 160, 80), FrameType::kConcealed); // frame 2 missing, 3 is here
    EXPECT_EQ(put(2, 85), JitterBuffer::PutResult::kLate);
    EXPECT_EQ(put(1, 86), JitterBuffer::PutResult::kDuplicate) << "already played";
    EXPECT_EQ(jb.Get(pcm, 160, 100), FrameType::kNormal); // frame 3
    // Nothing more: playout holds, so frame 4 arriving late still plays.
    EXPECT_EQ(jb.Get(pcm, 160, 120), FrameType::kConcealed);
    EXPECT_EQ(put(4, 130), JitterBuffer::PutResult::kStored);
    EXPECT_EQ(jb.Get(pcm, 160, 140), FrameType::kNormal);
    EXPECT_EQ(pcm[0], 4);
    const auto s = jb.GetStats();
    EXPECT_EQ(s.duplicates, 2u);
    EXPECT_EQ(s.late, 1u);
    EXPECT_EQ(s.decoded, 3u);
    EXPECT_EQ(s.concealed, 2u);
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
        EXPECT_EQ(s.late + s.skipped + s.concealed, 0u)
            << "late " << s.late << " skipped " << s.skipped << " concealed " << s.concealed << " target "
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
