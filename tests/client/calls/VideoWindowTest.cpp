// The video call window: its layout as tables, the picture buffer and the engine's sinks across
// threads, the controller over the headless window with a scripted user agent, and the same window
// drawn by Qt (offscreen) with the strip over the far end's picture.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <set>
#include <thread>

#include "CallsTestSupport.h"
#include "Client/Calls/VideoLayout.h"
#include "Client/Calls/VideoRenderTarget.h"
#include "Client/Calls/VideoWindowController.h"
#include "Client/view/headless/HeadlessVideoViews.h"
#include "Client/view/qt/QtViews.h"
#include "external/mediaengine/VideoRender.h"

namespace {

using Client::Calls::AspectRatio;
using Client::Calls::RemoteViewFrame;
using Client::Calls::SelfViewFrame;
using Client::Calls::VideoWindowController;
using Client::View::I420Planes;
using Client::View::VideoRect;
const std::pair<void*, void*> kWithdrawn{nullptr, nullptr};

TEST(VideoLayout, RemoteViewFitsThePictureAndCentresIt)
{
    struct Case {
        float pictureWidth, pictureHeight, contentWidth, contentHeight;
        VideoRect expected;
    } cases[] = {
        {1280, 720, 800, 600, {0, 75, 800, 450}},
        {1280, 720, 800, 400, {44, 0, 712, 400}},
        // No size reported: 1.777, so 800 / 1.777 rounds up to 451.
        {0, 0, 800, 600, {0, 74.5f, 800, 451}},
        // A width of 0 with a height is a ratio of 0: the whole content.
        {0, 480, 800, 600, {0, 0, 800, 600}},
        {640, 480, 1000, 500, {166.5f, 0, 667, 500}},
    };
    for (const Case& c : cases) {
        const VideoRect r = RemoteViewFrame(AspectRatio(c.pictureWidth, c.pictureHeight), c.contentWidth, c.contentHeight);
        EXPECT_EQ(r, c.expected) << c.pictureWidth << "x" << c.pictureHeight << " in " << c.contentWidth << "x"
                                 << c.contentHeight << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
    EXPECT_FLOAT_EQ(AspectRatio(640, 0), 1.777f);
}

TEST(VideoLayout, SelfViewIsAThirdOfTheRemoteAtTheLowerRight)
{
    const float ratio = AspectRatio(352, 288);
    struct Case {
        float remoteWidth, remoteHeight, contentWidth, contentHeight;
        std::optional<VideoRect> expected;
    } cases[] = {
        {800, 450, 800, 600, VideoRect{526, 374, 264, 216}},
        // 20 points below the remote picture's height at most.
        {800, 200, 800, 600, VideoRect{570, 410, 220, 180}},
        // Too low to leave the self view a height: hidden rather than turned upside down.
        {800, 20, 800, 600, std::nullopt},
        {800, 12, 800, 600, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = SelfViewFrame(ratio, c.remoteWidth, c.remoteHeight, c.contentWidth, c.contentHeight);
        ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.remoteWidth << "x" << c.remoteHeight;
        if (r)
            EXPECT_EQ(*r, *c.expected) << r->x << "," << r->y << " " << r->width << "x" << r->height;
    }
}

// A picture whose every byte is its number, so that a torn one shows.
struct Picture {
    explicit Picture(int w, int h, uint8_t value) : width(w), height(h), bytes(size_t(w * h * 3 / 2), value) {}
    I420Planes planes() const
    {
        I420Planes p;
        p.y = bytes.data();
        p.u = p.y + width * height;
        p.v = p.u + width * height / 4;
        p.strideY = width;
        p.strideU = p.strideV = width / 2;
        p.width = width;
        p.height = height;
        return p;
    }
    webrtc::RawImage raw()
    {
        webrtc::RawImage r;
        r._width = uint16_t(width);
        r._height = uint16_t(height);
        r._buffer = bytes.data();
        r._length = r._size = uint32_t(bytes.size());
        return r;
    }
    int width, height;
    std::vector<uint8_t> bytes;
};

TEST(LatestPictureBuffer, TakesTheNewestAndForgetsOnClear)
{
    Client::View::LatestPictureBuffer buffer;
    EXPECT_EQ(buffer.take(), nullptr);
    EXPECT_TRUE(buffer.write(Picture(4, 2, 1).planes()));
    EXPECT_TRUE(buffer.write(Picture(4, 2, 2).planes()));
    bool fresh = false;
    const auto* p = buffer.take(&fresh);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(p->y()[0], 2);
    // Kept until the next picture.
    EXPECT_EQ(buffer.take(&fresh), p);
    EXPECT_FALSE(fresh);
    buffer.clear();
    EXPECT_EQ(buffer.take(), nullptr);
    EXPECT_EQ(buffer.written(), 2u);
    // Sizes no camera sends, and missing planes, are refused.
    Picture big(4, 2, 3);
    I420Planes huge = big.planes();
    huge.width = Client::View::I420Picture::kMaxSide + 2;
    EXPECT_FALSE(buffer.write(huge));
    I420Planes none = big.planes();
    none.u = nullptr;
    EXPECT_FALSE(buffer.write(none));
    I420Planes narrow = big.planes();
    narrow.strideY = 2;
    EXPECT_FALSE(buffer.write(narrow));
    EXPECT_EQ(buffer.take(), nullptr);
}

TEST(LatestPictureBuffer, TheReaderNeverSeesATornPictureWhileWritersRun)
{
    Client::View::LatestPictureBuffer buffer;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t)
        writers.emplace_back([&, t] {
            for (int n = 0; !stop; ++n)
                buffer.write(Picture(64, 48, uint8_t(n * 2 + t)).planes());
        });
    int seen = 0;
    while (seen < 200) {
        bool fresh = false;
        if (const auto* p = buffer.take(&fresh); p && fresh) {
            for (uint8_t b : p->data)
                ASSERT_EQ(b, p->data[0]);
            ++seen;
        } else {
            std::this_thread::yield();
        }
    }
    stop = true;
    for (auto& w : writers)
        w.join();
}

TEST(VideoRenderTarget, NoPictureReachesTheViewAfterTheCut)
{
    Client::View::HeadlessViewFactory views;
    Client::View::HeadlessVideoWindow window("Video", views);
    auto& view = window.addVideoView("Far end", 9999);
    Client::Calls::VideoRenderTarget target(view.frameInput());
    void* handle = target.handle();
    auto sink = webrtc::external::FindRenderSink(handle);
    ASSERT_TRUE(sink);
    Picture picture(8, 6, 7);
    sink->RenderFrame(0, picture.raw());
    EXPECT_EQ(view.framesReceived(), 1u);
    EXPECT_EQ(view.shownPicture().y()[0], 7);
    // A short buffer is dropped.
    auto shortRaw = picture.raw();
    shortRaw._length = 10;
    sink->RenderFrame(0, shortRaw);
    EXPECT_EQ(view.framesReceived(), 1u);
    target.unregister();
    EXPECT_FALSE(webrtc::external::FindRenderSink(handle));
    // The engine's renderer kept its reference: calls through it go nowhere.
    sink->RenderFrame(0, picture.raw());
    EXPECT_EQ(view.framesReceived(), 1u);
    // Handing over again makes a new sink.
    void* again = target.handle();
    webrtc::external::FindRenderSink(again)->RenderFrame(0, picture.raw());
    EXPECT_EQ(view.framesReceived(), 2u);
}

TEST(VideoRenderTarget, AViewGoesWhileAnEngineThreadKeepsSending)
{
    for (int round = 0; round < 20; ++round) {
        Client::View::HeadlessViewFactory views;
        auto window = std::make_unique<Client::View::HeadlessVideoWindow>("Video", views);
        auto target = std::make_unique<Client::Calls::VideoRenderTarget>(window->addVideoView("Far end", 9999).frameInput());
        auto sink = webrtc::external::FindRenderSink(target->handle());
        std::atomic<int> sent{0};
        std::atomic<bool> stop{false};
        std::thread engine([&] {
            Picture picture(32, 24, 1);
            while (!stop) {
                sink->RenderFrame(0, picture.raw());
                ++sent;
            }
        });
        while (sent < 5)
            std::this_thread::yield();
        target.reset();
        window.reset();
        const int after = sent;
        while (sent < after + 5)
            std::this_thread::yield();
        stop = true;
        engine.join();
    }
}

class VideoWindowBench : public CallsTest::CallsBench {
protected:
    VideoWindowBench()
    {
        controller = std::make_unique<VideoWindowController>(env);
        center.post("kUserDidConnect");
    }
    Client::View::HeadlessVideoWindow& Window()
    {
        return dynamic_cast<Client::View::HeadlessVideoWindow&>(controller->window());
    }
    WJCallRef VideoCall(int id, bool held = false)
    {
        Client::Calls::CallFacts f;
        f.callId = id;
        f.hasVideo = f.videoActive = true;
        f.answered = true;
        f.stateCall = held ? Client::Calls::CallFacts::kStateOnHold : Client::Calls::CallFacts::kStateOnCall;
        f.remoteVideoState = 0;
        f.localVideoState = 0;
        f.remoteDisplayName = "Bob " + std::to_string(id);
        auto call = model.make(f);
        call->setShowSelfViewPIP(true);
        return call;
    }
    void Establish(const WJCallRef& call) { Post("kCallEstablished", call); }
    void RemoteSize(float w, float h)
    {
        center.post("kRemoteVideoResolutionChanged", {}, {{"kVideoResolution", std::any(WJSize{w, h})}});
    }
    std::unique_ptr<VideoWindowController> controller;
};

TEST_F(VideoWindowBench, AnEstablishedVideoCallOpensTheWindowAndItsEndWithdrawsBothViews)
{
    // At login the views are handed over.
    ASSERT_EQ(agent.videoWindows.size(), 1u);
    EXPECT_NE(agent.videoWindows[0].first, nullptr);
    EXPECT_NE(agent.videoWindows[0].second, nullptr);
    auto call = VideoCall(7);
    Establish(call);
    EXPECT_TRUE(Window().isShown());
    EXPECT_EQ(Window().title(), "Bob 7");
    EXPECT_EQ(controller->videoWindowState(), VideoWindowController::kShown);
    EXPECT_EQ(agent.cameraModes.back(), true);
    auto [local, remote] = agent.videoWindows.back();
    EXPECT_EQ(controller->window().viewWithTag(Client::Calls::kTagForRemoteVideoRenderingView), &controller->remoteView());

    Window().setFrame({100, 100, 800, 600});
    RemoteSize(1280, 720);
    EXPECT_EQ(controller->remoteView().frame(), (VideoRect{0, 75, 800, 450}));
    EXPECT_FALSE(controller->localView().isHidden());
    EXPECT_EQ(controller->localView().frame(), (VideoRect{526, 374, 264, 216}));
    // Resizing keeps the fit.
    Window().resizeByUser(800, 400);
    EXPECT_EQ(controller->remoteView().frame(), (VideoRect{44, 0, 712, 400}));

    Picture picture(16, 8, 9);
    auto remoteSink = webrtc::external::FindRenderSink(remote);
    auto localSink = webrtc::external::FindRenderSink(local);
    ASSERT_TRUE(remoteSink && localSink);
    remoteSink->RenderFrame(0, picture.raw());
    localSink->RenderFrame(0, picture.raw());
    EXPECT_EQ(controller->remoteView().framesReceived(), 1u);

    Post("kCallEnded", call);
    EXPECT_FALSE(Window().isShown());
    EXPECT_EQ(agent.videoWindows.back(), kWithdrawn);
    EXPECT_EQ(agent.cameraModes.back(), false);
    EXPECT_FALSE(webrtc::external::FindRenderSink(remote));
    EXPECT_FALSE(webrtc::external::FindRenderSink(local));
    EXPECT_EQ(controller->activeCall(), nullptr);
    // The renderers that still hold the sinks reach nothing.
    remoteSink->RenderFrame(0, picture.raw());
    localSink->RenderFrame(0, picture.raw());
    EXPECT_EQ(controller->remoteView().framesReceived(), 1u);
    EXPECT_EQ(controller->localView().framesReceived(), 1u);
    EXPECT_TRUE(controller->remoteView().shownPicture().empty());
    // The window's size as laid out comes back.
    EXPECT_EQ(Window().frame().width, 640);
}

TEST_F(VideoWindowBench, CallsWithoutVideoAndHeldAnswersDoNotTakeTheWindow)
{
    auto audio = VideoCall(1);
    audio->setHasVideo(false);
    Establish(audio);
    EXPECT_FALSE(Window().isShown());
    auto call = VideoCall(2);
    Establish(call);
    auto held = VideoCall(3, true);
    Establish(held);
    EXPECT_EQ(controller->activeCall(), call);
    // Another call placed shows the on-hold picture.
    Post("kCallInitiated", VideoCall(4));
    EXPECT_FALSE(controller->holdPicture().isHidden());
    EXPECT_TRUE(controller->remoteView().isHidden());
}

TEST_F(VideoWindowBench, HoldAndPauseShowTheHoldPictureAndTheCover)
{
    auto call = VideoCall(5);
    Establish(call);
    EXPECT_TRUE(controller->selfViewCover().isHidden());
    call->setStateCall(Client::Calls::CallFacts::kStateOnHold);
    Post("kCallOnHold", call);
    EXPECT_FALSE(controller->holdPicture().isHidden());
    EXPECT_TRUE(controller->remoteView().isHidden());
    // Held with video running: the cover without the pause picture.
    EXPECT_FALSE(controller->selfViewCover().isHidden());
    auto* pause = controller->selfViewCover().panel().findByAccessibleName("Video paused");
    ASSERT_NE(pause, nullptr);
    EXPECT_TRUE(pause->isHidden());
    call->setLocalVideoState(1);
    center.post("kVideoIsPaused");
    EXPECT_FALSE(pause->isHidden());
    call->setStateCall(Client::Calls::CallFacts::kStateOnCall);
    Post("kCallResume", call);
    EXPECT_TRUE(controller->holdPicture().isHidden());
    EXPECT_FALSE(controller->remoteView().isHidden());
    EXPECT_FALSE(controller->selfViewCover().isHidden());
    call->setLocalVideoState(0);
    center.post("kVideoIsUnPaused");
    EXPECT_TRUE(controller->selfViewCover().isHidden());
    // The self-view switch hides both.
    center.post("kHideSelfView");
    EXPECT_TRUE(controller->localView().isHidden());
    EXPECT_TRUE(controller->selfViewCover().isHidden());
}

TEST_F(VideoWindowBench, VideoRemovedBlanksTheWindowWithOneSheet)
{
    auto call = VideoCall(8);
    Establish(call);
    const size_t handed = agent.videoWindows.size();
    Post("kVideoRemoved", call);
    EXPECT_EQ(agent.videoWindows.size(), handed + 1);
    EXPECT_EQ(agent.videoWindows.back(), kWithdrawn);
    EXPECT_TRUE(controller->remoteView().isHidden());
    EXPECT_TRUE(controller->localView().isHidden());
    EXPECT_TRUE(Window().hasSheet());
    EXPECT_EQ(Window().sheetMessage(), env.text("kVideoEnded"));
    Post("kVideoRemoved", call);
    EXPECT_EQ(Window().sheetsShown(), 1);
    // A relayout after the blank (the core confirming a hand-over late) shows no empty self view.
    center.post("kVideoWindowSet");
    RemoteSize(640, 480);
    EXPECT_TRUE(controller->localView().isHidden());
    // Dismissed while the call has no video: the window closes.
    call->setHasVideo(false);
    Window().clickSheetButton();
    EXPECT_FALSE(Window().isShown());

    auto other = VideoCall(9);
    Establish(other);
    Post("kVideoEscalationFailed", other);
    EXPECT_EQ(Window().sheetMessage(), env.text("kEscalationToVideoFailed"));
    // Another call's failure is not ours.
    Window().clickSheetButton();
    EXPECT_TRUE(Window().isShown());
}

TEST_F(VideoWindowBench, FullScreenByKeyGoesThroughTheFourStates)
{
    auto call = VideoCall(10);
    Establish(call);
    std::vector<int> states;
    EXPECT_TRUE(Window().pressKey("F11"));
    states.push_back(controller->videoWindowState());
    Window().completeFullScreenTransition();
    states.push_back(controller->videoWindowState());
    EXPECT_TRUE(Window().isFullScreen());
    EXPECT_EQ(controller->remoteView().frame().width, 1920);
    Window().pressKey("F11");
    states.push_back(controller->videoWindowState());
    Window().completeFullScreenTransition();
    states.push_back(controller->videoWindowState());
    EXPECT_EQ(states, (std::vector<int>{2, 4, 3, 1}));
    EXPECT_FALSE(Window().isFullScreen());
}

TEST_F(VideoWindowBench, ACallEndingDuringATransitionResetsTheWindowWhenItEnds)
{
    auto call = VideoCall(11);
    Establish(call);
    Window().pressKey("F11");
    Post("kCallEnded", call);
    // Still open until the desktop has made the change.
    EXPECT_TRUE(Window().isShown());
    EXPECT_EQ(agent.videoWindows.back(), kWithdrawn);
    Window().completeFullScreenTransition();
    EXPECT_FALSE(Window().isShown());
    // The reset asked to leave full screen too.
    EXPECT_EQ(controller->videoWindowState(), VideoWindowController::kLeavingFullScreen);
    Window().completeFullScreenTransition();
    EXPECT_FALSE(Window().isFullScreen());
    EXPECT_EQ(controller->videoWindowState(), VideoWindowController::kShown);

    auto second = VideoCall(12);
    Establish(second);
    Window().pressKey("F11");
    Window().completeFullScreenTransition();
    ASSERT_EQ(controller->videoWindowState(), VideoWindowController::kFullScreen);
    Post("kCallEnded", second);
    EXPECT_FALSE(Window().isShown());
}

TEST_F(VideoWindowBench, TheStripShowsOnMovementAndHidesAfterThreeSecondsOutsideIt)
{
    auto call = VideoCall(13);
    Establish(call);
    auto* overlay = controller->overlayWindowController();
    ASSERT_NE(overlay, nullptr);
    Advance(3.5);
    EXPECT_FALSE(overlay->isShown());
    Window().movePointer(50, 50);
    EXPECT_TRUE(overlay->isShown());
    // Exactly the idle time after the last movement.
    Advance(1.0);
    Window().movePointer(60, 50);
    Advance(2.999);
    EXPECT_TRUE(overlay->isShown());
    Advance(0.001);
    EXPECT_FALSE(overlay->isShown());
    // The fade ends with the strip hidden.
    Advance(Client::Calls::kOverlayFadeDuration + 0.05);
    EXPECT_TRUE(controller->controls().strip->isHidden());
    EXPECT_DOUBLE_EQ(controller->controls().strip->opacity(), 0);
    // Resting over the strip keeps it, and no timer runs until the next movement.
    const VideoRect strip = controller->controls().strip->frame();
    Window().movePointer(strip.x + 5, strip.y + 5);
    Advance(3.1);
    EXPECT_TRUE(overlay->isShown());
    EXPECT_FALSE(overlay->idleTimerRunning());
    // Leaving the window hides it.
    Window().movePointer(-5, 100);
    EXPECT_FALSE(overlay->isShown());
}

TEST_F(VideoWindowBench, TheStripsButtonsActOnTheCall)
{
    agent.features[Client::kFeatureGroupActiveCall] = {CallsTest::MakeFeature("call-park", 1, 1)};
    auto call = VideoCall(14);
    Establish(call);
    ASSERT_NE(controller->overlayWindowController(), nullptr);
    const auto& c = controller->controls();
    Took();
    c.audioMute->click();
    c.videoPause->click();
    // Disabled until the core reports the pause or refuses it.
    EXPECT_FALSE(c.videoPause->isEnabled());
    c.hold->click();
    c.deEscalate->click();
    c.endCall->click();
    c.endCall->click(); // within the double-click time: ignored
    // Features offers the call's features, as its panel does; while its menu is open the strip
    // stays, and the strip going closes it.
    ASSERT_TRUE(c.features->isEnabled() && c.features->menu() && c.features->menu()->items().size() == 1u);
    c.features->menu()->items()[0]->activate();
    EXPECT_EQ(Took(), (std::vector<std::string>{"ua:muteAudio 14", "ua:pauseVideo 14", "ua:holdCall 14",
                                                "ua:deEscalateCalltoAudio 14", "ua:endCall 14",
                                                "ua:invokeFeature call-park"}));
    auto* overlay = controller->overlayWindowController();
    Window().movePointer(50, 50);
    c.features->openMenu();
    Advance(3.5);
    EXPECT_TRUE(overlay->isShown());
    overlay->hideControlPanel();
    EXPECT_FALSE(c.features->isMenuOpen());
    call->setLocalVideoState(1);
    Post("kVideoMidCallActionNotAllowedAtMoment", call);
    EXPECT_TRUE(c.videoPause->isEnabled());
    EXPECT_TRUE(c.videoPause->state());
    // A hold that fails gives the held set back.
    Post("kCallOnHoldFailed", call);
    EXPECT_FALSE(c.hold->state());
    EXPECT_TRUE(c.hold->isEnabled());
    EXPECT_TRUE(c.audioMute->isEnabled());
    // Call preservation leaves mute and end call usable.
    center.post("kUserDidEnterCallPreservation");
    EXPECT_FALSE(c.hold->isEnabled());
    EXPECT_FALSE(c.deEscalate->isEnabled());
    EXPECT_TRUE(c.audioMute->isEnabled());
    EXPECT_TRUE(c.endCall->isEnabled());
}

TEST_F(VideoWindowBench, TheStripsDialPadSendsDigitsAndKeepsTheStripWhileOpen)
{
    auto call = VideoCall(15);
    Establish(call);
    auto* overlay = controller->overlayWindowController();
    ASSERT_NE(overlay, nullptr);
    const auto& c = controller->controls();
    Window().movePointer(50, 50);
    c.showDialpad->click();
    Client::View::IPopover& pad = overlay->dialPad();
    EXPECT_TRUE(pad.isShown());
    EXPECT_EQ(c.showDialpad->toolTip(), "Close dial pad");
    // Open, the strip never hides by itself, and movements restart no timer.
    Window().movePointer(60, 50);
    Advance(5);
    EXPECT_TRUE(overlay->isShown());
    EXPECT_FALSE(overlay->idleTimerRunning());
    Took();
    for (const char* key : {"Keypad 5", "Keypad *", "Keypad #", "Keypad 0"}) {
        auto* b = dynamic_cast<Client::View::IButton*>(pad.findByAccessibleName(key));
        ASSERT_NE(b, nullptr) << key;
        b->click();
    }
    EXPECT_EQ(Took(), (std::vector<std::string>{"ua:digitPressed 5", "ua:digitPressed 10", "ua:digitPressed 11",
                                                "ua:digitPressed 0"}));
    // Escape closes it: the button goes off and the idle time runs again.
    pad.sendKey(Client::View::Key::Escape);
    EXPECT_FALSE(pad.isShown());
    EXPECT_FALSE(c.showDialpad->state());
    EXPECT_EQ(c.showDialpad->toolTip(), "Open dial pad");
    EXPECT_TRUE(overlay->idleTimerRunning());
    // The button closes it as well, and hiding the strip closes an open pad.
    c.showDialpad->click();
    EXPECT_TRUE(pad.isShown());
    c.showDialpad->click();
    EXPECT_FALSE(pad.isShown());
    c.showDialpad->click();
    overlay->hideControlPanel();
    EXPECT_FALSE(pad.isShown());
    EXPECT_FALSE(c.showDialpad->state());
    EXPECT_FALSE(overlay->idleTimerRunning());
}

TEST_F(VideoWindowBench, ClosingTheWindowWhileAnEngineThreadSendsIsClean)
{
    for (int round = 0; round < 10; ++round) {
        auto call = VideoCall(20 + round);
        Establish(call);
        auto [local, remote] = agent.videoWindows.back();
        auto sinks = std::vector{webrtc::external::FindRenderSink(local), webrtc::external::FindRenderSink(remote)};
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread engine([&] {
            Picture picture(64, 48, 3);
            while (!stop) {
                for (auto& s : sinks)
                    s->RenderFrame(0, picture.raw());
                ++sent;
            }
        });
        while (sent < 3)
            std::this_thread::yield();
        Post("kCallEnded", call);
        const uint64_t after = controller->remoteView().framesReceived();
        const int sentAtEnd = sent;
        while (sent < sentAtEnd + 3)
            std::this_thread::yield();
        EXPECT_EQ(controller->remoteView().framesReceived(), after);
        if (round == 9) {
            // The controller itself goes while the engine still sends.
            controller.reset();
        }
        stop = true;
        engine.join();
    }
}

// The window as Qt draws it, on pictures from our SVG files: the far end's picture a plain light
// grey, so that what lies over it shows in the window's own rendering.
class QtVideoWindow : public CallsTest::CallsBench {
protected:
    QtVideoWindow()
    {
        env.views = &qt;
        controller = std::make_unique<VideoWindowController>(env);
        center.post("kUserDidConnect");
    }
    QWidget* Frame() { return Shown("Video call"); }
    template <class W>
    W* Child(const QString& name)
    {
        QWidget* frame = Frame();
        // A label keeps the name its controller gave it beside its accessible name (its text).
        for (W* w : frame ? frame->findChildren<W*>() : QList<W*>{})
            if ((w->property("viewName").isValid() ? w->property("viewName").toString() : w->accessibleName()) == name)
                return w;
        return nullptr;
    }
    void ShowFarEnd(uint8_t luma)
    {
        std::vector<uint8_t> i420(64 * 48 * 3 / 2, 128);
        std::fill(i420.begin(), i420.begin() + 64 * 48, luma);
        I420Planes p{i420.data(), i420.data() + 64 * 48, i420.data() + 64 * 48 * 5 / 4, 64, 32, 32, 64, 48};
        controller->remoteView().frameInput().deliverFrame(p);
    }
    static int Luma(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }
    // How much of the area is drawn dark, from 0 to 1.
    static double DarkShare(const QImage& image, const QRect& area)
    {
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                dark += Luma(image.pixel(x, y)) < 60;
        return double(dark) / std::max(1, area.width() * area.height());
    }
    static QWidget* Shown(const QString& name)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->accessibleName() == name && w->isVisible())
                return w;
        return nullptr;
    }
    QImage Shot() { return Frame()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    WJCallRef Call()
    {
        Client::Calls::CallFacts f;
        f.callId = 3;
        f.hasVideo = f.videoActive = f.answered = true;
        f.stateCall = Client::Calls::CallFacts::kStateOnCall;
        f.remoteVideoState = f.localVideoState = 0;
        f.remoteDisplayName = "Bob";
        auto call = model.make(f);
        call->setShowSelfViewPIP(true);
        return call;
    }

    Client::View::ImageDirectoryCatalog images{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources/images"};
    Client::View::QtViewFactory qt{&images};
    std::unique_ptr<VideoWindowController> controller;
};

// Every button of the strip shows its picture, whole, with a tool tip and a name, on the strip's
// translucent face over the far end's picture, in the window's first size and at the screen's;
// while the strip fades, the picture shows through it more.
TEST_F(QtVideoWindow, TheStripsButtonsShowTheirPicturesOverTheFarEndsPicture)
{
    auto call = Call();
    Post("kCallEstablished", call);
    ASSERT_NE(Frame(), nullptr);
    // The call has no features: Features is greyed, as on its panel.
    EXPECT_FALSE(controller->controls().features->isEnabled());
    // A 4:3 picture: it fills the first size and lies under the strip at the screen's.
    center.post("kRemoteVideoResolutionChanged", {}, {{"kVideoResolution", std::any(WJSize{64, 48})}});
    ShowFarEnd(200);
    const std::vector<QString> names{"Features", "Pause video", "Mute", "Hold", "Dial pad", "Self view", "Drop video",
                                     "End call"};
    for (const VideoRect size : {VideoRect{40, 40, 640, 480}, VideoRect{0, 0, 1366, 768}}) {
        SCOPED_TRACE(size.width);
        controller->window().setFrame(size);
        controller->overlayWindowController()->showControlPanel();
        Advance(Client::Calls::kOverlayFadeDuration + 0.05);
        QApplication::processEvents();
        auto* strip = Child<QWidget>("Call controls");
        ASSERT_NE(strip, nullptr);
        const QRect bar(strip->mapTo(Frame(), QPoint(0, 0)), strip->size());
        ASSERT_TRUE(Frame()->rect().contains(bar));
        const QImage shot = Shot();
        // Between the buttons and round them: the strip's face, darker than the far end's picture
        // under it but not black.
        const VideoRect remote = controller->remoteView().frame();
        const int face = Luma(shot.pixel(bar.left() + 2, bar.top() + 2));
        const int picture = Luma(shot.pixel(int(remote.x) + 10, int(remote.y) + 10));
        EXPECT_GT(picture, 150);
        EXPECT_LT(face, picture - 40) << "the strip's face";
        EXPECT_GT(face, 30) << "the strip's face";
        for (const QString& name : names) {
            auto* b = Child<QPushButton>(name);
            ASSERT_NE(b, nullptr) << name.toStdString();
            const QRect r(b->mapTo(Frame(), QPoint(0, 0)), b->size());
            EXPECT_TRUE(b->isVisible() && bar.contains(r)) << name.toStdString();
            EXPECT_FALSE(b->property("shownToolTip").toString().isEmpty()) << name.toStdString();
            // A title or picture that needs more room than the button has is cut.
            EXPECT_LE(b->sizeHint().width(), b->width()) << name.toStdString() << " is cut";
            EXPECT_FALSE(b->icon().isNull() && b->text().isEmpty()) << name.toStdString() << " shows nothing";
            // Drawn, it is not a dark box: its face is light and its picture has colours of its own.
            std::set<QRgb> colours;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    colours.insert(shot.pixel(x, y) & 0xF0F0F0);
            EXPECT_LT(DarkShare(shot, r), 0.5) << name.toStdString() << " is drawn dark";
            EXPECT_GE(colours.size(), 4u) << name.toStdString() << " shows no picture";
        }
    }
    // Half faded, more of the far end's picture shows through the face.
    auto* strip = Child<QWidget>("Call controls");
    const QPoint corner = strip->mapTo(Frame(), QPoint(2, 2));
    const int shown = Luma(Shot().pixel(corner));
    controller->overlayWindowController()->hideControlPanel();
    Advance(Client::Calls::kOverlayFadeDuration / 2);
    const int fading = Luma(Shot().pixel(corner));
    EXPECT_GT(fading, shown + 20);
    EXPECT_LT(fading, 200 - 10);
}

// The windows opened over the video window, its dial pad and its sheet, are drawn in their own
// light colours, not in the video window's black.
TEST_F(QtVideoWindow, TheDialPadAndTheSheetOverItAreNotBlack)
{
    auto call = Call();
    Post("kCallEstablished", call);
    controller->controls().showDialpad->click();
    QWidget* pad = Shown("In-call dial pad");
    ASSERT_NE(pad, nullptr);
    QApplication::processEvents();
    const QImage keys = pad->grab().toImage();
    int seen = 0;
    for (QPushButton* key : pad->findChildren<QPushButton*>()) {
        // Found by the controller's name: a key is read by the digit it shows.
        const QString name = key->property("viewName").toString();
        if (!name.startsWith("Keypad"))
            continue;
        ++seen;
        EXPECT_LT(DarkShare(keys, QRect(key->mapTo(pad, QPoint(0, 0)), key->size())), 0.5)
            << name.toStdString() << " is drawn dark";
    }
    EXPECT_EQ(seen, 12);
    controller->controls().showDialpad->click();

    Post("kVideoRemoved", call);
    QWidget* sheet = Shown(QString::fromStdString(texts.localizedString("kVideoEnded", Client::Localizer::kMainTable)));
    ASSERT_NE(sheet, nullptr);
    QApplication::processEvents();
    const QImage box = sheet->grab().toImage();
    EXPECT_LT(DarkShare(box, box.rect()), 0.5) << "the sheet is drawn dark";
}

// The text over the video reads on the black window, whole and centred.
TEST_F(QtVideoWindow, TheTextOverTheVideoReadsOnTheBlackWindow)
{
    auto call = Call();
    Post("kCallEstablished", call);
    Post("kRemoteVideoIsPaused", call);
    ASSERT_EQ(controller->overlayText(), "No incoming video");
    auto* label = Child<QLabel>("Video message text");
    ASSERT_TRUE(label && label->isVisible());
    const QRect room = label->contentsRect();
    EXPECT_TRUE(room.contains(label->fontMetrics().boundingRect(room, int(label->alignment()), label->text())));
    const QImage shot = Shot();
    const QRect r(label->mapTo(Frame(), QPoint(0, 0)), label->size());
    int bright = 0, left = shot.width(), right = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (Luma(shot.pixel(x, y)) > 160) {
                ++bright;
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_GT(bright, 30) << "no light text on the black window";
    EXPECT_NEAR((left + right) / 2, shot.width() / 2, 6) << "the text is not centred";
}

} // namespace
