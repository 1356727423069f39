// Our channels against GStreamer on 127.0.0.1: our RTP decoded by GStreamer pipelines into WAV
// files, GStreamer's audiotestsrc sent to our channels; the tone measured by measure_tone.py.
#include "PeerSupport.h"
#include "PeerUtil.h"

#include "external/mediaengine/RtpPacket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace metest;

namespace {

const std::string kScript = std::string(ORSAVEL_TEST_DIR) + "/measure_tone.py";

struct ToneReading {
    double frequency = 0;
    double level = -200;
    double seconds = 0;
    double snr = 0;          // of the one steady sine that fits it best
    double senderLateMs = 0; // GStreamer's latest packet against its steadiest ones
};

// GStreamer's tone to us: 1004 Hz is no multiple of 100 Hz, so that a 10 ms frame cut out or
// played twice shifts the phase of all that follows it, and the SNR against one steady sine falls
// from the codec's own (37 dB for G.711, 47 for G.722) to 30 dB or less.
constexpr int kToneHz = 1004;
constexpr double kSeamlessSnrDb = 35;
// A packet that GStreamer itself sends later than this may find the buffer empty: it is played
// late, after concealment, as it should be, and the tone is not held to the sine then.
constexpr double kSenderSlackMs = 10;

// When GStreamer sent each packet, as the kernel stamped it on a socket of the test that GStreamer
// sends a copy of its stream to: how late the latest was against the steadiest.
class SendTimes {
public:
    SendTimes()
    {
        const int on = 1;
        EXPECT_EQ(0, setsockopt(m_tap.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on));
    }
    int Port() const { return m_tap.port; }
    // Takes what has come, without waiting.
    void Read()
    {
        uint8_t data[2048];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        for (;;) {
            iovec iov{data, sizeof data};
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(m_tap.fd, &m, MSG_DONTWAIT);
            if (n < 0)
                return;
            const cmsghdr* c = CMSG_FIRSTHDR(&m);
            webrtc::RtpPacket rtp; // the header is in the clear with SRTP too
            if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS ||
                !rtp.Parse(data, static_cast<size_t>(n)))
                continue;
            timespec at{};
            std::memcpy(&at, CMSG_DATA(c), sizeof at);
            const double ms = static_cast<double>(at.tv_sec) * 1e3 + static_cast<double>(at.tv_nsec) / 1e6;
            if (!m_have) {
                m_have = true;
                m_firstMs = ms;
                m_firstTs = rtp.Timestamp();
            }
            // Every codec here keeps the 8 kHz RTP clock.
            const double late = ms - m_firstMs - static_cast<double>(rtp.Timestamp() - m_firstTs) / 8.0;
            m_earliest = std::min(m_earliest, late);
            m_latest = std::max(m_latest, late);
        }
    }
    double LatestMs() const { return m_have ? m_latest - m_earliest : 0; }

private:
    UdpSocket m_tap;
    bool m_have = false;
    double m_firstMs = 0;
    uint32_t m_firstTs = 0;
    double m_earliest = 0;
    double m_latest = 0;
};

// GStreamer's sink to our port and the copy's, sending from the far end's own port.
std::string SinkTo(int port, const SendTimes& times, int from)
{
    return "multiudpsink clients=127.0.0.1:" + std::to_string(port) + ",127.0.0.1:" + std::to_string(times.Port()) +
           " bind-port=" + std::to_string(from);
}

// The tone as GStreamer sent it, with no seam, wherever GStreamer kept its time.
void ExpectSeamless(const char* name, const ToneReading& r)
{
    std::printf("%s to us: %.2f Hz, %.2f dBFS, SNR %.2f dB, GStreamer's latest packet %.1f ms late\n", name,
                r.frequency, r.level, r.snr, r.senderLateMs);
    if (r.senderLateMs <= kSenderSlackMs)
        EXPECT_GE(r.snr, kSeamlessSnrDb) << "audio cut out or played twice";
}

// Runs the measuring script on a WAV file.
ToneReading Measure(const std::string& wav, double skipSeconds)
{
    const std::string out = wav + ".measure";
    peertest::Process p;
    EXPECT_TRUE(p.Start({"/usr/bin/python3", kScript, wav, std::to_string(skipSeconds)}, out));
    EXPECT_EQ(0, p.Wait(30000)) << peertest::ReadFile(out);
    ToneReading r;
    std::istringstream(peertest::ReadFile(out)) >> r.frequency >> r.level >> r.seconds >> r.snr;
    return r;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& pcm, int rate)
{
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * 2));
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

