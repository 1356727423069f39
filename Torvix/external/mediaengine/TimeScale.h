#pragma once
// Time-scaling of decoded audio in place, for the jitter buffer's delay changes: a stretch is cut
// out or repeated at a lag where the signal resembles itself (a whole pitch period of voiced
// speech, any lag of near-silence), and the seam is an overlap-add of the two stretches, so the
// waveform never steps. Nothing here allocates; every length is checked against the buffer.

#include <cstddef>
#include <cstdint>

namespace webrtc {

struct TimeScaleLag {
    size_t lag = 0;          // samples cut or repeated; 0 when no lag is fit to use
    size_t crossfade = 0;    // samples of overlap-add at the seam
    double similarity = 0;   // normalised correlation of the two stretches at the lag
};

enum class LagGoal {
    kAtMost,  // a cut: the longest good lag up to `want`
    kAtLeast, // a repeat: the shortest good lag from `want` on, else the longest below it
};

// The lag for cutting up to `want` samples out of x[0..n), or for repeating about `want` samples
// of it: a pitch period (or a multiple of one) between minLag and maxLag where x resembles itself
// best (or nearly as well), or, where x is near-silent, `want` as far as the buffer allows with a
// crossfade of `quietCrossfade` samples. lag is 0 when the best likeness is below minSimilarity
// (a seam between stretches that unlike would be heard).
TimeScaleLag FindLag(const int16_t* x, size_t n, size_t minLag, size_t maxLag, size_t want,
                     size_t quietCrossfade, double minSimilarity, LagGoal goal);

// Cuts `lag` samples: x[0..crossfade) fades into x[lag..lag + crossfade), followed by the rest.
// Needs lag + crossfade <= n; returns the new length (n unchanged when it does not hold).
size_t CutLag(int16_t* x, size_t n, const TimeScaleLag& cut);

// Repeats `lag` samples: after x[0..at) the signal fades back into x[at - lag ..) over
// `crossfade` samples and carries on from there. Needs lag <= at, at + crossfade <= n and room for
// n + lag samples; returns the new length (n unchanged when it does not hold).
size_t RepeatLag(int16_t* x, size_t n, size_t capacity, size_t at, const TimeScaleLag& repeat);

// Overlap-adds `from` into `to` over n samples, in place in `to`: to[0] is nearly from[0], to[n - 1]
// nearly itself.
void CrossFade(const int16_t* from, int16_t* to, size_t n);

} // namespace webrtc
