// The media manager on the real bus with the fake audio adaptor and no video adaptor: its bus
// requests answered with their codes, media session numbering, routing by media type, timers on
// its queue, and calls from the signalling, QoS and listener threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../support/FakeVideoAdaptor.h"
#include "MediaTestSupport.h"
#include "manager/media/MediaManager.h"
#include "manager/qos/QoSManager.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"
#include "message/catalogue/Signal.h"

using namespace MediaTest;
using namespace std::chrono_literals;
using RuntimeTest::CBusCollector;
using RuntimeTest::CConfigHome;

namespace {

class MediaManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        adaptor = new CFakeAudioAdaptor();
        media = std::make_unique<Media::CMediaManager>(adaptor, nullptr);
        ASSERT_EQ(media->Initialize(), 0);
    }
    void TearDown() override { media->Terminate(); }

    template <typename Response, typename Request>
    std::unique_ptr<Response> Ask(Request& request)
    {
        static int nextId = 5000;
        request.requestId = ++nextId;
        request.sourceQueueId = client.QueueId();
        const int id = request.requestId;
        EXPECT_TRUE(CCoreMsgManager::Instance()->PutMessage(&request, 0));
        std::unique_ptr<Response> found;
        client.WaitUntil([&](const auto& messages) {
            for (const auto& m : messages)
                if (auto* r = dynamic_cast<const Response*>(m.get()))
                    if (r->requestId == id) {
                        found.reset(r->Clone());
                        return true;
                    }
            return false;
        });
        return found;
    }
    std::unique_ptr<Msg::CPlayAlertResponse> Alert(const wchar_t* name, int value = -1)
    {
        Msg::CPlayAlertRequest request;
        request.alertId = name;
        request.alertValue = value;
        request.audio = true;
        request.continuous = true;
        return Ask<Msg::CPlayAlertResponse>(request);
    }

    CConfigHome config;
    CBusCollector client{{Msg::ctMEDIA, Msg::ctAUDIO}, L"tMediaClient"};
    CFakeAudioAdaptor* adaptor = nullptr;
    std::unique_ptr<Media::CMediaManager> media;
};

} // namespace

TEST_F(MediaManager, MuteRequestsAndMuteState)
{
    Msg::CMuteMediaRequest mute;
    mute.audio = true;
    mute.hasAudio = true;
    auto muted = Ask<Msg::CMuteMediaResponse>(mute);
    ASSERT_TRUE(muted);
    EXPECT_EQ(muted->statusCode, 0);
    EXPECT_TRUE(muted->hasReasonAudio);
    EXPECT_EQ(muted->reasonAudio, 0);
    EXPECT_FALSE(muted->hasReasonVideo);

    Msg::CGetMuteStateRequest state;
    auto answer = Ask<Msg::CGetMuteStateResponse>(state);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->hasAudioMuted && answer->audioMuted);
    EXPECT_TRUE(answer->hasVideoMuted);
    EXPECT_FALSE(answer->videoMuted);

    Msg::CUnMuteMediaRequest unmute;
    unmute.video = true;
    unmute.hasVideo = true; // no video adaptor: refused
    auto unmuted = Ask<Msg::CUnMuteMediaResponse>(unmute);
    ASSERT_TRUE(unmuted);
    EXPECT_FALSE(unmuted->hasReasonAudio);
    EXPECT_EQ(unmuted->reasonVideo, 1);

    // The adaptor-wide mute is announced with no call's ids.
    ASSERT_TRUE(client.WaitUntil([](const auto& messages) {
        for (const auto& m : messages)
            if (dynamic_cast<const Msg::CMuteStateEvent*>(m.get()) != nullptr)
                return true;
        return false;
    }));
    const auto event = client.Of<Msg::CMuteStateEvent>().front();
    EXPECT_EQ(event.connectionId, -1);
    EXPECT_TRUE(event.audioMuted);
}

