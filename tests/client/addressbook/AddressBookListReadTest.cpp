// The list of everyone reads the persons alone and each person's numbers and e-mails when first
// asked for: checked against one join of persons and entries read straight from the file, over a
// store with persons without entries, with many, with entries of other kinds, deleted ones and a
// group; and the paths where the numbers must not be lost: edits, deletes, restores, the book
// closed, changes by another process.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "../../support/StoreTestSupport.h"
#include "AddressBookTestSupport.h"
#include "Client/AddressBook/ABAddressBook.h"

using namespace Client;
using StoreTest::TempFolder;

namespace {

using AddressBookTest::Multi;
using AddressBookTest::Text;

std::string Column(sqlite3_stmt* s, int i)
{
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return t ? "'" + std::string(t) + "'" : "NULL";
}

// Every person of the file as one line, in row order: the join of persons and their phone and
// e-mail entries, read with its own connection.
std::vector<std::string> JoinedFromFile(const std::string& path)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT p.id, p.uid, p.first_name, p.last_name, p.organization, p.note, p.flags, "
                                 "p.modified, e.property, e.identifier, e.label, e.value FROM persons p LEFT JOIN "
                                 "entries e ON e.person = p.id AND e.property IN ('phone', 'email') "
                                 "ORDER BY p.id, e.property, e.position",
                                 -1, &s, nullptr),
              SQLITE_OK);
    std::vector<std::string> lines;
    std::map<std::string, std::string> entries;
    int64_t last = -1;
    auto flush = [&] {
        if (!lines.empty())
            lines.back() += " phones[" + entries["phone"] + "] emails[" + entries["email"] + "]";
        entries.clear();
    };
    while (sqlite3_step(s) == SQLITE_ROW) {
        if (sqlite3_column_int64(s, 0) != last) {
            flush();
            last = sqlite3_column_int64(s, 0);
            lines.push_back(Column(s, 1) + " " + Column(s, 2) + " " + Column(s, 3) + " " + Column(s, 4) + " " +
                            Column(s, 5) + " " + std::to_string(sqlite3_column_int64(s, 6)) + " " +
                            std::to_string(sqlite3_column_double(s, 7)));
        }
        if (sqlite3_column_type(s, 8) != SQLITE_NULL)
            entries[Column(s, 8).substr(1, 5)] += Column(s, 9) + " " + Column(s, 10) + " " + Column(s, 11) + ";";
    }
    flush();
    sqlite3_finalize(s);
    sqlite3_close(db);
    return lines;
}

std::string Quoted(const std::optional<std::string>& text) { return text ? "'" + *text + "'" : "NULL"; }

std::string Entries(const ABMultiValue& list)
{
    std::string text;
    for (const auto& e : list.entries())
        text += "'" + e.identifier + "' '" + e.label + "' '" + e.value + "';";
    return text;
}

// A record as JoinedFromFile writes it (the numbers read here, as a user of the record reads them).
std::string Line(const ABPerson& p)
{
    const ABPerson::Fields& f = p.fields();
    return "'" + p.uniqueId() + "' " + Quoted(f.firstName) + " " + Quoted(f.lastName) + " " + Quoted(f.organization) +
           " " + Quoted(f.note) + " " + std::to_string(f.flags) + " " + std::to_string(f.modified) + " phones[" +
           Entries(f.phones) + "] emails[" + Entries(f.emails) + "]";
}

std::vector<std::string> Lines(const std::vector<ABPersonRef>& people)
{
    std::vector<std::string> lines;
    for (const auto& p : people)
        lines.push_back(Line(*p));
    return lines;
}

// One phone number in place of the person's, and a new first name.
void SetNumberAndName(ABPerson& person, const std::string& number, const std::string& first)
{
    ABMutableMultiValue phones;
    phones.addValue(number, kABPhoneMainLabel);
    person.setValue(phones, kABPhoneProperty);
    person.setValue(first, kABFirstNameProperty);
}

class AddressBookListRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto book = Open();
        ASSERT_TRUE(book);
        // Persons with nothing, with many numbers and e-mails, a company, one removed later.
        for (int i = 0; i < 12; ++i) {
            auto p = ABPerson::make();
            if (i % 4 != 3)
                p->setValue("First " + std::to_string(i), kABFirstNameProperty);
            p->setValue("Last " + std::to_string(i % 5), kABLastNameProperty);
            if (i == 5) {
                p->setValue(std::string("Acme"), kABOrganizationProperty);
                p->setValue(std::string("a note"), kABNoteProperty);
                p->setValue(int64_t(kABShowAsCompany), kABPersonFlags);
            }
            ABMutableMultiValue phones, mails;
            for (int n = 0; n < (i % 3 == 0 ? 0 : i); ++n)
                phones.addValue(std::to_string(1000 * i + n), n % 2 ? kABPhoneHomeLabel : kABPhoneWorkLabel);
            for (int n = 0; n < i % 4; ++n)
                mails.addValue("p" + std::to_string(i) + "." + std::to_string(n) + "@example.org", "label " +
                                                                                                     std::to_string(n));
            if (phones.count() > 0)
                p->setValue(phones, kABPhoneProperty);
            if (mails.count() > 0)
                p->setValue(mails, kABEmailProperty);
            ASSERT_TRUE(book->addRecord(p));
            m_Ids.push_back(p->uniqueId());
        }
        auto team = ABGroup::make();
        team->setValue(std::string("Team"), kABGroupNameProperty);
        ASSERT_TRUE(book->addRecord(team));
        ASSERT_TRUE(book->save());
        team->addMember(std::static_pointer_cast<ABPerson>(book->recordForUniqueId(m_Ids[4])));
        ASSERT_TRUE(book->removeRecord(book->recordForUniqueId(m_Ids[7])));
        ASSERT_TRUE(book->save());
        // Kinds of entries the person does not show are skipped by every read.
        StoreTest::Sqlite3(m_Path, "INSERT INTO entries (person, property, position, identifier, label, value) "
                                   "SELECT id, 'url', 0, 'u1', 'home', 'http://x' FROM persons WHERE uid = '" +
                                       m_Ids[4] + "';");
    }

    std::unique_ptr<ABAddressBook> Open()
    {
        std::string why;
        auto book = ABAddressBook::open(m_Path, ABAddressBook::Access::ReadWrite, &why);
        EXPECT_TRUE(book) << why;
        return book;
    }

    TempFolder m_Dir;
    std::string m_Path = m_Dir / "addressbook.sqlite";
    std::vector<std::string> m_Ids;
};

TEST_F(AddressBookListRead, EveryoneReadsAsTheJoinOfPersonsAndEntries)
{
    const std::vector<std::string> joined = JoinedFromFile(m_Path);
    ASSERT_EQ(joined.size(), 11u);
    {
        auto book = Open();
        EXPECT_EQ(Lines(book->people()), joined);
        // Asked for one property at a time, and again after a second read of everyone.
        auto people = book->people();
        EXPECT_EQ(Multi(*people[4], kABPhoneProperty).count(), 4u);
        EXPECT_EQ(Multi(*people[4], kABEmailProperty).count(), 0u);
        EXPECT_EQ(Lines(book->people()), joined);
        // The other reads see the same persons (and the same objects while they are held).
        std::vector<ABPersonRef> one;
        for (const auto& p : people) {
            auto record = book->recordForUniqueId(p->uniqueId());
            EXPECT_EQ(record.get(), p.get());
        }
        EXPECT_EQ(Lines(book->personsForUniqueIds({m_Ids.begin(), m_Ids.end()})), joined);
    }
    // Read one by one and then as a list: the list's read leaves the numbers already read right.
    auto book = Open();
    std::vector<ABPersonRef> each;
    for (const auto& id : m_Ids)
        if (auto r = book->recordForUniqueId(id))
            each.push_back(std::static_pointer_cast<ABPerson>(r));
    auto people = book->people();
    EXPECT_EQ(people, each);
    EXPECT_EQ(Lines(people), joined);
    // The group's member too.
    ASSERT_EQ(book->groups().size(), 1u);
    ASSERT_EQ(book->groups()[0]->members().size(), 1u);
    EXPECT_EQ(book->groups()[0]->members()[0].get(), people[4].get());
}

