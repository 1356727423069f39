// A call's audio through the media manager on the real bus, with the fake audio adaptor and the
// real QoS manager: restarts on media changes, mute events, reservation and start failures, and
// the audio quality subscription started and ended with the audio.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "MediaTestSupport.h"
#include "core/media/CryptoParam.h"
#include "manager/media/MediaManager.h"
#include "manager/qos/QoSManager.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Media.h"

using namespace MediaTest;
using namespace std::chrono_literals;
using RuntimeTest::CBusCollector;
using RuntimeTest::CConfigHome;

namespace {

Utils::CCapabilityCfg Keyed(uint8_t fill)
{
    uint8_t key[Utils::CKeyParam::kMasterKeyLength];
    uint8_t salt[Utils::CKeyParam::kMasterSaltLength];
    std::fill(std::begin(key), std::end(key), fill);
    std::fill(std::begin(salt), std::end(salt), fill);
    Utils::CCapabilityCfg config;
    config.SetIndex(1);
    config.SetMediaProtocol(Utils::MEDIA_PROTOCOL_RTP_SAVP);
    config.AddCryptoParam(Utils::CCryptoParam(Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, Utils::KEY_METHOD_INLINE,
                                              key, salt, 0, 0, 0, 0, 1, 1));
    return config;
}

// A running call: PCMU and telephone events 101 both ways, to 192.0.2.20:4000.
Utils::CMediaSession RunningCall()
{
    Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
    session.SetCallId(7);
    session.SetMediaResourceId(3);
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    for (bool farEnd : {true, false}) {
        audio->AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1), farEnd);
        audio->AddFormat(Utils::CAudioFormat(101, Utils::CODEC_DTMF, 8000, 1, 160, 1), farEnd);
    }
    audio->SetRemoteAddress(Utils::CTransportAddress(L"192.0.2.20", 4000));
    audio->SetLocalAddress(Utils::CTransportAddress(L"127.0.0.1", 30000));
    audio->SetMaxBitRate(64);
    return session;
}

class AudioSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        qos = CQoSManager::Instance();
        ASSERT_TRUE(qos->Initialize());
        adaptor = new CFakeAudioAdaptor();
        media = std::make_unique<Media::CMediaManager>(adaptor, nullptr);
        ASSERT_EQ(media->Initialize(), 0);
        qos->SetMediaManager(media.get());
    }
    void TearDown() override
    {
        qos->SetMediaManager(nullptr);
        qos->Terminate();
        CQoSManager::Destroy();
        if (media)
            media->Terminate();
    }
    bool QoSSubscribed()
    {
        for (const auto& s : qos->GetSubscriptions(3))
            if (s.m_nAudio == 16)
                return true;
        return false;
    }
    template <typename T>
    size_t Seen()
    {
        bus.WaitUntil([](const auto& messages) {
            for (const auto& m : messages)
                if (dynamic_cast<const T*>(m.get()) != nullptr)
                    return true;
            return false;
        });
        std::this_thread::sleep_for(50ms); // a second copy would have come by now
        return bus.Of<T>().size();
    }
    bool WaitFor(const std::function<bool()>& done)
    {
        for (int i = 0; i < 500 && !done(); ++i)
            std::this_thread::sleep_for(10ms);
        return done();
    }

    CConfigHome config;
    CBusCollector bus{{Msg::ctMEDIA}, L"tMediaTestBus"};
    CQoSManager* qos = nullptr;
    CFakeAudioAdaptor* adaptor = nullptr; // owned by the media manager
    std::unique_ptr<Media::CMediaManager> media;
};

} // namespace

