// What the user does to a running call besides hold and transfer, driven on the call directly:
// digits (sent, buffered before the answer and paced after it), media actions (mute, video start,
// stop and pause), the far end's RFC 5168 requests, the wait for the far end to activate video,
// a preserved call's resume and the far end's hold ended by an ACK.

#include "CallSessionTestSupport.h"

#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Media.h"
#include "core/media/VideoFormat.h"

namespace {

using namespace CallSessionTest;

class ControlFixture : public CallFixture {
protected:
    void SetUp() override
    {
        CallFixture::SetUp();
        // The video confirmation timer reaches the call as the session manager hands it over.
        auto pauses = clock.dispatch;
        clock.dispatch = [this, pauses](const Msg::CBaseMessage& timer) {
            if (timer.messageType != 22)
                return pauses(timer);
            for (Control::CCallSession* call : live)
                if (call != nullptr && call->GetSessionID() == timer.clientId)
                    call->OnActiveVideoConfirmationTimeout();
        };
    }
    // An answered outgoing call on line 1; the records start empty.
    CCountedCall* Active()
    {
        facade.nextLine = 1;
        CCountedCall* call = Outgoing();
        call->Start(false, false, false);
        auto answer = FarAudio({0});
        auto connect = Connect(1, answer.get());
        Deliver(call, connect);
        EXPECT_EQ(call->GetState(), eSS_ACTIVE);
        Clear();
        return call;
    }
    void Clear()
    {
        facade.requests.clear();
        media.calls.clear();
        media.tones.clear();
        observer.reports.clear();
        media.digits.sent.clear();
    }
    static std::unique_ptr<Utils::CVideoConnection> FarVideo(Utils::etMediaDirection direction,
                                                             const wchar_t* address = L"127.0.0.1")
    {
        auto video = std::make_unique<Utils::CVideoConnection>();
        video->SetRemoteAddress(Utils::CTransportAddress(Utils::CStringW(address), 4002));
        video->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_AVP);
        video->SetMediaState(direction, true);
        Utils::CVideoFormat h263;
        h263.Build(34, Utils::CODEC_H263);
        video->GetFarEndCapabilities().AddFormat(h263);
        return video;
    }
};

// ---- digits ---------------------------------------------------------------------------------------

TEST_F(ControlFixture, DigitsGoOutOnTheRunningCallWithFeedbackAndNotWhileHeld)
{
    CCountedCall* call = Active();
    EXPECT_EQ(call->OnEventDigitPressed(L'5', true, false), 0);
    EXPECT_EQ(media.digits.sent.size(), 1u);
    EXPECT_GE(call->GetToneId(), 0) << "the key's tone plays";
    EXPECT_EQ(call->OnEventDigitReleased(L'5'), 0);
    EXPECT_EQ(call->GetToneId(), -1);
    EXPECT_EQ(media.tones.back().rfind("Stop ", 0), 0u);

    EXPECT_EQ(call->OnEventDigitPressed(L'x', true, false), 1) << "not a key";
    media.digits.refuseDigits = true;
    EXPECT_EQ(call->OnEventDigitPressed(L'6', false, false), 1) << "the audio manager refused it";
    media.digits.refuseDigits = false;

    call->m_State.SetState(eSS_HELD);
    EXPECT_EQ(call->OnEventDigitPressed(L'7', false, false), 0);
    EXPECT_EQ(media.digits.sent.size(), 1u) << "neither sent nor kept while held";
    EXPECT_EQ(call->m_nDTMF.GetSize(), 0u);

    // The key that took the line off-hook leaves the dial tone playing.
    call->SetOffHookByDigit(true);
    call->SetToneId(77);
    media.tones.clear();
    call->OnEventDigitReleased(L'1');
    EXPECT_TRUE(media.tones.empty());
    EXPECT_EQ(call->GetToneId(), -1);
}