TEST_F(AddressBookListRead, WaitingChangesAndRemovalsStayAsTheyAre)
{
    auto book = Open();
    auto edited = std::static_pointer_cast<ABPerson>(book->recordForUniqueId(m_Ids[2]));
    SetNumberAndName(*edited, "777", "Edited");
    ASSERT_TRUE(book->removeRecord(book->recordForUniqueId(m_Ids[5])));
    auto added = ABPerson::make();
    ASSERT_TRUE(book->addRecord(added));

    const std::string editedLine = Line(*edited);
    auto people = book->people();
    std::vector<std::string> expected = JoinedFromFile(m_Path);
    expected.erase(expected.begin() + 5);
    expected[2] = editedLine;
    EXPECT_EQ(Lines(people), expected);
    EXPECT_EQ(people[2].get(), edited.get());
    EXPECT_TRUE(book->hasUnsavedChanges());
}

// Rows read by a reader's book of its own (the store worker's) and taken into the window's: the
// join's lines without a read of the taker's, its records in use and its waiting changes kept, and
// a person taken so is edited and saved as one it read itself.
TEST_F(AddressBookListRead, RowsReadByAnotherBookAreTakenWithTheWaitingChangesKept)
{
    auto book = Open();
    auto held = std::static_pointer_cast<ABPerson>(book->recordForUniqueId(m_Ids[1]));
    auto edited = std::static_pointer_cast<ABPerson>(book->recordForUniqueId(m_Ids[2]));
    SetNumberAndName(*edited, "777", "Edited");
    ASSERT_TRUE(book->removeRecord(book->recordForUniqueId(m_Ids[5])));
    std::vector<ABAddressBook::PersonRow> rows;
    {
        std::string why;
        auto reader = ABAddressBook::open(m_Path, ABAddressBook::Access::ReadOnly, &why);
        ASSERT_TRUE(reader) << why;
        rows = reader->peopleRows();
        EXPECT_EQ(reader->personRows({m_Ids[4], m_Ids[1]}).size(), 2u);
    }
    std::vector<std::string> expected = JoinedFromFile(m_Path);
    ASSERT_EQ(rows.size(), expected.size());
    auto people = book->personsFromRows(rows);
    expected.erase(expected.begin() + 5);
    expected[2] = Line(*edited);
    EXPECT_EQ(Lines(people), expected);
    EXPECT_EQ(people[1].get(), held.get());
    EXPECT_EQ(people[2].get(), edited.get());
    EXPECT_EQ(book->recordForUniqueId(m_Ids[3]).get(), people[3].get());

    people[3]->setValue(std::string("Taken"), kABFirstNameProperty);
    ASSERT_TRUE(book->save());
    auto again = Open();
    EXPECT_EQ(Text(*std::static_pointer_cast<ABPerson>(again->recordForUniqueId(m_Ids[3])), kABFirstNameProperty),
              "Taken");
    EXPECT_EQ(Lines(again->people()), Lines(book->people()));
}

