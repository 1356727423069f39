// A panel shown in a slide container before its window was laid out follows the container's size
// on Qt (offscreen): it neither overflows the window nor leaves part of the container empty.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>

#include "Client/view/qt/QtViews.h"

using namespace Client::View;

namespace {

QWidget* Named(const char* name)
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->accessibleName() == QString::fromLatin1(name))
            return w;
    return nullptr;
}

TEST(SlideContainerSize, ThePanelShownEarlyTakesTheContainersSize)
{
    QtViewFactory factory;
    auto window = factory.makeWindow("Sized");
    window->addLabel("Above").setText("above");
    ISlideContainer& area = window->addSlideContainer("Sized area");
    auto panel = factory.makePanel("Sized screen");
    panel->addRowList("Sized list");
    area.showPanel(panel.get(), Slide::None);
    window->setHeight(300);
    window->show();
    QApplication::processEvents();
    QWidget* container = Named("Sized area");
    QWidget* list = Named("Sized list");
    ASSERT_TRUE(container && list);
    QWidget* screen = list->parentWidget();
    while (screen && screen->parentWidget() != container)
        screen = screen->parentWidget();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->size(), container->size());
    window->setHeight(400);
    QApplication::processEvents();
    EXPECT_EQ(screen->size(), container->size());
    EXPECT_LE(container->mapTo(container->window(), QPoint(0, container->height())).y(), 400);
}

} // namespace
