// The video call window on Xvfb over the real user agent service and core, against Kamailio, a sipp
// answerer and GStreamer on 127.0.0.1: the established video call opens the window; GStreamer's
// SMPTE bars (H.264, 640x480) show in the far end's view fitted to the window with black margins,
// our test-pattern camera in the self view at the lower right, both checked on the screen's own
// picture; a resize keeps the fit; the call's end closes the window, withdraws both views, and no
// picture reaches them after; the pointer moved by xdotool shows the strip of call controls, which
// goes after the idle time unless the pointer rests on it, and F11 takes the window into full
// screen and back. The far end's removal of video, or its refusal of our escalation to video,
// blanks the window with its sheet; the camera menu lists the core's cameras, and choosing the
// second during a call pauses and resumes our video by re-INVITE, stores the choice, and GStreamer
// decoding what we send shows the second camera's mirrored bars. With baresip as the far end, hold
// shows the on-hold picture, our pause the cover with its picture, a digit of the strip's dial pad
// reaches baresip as DTMF, and the strip's end button ends the call.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../../../peers/BaresipPhone.h"
#include "../../../peers/ChildProcess.h"
#include "../../../peers/RegisterContact.h"
#include "../../../useragent/peers/CoreOnCallServer.h"
#include "../../../videoengine/peers/VideoPeerSupport.h"
#include "../../peers/XvfbApplication.h"
#include "Client/Calls/CallModelAccess.h"
#include "Client/Calls/VideoDeviceMenuController.h"
#include "Client/Calls/VideoLayout.h"
#include "Client/Calls/VideoWindowController.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "Client/view/qt/QtViews.h"
#include "external/mediaengine/VideoExternal.h"
#include "config/ConfigParameters.h"
#include "useragent/Calls/AddressOfRecord.h"

