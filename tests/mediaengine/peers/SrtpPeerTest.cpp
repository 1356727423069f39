// Our SRTP against libsrtp driven from python3-pylibsrtp, packet by packet, for every crypto
// suite and session-parameter choice a configuration can name.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PeerUtil.h"
#include "external/mediaengine/RtcpPacket.h"
#include "external/mediaengine/RtpPacket.h"
#include "external/mediaengine/SrtpSession.h"

namespace {

using webrtc::SrtpSession;
using SrtpResult = SrtpSession::Result;
using namespace rtpxpeer;

// Protects five RTP packets and two RTCP compounds with SrtpSession, hands them to the libsrtp
// peer along with the plain packets, and checks both directions. The test repeats this for every
// row of kChoices with a new pair of sessions. A row's requests go out in one batch, so answers
// are matched by position and the checks must follow the order in which the requests were queued.
struct Choice {
    // Used only in the failure trace; 0 marks the rows without session parameters.
    int value; // the configuration's choice
    Utils::etCryptoSuite suite;
    // A bit set given unchanged to both our sessions and the peer; 1 | 2 | 4 makes 7.
    int32_t params;
};

// The configured SRTP choices 1 to 8, and a suite without session parameters.
const Choice kChoices[] = {
    {0, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 0},
    {0, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 0},
    {1, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 2},
    {2, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 2},
    {3, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 2 | 4},
    {4, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 2 | 4},
    {5, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 1 | 2},
    {6, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 1 | 2},
    {7, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 1 | 2 | 4},
    {8, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 1 | 2 | 4},
};

// Works on a copy, since the session encrypts in place and the plain packet is compared again
// later.
Bytes Protect(SrtpSession& s, const Bytes& plain, bool rtcp) {
    Bytes buf(plain);
    buf.resize(plain.size() + SrtpSession::kMaxOverhead);
    size_t len = 0;
    const SrtpResult r = rtcp ? s.ProtectRtcp(buf.data(), plain.size(), buf.size(), &len)
                          : s.ProtectRtp(buf.data(), plain.size(), buf.size(), &len);
    EXPECT_EQ(r, SrtpResult::kOk);
    // A failure yields an empty packet, once the non-fatal check above has reported it.
    buf.resize(r == SrtpResult::kOk ? len : 0);
    return buf;
}

// Decrypts in place and cuts the packet to its plain length only on success, so a second attempt
// must start from a fresh copy.
SrtpResult Unprotect(SrtpSession& s, Bytes& packet, bool rtcp) {
    size_t len = 0;
    const SrtpResult r = rtcp ? s.UnprotectRtcp(packet.data(), packet.size(), &len)
                          : s.UnprotectRtp(packet.data(), packet.size(), &len);
    if (r == SrtpResult::kOk) {
        packet.resize(len);
    }
    return r;
}

TEST(SrtpPeer, PacketByPacketWithPylibsrtp) {
    TempDir dir;
    for (const Choice& c : kChoices) {
        SCOPED_TRACE("choice " + std::to_string(c.value) + " suite " + std::to_string(c.suite) + " params " +
                     std::to_string(c.params));
        // Steers both the extra request and its extra answer; if the two conditions disagreed,
        // every later answer would be matched one place off.
        const bool authRtp = !(c.params & Utils::CRYPTO_SESSION_UNAUTHENTICATED_SRTP);
        SrtpSession send, receive;
        ASSERT_TRUE(send.Init(SrtpSession::Direction::kSend, c.suite, c.params, kKey, 16, kSalt, 14));
        ASSERT_TRUE(receive.Init(SrtpSession::Direction::kReceive, c.suite, c.params, kKey, 16, kSalt, 14));

        std::vector<Bytes> rtp, rtcp, oursRtp, oursRtcp;
        for (uint16_t seq = 1000; seq < 1005; ++seq) {
            rtp.push_back(MakeRtp(0, seq, seq * 160u, 0x5eed0001, Tone(160, seq)));
            oursRtp.push_back(Protect(send, rtp.back(), false));
        }
        for (int i = 0; i < 2; ++i) {
            webrtc::RtcpCompound compound;
            compound.hasSenderInfo = true;
            compound.senderSsrc = 0x5eed0001;
            compound.senderInfo.packetCount = static_cast<uint32_t>(i);
            compound.cname = "orsavel@127.0.0.1";
            Bytes wire(compound.Size());
            compound.Write(wire.data(), wire.size());
            rtcp.push_back(wire);
            oursRtcp.push_back(Protect(send, wire, true));
        }

        std::vector<std::string> requests;
        Bytes altered = oursRtp[0];
        // Twelve from the end lies before a tag of 10 bytes (80 bits) or 4 bytes (32 bits), so the
        // change misses the tag.
        altered[altered.size() - 12] ^= 0x04; // a payload byte
        // Queued before the genuine packet 1000: a packet that fails authentication must not count
        // as received, or the real one would be refused as a replay.
        if (authRtp) {
            requests.push_back("unprotect_rtp " + Hex(altered));
        }
        for (const Bytes& p : oursRtp) {
            requests.push_back("unprotect_rtp " + Hex(p));
        }
        requests.push_back("unprotect_rtp " + Hex(oursRtp[2])); // replayed
        for (const Bytes& p : oursRtcp) {
            requests.push_back("unprotect_rtcp " + Hex(p));
        }
        for (const Bytes& p : rtp) {
            requests.push_back("protect_rtp " + Hex(p));
        }
        for (const Bytes& p : rtcp) {
            requests.push_back("protect_rtcp " + Hex(p));
        }
        const std::vector<std::string> answers = RunSrtpPeer(dir, c.suite, c.params, requests);
        // Fatal, because the checks below index the answers.
        ASSERT_EQ(answers.size(), requests.size());
        size_t a = 0;
        if (authRtp) {
            EXPECT_EQ(answers[a++], "error authentication_failure") << "the peer drops our altered packet";
        }
        for (const Bytes& p : rtp) {
            EXPECT_EQ(answers[a++], Hex(p)) << "the peer reads our SRTP";
        }
        // Compares only the start of the answer. It is expected in every row, so replay detection
        // does not depend on RTP authentication.
        EXPECT_EQ(answers[a++].rfind("error replay_check_failed", 0), 0u);
        for (const Bytes& p : rtcp) {
            EXPECT_EQ(answers[a++], Hex(p)) << "the peer reads our SRTCP";
        }
        for (size_t i = 0; i < rtp.size(); ++i, ++a) {
            // Same key, same packets: the peer's SRTP is ours byte for byte, and we read it.
            EXPECT_EQ(answers[a], Hex(oursRtp[i]));
            Bytes theirs = FromHex(answers[a]);
            ASSERT_EQ(Unprotect(receive, theirs, false), SrtpResult::kOk);
            EXPECT_EQ(theirs, rtp[i]);
            // The first copy now holds plain text, so the replay is decoded anew.
            Bytes again = FromHex(answers[a]);
            EXPECT_EQ(Unprotect(receive, again, false), SrtpResult::kReplay);
        }
        for (size_t i = 0; i < rtcp.size(); ++i, ++a) {
            EXPECT_EQ(answers[a], Hex(oursRtcp[i]));
            Bytes theirs = FromHex(answers[a]);
            // Expected to fail in every row, as SRTCP stays authenticated even where SRTP is not.
            // The genuine packet must still be accepted afterwards.
            theirs[theirs.size() - 1] ^= 0x01; // the tag
            EXPECT_EQ(Unprotect(receive, theirs, true), SrtpResult::kAuthFailed);
            theirs = FromHex(answers[a]);
            ASSERT_EQ(Unprotect(receive, theirs, true), SrtpResult::kOk);
            EXPECT_EQ(theirs, rtcp[i]);
        }
        // One per RTP packet, 5 in all; the RTCP authentication failures are not counted here.
        EXPECT_EQ(receive.ReplaysDropped(), rtp.size());
    }
}

} // namespace
