// The refresh of the cache from the contact source and its events, the echo window of our own
// changes on a virtual clock, and the login, logout and feature-set handling that clear the cache.

#include "ContactTestSupport.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"
#include "message/catalogue/Signal.h"
#include "message/signal/SignalMessages.h"

namespace {

using namespace ContactTest;

// Most tests here call the manager directly on the test's own thread, so a refresh has finished
// when UpdateContacts returns and the events can be checked at once.
// OwnChangeIsEchoedOnceWithinFiveSeconds is the exception: it starts the manager and has to wait.
// Recorded events pile up until ClearEvents, so a test with several phases clears them before each
// phase whose events it counts.
class ContactRefresh : public ContactFixture {
protected:
    void SetUp() override
    {
        ContactFixture::SetUp();
        // The name counts as well as the pointer: cached entries belong to it, so a test that
        // edits the cache by hand must pass the same "rdx".
        manager->SetDataSource(&source, Utils::CStringW(L"rdx"));
    }
    // Ids and URIs run from firstId, but the phone numbers run from the loop index. With the
    // default firstId, contact 1 has number "1000" and contact 3 has "1002", so a test that
    // rebuilds a contact must use its id minus one for the number.
    void PutContacts(int count, int firstId = 1)
    {
        for (int i = 0; i < count; ++i)
            source.Put(MakeContact("u" + std::to_string(firstId + i) + "@x", "Last", "First", {"100" + std::to_string(i)},
                                   firstId + i));
    }
    // A registered value of false is a logout. Both names default to empty, so a plain Login(true)
    // carries no change of user; a test of that change passes the new name first and the previous
    // one second.
    void Login(bool registered, const char* user = "", const char* previous = "")
    {
        Msg::CLoginStatusEvent login;
        login.registered = registered;
        login.userName = Wide(user);
        login.prevUserName = Wide(previous);
        manager->OnMessageReceived(&login);
    }
    // Gives one size per event in the order sent, so the way a download was split stays visible,
    // which a plain total would hide.
    std::vector<size_t> AddedBatches()
    {
        std::vector<size_t> sizes;
        for (const auto& event : Events<Msg::CContactsAddedEvent>())
            sizes.push_back(event.contacts.GetSize());
        return sizes;
    }
    // An empty result means that no download end was announced, which is a different outcome from
    // {0}, an end with success.
    std::vector<int> Ended()
    {
        std::vector<int> codes;
        for (const auto& event : Events<Msg::CRemoteDataDownloadEndedEvent>())
            codes.push_back(event.statusCode);
        return codes;
    }
    std::vector<bool> Management()
    {
        std::vector<bool> flags;
        for (const auto& event : Events<Msg::CContactManagementEvent>())
            flags.push_back(event.isEnabled);
        return flags;
    }
};

TEST_F(ContactRefresh, TwelveNewContactsArriveInBatchesOfFive)
{
    // Twelve is not a multiple of five, so the last batch has to be a partial one: 5 + 5 + 2.
    PutContacts(12);
    source.rules.maxContacts = 200;
    manager->UpdateContacts();
    const auto lists = Events<Msg::CContactListUpdatedEvent>();
    // The list event carries all twelve ids in one piece; only the added events are split into
    // batches.
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Ids(lists[0].addedContacts), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(AddedBatches(), (std::vector<size_t>{5, 5, 2}));
    EXPECT_EQ(Events<Msg::CRemoteDataDownloadStartedEvent>().size(), 1u);
    EXPECT_EQ(Ended(), std::vector<int>{0});
    EXPECT_EQ(Management(), std::vector<bool>{true});
    const auto rules = Events<Msg::CContactDataRulesUpdatedEvent>();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].rules.maxContacts, 200);

    // The same download again: nothing changed, only the download and management events.
    ClearEvents();
    // The rules are still those of the first download, maxContacts 200 included, so even the rules
    // event must stay away this time.
    manager->UpdateContacts();
    EXPECT_TRUE(Events<Msg::CContactListUpdatedEvent>().empty());
    EXPECT_TRUE(Events<Msg::CContactsAddedEvent>().empty());
    EXPECT_TRUE(Events<Msg::CContactsUpdatedEvent>().empty());
    EXPECT_TRUE(Events<Msg::CContactDataRulesUpdatedEvent>().empty());
    EXPECT_EQ(Ended(), std::vector<int>{0});
    EXPECT_EQ(Management(), std::vector<bool>{true});
    EXPECT_EQ(manager->GetNumContacts(), 12);
}