namespace {

using Client::Calls::VideoWindowController;
using Client::View::VideoRect;

// What baresip logs when our BYE has ended our call to it.
constexpr const char* kCarolsEnd = "sip:alice@127.0.0.1: session closed";

XvfbApplication* g_Xvfb =
    static_cast<XvfbApplication*>(::testing::AddGlobalTestEnvironment(new XvfbApplication("client_video_peer_tests")));

struct World {
    peertest::CoreOnCallServer core;
    Client::RunLoop loop;
    Client::NotificationCenter center;
    Client::ContactCallParty parties;
    std::unique_ptr<Client::WJUserAgentDelegate> delegate;
    std::vector<std::string> heard;
    WJCallRef lastCall;
    // The calls placed and not yet ended.
    std::vector<WJCallRef> calls;
    std::vector<Client::ObserverToken> observers;
};
World* g_World = nullptr;

// Runs the interface's loop and Qt's until the condition holds; false after the bound.
bool Until(const std::function<bool()>& done, double seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        g_World->loop.runUntil([] { return false; }, 0.005);
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The first of the names heard since `from`, waiting for one of them; empty after the bound.
std::string HeardOneOf(const std::vector<std::string>& names, size_t from, double seconds = 20)
{
    std::string heard;
    Until([&] {
        for (size_t i = from; i < g_World->heard.size() && heard.empty(); ++i)
            if (std::find(names.begin(), names.end(), g_World->heard[i]) != names.end())
                heard = g_World->heard[i];
        return !heard.empty();
    }, seconds);
    return heard;
}

bool Heard(const std::string& name, size_t from, double seconds = 20) { return !HeardOneOf({name}, from, seconds).empty(); }

// Clicks a button of the strip until the core has done what it asks (`done` heard). While our own
// INFO of the call is unanswered (the key-frame request after each change of the video) the core
// refuses a re-INVITE for the moment, and the button comes back as it was: the user then clicks
// again, and so does this.
bool Press(Client::View::IButton& button, const std::string& done, double seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        if (!Until([&] { return button.isEnabled(); }, 5))
            return false;
        const size_t from = g_World->heard.size();
        button.click();
        const std::string heard = HeardOneOf(
            {done, "kVideoMidCallActionNotAllowedAtMoment", "kCallOnHoldFailed", "kCallResumeFailed"}, from);
        if (heard.empty())
            return false;
        if (heard == done)
            return true;
    }
    return false;
}

// How far two colours lie apart, channel by channel.
int Distance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The newest picture that GStreamer has finished writing into the folder (the one after it may be
// half written); null while there is none.
QImage NewestWrittenPicture(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".png")
            names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names.size() < 2 ? QImage() : QImage(QString::fromStdString(names[names.size() - 2]));
}

class VideoWindowOnService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        if (!g_Xvfb->ready()) {
            w.core.missing = "no X server";
            return;
        }
        if (!w.core.StartServer("orsavel-video", "../../../useragent/peers/service-kamailio.cfg",
                                {{"alice", "s3cret"}, {"bob", "bobpw"}, {"carol", "carolpw"}}))
            return;
        Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
        config->SetParameter(Config::eEnableVideo, true);
        config->SetParameter(Config::eUserEnableVideo, true);
        config->SetParameter(Config::eVideoPreferredCamera, L"AUTO");
        for (const char* name : {"kCallInitiated", "kCallEstablished", "kCallEnded", "kLoginSuccess",
                                 "kUserAgentDidInitialize", "kRemoteVideoResolutionChanged", "kVideoWindowSet",
                                 "kCallOnHold", "kCallOnHoldFailed", "kCallResume", "kCallResumeFailed",
                                 "kVideoIsPaused", "kVideoIsUnPaused", "kVideoMidCallActionNotAllowedAtMoment",
                                 "kCallAudioMuted", "kCallAudioUnMuted", "kCallDeEscalationToAudioInitiated"})
            w.observers.emplace_back(w.center, w.center.addObserver(name, [&w, name](const Client::Notification& n) {
                w.heard.push_back(name);
                const auto* call = std::any_cast<WJCallRef>(&n.object);
                if (!call || !*call)
                    return;
                w.lastCall = *call;
                auto known = std::find(w.calls.begin(), w.calls.end(), *call);
                if (std::string(name) == "kCallEnded") {
                    if (known != w.calls.end())
                        w.calls.erase(known);
                } else if (known == w.calls.end() && std::string(name) == "kCallInitiated") {
                    w.calls.push_back(*call);
                }
            }));
        w.delegate = std::make_unique<Client::WJUserAgentDelegate>(w.center, w.parties);
        // A second camera to switch to.
        webrtc::external::SetSecondTestCamera(true);
        if (!w.core.StartAgent(w.loop, w.delegate.get(), [] { return Heard("kUserAgentDidInitialize", 0, 60); }))
            return;
        const size_t from = w.heard.size();
        if (!w.core.SelectAlice(0)) {
            w.core.failure = "no call server to select";
            return;
        }
        w.core.agent->connect();
        if (!Heard("kLoginSuccess", from, 30))
            w.core.failure = "the login did not succeed: " + w.core.kamailio.Log();
    }
    static void TearDownTestSuite()
    {
        World& w = *g_World;
        w.core.Stop([&] { w.loop.runPending(); }, false);
        w.observers.clear();
        webrtc::external::SetSecondTestCamera(false);
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!g_World->core.missing.empty())
            GTEST_SKIP() << g_World->core.missing;
        ASSERT_TRUE(g_World->core.failure.empty()) << g_World->core.failure;
        env.center = &g_World->center;
        env.loop = &g_World->loop;
        env.agent = g_World->core.agent.get();
        env.texts = &texts;
        env.views = &views;
        env.calls = &model;
    }
    // Whatever a case left, ended before the next: its calls hung up while the far ends still
    // answer, then the far ends and GStreamer stopped, and our camera the first again.
    void TearDown() override
    {
        World& w = *g_World;
        if (w.core.agent) {
            for (const WJCallRef& call : std::vector<WJCallRef>(w.calls))
                w.core.agent->endCall(call);
            EXPECT_TRUE(Until([&] { return w.calls.empty(); }, 15)) << w.calls.size() << " calls did not end";
            w.calls.clear();
        }
        gst.Stop();
        carol.Stop();
        answerer.Stop();
        if (w.core.agent)
            w.core.agent->changeCamera("Test pattern");
    }
    QWidget* TopWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->accessibleName() == "Video call" && w->isVisible())
                return w;
        return nullptr;
    }
    // The window as the X server shows it.
    QImage Screen()
    {
        QWidget* top = TopWindow();
        return top ? QApplication::primaryScreen()->grabWindow(top->winId()).toImage() : QImage();
    }
    // sipp answering as bob with the scenario and its -set pairs; our video (or audio) call to it
    // established.
    void CallBob(const std::string& scenario, const std::vector<std::string>& sets, bool video = true)
    {
        answerer.calls = 1;
        std::vector<std::string> args{"-sf", std::string(ORSAVEL_TEST_DIR) + "/" + scenario};
        for (const std::string& word : sets)
            args.insert(args.end(), {"-set", word.substr(0, word.find('=')), word.substr(word.find('=') + 1)});
        ASSERT_TRUE(answerer.Start(args));
        std::string log;
        ASSERT_TRUE(peertest::RegisterContact("bob", "bobpw", answerer.port, g_World->core.kamailio.port, &log)) << log;
        const size_t from = g_World->heard.size();
        const auto bob = AddressOfRecord::addressOfRecordWithExtension("bob", "");
        if (video)
            g_World->core.agent->placeVideoCallWithAddress(bob, false);
        else
            g_World->core.agent->placeAudioCallWithAddress(bob, false);
        ASSERT_TRUE(Heard("kCallEstablished", from)) << answerer.Log();
    }
    // The window blanked with the sheet of the text `key`, both views withdrawn and hidden.
    void ExpectBlankWithSheet(VideoWindowController& controller, const char* key)
    {
        ASSERT_TRUE(Until([&] { return controller.window().hasSheet(); })) << answerer.Log();
        EXPECT_EQ(controller.window().sheetMessage(), env.text(key));
        EXPECT_FALSE(controller.viewsHandedOver());
        EXPECT_TRUE(controller.remoteView().isHidden());
        EXPECT_TRUE(controller.localView().isHidden());
    }
    // Our end of the call to sipp closes the window with its sheet, and sipp's scenario runs to
    // its end.
    void EndBobsCall(VideoWindowController& controller)
    {
        const size_t before = g_World->heard.size();
        g_World->core.agent->endCall(g_World->lastCall);
        ASSERT_TRUE(Heard("kCallEnded", before)) << answerer.Log();
        EXPECT_FALSE(controller.window().hasSheet());
        EXPECT_FALSE(controller.window().isShown());
        EXPECT_EQ(answerer.Wait(10000), 0) << answerer.Log();
    }
    // baresip answering as carol with video; our video call to it established, its pictures in the
    // window.
    void CallCarol(VideoWindowController& controller)
    {
        World& w = *g_World;
        carol.video = true;
        ASSERT_TRUE(carol.Start(w.core.home + "/carol", w.core.kamailio.port, "carol", "carolpw")) << carol.Log();
        w.center.post("kUserDidConnect");
        const size_t from = w.heard.size();
        w.core.agent->placeVideoCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("carol", ""), false);
        ASSERT_TRUE(Heard("kCallEstablished", from, 30)) << carol.Log();
        ASSERT_TRUE(Until([&] { return controller.window().isShown() && controller.remoteView().framesReceived() >= 10; }))
            << controller.remoteView().framesReceived() << " far-end pictures\n" << carol.Log();
    }
    // The user's pointer and keys through the X server.
    int Xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/bin/xdotool");
        peertest::Process xdotool;
        if (!xdotool.Start(args, g_World->core.home + "/xdotool.log"))
            return -1;
        return xdotool.Wait(10000);
    }

    Client::Localizer texts{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources", "en"};
    Client::View::QtViewFactory views;
    Client::Calls::WJCallModel model;
    Client::Calls::CallsEnvironment env;
    // The far ends and GStreamer of a case.
    peertest::Sipp answerer;
    peertest::Baresip carol;
    peertest::Process gst;
};

