#include "external/mediaengine/TimeScale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace webrtc {

namespace {

// Below this mean power (an RMS of about -56 dBFS) audio counts as silence: any lag will do.
constexpr double kQuietPower = 50.0 * 50.0;
// The best lag is taken, or a longer one nearly as good (it shifts the delay further at once).
constexpr double kNearlyAsGood = 0.02;
// The longest lag looked at: 20 ms at 48 kHz, beyond any voice's pitch period.
constexpr size_t kMaxLag = 960;

int16_t Mix(int a, int b, double w) {
    const long v = std::lround(a * (1.0 - w) + b * w);
    return static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
}

double Similarity(const int16_t* a, const int16_t* b, size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

} // namespace

void CrossFade(const int16_t* from, int16_t* to, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        to[i] = Mix(from[i], to[i], static_cast<double>(i + 1) / static_cast<double>(n + 1));
    }
}

TimeScaleLag FindLag(const int16_t* x, size_t n, size_t minLag, size_t maxLag, size_t want,
                     size_t quietCrossfade, double minSimilarity, LagGoal goal) {
    TimeScaleLag result;
    if (x == nullptr || n < 2 || want == 0) {
        return result;
    }
    double power = 0;
    for (size_t i = 0; i < n; ++i) {
        power += static_cast<double>(x[i]) * x[i];
    }
    if (power / static_cast<double>(n) < kQuietPower) {
        // Near-silence: no period to keep, only the seam to smooth.
        const size_t lag = std::min(want, n - std::min(n / 2, quietCrossfade));
        result.lag = lag;
        result.crossfade = std::min({quietCrossfade, n / 2, lag});
        result.similarity = 1;
        return result;
    }
    // A cut takes no more than is wanted; a repeat may take more, since too little leaves the
    // delay short of what keeps packets in time.
    const size_t hi = std::min({maxLag, goal == LagGoal::kAtMost ? want : maxLag, n / 2, kMaxLag});
    minLag = std::max<size_t>(minLag, 1);
    if (hi < minLag) {
        return result;
    }
    std::array<double, kMaxLag + 1> similarity{};
    double best = -1;
    for (size_t lag = minLag; lag <= hi; ++lag) {
        similarity[lag] = Similarity(x, x + lag, lag);
        best = std::max(best, similarity[lag]);
    }
    if (best < minSimilarity) {
        result.similarity = best;
        return result;
    }
    size_t chosen = 0;
    if (goal == LagGoal::kAtLeast) {
        for (size_t lag = std::max(minLag, want); lag <= hi && chosen == 0; ++lag) {
            chosen = similarity[lag] >= best - kNearlyAsGood ? lag : 0;
        }
    }
    for (size_t lag = hi; lag >= minLag && chosen == 0; --lag) {
        chosen = similarity[lag] >= best - kNearlyAsGood ? lag : 0;
    }
    result.lag = chosen;
    result.crossfade = chosen;
    result.similarity = similarity[chosen];
    return result;
}

size_t CutLag(int16_t* x, size_t n, const TimeScaleLag& cut) {
    const size_t lag = cut.lag;
    const size_t fade = cut.crossfade;
    if (x == nullptr || lag == 0 || lag + fade > n) {
        return n;
    }
    for (size_t i = 0; i < fade; ++i) {
        x[i] = Mix(x[i], x[lag + i], static_cast<double>(i + 1) / static_cast<double>(fade + 1));
    }
    std::memmove(x + fade, x + lag + fade, (n - lag - fade) * sizeof(int16_t));
    return n - lag;
}

size_t RepeatLag(int16_t* x, size_t n, size_t capacity, size_t at, const TimeScaleLag& repeat) {
    const size_t lag = repeat.lag;
    const size_t fade = repeat.crossfade;
    // The seam reads x[at - lag ..) while writing x[at ..): a fade longer than the lag would read
    // what it has just written.
    if (x == nullptr || lag == 0 || fade > lag || lag > at || at + fade > n || n + lag > capacity) {
        return n;
    }
    // What follows the seam is x[at - lag + fade ..), moved to after the seam.
    std::memmove(x + at + fade, x + at - lag + fade, (n - at + lag - fade) * sizeof(int16_t));
    for (size_t i = 0; i < fade; ++i) {
        x[at + i] = Mix(x[at + i], x[at - lag + i], static_cast<double>(i + 1) / static_cast<double>(fade + 1));
    }
    return n + lag;
}

} // namespace webrtc