TEST_F(ContactRefresh, ChangedContactKeepsItsLocalPathsAndRemovedOnesGo)
{
    PutContacts(3);
    manager->UpdateContacts();
    // Local image and ring tone on cache entries 1 and 2.
    for (int sourceId : {1, 2}) {
        // Repeats the names and the number that PutContacts gave this contact, "1000" for id 1 and
        // "1001" for id 2. Entry 2 then differs from the source in its two paths alone, and the
        // refresh below must not report it as updated.
        Msg::CContact local = MakeContact("u" + std::to_string(sourceId) + "@x", "Last", "First",
                                          {"100" + std::to_string(sourceId - 1)}, sourceId);
        local.imageFilePath = L"/home/user/.local/share/img.png";
        local.ringToneFilePath = L"/home/user/.local/share/ring.wav";
        int cacheId = 0;
        manager->UpdateCachedContact(Utils::CStringW(L"rdx"), local, cacheId);
    }
    Msg::CContact changed = MakeContact("u1@x", "Changed", "First", {"1000"}, 1);
    source.Put(changed);
    // A removal at the source is played by taking a copy of the store, emptying it and putting
    // back everything but contact 3. The copy has to be taken before ClearStore.
    std::vector<Msg::CContact> store = source.Store();
    source.ClearStore();
    for (const Msg::CContact& contact : store)
        if (contact.id != 3)
            source.Put(contact);
    // Drops the events of the first download and of the local edits, so the counts below belong to
    // the next refresh alone.
    ClearEvents();

    manager->UpdateContacts();
    const auto lists = Events<Msg::CContactListUpdatedEvent>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Ids(lists[0].deletedContacts), std::vector<int>{3});
    EXPECT_EQ(Ids(lists[0].updatedContacts), std::vector<int>{1});
    EXPECT_TRUE(Ids(lists[0].addedContacts).empty());
    const auto updated = Events<Msg::CContactsUpdatedEvent>();
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].contacts[0].id, 1);
    Msg::CContact stored;
    stored.id = 1;
    ASSERT_EQ(manager->GetContact(stored, false), eRC_SUCCESS);
    EXPECT_EQ(Narrow(stored.lastName), "Changed");
    // The changed contact from the source has no paths, so finding them here shows that the
    // refresh takes over the new name without wiping what was set locally.
    EXPECT_EQ(Narrow(stored.imageFilePath), "/home/user/.local/share/img.png");
    EXPECT_EQ(Narrow(stored.ringToneFilePath), "/home/user/.local/share/ring.wav");
}

TEST_F(ContactRefresh, AnotherSourceNameReplacesEveryEntry)
{
    PutContacts(2);
    manager->UpdateContacts();
    CFakeContactSource local;
    // Same URI, number and id as the first contact of the old source. It must still count as a new
    // entry, because entries are not matched across source names.
    local.Put(MakeContact("u1@x", "Last", "First", {"1000"}, 1));
    manager->SetDataSource(&local, Utils::CStringW(L"LocalData"));
    // Changing the source also moves the manager's observer from the old one to the new one, so
    // reports of the old source no longer reach it.
    EXPECT_EQ(source.ObserverCount(), 0);
    EXPECT_EQ(local.ObserverCount(), 1);
    ClearEvents();
    manager->UpdateContacts();
    const auto lists = Events<Msg::CContactListUpdatedEvent>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Ids(lists[0].deletedContacts), (std::vector<int>{1, 2}));
    // Replacing the entries does not restart the cache ids: 1 and 2 are deleted and the new entry
    // gets 3.
    EXPECT_EQ(Ids(lists[0].addedContacts), std::vector<int>{3});
    // The local source dies at the end of this body, before TearDown runs, so the manager has to
    // be pointed back at the fixture's source first.
    manager->SetDataSource(&source, Utils::CStringW(L"rdx"));
}

