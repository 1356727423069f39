// The panel scroller on the headless backend and on Qt Widgets (offscreen): the offset the
// controller sets, bounded below by the top and above by what there is to scroll; on Qt the
// place's own height bounds it, the scroll bar shows only while there is something to scroll, and
// a pinned control stays at the place's top.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QWidget>
#include <memory>
#include <string>

#include "Client/view/PanelScrollViews.h"
#include "BackendFactory.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtControlHost.h"
#include "Client/view/qt/QtViews.h"

using namespace Client::View;

namespace {

class PanelScrollConformance : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        factory = ClientTest::MakeBackend(GetParam());
        window = factory->makeWindow("Scrolling");
        slot = &window->addSlideContainer("Place");
        panel = factory->makePanel("Long form");
        header = &panel->addButton("Header");
        factory->setControlFrame(*panel, *header, {0, 0, 100, 24});
        panel->setHeight(600);
        window->show();
        slot->showPanel(panel.get(), Slide::None, {});
        scroller = factory->makePanelScroller(*panel);
        scroller->setPinnedControls({header}, 24);
    }

    std::unique_ptr<IViewFactory> factory;
    std::unique_ptr<IWindow> window;
    ISlideContainer* slot = nullptr;
    std::unique_ptr<IPanel> panel;
    IButton* header = nullptr;
    std::unique_ptr<IPanelScroller> scroller;
};

TEST_P(PanelScrollConformance, OffsetBoundedByTheTopAndTheLength)
{
    EXPECT_EQ(scroller->scrollOffset(), 0);
    scroller->scrollTo(-5);
    EXPECT_EQ(scroller->scrollOffset(), 0);
    scroller->scrollTo(50);
    EXPECT_EQ(scroller->scrollOffset(), 50);
    scroller->scrollTo(100000);
    EXPECT_LE(scroller->scrollOffset(), 600);
    scroller->scrollTo(0);
    EXPECT_EQ(scroller->scrollOffset(), 0);
}

TEST(PanelScrollQt, ThePlaceBoundsItAndThePinnedControlStays)
{
    QtViewFactory factory;
    auto window = factory.makeWindow("Scrolling");
    ISlideContainer& slot = window->addSlideContainer("Place");
    auto panel = factory.makePanel("Long form");
    IButton& header = panel->addButton("Header");
    factory.setControlFrame(*panel, header, {0, 0, 100, 24});
    panel->setHeight(600);
    window->show();
    slot.showPanel(panel.get(), Slide::None, {});
    auto scroller = factory.makePanelScroller(*panel);
    scroller->setPinnedControls({&header}, 24);
    QWidget* place = qt::WidgetOfControl(*window, slot);
    qt::WindowWidget(*window)->resize(300, 260);
    QCoreApplication::processEvents();
    const int room = place->height();
    ASSERT_LT(room, 600);
    auto* bar = qt::WindowWidget(*panel)->findChild<QScrollBar*>();
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->accessibleName().isEmpty());
    EXPECT_TRUE(bar->isVisible());
    scroller->scrollTo(100000);
    EXPECT_EQ(scroller->scrollOffset(), 600 - room);
    QWidget* h = qt::WidgetOfControl(*panel, header);
    EXPECT_EQ(h->mapTo(place, QPoint(0, 0)).y(), 0) << "pinned at the top";
    // Room for all of it: nothing to scroll, no bar.
    qt::WindowWidget(*window)->resize(300, 900);
    QCoreApplication::processEvents();
    ASSERT_GE(place->height(), 600);
    EXPECT_EQ(scroller->scrollOffset(), 0);
    EXPECT_FALSE(bar->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Backends, PanelScrollConformance, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return info.param; });

} // namespace
