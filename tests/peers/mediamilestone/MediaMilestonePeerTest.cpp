// The media side as a whole against baresip through Kamailio over TLS on 127.0.0.1, driven from bus
// messages alone: the core is the one the endpoint starts, its media layer on WAV files (engine
// audio adaptor, engine video adaptor on its voice engine), calls are placed and answered with requests
// on the bus, each side's recording is measured for the other's tone, each side's decoded pictures
// are counted and tshark checks the wire. A conference runs in the call server's environment, its
// focus played by sipp with GStreamer for the bridge's media.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../mediaengine/AudioTestSupport.h"
#include "../../mediaengine/peers/PeerSupport.h"
#include "../../msm/peers/MessageWaits.h"
#include "../../msm/peers/MsmLineOnKamailio.h"
#include "../../msm/peers/SrtpBaresip.h"
#include "../../support/LogKeeper.h"
#include "../../support/ProfileServerStandIn.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "external/mediaengine/ExternalMedia.h"
#include "external/mediaengine/VideoEngine.h"
#include "external/mediaengine/VideoRender.h"
#include "config/ConfigDataAdaptor.h"
#include "manager/media/MediaManager.h"
#include "useragent/Endpoint/Endpoint.h"
#include "useragent/VideoAdaptor/WebRTCVideoAdaptor.h"

namespace {

using namespace std::chrono_literals;
using srtppeer::Baresip;
using srtppeer::Sdp;

constexpr int kOurRate = 16000, kBobRate = 8000;
constexpr double kOurTone = 600, kBobTone = 1000, kCarolTone = 400, kToneDb = -12;

Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

using TestSupport::CLogKeeper;

std::string NewestRecording(const Baresip& peer);

class MediaMilestonePeerTest : public msmpeer::MessageWaits {
protected:
    void SetUp() override
    {
        if (!peertest::Kamailio::Installed() || !Baresip::Installed() || access("/usr/bin/openssl", X_OK) != 0 ||
            access("/usr/bin/tshark", X_OK) != 0)
            GTEST_SKIP() << "kamailio, baresip, openssl or tshark is not installed";
        CLogKeeper::Get().Clear();
        kamailio.configFile = "../../msm/peers/srtp-kamailio.cfg";
        ASSERT_EQ(srtppeer::StartTlsForBaresip(kamailio, {{"alice", password}, {"bob", "b0b"}, {"carol", "c4rol"}}),
                  "");

        // The media layer as the application builds it, on WAV files in place of the sound card.
        ourRecording = files.Path() + "/ours-out.wav";
        bobTone = files.Path() + "/bob-in.wav";
        const std::string ourTone = files.Path() + "/ours-in.wav";
        metest::SaveWav(ourTone, metest::ToneSamples(kOurTone, kToneDb, kOurRate, 4000), kOurRate);
        // baresip ends its call when its file runs out: a minute outlasts a test on a busy machine.
        metest::SaveWav(bobTone, metest::ToneSamples(kBobTone, kToneDb, kBobRate, 6000), kBobRate);
        const auto tls = TestSupport::CEndpointCore::Tls::FromFolder(kamailio.dir);
        TestSupport::CEndpointCore::Options options;
        // The start-up report hands the audio processing to the engine: the tones are measured at
        // their level, so none of it works on what we send.
        options.intSettings = {{Config::eDiscoverKelvaneEnvironment, 0},
                               {Config::eSipSignalTransportType, eTransportTLS},
                               {Config::eAutoAnswerMode, 0},
                               {Config::eDebugEnabled, 1},
                               {Config::eAudioEnableCallNoiseSupp, 0},
                               {Config::eAudioEnableAGC, 0},
                               {Config::eAudioEnableCallEchoControl, 0}};
        options.textSettings = {{Config::eMediaEncryptionParameters, L"1,2"}};
        options.tls = &tls;
        options.engine = [in = ourTone, out = ourRecording](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kWavFile, in.c_str(), out.c_str());
        };
        world = std::make_unique<msmpeer::CEndpointWorld>(options, false);
        ASSERT_TRUE(world->started) << world->core.failure;
        // The core's logs, its SIP trace and the engine's trace lie in its log folder.
        logDirectory = world->core.home + "/logs/";
        media = CEndpoint::Instance()->GetMediaManager();
        ASSERT_NE(media, nullptr);
        auto* engineVideo = dynamic_cast<Media::CWebRTCVideoAdaptor*>(media->GetVideoManager()->GetVideoAdaptor());
        ASSERT_NE(engineVideo, nullptr);
        // The engine's own trace, at the level of the log, beside the log and the SIP trace.
        Utils::CArray<Utils::CStringW> traced;
        traced.Add(Utils::CStringW(L"TRACE"));
        traced.Add(Utils::CStringW(L"API"));
        engineVideo->SetLogPrefs(Utils::ConvertToUnicode(logDirectory.c_str()), 7, traced);
        static std::mt19937 random(std::random_device{}());
        const int base = 20000 + 2 * static_cast<int>(random() % 10000);
        media->GetAudioManager()->SetLocalIPAddress(L"127.0.0.1");
        media->GetAudioManager()->SetMediaPortRange(
            Utils::CPortRange(static_cast<unsigned short>(base), static_cast<unsigned short>(base + 200)));
        media->GetVideoManager()->SetLocalIPAddress(L"127.0.0.1");
        media->GetVideoManager()->SetMediaPortRange(
            Utils::CPortRange(static_cast<unsigned short>(base + 300), static_cast<unsigned short>(base + 400)));
        world->Controllers({{L"127.0.0.1", kamailio.tlsPort, eTransportTLS}});
        world->Login(L"alice", Utils::ConvertToUnicode(password.c_str()));
        ASSERT_TRUE(world->WaitFor("LoginResponse(0)")) << kamailio.Log();
        ASSERT_TRUE(world->WaitFor("ServiceStatus(3,primary)"));
        world->Settle();
    }
    void TearDown() override
    {
        if (view != nullptr)
            webrtc::external::UnregisterRenderSink(view);
        // The configuration goes with the core: the next test starts without video.
        world.reset();
        // The engine's trace file lies in the core's folder, which went with it.
        webrtc::VideoEngine::SetTraceFile(nullptr);
    }

