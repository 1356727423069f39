#include "PlayoutBuffer.h"

namespace mediaengine {

std::unique_ptr<webrtc::LossConcealer> MakeConcealer(AudioDecoder& decoder)
{
    if (decoder.HasOwnConcealment())
        return std::make_unique<webrtc::CallbackConcealer>(
            [&decoder](int16_t* pcm, size_t samples) { decoder.Conceal(pcm, samples); });
    return std::make_unique<webrtc::SpanDspConcealer>();
}

std::unique_ptr<webrtc::JitterBuffer> MakePlayoutBuffer(AudioDecoder& decoder)
{
    webrtc::JitterBufferConfig config;
    config.rtpClockRate = 8000; // G.722 too keeps the 8 kHz clock (RFC 3551)
    config.sampleRate = decoder.SampleRate();
    auto decode = [&decoder](const uint8_t* payload, size_t length, int16_t* pcm, size_t capacity) {
        return static_cast<int>(decoder.Decode(payload, length, pcm, capacity));
    };
    return std::make_unique<webrtc::JitterBuffer>(config, decode, MakeConcealer(decoder));
}

uint64_t DroppedPackets(const webrtc::JitterBufferStats& stats)
{
    return stats.duplicates + stats.late + stats.overflow + stats.invalid;
}

} // namespace mediaengine
