// The telecommuter menu in the main window's menu bar: its entries and images, the phone in effect
// marked by title, the entries enabled only while logged in and never during calls, and choosing
// an entry switching the user agent.

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "Client/app/TelecommuterMenu.h"

namespace {

using namespace AppTest;
using Client::View::IMenu;
using Client::View::IMenuItem;

class TelecommuterMenu : public AppFixture {
protected:
    void Store(std::vector<Client::LoginLocation> locations)
    {
        Client::DefaultsValue::Array list;
        for (const auto& l : locations)
            list.push_back(l.dictionaryForm());
        locator.userPreferences().setObject(Client::kLoginTelecommuterNumberList, list);
    }
    IMenu& Menu()
    {
        for (IMenu* m : app->mainController()->window()->menus())
            if (m->accessibleName() == "Location")
                return *m;
        throw std::runtime_error("no Location menu");
    }
    // Title, image, enabled, on state of each entry but separators.
    std::vector<std::string> Entries()
    {
        std::vector<std::string> out;
        for (IMenuItem* i : Menu().items())
            if (!i->isSeparator())
                out.push_back(i->title() + "|" + i->imageName() + "|" + (i->isEnabled() ? "on" : "off") +
                              (i->isChecked() ? "|checked" : ""));
        return out;
    }
};

TEST_F(TelecommuterMenu, ListsThisComputerAndTheStoredPhonesWithTheirImages)
{
    Store({{"5551000", "Home", 0, 1}, {"5552000", "Desk", 1, 2}, {"5553000", "Cell", 2, 3}, {"5554000", "Lab", 7, 4}});
    StartToMainWindow();
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Edit Locations\xe2\x80\xa6||on", "My Computer|mode_pc_BT|off|checked",
                                                   "Home: 5551000|mode_home_BT|off", "Desk: 5552000|mode_office_BT|off",
                                                   "Cell: 5553000|mode_mobile_BT|off", "Lab: 5554000||off"}));
    // Every image named is a file the program finds beside its texts.
    Client::View::ImageDirectoryCatalog images(dataDir + "/images");
    for (const char* name : {"mode_pc_BT", "mode_home_BT", "mode_office_BT", "mode_mobile_BT"})
        EXPECT_TRUE(images.hasImage(name)) << name;
    EXPECT_EQ(Menu().items()[0]->keyEquivalent(), "l");
}

TEST_F(TelecommuterMenu, EnabledWhileLoggedInAndNotDuringCalls)
{
    Store({{"5551000", "Home", 0, 1}});
    StartToMainWindow();
    machine->connected = true;
    center().post("kUserDidConnect");
    EXPECT_TRUE(Menu().findByAccessibleName("Location 1")->isEnabled());
    agent->calls = 2;
    center().post("kCallIncoming");
    for (IMenuItem* i : Menu().items())
        EXPECT_FALSE(i->isEnabled()) << i->accessibleName();
    agent->calls = 1;
    center().post("kCallEnded");
    EXPECT_FALSE(Menu().findByAccessibleName("My Computer")->isEnabled());
    agent->calls = 0;
    center().post("kCallEnded");
    for (IMenuItem* i : Menu().items())
        EXPECT_EQ(i->isEnabled(), !i->isSeparator()) << i->accessibleName();
    machine->connected = false;
    center().post("kUserDidDisconnect");
    EXPECT_FALSE(Menu().findByAccessibleName("My Computer")->isEnabled());
    EXPECT_TRUE(Menu().findByAccessibleName("Edit Locations")->isEnabled());
}

TEST_F(TelecommuterMenu, ChoosingAnEntrySwitchesAndMarksByTitle)
{
    Store({{"5551000", "Home", 0, 1}, {"5551000", "Home", 0, 2}, {"5552000", "Desk", 1, 3}});
    StartToMainWindow();
    machine->connected = true;
    center().post("kUserDidConnect");
    Menu().findByAccessibleName("Location 1")->activate();
    EXPECT_TRUE(Journaled("ua:setTelecommuterModeNumber 5551000"));
    // Equal titles are both marked.
    EXPECT_TRUE(Menu().findByAccessibleName("Location 1")->isChecked());
    EXPECT_TRUE(Menu().findByAccessibleName("Location 2")->isChecked());
    EXPECT_FALSE(Menu().findByAccessibleName("My Computer")->isChecked());
    Menu().findByAccessibleName("My Computer")->activate();
    EXPECT_TRUE(Journaled("ua:setRoadWarriorMode"));
    EXPECT_TRUE(Menu().findByAccessibleName("My Computer")->isChecked());
    EXPECT_FALSE(Menu().findByAccessibleName("Location 3")->isChecked());

    // A number in no stored location marks nothing.
    agent->inTelecommuterMode = true;
    agent->telecommuterNumber = "5559999";
    center().post("kUserDidConnect");
    for (IMenuItem* i : Menu().items())
        EXPECT_FALSE(i->isChecked()) << i->accessibleName();
}

TEST_F(TelecommuterMenu, TheEditorsEndRebuildsAndAnnouncesTheChange)
{
    StartToMainWindow();
    Client::TelecommuterMenuController& menu = *app->telecommuterMenu();
    Client::LoginLocation added("5557000", "Cabin", 0, -1);
    menu.locationGateway().create(added);
    menu.locationGateway().update(added);
    journal.clear();
    menu.sheetDidEnd();
    EXPECT_TRUE(Journaled("note:kLoginLocationChanged"));
    EXPECT_NE(Menu().findByAccessibleName("Location 1"), nullptr);
    EXPECT_EQ(Menu().findByAccessibleName("Location 1")->title(), "Cabin: 5557000");
}

} // namespace