TEST_F(AudioSession, MediaChangesRestartTheAudioExactlyWhenTheyMatter)
{
    const struct {
        const char* change;
        bool restart;
        std::function<void(Utils::CMediaSession&)> apply;
    } cases[] = {
        {"nothing", false, [](Utils::CMediaSession&) {}},
        {"transmit codec", true,
         [](Utils::CMediaSession& s) {
             auto& far = s.GetAudioConnection()->GetFarEndCapabilities();
             far.RemoveFormat(Utils::CODEC_G711U_64);
             far.AddFormat(Utils::CAudioFormat(8, Utils::CODEC_G711A_64, 8000, 20, 160, 1));
         }},
        {"its payload type", true, [](Utils::CMediaSession& s) { s.GetAudioConnection()->GetTxAudioFormat()->SetPayloadType(98); }},
        {"its bit rate", true, [](Utils::CMediaSession& s) { s.GetAudioConnection()->GetTxAudioFormat()->SetMaxBitRate(32); }},
        {"the bit-rate limit", true, [](Utils::CMediaSession& s) { s.GetAudioConnection()->SetMaxBitRate(48); }},
        {"the remote address", true,
         [](Utils::CMediaSession& s) { s.GetAudioConnection()->SetRemoteAddress(Utils::CTransportAddress(L"192.0.2.20", 4002)); }},
        {"the telephone-event payload type", true,
         [](Utils::CMediaSession& s) { s.GetAudioConnection()->GetTxDTMFFormat()->SetPayloadType(96); }},
        {"the received telephone-event payload type", false,
         [](Utils::CMediaSession& s) { s.GetAudioConnection()->GetRxDTMFFormat()->SetPayloadType(96); }},
        {"the local address", false,
         [](Utils::CMediaSession& s) { s.GetAudioConnection()->SetLocalAddress(Utils::CTransportAddress(L"127.0.0.1", 30010)); }},
        {"the local formats", false,
         [](Utils::CMediaSession& s) {
             s.GetAudioConnection()->AddFormat(Utils::CAudioFormat(9, Utils::CODEC_G722_64, 8000, 20, 160, 1), false);
         }},
        {"the mute state", false, [](Utils::CMediaSession& s) { s.GetAudioConnection()->SetMuteState(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const Utils::CMediaSession before = RunningCall();
        Utils::CMediaSession after = RunningCall();
        c.apply(after);
        adaptor->ClearCalls();
        EXPECT_EQ(media->UpdateMediaSession(before, after, Utils::MEDIA_TYPE_AUDIO), 0);
        EXPECT_EQ(adaptor->Count("StartSession"), c.restart ? 1 : 0);
        EXPECT_EQ(adaptor->Count("CreateSession"), 0); // the call's resource is already reserved
    }
}

TEST_F(AudioSession, SrtpKeyingChangesRestartAndKeysAreNeededToStart)
{
    Utils::CMediaSession before = RunningCall();
    for (Utils::CMediaSession* s : {&before}) {
        s->GetAudioConnection()->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_SAVP);
        s->GetAudioConnection()->GetLocalCapabilities().AddSRTPCapCfg(Keyed(1));
        s->GetAudioConnection()->GetFarEndCapabilities().AddSRTPCapCfg(Keyed(2));
    }
    const struct {
        const char* change;
        uint8_t localKey; // 0: no keys in the local list
        Utils::etMediaProtocol protocol;
        int starts;
        int result;
    } cases[] = {
        {"same keys", 1, Utils::MEDIA_PROTOCOL_RTP_SAVP, 0, 0},
        {"a new local key", 3, Utils::MEDIA_PROTOCOL_RTP_SAVP, 1, 0},
        {"down to plain RTP", 1, Utils::MEDIA_PROTOCOL_RTP_AVP, 1, 0},
        {"encrypted line without local keys: never started in clear", 0, Utils::MEDIA_PROTOCOL_RTP_SAVP, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        Utils::CMediaSession after = RunningCall();
        after.GetAudioConnection()->SetActualTransport(c.protocol);
        if (c.localKey != 0)
            after.GetAudioConnection()->GetLocalCapabilities().AddSRTPCapCfg(Keyed(c.localKey));
        after.GetAudioConnection()->GetFarEndCapabilities().AddSRTPCapCfg(Keyed(2));
        adaptor->ClearCalls();
        EXPECT_EQ(media->UpdateMediaSession(before, after, Utils::MEDIA_TYPE_AUDIO), c.result);
        EXPECT_EQ(adaptor->Count("StartSession"), c.starts);
    }
}

TEST_F(AudioSession, UnreservedCallIsReservedBeforeItsRestart)
{
    const Utils::CMediaSession before = RunningCall();
    Utils::CMediaSession after = RunningCall();
    after.SetMediaResourceId(-1);
    after.GetAudioConnection()->SetMaxBitRate(32);
    adaptor->ClearCalls();
    EXPECT_EQ(media->UpdateMediaSession(before, after, Utils::MEDIA_TYPE_AUDIO), 0);
    ASSERT_FALSE(adaptor->Calls().empty());
    EXPECT_EQ(adaptor->Calls().front(), "CreateSession");
    EXPECT_EQ(adaptor->Count("StartSession"), 1);

    // A reservation the adaptor refuses stops the restart and reaches the caller.
    adaptor->createResult = 1;
    adaptor->ClearCalls();
    EXPECT_EQ(media->UpdateMediaSession(before, after, Utils::MEDIA_TYPE_AUDIO), 528);
    EXPECT_EQ(adaptor->Count("StartSession"), 0);
}

TEST_F(AudioSession, MuteAndUnmuteAreAnnounced)
{
    Utils::CMediaSession call = RunningCall();
    EXPECT_EQ(media->MuteSession(call, Utils::MEDIA_TYPE_AUDIO), 0);
    EXPECT_EQ(media->UnMuteSession(call, Utils::MEDIA_TYPE_AUDIO), 0);
    adaptor->muteResult = 1;
    EXPECT_EQ(media->MuteSession(call, Utils::MEDIA_TYPE_AUDIO), 1);
    ASSERT_TRUE(bus.WaitUntil([](const auto& messages) {
        int n = 0;
        for (const auto& m : messages)
            n += dynamic_cast<const Msg::CMuteStateEvent*>(m.get()) != nullptr ? 1 : 0;
        return n >= 2;
    }));
    std::this_thread::sleep_for(100ms); // a third event would have come by now
    const auto events = bus.Of<Msg::CMuteStateEvent>();
    ASSERT_EQ(events.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].connectionId, 7);
        EXPECT_EQ(events[i].sessionId, 3);
        EXPECT_TRUE(events[i].hasAudioMuted);
        EXPECT_EQ(events[i].audioMuted, i == 0);
        EXPECT_FALSE(events[i].hasVideoMuted);
    }
}

TEST_F(AudioSession, FailuresReachTheCaller)
{
    Utils::CMediaSession call = RunningCall();
    call.SetMediaResourceId(-1);
    adaptor->createResult = 1;
    EXPECT_EQ(media->CreateSession(call, false, Utils::MEDIA_TYPE_AUDIO, false), 528);
    EXPECT_EQ(call.GetMediaResourceId(), -1) << "nothing reserved, no id";
    adaptor->createResult = 0;
    EXPECT_EQ(media->CreateSession(call, false, Utils::MEDIA_TYPE_AUDIO, false), 0);
    EXPECT_GE(call.GetMediaResourceId(), 0);

    Cfg()->SetParameter(Config::eFarEndAudioPort, 1);
    adaptor->startResult = 1;
    EXPECT_NE(media->StartSession(call, Utils::MEDIA_TYPE_AUDIO), 0);
    EXPECT_FALSE(call.GetAudioConnection()->HasMediaStarted());
    EXPECT_EQ(Cfg()->GetIntParameter(Config::eFarEndAudioPort, -1), 1); // no report of a failed start
    EXPECT_FALSE(media->GetAudioManager()->IsMetricSubscriptionActive());

    adaptor->startResult = 0;
    EXPECT_EQ(media->StartSession(call, Utils::MEDIA_TYPE_AUDIO), 0);
    EXPECT_TRUE(call.GetAudioConnection()->HasMediaStarted());
    EXPECT_EQ(Cfg()->GetIntParameter(Config::eFarEndAudioPort, -1), 40000);
    EXPECT_EQ(Narrow(Cfg()->GetStringParameter(Config::eCurrentAudioCodecReceive, L"")), "PCMU");
}

TEST_F(AudioSession, QualitySubscriptionFollowsTheAudio)
{
    adaptor->metrics.rxMetrics.recvNetworkQuality = 4; // good
    adaptor->metrics.rxMetrics.packetCount = 1234;
    Utils::CMediaSession first = RunningCall();
    Utils::CMediaSession second = RunningCall();
    ASSERT_EQ(media->CreateSession(first, false, Utils::MEDIA_TYPE_AUDIO, false), 0);
    ASSERT_EQ(media->CreateSession(second, false, Utils::MEDIA_TYPE_AUDIO, false), 0);
    EXPECT_EQ(first.GetMediaResourceId(), 1);
    EXPECT_EQ(second.GetMediaResourceId(), 2);
    ASSERT_EQ(media->StartSession(first, Utils::MEDIA_TYPE_AUDIO), 0);
    ASSERT_EQ(media->StartSession(second, Utils::MEDIA_TYPE_AUDIO), 0);
    ASSERT_TRUE(WaitFor([&] { return QoSSubscribed(); }));
    EXPECT_EQ(Seen<Msg::CStartMetricMonitorRequest>(), 1u); // one however many calls start

    // The thirty-second report, ticked at once: the adaptor's values.
    Msg::CBaseMessage tick;
    tick.messageCategory = Msg::ctTIMER;
    tick.messageType = 3;
    CCoreMsgManager::Instance()->PutMessage(&tick, 0);
    ASSERT_TRUE(bus.WaitUntil([](const auto& messages) {
        for (const auto& m : messages)
            if (dynamic_cast<const Msg::CMediaAudioQualityEvent*>(m.get()) != nullptr)
                return true;
        return false;
    }));
    EXPECT_EQ(static_cast<int>(bus.Of<Msg::CMediaAudioQualityEvent>().front().audioQuality), 3);

    Utils::CArray<Media::CSessionMediaMetrics*> read;
    ASSERT_EQ(qos->GetCurrentSessionMetrics(read, 1), 0);
    ASSERT_EQ(read.GetSize(), 1u);
    EXPECT_EQ(dynamic_cast<Media::CAudioMediaMetrics*>(read[0])->rxMetrics.packetCount, 1234);
    delete read[0];

    ASSERT_EQ(media->EndSession(first, false, Utils::MEDIA_TYPE_AUDIO), 0);
    EXPECT_EQ(first.GetMediaResourceId(), -1);
    ASSERT_TRUE(WaitFor([&] { return !QoSSubscribed(); }));
    EXPECT_EQ(Seen<Msg::CEndMetricMonitorRequest>(), 1u);

    // The remaining call's subscription comes back with a change whose receive side is active.
    Utils::CMediaSession changed = second;
    changed.GetAudioConnection()->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, true);
    EXPECT_EQ(media->UpdateMediaSession(second, changed, Utils::MEDIA_TYPE_AUDIO), 0);
    EXPECT_TRUE(WaitFor([&] { return QoSSubscribed(); }));
    ASSERT_EQ(media->EndSession(changed, true, Utils::MEDIA_TYPE_AUDIO), 0);
    EXPECT_EQ(changed.GetMediaResourceId(), 2);
    EXPECT_TRUE(WaitFor([&] { return !QoSSubscribed(); }));
}
