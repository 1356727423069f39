// Address book changes as the screens hear them: a save's lists reach each interactor's delegate
// as one call per record, kind by kind; another process's change, found by the relay's poll on
// the run loop, reaches it as one restore.

#include <gtest/gtest.h>

#include "ContactsTestSupport.h"
#include "Client/Contacts/ContactsInteractor.h"

using namespace Client;

namespace {

struct Heard : ContactsDelegate {
    std::vector<std::string> calls;
    void contactsDatabaseRestored() override { calls.push_back("restored"); }
    void contactAdded(const std::string& id) override { calls.push_back("added " + id); }
    void contactRemoved(const std::string& id) override { calls.push_back("removed " + id); }
    void contactUpdated(const std::string& id) override { calls.push_back("updated " + id); }
};

TEST(ContactsInteractor, UserInformationBecomesOneCallPerRecord)
{
    NotificationCenter center;
    ContactsInteractor interactor(center);
    Heard heard;
    struct Case {
        const char* name;
        UserInfo info;
        std::vector<std::string> calls;
    } cases[] = {
        {kABDatabaseChangedNotification, {}, {"restored"}},
        {kABDatabaseChangedExternallyNotification, {}, {"restored"}},
        {kABDatabaseChangedNotification,
         {{kABInsertedRecords, std::vector<std::string>{"a", "b"}}, {kABDeletedRecords, std::vector<std::string>{"c"}}},
         {"added a", "added b", "removed c"}},
        {kABDatabaseChangedNotification,
         {{kABUpdatedRecords, std::vector<std::string>{"u"}}, {kABInsertedRecords, std::vector<std::string>{"i"}},
          {kABDeletedRecords, std::vector<std::string>{"d"}}},
         {"added i", "removed d", "updated u"}},
        {kABDatabaseChangedNotification, {{kABUpdatedRecords, std::vector<std::string>{}}}, {}},
    };
    interactor.setDelegate(&heard);
    for (const auto& c : cases) {
        heard.calls.clear();
        center.post(c.name, {}, c.info);
        EXPECT_EQ(heard.calls, c.calls);
    }
    interactor.setDelegate(nullptr);
    center.post(kABDatabaseChangedNotification);
    {
        ContactsInteractor gone(center);
        gone.setDelegate(&heard);
    }
    heard.calls.clear();
    center.post(kABDatabaseChangedNotification);
    EXPECT_TRUE(heard.calls.empty()) << "an interactor that has gone stops listening";
}

TEST(AddressBookChangeRelay, SavesCarryTheirListsOtherProcessesARestore)
{
    ContactsTest::Surroundings s;
    ContactsInteractor interactor(s.center());
    Heard heard;
    interactor.setDelegate(&heard);
    auto ann = s.Person("Ann");
    auto bob = s.Person("Bob");
    EXPECT_EQ(heard.calls, (std::vector<std::string>{"added " + ann->uniqueId(), "added " + bob->uniqueId()}));

    heard.calls.clear();
    ann->setValue(std::string("Anne"), kABFirstNameProperty);
    s.book->removeRecord(bob);
    s.book->save();
    EXPECT_EQ(heard.calls, (std::vector<std::string>{"removed " + bob->uniqueId(), "updated " + ann->uniqueId()}));

    // The relay looks every second; nothing is heard while nothing changed.
    heard.calls.clear();
    EXPECT_FALSE(s.loop.runUntil([&] { return !heard.calls.empty(); }, 3.0));
    StoreTest::Sqlite3(s.bookPath, "UPDATE persons SET note = 'from elsewhere';");
    EXPECT_TRUE(s.loop.runUntil([&] { return !heard.calls.empty(); }, 1.5));
    EXPECT_EQ(heard.calls, std::vector<std::string>{"restored"});
}

} // namespace
