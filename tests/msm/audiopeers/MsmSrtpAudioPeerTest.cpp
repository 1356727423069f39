// Audio under SDES with a real far end: the SRTP peer tests' core (signalling control over TLS
// through Kamailio, the session layer and the media manager) with the engine audio adaptor on WAV
// files, against baresip that sends a tone and records what it decodes. Each side hears the other
// only if both decrypt; tshark sees the suite's tag on every packet.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../mediaengine/AudioTestSupport.h"
#include "../../mediaengine/peers/PeerSupport.h"
#include "../../peers/Sipp.h"
#include "../peers/SrtpCallFixture.h"
#include "external/mediaengine/ExternalMedia.h"
#include "useragent/SoundAdaptor/WebRTCAudioAdaptor.h"

namespace {

using namespace srtppeer;

constexpr int kOurRate = 16000, kBobRate = 8000;
constexpr double kOurTone = 600, kBobTone = 1000, kToneDb = -12;

class MsmSrtpAudioPeerTest : public MsmSrtpPeerTest {
protected:
    MsmSrtpAudioPeerTest() { kamailioConfig = "../peers/srtp-kamailio.cfg"; }

    Media::IBaseAudioAdaptor* MakeAdaptor() override
    {
        ourRecording = files.Path() + "/ours-out.wav";
        bobTone = files.Path() + "/bob-in.wav";
        const std::string ourTone = files.Path() + "/ours-in.wav";
        // Long enough for every call of a test: the file device reads it only while sending.
        metest::SaveWav(ourTone, metest::ToneSamples(kOurTone, kToneDb, kOurRate, 4000), kOurRate);
        metest::SaveWav(bobTone, metest::ToneSamples(kBobTone, kToneDb, kBobRate, 1500), kBobRate);
        return new CWebRTCAudioAdaptor([in = ourTone, out = ourRecording](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kWavFile, in.c_str(), out.c_str());
        });
    }
    void MediaInitialized() override
    {
        media->GetAudioManager()->SetLocalIPAddress(L"127.0.0.1");
        media->GetAudioManager()->SetMediaPortRange(Utils::CPortRange(40000, 49998));
    }

    // The tone in the last whole second but half a second of a recording (of at least three: the
    // start may hold the set-up, the end the hang-up), at its sender's level within the G.711
    // tolerance (a sine's RMS lies 3 dB under its peak).
    static void ExpectTone(const std::string& path, int rate, double hz)
    {
        const std::vector<int16_t> pcm = metest::LoadWav(path);
        ASSERT_GE(pcm.size(), static_cast<size_t>(3 * rate)) << path;
        const auto end = pcm.end() - rate / 2;
        const std::vector<int16_t> slice(end - rate, end);
        EXPECT_NEAR(hz, metest::Frequency(slice, rate), hz * 0.01) << path;
        EXPECT_GT(metest::ToneShare(slice.data(), slice.size(), hz, rate), 0.9) << path;
        EXPECT_NEAR(kToneDb - 3, metest::LevelDb(slice), 1.0) << path;
    }

    metest::TempDir files;
    std::string ourRecording, bobTone;
};

// Calls both ways with baresip's mandatory and best-effort SRTP and each suite: the call runs on
// RTP/SAVP with the configured suite, and each side's recording holds the other's tone. (baresip
// offers the 80-bit tag only, so calls from it take that suite.)
TEST_F(MsmSrtpAudioPeerTest, EncryptedCallsCarryEachSidesTone)
{
    struct Row {
        const char* name;
        bool weCall;
        const char* mediaenc;
        const wchar_t* choices;
        const char* suite;
    } rows[] = {
        {"to baresip, mandatory, 80-bit tag", true, "srtp-mand", L"1", "AES_CM_128_HMAC_SHA1_80"},
        {"to baresip, best effort, 32-bit tag", true, "srtp", L"2", "AES_CM_128_HMAC_SHA1_32"},
        {"from baresip, mandatory, 80-bit tag", false, "srtp-mand", L"1", "AES_CM_128_HMAC_SHA1_80"},
    };
    int requestId = 5600;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Encryption(row.choices);
        Baresip baresip;
        ASSERT_TRUE(baresip.Start(kamailio, row.mediaenc, bobTone)) << baresip.Log() << kamailio.Log();
        const int from = Mark();
        if (row.weCall)
            ASSERT_GE(CallBob(++requestId), 0);
        else
            baresip.Command("/dial sip:alice@127.0.0.1:" + std::to_string(kamailio.tlsPort));
        const int established = WaitFor<Msg::CEstablishedEvent>(from);
        ASSERT_GE(established, 0) << kamailio.Log() << baresip.Log();
        Sdp offer, answer;
        ASSERT_TRUE(WaitOfferAndAnswer(kamailio, offer, answer)) << kamailio.Log();
        EXPECT_EQ(answer.proto, "RTP/SAVP");
        ASSERT_EQ(answer.crypto.size(), 1u);
        EXPECT_EQ(answer.crypto[0].suite, row.suite);
        // Every RTP packet on our port, either way, carries 20 ms of G.711 and the suite's tag.
        const int ourPort = row.weCall ? offer.port : answer.port;
        metest::Capture capture(files.Path(), "udp port " + std::to_string(ourPort), 2);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        End(At<Msg::CEstablishedEvent>(established).connectionId, established);
        const size_t tag = std::string(row.suite).ends_with("_80") ? 10 : 4;
        // tshark's own notes share the output: only lines of two numbers are packets.
        const std::string read = capture.Read(files.Path(), {"-T", "fields", "-e", "udp.srcport", "-e", "udp.length"});
        std::istringstream lines(read);
        int sent = 0, received = 0;
        for (std::string line; std::getline(lines, line);) {
            int source = 0, length = 0;
            if (std::sscanf(line.c_str(), "%d %d", &source, &length) != 2)
                continue;
            (source == ourPort ? sent : received) += 1;
            EXPECT_EQ(static_cast<size_t>(length), 8 + 12 + 160 + tag) << "from port " << source;
        }
        EXPECT_GT(sent, 50) << read;
        EXPECT_GT(received, 50) << read;
        // Our recording closes once no call plays; baresip's once it stops.
        baresip.process.Stop();
        const std::string heardByBob = baresip.Recording("dec.wav");
        ASSERT_FALSE(heardByBob.empty()) << baresip.Log();
        ExpectTone(heardByBob, kBobRate, kOurTone);
        ExpectTone(ourRecording, kOurRate, kBobTone);
        if (HasFailure())
            FAIL() << baresip.Log();
    }
}

