// The engine video adaptor over the real video engine on 127.0.0.1: ports bound on the configured
// address and held from the offer, two adaptors exchanging the test-pattern camera's pictures,
// the reservation by one call, cameras by name and pseudo name, views, mute, the key-frame
// request throttle, metrics and the engine trace; and the video helper's size choice and events.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "../runtime/RuntimeTestSupport.h"
#include "../support/Skip.h"
#include "core/TextConversion.h"
#include "core/media/MediaMetrics.h"
#include "core/media/MediaSession.h"
#include "core/media/VideoFormat.h"
#include "external/mediaengine/VideoExternal.h"
#include "external/mediaengine/VideoRender.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Media.h"
#include "useragent/VideoAdaptor/VideoHelper.h"
#include "useragent/VideoAdaptor/WebRTCVideoAdaptor.h"

using namespace std::chrono_literals;
using Media::CVideoHelper;
using Media::CWebRTCVideoAdaptor;

namespace {

Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }

// Whether a UDP port on 127.0.0.1 can be bound now.
bool UdpFree(unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A UDP socket holding a port on 127.0.0.1 for the test's life.
struct HeldPort {
    int fd = -1;
    explicit HeldPort(unsigned short port)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~HeldPort()
    {
        if (fd >= 0)
            close(fd);
    }
};

// An even port whose pair and the next few pairs are free.
unsigned short FreeRange(int pairs)
{
    for (unsigned short base = 36000; base < 60000; base += 64) {
        bool free = true;
        for (int p = 0; p < pairs * 2 && free; ++p)
            free = UdpFree(static_cast<unsigned short>(base + p));
        if (free)
            return base;
    }
    return 0;
}

class CRecordingObserver final : public Media::IVideoEventObserver {
public:
    void RequestSendVideoFrame(int connection, int) override { Note("keyframe " + std::to_string(connection)); }
    void AdaptorMuteStateChanged(bool muted) override { Note(muted ? "muted" : "unmuted"); }
    void LocalFrameSizeChanged(int w, int h) override { Note("local " + std::to_string(w) + "x" + std::to_string(h)); }
    void RemoteFrameSizeChanged(int w, int h) override
    {
        Note("remote " + std::to_string(w) + "x" + std::to_string(h));
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_events;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.clear();
    }
    int Count(const std::string& event)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return static_cast<int>(std::count(m_events.begin(), m_events.end(), event));
    }

private:
    void Note(const std::string& e)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.push_back(e);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// An adaptor on its own engine, bound to 127.0.0.1 in a range of its own, with the size query of
// the helper but no device monitor.
struct Side {
    CWebRTCVideoAdaptor adaptor;
    CRecordingObserver observer;
    std::shared_ptr<webrtc::external::FrameCounterSink> remoteSink = std::make_shared<webrtc::external::FrameCounterSink>();
    void* remoteView = webrtc::external::RegisterRenderSink(remoteSink);
    std::shared_ptr<webrtc::external::FrameCounterSink> localSink = std::make_shared<webrtc::external::FrameCounterSink>();
    void* localView = webrtc::external::RegisterRenderSink(localSink);

    explicit Side(unsigned short low, unsigned short high)
    {
        adaptor.SetVideoHelperFactory(
            [] { return std::make_unique<CVideoHelper>(&CVideoHelper::EngineCameraSizes, false); });
        EXPECT_EQ(adaptor.Initialize(nullptr), 0);
        adaptor.RegisterVideoObserver(&observer);
        adaptor.SetLocalIPAddress(Utils::CStringW(L"127.0.0.1"));
        adaptor.SetMediaPortRange(Utils::CPortRange(low, high));
        Utils::CH264Format h264(Msg::H264_LEVEL_1_2);
        h264.SetPayloadType(109);
        EXPECT_TRUE(adaptor.SetH264Capability(h264));
    }
    ~Side()
    {
        adaptor.UnregisterVideoObserver(&observer);
        adaptor.Terminate();
        webrtc::external::UnregisterRenderSink(remoteView);
        webrtc::external::UnregisterRenderSink(localView);
    }
};

// A call's media session with H.264 both ways; the far end is filled in once it is known.
Utils::CMediaSession Call(int sessionId)
{
    Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO_VIDEO);
    session.SetMediaResourceId(sessionId);
    session.SetCallId(sessionId + 100);
    Utils::CVideoConnection* video = session.GetVideoConnection();
    Utils::CH264Format h264(Msg::H264_LEVEL_1_2);
    h264.SetPayloadType(109);
    video->AddFormat(h264, false);
    video->SetMaxBitRate(384);
    video->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, true);
    return session;
}