TEST_F(ContactRefresh, FailedDownloadsClearTheCacheUnlessTheCacheTimerRuns)
{
    PutContacts(2);
    manager->UpdateContacts();
    // The rows run in order on one manager and build on each other. The first keeps both contacts
    // because the timer runs, the second clears those two, and the third starts from the empty
    // cache. An unsupported download still leaves management enabled, while a plain failure
    // disables it.
    struct {
        int code;
        bool timerRunning;
        int contactsAfter;
        std::vector<int> ended;
        std::vector<bool> management;
    } const cases[] = {
        {eRC_REMOTE_FUNCTION_NOT_SUPPORTED, true, 2, {}, {}},
        {eRC_REMOTE_FUNCTION_NOT_SUPPORTED, false, 0, {5005}, {true}},
        {eRC_FAILED, false, 0, {1}, {false}},
    };
    for (const auto& c : cases) {
        ClearEvents();
        source.downloadResult = c.code;
        // Must be set before the refresh, whose treatment of a failed download depends on it.
        manager->OnRDXTimerRunning(c.timerRunning);
        manager->UpdateContacts();
        EXPECT_EQ(manager->GetNumContacts(), c.contactsAfter) << c.code;
        EXPECT_EQ(Ended(), c.ended) << c.code;
        EXPECT_EQ(Management(), c.management) << c.code;
    }
}

TEST_F(ContactRefresh, ClearingAnEmptyCacheSendsNothing)
{
    manager->ClearCache();
    EXPECT_TRUE(Events<Msg::CContactListUpdatedEvent>().empty());
}