    // The application's start-up report, on which the audio manager hands the configuration (DTMF
    // as telephone events among it, the configured media ports) to the adaptor.
    void ReportStarted()
    {
        Msg::CStartupStatusEvent startup;
        startup.status = L"started";
        startup.targetId = Msg::eTargetAllManagers;
        world->Post(startup);
        bool configured = false;
        for (int i = 0; i < 200 && !configured; ++i) {
            configured = CLogKeeper::Get().Text().find("SEND_DTMF_TYPE=2") != std::string::npos;
            if (!configured)
                std::this_thread::sleep_for(25ms);
        }
        ASSERT_TRUE(configured) << "the audio manager took the configuration";
    }

    // A call to bob placed from the bus: the session once established, -1 otherwise.
    int CallBob(int requestId) { return PlaceCall(kamailio.tlsPort, requestId, L"bob"); }
    // A call from baresip, rung and answered from the bus: the session once established, -1 otherwise.
    int AnswerBob(const Baresip& bob, int requestId, const wchar_t* mediaType = L"audio")
    {
        const int from = Mark();
        bob.Command("/dial sip:alice@127.0.0.1:" + std::to_string(kamailio.tlsPort));
        const int incoming = WaitFor<Msg::CIncomingSessionEvent>(from, [](const auto&) { return true; });
        if (incoming < 0)
            return -1;
        const int session = At<Msg::CIncomingSessionEvent>(incoming).connectionId;
        Msg::CAcceptSessionRequest accept;
        accept.connectionId = session;
        accept.mediaType = mediaType;
        if (Ask<Msg::CAcceptSessionResponse>(accept, requestId, Msg::eTargetAllManagers) != 0)
            return -1;
        return WaitForSession<Msg::CEstablishedEvent>(from, session) >= 0 ? session : -1;
    }
    void End(int session, int requestId)
    {
        const int from = Mark();
        Msg::CEndSessionRequest end;
        end.connectionId = session;
        EXPECT_EQ(Ask<Msg::CEndSessionResponse>(end, requestId, Msg::eTargetAllManagers), 0);
        EXPECT_GE(WaitForSession<Msg::CSessionEndedEvent>(from, session), 0);
        world->Settle();
    }