void Connect(Utils::CMediaSession& session, unsigned short farPort)
{
    Utils::CVideoConnection* video = session.GetVideoConnection();
    Utils::CH264Format h264(Msg::H264_LEVEL_1_2);
    h264.SetPayloadType(109);
    video->AddFormat(h264, true);
    video->SetRemoteAddress(Utils::CTransportAddress(L"127.0.0.1", farPort));
}

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class VideoAdaptor : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(config.ok); }
    RuntimeTest::CConfigHome config;
};

} // namespace

TEST_F(VideoAdaptor, PortsAreBoundOnTheConfiguredAddressAndHeldUntilTheEnd)
{
    const unsigned short low = FreeRange(4);
    ASSERT_NE(low, 0);
    Side side(low, static_cast<unsigned short>(low + 7));

    // The first candidate lies outside the range: the search starts at the bottom; a busy pair
    // is skipped.
    ASSERT_EQ(Cfg()->SetParameter(Config::eLastUsedVideoRtpPort, 1024), 0);
    HeldPort busy(low);
    ASSERT_GE(busy.fd, 0);
    Utils::CMediaSession first = Call(1);
    ASSERT_EQ(side.adaptor.CreateSession(first), 0);
    const unsigned short port = first.GetVideoConnection()->GetLocalAddress().GetPort();
    EXPECT_EQ(port, low + 2);
    EXPECT_EQ(first.GetVideoConnection()->GetLocalAddress().GetAddress().GetNumericText(), Utils::CStringW(L"127.0.0.1"));
    EXPECT_EQ(Cfg()->GetIntParameter(Config::eLastUsedVideoRtpPort, 0), port);
    // Held from the offer on, RTP and RTCP, with no gap for another program.
    EXPECT_FALSE(UdpFree(port));
    EXPECT_FALSE(UdpFree(static_cast<unsigned short>(port + 1)));

    // The next call takes the next pair; when none is left the creation fails and changes nothing.
    Utils::CMediaSession second = Call(2);
    ASSERT_EQ(side.adaptor.CreateSession(second), 0);
    EXPECT_EQ(second.GetVideoConnection()->GetLocalAddress().GetPort(), low + 4);
    HeldPort last(static_cast<unsigned short>(low + 6));
    Utils::CMediaSession third = Call(3);
    third.GetVideoConnection()->SetLocalAddress(Utils::CTransportAddress(L"127.0.0.1", 9));
    EXPECT_EQ(side.adaptor.CreateSession(third), 1);
    EXPECT_EQ(third.GetVideoConnection()->GetLocalAddress().GetPort(), 9);
    EXPECT_EQ(Cfg()->GetIntParameter(Config::eLastUsedVideoRtpPort, 0), low + 4);

    // Ending a call that never started gives its ports back.
    // (The engine's network thread lets go of the sockets just after.)
    EXPECT_EQ(side.adaptor.EndSession(first, false), 0);
    EXPECT_TRUE(WaitFor([&] { return UdpFree(port) && UdpFree(static_cast<unsigned short>(port + 1)); }));
    EXPECT_EQ(side.adaptor.EndSession(second, false), 0);
    EXPECT_TRUE(WaitFor([&] { return UdpFree(static_cast<unsigned short>(low + 4)); }));
}

