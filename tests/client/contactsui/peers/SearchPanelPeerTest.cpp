// The search area over a real address book in a test folder and slapd on 127.0.0.1: a typed name
// opens the panel with a section per source, each with its title and its contacts, a message row for
// no results and for a stopped server; clearing closes it; the window closed while the directory
// or the address book still answers.

#include "../../directory/peers/DirectoryPeerSupport.h"
#include "../SearchTestSupport.h"
#include "Client/Contacts/BaseSearchContactExecutor.h"
#include "Client/Contacts/SearchContactExecutorComposite.h"
#include "Client/Contacts/SearchContactExecutorFactory.h"

namespace DirectoryTest {
namespace {

using namespace Client;

class SearchPanelPeer : public DirectoryPeer {
protected:
    void Open()
    {
        NotificationCenter& center = around->finder->notificationCenter();
        center.addObserver("", [this](const Notification& n) {
            if (n.name.find("SearchResults") != std::string::npos)
                notes.push_back(n.name);
        });
        window = views.makeWindow("Orsavel");
        SearchFieldController::Environment e;
        e.window = window.get();
        e.views = &views;
        e.center = &center;
        e.preferences = &around->finder->userPreferences();
        e.texts = &around->finder->localizer();
        e.makeExecutor = [this](int32_t type, const std::string& text) -> std::shared_ptr<SearchContactExecutor> {
            return SearchContactExecutorFactory::searchExecutorForFilterType(type, text, *around->finder, loop);
        };
        area = std::make_unique<SearchArea>(std::move(e), loop);
        field = &area->field();
        panel = &area->panel();
        window->show();
    }
    void TearDown() override
    {
        Close();
        DirectoryPeer::TearDown();
    }
    void Close()
    {
        area.reset();
        field = nullptr;
        panel = nullptr;
        window.reset();
    }
    std::vector<std::string> Rows()
    {
        std::vector<std::string> out;
        for (View::IRow* row : panel->resultList().list().rows())
            for (const char* name : {"Name", "Section", "Message"})
                if (auto* label = dynamic_cast<View::ILabel*>(row->findByAccessibleName(name)))
                    out.push_back(label->text());
        return out;
    }
    // Every section has ended: no search of any source is queued or running, and each title is
    // followed by its contacts or its message. (A search that has not reached its worker yet is not
    // in progress, and its section still shows the search before.)
    bool Ended()
    {
        if (panel->searchInProgress() || !field->searchExecutor())
            return false;
        if (const auto* all = dynamic_cast<const SearchContactExecutorComposite*>(field->searchExecutor().get()))
            for (const auto& source : all->searchExecutors())
                if (const auto* one = dynamic_cast<const BaseSearchContactExecutor*>(source.get());
                    one != nullptr && one->pendingSearchOperationsCount() > 0)
                    return false;
        const auto& records = panel->resultList().records();
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].kind == SearchRecord::Kind::Header &&
                (i + 1 == records.size() || records[i + 1].kind == SearchRecord::Kind::Header))
                return false;
        return !records.empty();
    }
    std::string Text(const char* key) { return around->finder->localizer().localizedString(key, Localizer::kMainTable); }

    View::HeadlessViewFactory views;
    std::unique_ptr<View::IWindow> window;
    std::unique_ptr<SearchArea> area;
    SearchFieldController* field = nullptr;
    SearchViewController* panel = nullptr;
    std::vector<std::string> notes;
};

