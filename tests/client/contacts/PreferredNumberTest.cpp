// Each person's preferred number: the first number until the user chooses another, the choice
// kept by the entry's identifier in "preferredNumbers.sqlite", every copy of the person's
// contacts brought in step by the change notification, and a choice whose entry went dropped.

#include <gtest/gtest.h>

#include <filesystem>

#include "ContactsTestSupport.h"
#include "Client/Contacts/LocalContact.h"
#include "Client/Contacts/PreferredContactNumberSQLiteRepository.h"
#include "Client/Contacts/WJPreferredContactNumber.h"
#include "Client/Contacts/WJPreferredContactNumberGatwayDelegate.h"
#include "Client/AddressBook/SQLiteConnection.h"

using namespace Client;
using StoreTest::Sqlite3;

namespace {

class PreferredNumber : public ::testing::Test {
protected:
    // The file's rows once the store's worker has written what was asked.
    std::string Rows()
    {
        s.Settle();
        return Sqlite3(s.preferredPath, "SELECT uniqueID, phoneIdentifier, name, phoneNumber FROM preferredNumber;");
    }
    std::string Id(const ABPersonRef& p, size_t index)
    {
        return *std::get<ABMultiValue>(p->valueForProperty(kABPhoneProperty)).identifierAtIndex(index);
    }