TEST_F(VideoAdaptor, TwoAdaptorsExchangeTheTestPatternOverLoopback)
{
    const unsigned short low = FreeRange(4);
    ASSERT_NE(low, 0);
    Side a(low, static_cast<unsigned short>(low + 3));
    Side b(static_cast<unsigned short>(low + 4), static_cast<unsigned short>(low + 7));
    for (Side* s : {&a, &b}) {
        ASSERT_EQ(s->adaptor.SetLocalWindow(s->localView, 0, 0, 0, 1, 1), 0);
        ASSERT_EQ(s->adaptor.SetRemoteWindow(s->remoteView, 1, 0, 0, 1, 1), 0);
        ASSERT_EQ(s->adaptor.SetCaptureDevice(Utils::CStringW(L"auto")), 0);
        EXPECT_EQ(s->adaptor.GetSelectedCaptureDevice(), Utils::CStringW(L"Test pattern"));
        EXPECT_EQ(s->adaptor.CameraMaxWidth(), 1280);
        EXPECT_EQ(s->observer.Count("local 1280x720"), 1);
    }
    // The camera renders into the local view before any call.
    EXPECT_TRUE(WaitFor([&] { return a.localSink->Frames() > 2; }));

    Utils::CMediaSession callA = Call(1);
    Utils::CMediaSession callB = Call(1);
    ASSERT_EQ(a.adaptor.CreateSession(callA), 0);
    ASSERT_EQ(b.adaptor.CreateSession(callB), 0);
    Connect(callA, callB.GetVideoConnection()->GetLocalAddress().GetPort());
    Connect(callB, callA.GetVideoConnection()->GetLocalAddress().GetPort());
    a.adaptor.SetSDESParamValues(Utils::CStringW(L"sip:a@127.0.0.1"), Utils::CStringW(), Utils::CStringW());
    ASSERT_EQ(a.adaptor.StartSession(callA), 0);
    ASSERT_EQ(b.adaptor.StartSession(callB), 0);
    EXPECT_TRUE(a.adaptor.IsTxInProgress());

    // Level 1.2 at 384 kbit/s: QCIF pictures decoded at each far end and counted in its view.
    for (Side* s : {&a, &b}) {
        ASSERT_TRUE(WaitFor([&] { return s->remoteSink->Frames() >= 10; })) << s->remoteSink->Frames();
        EXPECT_EQ(s->remoteSink->LastWidth(), 176u);
        EXPECT_EQ(s->remoteSink->LastHeight(), 144u);
    }
    EXPECT_TRUE(WaitFor([&] { return a.observer.Count("remote 176x144") == 1; }));
    EXPECT_EQ(a.observer.Count("local 176x144"), 1); // the send size, once sending started

    Media::CVideoMediaMetrics metrics;
    ASSERT_TRUE(WaitFor([&] {
        Media::CVideoMediaMetrics m;
        return a.adaptor.GetCurrentSessionVideoMetrics(m) && m.txMetrics.getSpecificVideoRxTx().actualFrameRate > 0 &&
               m.rxMetrics.getSpecificVideoRxTx().actualFrameRate > 0;
    }));
    ASSERT_TRUE(a.adaptor.GetCurrentSessionVideoMetrics(metrics));
    EXPECT_GT(metrics.txMetrics.packetCount, 10);
    EXPECT_GT(metrics.rxMetrics.packetCount, 10);
    EXPECT_GT(metrics.txMetrics.getSpecificVideoRxTx().octetCount, 1000);
    EXPECT_EQ(metrics.txMetrics.getSpecificVideoRxTx().resolutionWidth, 176);
    EXPECT_EQ(metrics.rxMetrics.getSpecificVideoRxTx().resolutionHeight, 144);
    EXPECT_EQ(metrics.txMetrics.targetBitRate, 384);
    EXPECT_EQ(metrics.txMetrics.encryption, 0);
    EXPECT_EQ(metrics.txMetrics.destAddr, callA.GetVideoConnection()->GetRemoteAddress());
    ASSERT_NE(metrics.txMetrics.GetMediaFormat(), nullptr);

    // A key frame on the far end's request reaches b as a key frame.
    webrtc::external::VideoChannelCounts before, after;
    ASSERT_EQ(webrtc::external::GetVideoChannelCounts(b.adaptor.GetVideoEngine(), b.adaptor.VideoChannel(), before), 0);
    EXPECT_EQ(a.adaptor.SendVideoKeyFrame(callA), 0);
    EXPECT_TRUE(WaitFor([&] {
        webrtc::external::GetVideoChannelCounts(b.adaptor.GetVideoEngine(), b.adaptor.VideoChannel(), after);
        return after.keyFramesReceived > before.keyFramesReceived;
    }));

    // Muting the session stops a's pictures at b; unmuting brings them back.
    ASSERT_EQ(a.adaptor.MuteSession(callA), 0);
    std::this_thread::sleep_for(300ms); // pictures already on their way
    const unsigned int stopped = b.remoteSink->Frames();
    std::this_thread::sleep_for(500ms);
    EXPECT_LE(b.remoteSink->Frames(), stopped + 1);
    ASSERT_EQ(a.adaptor.UnMuteSession(callA), 0);
    EXPECT_TRUE(WaitFor([&] { return b.remoteSink->Frames() > stopped + 5; }));

    // The end deletes the channel and frees the adaptor and its ports; the camera stays.
    const unsigned short port = callA.GetVideoConnection()->GetLocalAddress().GetPort();
    EXPECT_EQ(a.adaptor.EndSession(callA, false), 0);
    EXPECT_EQ(a.adaptor.VideoChannel(), -1);
    EXPECT_EQ(a.adaptor.GetActiveSession(), nullptr);
    EXPECT_FALSE(a.adaptor.GetCurrentSessionVideoMetrics(metrics));
    EXPECT_TRUE(WaitFor([&] { return UdpFree(port); })); // once the engine's network thread let go
    EXPECT_GE(a.adaptor.CaptureId(), 0);
    EXPECT_EQ(b.adaptor.EndSession(callB, false), 0);
}