TEST_F(ContactRefresh, OwnChangeIsEchoedOnceWithinFiveSeconds)
{
    // Virtual time in seconds. The started manager may read it from another thread while the test
    // moves it, hence the lock around both.
    long long now = 1000;
    std::mutex clockLock;
    manager->SetClock([&] {
        std::lock_guard<std::mutex> guard(clockLock);
        return now;
    });
    auto setNow = [&](long long value) {
        std::lock_guard<std::mutex> guard(clockLock);
        now = value;
    };
    // Keeps the fake from reporting changes by itself, so the reports are those the loop below
    // sends at chosen times.
    source.reportChanges = false;
    Login(true);
    // The download caused by the login has to be over before the reports start, or it would be
    // counted as the answer to one of them. The wait gives it at most 250 times 20 ms, that is 5
    // seconds.
    manager->Initialize();
    // The refresh that the login asked for.
    for (int i = 0; i < 250 && source.downloads < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(source.downloads.load(), 1);
    const int afterLogin = 1;

    // The contact is added at 1000. The report at 1003 falls inside the window and is taken as the
    // echo of that change, which uses the echo up. The one at 1004 is still within five seconds
    // but already refreshes, and so does 1020, far outside.
    struct {
        long long at;
        bool refresh;
    } const reports[] = {{1003, false}, {1004, true}, {1020, true}};
    Msg::CContact contact = MakeContact("a@x");
    ASSERT_EQ(manager->AddContact(contact), eRC_SUCCESS);
    int expected = afterLogin;
    for (const auto& report : reports) {
        setNow(report.at);
        source.ReportChange();
        if (report.refresh) {
            ++expected;
            for (int i = 0; i < 250 && source.downloads < expected; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            // A download that must not happen cannot be waited for, so the test leaves 400 ms in
            // which a wrong one would show up.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        EXPECT_EQ(source.downloads.load(), expected) << report.at;
    }
    // Stops the manager while now and clockLock still exist, since its clock function holds
    // references to both.
    manager->Terminate();
}

TEST_F(ContactRefresh, LoginLogoutAndUserChangeClearTheCacheOnce)
{
    PutContacts(3);
    Login(true);
    // The login just marks the refresh as due; the manager is not started here, so the test runs
    // it by hand.
    EXPECT_TRUE(manager->IsUpdateNeeded());
    manager->UpdateContacts();
    ASSERT_EQ(manager->GetNumContacts(), 3);

    // The download of the contact list grants changes; logging out withdraws them and clears.
    Msg::CRemoteDataDownloadEndedEvent ended;
    ended.type = L"ContactsList";
    ended.statusCode = 0;
    manager->OnMessageReceived(&ended);
    EXPECT_TRUE(manager->IsModifyAllowed());
    ClearEvents();
    Login(false);
    EXPECT_FALSE(manager->IsModifyAllowed());
    EXPECT_EQ(manager->GetNumContacts(), 0);
    auto lists = Events<Msg::CContactListUpdatedEvent>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Ids(lists[0].deletedContacts), (std::vector<int>{1, 2, 3}));

    // Cache ids start again at 1.
    Login(true);
    manager->UpdateContacts();
    Msg::CContact first;
    first.id = 1;
    EXPECT_EQ(manager->GetContact(first, false), eRC_SUCCESS);

    // Another user while the primary controller is inactive: the next feature set outside the
    // maker's environment deletes everything, once.
    Msg::CSignalingServiceStatusEvent status;
    status.primary = false;
    manager->OnMessageReceived(&status);
    // The change of user alone deletes nothing. It is remembered until a feature set arrives, and
    // the three contacts are still cached at that point.
    Login(true, "sip:bob@example.com", "sip:alice@example.com");
    ClearEvents();
    Msg::CFeatureSetDiscovered outside(0, false);
    manager->ProcessFeatureSetDiscoveredEvent(&outside);
    // The first event has used up the remembered user change, so this repeat must not delete
    // again.
    manager->ProcessFeatureSetDiscoveredEvent(&outside);
    EXPECT_EQ(source.deleteAlls.load(), 1);
    EXPECT_EQ(manager->GetNumContacts(), 0);
    lists = Events<Msg::CContactListUpdatedEvent>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Ids(lists[0].deletedContacts).size(), 3u);

    // The maker's environment remembers itself and forgets a user change.
    Login(true, "sip:carl@example.com", "sip:bob@example.com");
    Msg::CFeatureSetDiscovered maker(0, true);
    manager->ProcessFeatureSetDiscoveredEvent(&maker);
    // Without the maker's event just before, this one would delete for the change from bob to
    // carl; the count staying at 1 shows that the change was dropped.
    manager->ProcessFeatureSetDiscoveredEvent(&outside);
    EXPECT_EQ(source.deleteAlls.load(), 1);
    bool previously = false;
    Config::CConfigurationManager::Instance()->GetParameter(Config::ePreviouslyInZTF, previously, true);
    EXPECT_TRUE(previously);
}

TEST_F(ContactRefresh, AnonymousOrPrimaryUserChangeDeletesNothing)
{
    PutContacts(1);
    Login(true);
    manager->UpdateContacts();
    Msg::CFeatureSetDiscovered outside(0, false);
    // The primary controller is active until told otherwise.
    Login(true, "sip:bob@example.com", "sip:alice@example.com");
    // A real change of user, from alice to bob, but with the primary controller active, so nothing
    // is deleted. The second half turns this round: the controller is inactive, but the new user
    // is anonymous.
    manager->ProcessFeatureSetDiscoveredEvent(&outside);
    Msg::CSignalingServiceStatusEvent status;
    status.primary = false;
    manager->OnMessageReceived(&status);
    Login(true, "sip:anonymous@example.com", "sip:bob@example.com");
    manager->ProcessFeatureSetDiscoveredEvent(&outside);
    EXPECT_EQ(source.deleteAlls.load(), 0);
    EXPECT_EQ(manager->GetNumContacts(), 1);
}

TEST_F(ContactRefresh, LoginStatusWhileTheCacheTimerRunsStopsIt)
{
    manager->OnRDXTimerRunning(true);
    // Even a logout status stops the timer; it does not take a successful login.
    Login(false);
    const auto timers = Events<Msg::CRDXCacheTimerEvent>();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_FALSE(timers[0].enableSoftkey);
    EXPECT_EQ(timers[0].timerState, Msg::eTIMER_STATE_STOPPED);
}

} // namespace

