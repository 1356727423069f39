// Which source a call's audio follows, with GStreamer as the far end: its tone reaches our channel
// through a relay of the test that sends it on from the port the far end's description names, or
// from another one once the far end moves. A stranger's empty datagram and its burst of RTP from
// another port never take the stream; a stream that moves for good is followed within a second;
// under SRTP, packets that fail authentication never move it.
#include "PeerSupport.h"
#include "PeerUtil.h"

#include "external/mediaengine/RtpPacket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace metest;

namespace {

constexpr int kRate = 8000;
constexpr int kHz = 1000;
// GStreamer's tone at -12 dBFS, heard as its RMS level.
constexpr double kLevelDb = -12 - 3.01;
// A stream that moves is followed within a second of its 20 ms packets.
constexpr int kFollowedWithin = 50;

// The far end as the channel sees it: GStreamer's packets sent on from the signalled port, or from
// another one, or from there with their authentication tag broken.
struct FarEnd {
    enum class Mode { kSignalled, kMoved, kMovedForged };
    UdpSocket in, signalled, moved;
    int to = 0; // our RTP port
    Mode mode = Mode::kSignalled;
    int fromSignalled = 0, fromMoved = 0, forged = 0;
    uint32_t ssrc = 0;
    uint16_t seq = 0;
    uint32_t timestamp = 0;