// Plays out a channel that GStreamer sends 150 packets to until they have all arrived; the tone
// heard is measured from half a second after its first sound (while the buffer learns the
// stream's least transit, it may shorten its start-up delay once) for two seconds.
ToneReading HearGStreamer(Engine& e, int ch, peertest::Process& gst, SendTimes& sent, int rate,
                          const std::string& dir, webrtc::CallStatistics& stats)
{
    std::vector<int16_t> frame(rate / 100), heard;
    // Played out until GStreamer has sent its three seconds and the buffer is drained (a first
    // start of GStreamer on a machine may take seconds while it builds its plugin registry), on
    // one clock as a device plays: the looks in between move no pull. Once, a second into the tone,
    // the pull is 30 ms late, as a device kept from running, and the next ones catch up.
    int soundAt = -1;
    Paced(1500, [&](int i) {
        if (soundAt >= 0 && i == soundAt + 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(0, webrtc::external::PullFrame(e.engine, ch, frame.data(), frame.size(), rate));
        heard.insert(heard.end(), frame.begin(), frame.end());
        if (soundAt < 0 && std::any_of(frame.begin(), frame.end(), [](int16_t v) { return std::abs(v) >= 1000; }))
            soundAt = i;
        sent.Read();
        if (i % 50 != 49)
            return true;
        EXPECT_EQ(0, e.rtp->GetRTCPStatistics(ch, stats));
        return stats.packetsReceived < 150 || gst.Running();
    });
    EXPECT_EQ(0, gst.Wait(5000)) << peertest::ReadFile(dir + "/gst.log");
    size_t start = 0;
    while (start < heard.size() && std::abs(heard[start]) < 1000)
        ++start;
    if (start + rate * 2.5 >= heard.size()) {
        ADD_FAILURE() << "too little audio arrived";
        return {};
    }
    heard.erase(heard.begin(), heard.begin() + start);
    heard.resize(static_cast<size_t>(rate * 2.5));
    const std::string wav = dir + "/to-us.wav";
    WriteWav(wav, heard, rate);
    sent.Read();
    ToneReading r = Measure(wav, 0.5);
    r.senderLateMs = sent.LatestMs();
    return r;
}

struct InteropCase {
    const char* name;
    webrtc::CodecInst codec;
    const char* depayAndDecode;  // GStreamer elements after udpsrc
    const char* encodeAndPay;    // GStreamer elements before udpsink
    int rate;                    // of the audio on our side
    double levelTolerance;
};

const InteropCase kCases[] = {
    {"PCMU", Codec("PCMU", 0, 8000, 160, 64000), "rtppcmudepay ! mulawdec", "mulawenc ! rtppcmupay", 8000, 1},
    {"PCMA", Codec("PCMA", 8, 8000, 160, 64000), "rtppcmadepay ! alawdec", "alawenc ! rtppcmapay", 8000, 1},
    {"G722", Codec("G722", 9, 16000, 320, 64000), "rtpg722depay ! avdec_g722", "avenc_g722 ! rtpg722pay", 16000, 1},
    {"G729", Codec("G729", 18, 8000, 160, 8000), "rtpg729depay ! avdec_g729", "", 8000, 3},
};

class GStreamerInterop : public ::testing::TestWithParam<InteropCase> {
protected:
    TempDir m_tmp;
    const std::string m_dir = m_tmp.Path();
};
using GStreamerSends = GStreamerInterop;

// Our 1 kHz tone at -12 dBFS, decoded by GStreamer into a WAV file.
TEST_P(GStreamerInterop, GStreamerDecodesOurStream)
{
    const InteropCase& c = GetParam();
    Engine e;
    int port = 0;
    const int ch = e.Channel(port);
    const int gstPort = peertest::FreePort(SOCK_DGRAM);
    const std::string wav = m_dir + "/from-us.wav";
    const int packets = 75; // 1.5 s of 20 ms packets
    std::ostringstream pipeline;
    pipeline << "udpsrc port=" << gstPort << " num-buffers=" << packets
             << " caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=" << c.name
             << ",payload=" << c.codec.pltype << " ! " << c.depayAndDecode
             << " ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! wavenc ! filesink location=" << wav;
    const std::vector<std::string> args = Words("/usr/bin/gst-launch-1.0", "-q " + pipeline.str());
    peertest::Process gst;
    ASSERT_TRUE(gst.Start(args, m_dir + "/gst.log"));
    ASSERT_TRUE(WaitBound(gstPort)) << peertest::ReadFile(m_dir + "/gst.log");

    ASSERT_EQ(0, e.codec->SetSendCodec(ch, c.codec));
    ASSERT_EQ(0, e.base->SetSendDestination(ch, gstPort, "127.0.0.1"));
    ASSERT_EQ(0, e.base->StartSend(ch));
    Tone tone(1000, -12, c.rate);
    std::vector<int16_t> frame(c.rate / 100);
    Paced(packets * 2 + 100, [&](int) {
        tone.Next(frame.data(), frame.size());
        webrtc::external::PushFrame(e.engine, ch, frame.data(), frame.size(), c.rate);
    });
    ASSERT_EQ(0, gst.Wait(10000)) << peertest::ReadFile(m_dir + "/gst.log");
    const ToneReading r = Measure(wav, 0.3);
    std::printf("%s from us: %.2f Hz, %.2f dBFS over %.2f s\n", c.name, r.frequency, r.level, r.seconds);
    EXPECT_GT(r.seconds, 1.0);
    EXPECT_NEAR(1000, r.frequency, 10);
    EXPECT_NEAR(-12 - 3.01, r.level, c.levelTolerance);
}

// GStreamer's audiotestsrc, encoded and sent as RTP to our channel, played out by it.
TEST_P(GStreamerSends, WeDecodeGStreamersStream)
{
    const InteropCase& c = GetParam();
    Engine e;
    int port = 0, farPort = 0;
    const int ch = ReceivingChannel(e, port, farPort);
    const int gstRate = c.codec.plfreq;
    std::ostringstream pipeline;
    SendTimes sent;
    pipeline << "audiotestsrc is-live=true freq=" << kToneHz << " volume=0.2512 samplesperbuffer=" << gstRate / 50
             << " num-buffers=150 ! audio/x-raw,format=S16LE,channels=1,rate=" << gstRate << " ! " << c.encodeAndPay
             << " ! " << SinkTo(port, sent, farPort);
    const std::vector<std::string> args = Words("/usr/bin/gst-launch-1.0", "-q " + pipeline.str());
    peertest::Process gst;
    ASSERT_TRUE(gst.Start(args, m_dir + "/gst.log"));
    webrtc::CallStatistics stats;
    const ToneReading r = HearGStreamer(e, ch, gst, sent, c.rate, m_dir, stats);
    ExpectSeamless(c.name, r);
    EXPECT_NEAR(kToneHz, r.frequency, 10);
    EXPECT_NEAR(-12 - 3.01, r.level, c.levelTolerance);
    EXPECT_EQ(150, stats.packetsReceived);
    EXPECT_EQ(0u, stats.cumulativeLost);
}

auto CaseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Codecs, GStreamerInterop, ::testing::ValuesIn(kCases), CaseName);
// GStreamer has no G.729 encoder: that direction is shown between two of our channels.
INSTANTIATE_TEST_SUITE_P(Codecs, GStreamerSends, ::testing::ValuesIn(kCases, kCases + 3), CaseName);