    // bob with his tone and carol with hers, both registered, for the transfer tests.
    void StartBobAndCarol(Baresip& bob, Baresip& carol)
    {
        const std::string carolTone = files.Path() + "/carol-in.wav";
        metest::SaveWav(carolTone, metest::ToneSamples(kCarolTone, kToneDb, kBobRate, 6000), kBobRate);
        ASSERT_TRUE(bob.Start(kamailio, "srtp-mand", bobTone)) << bob.Log() << kamailio.Log();
        carol.user = "carol";
        carol.password = "c4rol";
        ASSERT_TRUE(carol.Start(kamailio, "srtp-mand", carolTone)) << carol.Log() << kamailio.Log();
    }
    // Once carol's log shows the call (the text given), each of the two hears the other's tone.
    void ExpectBobAndCarolHearEachOther(Baresip& bob, Baresip& carol, const std::string& established)
    {
        bool seen = false;
        for (int i = 0; i < 200 && !seen; ++i) {
            seen = carol.Log().find(established) != std::string::npos;
            if (!seen)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(seen) << bob.Log() << carol.Log() << kamailio.Log();
        std::this_thread::sleep_for(4s);
        bob.process.Stop();
        carol.process.Stop();
        const std::string heardByCarol = NewestRecording(carol), heardByBob = NewestRecording(bob);
        ASSERT_FALSE(heardByCarol.empty()) << carol.Log();
        ExpectTone(heardByCarol, kBobRate, kBobTone, true);
        ExpectTone(heardByBob, kBobRate, kCarolTone, true);
        if (HasFailure())
            FAIL() << bob.Log() << carol.Log();
    }

    // The tone in one whole second of a recording (of at least three), at its sender's level within
    // the G.711 tolerance (a sine's RMS lies 3 dB under its peak). Our own recording is read in its
    // last second but half a second (its start may hold the set-up, its end the hang-up); baresip's
    // in its second second, as it goes on recording silence until the BYE reaches it.
    static void ExpectTone(const std::string& path, int rate, double hz, bool fromStart)
    {
        const std::vector<int16_t> pcm = metest::LoadWav(path);
        ASSERT_GE(pcm.size(), static_cast<size_t>(3 * rate)) << path;
        const auto begin = fromStart ? pcm.begin() + rate : pcm.end() - rate / 2 - rate;
        const std::vector<int16_t> slice(begin, begin + rate);
        EXPECT_NEAR(hz, metest::Frequency(slice, rate), hz * 0.01) << path;
        EXPECT_GT(metest::ToneShare(slice.data(), slice.size(), hz, rate), 0.9) << path;
        EXPECT_NEAR(kToneDb - 3, metest::LevelDb(slice), 1.0) << path;
    }

    // At level 7 neither the log, the SIP trace nor the engine's trace holds the password, a digest
    // response, an inline key or any key that either side put in an SDP body.
    void ExpectNoSecretsWritten()
    {
        // Every key either side put in an SDP body went through the server.
        std::vector<std::string> keys;
        for (const auto& [what, body] : srtppeer::ForwardedBodies(kamailio.Log()))
            for (const srtppeer::Crypto& c : srtppeer::ParseSdp(body).crypto)
                keys.push_back(c.key);
        ASSERT_FALSE(keys.empty());
        const std::string log = CLogKeeper::Get().Text();
        const std::string trace = TestSupport::SipTraceWithBackups(logDirectory);
        ASSERT_NE(log.find("REGISTER"), std::string::npos) << "the log was written at level 7";
        ASSERT_NE(trace.find("INVITE sip:"), std::string::npos) << "the SIP trace was written";
        ASSERT_TRUE(std::filesystem::exists(logDirectory + "WebRTCAdaptorTrace.txt")) << "the engine's trace was opened";
        const std::string engineTrace = peertest::ReadFile(logDirectory + "WebRTCAdaptorTrace.txt");
        static const std::regex anyResponse(R"re(response="?[0-9a-fA-F]{32})re");
        static const std::regex anyKey(R"re(inline:[A-Za-z0-9+/]{20})re");
        for (const auto& [name, text] : {std::pair<const char*, const std::string&>{"log", log},
                                         {"SIP trace", trace},
                                         {"engine trace", engineTrace}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(text.find(password), std::string::npos) << "the password";
            EXPECT_FALSE(std::regex_search(text, anyResponse)) << "a digest response";
            EXPECT_FALSE(std::regex_search(text, anyKey)) << "an inline key";
            for (const std::string& key : keys) {
                const size_t leak = text.find(key.substr(0, 24));
                EXPECT_EQ(leak, std::string::npos)
                    << "an SRTP key: " << (leak == std::string::npos ? "" : text.substr(leak > 200 ? leak - 200 : 0, 300));
            }
        }
    }

    // The RTP packets on our port either way, read as RTP: (source port, payload bytes) per packet.
    struct Packet {
        int source = 0;
        std::string payload;
    };
    static std::vector<Packet> RtpPackets(metest::Capture& capture, const std::string& dir, int port)
    {
        const std::string read = capture.Read(
            dir, {"-d", "udp.port==" + std::to_string(port) + ",rtp", "-T", "fields", "-e", "udp.srcport", "-e", "rtp.payload"});
        std::vector<Packet> out;
        std::istringstream lines(read);
        for (std::string line; std::getline(lines, line);) {
            char hex[4096] = {0};
            int source = 0;
            // tshark's own notes share the output: only lines of a port and a payload are packets.
            if (std::sscanf(line.c_str(), "%d %4095[0-9a-f:]", &source, hex) != 2)
                continue;
            Packet packet{source, {}};
            for (const char* p = hex; p[0] != 0 && p[1] != 0;) {
                packet.payload += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
                p += 2;
                if (*p == ':')
                    ++p;
            }
            out.push_back(packet);
        }
        return out;
    }
    // The packets on our port over two seconds: (sent by us, received by us).
    std::pair<int, int> Traffic(int ourPort, const std::string& name)
    {
        const std::string dir = files.Path() + "/" + name;
        std::filesystem::create_directories(dir);
        metest::Capture capture(dir, "udp port " + std::to_string(ourPort), 2);
        int sent = 0, received = 0;
        for (const Packet& packet : RtpPackets(capture, dir, ourPort))
            (packet.source == ourPort ? sent : received) += 1;
        return {sent, received};
    }
    // Clear G.711 of a steady tone repeats a few dozen byte values; a cipher's output spreads over
    // most of the 256 in a 170-byte payload.
    static size_t DistinctBytes(const std::string& payload) { return std::set<char>(payload.begin(), payload.end()).size(); }

    std::string password = "Med1a-Milest0ne-Pw";
    peertest::Kamailio kamailio;
    Media::CMediaManager* media = nullptr; // the endpoint's
    metest::TempDir files;
    std::string ourRecording, bobTone, logDirectory;
    // Our remote view: a sink of the engine's render registry, named by its handle.
    std::shared_ptr<webrtc::external::FrameCounterSink> frames;
    void* view = nullptr;
};

// SRTP required, audio only: a call placed to baresip and one from baresip answered, both from the
// bus. Each side's recording holds the other's tone, and every packet on the wire either way is
// SRTP (the 80-bit tag after 20 ms of G.711) whose payload is no clear G.711.
TEST_F(MediaMilestonePeerTest, SrtpRequiredCallsBothWaysCarryTonesAndNoClearAudio)
{
    int requestId = 7000;
    for (bool weCall : {true, false}) {
        SCOPED_TRACE(weCall ? "placed from the bus" : "answered from the bus");
        Baresip bob;
        ASSERT_TRUE(bob.Start(kamailio, "srtp-mand", bobTone)) << bob.Log() << kamailio.Log();
        const int session = weCall ? CallBob(++requestId) : AnswerBob(bob, ++requestId);
        ASSERT_GE(session, 0) << kamailio.Log() << bob.Log();
        Sdp offer, answer;
        ASSERT_TRUE(srtppeer::WaitOfferAndAnswer(kamailio, offer, answer)) << kamailio.Log();
        EXPECT_EQ(answer.proto, "RTP/SAVP");
        ASSERT_EQ(answer.crypto.size(), 1u);
        const int ourPort = weCall ? offer.port : answer.port;
        const std::string captureDir = files.Path() + (weCall ? "/placed" : "/answered");
        std::filesystem::create_directories(captureDir);
        metest::Capture capture(captureDir, "udp port " + std::to_string(ourPort), 2);
        std::this_thread::sleep_for(3s);
        End(session, ++requestId);

        const size_t tag = answer.crypto[0].suite.ends_with("_80") ? 10 : 4;
        int sent = 0, received = 0;
        for (const Packet& packet : RtpPackets(capture, captureDir, ourPort)) {
            (packet.source == ourPort ? sent : received) += 1;
            EXPECT_EQ(packet.payload.size(), 160 + tag) << "from port " << packet.source;
            EXPECT_GT(DistinctBytes(packet.payload), 80u) << "clear audio from port " << packet.source;
        }
        EXPECT_GT(sent, 50);
        EXPECT_GT(received, 50);
        // Our recording closes once no call plays; baresip's once it stops.
        bob.process.Stop();
        const std::string heardByBob = bob.Recording("dec.wav");
        ASSERT_FALSE(heardByBob.empty()) << bob.Log();
        ExpectTone(heardByBob, kBobRate, kOurTone, true);
        ExpectTone(ourRecording, kOurRate, kBobTone, false);
        if (HasFailure())
            FAIL() << bob.Log();
    }
}

// A call placed to baresip from the bus: a digit pressed reaches it as a telephone event; hold stops
// the audio both ways and resume brings it back; logoff. With the log at level 7, the SIP trace and
// the engine's trace on, none holds the password, a digest response or an SRTP key.
TEST_F(MediaMilestonePeerTest, DtmfHoldResumeAndLogoffWithoutSecretsInLogsOrTraces)
{
    ReportStarted();
    Baresip bob;
    ASSERT_TRUE(bob.Start(kamailio, "srtp-mand", bobTone)) << bob.Log() << kamailio.Log();
    const int session = CallBob(7101);
    ASSERT_GE(session, 0) << kamailio.Log() << bob.Log();
    Sdp offer, answer;
    ASSERT_TRUE(srtppeer::WaitOfferAndAnswer(kamailio, offer, answer)) << kamailio.Log();
    const int ourPort = offer.port;

    {
        SCOPED_TRACE("DTMF");
        // The telephone-event payload type of our offer; its packets' headers stay readable under SRTP.
        std::smatch event;
        std::string offerBody;
        for (const auto& [what, body] : srtppeer::ForwardedBodies(kamailio.Log()))
            if (what == "INVITE")
                offerBody = body;
        ASSERT_TRUE(std::regex_search(offerBody, event, std::regex(R"(a=rtpmap:(\d+) telephone-event/8000)")))
            << offerBody;
        const std::string dir = files.Path() + "/dtmf";
        std::filesystem::create_directories(dir);
        metest::Capture capture(dir, "udp src port " + std::to_string(ourPort), 2);
        Msg::CDigitPressedEvent pressed;
        pressed.digit = '5';
        pressed.targetId = Msg::eTargetAllManagers;
        world->Post(pressed);
        std::this_thread::sleep_for(200ms);
        Msg::CDigitReleasedEvent released;
        released.digit = '5';
        released.targetId = Msg::eTargetAllManagers;
        world->Post(released);
        const std::string read = capture.Read(
            dir, {"-d", "udp.port==" + std::to_string(ourPort) + ",rtp", "-T", "fields", "-e", "rtp.p_type"});
        std::istringstream lines(read);
        int events = 0, audio = 0;
        for (std::string line; std::getline(lines, line);)
            if (line == event[1].str())
                ++events;
            else if (line == "0" || line == "8")
                ++audio;
        EXPECT_GE(events, 3) << "telephone events (" << event[1] << ") sent: " << read;
        EXPECT_GT(audio, 30) << "audio goes on around the digit";
    }
    {
        SCOPED_TRACE("hold and resume");
        const auto before = Traffic(ourPort, "before-hold");
        EXPECT_GT(before.first, 50);
        EXPECT_GT(before.second, 50);
        int from = Mark();
        Msg::CHoldSessionRequest hold;
        hold.connectionId = session;
        EXPECT_EQ(Ask<Msg::CHoldSessionResponse>(hold, 7102, Msg::eTargetActiveManager), 0);
        ASSERT_GE(WaitForSession<Msg::CHeldEvent>(from, session), 0) << bob.Log();
        std::this_thread::sleep_for(300ms);
        const auto held = Traffic(ourPort, "held");
        EXPECT_LT(held.first, 3) << "we still send on a held call";
        EXPECT_LT(held.second, 3) << "baresip still sends to a held call";
        from = Mark();
        Msg::CUnholdSessionRequest unhold;
        unhold.connectionId = session;
        EXPECT_EQ(Ask<Msg::CUnholdSessionResponse>(unhold, 7103, Msg::eTargetActiveManager), 0);
        ASSERT_GE(WaitForSession<Msg::CUnheldEvent>(from, session), 0) << bob.Log();
        std::this_thread::sleep_for(300ms);
        const auto resumed = Traffic(ourPort, "resumed");
        EXPECT_GT(resumed.first, 50);
        EXPECT_GT(resumed.second, 50);
    }
    End(session, 7104);

    const int from = Mark();
    Msg::CLogoffRequest logoff;
    logoff.userLogoff = true;
    world->Post(logoff);
    ASSERT_GE(WaitFor<Msg::CLogoffResponse>(from, [](const auto&) { return true; }), 0) << kamailio.Log();
    world->Settle();

    ExpectNoSecretsWritten();
}

// SRTP optional, audio and video: a video call placed to baresip from the bus and one from baresip
// answered from the bus, the camera chosen by name beforehand as the application does and our
// remote view handed over as its window. Video has no SRTP and goes in clear; baresip's best-effort
// SDES meets our optional SRTP in clear too (we offer it as a capability only, and answer its
// best-effort offer in clear). Each side hears the other's tone; baresip decodes our test pattern
// and we show its pictures.
TEST_F(MediaMilestonePeerTest, AudioAndVideoCallsWithSrtpOptionalCarryTonesAndPicturesBothWays)
{
    ASSERT_EQ(Configuration().SetParameter(Config::eEnableVideo, true), 0);
    ASSERT_EQ(Configuration().SetParameter(Config::eUserEnableVideo, true), 0);
    ASSERT_EQ(Configuration().SetParameter(Config::eMediaEncryptionParameters, L"9,1"), 0);
    // The tones are measured at their level: no processing of what we send (noise suppression
    // takes a steady tone away; gain and echo control change its level).
    for (const int processing :
         {Config::eAudioEnableCallNoiseSupp, Config::eAudioEnableAGC, Config::eAudioEnableCallEchoControl})
        ASSERT_EQ(Configuration().SetParameter(processing, 0), 0);
    // The application's start-up report hands the video settings to the video manager.
    ReportStarted();
    Msg::CSetCameraRequest camera;
    camera.cameraName = L"Test pattern";
    ASSERT_EQ(Ask<Msg::CSetCameraResponse>(camera, 7400), 0);
    frames = std::make_shared<webrtc::external::FrameCounterSink>();
    view = webrtc::external::RegisterRenderSink(frames);
    Msg::CSetVideoWindowRequest windows;
    windows.remoteWindow.handle = std::to_wstring(reinterpret_cast<uintptr_t>(view)).c_str();
    ASSERT_EQ(Ask<Msg::CSetVideoWindowResponse>(windows, 7401, Msg::eTargetAllManagers), 0);

    int requestId = 7410;
    for (const bool weCall : {true, false}) {
        SCOPED_TRACE(weCall ? "placed from the bus" : "answered from the bus");
        Baresip bob;
        bob.video = true;
        ASSERT_TRUE(bob.Start(kamailio, "srtp", bobTone)) << bob.Log() << kamailio.Log();
        const unsigned int shown = frames->Frames();
        const int session =
            weCall ? PlaceCall(kamailio.tlsPort, ++requestId, L"bob", L"video") : AnswerBob(bob, ++requestId, L"video");
        ASSERT_GE(session, 0) << kamailio.Log() << bob.Log();
        Sdp offer, answer;
        ASSERT_TRUE(srtppeer::WaitOfferAndAnswer(kamailio, offer, answer)) << kamailio.Log();
        EXPECT_EQ(offer.proto, "RTP/AVP");
        EXPECT_EQ(answer.proto, "RTP/AVP");
        if (weCall) {
            EXPECT_EQ(offer.transportCapability, "RTP/SAVP");
        } else {
            EXPECT_TRUE(answer.crypto.empty()) << "our answer keeps to clear media";
        }

        // baresip's pictures in our view at the size it sends; ours decoded by baresip both ways
        // (where it called, our first key frame may reach it before it has our answer).
        bool pictures = false;
        for (int i = 0; i < 300 && !pictures; ++i) {
            pictures = frames->Frames() >= shown + 30 &&
                       bob.Log().find("video: receiving with resolution") != std::string::npos;
            if (!pictures)
                std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(pictures) << "we showed " << frames->Frames() - shown << " pictures\n" << bob.Log();
        EXPECT_EQ(frames->LastWidth(), 320u);
        EXPECT_EQ(frames->LastHeight(), 240u);
        // The camera is the one chosen by name.
        const int asked = Mark();
        Msg::CGetVideoCameraInfoRequest info;
        info.requestId = ++requestId;
        info.targetId = Msg::eTargetAllManagers;
        world->Post(info);
        const int told = WaitFor<Msg::CGetVideoCameraInfoResponse>(asked);
        ASSERT_GE(told, 0);
        EXPECT_EQ(At<Msg::CGetVideoCameraInfoResponse>(told).selectedCamera, Utils::CStringW(L"Test pattern"));
        // At least three seconds of the call for the tones, and until baresip's status line (which
        // it renews every few seconds) shows the rate at which it decodes our pictures.
        static const std::regex rate(R"(efps=[0-9.]+/([0-9.]+))");
        const auto decodedRate = [&bob] {
            const std::string log = bob.Log();
            double last = 0;
            for (auto it = std::sregex_iterator(log.begin(), log.end(), rate); it != std::sregex_iterator(); ++it)
                last = std::stod((*it)[1]);
            return last;
        };
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < 300 && (std::chrono::steady_clock::now() - started < 3s || decodedRate() == 0);
             ++i)
            std::this_thread::sleep_for(50ms);
        const double rateSeen = decodedRate();
        End(session, ++requestId);
        bob.process.Stop();

        const std::string bobLog = bob.Log();
        std::smatch size;
        ASSERT_TRUE(std::regex_search(bobLog, size, std::regex(R"(video: receiving with resolution (\d+) x (\d+))")));
        EXPECT_GT(std::stoi(size[1]), 0);
        EXPECT_GT(rateSeen, 5.0) << "pictures baresip decoded per second";

        const std::string heardByBob = bob.Recording("dec.wav");
        ASSERT_FALSE(heardByBob.empty()) << bobLog;
        ExpectTone(heardByBob, kBobRate, kOurTone, true);
        ExpectTone(ourRecording, kOurRate, kBobTone, false);
        if (HasFailure())
            FAIL() << bobLog;
    }
    ExpectNoSecretsWritten();
    EXPECT_NE(peertest::ReadFile(logDirectory + "WebRTCAdaptorTrace.txt").find("CreateChannel"), std::string::npos)
        << "the engine traced the video calls";
}

// The newest of baresip's recordings of what it decoded (one per call; the names carry the time).
std::string NewestRecording(const Baresip& peer)
{
    std::string newest;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(peer.dir + "/snd", ec)) {
        const std::string name = entry.path().string();
        if (name.ends_with("dec.wav") && name > newest)
            newest = name;
    }
    return newest;
}

// A call placed to bob is transferred blind to carol from the bus: our call ends, bob calls carol,
// and each of them hears the other's tone over SRTP.
TEST_F(MediaMilestonePeerTest, BlindTransferLeavesBobAndCarolHearingEachOther)
{
    Baresip bob, carol;
    StartBobAndCarol(bob, carol);
    if (HasFatalFailure())
        return;
    const int session = CallBob(7201);
    ASSERT_GE(session, 0) << kamailio.Log() << bob.Log();
    // bob's recordings are named by the second: its call with carol starts in a later one.
    std::this_thread::sleep_for(1500ms);

    const int from = Mark();
    Msg::CTransferSessionRequest transfer;
    transfer.connectionId = session;
    transfer.transferTarget = (L"carol@127.0.0.1:" + std::to_wstring(kamailio.port)).c_str();
    EXPECT_EQ(Ask<Msg::CTransferSessionResponse>(transfer, 7202, Msg::eTargetActiveManager), 0) << bob.Log();
    ASSERT_GE(WaitForSession<Msg::CSessionEndedEvent>(from, session), 0) << bob.Log();
    ExpectBobAndCarolHearEachOther(bob, carol, "Call established");
}

// Bob's call, held, is transferred attended from the bus to carol, reached by a consultation call:
// both our calls end, bob calls carol in place of our call with her, and each hears the other.
TEST_F(MediaMilestonePeerTest, AttendedTransferLeavesBobAndCarolHearingEachOther)
{
    Baresip bob, carol;
    StartBobAndCarol(bob, carol);
    if (HasFatalFailure())
        return;
    const int from = Mark();
    const int first = CallBob(7301);
    ASSERT_GE(first, 0) << kamailio.Log() << bob.Log();
    Msg::CHoldSessionRequest hold;
    hold.connectionId = first;
    EXPECT_EQ(Ask<Msg::CHoldSessionResponse>(hold, 7302, Msg::eTargetActiveManager), 0);
    ASSERT_GE(WaitForSession<Msg::CHeldEvent>(from, first), 0) << bob.Log();
    const int consultation = PlaceCall(kamailio.tlsPort, 7303, L"carol");
    ASSERT_GE(consultation, 0) << carol.Log();
    // bob's and carol's recordings are named by the second: their call starts in a later one.
    std::this_thread::sleep_for(1500ms);

    Msg::CTransferSessionRequest transfer;
    transfer.connectionId = first;
    transfer.transferTargetConnectionId = consultation;
    transfer.hasTransferTargetConnectionId = true;
    EXPECT_EQ(Ask<Msg::CTransferSessionResponse>(transfer, 7304, Msg::eTargetActiveManager), 0) << bob.Log();
    ASSERT_GE(WaitForSession<Msg::CSessionEndedEvent>(from, first), 0) << bob.Log();
    ASSERT_GE(WaitForSession<Msg::CSessionEndedEvent>(from, consultation), 0) << carol.Log();
    ExpectBobAndCarolHearEachOther(bob, carol, "Call established: sip:bob@");
}

// The conference in the call server's environment (a sipp answers the feature-status subscription,
// another plays the call server that reserves lines, takes the calls and hosts the conference)
// over UDP with clear media, as sipp knows no SRTP; the media layer as in the suite above, built
// before the login.
using TestSupport::CProfileServerStandIn;

class MediaMilestoneConferencePeerTest : public msmpeer::MsmLineOnKamailio {
protected:
    void SetUp() override
    {
        if (!adaptorpeer::Kamailio::Installed() || !adaptorpeer::Sipp::Installed() ||
            access("/usr/bin/gst-launch-1.0", X_OK) != 0)
            GTEST_SKIP() << "kamailio, sipp or GStreamer is not installed";
        featureServer.calls = 1;
        featureServer.timeout = "60s";
        ASSERT_TRUE(featureServer.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/../milestone/feature-status-uas.xml"}));
        // The call server runs until the test stops it, and its pipelines with it.
        callServer.timeout = "60s";
        focusHeard = files.Path() + "/focus-heard.raw";
        const std::string sippPort = std::to_string(peertest::FreeSippMediaPort());
        ASSERT_TRUE(callServer.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/focus-conference.xml", "-mp", sippPort,
                                      "-key", "sipp_port", sippPort, "-key", "gst_port",
                                      std::to_string(peertest::FreePort(SOCK_DGRAM)), "-key", "out", focusHeard}));
        kamailioConfig = "../milestone/kelvane-kamailio.cfg";
        kamailio.markers = {{"@FEATURESERVER@", "127.0.0.1:" + std::to_string(featureServer.port)},
                            {"@CALLSERVER@", "127.0.0.1:" + std::to_string(callServer.port)}};
        MsmLineOnKamailio::SetUp();
        if (HasFatalFailure())
            ADD_FAILURE() << featureServer.Log() << callServer.Log();
    }
    // The media layer as in the suite above: the endpoint's, on WAV files.
    void Configure(TestSupport::CEndpointCore::Options& options) override
    {
        ourRecording = files.Path() + "/ours-out.wav";
        const std::string ourTone = files.Path() + "/ours-in.wav";
        metest::SaveWav(ourTone, metest::ToneSamples(kOurTone, kToneDb, kOurRate, 4000), kOurRate);
        options.engine = [in = ourTone, out = ourRecording](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kWavFile, in.c_str(), out.c_str());
        };
        // The tones are measured at their level: no processing of what we send.
        for (const int processing :
             {Config::eAudioEnableCallNoiseSupp, Config::eAudioEnableAGC, Config::eAudioEnableCallEchoControl})
            options.intSettings.emplace_back(processing, 0);
        recordingMedia = false;
    }
    void BeforeLogin() override
    {
        Configuration().SetParameter(Config::eDiscoverKelvaneEnvironment, 1);
        // A found feature set starts the profile read; a stand-in accepts it and never answers.
        // The configuration of each start keeps it; one instance serves them all.
        static CProfileServerStandIn* profileServer = new CProfileServerStandIn();
        Configuration().AddAdaptor(profileServer);
        Media::CMediaManager* media = CEndpoint::Instance()->GetMediaManager();
        ASSERT_NE(media, nullptr);
        media->GetAudioManager()->SetLocalIPAddress(L"127.0.0.1");
        static std::mt19937 random(std::random_device{}());
        const int base = 20000 + 2 * static_cast<int>(random() % 10000);
        media->GetAudioManager()->SetMediaPortRange(
            Utils::CPortRange(static_cast<unsigned short>(base), static_cast<unsigned short>(base + 200)));
    }
    void TearDown() override
    {
        MsmLineOnKamailio::TearDown();
        callServer.Stop();
    }
    void HoldOrResume(int session, bool hold, int requestId)
    {
        const int from = Mark();
        if (hold) {
            Msg::CHoldSessionRequest request;
            request.connectionId = session;
            EXPECT_EQ(Ask<Msg::CHoldSessionResponse>(request, requestId), 0);
            EXPECT_GE(WaitForSession<Msg::CHeldEvent>(from, session), 0) << callServer.Log();
        } else {
            Msg::CUnholdSessionRequest request;
            request.connectionId = session;
            EXPECT_EQ(Ask<Msg::CUnholdSessionResponse>(request, requestId), 0);
            EXPECT_GE(WaitForSession<Msg::CUnheldEvent>(from, session), 0) << callServer.Log();
        }
    }
    // 8 kHz samples as GStreamer wrote them.
    static std::vector<int16_t> LoadRaw(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> pcm(bytes.size() / 2);
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
        return pcm;
    }

    adaptorpeer::Sipp featureServer;
    peertest::Sipp callServer;
    metest::TempDir files;
    std::string ourRecording, focusHeard;
};

