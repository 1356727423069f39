// Where a channel's received payloads wait for playout: the adaptive jitter buffer, set up for the
// codec that decodes them, with the concealment that suits it.
#pragma once

#include "AudioCodecs.h"
#include "JitterBuffer.h"

#include <memory>

namespace mediaengine {

// spandsp's concealment for G.711 and G.722; the decoder's own for a codec that has one (G.729).
std::unique_ptr<webrtc::LossConcealer> MakeConcealer(AudioDecoder& decoder);

// A jitter buffer that decodes through `decoder`, which must outlive it.
std::unique_ptr<webrtc::JitterBuffer> MakePlayoutBuffer(AudioDecoder& decoder);

// The most delay a playout buffer adds (and so the largest change of transit it can absorb).
inline int MaxPlayoutDelayMs() { return webrtc::JitterBufferConfig{}.maxDelayMs; }

// Packets a jitter buffer dropped: duplicates, late, over its bounds, empty or too large.
uint64_t DroppedPackets(const webrtc::JitterBufferStats& stats);

} // namespace mediaengine