TEST_F(VideoAdaptor, OneCallHoldsTheAdaptor)
{
    const unsigned short low = FreeRange(4);
    ASSERT_NE(low, 0);
    Side side(low, static_cast<unsigned short>(low + 7));
    Utils::CMediaSession first = Call(1);
    Utils::CMediaSession second = Call(2);
    ASSERT_EQ(side.adaptor.CreateSession(first), 0);
    ASSERT_EQ(side.adaptor.CreateSession(second), 0);
    // The far end answered no format: receiving starts, nothing is sent, the start succeeds.
    first.GetVideoConnection()->SetRemoteAddress(Utils::CTransportAddress(L"127.0.0.1", 9));
    ASSERT_EQ(side.adaptor.StartSession(first), 0);
    const int channel = side.adaptor.VideoChannel();
    EXPECT_GE(channel, 0);

    Connect(second, 9);
    EXPECT_EQ(side.adaptor.StartSession(second), 1);
    EXPECT_EQ(side.adaptor.SendVideoKeyFrame(second), 1);
    EXPECT_EQ(side.adaptor.MuteSession(second), 1);
    EXPECT_EQ(side.adaptor.StopSession(second, Utils::STOP_DIRECTION_BOTH), 1);
    // The other call's end gives back its own ports only.
    const unsigned short secondPort = second.GetVideoConnection()->GetLocalAddress().GetPort();
    EXPECT_EQ(side.adaptor.EndSession(second, false), 1);
    EXPECT_TRUE(WaitFor([&] { return UdpFree(secondPort); }));
    EXPECT_EQ(side.adaptor.VideoChannel(), channel);

    // Starting the holder again restarts it on the same channel.
    EXPECT_EQ(side.adaptor.StartSession(first), 0);
    EXPECT_EQ(side.adaptor.VideoChannel(), channel);
    EXPECT_EQ(side.adaptor.EndSession(first, false), 0);
    // Free again: the second call may take it now.
    ASSERT_EQ(side.adaptor.CreateSession(second), 0);
    EXPECT_EQ(side.adaptor.StartSession(second), 0);
    EXPECT_EQ(side.adaptor.EndSession(second, false), 0);
}