namespace {

// Duplicates and empty URIs are passed on as given, so it is the manager that has to sort them
// out.
Msg::CWatchedContactsEvent Watched(std::initializer_list<const char*> uris)
{
    Msg::CWatchedContactsEvent event;
    for (const char* uri : uris)
        event.contacts.Add(ContactTest::MakeContact(uri, "Book"));
    return event;
}

// The address book's people are watched: buddies in the cache under their own source, each URI
// once, kept through the source's download and a cleared cache, replaced by the next list (an
// unchanged one sends nothing), and never handed to the source.
TEST_F(ContactRefresh, WatchedContactsAreBuddiesOfTheRunOnly)
{
    PutContacts(2);
    manager->UpdateContacts();
    ClearEvents();
    const int sourceCalls = source.calls.load();
    // Of the four URIs the repeated one and the empty one are dropped. The two left get the cache
    // ids 3 and 4, after the source's 1 and 2.
    auto watched = Watched({"sip:bob@x", "sip:bob@x", "", "sip:dana@x"});
    manager->OnMessageReceived(&watched);
    auto lists = Events<Msg::CContactListUpdatedEvent>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Ids(lists[0].addedContacts), (std::vector<int>{3, 4}));
    Utils::CArray<Msg::CContact> all;
    ASSERT_EQ(manager->GetContacts(all, 0, -1), eRC_SUCCESS);
    ASSERT_EQ(all.GetSize(), 4u);
    EXPECT_EQ(Narrow(all[2].URI), "sip:bob@x");
    EXPECT_TRUE(all[2].isBuddy);
    ASSERT_EQ(all[2].properties.GetSize(), 1u);
    EXPECT_EQ(Narrow(all[2].properties[0].name), "watched");
    EXPECT_EQ(manager->GetTrackedContactCount(), 2);
    ClearEvents();

    manager->OnMessageReceived(&watched);
    EXPECT_TRUE(Events<Msg::CContactListUpdatedEvent>().empty());

    // The next download brings three source contacts, none of them watched. The total of 3 + 2 = 5
    // shows that the watched ones are not deleted for being absent from it.
    source.Put(MakeContact("u9@x", "Last", "First", {}, 9));
    manager->UpdateContacts();
    ASSERT_EQ(manager->GetContacts(all, 0, -1), eRC_SUCCESS);
    EXPECT_EQ(all.GetSize(), 5u);
    manager->ClearCache();
    ASSERT_EQ(manager->GetContacts(all, 0, -1), eRC_SUCCESS);
    ASSERT_EQ(all.GetSize(), 2u);
    EXPECT_EQ(Narrow(all[1].URI), "sip:dana@x");
    ClearEvents();

    auto fewer = Watched({"sip:dana@x"});
    const int callsBefore = source.calls.load();
    manager->OnMessageReceived(&fewer);
    lists = Events<Msg::CContactListUpdatedEvent>();
    ASSERT_EQ(lists.size(), 1u);
    // The list is replaced as a whole and not compared entry by entry: both old entries go and
    // dana is added anew, although she was in the old list too.
    EXPECT_EQ(lists[0].deletedContacts.GetSize(), 2u);
    EXPECT_EQ(lists[0].addedContacts.GetSize(), 1u);
    // Nothing of the watched ones went to the source.
    EXPECT_EQ(source.calls.load(), callsBefore);
    EXPECT_GT(callsBefore, sourceCalls); // the download in between did ask it
}

// Watched before the first download, as when the address book is read before the line is up: the
// source's contacts, whose ids are 1 and 2 as the watched ones' are, are added beside them, and
// the next download finds each in its own place.
TEST_F(ContactRefresh, WatchedContactsKeepTheirPlaceWhenTheSourceDownloadsSameIds)
{
    auto watched = Watched({"sip:bob@x", "sip:dana@x"});
    manager->OnMessageReceived(&watched);
    PutContacts(2);
    // The first round adds the source's contacts and the second finds them again. Matching by id
    // alone would overwrite bob and dana, or mix up the entries on the repeat.
    for (int round = 0; round < 2; ++round) {
        manager->UpdateContacts();
        Utils::CArray<Msg::CContact> all;
        ASSERT_EQ(manager->GetContacts(all, 0, -1), eRC_SUCCESS);
        std::vector<std::string> uris;
        for (unsigned int i = 0; i < all.GetSize(); ++i)
            uris.push_back(Narrow(all[i].URI));
        EXPECT_EQ(uris, (std::vector<std::string>{"sip:bob@x", "sip:dana@x", "u1@x", "u2@x"})) << "round " << round;
    }
}

} // namespace
