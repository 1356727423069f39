#pragma once
// SRTP and SRTCP (RFC 3711) for one direction of a channel over libsrtp2, configured from the
// crypto attribute's suite and session parameters (RFC 4568) with the master key and salt the
// caller hands in. The key material is copied into libsrtp and wiped here; it never appears in
// a log line or error text.
//
// One thread at a time protects or unprotects with a session; the drop counters may be read
// from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/media/MediaTypes.h"

namespace Utils {
class CCryptoParam;
}

namespace webrtc {

class SrtpSession {
public:
    enum class Direction { kSend, kReceive };
    enum class Result {
        kOk,
        kNotReady,   // no successful Init
        kMalformed,  // too short, not version 2, header lengths past the end, no room for the trailer
        kAuthFailed, // tag did not verify: altered, wrong key, or plain RTP at an SRTP channel
        kReplay,     // index seen before or too old
        kFailed,     // any other libsrtp failure
    };

    static constexpr size_t kMasterKeyLength = 16;
    static constexpr size_t kMasterSaltLength = 14;
    // Room a protected packet needs beyond its plain size (tag, MKI, SRTCP index).
    static constexpr size_t kMaxOverhead = 16 + 128 + 4;
    // libsrtp keeps a stream (keys, replay window) per sending SSRC; a receive session keeps at
    // most this many and forgets the oldest, so that packets with ever new SSRCs (all of them
    // accepted when SRTP is unauthenticated) cannot grow it without end.
    static constexpr size_t kMaxStreams = 8;

    SrtpSession();
    ~SrtpSession();
    SrtpSession(const SrtpSession&) = delete;
    SrtpSession& operator=(const SrtpSession&) = delete;

    // Sets up the session, replacing any earlier one. False, leaving the session not ready, for
    // CRYPTO_SUITE_NONE or an unknown suite, session parameter bits beyond the three known,
    // a key or salt of another length, or a libsrtp failure.
    bool Init(Direction direction, Utils::etCryptoSuite suite, int32_t sessionParams, const uint8_t* masterKey,
              size_t keyLength, const uint8_t* masterSalt, size_t saltLength);
    // The same from a crypto attribute: its suite, session parameters and first key.
    bool Init(Direction direction, const Utils::CCryptoParam& param);
    void Reset();
    bool IsReady() const { return m_session != nullptr; }
    Direction GetDirection() const { return m_direction; }

    // Protect in place: packet holds length bytes and has room for capacity bytes; on kOk
    // outLength is the protected size. capacity must leave kMaxOverhead beyond length.
    Result ProtectRtp(uint8_t* packet, size_t length, size_t capacity, size_t* outLength);
    Result ProtectRtcp(uint8_t* packet, size_t length, size_t capacity, size_t* outLength);
    // Unprotect in place; on kOk outLength is the plain size. Malformed, unauthenticated and
    // replayed packets are counted by kind.
    Result UnprotectRtp(uint8_t* packet, size_t length, size_t* outLength);
    Result UnprotectRtcp(uint8_t* packet, size_t length, size_t* outLength);

    uint64_t ReplaysDropped() const { return m_replays.load(std::memory_order_relaxed); }
    uint64_t AuthFailuresDropped() const { return m_authFailures.load(std::memory_order_relaxed); }
    uint64_t MalformedDropped() const { return m_malformed.load(std::memory_order_relaxed); }

    // SSRCs the receive session holds a stream for.
    size_t StreamCount() const;

    static const char* ResultName(Result result);

private:
    Result Count(Result result);
    void NoteStream(uint32_t ssrc);

    struct Context;
    Context* m_session = nullptr;
    Direction m_direction = Direction::kSend;
    std::atomic<uint64_t> m_replays{0};
    std::atomic<uint64_t> m_authFailures{0};
    std::atomic<uint64_t> m_malformed{0};
};

} // namespace webrtc
