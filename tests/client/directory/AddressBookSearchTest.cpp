// The address book search on its worker against a real store: numbers for a leading digit, names
// and companies otherwise, restarts on changes, cancel, the pending rule and a missing book.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../contacts/ContactsTestSupport.h"
#include "Client/Contacts/AddressBookSaver.h"
#include "Client/Contacts/SearchLocalContactExecutor.h"
#include "DirectoryTestSupport.h"

using namespace Client;
using namespace DirectoryTest;

namespace {

class AddressBookSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        around.Person("Ann", "Lee", {{kABPhoneWorkLabel, "1234 567"}});
        around.Person("Ann Lee", "", {{kABPhoneMobileLabel, "3499"}});
        around.Person("", "Lee Ann", {{kABPhoneHomeLabel, "5678"}});
        around.Person("Lee", "Ann", {{kABPhoneHomeLabel, "12"}});
        company = around.Person("", "", {}, "Acme");
        around.Person("", "", {}, "Acme Shown As Person");
    }
    std::vector<std::string> Search(const std::string& text)
    {
        RecordingDelegate d;
        SearchLocalContactExecutor executor(*around.finder, loop);
        executor.setDelegate(&d);
        executor.updateSearchText(text);
        executor.search();
        EXPECT_TRUE(RunUntilEnded(loop, d, 1));
        EXPECT_EQ(executor.searchState(), SearchStateFinished);
        EXPECT_EQ(executor.searchResponseMessage(), "Search finished");
        EXPECT_EQ(d.Count("found"), d.found.empty() ? 0u : 1u);  // all at once
        return d.Names();
    }

    ContactsTest::Surroundings around;
    RunLoop loop;
    ABPersonRef company;
};

TEST_F(AddressBookSearch, WordsFindNamesInTheirOrderAndCompaniesShownAsCompanies)
{
    using N = std::vector<std::string>;
    // Ann Lee, "Ann Lee" without last name, last name "Lee Ann"; not first Lee and last Ann.
    EXPECT_EQ(Search("ann lee"), (N{"Ann Lee|", "Ann|Lee", "|Lee Ann"}));
    ASSERT_TRUE(company->setValue(int64_t(kABShowAsCompany), kABPersonFlags));
    ASSERT_TRUE(around.book->save());
    EXPECT_EQ(Search("acme"), (N{"|"}));
    EXPECT_EQ(Search("   "), N{});
}

TEST_F(AddressBookSearch, ALeadingDigitSearchesNumberPrefixes)
{
    using N = std::vector<std::string>;
    EXPECT_EQ(Search("12 34"), (N{"Ann Lee|", "Ann|Lee", "Lee|Ann"}));
    EXPECT_EQ(Search("56"), (N{"|Lee Ann"}));
}

TEST_F(AddressBookSearch, AChangeOfTheBookRestartsTheSearch)
{
    RecordingDelegate d;
    SearchLocalContactExecutor executor(*around.finder, loop);
    executor.setDelegate(&d);
    executor.updateSearchText(std::string("zed"));
    executor.search();
    ASSERT_TRUE(RunUntilEnded(loop, d, 1));
    EXPECT_TRUE(d.found.empty());
    around.Person("Zed", "Zulu");
    ASSERT_TRUE(RunUntilEnded(loop, d, 2));
    EXPECT_EQ(d.Names(), std::vector<std::string>{"Zed|Zulu"});
    EXPECT_EQ(executor.searchResultsCount(), 1u);
}

// A person whose save the store worker has yet to write is found by a search that starts after
// the save: the search reads once the worker has written it.
TEST_F(AddressBookSearch, ASearchAfterASaveStillBeingWrittenFindsIt)
{
    auto held = std::make_unique<ContactsTest::WorkerHold>(around.worker);
    auto yara = ABPerson::make();
    yara->setValue(std::string("Yara"), kABFirstNameProperty);
    ASSERT_TRUE(around.book->addRecord(yara));
    bool saved = false;
    AddressBookSaver::save(*around.book, around.worker, &loop, [&](bool ok, const ABError&) { saved = ok; });
    RecordingDelegate d;
    SearchLocalContactExecutor executor(*around.finder, loop);
    executor.setDelegate(&d);
    executor.updateSearchText(std::string("yara"));
    executor.search();
    // The search has started (its first step on this thread ran) before the worker writes.
    ASSERT_TRUE(loop.runUntil([&] { return !d.events.empty(); }, 30));
    held.reset();
    ASSERT_TRUE(RunUntilEnded(loop, d, 1));
    EXPECT_EQ(d.Names(), std::vector<std::string>{"Yara|"});
    EXPECT_TRUE(loop.runUntil([&] { return saved; }, 30));
}