// SRTP between a channel and GStreamer, one suite each way, with the first choice of the audio
// settings' table (unencrypted SRTCP): GStreamer's srtpdec decodes our tone, and our channel plays
// out what srtpenc protected.
const Utils::etCryptoSuite kSuite80 = Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
const Utils::etCryptoSuite kSuite32 = Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32;
const int kUnencryptedSrtcp = Utils::CRYPTO_SESSION_UNENCRYPTED_SRTCP;

std::vector<unsigned char> SrtpKey()
{
    std::vector<unsigned char> key(rtpxpeer::kKey, rtpxpeer::kKey + 16);
    key.insert(key.end(), rtpxpeer::kSalt, rtpxpeer::kSalt + 14);
    return key;
}

class SrtpChannelGStreamer : public GStreamerInterop {
protected:
    SrtpChannelGStreamer() { m_srtp = webrtc::VoEEncryption::GetInterface(m_engine.engine); }
    ~SrtpChannelGStreamer() override { m_srtp->Release(); }
    Engine m_engine;
    webrtc::VoEEncryption* m_srtp = nullptr;
};

TEST_F(SrtpChannelGStreamer, SrtpdecDecodesOurTone)
{
    Engine& e = m_engine;
    int port = 0;
    const int ch = e.Channel(port);
    const auto key = SrtpKey();
    ASSERT_EQ(0, m_srtp->EnableSRTPSend(ch, kSuite80, kUnencryptedSrtcp, key.data(), 30));
    // srtpdec must be told the sender's SSRC, which the channel draws at random: our packets go
    // to a socket of the test first, which learns it and passes them on once GStreamer listens.
    UdpSocket tap;
    ASSERT_EQ(0, e.base->SetSendDestination(ch, tap.port, "127.0.0.1"));
    ASSERT_EQ(0, e.base->StartSend(ch));
    Tone tone(1000, -12, 8000);
    std::vector<int16_t> frame(80);
    uint8_t datagram[2048];
    auto step = [&](const std::function<void(const uint8_t*, size_t)>& pass) {
        tone.Next(frame.data(), frame.size());
        webrtc::external::PushFrame(e.engine, ch, frame.data(), frame.size(), 8000);
        ssize_t n;
        while ((n = recv(tap.fd, datagram, sizeof datagram, MSG_DONTWAIT)) > 0)
            pass(datagram, static_cast<size_t>(n));
    };
    uint32_t ssrc = 0;
    bool seen = false;
    Paced(10, [&](int) {
        step([&](const uint8_t* p, size_t n) {
            webrtc::RtpPacket rtp; // the header is in the clear
            if (!seen && rtp.Parse(p, n)) {
                seen = true;
                ssrc = rtp.Ssrc();
            }
        });
    });
    ASSERT_TRUE(seen);
    const int gstPort = peertest::FreePort(SOCK_DGRAM);
    const std::string wav = m_dir + "/from-us.wav";
    const int packets = 75;
    std::ostringstream pipeline;
    pipeline << "udpsrc port=" << gstPort << " num-buffers=" << packets
             << " caps=application/x-srtp,media=(string)audio,clock-rate=(int)8000,encoding-name=(string)PCMU,"
             << "payload=(int)0,ssrc=(uint)" << ssrc << ",srtp-key=(buffer)" << rtpxpeer::Hex(key)
             << ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80,srtcp-cipher=(string)null,"
             << "srtcp-auth=(string)hmac-sha1-80,roc=(uint)0"
             << " ! srtpdec ! rtppcmudepay ! mulawdec ! audioconvert ! audio/x-raw,format=S16LE,channels=1"
             << " ! wavenc ! filesink location=" << wav;
    peertest::Process gst;
    ASSERT_TRUE(gst.Start(Words("/usr/bin/gst-launch-1.0", "-q " + pipeline.str()), m_dir + "/gst.log"));
    ASSERT_TRUE(WaitBound(gstPort)) << peertest::ReadFile(m_dir + "/gst.log");
    Paced(packets * 2 + 100, [&](int) { step([&](const uint8_t* p, size_t n) { tap.SendTo(gstPort, p, n); }); });
    ASSERT_EQ(0, gst.Wait(10000)) << peertest::ReadFile(m_dir + "/gst.log");
    const ToneReading r = Measure(wav, 0.3);
    std::printf("SRTP from us: %.2f Hz, %.2f dBFS over %.2f s\n", r.frequency, r.level, r.seconds);
    EXPECT_GT(r.seconds, 1.0);
    EXPECT_NEAR(1000, r.frequency, 10);
    EXPECT_NEAR(-12 - 3.01, r.level, 1);
}

