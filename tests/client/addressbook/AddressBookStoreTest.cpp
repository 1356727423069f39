// The address book's records through saves and new opens of the store: persons and groups made,
// changed and deleted, entry identifiers kept through edits, the change lists each save reports,
// and the store's own guard: what is not an address book of this version is never touched.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../../support/StoreTestSupport.h"
#include "AddressBookTestSupport.h"
#include "Client/AddressBook/ABAddressBook.h"
#include "Client/AddressBook/ABLabels.h"

using namespace Client;
using StoreTest::TempFolder;

namespace {

using AddressBookTest::Multi;
using AddressBookTest::Text;

// Runs the address book store through its public calls and reads the result back through a second
// book, the sqlite3 tool or the file's raw bytes. Each store test gets its own folder and path;
// every book made by the fixture's Open() shares that path and appends its reports to one list, so
// a test clears the list before the save it checks. Several books may be open on the path at once,
// and one sees another's edits only after a save. The label tests at the end use no store.
std::string ReadAll(const std::string& path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AddressBookStore : public ::testing::Test {
protected:
    // A failed open is reported with its reason and returned as null, since gtest's ASSERT macros
    // cannot leave a function that returns a value. The observer holds this fixture's address, so
    // a book must not report changes after the fixture is gone.
    std::unique_ptr<ABAddressBook> Open(ABAddressBook::Access access = ABAddressBook::Access::ReadWrite)
    {
        std::string why;
        auto book = ABAddressBook::open(m_Path, access, &why);
        EXPECT_TRUE(book) << why;
        if (book)
            book->addChangeObserver([this](const ABDatabaseChange& c) { m_Changes.push_back(c); });
        return book;
    }

    // Declared before m_Path, which is built from it: members are initialised in the order they
    // are declared.
    TempFolder m_Dir;
    // The fixture makes neither "data" nor "data/orsavel"; a writing open has to make both.
    std::string m_Path = m_Dir / "data/orsavel/addressbook.sqlite";
    // One element for each report, from whichever book on the path made it, in the order they
    // came.
    std::vector<ABDatabaseChange> m_Changes;
};

TEST_F(AddressBookStore, PersonMadeChangedAndDeletedThroughReopens)
{
    // Kept outside the blocks below. Each block closes its book at its end, so the next one has to
    // read everything from the store again.
    std::string uid, workId, homeId, mailId;
    {
        auto book = Open();
        auto ann = ABPerson::make();
        uid = ann->uniqueId();
        // The blanks around the name must survive: the next block expects them back untrimmed.
        ann->setValue(std::string(" Ann "), kABFirstNameProperty);
        ann->setValue(std::string("Lee"), kABLastNameProperty);
        ann->setValue(std::string("Acme"), kABOrganizationProperty);
        ann->setValue(std::string("line one\nline two"), kABNoteProperty);
        ann->setValue(int64_t(kABShowAsCompany), kABPersonFlags);
        ABMutableMultiValue phones;
        // addValue returns the identifier of the new entry. The later blocks compare against it to
        // show that edits and removals leave it alone.
        workId = phones.addValue("+1 (555) 010-1234", kABPhoneWorkLabel);
        homeId = phones.addValue("4001", kABPhoneHomeLabel);
        ann->setValue(phones, kABPhoneProperty);
        ABMutableMultiValue mails;
        mailId = mails.addValue("ann@example.org", "my own label");
        ann->setValue(mails, kABEmailProperty);
        // The zero in front and the 255 at the end show that the picture is kept as bytes with a
        // length; handled as zero-terminated text it would come back empty.
        ann->setImageData(std::vector<uint8_t>{0, 1, 2, 255});
        ASSERT_TRUE(book->addRecord(ann));
        ASSERT_TRUE(book->save());
        ASSERT_EQ(m_Changes.size(), 1u);
        EXPECT_EQ(m_Changes[0].inserted, std::vector<std::string>{uid});
        EXPECT_TRUE(m_Changes[0].updated.empty() && m_Changes[0].deleted.empty() && !m_Changes[0].external);
        EXPECT_FALSE(book->hasUnsavedChanges());
    }
    // Set from the first save and compared after the second, so it has to outlive both books.
    double firstModified = 0;
    {
        auto book = Open();
        auto record = book->recordForUniqueId(uid);
        ASSERT_TRUE(record && record->isPerson());
        auto& ann = static_cast<ABPerson&>(*record);
        EXPECT_EQ(Text(ann, kABFirstNameProperty), " Ann ");
        EXPECT_EQ(Text(ann, kABLastNameProperty), "Lee");
        EXPECT_EQ(Text(ann, kABOrganizationProperty), "Acme");
        EXPECT_EQ(Text(ann, kABNoteProperty), "line one\nline two");
        EXPECT_EQ(std::get<int64_t>(ann.valueForProperty(kABPersonFlags)), kABShowAsCompany);
        firstModified = std::get<ABDate>(ann.valueForProperty(kABModificationDateProperty)).secondsSince1970;
        // Nothing here sets this date, so the store must have. 1.6e9 seconds after 1970 falls in
        // September 2020; a count from 2001 would be about 978 million smaller and fail.
        EXPECT_GT(firstModified, 1.6e9);
        ABMultiValue phones = Multi(ann, kABPhoneProperty);
        ASSERT_EQ(phones.count(), 2u);
        // An Entry lists identifier, label, text, while addValue takes the text first and then the
        // label.
        EXPECT_EQ(phones.entries()[0], (ABMultiValue::Entry{workId, kABPhoneWorkLabel, "+1 (555) 010-1234"}));
        EXPECT_EQ(phones.entries()[1], (ABMultiValue::Entry{homeId, kABPhoneHomeLabel, "4001"}));
        EXPECT_EQ(Multi(ann, kABEmailProperty).entries()[0], (ABMultiValue::Entry{mailId, "my own label", "ann@example.org"}));
        EXPECT_EQ(ann.imageData(), (std::vector<uint8_t>{0, 1, 2, 255}));
        // The same object while it is held.
        EXPECT_EQ(book->recordForUniqueId(uid).get(), record.get());
        EXPECT_EQ(book->people().at(0).get(), record.get());

        // Edits: the first number's text, the second's label, a new third number; no e-mail.
        phones.replaceValueAtIndex(0, "+1 555 010 9999");
        phones.replaceLabelAtIndex(1, kABPhoneMobileLabel);
        std::string newId = phones.addValue("4002", "");
        // An entry added later must not take over an identifier already in use, or a lookup by
        // identifier would find the wrong number.
        EXPECT_NE(newId, workId);
        ann.setValue(phones, kABPhoneProperty);
        ann.removeValueForProperty(kABEmailProperty);
        ann.setValue(std::string("Anna"), kABFirstNameProperty);
        EXPECT_TRUE(book->hasUnsavedChanges());
        // The list still holds the insertion reported by the first block's book; without this the
        // count below would be 2.
        m_Changes.clear();
        ASSERT_TRUE(book->save());
        ASSERT_EQ(m_Changes.size(), 1u);
        // Three values were changed or removed, yet the person is named once.
        EXPECT_EQ(m_Changes[0].updated, std::vector<std::string>{uid});
        EXPECT_TRUE(m_Changes[0].inserted.empty() && m_Changes[0].deleted.empty());
    }
    {
        auto book = Open();
        auto ann = book->recordForUniqueId(uid);
        ASSERT_TRUE(ann);
        EXPECT_EQ(Text(*ann, kABFirstNameProperty), "Anna");
        ABMultiValue phones = Multi(*ann, kABPhoneProperty);
        ASSERT_EQ(phones.count(), 3u);
        EXPECT_EQ(phones.identifierAtIndex(0), workId);
        EXPECT_EQ(phones.valueForIdentifier(workId), "+1 555 010 9999");
        EXPECT_EQ(phones.identifierAtIndex(1), homeId);
        EXPECT_EQ(phones.labelAtIndex(1), kABPhoneMobileLabel);
        EXPECT_EQ(phones.labelAtIndex(2), "");
        // A removed property holds no value at all. Multi() would hide the difference, as it
        // returns an empty list for that too.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(ann->valueForProperty(kABEmailProperty)));
        // The picture was not read before the edit and stays as it was.
        EXPECT_EQ(static_cast<ABPerson&>(*ann).imageData(), (std::vector<uint8_t>{0, 1, 2, 255}));
        // Not strictly later, because both saves may fall on the same reading of the clock.
        EXPECT_GE(std::get<ABDate>(ann->valueForProperty(kABModificationDateProperty)).secondsSince1970, firstModified);

        // Removing an earlier entry keeps the later one's identifier.
        phones.removeValueAndLabelAtIndex(0);
        ann->setValue(phones, kABPhoneProperty);
        ASSERT_TRUE(book->save());
        // A second book reads the saved state while the first stays open. The entries were work,
        // home and the new one; with work gone, home moves from index 1 to 0 and keeps its
        // identifier.
        EXPECT_EQ(Multi(*Open()->recordForUniqueId(uid), kABPhoneProperty).identifierAtIndex(0), homeId);

        m_Changes.clear();
        ASSERT_TRUE(book->removeRecord(ann));
        // A removal shows in the book at once, before the save: the person is found neither by
        // identifier nor in the list.
        EXPECT_EQ(book->recordForUniqueId(uid), nullptr);
        EXPECT_TRUE(book->people().empty());
        ASSERT_TRUE(book->save());
        EXPECT_EQ(m_Changes.back().deleted, std::vector<std::string>{uid});
        // The caller's reference keeps the object alive after its deletion, but it no longer
        // belongs to a book.
        EXPECT_EQ(ann->addressBook(), nullptr);
    }
    auto book = Open();
    EXPECT_EQ(book->recordForUniqueId(uid), nullptr);
    EXPECT_TRUE(book->people().empty());
    // Asked of the file itself: the phone entries must go with their person, and rows left behind
    // would not show through the book.
    EXPECT_EQ(StoreTest::Sqlite3(m_Path, "SELECT count(*) FROM entries;"), "0\n");
}

TEST_F(AddressBookStore, GroupsKeepTheirMembersInOrder)
{
    auto book = Open();
    auto ann = ABPerson::make(), bob = ABPerson::make(), cyd = ABPerson::make();
    ann->setValue(std::string("Ann"), kABFirstNameProperty);
    bob->setValue(std::string("Bob"), kABFirstNameProperty);
    cyd->setValue(std::string("Cyd"), kABFirstNameProperty);
    // Cyd is left out on purpose, so that the group later gets one member still waiting for a save
    // and one already stored.
    for (auto& p : {ann, bob})
        ASSERT_TRUE(book->addRecord(p));
    ASSERT_TRUE(book->save());

    auto team = ABGroup::make();
    team->setValue(std::string("Team"), kABGroupNameProperty);
    EXPECT_FALSE(team->addMember(ann)) << "a group outside the book takes no members";
    ASSERT_TRUE(book->addRecord(team));
    ASSERT_TRUE(book->addRecord(cyd));
    // Cyd goes in before Ann, against both the order of the names and the order of saving, so the
    // order read back below can only be that of joining.
    EXPECT_TRUE(team->addMember(cyd));
    EXPECT_TRUE(team->addMember(ann));
    EXPECT_FALSE(team->addMember(ann)) << "a member once";
    EXPECT_FALSE(team->addMember(ABPerson::make())) << "a person outside the book";
    m_Changes.clear();
    ASSERT_TRUE(book->save());
    ASSERT_EQ(m_Changes.size(), 1u);
    // New records are listed in the order they were added to the book, groups and persons
    // together: the team first, then Cyd.
    EXPECT_EQ(m_Changes[0].inserted, (std::vector<std::string>{team->uniqueId(), cyd->uniqueId()}));

    {
        auto other = Open();
        auto groups = other->groups();
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(Text(*groups[0], kABGroupNameProperty), "Team");
        auto members = groups[0]->members();
        ASSERT_EQ(members.size(), 2u);
        EXPECT_EQ(members[0]->uniqueId(), cyd->uniqueId());
        EXPECT_EQ(members[1]->uniqueId(), ann->uniqueId());
    }
    EXPECT_TRUE(team->removeMember(cyd));
    // Bob is in the book but never joined the team, so there is nothing to remove.
    EXPECT_FALSE(team->removeMember(bob));
    // Ann is still a member here. Deleting her must also end her membership, without a call to
    // removeMember.
    ASSERT_TRUE(book->removeRecord(ann));
    m_Changes.clear();
    ASSERT_TRUE(book->save());
    // The team lost Cyd through removeMember and Ann through her deletion, and is still named
    // once.
    EXPECT_EQ(m_Changes[0].updated, std::vector<std::string>{team->uniqueId()});
    EXPECT_EQ(m_Changes[0].deleted, std::vector<std::string>{ann->uniqueId()});
    {
        auto other = Open();
        auto groups = other->groups();
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_TRUE(groups[0]->members().empty()) << "the deleted person left the group";
        // Three persons less Ann. Cyd left the group but stays in the book.
        EXPECT_EQ(other->people().size(), 2u);
    }
    ASSERT_TRUE(book->removeRecord(team));
    ASSERT_TRUE(book->save());
    EXPECT_TRUE(Open()->groups().empty());
    // The team was already empty when it was deleted, so this also shows that the rows of Cyd and
    // Ann are gone.
    EXPECT_EQ(StoreTest::Sqlite3(m_Path, "SELECT count(*) FROM group_members;"), "0\n");
}

TEST_F(AddressBookStore, OneSaveReportsEveryKindOfChangeOnce)
{
    auto book = Open();
    auto a = ABPerson::make(), b = ABPerson::make();
    book->addRecord(a);
    book->addRecord(b);
    book->save();
    m_Changes.clear();

    // A save with nothing waiting succeeds and calls no observer.
    EXPECT_TRUE(book->save()) << "nothing to save";
    EXPECT_TRUE(m_Changes.empty());

    auto c = ABPerson::make(), d = ABPerson::make(), never = ABPerson::make();
    book->addRecord(c);
    book->addRecord(d);
    book->addRecord(never);
    EXPECT_EQ(book->recordForUniqueId(never->uniqueId()), never) << "waiting records are found";
    // The two are a and b. c, d and never can be found by identifier, but people() lists them only
    // after a save.
    EXPECT_EQ(book->people().size(), 2u) << "but are not yet in the store";
    // Added and removed between two saves, this person must appear in no list of the report. It
    // leaves the book at once, as the next line checks.
    book->removeRecord(never);
    EXPECT_EQ(never->addressBook(), nullptr);
    // Two edits of one record before a single save give one entry under updated.
    a->setValue(std::string("A"), kABFirstNameProperty);
    a->setValue(std::string("A2"), kABLastNameProperty);
    book->removeRecord(b);
    ASSERT_TRUE(book->save());
    ASSERT_EQ(m_Changes.size(), 1u);
    EXPECT_EQ(m_Changes[0].inserted, (std::vector<std::string>{c->uniqueId(), d->uniqueId()}));
    EXPECT_EQ(m_Changes[0].updated, std::vector<std::string>{a->uniqueId()});
    EXPECT_EQ(m_Changes[0].deleted, std::vector<std::string>{b->uniqueId()});

    // A removal taken back before the save is no change of the store.
    book->removeRecord(c);
    // c was stored by the last save, so the removal was still waiting and adding it again cancels
    // it. The save then names c under updated.
    ASSERT_TRUE(book->addRecord(c));
    m_Changes.clear();
    ASSERT_TRUE(book->save());
    EXPECT_EQ(m_Changes[0].updated, std::vector<std::string>{c->uniqueId()});
    // a, c and d: b was deleted, and the fifth person never reached the store.
    EXPECT_EQ(Open()->people().size(), 3u);
}

TEST_F(AddressBookStore, RefusesWhatIsNotItsOwn)
{
    auto book = Open();
    auto a = ABPerson::make();
    ABError error;
    // The value's type must fit the property. A first name takes text, and the reason given for
    // refusing the number says so.
    EXPECT_FALSE(a->setValue(int64_t(3), kABFirstNameProperty, &error));
    EXPECT_NE(error.localizedFailureReason.find("text"), std::string::npos);
    // The type is right here, but callers may not set the modification date.
    EXPECT_FALSE(a->setValue(ABDate{5}, kABModificationDateProperty));
    EXPECT_FALSE(a->setValue(std::string("x"), "birthday"));
    // Phone numbers take a multi-value; a single text is refused even though text suits other
    // properties.
    EXPECT_FALSE(a->setValue(std::string("x"), kABPhoneProperty));
    // Properties belong to a kind of record: a group has no first name.
    EXPECT_FALSE(ABGroup::make()->setValue(std::string("x"), kABFirstNameProperty));
    EXPECT_TRUE(book->addRecord(a));
    EXPECT_FALSE(book->addRecord(a, &error));
    EXPECT_FALSE(book->removeRecord(ABPerson::make()));
    TempFolder otherDir;
    // Opened directly rather than through Open(), as it needs a path of its own; its changes are
    // not recorded either.
    auto other = ABAddressBook::open(otherDir / "ab.sqlite", ABAddressBook::Access::ReadWrite);
    EXPECT_FALSE(other->addRecord(a)) << "a record belongs to one book";
    // The person must be stored before the reader opens, or the reader would have nothing to find.
    ASSERT_TRUE(book->save());

    auto reader = Open(ABAddressBook::Access::ReadOnly);
    auto b = ABPerson::make();
    EXPECT_FALSE(reader->addRecord(b, &error));
    auto seen = reader->recordForUniqueId(a->uniqueId());
    ASSERT_TRUE(seen);
    // The result is not checked, for the refusal that counts is the save's. A third book then
    // confirms that no note was written.
    seen->setValue(std::string("changed"), kABNoteProperty);
    EXPECT_FALSE(reader->save(&error));
    EXPECT_EQ(Text(*Open()->recordForUniqueId(a->uniqueId()), kABNoteProperty), "<none>");
}

TEST_F(AddressBookStore, NewStoreIsPrivateAndWritesAheadOfItsLog)
{
    auto book = Open();
    book->addRecord(ABPerson::make());
    // The book stays open during the checks below: SQLite normally removes the "-wal" and "-shm"
    // files when the last connection closes.
    ASSERT_TRUE(book->save());
    EXPECT_EQ(StoreTest::ModeOf(m_Dir / "data/orsavel"), 0700u);
    EXPECT_EQ(StoreTest::ModeOf(m_Dir / "data"), 0700u);
    // The empty suffix stands for the database file itself. The log holds the same records as the
    // database, so it needs the same mode.
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(StoreTest::ModeOf(m_Path + suffix), 0600u) << suffix;
    // The write-ahead mode is recorded in the database file, so the separate sqlite3 tool sees it
    // as well.
    EXPECT_EQ(StoreTest::Sqlite3(m_Path, "PRAGMA journal_mode;"), "wal\n");
}

TEST_F(AddressBookStore, LeavesAStoreOfAnotherKindUntouched)
{
    // The last two cases carry the right application id. One fails on its user_version of 2; the
    // other has no tables and a user_version left at SQLite's default of 0, so the id alone must
    // not be enough.
    struct Case {
        const char* what;
        std::string sql; // made with sqlite3; empty for a file of plain text
    } cases[] = {
        {"plain text", ""},
        {"another program's tables", "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('Ann');"},
        {"a later version of ours",
         "CREATE TABLE persons (id INTEGER); PRAGMA application_id = " + std::to_string(ABAddressBook::kApplicationId) +
             "; PRAGMA user_version = 2;"},
        {"our mark on an unknown layout", "PRAGMA application_id = " + std::to_string(ABAddressBook::kApplicationId) + ";"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        std::string path = dir / "addressbook.sqlite";
        if (c.sql.empty())
            std::ofstream(path) << "name;number\nAnn;4001\n";
        else
            StoreTest::Sqlite3(path, c.sql);
        // Taken once the file is complete; both opens below are measured against these bytes.
        std::string before = ReadAll(path);
        // Access to write is tried as well as access to read, since an open for writing could set
        // up tables or change the journal mode before noticing whose file it is.
        for (auto access : {ABAddressBook::Access::ReadWrite, ABAddressBook::Access::ReadOnly}) {
            std::string why;
            EXPECT_EQ(ABAddressBook::open(path, access, &why), nullptr) << c.what;
            EXPECT_FALSE(why.empty()) << c.what;
        }
        EXPECT_EQ(ReadAll(path), before) << c.what;
        // Comparing the main file alone would miss changes that went into a log beside it.
        EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << c.what;
    }

    // An empty file (a start cut off while making the store) is made into one.
    TempFolder dir;
    std::ofstream(dir / "addressbook.sqlite").close();
    EXPECT_EQ(ABAddressBook::open(dir / "addressbook.sqlite", ABAddressBook::Access::ReadOnly), nullptr);
    auto made = ABAddressBook::open(dir / "addressbook.sqlite", ABAddressBook::Access::ReadWrite);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->people().empty());
    // A reader finds no store where there is none, and makes none.
    EXPECT_EQ(ABAddressBook::open(dir / "missing.sqlite", ABAddressBook::Access::ReadOnly), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite"));
}

TEST_F(AddressBookStore, RecordsOutliveTheirBookAndPersonsLiveInMemory)
{
    auto mem = ABPerson::make();
    mem->setValue(std::string("Dee"), kABFirstNameProperty);
    ABMutableMultiValue phones;
    phones.addValue("4005", kABPhoneMainLabel);
    mem->setValue(phones, kABPhoneProperty);
    EXPECT_EQ(mem->addressBook(), nullptr);
    EXPECT_EQ(Text(*mem, kABFirstNameProperty), "Dee");
    EXPECT_EQ(Multi(*mem, kABPhoneProperty).valueAtIndex(0), "4005");
    // An index past the end gives no value rather than an error.
    EXPECT_EQ(Multi(*mem, kABPhoneProperty).valueAtIndex(1), std::nullopt);
    EXPECT_EQ(mem->imageData(), std::nullopt);
    EXPECT_NE(ABPerson::make()->uniqueId(), mem->uniqueId());

    // Declared outside the block so that the record outlives the book it came from.
    ABRecordRef kept;
    {
        auto book = Open();
        book->addRecord(mem);
        book->save();
        kept = book->people().at(0);
    }
    // The closing book must clear the record's link to it, or this would return a pointer to a
    // destroyed object.
    EXPECT_EQ(kept->addressBook(), nullptr);
    EXPECT_EQ(Text(*kept, kABFirstNameProperty), "Dee");
    // Without a book the record goes on as one living in memory: its values can be read and still
    // be changed.
    EXPECT_TRUE(kept->setValue(std::string("Dee Dee"), kABFirstNameProperty));
}

TEST(ABLabels, KnownLabelsHaveTextsInEachLanguageOthersShowAsThemselves)
{
    // The last two rows are not in the table: a label of the user's own and an empty one come back
    // unchanged in every language.
    struct Case {
        std::string label, english, german;
    } cases[] = {
        {kABPhoneMobileLabel, "mobile", "Mobil"},  {kABPhoneWorkLabel, "work", "Arbeit"},
        {kABPhoneHomeFAXLabel, "home fax", "Fax privat"}, {kABPhoneWorkFAXLabel, "work fax", "Fax Arbeit"},
        {kABEmailHomeLabel, "home", "Privat"},    {kABOtherLabel, "other", "Andere"},
        {kABPhonePagerLabel, "pager", "Pager"},   {kABPhoneMainLabel, "main", "Hauptnummer"},
        {"Ferienhaus", "Ferienhaus", "Ferienhaus"}, {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ABLabels::localizedLabel(c.label, "en"), c.english);
        EXPECT_EQ(ABLabels::localizedLabel(c.label, "de"), c.german);
        // A language without texts of its own falls back to English.
        EXPECT_EQ(ABLabels::localizedLabel(c.label, "fr"), c.english);
    }
}

// The editor's menus: ten phone positions and the e-mail labels, every one a label of the table,
// and each menu text leads back to its label in its language.
TEST(ABLabels, MenuLabelsRoundTripThroughTheirTexts)
{
    ASSERT_EQ(ABLabels::phoneMenuLabels().size(), ABLabels::kStandardPhoneLabelCount);
    for (const std::string& language : {"en", "de"})
        for (const auto* menu : {&ABLabels::phoneMenuLabels(), &ABLabels::emailMenuLabels()})
            for (const std::string& label : *menu) {
                const std::string text = ABLabels::localizedLabel(label, language);
                // localizedLabel returns an unknown label as it stands, so a different text proves
                // that the label is in the table.
                EXPECT_NE(text, label) << label << " has a text of its own";
                // The lookup is not told which menu a text came from. Two menu labels with the
                // same text in one language must therefore be the same label, or one of them would
                // not lead back to itself.
                EXPECT_EQ(ABLabels::labelForLocalizedText(text, language), label) << language << " " << text;
            }
    // A text that matches no label becomes the label itself, which is how a label typed by the
    // user is kept.
    EXPECT_EQ(ABLabels::labelForLocalizedText("Ferienhaus", "de"), "Ferienhaus");
    EXPECT_EQ(ABLabels::labelForLocalizedText("Arbeit", "en"), "Arbeit") << "texts of another language are the user's";
}

} // namespace
