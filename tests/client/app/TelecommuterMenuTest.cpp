// The telecommuter menu in the main window's menu bar: its entries and images, the phone in effect
// marked by title, the entries enabled only while logged in and never during calls, and choosing
// an entry switching the user agent.

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "Client/app/TelecommuterMenu.h"
#include "useragent/Features/Feature.h"

namespace {

using namespace AppTest;
using Client::View::IMenu;
using Client::View::IMenuItem;

// The fixture for the menu tests, and the base of the editor's tests below. Each test stores its
// phones first and then starts the app, which reads them from the preferences. Sign-in state,
// calls and mode are set on the fake machine and agent, and a notification is posted where the app
// has to take notice.
class TelecommuterMenu : public AppFixture {
protected:
    // Replaces the whole stored list, each location in its dictionary form. In the initializers
    // the tests pass, the first value is the number, the second the name, the third picks the
    // image (0 home, 1 office, 2 mobile) and the last is the ID the editor reports for its
    // selection.
    void Store(std::vector<Client::LoginLocation> locations)
    {
        Client::DefaultsValue::Array list;
        for (const auto& l : locations)
            list.push_back(l.dictionaryForm());
        locator.userPreferences().setObject(Client::kLoginTelecommuterNumberList, list);
    }
    // Looked up again on each call, since the menu can be rebuilt between two checks and a kept
    // reference might be stale. A missing menu throws, so the test fails with a message instead of
    // going through a null pointer.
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
        // An entry without an image leaves its field empty, and the mark is added only when set:
        // "My Computer|mode_pc_BT|off|checked" but "Lab: 5554000||off".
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
    // The last phone has kind 7, which has no image: it must still be listed, with an empty image
    // name.
    Store({{"5551000", "Home", 0, 1}, {"5552000", "Desk", 1, 2}, {"5553000", "Cell", 2, 3}, {"5554000", "Lab", 7, 4}});
    StartToMainWindow();
    // Nobody is signed in yet, so editing the list is the one thing offered. The computer is
    // marked because no telecommuter number is in effect.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Edit Locations\xe2\x80\xa6||on", "My Computer|mode_pc_BT|off|checked",
                                                   "Home: 5551000|mode_home_BT|off", "Desk: 5552000|mode_office_BT|off",
                                                   "Cell: 5553000|mode_mobile_BT|off", "Lab: 5554000||off"}));
    // Every image named is a file the program finds beside its texts.
    Client::View::ImageDirectoryCatalog images(dataDir + "/images");
    for (const char* name : {"mode_pc_BT", "mode_home_BT", "mode_office_BT", "mode_mobile_BT"})
        EXPECT_TRUE(images.hasImage(name)) << name;
    EXPECT_EQ(Menu().items()[0]->keyEquivalent(), "l");
}

// The feature indicator names the telecommuter location while signed in from it, after the call
// server's indicator features; with no indicator feature the location alone makes it active.
TEST_F(TelecommuterMenu, FeatureToolTipNamesTheTelecommuterLocationWhileSignedIn)
{
    Store({{"5551000", "Home", 0, 1}});
    MainController& main = StartToMainWindow();
    auto feature = [](const char* fnu) {
        auto f = std::make_shared<Feature>(Msg::CZTFFeature{});
        f->setFnu(fnu);
        return f;
    };
    // Posts the notification that makes the window refresh its indicator, then reads tool tip and
    // image as one string. The agent and the machine must be set before the call.
    const auto rebuilt = [&] {
        center().post("kLoginLocationChanged");
        const View::IButton& b = *main.layout().featureIndicator;
        return b.toolTip() + "|" + b.imageName();
    };
    // The location counts only with both telecommuter mode and a connection: "not signed in" has
    // the mode and a known number, yet its tool tip stays empty and the image inactive.
    struct Case {
        const char* what;
        bool features, telecommuter, connected;
        const char* number;
        const char* want;
    } cases[] = {
        {"features only", true, false, true, "5551000", "fnu-dnd,\nfnu-cfwd|featuresIndicator_active"},
        {"features and the location", true, true, true, "5551000",
         "fnu-dnd,\nfnu-cfwd,\nHome: 5551000|featuresIndicator_active"},
        {"the location alone", false, true, true, "5551000", "Home: 5551000|featuresIndicator_active"},
        {"not signed in", false, true, false, "5551000", "|featuresIndicator_Inactive"},
        {"a number no location holds", true, true, true, "5559999", "fnu-dnd,\nfnu-cfwd,\n|featuresIndicator_active"},
        {"nothing", false, false, true, "", "|featuresIndicator_Inactive"},
    };
    // Every round sets features, mode, number and connection anew, so no case depends on what the
    // one before it left behind.
    for (const Case& c : cases) {
        agent->features[4] = c.features ? FeatureList{feature("fnu-dnd"), feature("fnu-cfwd")} : FeatureList{};
        agent->inTelecommuterMode = c.telecommuter;
        agent->telecommuterNumber = c.number;
        machine->connected = c.connected;
        EXPECT_EQ(rebuilt(), c.want) << c.what;
    }
}