TEST_F(VideoAdaptor, CamerasByNameAndPseudoName)
{
    Side side(40000, 40009);
    Utils::CArray<Utils::CStringW> cameras;
    ASSERT_EQ(side.adaptor.GetCaptureDevices(cameras), 0);
    ASSERT_GE(cameras.GetSize(), 3u);
    EXPECT_EQ(cameras[0], Utils::CStringW(L"AUTO"));
    EXPECT_EQ(cameras[1], Utils::CStringW(L"NONE"));
    EXPECT_EQ(cameras[2], Utils::CStringW(L"Test pattern"));
    EXPECT_EQ(side.adaptor.GetUniqueIdForName(Utils::CStringW(L"Test pattern")), Utils::CStringW(L"testpattern"));

    ASSERT_EQ(side.adaptor.SetCaptureDevice(Utils::CStringW(L"Test pattern")), 0);
    const int capture = side.adaptor.CaptureId();
    EXPECT_GE(capture, 0);
    // The same camera again does not restart it; an unknown one fails and keeps it.
    EXPECT_EQ(side.adaptor.SetCaptureDevice(Utils::CStringW(L"Test pattern")), 0);
    EXPECT_EQ(side.adaptor.CaptureId(), capture);
    EXPECT_EQ(side.adaptor.SetCaptureDevice(Utils::CStringW(L"No such camera")), 1);
    EXPECT_EQ(side.adaptor.GetSelectedCaptureDevice(), Utils::CStringW(L"Test pattern"));
    EXPECT_EQ(side.adaptor.CaptureId(), capture);

    // A view set while the camera runs renders at once; the same view with another rectangle
    // changes nothing; a null view stops it.
    ASSERT_EQ(side.adaptor.SetLocalWindow(side.localView, 0, 0, 0, 1, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return side.localSink->Frames() > 2; }));
    EXPECT_EQ(side.adaptor.SetLocalWindow(side.localView, 3, 0.5f, 0.5f, 1, 1), 0);
    EXPECT_EQ(side.adaptor.SetLocalWindow(nullptr, 0, 0, 0, 0, 0), 0);
    std::this_thread::sleep_for(200ms);
    const unsigned int stopped = side.localSink->Frames();
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(side.localSink->Frames(), stopped + 1);

    // "none" releases the camera; without a call it mutes nothing.
    side.observer.Clear();
    EXPECT_EQ(side.adaptor.SetCaptureDevice(Utils::CStringW(L"None")), 0);
    EXPECT_TRUE(side.adaptor.GetSelectedCaptureDevice().IsEmpty());
    EXPECT_EQ(side.adaptor.CaptureId(), -1);
    EXPECT_FALSE(side.adaptor.IsAdaptorMuted());
    EXPECT_TRUE(side.observer.Events().empty());
}

// A real camera (a V4L2 device, v4l2loopback for one) where the machine has one: selected by name,
// its largest preset size learned from V4L2, its pictures rendered.
TEST_F(VideoAdaptor, RealCameraWhereOneExists)
{
    Side side(40000, 40009);
    Utils::CArray<Utils::CStringW> cameras;
    ASSERT_EQ(side.adaptor.GetCaptureDevices(cameras), 0);
    if (cameras.GetSize() <= 3)
        ORSAVEL_SKIP_OPTIONAL() << "no V4L2 camera on this machine: only the test pattern is checked";
    const Utils::CStringW camera = cameras[3];
    ASSERT_EQ(side.adaptor.SetLocalWindow(side.localView, 0, 0, 0, 1, 1), 0);
    ASSERT_EQ(side.adaptor.SetCaptureDevice(camera), 0);
    EXPECT_EQ(side.adaptor.GetSelectedCaptureDevice(), camera);
    EXPECT_TRUE(WaitFor([&] { return side.localSink->Frames() > 2; }));
    EXPECT_GT(side.adaptor.CameraMaxWidth(), 0);
}

TEST_F(VideoAdaptor, MuteStates)
{
    Side side(40000, 40009);
    Utils::CMediaSession call = Call(5);
    Utils::CVideoConnection* video = call.GetVideoConnection();
    EXPECT_FALSE(side.adaptor.IsMuted(call));
    video->SetMediaUserStartMode(Utils::MEDIA_USER_START_MUTED);
    EXPECT_TRUE(side.adaptor.IsMuted(call));
    video->SetMediaUserStartMode(Utils::MEDIA_USER_START_RUN);

    // Auto-acquire: adaptor muted, auto-start on, not in camera-acquire mode, user not muting.
    EXPECT_TRUE(side.adaptor.Mute());
    EXPECT_TRUE(side.adaptor.Mute());
    EXPECT_EQ(side.observer.Count("muted"), 1);
    side.adaptor.SetVideoAutoStartState(true);
    EXPECT_TRUE(side.adaptor.IsInAutoAcquireCameraMode(video));
    side.adaptor.SetInCameraAcquireMode(true);
    EXPECT_FALSE(side.adaptor.IsInAutoAcquireCameraMode(video));
    side.adaptor.SetInCameraAcquireMode(false);
    EXPECT_FALSE(side.adaptor.IsInAutoAcquireCameraMode(nullptr));

    // A call created in auto-acquire mode starts unmuted; with the adaptor muted otherwise, muted.
    ASSERT_EQ(side.adaptor.CreateSession(call), 0);
    EXPECT_EQ(video->GetMediaState().GetTxState(), Utils::MEDIA_STATE_ACTIVE);
    side.adaptor.SetVideoAutoStartState(false);
    Utils::CMediaSession muted = Call(6);
    ASSERT_EQ(side.adaptor.CreateSession(muted), 0);
    EXPECT_EQ(muted.GetVideoConnection()->GetMediaUserStartMode(), Utils::MEDIA_USER_START_MUTED);

    EXPECT_TRUE(side.adaptor.Unmute());
    EXPECT_TRUE(side.adaptor.Unmute());
    EXPECT_EQ(side.observer.Count("unmuted"), 1);

    // Without a camera the started call sends nothing and an unmute still answers 0.
    Connect(call, 9);
    ASSERT_EQ(side.adaptor.StartSession(call), 0);
    EXPECT_EQ(side.adaptor.UnMuteSession(call), 0);
    // Taking the camera away during the call mutes the adaptor.
    ASSERT_EQ(side.adaptor.SetCaptureDevice(Utils::CStringW(L"Test pattern")), 0);
    side.observer.Clear();
    EXPECT_EQ(side.adaptor.SetCaptureDevice(Utils::CStringW(L"NONE")), 0);
    EXPECT_TRUE(side.adaptor.IsAdaptorMuted());
    EXPECT_EQ(side.observer.Events(), std::vector<std::string>{"muted"});
    EXPECT_EQ(side.adaptor.EndSession(call, false), 0);
    EXPECT_EQ(side.adaptor.EndSession(muted, false), 0);
}