// An offer that names RTP/SAVP with only a suite we do not take (AES-256, or a tag length not
// configured), or with no crypto at all, is refused with 488 and starts no media; the refusal leaves
// the line ready for the next call.
TEST_F(MsmSrtpAudioPeerTest, OfferWithoutAcceptableCryptoIsRefusedWith488)
{
    if (!peertest::Sipp::Installed())
        GTEST_SKIP() << "sipp is not installed";
    Encryption(L"1,2");
    struct Row {
        const char* name;
        const char* crypto;
    } rows[] = {
        {"AES-256 only", "a=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:"
                         "d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj+m8mQgVhAHaMgGQYEVkXAg==\n"},
        {"no crypto", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string scenario = files.Path() + "/uac-savp.xml";
        std::ofstream(scenario) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="secure offer">
  <send retrans="500">
    <![CDATA[
INVITE sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:alice@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:carol@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=carol 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [media_ip]
t=0 0
m=audio [media_port] RTP/SAVP 0
a=rtpmap:0 PCMU/8000
)" << row.crypto << R"(
]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="488"/>
  <send>
    <![CDATA[
ACK sip:alice@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:carol@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]>
  </send>
</scenario>
)";
        const int from = Mark();
        peertest::Sipp carol;
        carol.calls = 1;
        ASSERT_TRUE(carol.Start({"-sf", scenario, "127.0.0.1:" + std::to_string(kamailio.port)}));
        EXPECT_EQ(carol.Wait(10000), 0) << carol.Log() << kamailio.Log();
        world->Settle();
        EXPECT_LT(WaitFor<Msg::CEstablishedEvent>(from, std::chrono::milliseconds(100)), 0);
        EXPECT_EQ(world->msm->GetSessionList().GetNumBasicCallSessions(), 0);
        // No channel ever played: the device never opened our recording.
        EXPECT_FALSE(std::filesystem::exists(ourRecording));
    }

    // baresip's own offer, with the 80-bit tag only, where we take the 32-bit one alone.
    Encryption(L"2");
    {
        Baresip caller;
        ASSERT_TRUE(caller.Start(kamailio, "srtp-mand", bobTone)) << caller.Log() << kamailio.Log();
        const int from = Mark();
        caller.Command("/dial sip:alice@127.0.0.1:" + std::to_string(kamailio.tlsPort));
        bool refused = false;
        for (int i = 0; i < 100 && !refused; ++i) {
            refused = caller.Log().find("488 Not Acceptable Here") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(refused) << caller.Log() << kamailio.Log();
        world->Settle();
        EXPECT_LT(WaitFor<Msg::CEstablishedEvent>(from, std::chrono::milliseconds(100)), 0);
        EXPECT_FALSE(std::filesystem::exists(ourRecording));
    }

    // The line still takes an encrypted call, which carries audio.
    Encryption(L"1,2");
    Baresip baresip;
    ASSERT_TRUE(baresip.Start(kamailio, "srtp-mand", bobTone)) << baresip.Log() << kamailio.Log();
    const int from = Mark();
    baresip.Command("/dial sip:alice@127.0.0.1:" + std::to_string(kamailio.tlsPort));
    const int established = WaitFor<Msg::CEstablishedEvent>(from);
    ASSERT_GE(established, 0) << kamailio.Log() << baresip.Log();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    End(At<Msg::CEstablishedEvent>(established).connectionId, established);
    ExpectTone(ourRecording, kOurRate, kBobTone);
}

} // namespace