TEST_F(TelecommuterMenu, EnabledWhileLoggedInAndNotDuringCalls)
{
    Store({{"5551000", "Home", 0, 1}});
    StartToMainWindow();
    machine->connected = true;
    center().post("kUserDidConnect");
    EXPECT_TRUE(Menu().findByAccessibleName("Location 1")->isEnabled());
    // The count is changed before the notification is posted, so that whoever handles the post
    // already finds the new number of calls.
    agent->calls = 2;
    center().post("kCallIncoming");
    // During calls even "Edit Locations" is off, unlike in the signed-out state at the end of this
    // test.
    for (IMenuItem* i : Menu().items())
        EXPECT_FALSE(i->isEnabled()) << i->accessibleName();
    // One of two calls has ended: the notification alone must not enable the menu while another
    // call is still up.
    agent->calls = 1;
    center().post("kCallEnded");
    EXPECT_FALSE(Menu().findByAccessibleName("My Computer")->isEnabled());
    agent->calls = 0;
    center().post("kCallEnded");
    // Separators are never enabled, so each item's expected state is simply whether it is a real
    // entry.
    for (IMenuItem* i : Menu().items())
        EXPECT_EQ(i->isEnabled(), !i->isSeparator()) << i->accessibleName();
    machine->connected = false;
    center().post("kUserDidDisconnect");
    EXPECT_FALSE(Menu().findByAccessibleName("My Computer")->isEnabled());
    EXPECT_TRUE(Menu().findByAccessibleName("Edit Locations")->isEnabled());
}

TEST_F(TelecommuterMenu, ChoosingAnEntrySwitchesAndMarksByTitle)
{
    // The first two phones differ only in their ID, so both get the title "Home: 5551000" and the
    // mark cannot tell them apart.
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
    // The mode is on, so the computer is not marked either: the menu then shows no mark at all
    // rather than a wrong one.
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
    // The phone goes in through the gateway, past the editor, so ending the sheet is what has to
    // bring it into the menu.
    menu.locationGateway().create(added);
    menu.locationGateway().update(added);
    // Cleared after the gateway's writes, so the announcement found below can only come from the
    // sheet's end.
    journal.clear();
    menu.sheetDidEnd();
    EXPECT_TRUE(Journaled("note:kLoginLocationChanged"));
    EXPECT_NE(Menu().findByAccessibleName("Location 1"), nullptr);
    EXPECT_EQ(Menu().findByAccessibleName("Location 1")->title(), "Cabin: 5557000");
}

} // namespace