TEST_F(AddressBookSearch, PendingRuleCancelAndAnExecutorFreedWhileQueued)
{
    RecordingDelegate d;
    auto executor = std::make_unique<SearchLocalContactExecutor>(*around.finder, loop);
    executor->setDelegate(&d);
    executor->updateSearchText(std::string("ann"));
    // Three at once on a new executor queue one body (the worker held until they are made).
    auto gate = std::make_shared<std::atomic<bool>>(false);
    SearchQueue::addressBookSearchQueue().async([gate] {
        while (!gate->load())
            std::this_thread::yield();
    });
    executor->search();
    executor->search();
    executor->search();
    EXPECT_EQ(executor->pendingSearchOperationsCount(), 1);
    *gate = true;
    ASSERT_TRUE(RunUntilEnded(loop, d, 1));
    ASSERT_TRUE(WaitForQueue(loop, SearchQueue::addressBookSearchQueue()));
    EXPECT_EQ(executor->pendingSearchOperationsCount(), 0);
    // A cancel while idle holds state 2 until the next body starts; that one runs normally.
    executor->cancel();
    EXPECT_EQ(executor->searchState(), SearchStateCancelling);
    executor->search();
    ASSERT_TRUE(RunUntilEnded(loop, d, 2));
    EXPECT_EQ(executor->searchState(), SearchStateFinished);
    // Freed with a body queued: the body does nothing more on this thread.
    executor->search();
    executor.reset();
    const size_t before = d.events.size();
    RecordingDelegate other;
    SearchLocalContactExecutor next(*around.finder, loop);
    next.setDelegate(&other);
    next.updateSearchText(std::string("lee"));
    next.search();
    ASSERT_TRUE(RunUntilEnded(loop, other, 1));
    EXPECT_EQ(d.events.size(), before);
}

TEST_F(AddressBookSearch, NoAddressBookGives200)
{
    around.relay.reset();
    ABAddressBook::setSharedAddressBook(nullptr);
    RecordingDelegate d;
    SearchLocalContactExecutor executor(*around.finder, loop);
    executor.setDelegate(&d);
    executor.updateSearchText(std::string("ann"));
    executor.search();
    ASSERT_TRUE(RunUntilEnded(loop, d, 1));
    EXPECT_EQ(executor.searchState(), SearchStateFailed);
    EXPECT_EQ(d.lastError.code, 200);
    EXPECT_EQ(d.lastError.domain, "Address book search");
    EXPECT_EQ(d.lastError.localizedDescription, "The address book cannot be opened.");
    EXPECT_EQ(executor.searchResponseMessage(), d.lastError.localizedDescription);
}

} // namespace

namespace {

// The worker's hand-off in halves: steps posted without waiting run on the main thread in their
// order, and a wait for the last one follows all of them; after a teardown a posted step never
// runs and its wait ends with false.
TEST(SearchHandoff, PostedStepsRunInOrderAndTeardownEndsTheWait)
{
    RunLoop loop;
    SearchQueue queue("com.kelvane.orsavel.handoffTest");
    auto shared = std::make_shared<SearchShared>();
    std::vector<int> order;  // main thread only
    std::atomic<int> result{-1};
    queue.async([&] {
        std::shared_ptr<SearchQueue::Handoff> last;
        for (int i = 0; i < 3; ++i)
            last = queue.postToMain(loop, shared, [&order, i] { order.push_back(i); });
        result = queue.waitFor(shared, last) ? 1 : 0;
        loop.post([] {});  // wakes the loop to see it
    });
    ASSERT_TRUE(loop.runUntil([&] { return result.load() != -1; }, 60));
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    // The step is queued on the main loop, the executor goes before the loop runs it.
    std::atomic<bool> posted{false};
    std::atomic<bool> ran{false};
    result = -1;
    queue.async([&] {
        auto handoff = queue.postToMain(loop, shared, [&ran] { ran = true; });
        posted = true;
        result = queue.waitFor(shared, handoff) ? 1 : 0;
        loop.post([] {});
    });
    while (!posted.load())
        std::this_thread::yield();
    SearchQueue::tearDown(*shared);
    ASSERT_TRUE(loop.runUntil([&] { return result.load() != -1; }, 60));
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ran.load());
    // Torn down: nothing more is posted.
    EXPECT_EQ(queue.postToMain(loop, shared, [] {}), nullptr);
}

} // namespace