TEST_F(SearchPanelPeer, SectionsPerSourceWithTitlesContactsAndMessages)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 0);
    around->Person("Ann", "Example", {{"_$!<Work>!$_", "2001"}});
    Open();
    field->layout().field->typeText("ann");
    EXPECT_EQ(notes, (std::vector<std::string>{"kWillOpenSearchResults", "kDidOpenSearchResults"}));
    ASSERT_TRUE(RunUntil(loop, [&] { return Ended(); }, 60));
    const std::vector<std::string> rows = Rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), Text("kLocalDirectoryResults"));
    const auto directory = std::find(rows.begin(), rows.end(), Text("kEnterpriseDirectoryResults"));
    ASSERT_NE(directory, rows.end());
    EXPECT_NE(std::find(rows.begin(), directory, "Ann Example"), directory);
    // The directory's three Anns, as plain names.
    EXPECT_EQ(rows.end() - directory - 1, 3) << ::testing::PrintToString(rows);

    // A name nobody has: a message row in each section.
    field->layout().field->setText("");
    field->layout().field->typeText("zzqx");
    ASSERT_TRUE(RunUntil(loop, [&] { return Ended(); }, 60));
    EXPECT_EQ(Rows(), (std::vector<std::string>{Text("kLocalDirectoryResults"), Text("kNoSearchResults"),
                                                Text("kEnterpriseDirectoryResults"), Text("kNoSearchResults")}));

    // Clearing closes the panel with its two notifications.
    notes.clear();
    field->clearSearchField();
    EXPECT_EQ(notes, (std::vector<std::string>{"kWillCloseSearchResults", "kDidCloseSearchResults"}));
    EXPECT_EQ(panel->searchResultState(), 0);
}

// An address book row's star follows the favourites store, its name an edit of the person.
TEST_F(SearchPanelPeer, AnAddressBookRowFollowsTheFavouritesAndTheBook)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 0);
    ABPersonRef ann = around->Person("Ann", "Example", {{"_$!<Work>!$_", "2001"}});
    Open();
    field->setSearchCategory(DirectorySearchTypeAddressBook);
    field->layout().field->typeText("ann");
    ASSERT_TRUE(RunUntil(loop, [&] { return Ended(); }, 60));
    ASSERT_EQ(Rows(), (std::vector<std::string>{Text("kLocalDirectoryResults"), "Ann Example"}));
    SearchContactsCellView* cell = panel->resultList().contactCell(1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->favoriteButton(), nullptr) << "made when the row is first hovered";
    // The star's action: the store announces the change and the row follows it.
    panel->resultList().list().rows()[1]->pointerEnter();
    ASSERT_NE(cell->favoriteButton(), nullptr);
    EXPECT_FALSE(cell->favoriteButton()->state());
    cell->favoriteButton()->click();
    EXPECT_TRUE(cell->contact()->isFavorite());
    EXPECT_TRUE(cell->favoriteButton()->state());
    EXPECT_EQ(cell->favoriteButton()->toolTip(), Text("kRemoveFavoritesToolTip"));
    cell->contact()->setFavorite(false);
    EXPECT_FALSE(cell->favoriteButton()->state());

    // An edit of the person in the book: the row shows the new name.
    ann->setValue(std::string("Anna"), kABFirstNameProperty);
    ASSERT_TRUE(around->book->save());
    around->loop.runUntil([] { return false; }, 1.5);
    ASSERT_TRUE(RunUntil(loop, [&] { return Ended() && Rows().size() == 2 && Rows()[1] == "Anna Example"; }, 30))
        << ::testing::PrintToString(Rows());
}

TEST_F(SearchPanelPeer, AStoppedServerEndsItsSectionWithTheError)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 0);
    slapd->Stop();
    Open();
    field->layout().field->typeText("ann");
    ASSERT_TRUE(RunUntil(loop, [&] { return Ended(); }, 60));
    const std::vector<std::string> rows = Rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().rfind(Text("kSearchErrorPrefix") + " ", 0), 0u) << rows.back();
}

TEST_F(SearchPanelPeer, ClosingTheWindowWhileTheDirectoryAnswers)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 0);
    Open();
    field->layout().field->typeText("a");
    // Gone while the worker still reads entries: what it hands to the main loop finds no one.
    Close();
    WaitForWorker();
    loop.runUntil([] { return false; }, 0.3);
}

// The same for the address book: gone while its worker still searches many persons.
TEST_F(SearchPanelPeer, ClosingTheWindowWhileTheAddressBookAnswers)
{
    for (int i = 0; i < 400; ++i) {
        auto p = ABPerson::make();
        p->setValue("Ann" + std::to_string(i), kABFirstNameProperty);
        ASSERT_TRUE(around->book->addRecord(p));
    }
    ASSERT_TRUE(around->book->save());
    Open();
    field->setSearchCategory(DirectorySearchTypeAddressBook);
    field->layout().field->typeText("ann");
    Close();
    EXPECT_TRUE(WaitForQueue(loop, SearchQueue::addressBookSearchQueue()));
}

} // namespace
} // namespace DirectoryTest