    ContactsTest::Surroundings s;
    ContactsTest::Recorder changes{s.center(), {kPreferredContactNumberChanged}};
    ABPersonRef ann = s.Person("Ann", "Lee", {{kABPhoneWorkLabel, "4001"}, {kABPhoneMobileLabel, "555-0102"},
                                              {kABPhoneHomeLabel, "4003"}});
};

TEST_F(PreferredNumber, FirstNumberUntilAnotherIsChosen)
{
    WJPreferredContactNumber preferred(ann, *s.finder);
    EXPECT_EQ(preferred.phoneNumber(), "4001");
    EXPECT_EQ(preferred.phoneLabel(), "work");
    EXPECT_EQ(preferred.phoneNumberIdentifier(), Id(ann, 0));
    EXPECT_EQ(Rows(), "") << "nothing is written for the default";
    EXPECT_TRUE(changes.seen.empty());

    auto other = LocalContact::initWithABPerson(ann, *s.finder);
    EXPECT_EQ(other->preferredNumber(), "4001");
    preferred.setPhoneNumber(std::string("5550102"));
    EXPECT_EQ(Rows(), ann->uniqueId() + "|" + Id(ann, 1) + "|Ann Lee|5550102\n");
    EXPECT_EQ(changes.seen.size(), 2u) << "removal and insertion each announce themselves";
    EXPECT_EQ(preferred.phoneNumber(), "555-0102") << "the entry's own text once the caches are cleared";
    EXPECT_EQ(other->preferredNumber(), "555-0102");
    EXPECT_EQ(other->displayPreferredNumber(), "mobile : 555-0102");

    // A new start reads the choice from the file.
    s.Settle();
    PreferredContactNumberSQLiteRepository reopened(s.preferredPath);
    EXPECT_EQ(reopened.value(ann), Id(ann, 1));

    changes.seen.clear();
    preferred.setPhoneNumber(std::string("555-0102"));
    preferred.setPhoneNumberIdentifier(Id(ann, 1));
    EXPECT_TRUE(changes.seen.empty()) << "the preferred number again changes nothing";

    preferred.setPhoneNumberIdentifier(Id(ann, 2));
    EXPECT_EQ(other->preferredNumber(), "4003");
    changes.seen.clear();
    preferred.setPhoneNumber(std::nullopt);
    EXPECT_EQ(changes.seen.size(), 1u);
    EXPECT_EQ(Rows(), "");
    EXPECT_EQ(other->preferredNumber(), "4001");
}

TEST_F(PreferredNumber, AChoiceWhoseEntryWentIsDropped)
{
    auto contact = LocalContact::initWithABPerson(ann, *s.finder);
    contact->setPreferredNumber(std::string("4003"));
    EXPECT_EQ(contact->preferredNumber(), "4003");

    // The chosen entry is deleted in the address book: the book's update clears the caches.
    auto phones = std::get<ABMultiValue>(ann->valueForProperty(kABPhoneProperty));
    phones.removeValueAndLabelAtIndex(2);
    ann->setValue(phones, kABPhoneProperty);
    ASSERT_TRUE(s.book->save());
    changes.seen.clear();
    EXPECT_EQ(contact->preferredNumber(), "4001");
    EXPECT_EQ(Rows(), "");
    EXPECT_EQ(changes.seen.size(), 1u);

    // Edits of the chosen entry's text keep the choice: it is kept by identifier.
    contact->setPreferredNumber(std::string("555-0102"));
    phones = std::get<ABMultiValue>(ann->valueForProperty(kABPhoneProperty));
    phones.replaceValueAtIndex(1, "555-0199");
    ann->setValue(phones, kABPhoneProperty);
    ASSERT_TRUE(s.book->save());
    EXPECT_EQ(contact->preferredNumber(), "555-0199");
}

TEST_F(PreferredNumber, PersonWithoutNumbersAndNumbersOfNoEntry)
{
    auto bare = s.Person("Bob");
    WJPreferredContactNumber preferred(bare, *s.finder);
    s.preferred().setValue(bare, std::string("gone"), "4009");
    changes.seen.clear();
    EXPECT_EQ(preferred.phoneNumber(), std::nullopt);
    EXPECT_EQ(changes.seen.size(), 1u) << "the stale row is removed";
    EXPECT_EQ(preferred.phoneNumber(), std::nullopt);
    EXPECT_EQ(changes.seen.size(), 2u) << "each read of a person without numbers removes and announces";
    EXPECT_EQ(preferred.phoneLabel(), std::nullopt);

    // A number that is none of the person's entries: its row has no identifier and is no choice.
    WJPreferredContactNumber annPreferred(ann, *s.finder);
    annPreferred.setPhoneNumber(std::string("9999"));
    s.Settle();
    EXPECT_EQ(Sqlite3(s.preferredPath, "SELECT phoneIdentifier IS NULL, phoneNumber FROM preferredNumber;"), "1|9999\n");
    EXPECT_EQ(annPreferred.phoneNumber(), "4001");
    PreferredContactNumberSQLiteRepository reopened(s.preferredPath);
    EXPECT_EQ(reopened.value(ann), std::nullopt);
}

// Another connection holding the file's lock (the window's thread reading it, another program) makes
// the worker's write wait for it, not fail: the choice is in the file once the lock is let go.
TEST_F(PreferredNumber, AWriteWaitsForAnotherConnectionsLockOnTheFile)
{
    s.preferred(); // the store, which makes its file
    s.Settle();
    SQLiteConnection other;
    ASSERT_EQ(other.open(s.preferredPath, SQLITE_OPEN_READWRITE), SQLITE_OK);
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    WJPreferredContactNumber preferred(ann, *s.finder);
    preferred.setPhoneNumber(std::string("4003"));
    // The worker meets the lock and is still at the write while it is held.
    EXPECT_FALSE(s.worker.waitUntilIdle(0.3));
    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
    other.close();
    EXPECT_EQ(Rows(), ann->uniqueId() + "|" + Id(ann, 2) + "|Ann Lee|4003\n");
}

TEST_F(PreferredNumber, CachedChoicesOutliveTheFileAndTheFileHasItsLayout)
{
    auto contact = LocalContact::initWithABPerson(ann, *s.finder);
    contact->setPreferredNumber(std::string("4003"));
    s.Settle();
    EXPECT_EQ(Sqlite3(s.preferredPath, ".schema"),
              "CREATE TABLE preferredNumber (uniqueID VARCHAR, phoneIdentifier VARCHAR,name VARCHAR,phoneNumber VARCHAR);\n");
    EXPECT_EQ(Sqlite3(s.preferredPath, "PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(StoreTest::ModeOf(s.preferredPath), 0600u);
    std::filesystem::remove(s.preferredPath);
    auto fresh = LocalContact::initWithABPerson(ann, *s.finder);
    EXPECT_EQ(fresh->preferredNumber(), "4003") << "answered from the store's cache";

    // A choice that another program wrote is read.
    PreferredContactNumberSQLiteRepository store(s.preferredPath);
    Sqlite3(s.preferredPath, "INSERT INTO preferredNumber VALUES ('" + ann->uniqueId() + "', '" + Id(ann, 1) + "', 'x', 'y');");
    EXPECT_EQ(store.value(ann), Id(ann, 1));
}

} // namespace

// A choice staged before a save sits beside the old one: a new start reads the last row whose entry
// the person has, so an unsaved entry leaves the old choice, a saved one wins, and the next
// choice written replaces both rows; a withdrawn row is gone.
TEST_F(PreferredNumber, AStagedChoiceCountsOnlyOnceItsEntryIsSaved)
{
    auto contact = LocalContact::initWithABPerson(ann, *s.finder);
    contact->setPreferredNumber(std::string("4003"));
    s.Settle();
    const std::string unsaved = "no-such-entry";
    struct Case {
        const char* name;
        std::vector<std::string> staged;
        std::string preferred;
    };
    const Case cases[] = {
        {"an entry the person lacks", {unsaved}, "4003"},
        {"a saved entry", {Id(ann, 1)}, "555-0102"},
        {"a saved entry, then one the person lacks", {Id(ann, 1), unsaved}, "555-0102"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreferredContactNumberSQLiteRepository store(s.preferredPath);
        store.setValue(ann, Id(ann, 2), "4003");
        for (const std::string& id : c.staged)
            EXPECT_NE(store.stageValue(ann, id, "x"), 0);
        PreferredContactNumberSQLiteRepository reopened(s.preferredPath);
        const auto id = reopened.value(ann);
        ASSERT_TRUE(id);
        EXPECT_EQ(std::get<ABMultiValue>(ann->valueForProperty(kABPhoneProperty)).valueForIdentifier(*id), c.preferred);
    }
    PreferredContactNumberSQLiteRepository store(s.preferredPath);
    store.setValue(ann, Id(ann, 0), "4001");
    EXPECT_EQ(Rows(), ann->uniqueId() + "|" + Id(ann, 0) + "|Ann Lee|4001\n") << "one row again";
    const int64_t row = store.stageValue(ann, Id(ann, 1), "555-0102");
    store.withdrawStagedValue(row);
    EXPECT_EQ(Rows(), ann->uniqueId() + "|" + Id(ann, 0) + "|Ann Lee|4001\n");
}
