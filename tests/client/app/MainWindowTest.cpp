// The main window on the headless views: modes and contents from the Window menu, its heights, the
// missed-call badge across a sign-out, the voice-message button, typed digits and the dial pad, the
// recent-calls tab's drop-down menu.

#include "AppFixture.h"

#include "Client/RegistrationStateMachine.h"

namespace AppTest {
namespace {

class MainWindow : public AppFixture {
protected:
    View::IMenuItem* Item(const char* menu, const char* name)
    {
        View::IMenu* m = main->menu(menu);
        return m ? m->findByAccessibleName(name) : nullptr;
    }
    void SetUp() override
    {
        AppFixture::SetUp();
        // The fixture's rule: a call ended with an object (an empty one will do) was missed.
        isMissed = [](const Note::CallEnded::Payload& p) { return p.object.has_value(); };
    }
    void Open()
    {
        Start();
        agent->storedAccount = ValidAccount();
        center().post("kUserAgentDidInitialize");
        main = app->mainController();
        ASSERT_NE(main, nullptr);
    }
    void MissCall() { center().post("kCallEnded", WJCallRef()); }
    MainController* main = nullptr;
    std::function<bool(const Note::CallEnded::Payload&)> isMissed;
};

TEST_F(MainWindow, WindowMenuSwitchesContentAndModeWithTheHeights)
{
    Open();
    EXPECT_EQ(main->mode(), 1);
    EXPECT_EQ(main->contentType(), 4); // the registered default: contacts
    EXPECT_EQ(main->window()->height(), main->normalHeight());
    // Tags 100 to 104: the item of the content shown is disabled.
    EXPECT_FALSE(Item("Window", "Contacts")->isEnabled());
    EXPECT_TRUE(Item("Window", "Dial Pad")->isEnabled());

    Item("Window", "Compact Mode")->activate();
    EXPECT_EQ(main->mode(), 3);
    EXPECT_EQ(main->contentType(), 1);
    EXPECT_EQ(main->window()->height(), main->compactHeight());
    EXPECT_FALSE(Item("Window", "Compact Mode")->isEnabled());

    Item("Window", "Dial Pad")->activate();
    EXPECT_EQ(main->mode(), 1);
    EXPECT_EQ(main->contentType(), 5);
    EXPECT_EQ(main->window()->height(), main->normalHeight());
    EXPECT_FALSE(main->dialPad()->button(0)->isHidden());
    EXPECT_EQ(main->window()->focusedControl(), main->dialPad()->button(0));

    // Search results cover the window: no content switch is offered.
    center().post("kWillOpenSearchResults");
    center().post("kDidOpenSearchResults");
    EXPECT_EQ(main->mode(), 2);
    EXPECT_TRUE(main->layout().tabBar->isHidden());
    EXPECT_FALSE(Item("Window", "Favorites")->isEnabled() && main->validateMenuItem(100));
    center().post("kWillCloseSearchResults");
    center().post("kDidCloseSearchResults");
    EXPECT_EQ(main->mode(), 1);
    EXPECT_FALSE(main->dialPad()->button(0)->isHidden());
}

// A press on the selected tab deselects it and the window goes compact; a tab chosen there
// brings the normal size back, and a later start keeps no tab selected.
TEST_F(MainWindow, PressOnTheSelectedTabGoesCompactAndAnotherTabBack)
{
    Open();
    View::ITabBar& tabs = *main->layout().tabBar;
    const int contacts = 4 - View::kFirstTabContentType;
    ASSERT_EQ(tabs.selectedIndex(), contacts);
    tabs.pressTab(contacts, 5);
    EXPECT_EQ(tabs.selectedIndex(), -1);
    EXPECT_EQ(main->mode(), 3);
    EXPECT_EQ(main->contentType(), 1);
    EXPECT_EQ(main->window()->height(), main->compactHeight());
    tabs.pressTab(contacts, 5);
    EXPECT_EQ(tabs.selectedIndex(), contacts);
    EXPECT_EQ(main->mode(), 1);
    EXPECT_EQ(main->window()->height(), main->normalHeight());
    // Compact Mode from the menu deselects too.
    Item("Window", "Compact Mode")->activate();
    EXPECT_EQ(tabs.selectedIndex(), -1);
}

// The tab opens on all contacts: the address book's people, then the server's contacts marked as
// such (arriving after the window opened), so "No contacts found" shows only while there are
// none. The search results take the pane's place while they are open.
TEST_F(MainWindow, ContactsTabShowsAllContactsOverTheGroups)
{
    Open();
    EXPECT_EQ(main->contentType(), 4);
    auto* pane = dynamic_cast<View::ISlideContainer*>(main->window()->findByAccessibleName("Contacts pane"));
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->shownPanel(), nullptr);
    View::IControl* none = pane->shownPanel()->findByAccessibleName("No contacts");
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->isHidden());
    agent->server = {{"3005@orsavel.demo", "Grace Hopper", false}};
    center().post("kServerContactsChanged");
    loop.runUntil([&] { return none->isHidden(); }, 1);
    EXPECT_TRUE(none->isHidden());