TEST_F(MediaManager, PlayToneRequests)
{
    const struct {
        const wchar_t* tone;
        bool audio;
        int repeat;
        int reason; // -1: absent
        const char* played;
    } cases[] = {
        {L"buttonClickEffect", true, 4, 0, "PlayFeedbackTone 7 1"},
        {L"errorBeep", true, 1, 0, "PlayFeedbackTone 8 1"},
        {L"PushAlert", true, 3, 0, "PlayFeedbackTone 11 3"},
        {L"buttonclickeffect", true, 1, 1, nullptr},
        {L"errorBeep", false, 1, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.tone));
        adaptor->ClearCalls();
        Msg::CPlayToneRequest request;
        request.tone = c.tone;
        request.audio = c.audio;
        request.repeat = c.repeat;
        auto response = Ask<Msg::CPlayToneResponse>(request);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->hasReasonAudio, c.reason >= 0);
        if (c.reason >= 0) {
            EXPECT_EQ(response->reasonAudio, c.reason);
        }
        EXPECT_EQ(response->hasAudioToneId, c.played != nullptr);
        EXPECT_EQ(adaptor->Count(c.played != nullptr ? c.played : "never"), c.played != nullptr ? 1 : 0);
    }
}

TEST_F(MediaManager, PlayAlertRequestsStartAndStop)
{
    auto nothing = Alert(L"StopCallPickupAlerting");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->reasonAudio, 1);
    EXPECT_EQ(nothing->audioAlertId, -1);

    auto started = Alert(L"personalizedRinging", 5);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->reasonAudio, 0);
    EXPECT_GT(started->audioAlertId, 0);
    EXPECT_EQ(adaptor->Count("PlayAlertAdvanced 0 0 5 4"), 1);

    // Any request while it plays stops it and starts nothing.
    auto stopped = Alert(L"ringerVolume");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->reasonAudio, 1);
    EXPECT_EQ(stopped->audioAlertId, started->audioAlertId);
    EXPECT_EQ(adaptor->Count("StopPlay " + std::to_string(started->audioAlertId)), 1);

    auto pickup = Alert(L"PlayCallPickupAlerting", 2);
    ASSERT_TRUE(pickup);
    EXPECT_EQ(pickup->reasonAudio, 0);
    EXPECT_EQ(adaptor->Count("PlayAlertAdvanced 0 1 2 4"), 1);
    auto unknownWhilePlaying = Alert(L"noSuchAlert");
    EXPECT_EQ(unknownWhilePlaying->reasonAudio, 1);
    auto unknown = Alert(L"noSuchAlert");
    EXPECT_EQ(unknown->reasonAudio, 1);
    EXPECT_FALSE(unknown->hasAudioAlertId);
}

TEST_F(MediaManager, CapabilityRequests)
{
    const struct {
        std::vector<int> types;
        unsigned int formats;
    } cases[] = {
        {{0}, 7},       // iSAC, G.722, PCMA, PCMU, both G.729 variants, telephone events
        {{0, 0, 1}, 7}, // audio once however often listed; no video
        {{5}, 0},
        {{2, 3, 4}, 0},
    };
    for (const auto& c : cases) {
        Msg::CGetMediaCapabilitiesRequest request;
        for (int t : c.types)
            request.mediaType.Add(static_cast<Msg::etMEDIA_TYPE>(t));
        auto response = Ask<Msg::CGetMediaCapabilitiesResponse>(request);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusCode, 0);
        EXPECT_EQ(response->mediaFormats.GetSize(), c.formats);
    }

    Msg::CRegisterMediaCapabilitiesRequest registration;
    Msg::CMediaFormat video;
    video.hasVideoFormat = true;
    registration.mediaFormats.Add(video);
    auto registered = Ask<Msg::CRegisterMediaCapabilitiesResponse>(registration);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->statusCode, 0);
    EXPECT_EQ(registered->mediaType.GetSize(), 0u); // no remote video adaptors yet

    Msg::CSetMediaCapabilitiesRequest update;
    update.mediaFormats.Add(video);
    auto updated = Ask<Msg::CSetMediaCapabilitiesResponse>(update);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->statusCode, 1);
}

