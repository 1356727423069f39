// Controls sliding open out of their top edge and closed into it, on the headless backend and on
// Qt Widgets (offscreen): the end state and one completion per call, with animations on and off;
// on Qt the slide runs for a while, a call during it turns it around, and the last frame leaves
// every control exactly where the window's arrangement puts it, unmasked.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "BackendFactory.h"
#include "Client/view/SlideRevealViews.h"
#include "Client/view/qt/QtControlHost.h"
#include "Client/view/qt/QtViews.h"

using namespace Client::View;

namespace {

// Turns Qt's event loop until the condition holds (a bound only against a hang).
bool Until(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class SlideRevealConformance : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        factory = ClientTest::MakeBackend(GetParam());
        window = factory->makeWindow("Revealing");
        window->addLabel("Above").setText("above");
        place = &window->addSlideContainer("Results place");
        list = &window->addRowList("Results");
        panel = factory->makePanel("Results screen");
        panel->addLabel("Inside");
        place->showPanel(panel.get(), Slide::None);
        place->setHidden(true);
        list->setHidden(true);
        window->setHeight(400);
        window->show();
        reveal = factory->makeSlideReveal(*window, {place, list});
    }
    bool Qt() const { return GetParam() == "qt"; }
    QWidget* Widget(IControl& c) { return qt::WidgetOfControl(*window, c); }
    // The widget is where the window's arrangement puts it now, and wholly drawn.
    void ExpectInPlace(IControl& c)
    {
        QWidget* w = Widget(c);
        ASSERT_NE(w, nullptr);
        const QRect now = w->geometry();
        w->parentWidget()->layout()->invalidate();
        w->parentWidget()->layout()->activate();
        EXPECT_EQ(now, w->geometry()) << c.accessibleName();
        EXPECT_TRUE(w->mask().isEmpty()) << c.accessibleName();
    }

    std::unique_ptr<IViewFactory> factory;
    std::unique_ptr<IWindow> window;
    ISlideContainer* place = nullptr;
    IRowList* list = nullptr;
    std::unique_ptr<IPanel> panel;
    std::unique_ptr<ISlideReveal> reveal;
};

TEST_P(SlideRevealConformance, OpensAndClosesWithOneCompletionEach)
{
    for (bool animates : {false, true}) {
        reveal->setAnimates(animates);
        int opened = 0, closed = 0;
        EXPECT_FALSE(reveal->isRevealed());
        reveal->reveal(true, [&] {
            ++opened;
            EXPECT_FALSE(place->isHidden());
        });
        // Shown from the first frame; on Qt with animations the panel is still on its way.
        EXPECT_FALSE(place->isHidden());
        EXPECT_FALSE(list->isHidden());
        EXPECT_EQ(reveal->isSliding(), Qt() && animates) << animates;
        if (Qt())
            ASSERT_TRUE(Until([&] { return opened > 0; }));
        EXPECT_EQ(opened, 1) << animates;
        EXPECT_FALSE(reveal->isSliding());
        EXPECT_TRUE(reveal->isRevealed());
        if (Qt()) {
            ExpectInPlace(*place);
            ExpectInPlace(*list);
        }
        // Opening what is open completes at once.
        reveal->reveal(true, [&] { ++opened; });
        EXPECT_EQ(opened, 2);

        reveal->reveal(false, [&] { ++closed; });
        if (Qt())
            ASSERT_TRUE(Until([&] { return closed > 0; }));
        EXPECT_EQ(closed, 1);
        EXPECT_TRUE(place->isHidden());
        EXPECT_TRUE(list->isHidden());
        EXPECT_FALSE(reveal->isRevealed());
        if (Qt())
            QApplication::processEvents();
        EXPECT_EQ(opened, 2);
        EXPECT_EQ(closed, 1);
    }
}

// A close asked for while the opening runs ends the opening first (its completion runs), then
// slides closed; an opening asked for during that ends open, in place.
TEST_P(SlideRevealConformance, ACallDuringASlideEndsInTheLastState)
{
    std::vector<std::string> heard;
    reveal->reveal(true, [&] { heard.push_back("open"); });
    reveal->reveal(false, [&] { heard.push_back("closed"); });
    EXPECT_EQ(heard.front(), "open");
    reveal->reveal(true, [&] { heard.push_back("open again"); });
    if (Qt()) {
        EXPECT_TRUE(reveal->isSliding());
        ASSERT_TRUE(Until([&] { return heard.size() == 3; }));
        ExpectInPlace(*place);
        ExpectInPlace(*list);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"open", "closed", "open again"}));
    EXPECT_FALSE(place->isHidden());
    EXPECT_FALSE(list->isHidden());
    // Freed while a slide runs (only Qt's take time): its completion never comes.
    if (Qt()) {
        bool late = false;
        reveal->reveal(false, [&] { late = true; });
        ASSERT_TRUE(reveal->isSliding());
        reveal.reset();
        QApplication::processEvents();
        EXPECT_FALSE(late);
    }
}

// The animation moves the widgets: first wholly above its place and not drawn at all, then part of
// the way down with only what lies below its place's top drawn.
TEST(QtSlideReveal, OnTheWayTheControlIsRaisedAndClipped)
{
    QtViewFactory factory;
    auto window = factory.makeWindow("Revealing");
    window->addLabel("Above").setText("above");
    IRowList& list = window->addRowList("Results");
    list.setHidden(true);
    window->setHeight(400);
    window->show();
    auto reveal = factory.makeSlideReveal(*window, {&list});
    bool opened = false;
    reveal->reveal(true, [&] { opened = true; });
    QWidget* w = qt::WidgetOfControl(*window, list);
    ASSERT_NE(w, nullptr);
    const QRect start = w->geometry();
    ASSERT_GT(start.height(), 0);
    const int top = start.y() + start.height();
    EXPECT_FALSE(w->mask().isEmpty());
    EXPECT_FALSE(w->mask().intersects(w->rect()));
    ASSERT_TRUE(Until([&] { return opened || w->y() > start.y(); }));
    if (!opened) {
        EXPECT_LT(w->y(), top);
        EXPECT_EQ(w->mask().boundingRect().top(), top - w->y());
    }
    ASSERT_TRUE(Until([&] { return opened; }));
    EXPECT_EQ(w->y(), top);
    EXPECT_TRUE(w->mask().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Backends, SlideRevealConformance, ::testing::Values("headless", "qt"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

} // namespace