    ABAddressBook* book = ABAddressBook::sharedAddressBook();
    ASSERT_NE(book, nullptr);
    auto ann = ABPerson::make();
    ann->setValue(std::string("Ann"), kABFirstNameProperty);
    ann->setValue(std::string("Example"), kABLastNameProperty);
    book->addRecord(ann);
    ASSERT_TRUE(book->save());
    center().post("kServerContactsChanged");
    auto* list = dynamic_cast<View::IRowList*>(pane->shownPanel()->findByAccessibleName("Contact list"));
    ASSERT_NE(list, nullptr);
    loop.runUntil([&] { return list->rows().size() == 2; }, 1);
    EXPECT_FALSE(pane->isHidden());
    EXPECT_TRUE(main->window()->findByAccessibleName("Tab content")->isHidden());
    ASSERT_EQ(list->rows().size(), 2u);
    auto text = [&](size_t row, const char* name) {
        auto* label = dynamic_cast<View::ILabel*>(list->rows()[row]->findByAccessibleName(name));
        return label ? label->text() : std::string("(none)");
    };
    EXPECT_EQ(text(0, "Name"), "Ann Example");
    EXPECT_EQ(text(0, "Contact kind"), "(none)");
    EXPECT_EQ(text(1, "Name"), "Grace Hopper");
    EXPECT_EQ(text(1, "Contact kind"), "Server contact");
    // A row offers the same call whatever its source: the address book's person (who has no number
    // to call yet) and the server's contact.
    for (size_t row : {0u, 1u}) {
        auto* call = dynamic_cast<View::IButton*>(list->rows()[row]->findByAccessibleName("Audio call"));
        ASSERT_NE(call, nullptr) << row;
        EXPECT_FALSE(call->isHidden()) << row;
        EXPECT_EQ(call->title(), "Call") << row;
        EXPECT_EQ(call->isEnabled(), row == 1) << row;
    }
    dynamic_cast<View::IButton&>(*list->rows()[1]->findByAccessibleName("Audio call")).click();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "ua:placeAudioCall 3005@orsavel.demo/Grace Hopper rules"),
              journal.end())
        << ::testing::PrintToString(journal);

    center().post("kWillOpenSearchResults");
    EXPECT_TRUE(pane->isHidden()) << "the results slide into the pane's place";
    center().post("kDidOpenSearchResults");
    EXPECT_TRUE(pane->isHidden());
    center().post("kWillCloseSearchResults");
    center().post("kDidCloseSearchResults");
    EXPECT_FALSE(pane->isHidden());
    // The other tabs hide the stack.
    Item("Window", "Favorites")->activate();
    EXPECT_TRUE(pane->isHidden());
    EXPECT_FALSE(main->window()->findByAccessibleName("Favorites content")->isHidden());
}

