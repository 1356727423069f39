// Limits and failures of the directory: the size limits of ours and of the server, a server that
// stops answering, one killed mid-search and restarted, and the connection kept while the
// settings stay.

#include <chrono>

#include "DirectoryPeerSupport.h"

using namespace DirectoryTest;

namespace {

class LdapLimits : public DirectoryPeer {};

TEST_F(LdapLimits, OurSizeLimitAndTheServers)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 0);
    ASSERT_TRUE(Search("smith"));
    EXPECT_EQ(executor->searchState(), SearchStateFinished);
    EXPECT_EQ(delegate.found.size(), 100u);
    EXPECT_EQ(executor->searchResultsCount(), 100u);
    EXPECT_EQ(executor->searchResponseMessage(), "Size limit exceeded");
    // Entries arrive as they come (what is already received in hand-offs of up to 25), not at the end.
    EXPECT_GE(delegate.Count("found"), 4u);

    peertest::Slapd::Options small;
    small.sizeLimit = 50;
    auto limited = StartSlapd(small);
    executor.reset();
    delegate.found.clear();
    Use(*limited, false, 0);
    ASSERT_TRUE(Search("smith"));
    EXPECT_EQ(delegate.found.size(), 50u);
    EXPECT_EQ(executor->searchResponseMessage(), "Size limit exceeded");
}

TEST_F(LdapLimits, AStoppedServerEndsIn102AfterTheTimeLimitAndMargin)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 0);
    ASSERT_TRUE(Search("ann"));  // connected
    slapd->Pause();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Search("lee", 60));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    slapd->Resume();
    EXPECT_EQ(executor->searchState(), SearchStateFailed);
    EXPECT_EQ(delegate.lastError.code, 102);
    EXPECT_GE(waited, 15.0);
    EXPECT_LT(waited, 40.0);
}

TEST_F(LdapLimits, AServerKilledMidSearchGives102AndTheNextSearchReconnects)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 1, kReader, kReaderPassword);
    ASSERT_TRUE(Search("ann"));
    const int port = slapd->port;
    const int ends = delegate.ends;
    // The request is out (the worker waits for the stopped server), then the server dies.
    ASSERT_TRUE(SearchOnStoppedServer(*slapd, "lee"));
    slapd->Kill();
    ASSERT_TRUE(RunUntilEnded(loop, delegate, ends + 1, 60));
    EXPECT_EQ(executor->searchState(), SearchStateFailed);
    EXPECT_EQ(delegate.lastError.code, 102);
    // The worker closes the connection after the error is delivered.
    ASSERT_TRUE(WaitForQueue(loop, SearchQueue::ldapSearchQueue()));
    EXPECT_FALSE(executor->hasConnection());

    // The same server again on the same port: a new connection and a new bind.
    auto again = std::make_unique<peertest::Slapd>(s_dir + "/again", *s_certs, peertest::Slapd::Options{});
    ASSERT_TRUE(again->StartOn(port, 0)) << again->Log();
    ASSERT_TRUE(Search("ann"));
    EXPECT_EQ(executor->searchState(), SearchStateFinished) << delegate.lastError.localizedDescription;
    EXPECT_EQ(ReaderBinds(*again), 1u);
}

TEST_F(LdapLimits, OneBindWhileTheSettingsStayAndANewOneAfterAPasswordChange)
{
    auto slapd = StartSlapd();
    Use(*slapd, false, 1, kReader, kReaderPassword);
    ASSERT_TRUE(Search("ann"));
    ASSERT_TRUE(Search("lee"));
    ASSERT_TRUE(Search("smith"));
    EXPECT_EQ(ReaderBinds(*slapd), 1u);
    EXPECT_EQ(slapd->CountInLog("ACCEPT from"), 1u);
    EXPECT_TRUE(CapturedLog::instance().Contains("Context reinitialization is not required."));
    Settings().setPassword("changed-password");
    secrets.push_back("changed-password");
    const size_t from = slapd->LogSize();
    ASSERT_TRUE(Search("ann"));
    EXPECT_TRUE(slapd->WaitForLog("RESULT tag=97 err=49", 5000, from));
    EXPECT_EQ(slapd->CountInLog("BIND dn=\"cn=reader,dc=example,dc=com\" method=128"), 2u);
    EXPECT_EQ(delegate.lastError.code, 101);
    EXPECT_TRUE(CapturedLog::instance().Contains("Password Changed"));
}

} // namespace