TEST_F(AddressBookListRead, EditsOfAPersonWhoseNumbersWereNotReadKeepThem)
{
    const std::vector<std::string> before = JoinedFromFile(m_Path);
    {
        auto book = Open();
        auto people = book->people();
        // Only a name: the numbers and e-mails go back as they were.
        people[6]->setValue(std::string("Renamed"), kABFirstNameProperty);
        // Only the phones: the e-mails stay.
        ABMutableMultiValue phones;
        phones.addValue("4242", kABPhoneWorkLabel);
        people[9]->setValue(phones, kABPhoneProperty);
        // Only the picture.
        people[10]->setImageData(std::vector<uint8_t>{1, 2, 3});
        ASSERT_TRUE(book->save());
    }
    auto book = Open();
    auto people = book->people();
    EXPECT_EQ(Text(*people[6], kABFirstNameProperty), "Renamed");
    auto entriesOf = [](const std::string& line) { return line.substr(line.find(" phones[")); };
    EXPECT_EQ(entriesOf(Line(*people[6])), entriesOf(before[6]));
    ASSERT_EQ(Multi(*people[9], kABPhoneProperty).count(), 1u);
    EXPECT_EQ(Multi(*people[9], kABPhoneProperty).valueAtIndex(0), "4242");
    const std::string mails = before[9].substr(before[9].find(" emails["));
    EXPECT_EQ(Line(*people[9]).substr(Line(*people[9]).find(" emails[")), mails);
    EXPECT_EQ(entriesOf(Line(*people[10])), entriesOf(before[10]));
    EXPECT_EQ(people[10]->imageData(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(AddressBookListRead, RecordsLeavingTheStoreTakeTheirNumbersAlong)
{
    const std::vector<std::string> before = JoinedFromFile(m_Path);
    ABPersonRef removed, kept, outside;
    {
        auto book = Open();
        auto people = book->people();
        // Removed and saved, then restored: it comes back whole.
        removed = people[8];
        ASSERT_TRUE(book->removeRecord(removed));
        ASSERT_TRUE(book->save());
        EXPECT_EQ(removed->addressBook(), nullptr);
        EXPECT_EQ(Line(*removed), before[8]);
        ASSERT_TRUE(book->addRecord(removed));
        ASSERT_TRUE(book->save());
        // Deleted by another process: the record keeps what it had once it is found gone.
        // (Its numbers read before, as a screen showing it would have.)
        outside = people[1];
        Line(*outside);
        StoreTest::Sqlite3(m_Path, "DELETE FROM entries WHERE person IN (SELECT id FROM persons WHERE uid = '" +
                                       m_Ids[1] + "'); DELETE FROM persons WHERE uid = '" + m_Ids[1] + "';");
        EXPECT_TRUE(book->checkForExternalChanges());
        EXPECT_EQ(outside->addressBook(), nullptr);
        EXPECT_EQ(Line(*outside), before[1]);
        // The book closed while the records are held: they live on in memory, numbers and all.
        kept = people[9];
    }
    EXPECT_EQ(kept->addressBook(), nullptr);
    EXPECT_EQ(Line(*kept), before[9]);
    // The restored person comes last, saved again with a new date; all else is as it was.
    auto book = Open();
    std::vector<std::string> expected = before, found;
    expected.erase(expected.begin() + 1);
    std::rotate(expected.begin() + 7, expected.begin() + 8, expected.end());
    const auto tail = [](const std::string& line) { return line.substr(line.find(" phones[")); };
    for (auto& line : expected)
        line = line.substr(0, line.find(' ')) + tail(line);
    for (const auto& p : book->people())
        found.push_back(Line(*p).substr(0, Line(*p).find(' ')) + tail(Line(*p)));
    EXPECT_EQ(found, expected);
}

TEST_F(AddressBookListRead, AChangeByAnotherProcessReachesPersonsWhoseNumbersWereNotRead)
{
    auto book = Open();
    auto people = book->people();
    auto other = Open();
    auto theirs = std::static_pointer_cast<ABPerson>(other->recordForUniqueId(m_Ids[4]));
    SetNumberAndName(*theirs, "5555", "Theirs");
    ASSERT_TRUE(other->save());

    EXPECT_TRUE(book->checkForExternalChanges());
    EXPECT_EQ(Text(*people[4], kABFirstNameProperty), "Theirs");
    ASSERT_EQ(Multi(*people[4], kABPhoneProperty).count(), 1u);
    EXPECT_EQ(Multi(*people[4], kABPhoneProperty).valueAtIndex(0), "5555");
    EXPECT_EQ(Lines(people), JoinedFromFile(m_Path));
}

} // namespace
