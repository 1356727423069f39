// A video call end to end on 127.0.0.1: a call session over the real facade, SIP adaptor and media
// layer (the engine audio adaptor on a null device, the engine video adaptor with its test-pattern
// camera) calls through Kamailio a sipp UAS that answers with H.264 on the port where GStreamer
// listens; GStreamer decodes our pictures at the negotiated size, its own H.264 pictures are
// counted in our remote view, the far end's RFC 5168 fast update makes us send a key frame, and
// video mute stops our sending. Video is added to an audio call and removed again. And the other way: a sipp UAC calls us with H.264 and GStreamer
// decodes what we answer with.

#include <gtest/gtest.h>

#include <sstream>

#include "../../videoengine/peers/VideoPeerSupport.h"
#include "../peers/CallSessionPeerSupport.h"
#include "external/mediaengine/ExternalMedia.h"
#include "external/mediaengine/TestPattern.h"
#include "external/mediaengine/VideoExternal.h"
#include "external/mediaengine/VideoRender.h"
#include "config/ConfigParameters.h"
#include "manager/media/MediaManager.h"
#include "useragent/SoundAdaptor/WebRTCAudioAdaptor.h"
#include "useragent/VideoAdaptor/VideoHelper.h"
#include "useragent/VideoAdaptor/WebRTCVideoAdaptor.h"

namespace {

using namespace CallSessionTest;
using namespace callsessionpeer;

class CallVideoPeerTest : public CallSessionPeerTest {
protected:
    void SetUp() override
    {
        CallSessionPeerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(mkdtemp(dir), dir);
        Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
        ASSERT_EQ(config->SetParameter(Config::eEnableVideo, true), 0);
        ASSERT_EQ(config->SetParameter(Config::eUserEnableVideo, true), 0);
        ASSERT_EQ(config->SetParameter(Config::eVideoPreferredCamera, L"AUTO"), 0);

        auto* audio = new CWebRTCAudioAdaptor([](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNull);
        });
        video = new Media::CWebRTCVideoAdaptor();
        video->SetVideoHelperFactory(
            [] { return std::make_unique<Media::CVideoHelper>(&Media::CVideoHelper::EngineCameraSizes, false); });
        ASSERT_EQ(video->Initialize(audio), 0);
        video->SetLocalIPAddress(L"127.0.0.1");
        ASSERT_EQ(video->SetRemoteWindow(view, 0, 0, 0, 1, 1), 0);
        real = std::make_unique<Media::CMediaManager>(audio, video);
        ASSERT_EQ(real->Initialize(), 0);
        real->GetAudioManager()->SetLocalIPAddress(L"127.0.0.1");
        real->GetAudioManager()->SetMediaPortRange(Utils::CPortRange(40000, 49998));
        realHelper = std::make_unique<CHelper>(&facade, real.get());
        ASSERT_TRUE(real->GetVideoManager()->IsEnabled());
    }
    void TearDown() override
    {
        delete call;
        call = nullptr;
        if (real)
            real->Terminate();
        real.reset();
        webrtc::external::UnregisterRenderSink(view);
        CallSessionPeerTest::TearDown();
        std::system((std::string("rm -rf ") + dir).c_str());
    }
    void PlaceVideoCall(int sippPort, etSessionMediaType media = eSessionMediaAudioVideo)
    {
        Utils::CStringW target;
        target.Format(L"sip:service@127.0.0.1:%d", sippPort);
        call = new CCountedCall(&destroyed, &observer, realHelper.get(), target, Utils::CStringW(L"Service"),
                                listener.GetQueueId(), -1, Utils::CStringW(), false);
        call->PrepareMediaCapabilities(Utils::CIPAddress(L"127.0.0.1"), Utils::MEDIA_DIRECTION_SENDRECV, false, media);
        ASSERT_EQ(call->Start(false, false, false), call->GetSessionID());
    }

    // GStreamer decoding H.264 on 127.0.0.1:port into a Y4M file.
    void StartReceiver(peertest::Process& gst, int port, const std::string& out)
    {
        std::ostringstream receiver;
        receiver << "udpsrc address=127.0.0.1 port=" << port
                 << " caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264"
                 << " ! rtph264depay ! h264parse ! avdec_h264 direct-rendering=false ! video/x-raw,format=I420 ! y4menc"
                 << " ! filesink buffer-mode=unbuffered location=" << out;
        ASSERT_TRUE(gst.Start(vetest::Words(receiver.str()), out + ".log"));
        ASSERT_TRUE(vetest::WaitBound(port)) << peertest::ReadFile(out + ".log");
    }
    // Our test pattern as GStreamer decoded it: the size we sent and the counter running on.
    static void ExpectOurPictures(const std::string& path, int width, int height, size_t atLeast)
    {
        const vetest::Y4m y = vetest::ReadY4m(path);
        ASSERT_EQ(y.width, width);
        ASSERT_EQ(y.height, height);
        ASSERT_GE(y.frames.size(), atLeast);
        uint32_t previous = 0;
        for (size_t i = 0; i < y.frames.size(); ++i) {
            const uint32_t counter = mediaengine::ReadTestPatternCounter(y.frames[i].data(), width, height);
            if (i > 0) {
                EXPECT_GT(counter, previous) << "frame " << i;
            }
            previous = counter;
        }
    }