TEST_F(VideoAdaptor, KeyFrameRequestsAtMostOnceInTwoSeconds)
{
    Side side(40000, 40009);
    std::atomic<int64_t> now{1'000'000};
    side.adaptor.SetClock([&now] { return now.load(); });
    Utils::CMediaSession call = Call(4);
    ASSERT_EQ(side.adaptor.CreateSession(call), 0);
    ASSERT_EQ(side.adaptor.StartSession(call), 0);
    const struct {
        int64_t at;
        bool passed;
    } requests[] = {{0, true}, {1000, false}, {1999, false}, {3000, true}, {4999, false}, {300'000, true}};
    int expected = 0;
    for (const auto& r : requests) {
        now = 1'000'000 + r.at;
        std::thread engine([&] { side.adaptor.RequestNewKeyFrame(side.adaptor.VideoChannel()); });
        engine.join();
        expected += r.passed ? 1 : 0;
        EXPECT_EQ(side.observer.Count("keyframe 104"), expected) << "at " << r.at;
    }
    Media::CVideoMediaMetrics metrics;
    ASSERT_TRUE(side.adaptor.GetCurrentSessionVideoMetrics(metrics));
    EXPECT_EQ(metrics.rxMetrics.getSpecificVideoRxTx().fastUpdateCount, 3);
    // A fresh start forgets the last request.
    ASSERT_EQ(side.adaptor.StartSession(call), 0);
    side.adaptor.RequestNewKeyFrame(side.adaptor.VideoChannel());
    EXPECT_EQ(side.observer.Count("keyframe 104"), 4);
    EXPECT_EQ(side.adaptor.EndSession(call, false), 0);
}

// An observer may go as soon as it is unregistered, while the engine's threads keep reporting.
TEST_F(VideoAdaptor, ObserverMayGoOnceUnregistered)
{
    Side side(40000, 40009);
    auto observer = std::make_unique<CRecordingObserver>();
    side.adaptor.RegisterVideoObserver(observer.get());
    std::atomic<bool> stop{false};
    std::thread engine([&] {
        webrtc::VideoCodec codec{};
        codec.width = 176;
        codec.height = 144;
        while (!stop) {
            side.adaptor.IncomingCodecChanged(0, codec);
            side.adaptor.RequestNewKeyFrame(0);
        }
    });
    EXPECT_TRUE(WaitFor([&] { return observer->Count("remote 176x144") > 0; }));
    side.adaptor.UnregisterVideoObserver(observer.get());
    observer.reset();
    std::this_thread::sleep_for(50ms);
    stop = true;
    engine.join();
}

TEST_F(VideoAdaptor, TraceFilterAndFile)
{
    auto list = [](std::initializer_list<const wchar_t*> items) {
        Utils::CArray<Utils::CStringW> out;
        for (const wchar_t* i : items)
            out.Add(Utils::CStringW(i));
        return out;
    };
    const struct {
        int level;
        Utils::CArray<Utils::CStringW> categories;
        unsigned int filter;
    } cases[] = {
        {7, list({L"TRACE", L"API"}), 0x1F}, {3, list({L"TRACE"}), 0x0C}, {2, list({L"TRACE"}), 0x08},
        {4, list({L"TRACE"}), 0x0E},         {1, list({L"TRACE"}), 0x00}, {9, list({L"TRACE"}), 0x00},
        {3, list({L"API"}), 0x10},           {7, list({L"DEBUG"}), 0x00}, {7, list({}), 0x00},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CWebRTCVideoAdaptor::TraceFilter(c.level, c.categories), c.filter) << c.level;

    Utils::CArray<Utils::CStringW> categories = list({L"kept"});
    CWebRTCVideoAdaptor adaptor;
    EXPECT_TRUE(adaptor.GetAvailableLoggingCategories(categories));
    EXPECT_EQ(categories.GetSize(), 4u);

    // Before the engine exists nothing is written; once it runs the trace file is the owner's only.
    const std::string dir = config.root + "/logs";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/WebRTCAdaptorTrace.txt";
    adaptor.SetLogPrefs(Utils::UTF8ToUnicode(dir.c_str()), 7, list({L"TRACE", L"API"}));
    EXPECT_FALSE(std::filesystem::exists(file));
    adaptor.SetVideoHelperFactory(nullptr);
    ASSERT_EQ(adaptor.Initialize(nullptr), 0);
    adaptor.SetLogPrefs(Utils::UTF8ToUnicode(dir.c_str()), 7, list({L"TRACE", L"API"}));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    adaptor.SetLogPrefs(Utils::UTF8ToUnicode(dir.c_str()), 7, list({}));
    EXPECT_FALSE(adaptor.GetVideoVersion().IsEmpty());
    EXPECT_EQ(adaptor.Terminate(), 0);
    EXPECT_EQ(adaptor.Terminate(), 1); // never initialised again
}

// ---- the video helper ----

TEST(VideoHelper, LargestPresetTheCameraReaches)
{
    const struct {
        std::vector<CVideoHelper::Size> offered;
        float width, height;
    } cases[] = {
        {{{1920, 1080}}, 1280, 720},
        {{{640, 480}, {1280, 720}}, 1280, 720},
        {{{960, 540}}, 960, 540},
        {{{800, 600}}, 640, 480},
        {{{352, 288}, {176, 144}}, 352, 288},
        {{{320, 240}}, 320, 240},
        {{{176, 144}}, 0, 0},
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        CVideoHelper helper([&c](const std::string& name) {
            return name == "Cam" ? c.offered : std::vector<CVideoHelper::Size>{};
        }, false);
        const auto size = helper.MaxSupportedResolutionForCamera(Utils::CStringW(L"Cam"));
        EXPECT_EQ(size.first, c.width);
        EXPECT_EQ(size.second, c.height);
        EXPECT_EQ(helper.MaxSupportedResolutionForCamera(Utils::CStringW(L"Other")).first, 0.0f);
    }
    // The engine's own cameras: the test pattern reaches every preset, an unknown name none.
    CVideoHelper engine(&CVideoHelper::EngineCameraSizes, false);
    EXPECT_EQ(engine.MaxSupportedResolutionForCamera(Utils::CStringW(L"Test pattern")).first, 1280.0f);
    EXPECT_EQ(engine.MaxSupportedResolutionForCamera(Utils::CStringW(L"No camera")).first, 0.0f);
}

TEST(VideoHelper, DeviceActionsBecomeBusEvents)
{
    const struct {
        const char* action;
        int change;
    } cases[] = {{"add", 1}, {"remove", 2}, {"change", 0}, {"bind", 0}, {"unbind", 0}, {"move", 0}, {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CVideoHelper::ChangeForAction(c.action), c.change);

    RuntimeTest::CBusCollector bus({Msg::ctVIDEODISP}, L"tVideoHelperBus");
    CVideoHelper::ReportChange(2);
    ASSERT_TRUE(bus.WaitUntil([](const auto& messages) { return !messages.empty(); }));
    const auto events = bus.Of<Msg::CCaptureDeviceChangeEvent>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(static_cast<int>(events[0].typeOfChange), 2);

    // The udev monitor starts where udev answers and stops at once either way.
    for (int i = 0; i < 3; ++i) {
        CVideoHelper helper;
        if (!helper.IsMonitoring())
            GTEST_LOG_(INFO) << "no udev monitor here: camera notifications are not watched";
    }
}