TEST_F(VideoWindowOnService, TheFarEndsBarsFitTheWindowWithOurSelfViewAndTheEndClosesIt)
{
    World& w = *g_World;
    VideoWindowController controller(env);
    w.center.post("kUserDidConnect");
    ASSERT_TRUE(controller.viewsHandedOver());

    const std::string dir = w.core.home + "/video";
    std::filesystem::create_directories(dir);
    const std::string portFile = dir + "/ports";
    const int discard = peertest::FreePort(SOCK_DGRAM) & ~1;
    ASSERT_NO_FATAL_FAILURE(
        CallBob("video-answer.xml", {"vport=" + std::to_string(discard), "portfile=" + portFile}));
    ASSERT_TRUE(Until([&] { return controller.window().isShown(); })) << "the window did not open";
    ASSERT_TRUE(Until([&] { return std::filesystem::exists(portFile); })) << answerer.Log();
    int ourPort = 0, payloadType = 0;
    std::ifstream(portFile) >> ourPort >> payloadType;
    ASSERT_GT(ourPort, 0);

    // A wide window on the 640 by 480 screen, so that the 4:3 picture leaves black margins left and
    // right.
    controller.window().setFrame({10, 10, 600, 300});
    std::ostringstream sender;
    sender << "videotestsrc is-live=true num-buffers=450 pattern=smpte"
           << " ! video/x-raw,width=640,height=480,framerate=30/1"
           << " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 bitrate=1500"
           << " ! video/x-h264,profile=constrained-baseline ! rtph264pay pt=" << payloadType
           << " mtu=1200 config-interval=-1 ! udpsink host=127.0.0.1 port=" << ourPort;
    ASSERT_TRUE(gst.Start(vetest::Words(sender.str()), dir + "/gst.log"));

    ASSERT_TRUE(Until([&] {
        return controller.remoteView().framesReceived() >= 30 && controller.localView().framesReceived() >= 10 &&
               controller.remoteView().frame().width == 400;
    })) << controller.remoteView().framesReceived() << " far-end and " << controller.localView().framesReceived()
        << " camera pictures; " << peertest::ReadFile(dir + "/gst.log");
    EXPECT_EQ(controller.remoteView().frame(), (VideoRect{100, 0, 400, 300}));
    const VideoRect self = controller.localView().frame();
    EXPECT_FALSE(controller.localView().isHidden());
    EXPECT_EQ(self.x + self.width, 590);
    EXPECT_EQ(self.y + self.height, 290);

    // The screen: black margins, the SMPTE bars (white, yellow, cyan ... blue) across the far
    // end's picture, and the self view's bars over its lower right.
    QImage shot;
    ASSERT_TRUE(Until([&] {
        shot = Screen();
        return !shot.isNull() && Distance(shot.pixelColor(100 + 400 / 14, 60), QColor(255, 255, 255)) < 70 &&
               Distance(shot.pixelColor(100 + 400 * 13 / 14, 60), QColor(0, 0, 255)) < 70;
    }, 10)) << "the far end's bars did not show";
    EXPECT_LT(Distance(shot.pixelColor(50, 150), Qt::black), 10) << "left margin";
    EXPECT_LT(Distance(shot.pixelColor(550, 150), Qt::black), 10) << "right margin";
    EXPECT_LT(Distance(shot.pixelColor(100 + 400 * 3 / 14, 60), QColor(255, 255, 0)), 70) << "yellow bar";
    // Our camera's first bar (white) at the self view's top left, its blue seventh bar further right.
    const int sy = int(self.y) + 8;
    EXPECT_LT(Distance(shot.pixelColor(int(self.x + self.width / 16), sy), QColor(235, 235, 235)), 50) << "self view";
    EXPECT_LT(Distance(shot.pixelColor(int(self.x + self.width * 13 / 16), sy), QColor(0, 0, 255)), 70) << "self view";

    // The pointer moved over the video by the X server shows the strip; resting outside it, the
    // strip goes after the idle time. F11 takes the window into full screen and back.
    auto* strip = controller.overlayWindowController();
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(Until([&] { return !strip->isShown(); }, 10)) << "the strip did not go at first";
    ASSERT_EQ(Xdotool({"mousemove", "110", "110"}), 0);
    ASSERT_TRUE(Until([&] { return strip->isShown(); }, 5)) << "moving over the video did not show the strip";
    const auto shownAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(Until([&] { return !strip->isShown(); }, 10));
    EXPECT_GE(std::chrono::steady_clock::now() - shownAt, std::chrono::milliseconds(2900));
    // Resting over the strip keeps it: the idle time runs out with the pointer on it.
    ASSERT_EQ(Xdotool({"mousemove", "120", "120"}), 0);
    ASSERT_TRUE(Until([&] { return strip->isShown(); }, 5)) << "moving over the video did not show the strip";
    const VideoRect bar = controller.controls().strip->frame();
    const QPoint over = TopWindow()->mapToGlobal(QPoint(int(bar.x + bar.width / 2), int(bar.y + bar.height / 2)));
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(over.x()), std::to_string(over.y())}), 0);
    ASSERT_TRUE(Until([&] { return strip->idleTimerRunning(); }, 5));
    ASSERT_TRUE(Until([&] { return !strip->idleTimerRunning(); }, 10)) << "the idle time did not run out";
    EXPECT_TRUE(strip->isShown()) << "the strip went with the pointer resting on it";
    const std::string window = std::to_string(TopWindow()->winId());
    ASSERT_EQ(Xdotool({"windowfocus", "--sync", window}), 0);
    ASSERT_EQ(Xdotool({"key", "F11"}), 0);
    ASSERT_TRUE(Until([&] { return controller.videoWindowState() == VideoWindowController::kFullScreen; }, 5))
        << controller.videoWindowState();
    ASSERT_EQ(Xdotool({"key", "F11"}), 0);
    ASSERT_TRUE(Until([&] { return controller.videoWindowState() == VideoWindowController::kShown; }, 5))
        << controller.videoWindowState();

    // Resizing keeps the fit.
    controller.window().setFrame({10, 10, 620, 400});
    ASSERT_TRUE(Until([&] { return controller.remoteView().frame().width == 534; }));
    EXPECT_EQ(controller.remoteView().frame(), (VideoRect{43, 0, 534, 400}));

    // The end closes the window and withdraws both views: no picture reaches them after.
    const size_t before = w.heard.size();
    w.core.agent->endCall(w.lastCall);
    ASSERT_TRUE(Heard("kCallEnded", before)) << answerer.Log();
    EXPECT_FALSE(controller.window().isShown());
    EXPECT_FALSE(controller.viewsHandedOver());
    const uint64_t remote = controller.remoteView().framesReceived(), local = controller.localView().framesReceived();
    // GStreamer is stopped at once: video ports are handed out from one base, so another test's core
    // may take the freed port next and would see these pictures.
    gst.Stop();
    EXPECT_EQ(controller.remoteView().framesReceived(), remote);
    EXPECT_EQ(controller.localView().framesReceived(), local);
    EXPECT_EQ(answerer.Wait(10000), 0) << answerer.Log();
}

