// Indented menu items, disabled headings and disabled pop-up items on both backends: the title
// reads back without the indentation, a disabled item is never chosen, and new items start
// enabled again.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>

#include "Client/view/MenuItemLayoutViews.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtMenuItemLayout.h"
#include "Client/view/qt/QtViews.h"
#include <QMenu>

using namespace Client::View;

namespace {

class MenuItemLayoutConformance : public ::testing::TestWithParam<std::string> {
protected:
    std::unique_ptr<IViewFactory> factory = GetParam() == "qt" ? std::unique_ptr<IViewFactory>(new QtViewFactory)
                                                               : std::unique_ptr<IViewFactory>(new HeadlessViewFactory);
};

TEST_P(MenuItemLayoutConformance, IndentedItemsKeepTheirTitleAndHeadingsChooseNothing)
{
    auto menu = factory->makeMenu("Audio");
    IMenuItem& heading = menu->addItem("Speaker");
    heading.setTitle("Speaker");
    heading.setEnabled(false);
    int chosen = 0;
    heading.setAction([&] { ++chosen; });
    IMenuItem& device = menu->addItem("Speaker Desk & Co");
    device.setTitle("Desk & Co");
    device.setAction([&] { chosen += 10; });
    EXPECT_EQ(indentationLevel(device), 0);
    setIndentationLevel(device, 1);
    EXPECT_EQ(indentationLevel(device), 1);
    EXPECT_EQ(device.title(), "Desk & Co");
    device.setTitle("Desk & Co (default)"); // a new title keeps the level
    EXPECT_EQ(device.title(), "Desk & Co (default)");
    setIndentationLevel(device, 2);
    setIndentationLevel(device, -3);
    EXPECT_EQ(indentationLevel(device), 0);
    EXPECT_EQ(device.title(), "Desk & Co (default)");
    device.setChecked(true);
    EXPECT_TRUE(device.isChecked());
    heading.activate();
    device.activate();
    EXPECT_EQ(chosen, 10);
    EXPECT_FALSE(heading.isEnabled());
}

TEST_P(MenuItemLayoutConformance, ADisabledPopUpItemIsShownAndSelectableByCodeButNeverChosen)
{
    auto window = factory->makeWindow("Preferred Devices");
    IPopUp& popUp = window->addPopUp("Preferred Microphone");
    int actions = 0;
    popUp.setAction([&] { ++actions; });
    popUp.setItems({"Desk Mic", "Built-in Mic", "None"});
    EXPECT_TRUE(isPopUpItemEnabled(popUp, 0));
    setPopUpItemEnabled(popUp, 0, false);
    setPopUpItemEnabled(popUp, 7, false); // out of range: ignored
    EXPECT_FALSE(isPopUpItemEnabled(popUp, 0));
    EXPECT_TRUE(isPopUpItemEnabled(popUp, 1));
    EXPECT_FALSE(isPopUpItemEnabled(popUp, 3));
    popUp.selectItem(0);
    EXPECT_EQ(popUp.selectedIndex(), 0);
    popUp.chooseItem(1);
    EXPECT_EQ(popUp.selectedIndex(), 1);
    popUp.chooseItem(0);
    EXPECT_EQ(popUp.selectedIndex(), 1);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(popUp.items()[0], "Desk Mic");
    popUp.setItems({"Desk Mic", "None"});
    EXPECT_TRUE(isPopUpItemEnabled(popUp, 0));
}

// On Qt the level sets the text in when the menu lays the item out: the action's text, which a
// screen reader reads, holds the title alone.
TEST(QtMenuIndentation, TheTextCarriesNoPaddingAndTheMenuSetsItIn)
{
    QtViewFactory factory;
    auto menu = factory.makeMenu("Audio");
    IMenuItem& heading = menu->addItem("Speaker");
    heading.setTitle("Speaker");
    IMenuItem& device = menu->addItem("Speaker Null Output");
    device.setTitle("Null Output");
    setIndentationLevel(device, 1);
    QMenu* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(w); m && m->accessibleName() == "Audio")
            shown = m;
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->actions().size(), 2);
    EXPECT_EQ(shown->actions()[0]->text(), QStringLiteral("Speaker"));
    EXPECT_EQ(shown->actions()[1]->text(), QStringLiteral("Null Output"));
    const QFontMetrics metrics(shown->font());
    EXPECT_EQ(Client::View::QtLayout::indentation(shown->actions()[0], metrics), 0);
    EXPECT_GT(Client::View::QtLayout::indentation(shown->actions()[1], metrics), 0);
    // Laid out wider than the same menu without the level, so the set-in text still fits.
    const int indentedWidth = shown->sizeHint().width();
    setIndentationLevel(device, 0);
    EXPECT_LT(shown->sizeHint().width(), indentedWidth);
}

INSTANTIATE_TEST_SUITE_P(Backends, MenuItemLayoutConformance, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return info.param; });

} // namespace
