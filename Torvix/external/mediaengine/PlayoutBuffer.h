// Where a channel's received payloads wait for playout. The channel puts every accepted packet in
// and takes 10 ms frames out; the buffer decodes through the channel's decoder and conceals what is
// missing. SimplePlayoutBuffer is a fixed-delay reordering queue, bounded in packets.
#pragma once

#include "AudioCodecs.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace mediaengine {

struct PlayoutStats {
    unsigned int discarded = 0; // late, duplicate or pushed out by a full buffer
    unsigned int concealed = 0; // frames filled in for missing audio
};

class IPlayoutBuffer {
public:
    virtual ~IPlayoutBuffer() = default;
    // False when the packet was discarded (late, duplicate, too long).
    virtual bool Put(const uint8_t* payload, size_t len, uint16_t seq, uint32_t ts, uint64_t arrivalMs) = 0;
    // Fills exactly `samples` samples at the decoder's rate; returns how many came from packets.
    virtual size_t Get(int16_t* pcm, size_t samples, AudioDecoder& decoder) = 0;
    virtual void Reset() = 0;
    virtual PlayoutStats Stats() const = 0;
};

class SimplePlayoutBuffer : public IPlayoutBuffer {
public:
    static constexpr size_t kMaxPackets = 50;
    static constexpr size_t kMaxPayload = 1500;
    static constexpr size_t kStartPackets = 3; // playout starts with this many packets in hand

    bool Put(const uint8_t* payload, size_t len, uint16_t seq, uint32_t ts, uint64_t arrivalMs) override;
    size_t Get(int16_t* pcm, size_t samples, AudioDecoder& decoder) override;
    void Reset() override;
    PlayoutStats Stats() const override { return m_stats; }

private:
    struct Packet {
        int64_t seq; // extended
        std::vector<uint8_t> payload;
    };
    int64_t Extend(uint16_t seq) const;

    std::deque<Packet> m_packets; // by extended sequence number
    std::vector<int16_t> m_pcm;   // decoded and not yet played
    size_t m_pcmStart = 0;
    bool m_haveSeq = false;
    int64_t m_lastSeq = 0;  // highest extended sequence number seen
    bool m_playing = false;
    bool m_started = false; // once played, older packets stay out even while regathering
    int64_t m_nextSeq = 0;  // next sequence number to play
    size_t m_packetSamples = 160;
    PlayoutStats m_stats;
};

// The playout buffer every new channel gets.
std::unique_ptr<IPlayoutBuffer> MakePlayoutBuffer();

} // namespace mediaengine
