// The favourites store: its order after moves (in memory and in the file's rows), undo and redo
// through the main window's undo stack, a deleted person leaving the list, a restore reloading
// it, and the file as the sqlite3 program sees and writes it.

#include <gtest/gtest.h>

#include "ContactsTestSupport.h"
#include "Client/Contacts/FavoritesSQLiteRepository.h"

using namespace Client;
using StoreTest::Sqlite3;

namespace {

class Favorites : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"P0", "P1", "P2", "P3"})
            people.push_back(s.Person(name));
    }
    void AddAll()
    {
        for (auto& p : people)
            s.favorites().create(Favorite(p->uniqueId()));
    }
    // The list as the first names of its persons, and the file's rows in rowid order.
    std::string Listed(const FavoritesGateway& store)
    {
        std::string text;
        for (const auto& f : store.findAllFavorites())
            text += (text.empty() ? "" : " ") + f.fullName(s.finder->localizer());
        return text;
    }
    // The file's rows once the store's worker has written what was asked.
    std::string Rows()
    {
        s.Settle();
        return Sqlite3(s.favoritesPath, "SELECT displayName FROM favorites ORDER BY rowid;");
    }

    ContactsTest::Surroundings s;
    std::vector<ABPersonRef> people;
};

TEST_F(Favorites, MovesKeepTheirOrderInMemoryAndInTheFile)
{
    struct Case {
        int from, to;
        const char* order;
    } cases[] = {
        {0, 2, "P1 P2 P0 P3"}, {3, 0, "P3 P1 P2 P0"}, {1, 1, "P3 P1 P2 P0"}, {0, 3, "P1 P2 P0 P3"}, {2, 1, "P1 P0 P2 P3"},
    };
    AddAll();
    ContactsTest::Recorder heard(s.center(), {kFavoriteMoved});
    for (const auto& c : cases) {
        s.favorites().moveFavoriteAtIndex(c.from, c.to);
        EXPECT_EQ(Listed(s.favorites()), c.order) << c.from << " to " << c.to;
        std::string rows = c.order;
        std::replace(rows.begin(), rows.end(), ' ', '\n');
        EXPECT_EQ(Rows(), rows + "\n");
        FavoritesSQLiteRepository reopened(s.favoritesPath, *s.finder);
        EXPECT_EQ(Listed(reopened), c.order) << "a new start loads the same order";
    }
    EXPECT_EQ(heard.seen.size(), std::size(cases));
    EXPECT_EQ(Sqlite3(s.favoritesPath, "PRAGMA integrity_check;"), "ok\n");
}

TEST_F(Favorites, AnswersFromMemory)
{
    AddAll();
    auto& store = s.favorites();
    EXPECT_EQ(store.count(), 4u);
    EXPECT_EQ(store.findFavoriteByIndex(-1), nullptr);
    EXPECT_EQ(store.findFavoriteByIndex(4), nullptr);
    EXPECT_EQ(store.findFavoriteByIndex(3)->uniqueID, people[3]->uniqueId());
    std::string lower = people[2]->uniqueId();
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(store.verifyIfExists(Favorite(lower))) << "exact";
    EXPECT_EQ(store.indexOfFavorite(Favorite(lower)), 2) << "regardless of case";
    EXPECT_EQ(store.indexOfFavorite(Favorite("unknown")), -1);

    ContactsTest::Recorder heard(s.center(), {kFavoritesAdded, kFavoriteRemoved});
    store.create(Favorite(people[0]->uniqueId()));
    store.remove(Favorite("unknown"));
    EXPECT_TRUE(heard.seen.empty()) << "a favourite once; an unknown one is not removed";
    s.Settle();
    EXPECT_EQ(Sqlite3(s.favoritesPath, "SELECT count(*) FROM favorites;"), "4\n");
    store.remove(Favorite(lower));
    EXPECT_EQ(store.count(), 3u);
    EXPECT_FALSE(store.verifyIfExists(Favorite(people[2]->uniqueId()))) << "the listed spelling left too";
    EXPECT_EQ(heard.seen, std::vector<std::string>{kFavoriteRemoved});
}