TEST_F(MainWindow, RecentsTabCarriesTheFilterMenuWhileTheListLendsIt)
{
    Open();
    View::ITabBar& tabs = *main->layout().tabBar;
    const int recents = kRecentsContentType - View::kFirstTabContentType;
    EXPECT_EQ(tabs.selectedImageName(recents), "recentsButton_noDropdown_BT");
    // The recents list on screen lends its own filter menu.
    main->showRecents();
    ASSERT_EQ(tabs.selectedIndex(), recents);
    ASSERT_TRUE(main->recents());
    EXPECT_EQ(tabs.tabMenu(recents), main->recents()->list().recentFilterMenu());
    auto filter = views.makeMenu("Recent calls filter");
    filter->addItem("Missed calls");
    center().post("kShowRecentFilter", {}, {{kRecentFilterMenuKey, filter.get()}});
    EXPECT_EQ(tabs.tabMenu(recents), filter.get());
    EXPECT_EQ(tabs.selectedImageName(recents), "recentsButton_withDropdown_BT");
    tabs.pressTab(recents, tabs.tabWidth(recents) - 1);
    EXPECT_TRUE(tabs.isDropDownActive(recents));
    EXPECT_EQ(tabs.selectedImageName(recents), "recentsButton_withDropdown_AT");
    EXPECT_EQ(main->contentType(), kRecentsContentType); // the menu opened, nothing else
    tabs.closeDropDown();
    EXPECT_EQ(tabs.selectedImageName(recents), "recentsButton_withDropdown_BT");
    // Without a menu under the key nothing changes; the list leaving takes the menu away.
    center().post("kShowRecentFilter", {}, {{kRecentFilterMenuKey, std::string("not a menu")}});
    EXPECT_EQ(tabs.tabMenu(recents), filter.get());
    tabs.pressTab(recents, tabs.tabWidth(recents) - 1);
    center().post("kHideRecentFilter");
    EXPECT_EQ(tabs.tabMenu(recents), nullptr);
    EXPECT_FALSE(tabs.isDropDownActive(recents));
    EXPECT_EQ(tabs.selectedImageName(recents), "recentsButton_noDropdown_BT");
}

TEST_F(MainWindow, ModeLeftWithSearchResultsStartsWithoutThem)
{
    locator.userPreferences().setObject(kMainWindowMode, 4);
    Open();
    EXPECT_EQ(main->mode(), 3);
    EXPECT_EQ(main->window()->height(), main->compactHeight());
}

TEST_F(MainWindow, TheBackgroundKeepsItsStopsInPointsFromTheEdges)
{
    Open();
    const auto stops = main->window()->backgroundGradient();
    ASSERT_EQ(stops.size(), 5u);
    EXPECT_FLOAT_EQ(View::gradientLocation(stops[1], 200), 2.0f / 200);
    EXPECT_FLOAT_EQ(View::gradientLocation(stops[2], 400), 12.0f / 400);
    EXPECT_FLOAT_EQ(View::gradientLocation(stops[3], 500), 1 - 5.0f / 500);
    EXPECT_FLOAT_EQ(View::gradientLocation(stops[4], 500), 1);
    EXPECT_FLOAT_EQ(View::gradientLocation(stops[1], 0), 0); // nothing to paint: no division by zero
    // Painted rows: the end rows are the end stops, a stop's row has its colour, rows between blend.
    const int rows = 486;
    const auto row = [&](int y) { return View::gradientColourOfRow(stops, rows, y); };
    EXPECT_FLOAT_EQ(row(0).red, 0.82f);
    EXPECT_FLOAT_EQ(row(2).green, 1.0f);
    EXPECT_FLOAT_EQ(row(12).blue, 0.86f);
    EXPECT_FLOAT_EQ(row(rows - 6).red, 0.62f);
    EXPECT_FLOAT_EQ(row(rows - 1).blue, 0.40f);
    EXPECT_GT(row(1).red, 0.82f);
    EXPECT_LT(row(1).red, 1.0f);
    EXPECT_FLOAT_EQ(View::gradientColourOfRow(stops, 1, 0).red, 0.82f); // one row: the top stop
    // The whole area at once (as the window paints it) gives each row the same colour.
    const auto all = View::gradientColoursOfRows(stops, rows);
    ASSERT_EQ(all.size(), size_t(rows));
    for (int y : {0, 1, 2, 12, 200, rows - 6, rows - 1}) {
        EXPECT_FLOAT_EQ(all[size_t(y)].red, row(y).red) << y;
        EXPECT_FLOAT_EQ(all[size_t(y)].green, row(y).green) << y;
        EXPECT_FLOAT_EQ(all[size_t(y)].blue, row(y).blue) << y;
    }
}

