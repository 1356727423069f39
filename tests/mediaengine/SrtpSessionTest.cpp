/*
 * Runs pairs of SRTP sessions in memory: one protects a packet, the other unprotects it, and with
 * matching keys the result must equal the plain bytes. A session works in one direction, set by
 * Init, and changes the packet in place, so buffers to protect have kMaxOverhead spare bytes and a
 * packet needed twice is copied first. The receiver remembers what each stream has delivered, so
 * the order of the calls decides the results. Refusals are told apart by Result and by the drop
 * counters.
 */
#include "external/mediaengine/SrtpSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/media/CryptoParam.h"
#include "external/mediaengine/RtcpPacket.h"
#include "external/mediaengine/RtpPacket.h"

namespace {

using webrtc::SrtpSession;
using Result = SrtpSession::Result;

const uint8_t kKey[16] = {0xe1, 0xf9, 0x7a, 0x0d, 0x3e, 0x01, 0x8b, 0xe0, 0xd6, 0x4f, 0xa3, 0x2c, 0x06, 0xde, 0x41, 0x39};
const uint8_t kSalt[14] = {0x0e, 0xc6, 0x75, 0xad, 0x49, 0x8a, 0xfe, 0xeb, 0xb6, 0x96, 0x0b, 0x3a, 0xab, 0xe6};
const char kSecret[] = "voice payload 0123456789 voice payload";

// A 12-byte header and the 38 characters of kSecret, 50 bytes in all; sizeof - 1 leaves out the
// closing zero.
std::vector<uint8_t> RtpWire(uint16_t seq) {
    webrtc::RtpPacket p;
    p.SetPayloadType(0);
    p.SetSequenceNumber(seq);
    p.SetTimestamp(seq * 160u);
    p.SetSsrc(0xcafe0001);
    p.SetPayload(reinterpret_cast<const uint8_t*>(kSecret), sizeof(kSecret) - 1);
    std::vector<uint8_t> wire(p.Size());
    p.Write(wire.data(), wire.size());
    return wire;
}

// The secret travels as the CNAME, so Contains can tell an encrypted compound from a clear one
// just as it does for RTP.
std::vector<uint8_t> RtcpWire() {
    webrtc::RtcpCompound c;
    c.hasSenderInfo = true;
    c.senderSsrc = 0xcafe0001;
    c.cname = kSecret;
    std::vector<uint8_t> wire(c.Size());
    c.Write(wire.data(), wire.size());
    return wire;
}

// Searches only the first length bytes, since the buffers carry spare room behind the packet. The
// 24 characters will not turn up in ciphertext by chance, so a hit means the text is in clear.
bool Contains(const std::vector<uint8_t>& wire, size_t length) {
    const std::string s(wire.begin(), wire.begin() + static_cast<long>(length));
    return s.find("voice payload 0123456789") != std::string::npos;
}

struct Combination {
    Utils::etCryptoSuite suite;
    int32_t params;
};

// Every suite with every set of session parameters (the configured choices are a subset).
std::vector<Combination> AllCombinations() {
    std::vector<Combination> all;
    for (auto suite : {Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32}) {
        // The three session flags fill the low three bits, so 0 to 7 are all their sets; Init
        // refuses 8.
        for (int32_t params = 0; params < 8; ++params) {
            all.push_back({suite, params});
        }
    }
    return all;
}

TEST(SrtpSession, EverySuiteAndSessionParameterSet) {
    for (const Combination& c : AllCombinations()) {
        SCOPED_TRACE("suite " + std::to_string(c.suite) + " params " + std::to_string(c.params));
        const bool encryptRtp = !(c.params & Utils::CRYPTO_SESSION_UNENCRYPTED_SRTP);
        const bool authRtp = !(c.params & Utils::CRYPTO_SESSION_UNAUTHENTICATED_SRTP);
        const bool encryptRtcp = !(c.params & Utils::CRYPTO_SESSION_UNENCRYPTED_SRTCP);
        // The suite's name gives the tag in bits: 80 is 10 bytes, 32 is 4. A 50-byte packet so
        // leaves as 60 or 54 bytes, or as 50 without authentication.
        const size_t rtpTag = authRtp ? (c.suite == Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80 ? 10 : 4) : 0;
        SrtpSession send, receive;
        ASSERT_TRUE(send.Init(SrtpSession::Direction::kSend, c.suite, c.params, kKey, 16, kSalt, 14));
        ASSERT_TRUE(receive.Init(SrtpSession::Direction::kReceive, c.suite, c.params, kKey, 16, kSalt, 14));

        // seq is 16 bits wide, so 65535 is followed by 0 and the loop ends after 12 packets. Past
        // the wrap both sides must have raised the rollover counter, which goes into keystream and
        // tag; otherwise the later packets would not come back.
        for (uint16_t seq = 65530; seq != 6; ++seq) { // across the sequence number wrap
            const auto plain = RtpWire(seq);
            std::vector<uint8_t> buf(plain.size() + SrtpSession::kMaxOverhead);
            std::copy(plain.begin(), plain.end(), buf.begin());
            size_t len = 0;
            ASSERT_EQ(send.ProtectRtp(buf.data(), plain.size(), buf.size(), &len), Result::kOk);
            EXPECT_EQ(len, plain.size() + rtpTag);
            EXPECT_EQ(Contains(buf, len), !encryptRtp);
            EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 12, buf.begin())) << "header stays clear";
            // Unprotecting overwrites its input, so every attempt below starts from a fresh copy
            // of this.
            const std::vector<uint8_t> protectedCopy(buf.begin(), buf.begin() + static_cast<long>(len));

            // An altered payload byte: dropped and counted, unless RTP carries no tag.
            std::vector<uint8_t> altered = protectedCopy;
            // Byte 20 lies behind the header, so the packet still parses and only the tag can give
            // the change away.
            altered[20] ^= 0x01;
            size_t out = 0;
            const uint64_t failuresBefore = receive.AuthFailuresDropped();
            const Result alteredResult = receive.UnprotectRtp(altered.data(), altered.size(), &out);
            EXPECT_EQ(alteredResult, authRtp ? Result::kAuthFailed : Result::kOk);
            EXPECT_EQ(receive.AuthFailuresDropped(), failuresBefore + (authRtp ? 1 : 0));
            if (!authRtp) {
                EXPECT_EQ(out, plain.size()) << "nothing is cut off a packet without a tag";
                continue; // the altered copy was taken as this index; nothing more to prove here
            }
            std::vector<uint8_t> good = protectedCopy;
            // The genuine packet must pass even after the altered one: a failed tag check must not
            // mark the index as received.
            ASSERT_EQ(receive.UnprotectRtp(good.data(), good.size(), &out), Result::kOk);
            EXPECT_EQ(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(out)), plain);