TEST_F(ControlFixture, DigitsBeforeTheAnswerArePacedAfterItWhileAnotherCallProceeds)
{
    CCountedCall* call = Outgoing();
    CCountedCall* other = Outgoing(L"sip:carol@example.com");
    call->Start(false, false, false);
    other->Start(false, false, false);
    ASSERT_EQ(call->GetState(), eSS_STARTING);
    for (wchar_t key : std::wstring(L"#12#*"))
        EXPECT_EQ(call->OnEventDigitPressed(key, false, false), 0);
    EXPECT_TRUE(media.digits.sent.empty());

    RuntimeTest::CBusCollector bus({Msg::ctSESSION});
    auto answer = FarAudio({0});
    auto connect = Connect(call->GetUALineID(), answer.get());
    Deliver(call, connect);
    EXPECT_EQ(call->GetState(), eSS_ACTIVE);
    EXPECT_TRUE(media.digits.sent.empty()) << "nothing before the first pause";
    Step(360);
    auto ringing = Alert(other->GetUALineID(), 180);
    Deliver(other, ringing);
    EXPECT_EQ(other->GetState(), eSS_RINGING) << "handled between two digits";
    Step(2000);
    // The leading '#' only ended the dialling; the later one is a digit like any other.
    const std::vector<std::pair<int, long long>> expected{{1, 100}, {2, 350}, {11, 600}, {10, 850}};
    EXPECT_EQ(media.digits.sent, expected);
    EXPECT_EQ(ConnectProcessed(bus, 1), 1u) << "the connect finishes after the last digit";
    EXPECT_FALSE(call->IsPausing());
}

TEST_F(ControlFixture, RefusedBufferedDigitDropsTheRestAndKeepsTheCall)
{
    CCountedCall* call = Outgoing();
    call->Start(false, false, false);
    call->OnEventDigitPressed(L'4', false, false);
    call->OnEventDigitPressed(L'2', false, false);
    auto answer = FarAudio({0});
    auto connect = Connect(call->GetUALineID(), answer.get());
    Deliver(call, connect);
    observer.reports.clear();
    media.digits.refuseDigits = true;
    Step(1000);
    EXPECT_TRUE(media.Played("Play 0")) << "reorder";
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Failed 1 silent"});
    EXPECT_EQ(call->GetState(), eSS_ACTIVE);
    EXPECT_FALSE(call->IsPausing());
}

// ---- media actions ----------------------------------------------------------------------------------

TEST_F(ControlFixture, MediaActionsByKindAndState)
{
    CCountedCall* call = Active();
    struct Row {
        Msg::etMEDIA_ACTION action;
        Utils::etMediaType type;
        etSessionState state;
        bool result;
        std::vector<std::string> media;
    } rows[] = {
        {Msg::eMEDIA_ACTION_MUTE, Utils::MEDIA_TYPE_AUDIO, eSS_ACTIVE, true, {"MuteSession"}},
        {Msg::eMEDIA_ACTION_MUTE, Utils::MEDIA_TYPE_AUDIO_VIDEO, eSS_ACTIVE, true, {"MuteSession"}},
        {Msg::eMEDIA_ACTION_UNMUTE, Utils::MEDIA_TYPE_AUDIO, eSS_HELD, true, {"UnMuteSession"}},
        {Msg::eMEDIA_ACTION_UPDATE, Utils::MEDIA_TYPE_AUDIO, eSS_ACTIVE, false, {}},
        {static_cast<Msg::etMEDIA_ACTION>(9), Utils::MEDIA_TYPE_AUDIO, eSS_ACTIVE, false, {}},
        // Video without a video stream, or not in an active call, is refused.
        {Msg::eMEDIA_ACTION_MUTE, Utils::MEDIA_TYPE_VIDEO, eSS_ACTIVE, false, {}},
        {Msg::eMEDIA_ACTION_START, Utils::MEDIA_TYPE_VIDEO, eSS_HELD, false, {}},
        {Msg::eMEDIA_ACTION_STOP, Utils::MEDIA_TYPE_VIDEO, eSS_ACTIVE, false, {}},
        {Msg::eMEDIA_ACTION_START, Utils::MEDIA_TYPE_AUDIO, eSS_ACTIVE, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.action) * 10 + static_cast<int>(row.type));
        media.calls.clear();
        call->m_State.SetState(row.state);
        EXPECT_EQ(call->ApplyMediaAction(row.action, row.type), row.result);
        EXPECT_EQ(media.calls, row.media);
        EXPECT_TRUE(facade.requests.empty());
    }
    // A call whose audio is not sendrecv takes no video.
    call->m_State.SetState(eSS_ACTIVE);
    call->GetAudioConnection()->SetMediaState(Utils::MEDIA_DIRECTION_SENDONLY, true);
    EXPECT_FALSE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_START, Utils::MEDIA_TYPE_VIDEO));
}

