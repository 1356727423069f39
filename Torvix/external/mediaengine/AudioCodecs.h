// The engine's codec table and its encoders and decoders: G.711 A-law and u-law (our own), G.722 at
// 64 kbit/s (spandsp), G.729 Annex A/B (through the G.729 glue over bcg729). Every encoder takes
// 10 ms frames at its own sampling rate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace mediaengine {

enum class CodecKind { PCMU, PCMA, G722, G729, G723, ISAC, TelephoneEvent, CN };

struct CodecEntry {
    CodecKind kind;
    int pltype;       // the static or customary payload type
    const char* name; // the RTP payload name
    int plfreq;       // sampling frequency in Hz
    int pacsize;      // default samples per packet
    int rate;         // bit/s
    int rtpClock;     // RTP timestamp clock (8000 for G.722, RFC 3551)
    bool implemented; // false for the codecs this build has no coder for
};

// Every row, the refused codecs included.
const CodecEntry* CodecTable(size_t& count);
// By payload name (case-insensitive) and frequency; null when unknown.
const CodecEntry* FindCodec(const char* name, int plfreq);

class AudioEncoder {
public:
    virtual ~AudioEncoder() = default;
    // Encodes 10 ms at the codec's rate; returns the bytes appended at out (G.729 with DTX: 0 for
    // a frame not transmitted, 2 for a comfort-noise frame).
    virtual size_t Encode(const int16_t* pcm, uint8_t* out) = 0;
};

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    virtual int SampleRate() const = 0;
    // Decodes one payload into at most capacity samples; returns the samples written.
    virtual size_t Decode(const uint8_t* payload, size_t len, int16_t* out, size_t capacity) = 0;
    // A codec with concealment of its own (G.729's frame erasure) fills lost audio itself; the
    // others are concealed by the playout buffer (spandsp).
    virtual bool HasOwnConcealment() const { return false; }
    virtual void Conceal(int16_t* out, size_t samples) { std::fill(out, out + samples, int16_t{0}); }
};

std::unique_ptr<AudioEncoder> MakeEncoder(CodecKind kind, bool dtx);
std::unique_ptr<AudioDecoder> MakeDecoder(CodecKind kind);

uint8_t LinearToUlaw(int16_t sample);
int16_t UlawToLinear(uint8_t code);
uint8_t LinearToAlaw(int16_t sample);
int16_t AlawToLinear(uint8_t code);

} // namespace mediaengine