    char dir[64] = "/tmp/orsavel-callvideo-XXXXXX";
    std::shared_ptr<webrtc::external::FrameCounterSink> frames = std::make_shared<webrtc::external::FrameCounterSink>();
    void* view = webrtc::external::RegisterRenderSink(frames);
    Media::CWebRTCVideoAdaptor* video = nullptr; // owned by the media layer
    std::unique_ptr<Media::CMediaManager> real;
    std::unique_ptr<CHelper> realHelper;
};

} // namespace

TEST_F(CallVideoPeerTest, CallCarriesH264BothWays)
{
    // GStreamer's receiving end listens where the far end's answer will send our video.
    const int vport = peertest::FreePort(SOCK_DGRAM) & ~1;
    const std::string out = std::string(dir) + "/from-us.y4m";
    peertest::Process gstIn;
    StartReceiver(gstIn, vport, out);
    if (HasFatalFailure())
        return;

    adaptorpeer::Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", Scenario("callvideo-answer.xml"), "-set", "vport", std::to_string(vport)}));
    PlaceVideoCall(sipp.port);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE; })) << Seen() << sipp.Log() << kamailio.Log();

    // Our video runs: the adaptor holds the call, the camera is the test pattern.
    ASSERT_TRUE(vetest::WaitFor([&] { return video->GetActiveSession() != nullptr; }, 10000));
    EXPECT_EQ(video->GetSelectedCaptureDevice(), Utils::CStringW(L"Test pattern"));
    Media::CVideoMediaMetrics metrics;
    ASSERT_TRUE(vetest::WaitFor([&] {
        Media::CVideoMediaMetrics m;
        return video->GetCurrentSessionVideoMetrics(m) && m.txMetrics.packetCount >= 60;
    }, 15000));
    ASSERT_TRUE(video->GetCurrentSessionVideoMetrics(metrics));
    const int width = metrics.txMetrics.getSpecificVideoRxTx().resolutionWidth;
    const int height = metrics.txMetrics.getSpecificVideoRxTx().resolutionHeight;
    const unsigned short ourPort = metrics.rxMetrics.destAddr.GetPort();
    ASSERT_GT(width, 0);

    // The far end's pictures: GStreamer's H.264 to our video port, shown in our remote view.
    std::ostringstream sender;
    sender << "videotestsrc is-live=true num-buffers=90 pattern=smpte ! video/x-raw,width=320,height=240,framerate=30/1"
           << " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 bitrate=400"
           << " ! video/x-h264,profile=constrained-baseline ! rtph264pay pt=" << metrics.txMetrics.GetMediaFormat()->GetPayloadType()
           << " mtu=1200 config-interval=-1 ! udpsink host=127.0.0.1 port=" << ourPort;
    peertest::Process gstOut;
    ASSERT_TRUE(gstOut.Start(vetest::Words(sender.str()), std::string(dir) + "/gst-out.log"));
    EXPECT_EQ(0, gstOut.Wait(20000)) << peertest::ReadFile(std::string(dir) + "/gst-out.log");
    EXPECT_TRUE(vetest::WaitFor([&] { return frames->Frames() >= 60; }, 5000)) << frames->Frames();
    EXPECT_EQ(frames->LastWidth(), 320u);
    EXPECT_EQ(frames->LastHeight(), 240u);

    // The far end's fast update (INFO) reaches the adaptor as a key frame to send.
    ASSERT_TRUE(Drive([&] {
        Media::CVideoMediaMetrics m;
        return video->GetCurrentSessionVideoMetrics(m) && m.txMetrics.getSpecificVideoRxTx().fastUpdateCount == 1;
    })) << Seen() << sipp.Log();
    webrtc::external::VideoChannelCounts counts;
    EXPECT_TRUE(vetest::WaitFor([&] {
        return webrtc::external::GetVideoChannelCounts(video->GetVideoEngine(), video->VideoChannel(), counts) == 0 &&
               counts.keyFramesEncoded >= 2; // the first picture and the one asked for
    }, 3000)) << counts.keyFramesEncoded;

    // Video mute: our sending stops while the call goes on.
    ASSERT_TRUE(real->Mute(Utils::MEDIA_TYPE_VIDEO, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(video->GetCurrentSessionVideoMetrics(metrics));
    const int sent = metrics.txMetrics.packetCount;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(video->GetCurrentSessionVideoMetrics(metrics));
    EXPECT_LE(metrics.txMetrics.packetCount, sent + 1);
    EXPECT_EQ(call->GetState(), eSS_ACTIVE);

    ASSERT_TRUE(call->End());
    ASSERT_TRUE(Drive([] { return false; }));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gstIn.Stop();

    // What we sent, decoded by GStreamer at the size we negotiated, the counter running on.
    ExpectOurPictures(out, width, height, 30);
}

TEST_F(CallVideoPeerTest, CallFromTheFarEndAnsweredWithVideo)
{
    const int vport = peertest::FreePort(SOCK_DGRAM) & ~1;
    const std::string out = std::string(dir) + "/answered.y4m";
    peertest::Process gstIn;
    StartReceiver(gstIn, vport, out);
    if (HasFatalFailure())
        return;

    adaptorpeer::Sipp bob;
    ASSERT_TRUE(bob.Start({"-sf", Scenario("callvideo-offer.xml"), "-set", "vport", std::to_string(vport),
                           "127.0.0.1:" + std::to_string(kamailio.port)}));
    std::unique_ptr<Msg::CSignalIncomingCallEvent> incoming =
        events.Take<Msg::CSignalIncomingCallEvent>(std::chrono::milliseconds(10000));
    ASSERT_NE(incoming, nullptr) << bob.Log() << kamailio.Log();
    call = new CCountedCall(&destroyed, &observer, realHelper.get(), incoming.get(), listener.GetQueueId(), false);
    call->PrepareMediaCapabilities(Utils::CIPAddress(L"127.0.0.1"), Utils::MEDIA_DIRECTION_SENDRECV, false,
                                   eSessionMediaAudioVideo);
    ASSERT_EQ(call->ProcessRemoteMediaInformation(-1, incoming->mediaConnections, eRCC_INCOMING_OFFER),
              Utils::MEDIA_TYPE_AUDIO_VIDEO);
    ASSERT_EQ(call->Answer(eSessionMediaAudioVideo), 0);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE; })) << Seen() << bob.Log();

    ASSERT_TRUE(vetest::WaitFor([&] {
        Media::CVideoMediaMetrics m;
        return video->GetCurrentSessionVideoMetrics(m) && m.txMetrics.packetCount >= 40;
    }, 10000));
    Media::CVideoMediaMetrics metrics;
    ASSERT_TRUE(video->GetCurrentSessionVideoMetrics(metrics));
    const int width = metrics.txMetrics.getSpecificVideoRxTx().resolutionWidth;
    const int height = metrics.txMetrics.getSpecificVideoRxTx().resolutionHeight;
    ASSERT_GT(width, 0);
    // The far end hangs up; the call and its video end.
    ASSERT_TRUE(Drive([] { return false; }, std::chrono::milliseconds(10000))) << Seen() << bob.Log();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(bob.Wait(10000), 0) << bob.Log();
    EXPECT_EQ(video->GetActiveSession(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gstIn.Stop();
    ExpectOurPictures(out, width, height, 20);
}

TEST_F(CallVideoPeerTest, VideoAddedToAnAudioCallAndRemoved)
{
    const int vport = peertest::FreePort(SOCK_DGRAM) & ~1;
    const std::string out = std::string(dir) + "/added.y4m";
    peertest::Process gstIn;
    StartReceiver(gstIn, vport, out);
    if (HasFatalFailure())
        return;
    adaptorpeer::Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", Scenario("callvideo-added.xml"), "-set", "vport", std::to_string(vport)}));
    PlaceVideoCall(sipp.port, eSessionMediaAudio);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE; })) << Seen() << sipp.Log();
    EXPECT_EQ(video->GetActiveSession(), nullptr);

    const auto hasVideo = [&] { return (call->GetConnectionMediaTypes() & Utils::MEDIA_TYPE_VIDEO) != 0; };
    ASSERT_TRUE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_START, Utils::MEDIA_TYPE_VIDEO));
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE && hasVideo(); })) << Seen() << sipp.Log();
    ASSERT_TRUE(vetest::WaitFor([&] {
        Media::CVideoMediaMetrics m;
        return video->GetCurrentSessionVideoMetrics(m) && m.txMetrics.packetCount >= 40;
    }, 10000));
    Media::CVideoMediaMetrics metrics;
    ASSERT_TRUE(video->GetCurrentSessionVideoMetrics(metrics));
    const int width = metrics.txMetrics.getSpecificVideoRxTx().resolutionWidth;
    const int height = metrics.txMetrics.getSpecificVideoRxTx().resolutionHeight;

    ASSERT_TRUE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_STOP, Utils::MEDIA_TYPE_VIDEO));
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE && !hasVideo(); })) << Seen() << sipp.Log();
    // Our video has stopped: the adaptor is free again.
    EXPECT_TRUE(vetest::WaitFor([&] { return video->GetActiveSession() == nullptr; }, 3000));

    ASSERT_TRUE(call->End());
    ASSERT_TRUE(Drive([] { return false; }));
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gstIn.Stop();
    ExpectOurPictures(out, width, height, 20);
}