TEST_F(ControlFixture, VideoIsAddedAndRemovedByReInviteAndAFailedOfferTakesItOutAgain)
{
    media.withVideo = true;
    CCountedCall* call = Active();
    ASSERT_TRUE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_START, Utils::MEDIA_TYPE_VIDEO));
    EXPECT_EQ(call->GetState(), eSS_ADDING_VIDEO);
    EXPECT_EQ(facade.requests, std::vector<std::string>{"RenegotiateMedia 1 2"});
    ASSERT_NE(call->GetVideoConnection(), nullptr);
    EXPECT_EQ(call->GetVideoConnection()->GetMediaUserStartMode(), Utils::MEDIA_USER_START_RUN);

    auto audio = FarAudio({0});
    auto video = FarVideo(Utils::MEDIA_DIRECTION_SENDRECV);
    auto accepted = Connect(1, audio.get());
    accepted.AddMediaConnection(video.get());
    Deliver(call, accepted);
    EXPECT_EQ(call->GetState(), eSS_ACTIVE);
    EXPECT_EQ(call->GetConnectionMediaTypes() & Utils::MEDIA_TYPE_VIDEO, Utils::MEDIA_TYPE_VIDEO);
    EXPECT_FALSE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_START, Utils::MEDIA_TYPE_VIDEO)) << "already running";

    Clear();
    ASSERT_TRUE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_STOP, Utils::MEDIA_TYPE_VIDEO));
    EXPECT_EQ(call->GetState(), eSS_REMOVING_VIDEO);
    EXPECT_EQ(facade.requests, std::vector<std::string>{"RenegotiateMedia 1 3"});
    EXPECT_EQ(media.Count("Stop"), 1);
    EXPECT_EQ(call->GetVideoConnection()->GetMediaUserStartMode(), Utils::MEDIA_USER_START_STOPPED);

    // A re-INVITE that cannot go out leaves no video behind.
    CCountedCall* second = Active();
    facade.refuse = {"RenegotiateMedia"};
    EXPECT_FALSE(second->ApplyMediaAction(Msg::eMEDIA_ACTION_START, Utils::MEDIA_TYPE_VIDEO));
    EXPECT_EQ(second->GetVideoConnection(), nullptr);
    EXPECT_EQ(second->GetState(), eSS_ACTIVE);
}

TEST_F(ControlFixture, PausingVideoSendsAReInviteUnlessTheFarEndHoldsTheVideo)
{
    media.withVideo = true;
    CCountedCall* call = Active();
    ASSERT_TRUE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_START, Utils::MEDIA_TYPE_VIDEO));
    auto audio = FarAudio({0});
    auto video = FarVideo(Utils::MEDIA_DIRECTION_SENDRECV);
    auto accepted = Connect(1, audio.get());
    accepted.AddMediaConnection(video.get());
    Deliver(call, accepted);
    ASSERT_EQ(call->GetState(), eSS_ACTIVE);

    Clear();
    EXPECT_TRUE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_MUTE, Utils::MEDIA_TYPE_VIDEO));
    EXPECT_EQ(call->GetState(), eSS_PAUSING_VIDEO);
    EXPECT_EQ(facade.requests, std::vector<std::string>{"CallMute 1 on"});
    EXPECT_EQ(media.Count("Mute"), 1);

    // Video the far end holds (inactive) is paused locally: no re-INVITE, the mute state reported.
    RuntimeTest::CBusCollector bus({Msg::ctMEDIA});
    call->m_State.SetState(eSS_ACTIVE);
    Clear();
    call->GetVideoConnection()->SetMediaState(Utils::MEDIA_DIRECTION_INACTIVE, true);
    EXPECT_TRUE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_MUTE, Utils::MEDIA_TYPE_VIDEO));
    EXPECT_TRUE(facade.requests.empty());
    EXPECT_EQ(call->GetVideoConnection()->GetMediaUserStartMode(), Utils::MEDIA_USER_START_MUTED);
    bus.WaitUntil(
        [](const auto& m) {
            for (const auto& message : m)
                if (dynamic_cast<const Msg::CMuteStateEvent*>(message.get()) != nullptr)
                    return true;
            return false;
        },
        std::chrono::seconds(5));
    const auto events = bus.Of<Msg::CMuteStateEvent>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].hasVideoMuted && events[0].videoMuted);
    EXPECT_EQ(events[0].connectionId, call->GetSessionID());
}