TEST_F(Favorites, UndoAndRedoThroughTheMainWindow)
{
    auto& store = s.favorites();
    ContactsTest::Recorder heard(s.center(), {kFavoritesAdded, kFavoriteRemoved, kFavoriteMoved});
    store.create(Favorite(people[0]->uniqueId()));
    ASSERT_TRUE(s.undo.undo());
    EXPECT_EQ(store.count(), 0u);
    ASSERT_TRUE(s.undo.redo());
    EXPECT_EQ(Listed(store), "P0");
    // The redo puts it back where the undo took it from.
    EXPECT_EQ(heard.seen, (std::vector<std::string>{kFavoritesAdded, kFavoriteRemoved, kFavoritesAdded, kFavoriteMoved}));

    for (int i = 1; i < 4; ++i)
        store.create(Favorite(people[size_t(i)]->uniqueId()));
    heard.seen.clear();
    static_cast<FavoritesSQLiteRepository&>(store).removeFavoriteByIndex(2);
    EXPECT_EQ(Listed(store), "P0 P1 P3");
    ASSERT_TRUE(s.undo.undo());
    EXPECT_EQ(Listed(store), "P0 P1 P2 P3");
    EXPECT_EQ(Rows(), "P0\nP1\nP2\nP3\n");
    EXPECT_EQ(heard.seen, (std::vector<std::string>{kFavoriteRemoved, kFavoritesAdded, kFavoriteMoved}));
    ASSERT_TRUE(s.undo.redo());
    EXPECT_EQ(Listed(store), "P0 P1 P3");

    // Moves are not undone; an undo for a person who has left the book does nothing.
    store.moveFavoriteAtIndex(0, 2);
    EXPECT_EQ(Listed(store), "P1 P3 P0");
    s.book->removeRecord(people[2]);
    s.book->save();
    EXPECT_TRUE(s.undo.undo());
    EXPECT_EQ(Listed(store), "P1 P3 P0");
}

TEST(FavoritesWithoutMainWindow, RegisterNoUndo)
{
    ContactsTest::Surroundings bare(false);
    auto p = bare.Person("Ann");
    bare.favorites().create(Favorite(p->uniqueId()));
    bare.favorites().remove(Favorite(p->uniqueId()));
    EXPECT_FALSE(bare.undo.canUndo());
}

TEST_F(Favorites, FollowsTheAddressBook)
{
    AddAll();
    ContactsTest::Recorder heard(s.center(), {kFavoriteRemoved});
    s.book->removeRecord(people[1]);
    s.book->save();
    EXPECT_EQ(Listed(s.favorites()), "P0 P2 P3");
    EXPECT_EQ(heard.seen, std::vector<std::string>{std::string(kFavoriteRemoved) + "(nil)"});
    EXPECT_EQ(Rows(), "P0\nP2\nP3\n");
    ASSERT_TRUE(s.undo.undo()) << "an undo action is registered";
    EXPECT_EQ(Listed(s.favorites()), "P0 P2 P3") << "which does nothing for a person gone";

    // A restore (another process's change) reloads the list from the file without writing it.
    Sqlite3(s.favoritesPath, "DELETE FROM favorites WHERE displayName = 'P0';");
    Sqlite3(s.bookPath, "UPDATE persons SET note = 'restored';");
    std::string before = Sqlite3(s.favoritesPath, "SELECT rowid, uniqueID, displayName FROM favorites;");
    // The relay looks every second; the file is read again on the store's worker.
    ContactsTest::Recorder restored(s.center(), {kABDatabaseChangedExternallyNotification});
    ASSERT_TRUE(s.loop.runUntil([&] { return !restored.seen.empty(); }, 2.0));
    s.Settle();
    EXPECT_EQ(s.favorites().count(), 2u);
    EXPECT_EQ(Listed(s.favorites()), "P2 P3");
    EXPECT_EQ(Sqlite3(s.favoritesPath, "SELECT rowid, uniqueID, displayName FROM favorites;"), before);
}

TEST_F(Favorites, TheFileAsAnotherProgramSeesAndWritesIt)
{
    // The first start made the folder and an empty table.
    EXPECT_EQ(s.favorites().count(), 0u);
    EXPECT_EQ(StoreTest::ModeOf(s.dir / "data/orsavel"), 0700u);
    EXPECT_EQ(StoreTest::ModeOf(s.favoritesPath), 0600u);
    EXPECT_EQ(Sqlite3(s.favoritesPath, ".schema"), "CREATE TABLE favorites (uniqueID VARCHAR,displayName VARCHAR);\n");
    std::string a = people[0]->uniqueId(), b = people[1]->uniqueId();
    Sqlite3(s.favoritesPath, "INSERT INTO favorites VALUES ('" + b + "', 'B'), ('" + a + "', 'A'), ('" + b + "', 'B again'), (NULL, 'none');");
    FavoritesSQLiteRepository reopened(s.favoritesPath, *s.finder);
    EXPECT_EQ(Listed(reopened), "P1 P0") << "two rows of one person load one favourite";
}

} // namespace
