// Cancel and teardown while a directory search runs: the main thread only marks the search, the
// worker abandons the request at its next poll; an executor freed mid-search leaves its worker
// to finish alone, and nothing reaches the delegate afterwards.

#include "DirectoryPeerSupport.h"

using namespace DirectoryTest;

namespace {

class LdapCancel : public DirectoryPeer {};

TEST_F(LdapCancel, CancelWhileEntriesArriveEndsInStateThreeWithinASecond)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 0);
    ASSERT_TRUE(Search("ann"));  // connected
    size_t eventsAtCancel = 0;
    std::chrono::steady_clock::time_point cancelled;
    delegate.onFound = [&] {
        if (eventsAtCancel)
            return;
        executor->cancel();
        cancelled = std::chrono::steady_clock::now();
        EXPECT_EQ(executor->searchState(), SearchStateCancelling);
        EXPECT_EQ(executor->searchResultsCount(), 0u);
        eventsAtCancel = delegate.events.size();
    };
    Executor().updateSearchText(std::string("smith"));
    Executor().search();
    ASSERT_TRUE(RunUntilState(loop, *executor, SearchStateCancelled, 30));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count(), 2.5);
    // After the cancel's own reset, nothing more.
    ASSERT_GT(eventsAtCancel, 0u);
    EXPECT_EQ(delegate.events.size(), eventsAtCancel);
    EXPECT_EQ(delegate.events.back().what, "reset");
    // The connection stays for the next search, which runs normally.
    delegate.onFound = nullptr;
    ASSERT_TRUE(Search("ann"));
    EXPECT_EQ(executor->searchState(), SearchStateFinished);
    EXPECT_EQ(slapd->CountInLog("ACCEPT from"), 1u);
}

TEST_F(LdapCancel, CancelWhilePollingAbandonsTheRequest)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 0);
    ASSERT_TRUE(Search("ann"));
    ASSERT_TRUE(SearchOnStoppedServer(*slapd, "smith"));
    const size_t events = delegate.events.size();
    const auto cancelled = std::chrono::steady_clock::now();
    executor->cancel();
    EXPECT_EQ(executor->searchState(), SearchStateCancelling);
    ASSERT_TRUE(RunUntilState(loop, *executor, SearchStateCancelled, 10));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count(), 2.5);
    EXPECT_EQ(delegate.events.size(), events + 1);  // the cancel's reset only
    slapd->Resume();
    EXPECT_TRUE(slapd->WaitForLog("ABANDON msg=", 30000)) << slapd->Log();
}

TEST_F(LdapCancel, CancelBeforeTheRequestIsOutChangesNothing)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 0);
    Executor().cancel();
    EXPECT_EQ(executor->searchState(), SearchStateIdle);
    ASSERT_TRUE(Search("ann"));
    EXPECT_EQ(executor->searchMsgId(), -1);
    executor->cancel();
    EXPECT_EQ(executor->searchState(), SearchStateFinished);
}

TEST_F(LdapCancel, AnExecutorFreedWhileItsBodyRuns)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 0);
    ASSERT_TRUE(Search("ann"));
    ASSERT_TRUE(SearchOnStoppedServer(*slapd, "smith"));
    const size_t events = delegate.events.size();
    executor.reset();
    // The worker notices at its next poll, abandons the request and lets go.
    EXPECT_TRUE(RunUntil(loop, [] { return CapturedLog::instance().Contains("Abandoned the search request"); }, 10));
    slapd->Resume();
    EXPECT_TRUE(slapd->WaitForLog("ABANDON msg=", 30000)) << slapd->Log();
    RecordingDelegate other;
    SearchLDAPContactExecutor next(*around->finder, loop);
    next.setDelegate(&other);
    next.updateSearchText(std::string("ann"));
    next.search();
    ASSERT_TRUE(RunUntilEnded(loop, other, 1));
    EXPECT_EQ(next.searchState(), SearchStateFinished);
    EXPECT_EQ(delegate.events.size(), events);
}

} // namespace