// ---- the far end's requests and the video confirmation -----------------------------------------------

TEST_F(ControlFixture, FastUpdateRequestsInInfoReachTheVideoManager)
{
    CCountedCall* call = Active();
    struct Row {
        const wchar_t* body;
        bool withVideo;
        int keyFrames;
    } rows[] = {
        {L"<media_control><vc_primitive><to_encoder><picture_fast_update/></to_encoder></vc_primitive></media_control>",
         true, 1},
        {L"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<media_control><vc_primitive><stream_id>1</stream_id>"
         L"<to_encoder><picture_fast_update/></to_encoder></vc_primitive></media_control>",
         true, 1},
        {L"<media_control><vc_primitive><to_encoder/></vc_primitive></media_control>", true, 0},
        {L"<control><vc_primitive><to_encoder><picture_fast_update/></to_encoder></vc_primitive></control>", true, 0},
        {L"<media_control><general_error>bad stream</general_error></media_control>", true, 0},
        {L"<media_control><vc_primitive><to_encoder><picture_fast_update/></to_encoder></vc_primitive></media_control>",
         false, 0},
        {L"<media_control><vc_primitive>", true, 0},
    };
    // A fast update under another INFO type is not media control.
    media.withVideo = true;
    media.video.keyFrames = 0;
    auto other = LineEvent<Msg::CSignalRemoteInfoEvent>(1);
    other.infoType = Msg::eINFO_TYPE_VORKL;
    other.text = rows[0].body;
    Deliver(call, other);
    EXPECT_EQ(media.video.keyFrames, 0);
    for (const Row& row : rows) {
        media.withVideo = row.withVideo;
        media.video.keyFrames = 0;
        auto info = LineEvent<Msg::CSignalRemoteInfoEvent>(1);
        info.infoType = Msg::eINFO_TYPE_MEDIA_CONTROL;
        info.text = row.body;
        Deliver(call, info);
        EXPECT_EQ(media.video.keyFrames, row.keyFrames) << Narrow(row.body);
        EXPECT_EQ(call->GetState(), eSS_ACTIVE);
    }
}

TEST_F(ControlFixture, VideoTheFarEndKeepsOnHoldIsGivenUpAfterFiveSecondsUnlessItOffersAgain)
{
    media.withVideo = true;
    RuntimeTest::CBusCollector bus({Msg::ctSESSION});
    const auto addHeldVideo = [&](CCountedCall* call) {
        ASSERT_TRUE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_START, Utils::MEDIA_TYPE_VIDEO));
        auto audio = FarAudio({0});
        auto video = FarVideo(Utils::MEDIA_DIRECTION_INACTIVE, L"0.0.0.0");
        auto answer = Connect(1, audio.get());
        answer.AddMediaConnection(video.get());
        Deliver(call, answer);
        ASSERT_EQ(call->GetState(), eSS_ACTIVE);
    };
    CCountedCall* call = Active();
    addHeldVideo(call);
    EXPECT_EQ(clock.PeriodOf(22), 5000);
    observer.reports.clear();
    Step(4999);
    EXPECT_TRUE(observer.reports.empty());
    Step(1);
    EXPECT_EQ(call->GetConnectionMediaTypes(), Utils::MEDIA_TYPE_AUDIO);
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Established -1"});
    bus.WaitUntil(
        [](const auto& m) {
            for (const auto& message : m)
                if (dynamic_cast<const Msg::CAddMediaToSessionFailedEvent*>(message.get()) != nullptr)
                    return true;
            return false;
        },
        std::chrono::seconds(5));
    const auto failed = bus.Of<Msg::CAddMediaToSessionFailedEvent>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].mediaType, Msg::eMEDIA_TYPE_VIDEO);
    EXPECT_EQ(failed[0].connectionId, call->GetSessionID());

    // A far-end offer within the five seconds stops the wait.
    CCountedCall* second = Active();
    addHeldVideo(second);
    ASSERT_EQ(clock.PeriodOf(22), 5000);
    auto audio = FarAudio({0});
    auto video = FarVideo(Utils::MEDIA_DIRECTION_SENDRECV);
    auto offer = LineEvent<Msg::CSignalRemoteMediaChangeEvent>(1);
    offer.AddMediaConnection(audio.get());
    offer.AddMediaConnection(video.get());
    Deliver(second, offer);
    EXPECT_EQ(clock.PeriodOf(22), -1);
}

