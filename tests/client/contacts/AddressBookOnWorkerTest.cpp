// The address book saved on the store worker: while the worker has yet to write, the store is
// as before and the book answers with its changes; the answers come in the order asked, a change
// made after a save's copy waits for the next one, the book's own writes never read as another
// process's change (which still does), and a write that fails leaves the changes waiting.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "ContactsTestSupport.h"
#include "Client/Contacts/AddressBookSaver.h"

using namespace Client;
using StoreTest::Sqlite3;

namespace {

std::string First(const ABRecordRef& record)
{
    const ABValue value = record ? record->valueForProperty(kABFirstNameProperty) : ABValue{};
    const auto* text = std::get_if<std::string>(&value);
    return text ? *text : "<none>";
}

class AddressBookOnWorker : public ::testing::Test {
protected:
    void Save(const std::string& name)
    {
        AddressBookSaver::save(*s.book, s.worker, &s.loop, [this, name](bool saved, const ABError& error) {
            answers.push_back(name + (saved ? " saved" : " failed: " + error.localizedFailureReason));
        });
    }
    std::string Rows() { return Sqlite3(s.bookPath, "SELECT first_name, note FROM persons ORDER BY id;"); }

    ContactsTest::Surroundings s;
    ABPersonRef ann = s.Person("Ann");
    ContactsTest::Recorder heard{s.center(), {kABDatabaseChangedNotification, kABDatabaseChangedExternallyNotification}};
    std::vector<std::string> answers;
};

TEST_F(AddressBookOnWorker, WrittenOffTheMainThreadInOrderAndNeverTakenForAnotherProcesssChange)
{
    auto held = std::make_unique<ContactsTest::WorkerHold>(s.worker);
    ann->setValue(std::string("Anna"), kABFirstNameProperty);
    auto cid = ABPerson::make();
    cid->setValue(std::string("Cid"), kABFirstNameProperty);
    ASSERT_TRUE(s.book->addRecord(cid));
    Save("first");
    // After the first copy: a new note, a new person, the person being inserted removed again, and
    // a second save asked while the first runs.
    ann->setValue(std::string("later"), kABNoteProperty);
    ASSERT_TRUE(s.book->removeRecord(cid));
    auto bob = ABPerson::make();
    bob->setValue(std::string("Bob"), kABFirstNameProperty);
    ASSERT_TRUE(s.book->addRecord(bob));
    Save("second");
    EXPECT_EQ(Rows(), "Ann|\n") << "written on the main thread";
    EXPECT_EQ(First(s.book->recordForUniqueId(ann->uniqueId())), "Anna");
    EXPECT_EQ(First(s.book->recordForUniqueId(bob->uniqueId())), "Bob");
    EXPECT_EQ(s.book->recordForUniqueId(cid->uniqueId()), nullptr);
    EXPECT_TRUE(answers.empty());
    held.reset();
    s.Settle();
    EXPECT_EQ(answers, (std::vector<std::string>{"first saved", "second saved"}));
    EXPECT_EQ(Rows(), "Anna|later\nBob|\n");
    EXPECT_FALSE(s.book->hasUnsavedChanges());
    EXPECT_EQ(heard.seen, (std::vector<std::string>{kABDatabaseChangedNotification, kABDatabaseChangedNotification}));

    // The relay's next looks find nothing of another process; a change by one is found.
    heard.seen.clear();
    s.loop.runUntil([] { return false; }, 2.5);
    EXPECT_TRUE(heard.seen.empty()) << "the book's own write taken for another process's";
    Sqlite3(s.bookPath, "UPDATE persons SET note = 'elsewhere' WHERE first_name = 'Bob';");
    EXPECT_TRUE(s.loop.runUntil([&] { return !heard.seen.empty(); }, 2.5));
    EXPECT_EQ(heard.seen, std::vector<std::string>{kABDatabaseChangedExternallyNotification});
}

TEST_F(AddressBookOnWorker, AWriteThatFailsLeavesTheChangesWaiting)
{
    // Another program holds the store's write lock for longer than the book waits for it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(s.bookPath.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    ann->setValue(std::string("Anna"), kABFirstNameProperty);
    Save("locked");
    s.Settle();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].rfind("locked failed: ", 0), 0u) << answers[0];
    EXPECT_TRUE(s.book->hasUnsavedChanges());
    EXPECT_EQ(First(s.book->recordForUniqueId(ann->uniqueId())), "Anna");
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    Save("again");
    s.Settle();
    EXPECT_EQ(answers.back(), "again saved");
    EXPECT_EQ(Rows(), "Anna|\n");
    EXPECT_FALSE(s.book->hasUnsavedChanges());
}

} // namespace
