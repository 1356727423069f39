// The favourites and preferred-number stores write their files on the store worker: with the
// worker held, the answers already follow every change while the files have none of them yet;
// once it goes on, the files hold them in the order made. A read that follows a change answers as
// the file will be, never from the file as it still is. At start-up the files are made, and the
// favourites read, there too.

#include <gtest/gtest.h>

#include <filesystem>

#include "ContactsTestSupport.h"
#include "Client/Contacts/FavoritesSQLiteRepository.h"
#include "Client/Contacts/PreferredContactNumberSQLiteRepository.h"

using namespace Client;
using StoreTest::Sqlite3;

namespace {

class StoresOnWorker : public ::testing::Test {
protected:
    std::string Id(const ABPersonRef& p, size_t index)
    {
        return *std::get<ABMultiValue>(p->valueForProperty(kABPhoneProperty)).identifierAtIndex(index);
    }
    std::string FavoriteRows() { return Sqlite3(s.favoritesPath, "SELECT displayName FROM favorites ORDER BY rowid;"); }
    std::string PreferredRows()
    {
        return Sqlite3(s.preferredPath, "SELECT uniqueID, phoneIdentifier FROM preferredNumber ORDER BY rowid;");
    }

    ContactsTest::Surroundings s;
    ABPersonRef ann = s.Person("Ann", "Lee", {{kABPhoneWorkLabel, "4001"}, {kABPhoneMobileLabel, "4002"}});
    ABPersonRef bob = s.Person("Bob", "Roe", {{kABPhoneWorkLabel, "5001"}, {kABPhoneMobileLabel, "5002"}});
};

TEST_F(StoresOnWorker, FavouritesAreWrittenInTheirOrderAndAReloadKeepsWhatCameMeanwhile)
{
    FavoritesGateway& favorites = s.favorites();
    auto held = std::make_unique<ContactsTest::WorkerHold>(s.worker);
    favorites.create(Favorite(ann->uniqueId()));
    favorites.create(Favorite(bob->uniqueId()));
    favorites.moveFavoriteAtIndex(1, 0);
    EXPECT_EQ(favorites.count(), 2u);
    EXPECT_EQ(favorites.findFavoriteByIndex(0)->uniqueID, bob->uniqueId());
    EXPECT_EQ(FavoriteRows(), "") << "written on the window's thread";
    held.reset();
    s.Settle();
    EXPECT_EQ(FavoriteRows(), "Bob Roe\nAnn Lee\n");

    // A restore reads the file again on the worker; a favourite removed before that read is done
    // stays removed, and the file loses it too.
    held = std::make_unique<ContactsTest::WorkerHold>(s.worker);
    Note::ABDatabaseChangedExternallyNotification::post(s.center(), {.object = s.book});
    favorites.remove(Favorite(ann->uniqueId()));
    held.reset();
    s.Settle();
    ASSERT_EQ(favorites.count(), 1u);
    EXPECT_EQ(favorites.findFavoriteByIndex(0)->uniqueID, bob->uniqueId());
    EXPECT_EQ(FavoriteRows(), "Bob Roe\n");
}

TEST_F(StoresOnWorker, PreferredNumbersAnswerAsTheFileWillBe)
{
    PreferredContactNumberGatway& preferred = s.preferred();
    preferred.setValue(ann, Id(ann, 1), "4002");
    preferred.setValue(bob, Id(bob, 1), "5002");
    s.Settle();
    // A new store (a new start) that has changed nothing yet reads the file.
    PreferredContactNumberSQLiteRepository store(s.preferredPath, &s.worker);
    ASSERT_EQ(store.value(ann), Id(ann, 1));

    auto held = std::make_unique<ContactsTest::WorkerHold>(s.worker);
    // Removed, and the row still in the file: no choice.
    store.removeValue(ann);
    EXPECT_EQ(store.value(ann), std::nullopt);
    // A number of no entry: its row (identifier NULL) replaces the old one, and is no choice.
    store.setValue(bob, std::nullopt, "9999");
    EXPECT_EQ(store.value(bob), std::nullopt);
    // A staged choice of an entry the person has counts; withdrawn, it no longer does.
    const int64_t staged = store.stageValue(ann, Id(ann, 0), "4001");
    EXPECT_NE(staged, 0);
    EXPECT_EQ(store.value(ann), Id(ann, 0));
    store.withdrawStagedValue(staged);
    store.removeValue(ann);
    EXPECT_EQ(store.value(ann), std::nullopt);
    EXPECT_EQ(PreferredRows(), ann->uniqueId() + "|" + Id(ann, 1) + "\n" + bob->uniqueId() + "|" + Id(bob, 1) + "\n")
        << "written on the window's thread";
    held.reset();
    s.Settle();
    EXPECT_EQ(PreferredRows(), bob->uniqueId() + "|\n");
    PreferredContactNumberSQLiteRepository reopened(s.preferredPath);
    EXPECT_EQ(reopened.value(ann), std::nullopt);
    EXPECT_EQ(reopened.value(bob), std::nullopt);
}

// The start-up's openStores makes the favourites' and preferred numbers' files and reads the
// favourites on the worker, before the window asks for the stores: the favourites store made after
// it lists what the worker read and touches no file, and a preferred-number store makes its own
// file there too. The user defaults are written there as well.
TEST_F(StoresOnWorker, StartUpOpensTheFilesThereAndTheStoresMadeAfterReadNone)
{
    s.favorites().create(Favorite(ann->uniqueId()));
    s.favorites().create(Favorite(bob->uniqueId()));
    s.Reopen();
    std::filesystem::remove(s.preferredPath);
    const std::string defaultsPath = s.dir / "config/orsavel/userdefaults.xml";

    auto held = std::make_unique<ContactsTest::WorkerHold>(s.worker);
    bool opened = false;
    s.finder->openStores([&] { opened = true; });
    s.finder->userPreferences().setObject("kMainWindowContentType", 3);
    const std::string otherPath = s.dir / "data/orsavel/other/preferredNumbers.sqlite";
    PreferredContactNumberSQLiteRepository other(otherPath, &s.worker);
    s.loop.runPending();
    EXPECT_FALSE(opened);
    EXPECT_FALSE(std::filesystem::exists(s.preferredPath)) << "made on the window's thread";
    EXPECT_FALSE(std::filesystem::exists(otherPath)) << "made on the window's thread";
    EXPECT_EQ(UserDefaults(defaultsPath).integerForKey("kMainWindowContentType"), 0) << "written on the window's thread";
    held.reset();
    s.Settle();
    EXPECT_TRUE(opened);
    EXPECT_EQ(Sqlite3(s.preferredPath, "SELECT count(*) FROM preferredNumber;"), "0\n");
    EXPECT_EQ(Sqlite3(otherPath, "SELECT count(*) FROM preferredNumber;"), "0\n");
    EXPECT_EQ(UserDefaults(defaultsPath).integerForKey("kMainWindowContentType"), 3);

    std::filesystem::remove(s.favoritesPath);
    FavoritesGateway& favorites = s.favorites();
    ASSERT_EQ(favorites.count(), 2u);
    EXPECT_EQ(favorites.findFavoriteByIndex(0)->uniqueID, ann->uniqueId());
    EXPECT_EQ(favorites.findFavoriteByIndex(1)->uniqueID, bob->uniqueId());
    EXPECT_FALSE(std::filesystem::exists(s.favoritesPath)) << "read or made on the window's thread";
}

} // namespace
