// The jitter buffer's time-scaling on its own: the lag it finds in voiced audio, tones, silence and
// noise, and cuts and repeats that leave no seam and keep the pitch.
#include "MediaTestSupport.h"

#include "external/mediaengine/TimeScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using webrtc::CutLag;
using webrtc::FindLag;
using webrtc::LagGoal;
using webrtc::RepeatLag;
using webrtc::TimeScaleLag;

constexpr int kRate = 8000;
constexpr size_t kMinLag = 20;  // 2.5 ms
constexpr size_t kMaxLag = 120; // 15 ms
constexpr size_t kSeam = 40;

// Adds count sines at multiples of f0, the k-th at 1/k of the first one's height. With 8 of them
// the sum stays under 5000 * 2.72 = 13600, so the cast to 16 bits cannot overflow.
std::vector<int16_t> Harmonics(double f0, size_t n, int count) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        double s = 0;
        for (int k = 1; k <= count; ++k) {
            s += std::sin(2 * M_PI * f0 * k * static_cast<double>(i) / kRate) / k;
        }
        v[i] = static_cast<int16_t>(std::lround(5000 * s));
    }
    return v;
}

// A bad join shows up as a jump between neighbouring samples. Fewer than two samples give 0.
int LargestStep(const std::vector<int16_t>& v) {
    int worst = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        worst = std::max(worst, std::abs(v[i] - v[i - 1]));
    }
    return worst;
}

TEST(TimeScale, CutsAndRepeatsWholePeriodsWithoutASeam) {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<int16_t> white(320);
    for (int16_t& s : white) {
        // Clamped first, because converting a double outside the 16-bit range is undefined.
        s = static_cast<int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
    }
    const struct {
        const char* name;
        std::vector<int16_t> signal;
        double period;       // samples; 0 where there is none
        bool scalable;       // whether a lag is found at all
    } cases[] = {
        {"1130 Hz tone", Harmonics(1130, 320, 1), 8000.0 / 1130, true},
        {"a voice at 160 Hz", Harmonics(160, 320, 8), 50, true},
        {"a low voice at 90 Hz", Harmonics(90, 320, 8), 8000.0 / 90, true},
        {"silence", std::vector<int16_t>(320, 3), 0, true},
        {"white noise", white, 0, false},
    };
    for (const auto& c : cases) {
        for (const LagGoal goal : {LagGoal::kAtMost, LagGoal::kAtLeast}) {
            // A cut may take out at most 100 samples, a repeat must add at least 20. For the 160
            // Hz voice, with its period of 50, lags of 50 and 100 fit both.
            const size_t want = goal == LagGoal::kAtMost ? 100 : kMinLag;
            SCOPED_TRACE(std::string(c.name) + (goal == LagGoal::kAtMost ? ", cut" : ", repeat"));
            const TimeScaleLag lag = FindLag(c.signal.data(), c.signal.size(), kMinLag, kMaxLag, want, kSeam, 0.5, goal);
            if (!c.scalable) {
                // A lag of 0 means that none was found.
                EXPECT_EQ(lag.lag, 0u);
                continue;
            }
            ASSERT_GT(lag.lag, 0u);
            if (goal == LagGoal::kAtMost) {
                EXPECT_LE(lag.lag, want);
            } else {
                EXPECT_GE(lag.lag, want);
            }
            if (c.period > 0) {
                // A whole number of periods, to a fraction of a sample.
                const double periods = static_cast<double>(lag.lag) / c.period;
                // A period of the 1130 Hz tone is 7.08 samples, so a lag of 99 is 13.98 periods
                // and passes, while 95 is 13.42 and fails.
                EXPECT_NEAR(periods, std::round(periods), 0.1) << lag.lag;
                EXPECT_GT(lag.similarity, 0.95);
            }
            std::vector<int16_t> x = c.signal;
            const size_t n = x.size();
            // Room for the longest lag a repeat can insert, as both calls edit the array in place.
            x.resize(n + kMaxLag);
            const size_t length = goal == LagGoal::kAtMost ? CutLag(x.data(), n, lag)
                                                           : RepeatLag(x.data(), n, x.size(), lag.lag, lag);
            EXPECT_EQ(length, goal == LagGoal::kAtMost ? n - lag.lag : n + lag.lag);
            x.resize(length);
            // The added 4 matters for silence, where the source has no step and 5% of it is still
            // 0.
            EXPECT_LE(LargestStep(x), LargestStep(c.signal) * 1.05 + 4) << "a seam";
            // Picks the pure tone by the first character of its name, so a renamed row would lose
            // its pitch check. 11.3 Hz is 1% of the tone.
            if (c.period > 0 && c.name[0] == '1') {
                EXPECT_NEAR(metest::PeakFrequency(x, kRate, 1130), 1130, 11.3);
            }
        }
    }
}

TEST(TimeScale, RefusesWhatDoesNotFit) {
    std::vector<int16_t> x = Harmonics(160, 200, 4);
    const std::vector<int16_t> before = x;
    // Lag 150 and seam 100 need 250 samples, and x has 200.
    TimeScaleLag lag{150, 100, 1};
    EXPECT_EQ(CutLag(x.data(), x.size(), lag), x.size()) << "lag and seam longer than the audio";
    EXPECT_EQ(RepeatLag(x.data(), x.size(), x.size() + 10, 150, lag), x.size()) << "no room";
    EXPECT_EQ(RepeatLag(x.data(), x.size(), x.size() + 200, 100, lag), x.size()) << "lag before the start";
    lag = {50, 60, 1};
    EXPECT_EQ(RepeatLag(x.data(), x.size(), x.size() + 200, 50, lag), x.size()) << "a seam longer than the lag";
    // A refused call returns the length it was given and must leave the audio untouched.
    EXPECT_EQ(x, before);
    EXPECT_EQ(FindLag(x.data(), 30, kMinLag, kMaxLag, 100, kSeam, 0.5, LagGoal::kAtMost).lag, 0u)
        << "too little audio for a period";
    EXPECT_EQ(FindLag(nullptr, 300, kMinLag, kMaxLag, 100, kSeam, 0.5, LagGoal::kAtMost).lag, 0u);
}

} // namespace
