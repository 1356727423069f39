// The media start-up: the endpoint builds the engine audio adaptor under a media manager, and what
// comes out serves the audio requests of the bus, carries a call both ways and rings with the tone
// the user chose in the application's defaults file.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

#include "../mediaengine/AudioTestSupport.h"
#include "../runtime/RuntimeTestSupport.h"
#include "Client/platform/UserDefaults.h"
#include "manager/media/MediaManager.h"
#include "bus/CoreMsgManager.h"
#include "message/catalogue/Media.h"
#include "useragent/Endpoint/Endpoint.h"
#include "useragent/VideoAdaptor/WebRTCVideoAdaptor.h"

namespace {

using RuntimeTest::Narrow;

// The application's lookup: the file read afresh at each ask, so a media thread shares nothing
// with the interface's own copy.
CEndpoint::UserDefaultLookup DefaultsFile(const std::string& path)
{
    return [path](const std::string& key) -> std::optional<std::string> {
        const std::optional<Client::DefaultsValue> value = Client::UserDefaults(path).objectForKey(key);
        if (!value || value->get<std::string>() == nullptr)
            return std::nullopt;
        return *value->get<std::string>();
    };
}

std::string Uids(const Utils::CArray<Msg::CDeviceStatus>& list)
{
    std::string out;
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        out += Narrow(list[i].deviceUId) + " ";
    return out;
}

TEST(EndpointMedia, StartUpYieldsAWorkingAudioManagerOnTheEngineAdaptor)
{
    RuntimeTest::CConfigHome config;
    ASSERT_TRUE(config.ok);
    metest::TempDir dir;
    const std::string in = dir.Path() + "/in.wav", out = dir.Path() + "/out.wav";
    metest::SaveWav(in, metest::ToneSamples(600, -12, 16000, 500), 16000);
    const std::string defaultsPath = dir.Path() + "/userdefaults.xml";
    {
        Client::UserDefaults defaults(defaultsPath);
        defaults.setObject("kRingtoneSound", "ringcoverage");
        ASSERT_TRUE(defaults.synchronize());
    }

    CEndpoint endpoint;
    endpoint.SetEngineSetup([in, out](webrtc::VoiceEngine* engine) {
        webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kWavFile, in.c_str(), out.c_str());
    });
    endpoint.SetUserDefaults(DefaultsFile(defaultsPath));
    ASSERT_TRUE(endpoint.InstantiateMediaManager());
    Media::CMediaManager* media = endpoint.GetMediaManager();
    ASSERT_NE(nullptr, media);
    EXPECT_TRUE(endpoint.InstantiateMediaManager()); // a second call keeps the one built
    EXPECT_EQ(media, endpoint.GetMediaManager());
    ASSERT_EQ(0, media->Initialize());
    Media::CAudioManager* audio = media->GetAudioManager();
    ASSERT_TRUE(audio->IsAvailable());
    auto* adaptor = dynamic_cast<CWebRTCAudioAdaptor*>(audio->GetAudioAdaptor());
    ASSERT_NE(nullptr, adaptor);
    // The engine video adaptor, on the same voice engine, is the video manager's.
    ASSERT_NE(nullptr, media->GetVideoManager());
    EXPECT_NE(nullptr, dynamic_cast<Media::CWebRTCVideoAdaptor*>(media->GetVideoManager()->GetVideoAdaptor()));

    // The ring tone the user chose replaces the ordinary ring; other sounds keep their names.
    EXPECT_EQ(Utils::CStringW(L"ringcoverage"), adaptor->GetFilePath(L"ringinside", L"wav"));
    EXPECT_EQ(Utils::CStringW(L"ringpriority"), adaptor->GetFilePath(L"ringpriority", L"wav"));

    // The bus reaches the audio manager, which lists the engine's devices.
    RuntimeTest::CBusCollector client{{Msg::ctAUDIO}, L"tStartupClient"};
    Msg::CGetAudioDevicesRequest ask;
    ask.requestId = 4101;
    ask.sourceQueueId = client.QueueId();
    ASSERT_TRUE(CCoreMsgManager::Instance()->PutMessage(&ask, 0));
    std::unique_ptr<Msg::CGetAudioDevicesResponse> lists;
    client.WaitUntil([&](const auto& messages) {
        for (const auto& m : messages)
            if (auto* r = dynamic_cast<const Msg::CGetAudioDevicesResponse*>(m.get()); r != nullptr && r->requestId == 4101) {
                lists.reset(r->Clone());
                return true;
            }
        return false;
    });
    ASSERT_NE(nullptr, lists);
    EXPECT_EQ(0, lists->statusCode);
    EXPECT_EQ("file-output ", Uids(lists->playbackList));
    EXPECT_EQ("file-input ", Uids(lists->microphoneList));

    // A call through the audio manager: our tone reaches the far end, the far end's is played.
    static std::mt19937 random(std::random_device{}());
    const int base = 20000 + 2 * static_cast<int>(random() % 10000);
    audio->SetLocalIPAddress(L"127.0.0.1");
    audio->SetMediaPortRange(Utils::CPortRange(static_cast<unsigned short>(base), static_cast<unsigned short>(base + 40)));
    Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
    session.SetMediaResourceId(1);
    session.SetCallId(101);
    ASSERT_EQ(0, audio->CreateSession(session, false));
    Utils::CAudioConnection* connection = session.GetAudioConnection();
    ASSERT_NE(nullptr, connection);
    for (bool farEnd : {true, false})
        connection->AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1), farEnd);
    Utils::CMediaState state;
    state.SetSendRecv(false);
    connection->SetMediaState(state);
    {
        metest::Tone farTone(1000, -12, 8000);
        metest::PcmuPeer far(connection->GetLocalAddress().GetPort(), [&](int16_t* pcm) { farTone.Next(pcm, 160); });
        connection->SetRemoteAddress(Utils::CTransportAddress(L"127.0.0.1", static_cast<unsigned short>(far.Port())));
        ASSERT_EQ(0, audio->StartSession(session));
        // A second and a half of our audio at the far end, by which time as much of its own has played.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (far.Received().size() < 12000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(0, audio->EndSession(session, false));
        const std::vector<int16_t> heard = metest::Tail(far.Received(), 4000);
        ASSERT_FALSE(heard.empty());
        EXPECT_NEAR(600, metest::Frequency(heard, 8000), 6);
    }
    // The device closes our recording once nothing plays.
    const std::vector<int16_t> played = metest::Tail(metest::LoadWav(out), 8000);
    ASSERT_FALSE(played.empty());
    // A spectral peak: on a busy machine the jitter buffer stretches or squeezes some of what it
    // plays, which moves the zero crossings but not the tone.
    const double peak = metest::PeakFrequency(played, 16000, 1000);
    EXPECT_NEAR(1000, peak, 10);
    EXPECT_GT(metest::ToneShare(played.data(), played.size(), peak, 16000), 0.9);

    endpoint.DestroyMediaManager();
    EXPECT_EQ(nullptr, endpoint.GetMediaManager());
}

} // namespace