TEST_F(MainWindow, MissedCallBadgeStopsAt99AndSurvivesASignOut)
{
    // The main window counts through the fixture's isMissedIncomingCall.
    Start();
    agent->storedAccount = ValidAccount();
    // A controller of its own with the rule, as the delegate hands it over.
    MainController::Environment e;
    e.views = &views;
    e.center = &center();
    e.preferences = &locator.userPreferences();
    e.texts = &locator.localizer();
    e.userAgent = agent;
    e.isMissedIncomingCall = isMissed;
    MainController c(std::move(e));
    c.showWindow();
    View::IButton& badge = *c.layout().missedCalls;
    EXPECT_TRUE(badge.isHidden());
    center().post("kCallEnded"); // answered: not counted
    EXPECT_TRUE(badge.isHidden());
    MissCall();
    EXPECT_EQ(badge.title(), "1");
    for (int i = 0; i < 120; ++i)
        MissCall();
    EXPECT_EQ(badge.title(), "99");
    center().post("kUserLogoffSuccessful");
    EXPECT_TRUE(badge.isHidden());
    EXPECT_FALSE(c.layout().voiceMessages->isEnabled());
    center().post(kUserDidConnect);
    EXPECT_FALSE(badge.isHidden());
    EXPECT_EQ(badge.title(), "99");
    c.showRecents(); // seeing the recent calls clears it
    EXPECT_TRUE(badge.isHidden());
    EXPECT_EQ(c.offlineMissedCalls(), 0);
    MissCall();
    EXPECT_EQ(badge.title(), "1");
}

TEST_F(MainWindow, VoiceMessageButtonFollowsSignInAndWaitingMessages)
{
    Open();
    View::IButton& vm = *main->layout().voiceMessages;
    EXPECT_FALSE(vm.isEnabled());
    EXPECT_EQ(vm.imageName(), "voicemail_disabled");
    center().post(kUserDidConnect);
    EXPECT_TRUE(vm.isEnabled());
    EXPECT_EQ(vm.imageName(), "voicemail_Off");
    center().post("kMessagesWaiting", {}, {{"WJMessageWaitingKey", true}});
    EXPECT_EQ(vm.imageName(), "voicemail_On");
    EXPECT_EQ(vm.toolTip(), locator.localizer().localizedString("New voice message", Localizer::kMainTable));
    vm.click();
    EXPECT_TRUE(Journaled("ua:placeCallToVoiceMail"));
    center().post("kMessagesWaiting", {}, {{"WJMessageWaitingKey", false}});
    EXPECT_EQ(vm.imageName(), "voicemail_Off");
    // The server's count is shown on the button and told in its tool tip; gone with the messages.
    center().post("kMessagesWaiting", {}, {{"WJMessageWaitingKey", true}, {"kWJNewVoiceMessagesKey", 2}});
    EXPECT_EQ(vm.title(), "2");
    EXPECT_EQ(vm.toolTip(), "2 new voice messages");
    center().post("kMessagesWaiting", {}, {{"WJMessageWaitingKey", false}, {"kWJNewVoiceMessagesKey", 0}});
    EXPECT_EQ(vm.title(), "");
    EXPECT_EQ(vm.toolTip(), locator.localizer().localizedString("No voice messages", Localizer::kMainTable));
}

