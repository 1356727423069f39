// The camera menu over a scripted user agent: the list, the tick, the choice and the alert.

#include <gtest/gtest.h>

#include "CallsTestSupport.h"
#include "Client/Calls/VideoDeviceMenuController.h"
#include "useragent/UserAgentTypes.h"

namespace {

class CameraMenu : public CallsTest::CallsBench {
protected:
    CameraMenu() : menu(views.makeMenu("Camera")), controller(env, *menu) {}
    void List(WJCameraList cameras) { center.post("kVideoDevicesUpdatedEvent", {}, {{"kCameraList", std::any(cameras)}}); }
    void Selected(const std::string& name, bool acquire)
    {
        center.post("kCamerSelectionEvent", {}, {{"kCameraName", std::any(name)}, {"kAcquireCameraMode", std::any(acquire)}});
    }
    std::vector<bool> Ticks()
    {
        std::vector<bool> out;
        for (auto* item : menu->items())
            out.push_back(item->isChecked());
        return out;
    }
    std::unique_ptr<Client::View::IMenu> menu;
    Client::Calls::VideoDeviceMenuController controller;
};

TEST_F(CameraMenu, AutoTicksTheFirstAndAChoiceChangesTheCamera)
{
    List({{"Test pattern", true}, {"Second test pattern", false}});
    EXPECT_EQ(Ticks(), (std::vector<bool>{true, false}));
    EXPECT_EQ(agent.cameraChanges, (std::vector<std::string>{"Test pattern"}));
    menu->items()[1]->activate();
    EXPECT_EQ(Ticks(), (std::vector<bool>{false, true}));
    // The ticked one again does nothing.
    menu->items()[1]->activate();
    EXPECT_EQ(agent.cameraChanges, (std::vector<std::string>{"Test pattern", "Second test pattern"}));
    // A stored camera that is still there keeps its tick on a new list.
    List({{"Test pattern", true}, {"Second test pattern", false}});
    EXPECT_EQ(Ticks(), (std::vector<bool>{false, true}));
    EXPECT_EQ(agent.cameraChanges.size(), 2u);
}

TEST_F(CameraMenu, NoCameraShowsTheSingleDisabledItem)
{
    // Before the core has reported any camera, and after an empty list: one disabled item.
    ASSERT_EQ(menu->items().size(), 1u);
    EXPECT_FALSE(menu->items()[0]->isEnabled());
    EXPECT_EQ(menu->items()[0]->title(), "No camera found");
    List({});
    ASSERT_EQ(menu->items().size(), 1u);
    EXPECT_FALSE(menu->items()[0]->isEnabled());
    EXPECT_EQ(menu->items()[0]->title(), env.text("kNoCameraConnected"));
    EXPECT_TRUE(agent.cameraChanges.empty());
}

TEST_F(CameraMenu, AnEmptyNameWhileAcquiringShowsTheAlertAndLeavesNoTick)
{
    agent.storedCamera = "Gone camera";
    List({{"Test pattern", true}});
    ASSERT_EQ(agent.cameraChanges.size(), 1u);
    agent.storedCamera = "Gone camera";
    Selected("  ", true);
    ASSERT_NE(controller.alert(), nullptr);
    EXPECT_TRUE(controller.alert()->isShown());
    EXPECT_EQ(controller.alert()->messageText(), env.text("kPreferredCameraNotAvaibleWithAlternative"));
    EXPECT_EQ(Ticks(), (std::vector<bool>{false}));
    // A named switch ticks the stored preference again, not the reported camera.
    agent.storedCamera = "Test pattern";
    Selected("Other", true);
    EXPECT_EQ(Ticks(), (std::vector<bool>{true}));
}

} // namespace
