// Changes passed on to the contact source: their results (0, 71, failures, no source), the cache
// and the events in order, cache ids, favouring, and sources that call back during the call.

#include <future>

#include "ContactTestSupport.h"
#include "message/catalogue/Calls.h"

namespace {

using namespace ContactTest;

// Every test here starts with the fake source attached, so a change made through manager goes to
// source first and its result decides what happens to the cache and the events. Tests steer that
// by setting source.result before the call.
class ContactChanges : public ContactFixture {
protected:
    // The base SetUp has to come first, because the next statement already works with manager.
    void SetUp() override
    {
        ContactFixture::SetUp();
        manager->SetDataSource(&source, Utils::CStringW(L"LocalData"));
    }
};

// Turns messages into one short string, so that a single comparison checks kinds, ids and order
// together. A list event that adds contact 1, followed by its added event, gives "L(a1) A(1) ".
// Messages of other types leave no trace. Ids are joined without a separator, so A(12) could be
// contact 12 or contacts 1 and 2. Each entry ends with a space, which is why the expected strings
// do too.
std::string Describe(const std::vector<std::unique_ptr<Msg::CBaseMessage>>& messages)
{
    std::string out;
    for (const auto& message : messages) {
        if (auto* list = dynamic_cast<const Msg::CContactListUpdatedEvent*>(message.get())) {
            out += "L(";
            for (int id : Ids(list->addedContacts))
                out += "a" + std::to_string(id);
            for (int id : Ids(list->updatedContacts))
                out += "u" + std::to_string(id);
            for (int id : Ids(list->deletedContacts))
                out += "d" + std::to_string(id);
            out += ") ";
        } else if (auto* added = dynamic_cast<const Msg::CContactsAddedEvent*>(message.get())) {
            out += "A(";
            for (unsigned int i = 0; i < added->contacts.GetSize(); ++i)
                out += std::to_string(added->contacts[i].id);
            out += ") ";
        } else if (auto* updated = dynamic_cast<const Msg::CContactsUpdatedEvent*>(message.get())) {
            out += "U(";
            for (unsigned int i = 0; i < updated->contacts.GetSize(); ++i)
                out += std::to_string(updated->contacts[i].id);
            out += ") ";
        }
    }
    return out;
}

// The contact events seen so far, described in order.
std::string EventTrace(ContactFixture&, RuntimeTest::CBusCollector& events)
{
    std::string out;
    // The predicate serves to reach the collected messages and accepts at its first call, so
    // nothing is waited for here. Events still under way would be missing from the trace, which is
    // why the callers run Drain() first.
    events.WaitUntil([&](const auto& messages) {
        out = Describe(messages);
        return true;
    });
    return out;
}

TEST_F(ContactChanges, AddUpdateDeleteSendTheirEventsInOrder)
{
    // Follows the id the cache should give out next: 1 in the first round and 2 in the second,
    // although contact 1 is deleted by then.
    int cacheId = 0;
    // Both codes count as done: the manager returns the source's code unchanged, applies the
    // change to the cache and sends the events.
    for (int code : {0, 71}) {
        source.result = code;
        Msg::CContact contact = MakeContact("ann@x", "Ames", "Ann", {"2001"});
        ASSERT_EQ(manager->AddContact(contact), code);
        ++cacheId;
        // The cache id in the last argument ties this change to the entry added above. Without it
        // the update would not name a cached contact.
        Msg::CContact change = MakeContact("ann@x", "Ames", "Anne", {"2001"}, cacheId);
        ASSERT_EQ(manager->UpdateContact(change), code);
        Msg::CContact stored;
        stored.id = cacheId;
        // With false the source is not asked for a refresh, so the new first name has to come from
        // the cache itself.
        ASSERT_EQ(manager->GetContact(stored, false), eRC_SUCCESS);
        EXPECT_EQ(Narrow(stored.firstName), "Anne");
        EXPECT_EQ(manager->DeleteContact(cacheId), code);
        EXPECT_EQ(manager->GetNumContacts(), 0);
    }
    Drain();
    // Adding and updating give a list event followed by an event with the contact, while deleting
    // gives the list event alone. The second round repeats the pattern with id 2.
    EXPECT_EQ(EventTrace(*this, *events), "L(a1) A(1) L(u1) U(1) L(d1) L(a2) A(2) L(u2) U(2) L(d2) ");
    // The source received the source's ids, and holds nothing after the deletions.
    EXPECT_TRUE(source.Store().empty());
}

TEST_F(ContactChanges, FailuresLeaveTheCacheAndSendNothing)
{
    // Added while the source still reports success, so the cache holds exactly this contact, with
    // id 1, when the failures begin.
    Msg::CContact kept = MakeContact("kept@x");
    ASSERT_EQ(manager->AddContact(kept), eRC_SUCCESS);
    // Drops the events of the successful add. Otherwise the empty trace expected at the end could
    // not match.
    ClearEvents();
    source.result = eRC_FAILED;
    Msg::CContact contact = MakeContact("new@x");
    EXPECT_EQ(manager->AddContact(contact), eRC_FAILED);
    Msg::CContact change = MakeContact("kept@x", "Changed", "", {}, 1);
    EXPECT_EQ(manager->UpdateContact(change), eRC_FAILED);
    EXPECT_EQ(manager->DeleteContact(1), eRC_FAILED);
    EXPECT_EQ(manager->DeleteAllContacts(), eRC_FAILED);
    // One contact left means that new@x was not cached and that neither deletion removed kept@x.
    EXPECT_EQ(manager->GetNumContacts(), 1);
    Drain();
    EXPECT_EQ(EventTrace(*this, *events), "");
}

TEST_F(ContactChanges, WithoutSourceChangesAnswer5004)
{
    // Replacing the source with null also takes the manager off the old source's observers, as the
    // count of 0 shows. From here on each call that needs the source answers with the same code,
    // whether it changes, favours or reads.
    manager->SetDataSource(nullptr, Utils::CStringW(L""));
    EXPECT_EQ(source.ObserverCount(), 0);
    EXPECT_FALSE(manager->VerifyDataAdaptors());
    Msg::CContact contact = MakeContact("a@x");
    EXPECT_EQ(manager->AddContact(contact), eRC_REMOTE_DATA_INTERFACE_DOWN);
    EXPECT_EQ(manager->UpdateContact(contact), eRC_REMOTE_DATA_INTERFACE_DOWN);
    EXPECT_EQ(manager->DeleteContact(1), eRC_REMOTE_DATA_INTERFACE_DOWN);
    EXPECT_EQ(manager->DeleteAllContacts(), eRC_REMOTE_DATA_INTERFACE_DOWN);
    EXPECT_EQ(manager->FavorContact(Utils::CStringW(L"s1"), true, false), eRC_REMOTE_DATA_INTERFACE_DOWN);
    Msg::CContactDataRules rules;
    EXPECT_EQ(manager->GetContactDataRules(rules), eRC_REMOTE_DATA_INTERFACE_DOWN);
    Utils::CArray<Utils::CStringW> ids;
    EXPECT_EQ(manager->GetContacts(ids), eRC_REMOTE_DATA_INTERFACE_DOWN);
}

TEST_F(ContactChanges, CacheIdsKeepRisingAndAddOrUpdateFollowTheId)
{
    for (const char* uri : {"a@x", "b@x", "c@x"}) {
        Msg::CContact contact = MakeContact(uri);
        ASSERT_EQ(manager->AddContact(contact), eRC_SUCCESS);
    }
    // Frees id 2 in the middle of the list. The next contact gets 4, so the list holds ids 1, 3
    // and 4, and index 2 is the new one. An id that callers still remember is therefore not handed
    // to another contact.
    ASSERT_EQ(manager->DeleteContact(2), eRC_SUCCESS);
    Msg::CContact fourth = MakeContact("d@x");
    ASSERT_EQ(manager->AddContact(fourth), eRC_SUCCESS);
    Utils::CArray<Msg::CContact> list;
    // A count of 0 asks for everything from the start position on.
    manager->GetContacts(list, 0, 0);
    ASSERT_EQ(list.GetSize(), 3u);
    EXPECT_EQ(list[2].id, 4);

    // Add with a cached id updates; update with an unknown id adds.
    Msg::CContact again = MakeContact("a2@x", "", "", {}, 1);
    // Id 1 is still cached, so the entry is replaced and the count stays at 3.
    ASSERT_EQ(manager->AddContact(again), eRC_SUCCESS);
    EXPECT_EQ(manager->GetNumContacts(), 3);
    // Nothing is cached under 42, so the contact is added under an id of the cache's own choosing.
    // That is why deleting 42 afterwards finds no contact.
    Msg::CContact unknown = MakeContact("e@x", "", "", {}, 42);
    ASSERT_EQ(manager->UpdateContact(unknown), eRC_SUCCESS);
    EXPECT_EQ(manager->GetNumContacts(), 4);
    EXPECT_EQ(manager->DeleteContact(42), eRC_NO_SUCH_CONTACT);
}

TEST_F(ContactChanges, DeleteAllOnAnEmptyCacheStillSendsTheEvent)
{
    // The event goes out with its three id lists empty, which Describe writes as "L() ".
    EXPECT_EQ(manager->DeleteAllContacts(), eRC_SUCCESS);
    Drain();
    EXPECT_EQ(EventTrace(*this, *events), "L() ");
}

TEST_F(ContactChanges, FavouringReachesTheSourceWithoutChangingTheCache)
{
    Msg::CContact contact = MakeContact("a@x");
    ASSERT_EQ(manager->AddContact(contact), eRC_SUCCESS);
    ClearEvents();
    EXPECT_EQ(manager->FavorContact(1, true), eRC_SUCCESS);
    // Id 9 is not in the cache, so the call is refused before it gets to the source. The counter
    // below ends at 2 for three calls: one by cache id, one by the source's string id, and none
    // for this one.
    EXPECT_EQ(manager->FavorContact(9, true), eRC_NO_SUCH_CONTACT);
    EXPECT_EQ(manager->FavorContact(Utils::CStringW(L"s1"), true, true), eRC_SUCCESS);
    EXPECT_EQ(source.favors.load(), 2);
    Drain();
    EXPECT_EQ(EventTrace(*this, *events), "");
}

TEST_F(ContactChanges, RefreshOfOneContactAsksTheSourceAndAnswersFromTheCache)
{
    Msg::CContact contact = MakeContact("a@x", "Ames");
    ASSERT_EQ(manager->AddContact(contact), eRC_SUCCESS);
    // Taken after the add, so the difference at the end counts the refresh alone.
    const int before = source.calls;
    // The source now fails, yet the refresh below succeeds with the cached last name. A failing
    // source does not make a cached contact unavailable.
    source.result = eRC_FAILED;
    Msg::CContact query;
    query.id = 1;
    EXPECT_EQ(manager->GetContact(query, true), eRC_SUCCESS);
    EXPECT_EQ(Narrow(query.lastName), "Ames");
    EXPECT_EQ(source.calls - before, 1);
}

// The source reports back from its own thread, into code that takes the cache's lock, while the
// manager waits for it: favouring and refreshing one contact must not hold that lock meanwhile.
TEST_F(ContactChanges, CallbacksDuringFavourAndRefreshDoNotBlock)
{
    Msg::CContact contact = MakeContact("a@x");
    ASSERT_EQ(manager->AddContact(contact), eRC_SUCCESS);
    Msg::CLoginStatusEvent login;
    login.registered = true;
    // Handed straight to the manager instead of through the bus, so there is no delivery to wait
    // for.
    manager->OnMessageReceived(&login);
    // The calls run on a thread of their own so that this one can limit its wait.
    // std::launch::async matters: a deferred task would not start, and wait_for would answer
    // deferred instead of ready.
    auto done = std::async(std::launch::async, [&] {
        Msg::CContact query;
        query.id = 1;
        // The refresh runs only if favouring succeeded, so a false result can come from either
        // call.
        return manager->FavorContact(1, true) == eRC_SUCCESS && manager->GetContact(query, true) == eRC_SUCCESS;
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(done.get());
}

// ---- searches across the cache, the source and the directories ------------------------------

TEST_F(ContactChanges, SearchesCallTheSourceOnlyForWhatTheCacheLacks)
{
    for (const char* last : {"Ames", "Amos", "Amis"}) {
        Msg::CContact contact = MakeContact(std::string(last) + "@x", last);
        ASSERT_EQ(manager->AddContact(contact), eRC_SUCCESS);
    }
    // A match that the cache lacks. It can appear in the results only if the source was asked.
    source.immediateResults = {MakeContact("remote@y", "Amber")};
    CContactSearchParams params;
    params.lastName = L"am";
    Utils::CArray<Msg::CContact> results;
    const int before = source.calls;
    // A maximum must be positive, or -1 for no limit. Both 0 and -2 are refused.
    EXPECT_EQ(manager->SearchContacts(results, params, 0, 1), eRC_INVALID_ARGUMENT);
    EXPECT_EQ(manager->SearchContacts(results, params, -2, 1), eRC_INVALID_ARGUMENT);
    // The three cached names starting with "am" already fill the maximum of 3, so the call count
    // stays as it was.
    EXPECT_EQ(manager->SearchContacts(results, params, 3, 1), eRC_SUCCESS);
    EXPECT_EQ(results.GetSize(), 3u);
    EXPECT_EQ(source.calls, before);
    // Five are wanted and the cache has three, so the source is asked once and adds Amber, which
    // makes four.
    EXPECT_EQ(manager->SearchContacts(results, params, 5, 1), eRC_SUCCESS);
    EXPECT_EQ(results.GetSize(), 4u);
    EXPECT_EQ(source.calls, before + 1);

    // Nothing in the cache and nothing at the source; a source that does not search counts as none.
    source.immediateResults.clear();
    params.lastName = L"zz";
    EXPECT_EQ(manager->SearchContacts(results, params, -1, 1), eRC_NO_SUCH_CONTACT);
    // The source's code is not passed on: the caller sees the same answer as for a search without
    // a match.
    source.result = eRC_METHOD_NOT_SUPPORTED;
    EXPECT_EQ(manager->SearchContacts(results, params, -1, 1), eRC_NO_SUCH_CONTACT);
}

TEST_F(ContactChanges, LaterSearchResultsAreForwardedWithPresenceRequests)
{
    Msg::CContact cached = MakeContact("ann@x", "Ames");
    cached.stringId = L"s-ann";
    ASSERT_EQ(manager->AddContact(cached), eRC_SUCCESS);
    Msg::CLoginStatusEvent login;
    login.registered = true;
    manager->Initialize();
    CCoreMsgManager::Instance()->PutMessage(&login, 0);
    // The login travels over the bus and arrives some time later. The loop polls for up to 250
    // times 20 ms, about five seconds, and ends as soon as the manager reports the login.
    for (int i = 0; i < 250 && !manager->IsLoggedIn(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(manager->IsLoggedIn());

    // Its URI differs from the cached contact's and only the string id agrees, so getting cache id
    // 1 in the event shows that the string id makes the match.
    Msg::CContact known = MakeContact("ann@y", "Ames");
    known.stringId = L"s-ann";
    known.userId = L"ann-user";
    // The same person once more, differing only in the group. The event still reports all three
    // results.
    Msg::CContact personal = known;
    personal.group = L"Personal";
    Msg::CContact stranger = MakeContact("zed@y", "Zed");
    stranger.stringId = L"s-zed";
    source.laterResults = {known, stranger, personal};
    CContactSearchParams params;
    params.lastName = L"a";
    Utils::CArray<Msg::CContact> results;
    // The results come later, in an event. The 77 given here returns in it as searchRequestId, so
    // a caller can tell its own search from others.
    manager->SearchContacts(results, params, -1, 77);

    const auto searches = Events<Msg::CContactsSearchEvent>();
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].searchRequestId, 77);
    EXPECT_EQ(searches[0].resultCount, 3);
    ASSERT_EQ(searches[0].results.GetSize(), 3u);
    EXPECT_EQ(searches[0].results[0].id, 1);
    // The stranger's string id is not cached, and -1 marks a result without a cache entry.
    EXPECT_EQ(searches[0].results[1].id, -1);
    const auto presence = events->Of<Msg::CGetUserPresentityRequest>();
    ASSERT_EQ(presence.size(), 1u);
    EXPECT_EQ(Narrow(presence[0].userId[0]), "ann-user");
}

TEST_F(ContactChanges, DirectoriesAreAskedWithinTheirAllowance)
{
    CFakeDirectory corporate("corporate", {MakeContact("c1@d"), MakeContact("c2@d"), MakeContact("c3@d")});
    CFakeDirectory ldap("ldap", {MakeContact("l1@d")});
    manager->AddDirectoryDataSource(&corporate);
    // Registering a directory twice has no effect, and neither does null. If corporate were listed
    // twice, the search for four would ask it a second time, and its counter could not still be 1
    // further down.
    manager->AddDirectoryDataSource(&corporate);
    manager->AddDirectoryDataSource(nullptr);
    manager->AddDirectoryDataSource(&ldap);
    CDirectorySearchParams params;

    Utils::CArray<Msg::CContact> results;
    // Here -1 does not mean "no limit" as it does in SearchContacts: the search finds nothing and
    // asks no directory.
    EXPECT_EQ(manager->SearchDirectories(results, Utils::CStringW(L"all"), params, -1), eRC_NO_SUCH_CONTACT);
    EXPECT_EQ(corporate.searches.load(), 0);
    EXPECT_EQ(manager->SearchDirectories(results, Utils::CStringW(L"all"), params, 4), eRC_SUCCESS);
    EXPECT_EQ(results.GetSize(), 4u);
    // The maximum is shared in order of registration. Corporate delivers three of the four, so
    // ldap is asked for the remaining one.
    EXPECT_EQ(ldap.lastMaximum.load(), 1);
    results.RemoveAll();
    EXPECT_EQ(manager->SearchDirectories(results, Utils::CStringW(L"ldap"), params, 10), eRC_SUCCESS);
    EXPECT_EQ(results.GetSize(), 1u);
    // Still 1 from the search over all directories: naming "ldap" leaves corporate unasked.
    EXPECT_EQ(corporate.searches.load(), 1);
    results.RemoveAll();
    manager->RemoveDirectoryDataSource(&ldap);
    EXPECT_EQ(manager->SearchDirectories(results, Utils::CStringW(L"ldap"), params, 10), eRC_NO_SUCH_CONTACT);
    // Both directories are locals registered by address and end before the fixture does, so the
    // manager must have let go of them by then.
    manager->RemoveAllDirectoryDataSources();
    EXPECT_EQ(manager->SearchDirectories(results, Utils::CStringW(L""), params, 10), eRC_NO_SUCH_CONTACT);
}

} // namespace