TEST_F(MainWindow, TypedDigitsGoToTheUserAgentAndModifiersKeepThemOut)
{
    Open();
    View::IWindow& w = *main->window();
    // The keys land on the window itself, not in a field (the search field has the focus at first).
    EXPECT_EQ(w.focusedControl(), main->searchField()->layout().field);
    w.makeFirstResponder(*main->layout().tabBar);
    ASSERT_EQ(w.focusedControl(), main->layout().tabBar);
    const struct {
        char32_t c;
        unsigned modifiers;
        const char* sent;
    } cases[] = {
        {U'5', 0, "ua:digitPressed 5"},
        {U'*', View::kShiftKey, "ua:digitPressed 10"},
        {U'#', View::kShiftKey, "ua:digitPressed 11"},
        {U'7', View::kShiftKey, nullptr},
        {U'7', View::kControlKey, nullptr},
        {U'7', View::kOptionKey, nullptr},
        {U'a', 0, nullptr},
    };
    for (const auto& k : cases) {
        const size_t before = journal.size();
        w.typeCharacter(k.c, k.modifiers);
        if (k.sent)
            EXPECT_EQ(journal.back(), k.sent);
        else
            EXPECT_EQ(journal.size(), before) << char(k.c);
    }
}

TEST_F(MainWindow, TypedNumberAndReturnInTheSearchFieldPlaceTheCall)
{
    Open();
    View::IWindow& w = *main->window();
    main->window()->typeCharacter(U'2');
    for (char c : std::string("000"))
        w.typeCharacter(char32_t(c));
    // The field took the digits (no DTMF digit went out) and has no action of its own for them here.
    EXPECT_EQ(main->searchField()->layout().field->text(), "2000");
    EXPECT_FALSE(Journaled("ua:digitPressed 2"));
    main->searchField()->searchAction();
    EXPECT_FALSE(main->searchField()->layout().audioCall->isHidden());
    w.sendKey(View::Key::Return);
    EXPECT_EQ(journal.back(), "ua:placeAudioCall 2000/2000 rules");
    EXPECT_EQ(main->searchField()->layout().field->text(), "");
}

TEST_F(MainWindow, LongZeroOnTheDialPadSendsPlusOnce)
{
    Open();
    main->showDialPad();
    DialPadController::resetButtonHoldDownPeriod();
    DialPadController& pad = *main->dialPad();
    pad.button(0)->click();
    EXPECT_EQ(journal.back(), "ua:digitPressed 0");
    for (int i = 0; i < kLongPressRepeats; ++i)
        pad.keyRepeated(0);
    pad.keyPressed(0);
    EXPECT_EQ(journal.back(), "ua:digitPressed 12");
    pad.keyPressed(0); // the counter went back to 0 with the "+"
    EXPECT_EQ(journal.back(), "ua:digitPressed 0");
    for (int i = 0; i < 6; ++i)
        pad.keyRepeated(5);
    pad.keyPressed(5); // another key held long is sent once, as itself
    EXPECT_EQ(journal.back(), "ua:digitPressed 5");
    DialPadController::resetButtonHoldDownPeriod();
}

TEST_F(MainWindow, QuitMenuItemAndErrorsShownAsTheyStand)
{
    Open();
    View::IMenuItem* quit = Item("Orsavel", "Quit");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->keyEquivalent(), "q");
    EXPECT_TRUE(main->menu("Orsavel")->performKeyEquivalent("q"));
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_NE(main->menu("Features"), nullptr);
}

TEST(DialableString, NumbersNotNames)
{
    const std::pair<const char*, bool> cases[] = {
        {"+1 (555) 010-2000", true}, {"555.010.2000", true}, {"*72#", true}, {"12,34", true},
        {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93", true}, // full-width 123
        {"", false},                 {"   ", false},          {"2000abc", false}, {"Alice", false},
    };
    DialableStringValidator v;
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(v.isValid(text), ok) << text;
}

} // namespace
} // namespace AppTest
