// The hover area on the headless backend and on Qt Widgets (offscreen): one arrival and one leaving
// however often reported, none for a hidden area; the focus arriving by Tab at the area itself,
// staying inside while it moves on to the area's own controls and leaving past them; on Qt the
// widgets' own enter and leave events, moving between two members being no leaving.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "Client/view/HoverAreaViews.h"
#include "BackendFactory.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtControlHost.h"
#include "Client/view/qt/QtViews.h"

using namespace Client::View;

namespace {

class HoverAreaConformance : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        factory = ClientTest::MakeBackend(GetParam());
        window = factory->makeWindow("Hovering");
        other = &window->addButton("Other");
        area = &factory->addHoverArea(*window, "Part");
        one = &window->addButton("One");
        two = &window->addButton("Two");
        area->setMembers({one, two});
        area->setPointerHandlers([this] { heard.push_back("enter"); }, [this] { heard.push_back("leave"); });
        area->setFocusHandlers([this] { heard.push_back("gained"); }, [this] { heard.push_back("lost"); });
        window->show();
        if (GetParam() == "qt") {
            QWidget* top = qt::WindowWidget(*window);
            top->activateWindow();
            QApplication::setActiveWindow(top);
        }
    }
    void Events()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<IViewFactory> factory;
    std::unique_ptr<IWindow> window;
    IButton* other = nullptr;
    IHoverArea* area = nullptr;
    IButton* one = nullptr;
    IButton* two = nullptr;
    std::vector<std::string> heard;
};

TEST_P(HoverAreaConformance, PointerArrivesAndLeavesOnce)
{
    EXPECT_EQ(area->accessibleName(), "Part");
    EXPECT_EQ(window->findByAccessibleName("Part"), area);
    area->pointerEnter();
    area->pointerEnter();
    EXPECT_TRUE(area->isPointerInside());
    area->pointerLeave();
    area->pointerLeave();
    EXPECT_FALSE(area->isPointerInside());
    area->setHidden(true);
    area->pointerEnter();
    EXPECT_FALSE(area->isPointerInside());
    EXPECT_EQ(heard, (std::vector<std::string>{"enter", "leave"}));
}

TEST_P(HoverAreaConformance, FocusArrivesAtTheAreaAndLeavesPastItsControls)
{
    window->makeFirstResponder(*other);
    ASSERT_EQ(window->focusedControl(), other);
    window->sendKey(Key::Tab);
    EXPECT_EQ(window->focusedControl(), area);
    EXPECT_TRUE(area->hasFocusInside());
    window->sendKey(Key::Tab);
    EXPECT_EQ(window->focusedControl(), one);
    window->sendKey(Key::Tab);
    EXPECT_EQ(window->focusedControl(), two);
    EXPECT_EQ(heard, (std::vector<std::string>{"gained"})) << "its own controls are inside";
    window->sendKey(Key::Tab);
    EXPECT_FALSE(area->hasFocusInside());
    window->sendKey(Key::BackTab);
    EXPECT_EQ(window->focusedControl(), two);
    window->makeFirstResponder(*other);
    EXPECT_EQ(heard, (std::vector<std::string>{"gained", "lost", "gained", "lost"}));
    // Hidden, the area is off the keyboard path.
    area->setHidden(true);
    one->setHidden(true);
    two->setHidden(true);
    window->sendKey(Key::Tab);
    EXPECT_NE(window->focusedControl(), area);
}

// The widgets' own events: from one member onto the next is no leaving; off the last one is.
TEST(HoverAreaQt, EnterAndLeaveEventsOfTheMembers)
{
    QtViewFactory factory;
    auto window = factory.makeWindow("Hovering");
    IHoverArea& area = factory.addHoverArea(*window, "Part");
    IButton& one = window->addButton("One");
    IButton& two = window->addButton("Two");
    area.setMembers({&one, &two});
    std::vector<std::string> heard;
    area.setPointerHandlers([&] { heard.push_back("enter"); }, [&] { heard.push_back("leave"); });
    window->show();
    QWidget* w1 = qt::WidgetOfControl(*window, one);
    QWidget* w2 = qt::WidgetOfControl(*window, two);
    ASSERT_TRUE(w1 && w2);
    auto send = [](QWidget* w, QEvent::Type type) {
        if (type == QEvent::Enter) {
            QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
            w->setAttribute(Qt::WA_UnderMouse, true);
            QApplication::sendEvent(w, &e);
        } else {
            QEvent e(QEvent::Leave);
            w->setAttribute(Qt::WA_UnderMouse, false);
            QApplication::sendEvent(w, &e);
        }
    };
    send(w1, QEvent::Enter);
    send(w1, QEvent::Leave);
    send(w2, QEvent::Enter);
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, (std::vector<std::string>{"enter"}));
    EXPECT_TRUE(area.isPointerInside());
    send(w2, QEvent::Leave);
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, (std::vector<std::string>{"enter", "leave"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, HoverAreaConformance, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return info.param; });

} // namespace