namespace {

using namespace AppTest;
using Client::LocationEditor;

class LocationEditorSheet : public TelecommuterMenu {
protected:
    // Opens the editor the way a user does, through the menu entry, so the main window must be up
    // already.
    LocationEditor& Open()
    {
        Menu().findByAccessibleName("Edit Locations")->activate();
        LocationEditor* editor = app->locationEditor();
        if (!editor)
            throw std::runtime_error("no editor");
        return *editor;
    }
    // Entries read "Home:5551000", without the space that the menu's titles have after the colon.
    std::vector<std::string> Stored() { return StoredLocations(); }
    // Sends the text to the window one character at a time, so the field's change handling runs
    // for each. The text is added to what the field holds: "9" typed into "5551000" gives
    // "55510009". Plain ASCII only, as each byte is sent as one character.
    void Type(LocationEditor& e, Client::View::ITextField& field, const std::string& text)
    {
        e.window()->makeFirstResponder(field);
        for (char c : text)
            e.window()->typeCharacter(char32_t(c));
    }
    void Clear(LocationEditor& e, Client::View::ITextField& field)
    {
        // Deleting the text as the user would: the change is heard.
        field.setText("");
        Type(e, field, "");
        e.window()->makeFirstResponder(field);
    }
};

TEST_F(LocationEditorSheet, RemovingThePhoneInEffectMovesCallsHereAndCancelPutsItBack)
{
    Store({{"5551000", "Home", 0, 1}, {"5552000", "Desk", 1, 2}});
    StartToMainWindow();
    // Set before the editor opens, because it selects the phone in effect: number 5552000 belongs
    // to the location with ID 2, in row 1.
    agent->inTelecommuterMode = true;
    agent->telecommuterNumber = "5552000";
    LocationEditor& e = Open();
    EXPECT_TRUE(e.window()->isShown());
    EXPECT_EQ(e.selectedLocationID(), 2);
    EXPECT_EQ(e.phoneTableState(), LocationEditor::kSelection);
    EXPECT_FALSE(e.layout().details.save->isEnabled()); // nothing changed yet
    e.layout().table->selectRow(1);
    journal.clear();
    e.layout().remove->click();
    // Calls must not stay on a phone that is no longer listed, so the removal switches the agent
    // at once, without waiting for Save.
    EXPECT_TRUE(Journaled("ua:setRoadWarriorMode"));
    EXPECT_EQ(Stored(), std::vector<std::string>{"Home:5551000"}); // stored at once
    // The last row went: the new last row is selected.
    EXPECT_EQ(e.layout().table->selectedRow(), 0);
    EXPECT_EQ(e.layout().details.number->text(), "5551000");

    // The removal has already reached both the store and the agent, so Cancel has to undo both,
    // and the menu must hear of it.
    e.layout().details.cancel->click();
    EXPECT_FALSE(e.window()->isShown());
    EXPECT_TRUE(Journaled("ua:setTelecommuterModeNumber 5552000"));
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Home:5551000", "Desk:5552000"}));
    EXPECT_TRUE(Journaled("note:kLoginLocationChanged"));
}

TEST_F(LocationEditorSheet, EditingThePhoneInEffectFollowsAtTheCommitAndCancelRestoresIt)
{
    Store({{"5551000", "Home", 0, 1}, {"5552000", "Desk", 1, 2}});
    StartToMainWindow();
    agent->inTelecommuterMode = true;
    agent->telecommuterNumber = "5551000";
    LocationEditor& e = Open();
    Type(e, *e.layout().details.number, "9");
    EXPECT_EQ(e.layout().table->cellText(0, 0), "55510009"); // shown while typed
    EXPECT_TRUE(Journaled("ua:applyDialingRulesToNumber 55510009"));
    // The test itself posts the reply to the dialing-rules request; the preview shows the
    // formatted number it carries.
    center().post(Client::kApplyDialingRulesResponse, {}, {{Client::kFormattedNumber, std::string("9,55510009")}});
    EXPECT_EQ(e.layout().preview->text(), "Dialed as 9,55510009");
    EXPECT_TRUE(e.layout().details.save->isEnabled());
    // Leaving a row commits its edits: the store gets the new number, and the agent follows
    // because this phone is the one in effect.
    e.layout().table->selectRow(1); // the commit
    EXPECT_TRUE(Journaled("ua:setTelecommuterModeNumber 55510009"));
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Home:55510009", "Desk:5552000"}));
    // Forgets the switch to 55510009, so that the next check sees only what the cancel sends.
    journal.clear();
    e.cancelPhoneInfoChanges();
    EXPECT_TRUE(Journaled("ua:setTelecommuterModeNumber 5551000"));
    EXPECT_EQ(Stored(), (std::vector<std::string>{"Home:5551000", "Desk:5552000"}));
}

TEST_F(LocationEditorSheet, ANewPhoneWithoutANumberCannotBeLeftAndCancelDropsIt)
{
    Store({{"5551000", "Home", 0, 1}});
    StartToMainWindow();
    LocationEditor& e = Open();
    e.layout().add->click();
    EXPECT_EQ(e.layout().table->rowCount(), 2);
    EXPECT_EQ(e.layout().table->selectedRow(), 1);
    EXPECT_EQ(e.window()->focusedControl(), e.layout().details.name);
    // A second new phone cannot be added while this one still lacks its number.
    EXPECT_FALSE(e.layout().add->isEnabled());
    EXPECT_FALSE(e.layout().details.save->isEnabled());
    // The selection must not move off an unfinished phone, or a location without a number would be
    // committed.
    e.layout().table->selectRow(0);
    EXPECT_EQ(e.layout().table->selectedRow(), 1); // refused
    journal.clear();
    Type(e, *e.layout().details.name, "Cabin");
    // A name alone does not make the phone complete; the number is what Save and Add wait for.
    EXPECT_FALSE(e.layout().details.save->isEnabled());
    Clear(e, *e.layout().details.number);
    // The trailing space is deliberate: a request for an empty number would be journaled just so.
    // None may go out, and the preview stays empty.
    EXPECT_FALSE(Journaled("ua:applyDialingRulesToNumber "));
    EXPECT_EQ(e.layout().preview->text(), "");
    Type(e, *e.layout().details.number, "5557");
    EXPECT_TRUE(e.layout().add->isEnabled());
    EXPECT_TRUE(e.layout().details.save->isEnabled());
    // Escape acts as Cancel: the new phone is dropped although it was complete by now.
    e.window()->sendKey(Client::View::Key::Escape);
    EXPECT_FALSE(e.window()->isShown());
    EXPECT_EQ(Stored(), std::vector<std::string>{"Home:5551000"});
}

TEST_F(LocationEditorSheet, RemovingTheOnlyPhoneShowsTheEmptyViewAndOkKeepsTheList)
{
    Store({{"5551000", "Home", 0, 1}});
    StartToMainWindow();
    LocationEditor& e = Open();
    e.layout().remove->click();
    EXPECT_EQ(e.phoneTableState(), LocationEditor::kNoSelection);
    EXPECT_FALSE(e.layout().empty->isHidden());
    EXPECT_TRUE(e.layout().details.number->isHidden());
    EXPECT_FALSE(e.layout().remove->isEnabled());
    // With nothing selected there is no incomplete phone to hold Save back, and the removal is
    // itself a change to keep.
    EXPECT_TRUE(e.layout().details.save->isEnabled());
    // Return acts as Save, so unlike after a Cancel the removal stands and the menu loses the
    // phone's entry.
    e.window()->sendKey(Client::View::Key::Return);
    EXPECT_FALSE(e.window()->isShown());
    EXPECT_TRUE(Stored().empty());
    EXPECT_EQ(Menu().findByAccessibleName("Location 1"), nullptr);
}

} // namespace