    // Sends on what GStreamer sent since the last call.
    void Pass()
    {
        uint8_t buf[2048];
        ssize_t n;
        while ((n = recv(in.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            webrtc::RtpPacket rtp; // the header is in the clear under SRTP too
            if (rtp.Parse(buf, static_cast<size_t>(n))) {
                ssrc = rtp.Ssrc();
                seq = rtp.SequenceNumber();
                timestamp = rtp.Timestamp();
            }
            switch (mode) {
            case Mode::kSignalled:
                signalled.SendTo(to, buf, static_cast<size_t>(n));
                ++fromSignalled;
                break;
            case Mode::kMoved:
                moved.SendTo(to, buf, static_cast<size_t>(n));
                ++fromMoved;
                break;
            case Mode::kMovedForged:
                buf[n - 1] ^= 0x5a;
                moved.SendTo(to, buf, static_cast<size_t>(n));
                ++forged;
                break;
            }
        }
    }
};

struct Seen {
    int received = 0;
    webrtc::external::DroppedPacketCounts dropped;
};

Seen Look(Engine& e, int ch)
{
    Seen s;
    webrtc::CallStatistics stats{};
    EXPECT_EQ(0, e.rtp->GetRTCPStatistics(ch, stats));
    s.received = stats.packetsReceived;
    EXPECT_EQ(0, webrtc::external::GetDroppedPackets(e.engine, ch, s.dropped));
    return s;
}

// The longest stretch of the tone below a quarter of its amplitude, in ms.
double LongestQuietMs(const std::vector<int16_t>& pcm)
{
    const int threshold = static_cast<int>(32767 * std::pow(10.0, -12 / 20.0) / 4);
    size_t quiet = 0, longest = 0;
    for (int16_t s : pcm) {
        quiet = std::abs(s) < threshold ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }
    return longest * 1000.0 / kRate;
}

std::vector<int16_t> Tail(const std::vector<int16_t>& pcm, size_t n)
{
    return std::vector<int16_t>(pcm.end() - static_cast<long>(std::min(n, pcm.size())), pcm.end());
}

void ExpectTone(const char* what, const std::vector<int16_t>& pcm)
{
    ASSERT_GE(pcm.size(), static_cast<size_t>(kRate / 4)) << what;
    EXPECT_NEAR(kLevelDb, LevelDb(pcm), 1) << what;
    EXPECT_NEAR(kHz, PeakFrequency(pcm, kRate, kHz), 10) << what;
    EXPECT_LE(LongestQuietMs(pcm), 20) << what << ": the far end fell silent";
}

class FollowedSource : public ::testing::Test {
protected:
    // Starts GStreamer's tone to the relay, under SRTP with the test's key when srtp.
    void Start(bool srtp)
    {
        m_ch = m_e.Channel(m_far.to);
        if (srtp) {
            std::vector<unsigned char> key(rtpxpeer::kKey, rtpxpeer::kKey + 16);
            key.insert(key.end(), rtpxpeer::kSalt, rtpxpeer::kSalt + 14);
            m_srtp = webrtc::VoEEncryption::GetInterface(m_e.engine);
            ASSERT_EQ(0, m_srtp->EnableSRTPReceive(m_ch, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 0, key.data(), 30));
        }
        ASSERT_EQ(0, m_e.base->SetSendDestination(m_ch, m_far.signalled.port, "127.0.0.1"));
        ASSERT_EQ(0, m_e.base->StartReceive(m_ch));
        ASSERT_EQ(0, m_e.base->StartPlayout(m_ch));
        std::ostringstream pipeline;
        pipeline << "audiotestsrc is-live=true freq=" << kHz << " volume=0.2512 samplesperbuffer=160 num-buffers=1500"
                 << " ! audio/x-raw,format=S16LE,channels=1,rate=8000 ! mulawenc ! rtppcmupay";
        if (srtp)
            pipeline << " ! e.rtp_sink_0 srtpenc name=e key="
                     << rtpxpeer::Hex(std::vector<uint8_t>(rtpxpeer::kKey, rtpxpeer::kKey + 16)) +
                            rtpxpeer::Hex(std::vector<uint8_t>(rtpxpeer::kSalt, rtpxpeer::kSalt + 14))
                     << " rtp-cipher=aes-128-icm rtp-auth=hmac-sha1-80 rtcp-cipher=null rtcp-auth=hmac-sha1-80 e.rtp_src_0";
        pipeline << " ! udpsink host=127.0.0.1 port=" << m_far.in.port;
        ASSERT_TRUE(m_gst.Start(Words("/usr/bin/gst-launch-1.0", "-q " + pipeline.str()), m_tmp.Path() + "/gst.log"));
    }
    ~FollowedSource() override
    {
        m_gst.Stop();
        if (m_srtp)
            m_srtp->Release();
    }

    // 10 ms steps: the relay passes on, the channel plays out into heard, until done() or the
    // bound (GStreamer's first start may take seconds). False at the bound.
    template <class Done>
    bool Until(Done done, std::vector<int16_t>* heard = nullptr, int bound = 3000)
    {
        bool met = false;
        std::vector<int16_t> frame(kRate / 100);
        Paced(bound, [&](int) {
            m_far.Pass();
            EXPECT_EQ(0, webrtc::external::PullFrame(m_e.engine, m_ch, frame.data(), frame.size(), kRate));
            if (heard)
                heard->insert(heard->end(), frame.begin(), frame.end());
            met = done(Look(m_e, m_ch));
            ++m_ticks;
            return !met && m_gst.Running();
        });
        return met;
    }

    // The far end moves to another port for good: the number of its packets from there until the
    // channel played one of them.
    int Move()
    {
        const unsigned foreign = Look(m_e, m_ch).dropped.foreign;
        m_far.mode = FarEnd::Mode::kMoved;
        Seen seen;
        const bool followed = Until([&](const Seen& s) {
            seen = s;
            return s.received > m_far.fromSignalled;
        });
        EXPECT_TRUE(followed) << peertest::ReadFile(m_tmp.Path() + "/gst.log");
        // Those before the one played were dropped, in the order they came.
        return followed ? static_cast<int>(seen.dropped.foreign - foreign) + 1 : -1;
    }

    TempDir m_tmp;
    Engine m_e;
    FarEnd m_far;
    int m_ch = -1;
    int m_ticks = 0;
    webrtc::VoEEncryption* m_srtp = nullptr;
    peertest::Process m_gst;
};

} // namespace

TEST_F(FollowedSource, AStrangersDatagramAndBurstNeverTakeTheCallAMovedStreamIsFollowed)
{
    ASSERT_NO_FATAL_FAILURE(Start(false));
    UdpSocket stranger;
    // One empty datagram from another port before the far end's first packet.
    stranger.SendTo(m_far.to, nullptr, 0);
    ASSERT_TRUE(Until([&](const Seen& s) { return s.received >= 50; })) << peertest::ReadFile(m_tmp.Path() + "/gst.log");
    EXPECT_EQ(1u, Look(m_e, m_ch).dropped.foreign);

    // Then, during the call, ten packets from that port that look like the far end's next ones (its
    // SSRC, numbers and timestamps), carrying silence: none is played, the tone holds.
    for (int i = 1; i <= 10; ++i)
        stranger.SendTo(m_far.to, MakeRtp(0, static_cast<uint16_t>(m_far.seq + i), m_far.timestamp + 160u * i,
                                          m_far.ssrc, std::vector<uint8_t>(160, 0xFF)));
    std::vector<int16_t> during;
    const int before = m_far.fromSignalled;
    ASSERT_TRUE(Until(
        [&](const Seen& s) {
            return m_far.fromSignalled >= before + 50 && s.received >= m_far.fromSignalled && during.size() >= kRate;
        },
        &during));
    const Seen afterBurst = Look(m_e, m_ch);
    EXPECT_EQ(11u, afterBurst.dropped.foreign) << "the burst moved the stream";
    EXPECT_EQ(m_far.fromSignalled, afterBurst.received);
    ExpectTone("after the burst", Tail(during, kRate * 3 / 4));

    // The far end moves to another port for good: followed within a second, never on its first
    // few packets, and heard from there.
    const int followedAfter = Move();
    std::printf("followed after %d packets from the new port (%d packets from GStreamer in %d ticks)\n", followedAfter,
                m_far.fromSignalled + m_far.fromMoved, m_ticks);
    EXPECT_GE(followedAfter, 5);
    EXPECT_LE(followedAfter, kFollowedWithin);
    std::vector<int16_t> moved;
    const int movedBefore = m_far.fromMoved;
    ASSERT_TRUE(Until([&](const Seen&) { return m_far.fromMoved >= movedBefore + 50 && moved.size() >= kRate; }, &moved));
    ExpectTone("after the move", Tail(moved, kRate / 2));
    EXPECT_EQ(afterBurst.dropped.foreign + static_cast<unsigned>(followedAfter) - 1, Look(m_e, m_ch).dropped.foreign)
        << "the stream did not stay on the new port";
}

TEST_F(FollowedSource, UnderSrtpPacketsThatFailAuthenticationNeverMoveIt)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(Until([&](const Seen& s) { return s.received >= 50; })) << peertest::ReadFile(m_tmp.Path() + "/gst.log");
    // The far end's packets now come from another port with their tag broken, for longer than a
    // moved stream takes to be followed: the signalled source is quiet, and still none is played.
    m_far.mode = FarEnd::Mode::kMovedForged;
    ASSERT_TRUE(Until([&](const Seen& s) { return s.received >= m_far.fromSignalled; }));
    const Seen before = Look(m_e, m_ch);
    const int forgedBefore = m_far.forged;
    ASSERT_TRUE(Until([&](const Seen& s) {
        return m_far.forged >= forgedBefore + 3 * kFollowedWithin / 2 &&
               s.dropped.unauthenticated >= before.dropped.unauthenticated + static_cast<unsigned>(m_far.forged);
    }));
    const Seen forged = Look(m_e, m_ch);
    EXPECT_EQ(before.received, forged.received) << "a packet that failed authentication was played";
    EXPECT_EQ(static_cast<unsigned>(m_far.forged), forged.dropped.unauthenticated);

    // The same far end's authentic packets from there are followed.
    const int followedAfter = Move();
    std::printf("SRTP: followed after %d packets from the new port\n", followedAfter);
    EXPECT_GE(followedAfter, 5);
    EXPECT_LE(followedAfter, kFollowedWithin);
    std::vector<int16_t> moved;
    const int movedBefore = m_far.fromMoved;
    ASSERT_TRUE(Until([&](const Seen&) { return m_far.fromMoved >= movedBefore + 50 && moved.size() >= kRate; }, &moved));
    ExpectTone("SRTP after the move", Tail(moved, kRate / 2));
}
