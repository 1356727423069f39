// The video call window's views on both backends: pictures from another thread, overlays, the
// full-screen change, the sheet; and on Qt the painted picture itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <thread>

#include "Client/view/VideoViews.h"
#include "Client/view/headless/HeadlessVideoViews.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtViews.h"

namespace {

using namespace Client::View;

// A picture of one colour in I420 (BT.601 limited range).
struct Plain {
    // The chroma planes are half as wide and half as high as the luma, so w and h have to be even:
    // 16 by 8 gives 128 luma bytes and 32 bytes each for cb and cr.
    Plain(int w, int h, uint8_t y, uint8_t u, uint8_t v)
        : width(w), height(h), luma(size_t(w * h), y), cb(size_t(w * h / 4), u), cr(size_t(w * h / 4), v)
    {
    }
    // The planes point into this object's vectors and hold only while it lives. A temporary Plain
    // in a call's argument lives until the whole call expression ends, which covers deliverFrame
    // and nothing after it.
    I420Planes planes() const { return {luma.data(), cb.data(), cr.data(), width, width / 2, width / 2, width, height}; }
    int width, height;
    std::vector<uint8_t> luma, cb, cr;
};

class VideoViewsConformance : public ::testing::TestWithParam<const char*> {
protected:
    VideoViewsConformance()
    {
        // The parameter is a const char*, so it is made a string first; compared with "qt" as it
        // is, the addresses would be compared, not the text.
        if (std::string(GetParam()) == "qt")
            factory = std::make_unique<QtViewFactory>();
        else
            factory = std::make_unique<HeadlessViewFactory>();
        window = factory->makeVideoWindow("Video call");
    }
    bool Qt() const { return std::string(GetParam()) == "qt"; }
    // What the desktop does in its own time.
    void Settle()
    {
        // The cast finds the headless window, whose full-screen change is completed by this call;
        // with any other window Qt's event loop gets a turn instead.
        if (auto* headless = dynamic_cast<HeadlessVideoWindow*>(window.get()))
            headless->completeFullScreenTransition();
        else
            QApplication::processEvents();
    }
    // Declared before the window, so that the window is destroyed while its factory still stands.
    std::unique_ptr<IViewFactory> factory;
    std::unique_ptr<IVideoWindow> window;
};

TEST_P(VideoViewsConformance, AViewKeepsTheNewestPictureFromAnotherThread)
{
    IVideoView& view = window->addVideoView("Far end", 9999);
    EXPECT_EQ(window->viewWithTag(9999), &view);
    EXPECT_EQ(window->viewWithTag(1), nullptr);
    EXPECT_EQ(view.accessibleName(), "Far end");
    view.setFrame({10, 20, 320, 240});
    EXPECT_EQ(view.frame(), (VideoRect{10, 20, 320, 240}));
    EXPECT_EQ(view.bounds(), (VideoRect{0, 0, 320, 240}));
    // The two pictures differ in luma, 20 and then 200, so the first byte read back tells which
    // one the view kept. The join comes before Settle so that both have been handed in, and the
    // count of 2 includes the replaced one.
    std::thread sender([&] {
        view.frameInput().deliverFrame(Plain(16, 8, 20, 128, 128).planes());
        view.frameInput().deliverFrame(Plain(16, 8, 200, 128, 128).planes());
    });
    sender.join();
    Settle();
    EXPECT_EQ(view.framesReceived(), 2u);
    const I420Picture shown = view.shownPicture();
    ASSERT_EQ(shown.width, 16);
    EXPECT_EQ(shown.y()[0], 200);
    view.clearPicture();
    EXPECT_TRUE(view.shownPicture().empty());
}

TEST_P(VideoViewsConformance, OverlaysHoldControlsAtTheirPlaceAndOpacity)
{
    IVideoOverlay& strip = window->addOverlay("Call controls");
    IToggleButton& mute = strip.panel().addToggleButton("Mute");
    EXPECT_EQ(strip.panel().findByAccessibleName("Mute"), &mute);
    strip.setFrame({100, 400, 360, 48});
    EXPECT_EQ(strip.frame(), (VideoRect{100, 400, 360, 48}));
    strip.setOpacity(0.25);
    EXPECT_NEAR(strip.opacity(), 0.25, 1e-6);
    strip.setOpacity(3);
    EXPECT_NEAR(strip.opacity(), 1.0, 1e-6);
    strip.setHidden(true);
    EXPECT_TRUE(strip.isHidden());
    bool clicked = false;
    // The button starts off and flips before its action runs, so the action reads true; in the
    // other order it would store false. The strip is hidden by now and its control still answers
    // click().
    mute.setAction([&] { clicked = mute.state(); });
    mute.click();
    EXPECT_TRUE(clicked);
}

TEST_P(VideoViewsConformance, FullScreenIsHeardOnceTheDesktopMadeIt)
{
    window->setFrame({50, 60, 640, 480});
    window->show();
    Settle();
    EXPECT_TRUE(window->isShown());
    EXPECT_EQ(window->frame().width, 640);
    EXPECT_EQ(window->frame().height, 480);
    std::vector<bool> heard;
    // Set after the window is shown and settled, so that heard holds the two changes below and
    // nothing from the showing.
    window->setFullScreenHandler([&](bool full) { heard.push_back(full); });
    window->setFullScreen(true);
    Settle();
    EXPECT_TRUE(window->isFullScreen());
    window->setFullScreen(false);
    Settle();
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    window->close();
    EXPECT_FALSE(window->isShown());
}

TEST_P(VideoViewsConformance, ASheetEndsOnceAndShowsItsMessageAsItStands)
{
    window->show();
    int done = 0;
    window->beginSheet("<b>kVideoEnded</b>", "OK", [&] { ++done; });
    EXPECT_TRUE(window->hasSheet());
    EXPECT_EQ(window->sheetMessage(), "<b>kVideoEnded</b>");
    window->endSheet();
    Settle();
    EXPECT_FALSE(window->hasSheet());
    // No sheet is left to end here, so the completion must not run again: done stays at 1.
    window->endSheet();
    EXPECT_EQ(done, 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, VideoViewsConformance, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return info.param; });

// The picture is converted and painted scaled to the view: a red picture paints red pixels.
TEST(QtVideoView, PaintsThePictureConvertedScaledToItsFrame)
{
    QtViewFactory factory;
    auto window = factory.makeVideoWindow("Painted video");
    window->setFrame({0, 0, 200, 100});
    IVideoView& view = window->addVideoView("Far end", 9999);
    view.setFrame({50, 0, 100, 100});
    window->show();
    // Red by the limited-range formula: 1.164 * (81 - 16) + 1.596 * (240 - 128) is about 254 for
    // the red channel, while green and blue come out near 0.
    view.frameInput().deliverFrame(Plain(32, 16, 81, 90, 240).planes());
    QApplication::processEvents();
    QWidget* top = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->accessibleName() == "Painted video")
            top = w;
    ASSERT_NE(top, nullptr);
    const QImage shot = top->grab().toImage();
    // The view covers x from 50 to 149, so (100, 50) is in its middle and (10, 50) lies in the
    // bare window to its left.
    const QColor inside = shot.pixelColor(100, 50), outside = shot.pixelColor(10, 50);
    EXPECT_GT(inside.red(), 200);
    EXPECT_LT(inside.green(), 60);
    EXPECT_LT(inside.blue(), 60);
    EXPECT_LT(outside.red() + outside.green() + outside.blue(), 30) << "the window is black around the video";
}

} // namespace