// A re-INVITE with the video port 0 removes the video: the window blanks, both views are withdrawn
// and the sheet explains it.
TEST_F(VideoWindowOnService, TheFarEndRemovingVideoBlanksTheWindowWithItsSheet)
{
    World& w = *g_World;
    VideoWindowController controller(env);
    w.center.post("kUserDidConnect");
    const int discard = peertest::FreePort(SOCK_DGRAM) & ~1;
    ASSERT_NO_FATAL_FAILURE(CallBob("video-removed.xml", {"vport=" + std::to_string(discard)}));
    ASSERT_TRUE(Until([&] { return controller.window().isShown(); }));
    ASSERT_NO_FATAL_FAILURE(ExpectBlankWithSheet(controller, "kVideoEnded"));
    EndBobsCall(controller);
}

// An audio call's escalation to video that the far end refuses (488 to the re-INVITE): the window
// opened for the escalation blanks with its sheet, and both views are withdrawn.
TEST_F(VideoWindowOnService, AnEscalationTheFarEndRefusesBlanksTheWindowWithItsSheet)
{
    World& w = *g_World;
    VideoWindowController controller(env);
    w.center.post("kUserDidConnect");
    ASSERT_NO_FATAL_FAILURE(CallBob("video-escalation-refused.xml", {}, false));
    EXPECT_FALSE(controller.window().isShown()) << "an audio call opened the window";
    w.core.agent->escalateCalltoVideo(w.lastCall);
    ASSERT_TRUE(Until([&] { return controller.window().isShown(); })) << answerer.Log();
    ASSERT_NO_FATAL_FAILURE(ExpectBlankWithSheet(controller, "kEscalationToVideoFailed"));
    // The call goes on as audio; sipp checked that the re-INVITE offered H.264 video.
    EndBobsCall(controller);
}

