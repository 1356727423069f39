// libFuzzer entry point for the media receive path: every input is read as an RTP packet, an RTCP
// compound, an SRTP and an SRTCP packet, and what parses goes through the jitter buffer. Nothing
// may read outside the input; a packet that parses must write back to the same bytes' reading. One
// SRTP session checks tags; the other decrypts without them, so any input reaches the cipher.
// Then the input goes the way a voice channel takes a datagram (SRTP, packet readers, statistics,
// jitter buffer, decoder), at a plain channel and at one whose SRTP has no tags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "external/mediaengine/JitterBuffer.h"
#include "external/mediaengine/RtcpPacket.h"
#include "external/mediaengine/RtpPacket.h"
#include "external/mediaengine/SrtpSession.h"
#include "external/mediaengine/VoiceChannel.h"

using namespace webrtc;

namespace {

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kSalt[14] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};

int DecodeCopy(const uint8_t* payload, size_t length, int16_t* pcm, size_t capacity) {
    const size_t n = length < capacity ? length : capacity;
    for (size_t i = 0; i < n; ++i) {
        pcm[i] = static_cast<int16_t>(payload[i] << 4);
    }
    return static_cast<int>(n);
}

void CheckRtp(const uint8_t* data, size_t size, JitterBuffer& jb, uint64_t now) {
    RtpPacket p;
    if (!p.Parse(data, size)) {
        return;
    }
    Check(p.Size() == size);
    std::vector<uint8_t> again(size);
    Check(p.Write(again.data(), again.size()) == size);
    RtpPacket q;
    Check(q.Parse(again.data(), again.size()));
    Check(q.SequenceNumber() == p.SequenceNumber() && q.Timestamp() == p.Timestamp() && q.Ssrc() == p.Ssrc() &&
          q.CsrcCount() == p.CsrcCount() && q.PayloadSize() == p.PayloadSize() &&
          q.PaddingSize() == p.PaddingSize() && q.ExtensionSize() == p.ExtensionSize());
    Check(p.PayloadSize() == 0 || std::memcmp(q.Payload(), p.Payload(), p.PayloadSize()) == 0);
    jb.Put(p.Payload(), p.PayloadSize(), p.SequenceNumber(), p.Timestamp(), now);
    int16_t pcm[160];
    jb.Get(pcm, 160, now + 100);
    const JitterBufferStats s = jb.GetStats();
    Check(s.packets <= JitterBufferConfig{}.maxPackets);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> input(data, data + size);
    JitterBuffer jb(JitterBufferConfig{}, DecodeCopy, std::make_unique<SpanDspConcealer>());
    CheckRtp(input.data(), input.size(), jb, 0);
    // The input also as a train of packets, each preceded by a length byte.
    for (size_t pos = 0; pos < size;) {
        const size_t n = data[pos] < size - pos - 1 ? data[pos] : size - pos - 1;
        std::vector<uint8_t> packet(data + pos + 1, data + pos + 1 + n);
        CheckRtp(packet.data(), packet.size(), jb, pos * 7);
        pos += 1 + n;
    }

    RtcpCompound c;
    if (c.Parse(input.data(), input.size())) {
        std::vector<uint8_t> out(c.Size());
        Check(c.Write(out.data(), out.size()) == out.size());
        RtcpCompound d;
        Check(d.Parse(out.data(), out.size()));
        Check(d.senderSsrc == c.senderSsrc && d.cname.size() <= RtcpCompound::kMaxCnameLength);
    }

    // Setting up a session costs more than the rest of an input together, so the two sessions
    // live across inputs (their replay windows carry over, which only adds paths).
    static SrtpSession sessions[2];
    static const bool ready =
        sessions[0].Init(SrtpSession::Direction::kReceive, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 0, kKey, 16,
                         kSalt, 14) &&
        sessions[1].Init(SrtpSession::Direction::kReceive, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 6, kKey, 16,
                         kSalt, 14);
    Check(ready);
    for (SrtpSession& rx : sessions) {
        std::vector<uint8_t> copy(input);
        size_t out = 0;
        if (rx.UnprotectRtp(copy.data(), copy.size(), &out) == SrtpSession::Result::kOk) {
            Check(out <= size);
        }
        copy = input;
        if (rx.UnprotectRtcp(copy.data(), copy.size(), &out) == SrtpSession::Result::kOk) {
            Check(out <= size);
        }
    }

    // Two channels live across inputs too: their statistics and buffers carry over.
    static mediaengine::VoiceChannel plain(0), unauthenticated(1);
    static const bool channelsReady = [] {
        uint8_t keyAndSalt[30];
        std::memcpy(keyAndSalt, kKey, 16);
        std::memcpy(keyAndSalt + 16, kSalt, 14);
        const int params = Utils::CRYPTO_SESSION_UNENCRYPTED_SRTCP | Utils::CRYPTO_SESSION_UNAUTHENTICATED_SRTP;
        return unauthenticated.EnableSrtp(SrtpSession::Direction::kReceive,
                                          Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, params, keyAndSalt,
                                          30) == VE_OK &&
               plain.StartPlayout() == VE_OK && unauthenticated.StartPlayout() == VE_OK;
    }();
    Check(channelsReady);
    int16_t frame[160];
    for (mediaengine::VoiceChannel* channel : {&plain, &unauthenticated}) {
        for (bool rtcp : {false, true}) {
            std::vector<uint8_t> copy(input);
            channel->ReceivePacket(copy.data(), copy.size(), rtcp);
        }
        Check(channel->PullFrame(frame, 160, 16000) == VE_OK);
    }
    return 0;
}