TEST_F(MediaManager, TimersOnItsQueue)
{
    for (int id : {2, 1, 36}) {
        Msg::CBaseMessage timer;
        timer.messageCategory = Msg::ctTIMER;
        timer.messageType = id;
        ASSERT_TRUE(CCoreMsgManager::Instance()->PutMessage(&timer, media->GetListenerQueueId()));
    }
    for (int i = 0; i < 200 && adaptor->Count("ProcessTimerMessage") == 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(adaptor->Count("ProcessTimerMessage"), 1); // the adaptor's timer only
    EXPECT_EQ(adaptor->Count("TimerInfo 1 1"), 1);
}

TEST_F(MediaManager, SessionNumberingAndRouting)
{
    Utils::CMediaSession a(Utils::MEDIA_TYPE_AUDIO), b(Utils::MEDIA_TYPE_AUDIO);
    EXPECT_EQ(a.GetMediaResourceId(), -1);
    EXPECT_EQ(media->CreateSession(a, false, Utils::MEDIA_TYPE_AUDIO, true), 0);
    EXPECT_EQ(media->CreateSession(b, false, Utils::MEDIA_TYPE_AUDIO, true), 0);
    EXPECT_EQ(a.GetMediaResourceId(), 1);
    EXPECT_EQ(b.GetMediaResourceId(), 2);
    EXPECT_EQ(media->CreateSession(a, false, Utils::MEDIA_TYPE_AUDIO, true), 0);
    EXPECT_EQ(a.GetMediaResourceId(), 1); // kept
    EXPECT_EQ(media->CreateSession(a, false, Utils::MEDIA_TYPE_AUDIO, false), 0);
    EXPECT_EQ(a.GetMediaResourceId(), 3); // renumbered

    EXPECT_EQ(media->EndSession(a, true, Utils::MEDIA_TYPE_AUDIO), 0);
    EXPECT_EQ(a.GetMediaResourceId(), 3);
    media->EndSession(a, false, Utils::MEDIA_TYPE_VIDEO);
    EXPECT_EQ(a.GetMediaResourceId(), 3);
    EXPECT_EQ(media->EndSession(a, false, Utils::MEDIA_TYPE_AUDIO), 0);
    EXPECT_EQ(a.GetMediaResourceId(), -1);

    EXPECT_EQ(media->PlayAlert(Media::eALERT_RING_INSIDE, false, Utils::MEDIA_TYPE_AUDIO_VIDEO), -1);
    EXPECT_EQ(media->PlayTone(Media::eTONE_BUSY, false, Utils::MEDIA_TYPE_AUDIO_VIDEO), -1);
    EXPECT_FALSE(media->StopPlay(1, Utils::MEDIA_TYPE_AUDIO_VIDEO));
    EXPECT_GT(media->PlayTone(Media::eTONE_BUSY, false, Utils::MEDIA_TYPE_AUDIO), 0);
    EXPECT_FALSE(media->Stop(b, Utils::MEDIA_TYPE_AUDIO));
    EXPECT_FALSE(media->SetQoS(0, -1, 46, Utils::MEDIA_TYPE_NONE));
    EXPECT_TRUE(media->SetQoS(0, -1, 46, Utils::MEDIA_TYPE_AUDIO));
    EXPECT_EQ(adaptor->Count("SetQoS 0 -1 46"), 1);

    // Video is unavailable without its adaptor: only audio is accepted.
    Utils::CMediaSession both(Utils::MEDIA_TYPE_AUDIO_VIDEO);
    ASSERT_EQ(media->GetMediaCapabilities(both, false, Utils::MEDIA_TYPE_AUDIO_VIDEO), 0);
    FarEndOffers(both, {{4, 0}});
    EXPECT_EQ(media->ProcessMediaCapabilities(both, false, eRCC_INCOMING_OFFER), Utils::MEDIA_TYPE_AUDIO);
    Utils::CMediaSession none(Utils::MEDIA_TYPE_NONE);
    EXPECT_EQ(media->ProcessMediaCapabilities(none, false, eRCC_INCOMING_OFFER), Utils::MEDIA_TYPE_NONE);
}

TEST_F(MediaManager, LifecycleEnds)
{
    bool deleted = false;
    adaptor->deleted = &deleted;
    adaptor->terminateResult = 3;
    EXPECT_EQ(media->Terminate(), 0);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(media->GetAudioManager(), nullptr);
    EXPECT_EQ(media->GetVideoManager(), nullptr);
    EXPECT_EQ(media->InitializeMedia(Utils::MEDIA_TYPE_AUDIO), 1);
    Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
    EXPECT_EQ(media->ProcessMediaCapabilities(session, false, eRCC_FINAL_ANSWER), Utils::MEDIA_TYPE_NONE);
    EXPECT_EQ(media->CreateSession(session, false, Utils::MEDIA_TYPE_AUDIO, false), 1);
    EXPECT_EQ(media->Terminate(), 0);
}

// A call with audio and video whose video ports cannot be had goes on with audio alone.
TEST(MediaManagerVideo, FailedVideoCreationLeavesAnAudioCall)
{
    CConfigHome config;
    ASSERT_TRUE(config.ok);
    auto* audio = new CFakeAudioAdaptor();
    auto* video = new CFakeVideoAdaptor();
    video->createResult = 1;
    Media::CMediaManager media(audio, video);
    ASSERT_EQ(media.Initialize(), 0);
    Utils::CMediaSession both(Utils::MEDIA_TYPE_AUDIO_VIDEO);
    both.GetVideoConnection()->SetLocalAddress(Utils::CTransportAddress(L"127.0.0.1", 41000));
    EXPECT_EQ(media.CreateSession(both, false, Utils::MEDIA_TYPE_AUDIO_VIDEO, false), 0);
    EXPECT_TRUE(both.GetVideoConnection()->IsLocalConnectionDisabled());
    EXPECT_FALSE(both.GetVideoConnection()->IsMediaActive());
    // An audio-only call is not failed by the video side.
    Utils::CMediaSession audioOnly(Utils::MEDIA_TYPE_AUDIO);
    EXPECT_EQ(media.CreateSession(audioOnly, false, Utils::MEDIA_TYPE_AUDIO_VIDEO, false), 0);
    // Video alone reports the failure.
    Utils::CMediaSession videoOnly(Utils::MEDIA_TYPE_AUDIO_VIDEO);
    EXPECT_EQ(media.CreateSession(videoOnly, false, Utils::MEDIA_TYPE_VIDEO, false), 1);
    video->createResult = 0;
    Utils::CMediaSession fine(Utils::MEDIA_TYPE_AUDIO_VIDEO);
    fine.GetVideoConnection()->SetLocalAddress(Utils::CTransportAddress(L"127.0.0.1", 41000));
    EXPECT_EQ(media.CreateSession(fine, false, Utils::MEDIA_TYPE_AUDIO_VIDEO, false), 0);
    EXPECT_FALSE(fine.GetVideoConnection()->IsLocalConnectionDisabled());
    media.Terminate();
}

// A camera plugged in, as the video helper posts it, reaches the video adaptor through the media
// manager's listener: with the acquire mode off the camera is given back.
TEST(MediaManagerVideo, CaptureDeviceChangeOnTheBusReachesTheVideoAdaptor)
{
    CConfigHome config;
    ASSERT_TRUE(config.ok);
    auto* video = new CFakeVideoAdaptor();
    Media::CMediaManager media(new CFakeAudioAdaptor(), video);
    ASSERT_EQ(media.Initialize(), 0);
    video->ClearCalls();
    Msg::CCaptureDeviceChangeEvent added;
    added.typeOfChange = Msg::eDEVICE_CHANGE_ADDED;
    ASSERT_TRUE(CCoreMsgManager::Instance()->PutMessage(&added, 0));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (video->Count("SetCaptureDevice ") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(video->Count("SetCaptureDevice "), 1);
    media.Terminate();
}

// The lock order (media manager, then audio manager, then arrays) with the signalling thread, the
// QoS thread and the listener at work together; ThreadSanitizer checks it in the threads build.
TEST_F(MediaManager, SignallingQoSAndListenerAtOnce)
{
    CQoSManager* qos = CQoSManager::Instance();
    ASSERT_TRUE(qos->Initialize());
    qos->SetMediaManager(media.get());
    std::atomic<bool> stop{false};
    std::thread signalling([&] {
        while (!stop) {
            Utils::CMediaSession call(Utils::MEDIA_TYPE_AUDIO);
            media->GetMediaCapabilities(call, false, Utils::MEDIA_TYPE_AUDIO);
            FarEndOffers(call, {{4, 0}, {22, 101}});
            media->ProcessMediaCapabilities(call, false, eRCC_FINAL_ANSWER);
            media->CreateSession(call, false, Utils::MEDIA_TYPE_AUDIO, false);
            media->StartSession(call, Utils::MEDIA_TYPE_AUDIO);
            media->MuteSession(call, Utils::MEDIA_TYPE_AUDIO);
            Utils::CMediaSession changed = call;
            changed.GetAudioConnection()->SetMaxBitRate(32);
            media->UpdateMediaSession(call, changed, Utils::MEDIA_TYPE_AUDIO);
            media->EndSession(changed, false, Utils::MEDIA_TYPE_AUDIO);
            // The media manager's lock is not fair: taken again at once it can keep the listener
            // from it past the answer's wait. A pause between calls leaves it a turn.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread reader([&] {
        while (!stop) {
            Utils::CArray<Media::CSessionMediaMetrics*> read;
            qos->GetCurrentSessionMetrics(read, 3);
            for (unsigned int i = 0; i < read.GetSize(); ++i)
                delete read[i];
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 40; ++i) {
        Msg::CMuteMediaRequest mute;
        mute.audio = true;
        mute.hasAudio = true;
        ASSERT_TRUE(Ask<Msg::CMuteMediaResponse>(mute));
        Msg::CGetMediaCapabilitiesRequest caps;
        caps.mediaType.Add(static_cast<Msg::etMEDIA_TYPE>(0));
        ASSERT_TRUE(Ask<Msg::CGetMediaCapabilitiesResponse>(caps));
    }
    stop = true;
    signalling.join();
    reader.join();
    qos->SetMediaManager(nullptr);
    qos->Terminate();
    CQoSManager::Destroy();
}

TEST_F(MediaManager, ConfigurationReachesTheAdaptor)
{
    Cfg()->SetParameter(Config::eAgcForHeadset, 0);
    Cfg()->SetParameter(Config::eSendDtmfType, 1);
    std::this_thread::sleep_for(200ms); // the configuration's own update events pass first
    adaptor->ClearCalls();
    Msg::CStartupStatusEvent starting;
    starting.status = L"starting";
    CCoreMsgManager::Instance()->PutMessage(&starting, 0);
    Msg::CStartupStatusEvent started;
    started.status = L"started";
    CCoreMsgManager::Instance()->PutMessage(&started, 0);
    Msg::CConfigurationUpdatedEvent network;
    network.type = L"NetworkInfo";
    CCoreMsgManager::Instance()->PutMessage(&network, 0);
    for (int i = 0; i < 300 && adaptor->Count("SetQoS 0 -1 46") == 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(adaptor->Count("SetQoS 0 -1 46"), 1); // the table's defaults
    EXPECT_EQ(adaptor->Count("processAudioConfigurationChanges"), 1); // "starting" applies nothing
    EXPECT_EQ(adaptor->Count("SetDeviceAGC handset 1"), 1);
    EXPECT_EQ(adaptor->Count("SetDeviceAGC headset 0"), 1);
    EXPECT_EQ(adaptor->Count("SetDeviceAGC speaker 1"), 1);
    EXPECT_EQ(adaptor->Count("UpdateAudioEnvSettings 0 0 0"), 1);
    EXPECT_EQ(adaptor->Count("SetRFC2833DTMFSupported 0"), 1);
    EXPECT_FALSE(adaptor->IsRFC2833DTMFSupported());
    uint16_t base = 0, range = 0;
    ASSERT_TRUE(Cfg()->GetAudioRTPPorts(base, range));
    EXPECT_EQ(adaptor->Count("SetMediaPortRange " + std::to_string(base) + "-" +
                             std::to_string(static_cast<uint16_t>(base + range))),
              1);
}

TEST_F(MediaManager, SignalledCapabilitiesGoToTheirSubscribers)
{
    Utils::CMediaSession call(Utils::MEDIA_TYPE_AUDIO);
    ASSERT_EQ(media->GetMediaCapabilities(call, false, Utils::MEDIA_TYPE_AUDIO), 0);
    media->StartSession(call, Utils::MEDIA_TYPE_AUDIO); // nobody subscribed: no event
    media->AddSignalCapabilitiesSubClient(41, false, true);
    media->StartSession(call, Utils::MEDIA_TYPE_AUDIO); // video only wanted: no event
    media->AddSignalCapabilitiesSubClient(42, true, false);
    media->AddSignalCapabilitiesSubClient(42, true, false); // one record per client
    media->StartSession(call, Utils::MEDIA_TYPE_AUDIO);
    ASSERT_TRUE(client.WaitUntil([](const auto& messages) {
        for (const auto& m : messages)
            if (dynamic_cast<const Msg::CSignalCapabilitiesEvent*>(m.get()) != nullptr)
                return true;
        return false;
    }));
    std::this_thread::sleep_for(100ms);
    const auto events = client.Of<Msg::CSignalCapabilitiesEvent>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(static_cast<const Msg::CBaseMessage&>(events[0]).clientId, 42);
    ASSERT_EQ(events[0].rx.GetSize(), 1u);
    EXPECT_EQ(events[0].rx[0].mediaFormats.GetSize(), 6u);
    media->RemoveSignalCapabilitiesSubClient(42);
    media->RemoveSignalCapabilitiesSubClient(41);
}