// baresip's video through Kamailio: the strip's hold shows the on-hold picture in place of the far
// end's, our pause covers the self view with the pause picture, a key of the strip's dial pad goes
// out as DTMF that baresip reports, and the strip's end button ends the call. A pause or resume
// that the line refuses while our key-frame INFO is open is undone and reported as not allowed at
// the moment, so the press clicks again.
TEST_F(VideoWindowOnService, BaresipHeldShowsTheHoldPicturePausedTheCoverAndTheDialPadSendsDTMF)
{
    World& w = *g_World;
    if (!peertest::Baresip::HasVideo())
        GTEST_SKIP() << "baresip's avcodec module (baresip-ffmpeg) is not installed";
    VideoWindowController controller(env);
    ASSERT_NO_FATAL_FAILURE(CallCarol(controller));
    const auto& c = controller.controls();
    EXPECT_TRUE(controller.holdPicture().isHidden());
    EXPECT_TRUE(controller.selfViewCover().isHidden());

    // Held by the strip: the on-hold picture over the far end's place; resumed, the far end again.
    ASSERT_TRUE(Press(*c.hold, "kCallOnHold")) << carol.Log();
    ASSERT_TRUE(Until([&] { return !controller.holdPicture().isHidden(); }));
    EXPECT_TRUE(controller.remoteView().isHidden());
    EXPECT_TRUE(c.hold->state());
    ASSERT_TRUE(Press(*c.hold, "kCallResume")) << carol.Log();
    ASSERT_TRUE(Until([&] { return controller.holdPicture().isHidden() && !controller.remoteView().isHidden(); }));

    // Our picture paused by the strip: the cover with the pause picture over the self view.
    auto* pause = controller.selfViewCover().panel().findByAccessibleName("Video paused");
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(Press(*c.videoPause, "kVideoIsPaused")) << carol.Log();
    ASSERT_TRUE(Until([&] { return !controller.selfViewCover().isHidden() && !pause->isHidden(); }));
    ASSERT_TRUE(Press(*c.videoPause, "kVideoIsUnPaused")) << carol.Log();
    ASSERT_TRUE(Until([&] { return controller.selfViewCover().isHidden(); }));

    // The strip's dial pad: a key sends its digit as a telephone event, which baresip reports.
    auto* overlay = controller.overlayWindowController();
    ASSERT_NE(overlay, nullptr);
    c.showDialpad->click();
    ASSERT_TRUE(Until([&] { return overlay->dialPad().isShown(); }));
    auto* seven = dynamic_cast<Client::View::IButton*>(overlay->dialPad().findByAccessibleName("Keypad 7"));
    ASSERT_NE(seven, nullptr);
    seven->click();
    EXPECT_TRUE(Until([&] { return carol.Log().find("received event: '7'") != std::string::npos; }))
        << carol.Log();
    c.showDialpad->click();
    EXPECT_FALSE(overlay->dialPad().isShown());

    // The strip's end button ends the call at both ends.
    const size_t from = w.heard.size();
    c.endCall->click();
    ASSERT_TRUE(Heard("kCallEnded", from)) << carol.Log();
    EXPECT_FALSE(controller.window().isShown());
    EXPECT_TRUE(Until([&] { return carol.Log().find(kCarolsEnd) != std::string::npos; })) << carol.Log();
}

