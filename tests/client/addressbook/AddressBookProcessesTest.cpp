// The store between processes: the sqlite3 program reads what we write and writes what we read;
// another process's change reaches the book as a restore; and a second process looking persons
// up by number while the application saves always sees a whole person, never a wait past the
// busy time-out.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include "../../support/StoreTestSupport.h"
#include "AddressBookTestSupport.h"
#include "Client/AddressBook/ABAddressBook.h"

using namespace Client;
using StoreTest::Sqlite3;

namespace {

using AddressBookTest::Text;

// The element has neither label nor key, so a number under any label counts, and kABEqual takes it
// only exactly as written. Null comes back whenever the search yields nobody, so a caller cannot
// tell a missing person from a failed read.
ABPersonRef ByNumber(ABAddressBook& book, const std::string& number)
{
    auto found = book.recordsMatchingSearchElement(
        *ABPerson::searchElementForProperty(kABPhoneProperty, {}, {}, number, kABEqual));
    return found.empty() ? nullptr : found.front();
}

class AddressBookProcesses : public ::testing::Test {
protected:
    // Declared before m_Path, whose initializer uses it: members are built in the order of their
    // declaration.
    StoreTest::TempFolder m_Dir;
    std::string m_Path = m_Dir / "addressbook.sqlite";
};

TEST_F(AddressBookProcesses, Sqlite3ReadsOurStoreAndWritesRowsWeRead)
{
    auto book = ABAddressBook::open(m_Path, ABAddressBook::Access::ReadWrite);
    ASSERT_TRUE(book);
    auto ann = ABPerson::make();
    ann->setValue(std::string("Ann"), kABFirstNameProperty);
    // The apostrophe would end an SQL literal if the name were pasted into a statement. It must
    // come back unchanged in the name and in its folded copy, "o'neil".
    ann->setValue(std::string("O'Neil"), kABLastNameProperty);
    ABMutableMultiValue phones;
    phones.addValue("+1 555 0100", kABPhoneWorkLabel);
    ann->setValue(phones, kABPhoneProperty);
    book->addRecord(ann);
    ASSERT_TRUE(book->save());

    EXPECT_EQ(Sqlite3(m_Path, "PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(Sqlite3(m_Path, "PRAGMA application_id; PRAGMA user_version;"),
              std::to_string(ABAddressBook::kApplicationId) + "\n1\n");
    // SQLite itself adds sqlite_sequence once a table uses AUTOINCREMENT. In the byte order of the
    // names "_" sorts before "s", which puts person_groups ahead of persons.
    EXPECT_EQ(Sqlite3(m_Path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
              "entries\ngroup_members\nperson_groups\npersons\nsqlite_sequence\n");
    EXPECT_EQ(Sqlite3(m_Path, "SELECT uid, first_name, last_name, last_folded FROM persons;"),
              ann->uniqueId() + "|Ann|O'Neil|o'neil\n");
    EXPECT_EQ(Sqlite3(m_Path, "SELECT property, label, value FROM entries;"), "phone|ab.work|+1 555 0100\n");

    // A row another program writes, with its folded copies, is a person like ours.
    Sqlite3(m_Path,
            "INSERT INTO persons (uid, first_name, first_folded, last_name, last_folded, flags, modified) "
            "VALUES ('outside-1', 'Zoë', 'zoë', 'Ng', 'ng', 0, 1700000000);"
            "INSERT INTO entries (person, property, position, identifier, label, value, folded) "
            "SELECT id, 'phone', 0, 'entry-1', 'ab.mobile', '4777', '4777' FROM persons WHERE uid = 'outside-1';");
    auto reader = ABAddressBook::open(m_Path, ABAddressBook::Access::ReadOnly);
    ASSERT_TRUE(reader);
    auto zoe = ByNumber(*reader, "4777");
    ASSERT_TRUE(zoe);
    EXPECT_EQ(zoe->uniqueId(), "outside-1");
    EXPECT_EQ(Text(*zoe, kABFirstNameProperty), "Zoë");
    // Capitals in the search against the small letters the other program put into first_folded:
    // this finds Zoë only because that row brought its folded copy along.
    auto found = reader->recordsMatchingSearchElement(
        *ABPerson::searchElementForProperty(kABFirstNameProperty, {}, {}, std::string("ZOË"), kABPrefixMatchCaseInsensitive));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::get<ABMultiValue>(found[0]->valueForProperty(kABPhoneProperty)).identifierAtIndex(0), "entry-1");
    EXPECT_EQ(reader->people().size(), 2u);
}

TEST_F(AddressBookProcesses, AnotherProcessesChangeIsARestore)
{
    auto book = ABAddressBook::open(m_Path, ABAddressBook::Access::ReadWrite);
    std::vector<ABDatabaseChange> changes;
    book->addChangeObserver([&](const ABDatabaseChange& c) { changes.push_back(c); });
    auto ann = ABPerson::make(), bob = ABPerson::make();
    ann->setValue(std::string("Ann"), kABFirstNameProperty);
    bob->setValue(std::string("Bob"), kABFirstNameProperty);
    book->addRecord(ann);
    book->addRecord(bob);
    book->save();
    // Drops whatever the two additions and the save reported, so that the counts below are of the
    // other process's changes alone.
    changes.clear();
    EXPECT_FALSE(book->checkForExternalChanges()) << "our own save is not another process's";

    // The name and its folded copy change together, as searches ignoring case go by the copy. The
    // update and the delete are made in one run and must reach the book as one change.
    Sqlite3(m_Path, "UPDATE persons SET first_name = 'Anne', first_folded = 'anne' WHERE uid = '" + ann->uniqueId() +
                        "'; DELETE FROM persons WHERE uid = '" + bob->uniqueId() + "';");
    EXPECT_TRUE(book->checkForExternalChanges());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].external);
    // An external change names no records. An observer that goes only by the three lists would
    // miss it and has to look at the external flag.
    EXPECT_TRUE(changes[0].inserted.empty() && changes[0].updated.empty() && changes[0].deleted.empty());
    // The records in use follow the store.
    EXPECT_EQ(Text(*ann, kABFirstNameProperty), "Anne");
    // Our pointer keeps Bob's record alive after his row is gone, but the record no longer belongs
    // to a book.
    EXPECT_EQ(bob->addressBook(), nullptr);
    EXPECT_EQ(book->recordForUniqueId(bob->uniqueId()), nullptr);
    // The check before took note of the change, so asking again without a new one returns false
    // and calls no observer.
    EXPECT_FALSE(book->checkForExternalChanges());
    EXPECT_EQ(changes.size(), 1u);

