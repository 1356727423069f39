// The engine audio adaptor on a WAV device hearing GStreamer's srtpenc over 127.0.0.1: a tone
// protected with the negotiated key is played; one protected with another key is never played and
// every packet of it is counted as dropped.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include "../../mediaengine/AudioTestSupport.h"
#include "../../mediaengine/peers/PeerSupport.h"
#include "../../mediaengine/peers/PeerUtil.h"
#include "../../runtime/RuntimeTestSupport.h"
#include "core/media/CapabilityCfg.h"
#include "core/media/CryptoParam.h"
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

        std::vector<uint8_t> key(rtpxpeer::kKey, rtpxpeer::kKey + 16);
        key.insert(key.end(), rtpxpeer::kSalt, rtpxpeer::kSalt + 14);
        peertest::Process gst;
        ASSERT_TRUE(gst.Start({"/usr/bin/gst-launch-1.0", "audiotestsrc", "is-live=true", "samplesperbuffer=160", "freq=1000", "volume=0.25",
                               "!", "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!", "rtppcmupay", "pt=0", "!",
                               "e.rtp_sink_0", "srtpenc", "name=e", "key=" + rtpxpeer::Hex(key),
                               "rtp-cipher=aes-128-icm", "rtp-auth=hmac-sha1-80", "e.rtp_src_0", "!", "udpsink",
                               "host=127.0.0.1", "port=" + std::to_string(port)},
                              dir.Path() + "/srtpenc.log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        webrtc::external::DroppedPacketCounts dropped, later;
        const int channel = adaptor->GetVoIPSession(1)->GetChannel();
        webrtc::external::GetDroppedPackets(adaptor->GetVoiceEngine(), channel, dropped);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        webrtc::external::GetDroppedPackets(adaptor->GetVoiceEngine(), channel, later);
        gst.Stop();
        EXPECT_EQ(0, adaptor->EndSession(session, false));
        adaptor.reset(); // the recording is complete once the device has closed

        const std::vector<int16_t> pcm = metest::LoadWav(output);
        ASSERT_GE(pcm.size(), static_cast<size_t>(3 * kSrtpRate));
        // From 2 s to 3 s: the far end (slow to start on a busy machine) has run for a while and
        // not yet stopped.
        const std::vector<int16_t> tail(pcm.begin() + 2 * kSrtpRate, pcm.begin() + 3 * kSrtpRate);
        if (c.sameKey) {
            EXPECT_EQ(0u, later.unauthenticated);
            EXPECT_NEAR(1000, metest::Frequency(tail, kSrtpRate), 10);
            EXPECT_GT(metest::ToneShare(tail.data(), tail.size(), 1000, kSrtpRate), 0.9);
        } else {
            EXPECT_GT(dropped.unauthenticated, 0u);
            EXPECT_GT(later.unauthenticated, dropped.unauthenticated + 10); // 25 packets a half second
            EXPECT_LT(metest::LevelDb(tail), -50);
        }
    }
}

} // namespace
