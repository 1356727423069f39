// The engine audio adaptor on a WAV device hearing GStreamer's srtpenc over 127.0.0.1: a tone
// protected with the negotiated key is played; one protected with another key is never played and
// every packet of it is counted as dropped.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "../../mediaengine/AudioTestSupport.h"
#include "../../mediaengine/peers/PeerSupport.h"
#include "../../mediaengine/peers/PeerUtil.h"
#include "../../runtime/RuntimeTestSupport.h"
#include "core/media/CapabilityCfg.h"
#include "core/media/CryptoParam.h"
#include "external/mediaengine/ExternalMedia.h"
#include "external/mediaengine/VoiceEngine.h"
#include "useragent/SoundAdaptor/WebRTCAudioAdaptor.h"

namespace {

constexpr int kSrtpRate = 16000;

Utils::CCapabilityCfg Keyed(const uint8_t* key, const uint8_t* salt)
{
    Utils::CCapabilityCfg config;
    config.SetIndex(1);
    config.SetMediaProtocol(Utils::MEDIA_PROTOCOL_RTP_SAVP);
    config.AddCryptoParam(Utils::CCryptoParam(Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, Utils::KEY_METHOD_INLINE,
                                              key, salt, 0, 0, 0, 0, 1, 1));
    return config;
}

struct Case {
    const char* name;
    bool sameKey;
};

TEST(AdaptorGstSrtp, HearsTheFarEndOnlyWithTheNegotiatedKey)
{
    RuntimeTest::CConfigHome config;
    ASSERT_TRUE(config.ok);
    for (const Case& c : {Case{"negotiated key", true}, Case{"another key", false}}) {
        SCOPED_TRACE(c.name);
        metest::TempDir dir;
        const std::string output = dir.Path() + "/heard.wav";
        auto adaptor = std::make_unique<CWebRTCAudioAdaptor>([&](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kWavFile, nullptr,
                                             output.c_str());
        });
        adaptor->SetLocalIPAddress(L"127.0.0.1");
        const int base = peertest::FreePort(SOCK_DGRAM) & ~1;
        adaptor->SetMediaPortRange(Utils::CPortRange(static_cast<unsigned short>(base), static_cast<unsigned short>(base + 40)));
        ASSERT_EQ(0, adaptor->Initialize());
        Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
        session.SetMediaResourceId(1);
        ASSERT_EQ(0, adaptor->CreateSession(session));
        const int port = session.GetAudioConnection()->GetLocalAddress().GetPort();

        // The far end sends from a port of its own; we send our (unheard) audio to a socket.
        metest::UdpSocket ourAudio;
        Utils::CAudioConnection* audio = session.GetAudioConnection();
        for (bool farEnd : {true, false})
            audio->AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1), farEnd);
        audio->SetRemoteAddress(Utils::CTransportAddress(L"127.0.0.1", static_cast<unsigned short>(ourAudio.Port())));
        audio->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_SAVP);
        uint8_t other[16];
        std::fill(std::begin(other), std::end(other), 0x5a);
        audio->GetLocalCapabilities().AddSRTPCapCfg(Keyed(c.sameKey ? rtpxpeer::kKey : other, rtpxpeer::kSalt));
        audio->GetFarEndCapabilities().AddSRTPCapCfg(Keyed(other, rtpxpeer::kSalt));
        ASSERT_EQ(0, adaptor->StartSession(session));
        // The recording runs from here, in real time.
        const auto recordingStart = std::chrono::steady_clock::now();

        std::vector<uint8_t> key(rtpxpeer::kKey, rtpxpeer::kKey + 16);
        key.insert(key.end(), rtpxpeer::kSalt, rtpxpeer::kSalt + 14);
        peertest::Process gst;
        ASSERT_TRUE(gst.Start({"/usr/bin/gst-launch-1.0", "audiotestsrc", "is-live=true", "samplesperbuffer=160", "freq=1000", "volume=0.25",
                               "!", "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!", "rtppcmupay", "pt=0", "!",
                               "e.rtp_sink_0", "srtpenc", "name=e", "key=" + rtpxpeer::Hex(key),
                               "rtp-cipher=aes-128-icm", "rtp-auth=hmac-sha1-80", "e.rtp_src_0", "!", "udpsink",
                               "host=127.0.0.1", "port=" + std::to_string(port)},
                              dir.Path() + "/srtpenc.log"));
        // Timed from the far end's first packet, which a busy machine may take seconds to send:
        // authenticated ones are received, the others dropped as unauthenticated.
        const int channel = adaptor->GetVoIPSession(1)->GetChannel();
        webrtc::VoERTP_RTCP* rtp = webrtc::VoERTP_RTCP::GetInterface(adaptor->GetVoiceEngine());
        ASSERT_NE(rtp, nullptr);
        auto arrived = [&] {
            webrtc::CallStatistics stats{};
            webrtc::external::DroppedPacketCounts counts;
            rtp->GetRTCPStatistics(channel, stats);
            webrtc::external::GetDroppedPackets(adaptor->GetVoiceEngine(), channel, counts);
            return static_cast<unsigned int>(stats.packetsReceived) + counts.unauthenticated;
        };
        auto waitFor = [&](unsigned int packets) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (arrived() < packets && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return arrived() >= packets;
        };
        ASSERT_TRUE(waitFor(1)) << peertest::ReadFile(dir.Path() + "/srtpenc.log");
        const double onset = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordingStart).count();
        webrtc::external::DroppedPacketCounts dropped, later;
        webrtc::external::GetDroppedPackets(adaptor->GetVoiceEngine(), channel, dropped);
        // Three seconds of packets (50 a second), while the recording passes the second we check.
        EXPECT_TRUE(waitFor(1 + 150));
        webrtc::external::GetDroppedPackets(adaptor->GetVoiceEngine(), channel, later);
        rtp->Release();
        gst.Stop();
        EXPECT_EQ(0, adaptor->EndSession(session, false));
        adaptor.reset(); // the recording is complete once the device has closed

        const std::vector<int16_t> pcm = metest::LoadWav(output);
        // From half a second to a second and a half after the first packet: the far end has run for
        // a while and not yet stopped.
        const size_t from = static_cast<size_t>((onset + 0.5) * kSrtpRate);
        ASSERT_GE(pcm.size(), from + kSrtpRate);
        const std::vector<int16_t> tail(pcm.begin() + static_cast<std::ptrdiff_t>(from),
                                        pcm.begin() + static_cast<std::ptrdiff_t>(from + kSrtpRate));
        if (c.sameKey) {
            EXPECT_EQ(0u, later.unauthenticated);
            EXPECT_NEAR(1000, metest::Frequency(tail, kSrtpRate), 10);
            EXPECT_GT(metest::ToneShare(tail.data(), tail.size(), 1000, kSrtpRate), 0.9);
        } else {
            EXPECT_GT(dropped.unauthenticated, 0u);
            EXPECT_GE(later.unauthenticated, dropped.unauthenticated + 150);
            EXPECT_LT(metest::LevelDb(tail), -50);
        }
    }
}

} // namespace
