// Our channels against GStreamer on 127.0.0.1: our RTP decoded by GStreamer pipelines into WAV
// files, GStreamer's audiotestsrc sent to our channels; the tone measured by measure_tone.py.
#include "PeerSupport.h"
#include "PeerUtil.h"

#include "external/mediaengine/RtpPacket.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

using namespace metest;

namespace {

const std::string kScript = std::string(ORSAVEL_TEST_DIR) + "/measure_tone.py";

struct ToneReading {
    double frequency = 0;
    double level = -200;
    double seconds = 0;
};

// Runs the measuring script on a WAV file.
ToneReading Measure(const std::string& wav, double skipSeconds)
{
    const std::string out = wav + ".measure";
    peertest::Process p;
    EXPECT_TRUE(p.Start({"/usr/bin/python3", kScript, wav, std::to_string(skipSeconds)}, out));
    EXPECT_EQ(0, p.Wait(30000)) << peertest::ReadFile(out);
    ToneReading r;
    std::istringstream(peertest::ReadFile(out)) >> r.frequency >> r.level >> r.seconds;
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
// heard, from its first sound on, measured.
ToneReading HearGStreamer(Engine& e, int ch, peertest::Process& gst, int rate, const std::string& dir,
                          webrtc::CallStatistics& stats)
{
    std::vector<int16_t> frame(rate / 100), heard;
    // Played out until GStreamer has sent its three seconds and the buffer is drained (a first
    // start of GStreamer on a machine may take seconds while it builds its plugin registry).
    for (int chunk = 0; chunk < 30; ++chunk) {
        Paced(50, [&](int) {
            EXPECT_EQ(0, webrtc::external::PullFrame(e.engine, ch, frame.data(), frame.size(), rate));
            heard.insert(heard.end(), frame.begin(), frame.end());
        });
        EXPECT_EQ(0, e.rtp->GetRTCPStatistics(ch, stats));
        if (stats.packetsReceived >= 150 && !gst.Running())
            break;
    }
    EXPECT_EQ(0, gst.Wait(5000)) << peertest::ReadFile(dir + "/gst.log");
    size_t start = 0;
    while (start < heard.size() && std::abs(heard[start]) < 1000)
        ++start;
    if (start + rate * 1.5 >= heard.size()) {
        ADD_FAILURE() << "too little audio arrived";
        return {};
    }
    heard.erase(heard.begin(), heard.begin() + start);
    heard.resize(static_cast<size_t>(rate * 1.5));
    const std::string wav = dir + "/to-us.wav";
    WriteWav(wav, heard, rate);
    return Measure(wav, 0.2);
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
    int port = 0;
    const int ch = ReceivingChannel(e, port);
    const int gstRate = c.codec.plfreq;
    std::ostringstream pipeline;
    pipeline << "audiotestsrc is-live=true freq=1000 volume=0.2512 samplesperbuffer=" << gstRate / 50
             << " num-buffers=150 ! audio/x-raw,format=S16LE,channels=1,rate=" << gstRate << " ! " << c.encodeAndPay
             << " ! udpsink host=127.0.0.1 port=" << port;
    const std::vector<std::string> args = Words("/usr/bin/gst-launch-1.0", "-q " + pipeline.str());
    peertest::Process gst;
    ASSERT_TRUE(gst.Start(args, m_dir + "/gst.log"));
    webrtc::CallStatistics stats;
    const ToneReading r = HearGStreamer(e, ch, gst, c.rate, m_dir, stats);
    std::printf("%s to us: %.2f Hz, %.2f dBFS\n", c.name, r.frequency, r.level);
    EXPECT_NEAR(1000, r.frequency, 10);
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
    ASSERT_EQ(0, e.base->SetSendDestination(ch, peertest::FreePort(SOCK_DGRAM), "127.0.0.1"));
    ASSERT_EQ(0, e.base->StartReceive(ch));
    ASSERT_EQ(0, e.base->StartPlayout(ch));
    std::ostringstream pipeline;
    pipeline << "audiotestsrc is-live=true freq=1000 volume=0.2512 samplesperbuffer=160 num-buffers=150"
             << " ! audio/x-raw,format=S16LE,channels=1,rate=8000 ! mulawenc ! rtppcmupay ! e.rtp_sink_0"
             << " srtpenc name=e key=" << rtpxpeer::Hex(key)
             << " rtp-cipher=aes-128-icm rtp-auth=hmac-sha1-32 rtcp-cipher=null rtcp-auth=hmac-sha1-80"
             << " e.rtp_src_0 ! udpsink host=127.0.0.1 port=" << port;
    peertest::Process gst;
    ASSERT_TRUE(gst.Start(Words("/usr/bin/gst-launch-1.0", "-q " + pipeline.str()), m_dir + "/gst.log"));
    webrtc::CallStatistics stats;
    const ToneReading r = HearGStreamer(e, ch, gst, 8000, m_dir, stats);
    std::printf("SRTP to us: %.2f Hz, %.2f dBFS\n", r.frequency, r.level);
    EXPECT_NEAR(1000, r.frequency, 10);
    EXPECT_NEAR(-12 - 3.01, r.level, 1);
    EXPECT_EQ(150, stats.packetsReceived);
    webrtc::external::DroppedPacketCounts dropped;
    ASSERT_EQ(0, webrtc::external::GetDroppedPackets(e.engine, ch, dropped));
    EXPECT_EQ(0u, dropped.unauthenticated + dropped.replayed + dropped.malformed);
}

} // namespace