            // The same packet again is a replay.
            good = protectedCopy;
            const uint64_t replaysBefore = receive.ReplaysDropped();
            EXPECT_EQ(receive.UnprotectRtp(good.data(), good.size(), &out), Result::kReplay);
            EXPECT_EQ(receive.ReplaysDropped(), replaysBefore + 1);
        }

        // Plain RTP at the SRTP channel: refused unless RTP is unauthenticated.
        auto plain = RtpWire(100);
        size_t out = 0;
        // Sequence 100 is ahead of the last one received, 5, so the replay window is not what
        // refuses it. Without a tag, nothing tells plain bytes from protected ones.
        EXPECT_EQ(receive.UnprotectRtp(plain.data(), plain.size(), &out) == Result::kOk, !authRtp);

        // SRTCP is always authenticated; encryption as the parameters say.
        const auto rtcp = RtcpWire();
        std::vector<uint8_t> buf(rtcp.size() + SrtpSession::kMaxOverhead);
        std::copy(rtcp.begin(), rtcp.end(), buf.begin());
        size_t len = 0;
        ASSERT_EQ(send.ProtectRtcp(buf.data(), rtcp.size(), buf.size(), &len), Result::kOk);
        // The trailer is a 4-byte word with the encryption flag and the index, then a 10-byte tag,
        // even with the suite whose RTP tag is 4 bytes.
        EXPECT_EQ(len, rtcp.size() + 4 + 10);
        EXPECT_EQ(Contains(buf, len), !encryptRtcp);
        std::vector<uint8_t> altered(buf.begin(), buf.begin() + static_cast<long>(len));
        altered[30] ^= 0x80;
        EXPECT_EQ(receive.UnprotectRtcp(altered.data(), altered.size(), &out), Result::kAuthFailed);
        // Taken before buf is decrypted in place; it serves as the replay.
        std::vector<uint8_t> copy(buf.begin(), buf.begin() + static_cast<long>(len));
        ASSERT_EQ(receive.UnprotectRtcp(buf.data(), len, &out), Result::kOk);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<long>(out)), rtcp);
        EXPECT_EQ(receive.UnprotectRtcp(copy.data(), copy.size(), &out), Result::kReplay);
    }
}