// A call to the focus and a second call, the second held and the focus call resumed; a conference
// created, the focus call moved in and the second merged by REFER (our call to it then ended by
// us). What sipp's focus allows to be measured is the focus leg, through all of it: once the
// merged leg is gone, the bridge's stand-in still hears our tone and we its tone, each measured in
// the last second of what was decoded before the conference ended.
TEST_F(MediaMilestoneConferencePeerTest, ConferenceThroughTheFocusCarriesTonesBothWaysOnItsLeg)
{
    const int first = PlaceCall(callServer.port, 7501, L"isfocus");
    ASSERT_GE(first, 0) << callServer.Log();
    HoldOrResume(first, true, 7502);
    const int second = PlaceCall(callServer.port, 7503);
    ASSERT_GE(second, 0) << callServer.Log();
    HoldOrResume(second, true, 7504);
    HoldOrResume(first, false, 7505);
    ASSERT_FALSE(HasFailure());

    const int creating = Mark();
    Msg::CCreateConferenceRequest create;
    ASSERT_EQ(Ask<Msg::CCreateConferenceResponse>(create, 7506, Msg::eTargetAllManagers), 0);
    const int created =
        WaitFor<Msg::CCreateConferenceResponse>(creating, [](const auto& r) { return r.requestId == 7506; });
    const int conference = At<Msg::CCreateConferenceResponse>(created).conferenceId;
    for (const auto& [session, requestId] : {std::pair{first, 7507}, std::pair{second, 7508}}) {
        Msg::CMoveSessionToConferenceRequest move;
        move.conferenceId = conference;
        move.connectionId = session;
        EXPECT_EQ(Ask<Msg::CMoveSessionToConferenceResponse>(move, requestId), 0) << callServer.Log();
    }
    ASSERT_GE(WaitForSession<Msg::CSessionEndedEvent>(creating, second), 0) << callServer.Log();
    // Three seconds of the conference with the focus leg alone.
    std::this_thread::sleep_for(3s);
    Msg::CEndConferenceRequest end;
    end.conferenceId = conference;
    EXPECT_EQ(Ask<Msg::CEndConferenceResponse>(end, 7509), 0);
    ASSERT_GE(WaitForSession<Msg::CSessionEndedEvent>(creating, first), 0) << callServer.Log();
    world->Settle();
    callServer.Stop();

    // The focus's stand-in: its last second but half of what it decoded, our tone at our level.
    const std::vector<int16_t> heard = LoadRaw(focusHeard);
    ASSERT_GE(heard.size(), static_cast<size_t>(2 * 8000)) << callServer.Log();
    const std::vector<int16_t> slice(heard.end() - 12000, heard.end() - 4000);
    EXPECT_NEAR(kOurTone, metest::Frequency(slice, 8000), kOurTone * 0.01);
    EXPECT_GT(metest::ToneShare(slice.data(), slice.size(), kOurTone, 8000), 0.9);
    EXPECT_NEAR(kToneDb - 3, metest::LevelDb(slice), 1.0);
    // Ours: the focus's 1 kHz tone at its -12 dBFS in our last second but half.
    const std::vector<int16_t> pcm = metest::LoadWav(ourRecording);
    ASSERT_GE(pcm.size(), static_cast<size_t>(2 * kOurRate));
    const std::vector<int16_t> ours(pcm.end() - kOurRate * 3 / 2, pcm.end() - kOurRate / 2);
    EXPECT_NEAR(1000, metest::Frequency(ours, kOurRate), 10);
    EXPECT_GT(metest::ToneShare(ours.data(), ours.size(), 1000, kOurRate), 0.9);
    EXPECT_NEAR(kToneDb - 3, metest::LevelDb(ours), 1.0);
}

} // namespace