// ---- resume of a preserved call, the far end's hold ended in an ACK, a delayed hold ------------------

TEST_F(ControlFixture, ResumingAPreservedCallAnnouncesItTwice)
{
    RuntimeTest::CBusCollector bus({Msg::ctSESSION});
    CCountedCall* call = Active();
    call->SetPreservedCall(true);
    ASSERT_EQ(call->Hold(false, true), 0);
    ASSERT_EQ(call->Unhold(false), 0);
    EXPECT_FALSE(call->IsPreservedCall());
    bus.WaitUntil(
        [](const auto& m) {
            size_t n = 0;
            for (const auto& message : m)
                n += dynamic_cast<const Msg::CSendCallPreservedEvent*>(message.get()) != nullptr ? 1 : 0;
            return n >= 2;
        },
        std::chrono::seconds(5));
    Msg::CBaseMessage marker; // anything more would be in by the time this arrives
    marker.messageCategory = Msg::ctSESSION;
    marker.messageType = 987654;
    CCoreMsgManager::Instance()->PutMessage(&marker, 0);
    bus.WaitUntil(
        [](const auto& m) {
            for (const auto& message : m)
                if (message->messageType == 987654)
                    return true;
            return false;
        },
        std::chrono::seconds(5));
    const auto events = bus.Of<Msg::CSendCallPreservedEvent>();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        EXPECT_FALSE(event.callPreserved);
        EXPECT_EQ(event.connectionId, call->GetSessionID());
        EXPECT_EQ(event.conferenceId, -1);
    }
}

TEST_F(ControlFixture, TheFarEndsHoldEndsWithASendrecvAnswerInTheAck)
{
    CCountedCall* call = Active();
    // The far end's sendonly, as the signalling layer turns it: recvonly for us.
    auto held = FarAudio({0}, L"127.0.0.1", 4000, Utils::MEDIA_DIRECTION_RECVONLY);
    auto hold = LineEvent<Msg::CSignalRemoteMediaChangeEvent>(1);
    hold.AddMediaConnection(held.get());
    Deliver(call, hold);
    ASSERT_TRUE(call->IsHeldByFarEnd());

    auto query = LineEvent<Msg::CSignalRemoteMediaQueryEvent>(1);
    Deliver(call, query);
    auto answer = FarAudio({0});
    auto ack = LineEvent<Msg::CSignalRemoteConnectAckEvent>(1);
    ack.AddMediaConnection(answer.get());
    Deliver(call, ack);
    EXPECT_FALSE(call->IsHeldByFarEnd());
    EXPECT_EQ(call->GetState(), eSS_ACTIVE);
}

TEST_F(ControlFixture, ADelayedRequestSendsTheHoldAgain)
{
    CCountedCall* call = Active();
    ASSERT_EQ(call->Hold(false, false), 0);
    facade.requests.clear();
    call->ProcessDelayedRequest();
    EXPECT_EQ(facade.requests, std::vector<std::string>{"CallHold 1 sendonly"});
    EXPECT_EQ(call->GetState(), eSS_HOLDING);
}

} // namespace