TEST(SrtpSession, WrongKeyIsAnAuthenticationFailure) {
    uint8_t otherKey[16];
    std::copy(kKey, kKey + 16, otherKey);
    // The session keys are derived from this one, the authentication key included, so a single
    // changed bit is enough to make the tag mismatch.
    otherKey[0] ^= 1;
    SrtpSession send, receive;
    ASSERT_TRUE(send.Init(SrtpSession::Direction::kSend, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 0, kKey, 16, kSalt, 14));
    ASSERT_TRUE(receive.Init(SrtpSession::Direction::kReceive, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 0, otherKey, 16,
                             kSalt, 14));
    auto wire = RtpWire(1);
    wire.resize(wire.size() + SrtpSession::kMaxOverhead);
    size_t len = 0, out = 0;
    ASSERT_EQ(send.ProtectRtp(wire.data(), wire.size() - SrtpSession::kMaxOverhead, wire.size(), &len), Result::kOk);
    EXPECT_EQ(receive.UnprotectRtp(wire.data(), len, &out), Result::kAuthFailed);
    EXPECT_EQ(receive.AuthFailuresDropped(), 1u);
}

TEST(SrtpSession, RefusesBadSetupAndBadPackets) {
    SrtpSession s;
    const auto suite = Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
    // Six setups with one fault each: no suite, an unknown suite value, a flag beyond the three, a
    // short key, a short salt and no key. None may leave the session ready.
    EXPECT_FALSE(s.Init(SrtpSession::Direction::kSend, Utils::CRYPTO_SUITE_NONE, 0, kKey, 16, kSalt, 14));
    EXPECT_FALSE(s.Init(SrtpSession::Direction::kSend, static_cast<Utils::etCryptoSuite>(9), 0, kKey, 16, kSalt, 14));
    EXPECT_FALSE(s.Init(SrtpSession::Direction::kSend, suite, 8, kKey, 16, kSalt, 14));
    EXPECT_FALSE(s.Init(SrtpSession::Direction::kSend, suite, 0, kKey, 15, kSalt, 14));
    EXPECT_FALSE(s.Init(SrtpSession::Direction::kSend, suite, 0, kKey, 16, kSalt, 13));
    EXPECT_FALSE(s.Init(SrtpSession::Direction::kSend, suite, 0, nullptr, 16, kSalt, 14));
    EXPECT_FALSE(s.IsReady());
    uint8_t buf[256] = {0x80};
    size_t out = 0;
    EXPECT_EQ(s.ProtectRtp(buf, 20, sizeof(buf), &out), Result::kNotReady);

    ASSERT_TRUE(s.Init(SrtpSession::Direction::kSend, suite, 0, kKey, 16, kSalt, 14));
    // The room asked for is kMaxOverhead, whatever the suite's tag takes, so one byte less is
    // refused.
    EXPECT_EQ(s.ProtectRtp(buf, 20, 20 + SrtpSession::kMaxOverhead - 1, &out), Result::kMalformed) << "no room for the tag";
    EXPECT_EQ(s.UnprotectRtp(buf, 20, &out), Result::kNotReady) << "a send session does not unprotect";

    SrtpSession r;
    ASSERT_TRUE(r.Init(SrtpSession::Direction::kReceive, suite, 0, kKey, 16, kSalt, 14));
    // With a 10-byte tag a packet needs at least 12 + 10 = 22 bytes. The version, CSRC and first
    // extension rows have 22, so length alone does not refuse them: 15 CSRCs would take 60 bytes
    // and 0x4000 extension words 65536. In the last row the header grows to 12 + 4 + 8 = 24 of 33
    // bytes, which leaves 9, one short of the tag.
    const struct {
        const char* name;
        std::vector<uint8_t> wire;
    } bad[] = {
        {"short", {0x80, 0, 0, 1, 0, 0, 0, 1}},
        {"version 0", {0x00, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"csrcs past the end", {0x8f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"extension past the end", {0x90, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xbe, 0xde, 0x40, 0, 5, 6, 7, 8, 9, 10}},
        {"header only", {0x80, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"shorter than header and tag", {0x80, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"extension leaves no room for the tag", {0x90, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xbe, 0xde, 0, 2, 1, 2, 3, 4,
                                                  5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        auto wire = c.wire;
        EXPECT_EQ(r.UnprotectRtp(wire.data(), wire.size(), &out), Result::kMalformed);
    }
    // Checked ahead of the RTCP packets below, which are refused too, so the count has to match
    // the table alone.
    EXPECT_EQ(r.MalformedDropped(), std::size(bad));
    uint8_t shortRtcp[] = {0x80, 200, 0};
    EXPECT_EQ(r.UnprotectRtcp(shortRtcp, sizeof(shortRtcp), &out), Result::kMalformed);
    uint8_t noTrailer[21] = {0x80, 201, 0, 1, 0, 0, 0, 9}; // one byte short of an index and a tag
    EXPECT_EQ(r.UnprotectRtcp(noTrailer, sizeof(noTrailer), &out), Result::kMalformed);
}

TEST(SrtpSession, KeepsABoundedNumberOfStreams) {
    // Unauthenticated SRTP takes a packet from any SSRC; each would otherwise keep a stream.
    for (int32_t params : {int32_t{0}, int32_t{Utils::CRYPTO_SESSION_UNAUTHENTICATED_SRTP}}) {
        SCOPED_TRACE("params " + std::to_string(params));
        const auto suite = Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
        SrtpSession send, receive;
        ASSERT_TRUE(send.Init(SrtpSession::Direction::kSend, suite, params, kKey, 16, kSalt, 14));
        ASSERT_TRUE(receive.Init(SrtpSession::Direction::kReceive, suite, params, kKey, 16, kSalt, 14));
        std::vector<std::vector<uint8_t>> sent;
        // Each SSRC is a stream of its own, and the limit must hold after every packet, not just
        // at the end.
        for (uint32_t ssrc = 1; ssrc <= 1000; ++ssrc) {
            webrtc::RtpPacket p;
            p.SetSsrc(ssrc);
            p.SetSequenceNumber(static_cast<uint16_t>(ssrc));
            p.SetPayload(reinterpret_cast<const uint8_t*>(kSecret), 10);
            std::vector<uint8_t> buf(p.Size() + SrtpSession::kMaxOverhead);
            const size_t plainSize = p.Write(buf.data(), buf.size());
            size_t len = 0, out = 0;
            ASSERT_EQ(send.ProtectRtp(buf.data(), plainSize, buf.size(), &len), Result::kOk);
            buf.resize(len);
            // Stored before unprotecting, which overwrites buf.
            sent.push_back(buf);
            ASSERT_EQ(receive.UnprotectRtp(buf.data(), len, &out), Result::kOk);
            ASSERT_LE(receive.StreamCount(), SrtpSession::kMaxStreams);
        }
        EXPECT_EQ(receive.StreamCount(), SrtpSession::kMaxStreams);
        // libsrtp itself let go of the oldest: its replay window went with it. A held one remembers.
        size_t out = 0;
        // SSRC 1000 is among the held streams, so its window knows the packet. SSRC 1 came first
        // and was dropped, so the same bytes open a new stream and pass.
        auto again = sent.back();
        EXPECT_EQ(receive.UnprotectRtp(again.data(), again.size(), &out), Result::kReplay);
        again = sent.front();
        EXPECT_EQ(receive.UnprotectRtp(again.data(), again.size(), &out), Result::kOk);
    }
}

TEST(SrtpSession, TakesSuiteParametersAndKeyFromACryptoAttribute) {
    Utils::CCryptoParam param(Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, Utils::KEY_METHOD_INLINE, kKey, kSalt,
                              Utils::CRYPTO_SESSION_UNENCRYPTED_SRTP, 0, 0, 0, 0, 1);
    SrtpSession send, receive;
    ASSERT_TRUE(send.Init(SrtpSession::Direction::kSend, param));
    // Set up from the plain values, so the two sides agree only if send took suite, flags and key
    // from the attribute.
    ASSERT_TRUE(receive.Init(SrtpSession::Direction::kReceive, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32,
                             Utils::CRYPTO_SESSION_UNENCRYPTED_SRTP, kKey, 16, kSalt, 14));
    auto wire = RtpWire(9);
    const size_t plainSize = wire.size();
    wire.resize(plainSize + SrtpSession::kMaxOverhead);
    size_t len = 0, out = 0;
    ASSERT_EQ(send.ProtectRtp(wire.data(), plainSize, wire.size(), &len), Result::kOk);
    EXPECT_EQ(len, plainSize + 4);
    EXPECT_TRUE(Contains(wire, len));
    EXPECT_EQ(receive.UnprotectRtp(wire.data(), len, &out), Result::kOk);

    // send was ready until now: a failed Init must also end the earlier setup, or packets would go
    // on under the old key.
    Utils::CCryptoParam noKey;
    noKey.SetCryptoSuite(Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80);
    EXPECT_FALSE(send.Init(SrtpSession::Direction::kSend, noKey));
    EXPECT_FALSE(send.IsReady());
}

} // namespace
