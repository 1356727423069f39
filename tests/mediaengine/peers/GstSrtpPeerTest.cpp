// Our SRTP against GStreamer's srtpdec and srtpenc over UDP on 127.0.0.1, given the same key and
// salt: GStreamer reads what we protect, and we read what GStreamer protects.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PeerSupport.h"
#include "PeerUtil.h"
#include "external/mediaengine/RtpPacket.h"
#include "external/mediaengine/SrtpSession.h"

namespace {

using webrtc::SrtpSession;
using GstResult = SrtpSession::Result;
using namespace rtpxpeer;

std::string SrtpCaps(Utils::etCryptoSuite suite, int32_t params, uint32_t ssrc) {
    const bool auth80 = suite == Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
    const std::string rtpCipher = (params & Utils::CRYPTO_SESSION_UNENCRYPTED_SRTP) ? "null" : "aes-128-icm";
    const std::string rtpAuth =
        (params & Utils::CRYPTO_SESSION_UNAUTHENTICATED_SRTP) ? "null" : (auth80 ? "hmac-sha1-80" : "hmac-sha1-32");
    const std::string rtcpCipher = (params & Utils::CRYPTO_SESSION_UNENCRYPTED_SRTCP) ? "null" : "aes-128-icm";
    Bytes key(kKey, kKey + 16);
    key.insert(key.end(), kSalt, kSalt + 14);
    return "application/x-srtp,payload=(int)0,ssrc=(uint)" + std::to_string(ssrc) + ",srtp-key=(buffer)" + Hex(key) +
           ",srtp-cipher=(string)" + rtpCipher + ",srtp-auth=(string)" + rtpAuth + ",srtcp-cipher=(string)" +
           rtcpCipher + ",srtcp-auth=(string)hmac-sha1-80,roc=(uint)0";
}

bool HasCleartext(const Bytes& datagram, const Bytes& payload) {
    return std::search(datagram.begin(), datagram.end(), payload.begin() + 8, payload.begin() + 40) != datagram.end();
}

struct Case {
    Utils::etCryptoSuite suite;
    int32_t params;
};

TEST(SrtpGStreamer, BothWaysWithTheSameKeyAndSalt) {
    std::vector<Case> cases;
    for (auto suite : {Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32}) {
        for (int32_t params : {0, 2, 2 | 4, 1 | 2, 1 | 2 | 4}) { // no parameters, then choices 1 to 8
            cases.push_back({suite, params});
        }
    }
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE("suite " + std::to_string(c.suite) + " params " + std::to_string(c.params));
        const bool encrypted = !(c.params & Utils::CRYPTO_SESSION_UNENCRYPTED_SRTP);
        const bool authenticated = !(c.params & Utils::CRYPTO_SESSION_UNAUTHENTICATED_SRTP);
        const uint32_t ourSsrc = 0x0badcafe;
        metest::UdpSocket out, decrypted, fromGst;
        const int srtpIn = peertest::FreePort(SOCK_DGRAM);
        const int rtpIn = peertest::FreePort(SOCK_DGRAM);
        Bytes key(kKey, kKey + 16);
        key.insert(key.end(), kSalt, kSalt + 14);
        const bool auth80 = c.suite == Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
        // Two pipelines (in one, srtpdec stalls after its first buffer while srtpenc waits for
        // data): srtpdec turns our SRTP back into RTP; srtpenc protects plain RTP for us.
        peertest::Process dec, enc;
        const bool started =
            dec.Start({"/usr/bin/gst-launch-1.0", "udpsrc", "address=127.0.0.1", "port=" + std::to_string(srtpIn),
                       "caps=" + SrtpCaps(c.suite, c.params, ourSsrc), "!", "d.rtp_sink",
                       "srtpdec", "name=d", "d.rtp_src", "!", "udpsink", "host=127.0.0.1",
                       "port=" + std::to_string(decrypted.Port()), "sync=false"},
                      dir.Path() + "/srtpdec.log") &&
            enc.Start({"/usr/bin/gst-launch-1.0", "udpsrc", "address=127.0.0.1", "port=" + std::to_string(rtpIn),
                       "caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0", "!",
                       "e.rtp_sink_0", "srtpenc", "name=e", "key=" + Hex(key),
                       std::string("rtp-cipher=") + (encrypted ? "aes-128-icm" : "null"),
                       std::string("rtp-auth=") +
                           (!authenticated ? "null" : auth80 ? "hmac-sha1-80" : "hmac-sha1-32"),
                       "e.rtp_src_0", "!", "udpsink", "host=127.0.0.1",
                       "port=" + std::to_string(fromGst.Port()), "sync=false"},
                      dir.Path() + "/srtpenc.log");
        ASSERT_TRUE(started);

        SrtpSession send, receive;
        ASSERT_TRUE(send.Init(SrtpSession::Direction::kSend, c.suite, c.params, kKey, 16, kSalt, 14));
        ASSERT_TRUE(receive.Init(SrtpSession::Direction::kReceive, c.suite, c.params, kKey, 16, kSalt, 14));
        auto protect = [&](const Bytes& plain) {
            Bytes buf(plain);
            buf.resize(plain.size() + SrtpSession::kMaxOverhead);
            size_t len = 0;
            EXPECT_EQ(send.ProtectRtp(buf.data(), plain.size(), buf.size(), &len), GstResult::kOk);
            buf.resize(len);
            return buf;
        };

        // Ours to GStreamer: probe until the pipeline runs, then twenty packets, one replayed, one
        // altered. srtpdec refuses to negotiate a null cipher with authentication, so unencrypted
        // SRTP goes only the other way here (pylibsrtp reads it both ways).
        bool running = false;
        if (encrypted) {
            uint16_t seq = 1;
            for (int i = 0; i < 100 && !running; ++i) {
                out.SendTo(srtpIn, protect(MakeRtp(0, seq, seq * 160u, ourSsrc, Tone(160, seq))));
                ++seq;
                running = !decrypted.Receive().empty();
            }
            ASSERT_TRUE(running) << "no answer from srtpdec: " << peertest::ReadFile(dir.Path() + "/srtpdec.log");
            while (!decrypted.Receive().empty()) {
            }
            std::map<uint16_t, Bytes> expected;
            Bytes replay, altered;
            for (int i = 0; i < 20; ++i, ++seq) {
                const Bytes plain = MakeRtp(0, seq, seq * 160u, ourSsrc, Tone(160, seq));
                const Bytes wire = protect(plain);
                EXPECT_EQ(HasCleartext(wire, plain), !encrypted);
                expected[seq] = plain;
                out.SendTo(srtpIn, wire);
                if (i == 5) {
                    replay = wire;
                }
                if (i == 19) {
                    // A later index with a changed payload byte: no packet may come of it.
                    const Bytes laterPlain =
                        MakeRtp(0, static_cast<uint16_t>(seq + 1), (seq + 1) * 160u, ourSsrc, Tone(160, 1));
                    altered = protect(laterPlain);
                    altered[30] ^= 0x20;
                }
            }
            out.SendTo(srtpIn, replay);
            out.SendTo(srtpIn, altered);
            size_t got = 0, unexpected = 0;
            for (Bytes d = decrypted.Receive(); !d.empty(); d = decrypted.Receive()) {
                webrtc::RtpPacket p;
                ASSERT_TRUE(p.Parse(d.data(), d.size()));
                const auto it = expected.find(p.SequenceNumber());
                if (it != expected.end() && it->second == d) {
                    expected.erase(it);
                    ++got;
                } else {
                    ++unexpected;
                }
            }
            EXPECT_EQ(got, 20u) << "srtpdec read every packet of ours";
            // Without a tag the altered packet cannot be told from a good one; the replay still can.
            EXPECT_EQ(unexpected, authenticated ? 0u : 1u) << "the replayed and the altered packet were dropped";
        }
        // GStreamer's to us.
        running = false;
        uint16_t gseq = 500;
        Bytes first;
        for (int i = 0; i < 100 && !running; ++i, ++gseq) {
            out.SendTo(rtpIn, MakeRtp(0, gseq, gseq * 160u, 0x600d, Tone(160, gseq)));
            first = fromGst.Receive();
            running = !first.empty();
        }
        ASSERT_TRUE(running) << "no answer from srtpenc: " << peertest::ReadFile(dir.Path() + "/srtpenc.log");
        size_t read = 0;
        auto check = [&](Bytes wire) {
            webrtc::RtpPacket header;
            ASSERT_TRUE(header.Parse(wire.data(), wire.size()));
            const uint16_t s = header.SequenceNumber();
            const Bytes plain = MakeRtp(0, s, s * 160u, 0x600d, Tone(160, s));
            EXPECT_EQ(HasCleartext(wire, plain), !encrypted) << "cleartext on the wire";
            size_t len = 0;
            ASSERT_EQ(receive.UnprotectRtp(wire.data(), wire.size(), &len), GstResult::kOk);
            wire.resize(len);
            EXPECT_EQ(wire, plain);
            ++read;
        };
        check(first);
        for (Bytes d = fromGst.Receive(); !d.empty(); d = fromGst.Receive()) {
            check(d); // late answers to earlier probes
        }
        const size_t before = read;
        for (int i = 0; i < 20; ++i, ++gseq) {
            out.SendTo(rtpIn, MakeRtp(0, gseq, gseq * 160u, 0x600d, Tone(160, gseq)));
        }
        for (Bytes d = fromGst.Receive(); !d.empty(); d = fromGst.Receive()) {
            check(d);
        }
        EXPECT_EQ(read - before, 20u) << "we read every packet srtpenc protected";
    }
}

} // namespace
