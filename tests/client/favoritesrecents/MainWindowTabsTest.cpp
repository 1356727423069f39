// The two tabs in the main window on the headless views: the Favorites and Recents tabs show the
// lists (the recents list's ages kept fresh only while it shows), the Edit menu's Undo and Redo
// (Ctrl+Z, Ctrl+Shift+Z) act on the favourites through the window's undo stack, and the missed
// calls' count and the tab's filter menu follow the recents list.

#include "Client/app/MainController.h"
#include "TabsTestSupport.h"

using namespace TabsTest;

namespace {

class MainWindowTabs : public Bench {
protected:
    // The list's favourites once it has caught up with the store.
    size_t Favourites(MainController& main)
    {
        contacts->loop.runPending();
        return main.favorites()->list().favorites().size();
    }
    std::unique_ptr<MainController> Open()
    {
        MainController::Environment e;
        e.views = views.get();
        e.center = &contacts->center();
        e.preferences = &contacts->finder->userPreferences();
        e.texts = &contacts->finder->localizer();
        e.userAgent = agent.get();
        e.loop = &contacts->loop;
        e.services = contacts->finder.get();
        e.recentsPath = contacts->recentsPath;
        e.now = [this] { return now; };
        e.isMissedIncomingCall = [](const Note::CallEnded::Payload& p) {
            const WJCallRef* call = p.object ? &*p.object : nullptr;
            return call && *call && (*call)->missed() && (*call)->incoming() && !(*call)->bridged();
        };
        auto main = std::make_unique<MainController>(std::move(e));
        main->showWindow();
        contacts->undoTarget = &main->undoManager();
        return main;
    }
};

TEST_P(MainWindowTabs, TabsShowTheListsAndEditMenuUndoesFavourites)
{
    auto ann = contacts->Person("Ann", "Archer", {{"_$!<Work>!$_", "1001"}});
    auto main = Open();
    View::IWindow& window = *main->window();
    auto* favoritesArea = dynamic_cast<View::ISlideContainer*>(window.findByAccessibleName("Favorites content"));
    auto* recentsArea = dynamic_cast<View::ISlideContainer*>(window.findByAccessibleName("Recents content"));
    ASSERT_TRUE(favoritesArea && recentsArea);
    main->showFavorites();
    EXPECT_FALSE(favoritesArea->isHidden());
    EXPECT_TRUE(recentsArea->isHidden());
    EXPECT_EQ(favoritesArea->shownPanel(), &main->favorites()->list().view());
    EXPECT_TRUE(window.findByAccessibleName("Tab content")->isHidden());

    // A favourite added and undone with Ctrl+Z, redone with Ctrl+Shift+Z.
    LocalContact::initWithABPerson(ann, *contacts->finder)->setFavorite(true);
    ASSERT_EQ(Favourites(*main), 1u);
    View::IMenu* edit = main->menu("Edit");
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->performKeyEquivalent("z"));
    EXPECT_EQ(Favourites(*main), 0u);
    EXPECT_TRUE(edit->performKeyEquivalent("shift+z"));
    EXPECT_EQ(Favourites(*main), 1u);
    edit->findByAccessibleName("Undo")->activate();
    EXPECT_EQ(Favourites(*main), 0u);

    // Recents: shown, its menu on the tab and its minute's refresh; gone when another tab shows.
    main->showRecents();
    EXPECT_TRUE(favoritesArea->isHidden());
    EXPECT_FALSE(recentsArea->isHidden());
    RecentListController& recents = main->recents()->list();
    const int tab = kRecentsContentType - View::kFirstTabContentType;
    EXPECT_EQ(main->layout().tabBar->tabMenu(tab), recents.recentFilterMenu());
    EXPECT_TRUE(recents.isRefreshTimerRunning());
    main->showFavorites();
    EXPECT_FALSE(recents.isRefreshTimerRunning());
    EXPECT_EQ(main->layout().tabBar->tabMenu(tab), nullptr);
}

TEST_P(MainWindowTabs, MissedCallsCountedRecordedAndClearedWithTheList)
{
    auto main = Open();
    main->showFavorites();
    End(EndedCall("2002", "Bob", true, false, kNow - 60, 0));
    End(EndedCall("2003", "Cid", true, false, kNow - 30, 0));
    End(EndedCall("2004", "Dan", false, true, kNow - 10, 5));
    View::IButton& badge = *main->layout().missedCalls;
    EXPECT_EQ(badge.title(), "2");
    // Recorded while the list was not shown; shown when it is.
    main->showRecents();
    contacts->Settle();
    EXPECT_TRUE(badge.isHidden());
    RecentListController& recents = main->recents()->list();
    EXPECT_EQ(Column(recents, "Name"), (std::vector<std::string>{"Dan", "Cid", "Bob"}));
    End(EndedCall("2005", "Eve", true, false, kNow, 0));
    EXPECT_EQ(badge.title(), "1");
    // Clearing the missed calls: the count goes with them.
    recents.recentFilterMenu()->findByAccessibleName("Missed")->activate();
    contacts->Settle();
    recents.clearRecent()->click();
    for (View::IButton* b : recents.clearAlert()->buttons())
        if (b->title() == "Clear Missed") {
            b->click();
            break;
        }
    contacts->Settle();
    EXPECT_TRUE(badge.isHidden());
    recents.recentFilterMenu()->findByAccessibleName("All")->activate();
    contacts->Settle();
    EXPECT_EQ(Column(recents, "Name"), (std::vector<std::string>{"Dan"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, MainWindowTabs, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return info.param; });

} // namespace