// The strip's mute and its drop of video on baresip's call: the core mutes and unmutes our audio,
// and dropping the video goes out as a re-INVITE that closes the window while the call goes on.
TEST_F(VideoWindowOnService, BaresipMutedAndItsVideoDroppedByTheStrip)
{
    World& w = *g_World;
    if (!peertest::Baresip::HasVideo())
        GTEST_SKIP() << "baresip's avcodec module (baresip-ffmpeg) is not installed";
    VideoWindowController controller(env);
    ASSERT_NO_FATAL_FAILURE(CallCarol(controller));
    const auto& c = controller.controls();
    size_t from = w.heard.size();
    c.audioMute->click();
    ASSERT_TRUE(Heard("kCallAudioMuted", from));
    EXPECT_TRUE(c.audioMute->state());
    from = w.heard.size();
    c.audioMute->click();
    ASSERT_TRUE(Heard("kCallAudioUnMuted", from));
    EXPECT_FALSE(c.audioMute->state());

    ASSERT_TRUE(Press(*c.deEscalate, "kCallDeEscalationToAudioInitiated")) << carol.Log();
    ASSERT_TRUE(Until([&] { return !controller.window().isShown(); })) << "dropping the video left the window";
    EXPECT_FALSE(controller.viewsHandedOver());
    // baresip took the re-INVITE as the end of the video.
    EXPECT_TRUE(Until([&] { return carol.Log().find("video stream is disabled") != std::string::npos; }))
        << carol.Log();
    // The call went on as audio: ending it now ends it at baresip.
    ASSERT_FALSE(w.calls.empty()) << carol.Log();
    from = w.heard.size();
    w.core.agent->endCall(w.lastCall);
    ASSERT_TRUE(Heard("kCallEnded", from)) << carol.Log();
    EXPECT_TRUE(Until([&] { return carol.Log().find(kCarolsEnd) != std::string::npos; })) << carol.Log();
}