    // An edit waiting to be saved is not overwritten by the other process's.
    ann->setValue(std::string("Annie"), kABFirstNameProperty);
    // Ann's is the only row left, so the statement needs no WHERE. It touches the very row whose
    // first name is waiting to be saved.
    Sqlite3(m_Path, "UPDATE persons SET note = 'x';");
    EXPECT_TRUE(book->checkForExternalChanges());
    EXPECT_EQ(Text(*ann, kABFirstNameProperty), "Annie");
    ASSERT_TRUE(book->save());
    EXPECT_EQ(Sqlite3(m_Path, "SELECT first_name FROM persons;"), "Annie\n");
}

// The parent saves version after version while a forked child looks the person up. Name, note and
// second number are equal in every saved version, so a difference between them in the child means
// it saw parts of two saves.
TEST_F(AddressBookProcesses, SecondProcessLooksUpByNumberWhileTheApplicationWrites)
{
    auto book = ABAddressBook::open(m_Path, ABAddressBook::Access::ReadWrite);
    ASSERT_TRUE(book);
    // Each save writes one version into the name, the note and the second number together.
    auto pat = ABPerson::make();
    // The first call creates both numbers. Later calls change only the one at index 1, so "7000"
    // stays as the number the child searches by. After write(3) the name, the note and the second
    // number all read "v3".
    auto write = [&](int version) {
        std::string v = "v" + std::to_string(version);
        pat->setValue(v, kABFirstNameProperty);
        pat->setValue(v, kABNoteProperty);
        ABMutableMultiValue phones;
        auto old = pat->valueForProperty(kABPhoneProperty);
        if (const auto* m = std::get_if<ABMultiValue>(&old))
            phones = *m;
        if (phones.empty()) {
            phones.addValue("7000", kABPhoneWorkLabel);
            phones.addValue(v, kABPhoneMobileLabel);
        } else {
            phones.replaceValueAtIndex(1, v);
        }
        pat->setValue(phones, kABPhoneProperty);
        return book->save();
    };
    book->addRecord(pat);
    ASSERT_TRUE(write(0));

    // Carries one byte from the child when it is done. The parent closes its own copy of the
    // writing end after the fork; otherwise a child that failed early would leave the pipe open
    // and the parent would never notice.
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    constexpr int kVersionsToSee = 25;
    // The child opens its own book, because a SQLite connection must not be carried across a fork,
    // and it leaves the parent's alone. Each way to fail has its own number, 10 to 13, which shows
    // up in the Wait below.
    pid_t child = StoreTest::Fork([&]() -> int {
        ::close(toParent[0]);
        auto reader = ABAddressBook::open(m_Path, ABAddressBook::Access::ReadOnly);
        if (!reader)
            return 10;
        std::set<std::string> seen;
        // A set, so reading one version several times counts once. The loop ends only after 25
        // different versions, which needs the parent to go on saving meanwhile.
        while (seen.size() < kVersionsToSee) {
            auto p = ByNumber(*reader, "7000");
            if (!p)
                return 11; // a failed read (busy past the time-out) or a person missing
            std::string name = Text(*p, kABFirstNameProperty);
            auto phones = std::get<ABMultiValue>(p->valueForProperty(kABPhoneProperty));
            // The count is tested first, so that index 1 is read only when there are two numbers.
            if (phones.count() != 2 || Text(*p, kABNoteProperty) != name || phones.valueAtIndex(1) != name)
                return 12; // half a person
            seen.insert(name);
        }
        char done = 'd';
        return ::write(toParent[1], &done, 1) == 1 ? 0 : 13;
    });
    ::close(toParent[1]);
    // Write until the reader has seen enough versions go by (or has failed and closed its end).
    int version = 1;
    for (;; ++version) {
        // A time-out of 0 makes poll return at once, so the parent keeps writing. A closed pipe is
        // reported as well as a byte, though only POLLIN is asked for.
        pollfd p{toParent[0], POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)
            break;
        ASSERT_TRUE(write(version)) << book->lastError().localizedFailureReason;
        ASSERT_LT(version, 1000000) << "the reader never saw the versions go by";
    }
    ::close(toParent[0]);
    EXPECT_EQ(StoreTest::Wait(child), 0);
    EXPECT_EQ(Sqlite3(m_Path, "PRAGMA integrity_check;"), "ok\n");
}

} // namespace