TEST_F(SrtpChannelGStreamer, WePlayOutWhatSrtpencProtected)
{
    Engine& e = m_engine;
    int port = 0;
    const int ch = e.Channel(port);
    const auto key = SrtpKey();
    ASSERT_EQ(0, m_srtp->EnableSRTPReceive(ch, kSuite32, kUnencryptedSrtcp, key.data(), 30));
    const int farPort = peertest::FreePort(SOCK_DGRAM);
    ASSERT_EQ(0, e.base->SetSendDestination(ch, farPort, "127.0.0.1"));
    ASSERT_EQ(0, e.base->StartReceive(ch));
    ASSERT_EQ(0, e.base->StartPlayout(ch));
    std::ostringstream pipeline;
    SendTimes sent;
    pipeline << "audiotestsrc is-live=true freq=" << kToneHz << " volume=0.2512 samplesperbuffer=160 num-buffers=150"
             << " ! audio/x-raw,format=S16LE,channels=1,rate=8000 ! mulawenc ! rtppcmupay ! e.rtp_sink_0"
             << " srtpenc name=e key=" << rtpxpeer::Hex(key)
             << " rtp-cipher=aes-128-icm rtp-auth=hmac-sha1-32 rtcp-cipher=null rtcp-auth=hmac-sha1-80"
             << " e.rtp_src_0 ! " << SinkTo(port, sent, farPort);
    peertest::Process gst;
    ASSERT_TRUE(gst.Start(Words("/usr/bin/gst-launch-1.0", "-q " + pipeline.str()), m_dir + "/gst.log"));
    webrtc::CallStatistics stats;
    const ToneReading r = HearGStreamer(e, ch, gst, sent, 8000, m_dir, stats);
    ExpectSeamless("SRTP", r);
    EXPECT_NEAR(kToneHz, r.frequency, 10);
    EXPECT_NEAR(-12 - 3.01, r.level, 1);
    EXPECT_EQ(150, stats.packetsReceived);
    webrtc::external::DroppedPacketCounts dropped;
    ASSERT_EQ(0, webrtc::external::GetDroppedPackets(e.engine, ch, dropped));
    EXPECT_EQ(0u, dropped.unauthenticated + dropped.replayed + dropped.malformed);
}

} // namespace