// Choosing the second camera during the call pauses our video with a re-INVITE, resumes it with
// another once the far end has answered, stores the choice, and the far end's decoder of what we
// send shows the second camera's mirrored bars.
TEST_F(VideoWindowOnService, ChoosingTheSecondCameraDuringTheCallSwitchesThePictureTheFarEndDecodes)
{
    World& w = *g_World;
    Config::CConfigurationManager::Instance()->SetParameter(Config::eVideoPreferredCamera, L"Test pattern");
    VideoWindowController controller(env);
    w.center.post("kUserDidConnect");
    auto menu = views.makeMenu("Camera");
    Client::Calls::VideoDeviceMenuController cameras(env, *menu);
    w.core.agent->getCaptureDevices();
    ASSERT_TRUE(Until([&] { return menu->items().size() >= 2; }));
    ASSERT_TRUE(menu->items()[0]->isChecked());

    // The far end decodes our H.264 into pictures from before the call, so that it has our first
    // key frame.
    const std::string dir = w.core.home + "/camera";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/far");
    const int vport = peertest::FreePort(SOCK_DGRAM) & ~1;
    std::ostringstream receiver;
    receiver << "udpsrc address=127.0.0.1 port=" << vport
             << " ! application/x-rtp,media=video,clock-rate=90000,encoding-name=H264 ! rtph264depay ! avdec_h264"
             << " ! videoconvert ! pngenc compression-level=1 ! multifilesink max-files=4 location=" << dir
             << "/far/%06d.png";
    ASSERT_TRUE(gst.Start(vetest::Words(receiver.str()), dir + "/gst.log"));
    ASSERT_TRUE(vetest::WaitBound(vport)) << peertest::ReadFile(dir + "/gst.log");

    const std::string reinvites = dir + "/reinvites";
    ASSERT_NO_FATAL_FAILURE(
        CallBob("video-camera.xml", {"vport=" + std::to_string(vport), "reinvites=" + reinvites}));

    // The bars across the decoded picture: the first, third and last of eight, sampled in the top
    // quarter.
    auto bars = [&](QColor first, QColor third, QColor last) {
        const QImage picture = NewestWrittenPicture(dir + "/far");
        if (picture.isNull())
            return false;
        const int y = picture.height() / 4, width = picture.width();
        return Distance(picture.pixelColor(width / 16, y), first) < 70 &&
               Distance(picture.pixelColor(width * 5 / 16, y), third) < 70 &&
               Distance(picture.pixelColor(width * 15 / 16, y), last) < 70;
    };
    ASSERT_TRUE(Until([&] { return bars(Qt::white, Qt::cyan, Qt::black); }, 30))
        << "our first camera's bars did not reach the far end; " << peertest::ReadFile(dir + "/gst.log");

    menu->items()[1]->activate();
    ASSERT_TRUE(Until([&] { return peertest::ReadFile(reinvites) == "paused\nresumed\n"; }, 30))
        << "re-INVITEs: " << peertest::ReadFile(reinvites) << "\n" << answerer.Log();
    ASSERT_TRUE(Until([&] { return w.core.agent->preferredCamera() == "Second test pattern"; }, 10));
    EXPECT_TRUE(Config::CConfigurationManager::Instance()->GetStringParameter(Config::eVideoPreferredCamera, L"") ==
                L"Second test pattern");
    EXPECT_TRUE(menu->items()[1]->isChecked());
    EXPECT_FALSE(menu->items()[0]->isChecked());
    // Mirrored: black first, red third, white last.
    EXPECT_TRUE(Until([&] { return bars(Qt::black, QColor(255, 0, 0), Qt::white); }, 30))
        << "the second camera's bars did not reach the far end; " << peertest::ReadFile(dir + "/gst.log");

    const size_t before = w.heard.size();
    w.core.agent->endCall(w.lastCall);
    ASSERT_TRUE(Heard("kCallEnded", before)) << answerer.Log();
    // sipp checked each re-INVITE's video direction.
    EXPECT_EQ(answerer.Wait(10000), 0) << answerer.Log();
}

// The camera menu against the core's cameras: both test cameras listed in the core's order, "AUTO"
// ticking the first and storing it while no call exists.
TEST_F(VideoWindowOnService, TheCameraMenuListsTheCoresCamerasAndAutoTicksTheFirst)
{
    World& w = *g_World;
    Config::CConfigurationManager::Instance()->SetParameter(Config::eVideoPreferredCamera, L"AUTO");
    auto menu = views.makeMenu("Camera");
    Client::Calls::VideoDeviceMenuController cameras(env, *menu);
    w.core.agent->getCaptureDevices();
    ASSERT_TRUE(Until([&] { return menu->items().size() >= 2; }));
    EXPECT_EQ(menu->items()[0]->title(), "Test pattern");
    EXPECT_EQ(menu->items()[1]->title(), "Second test pattern");
    EXPECT_TRUE(menu->items()[0]->isChecked());
    EXPECT_FALSE(menu->items()[1]->isChecked());
    EXPECT_EQ(w.core.agent->preferredCamera(), "Test pattern");
    // Without a call the choice is stored at once.
    menu->items()[1]->activate();
    EXPECT_EQ(w.core.agent->preferredCamera(), "Second test pattern");
}

} // namespace
