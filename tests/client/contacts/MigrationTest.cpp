// The one-time copy of the older call history into the recent-call store: files written by the
// catalogue's own writer, an empty one, an unreadable one and hand-written oddities; it runs only
// while the old file exists and the store does not, and a start cut off half-way copies again.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../../support/StoreTestSupport.h"
#include "ContactsTestSupport.h"
#include "Client/Contacts/CallHistoryReader.h"
#include "Client/Contacts/Recents/RecentCallsOnWorker.h"
#include "Client/Contacts/RecentsMigrator.h"
#include "Client/Contacts/Recents/UCRecentCallRegister.h"
#include "Client/Contacts/Recents/impl/UCSQLLiteRecentsRepository.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

using namespace Client;
using StoreTest::Sqlite3;

namespace {

// Capture appends to this and Logged searches it. It outlives a single test, so SetUp empties it,
// or a line from an earlier test could satisfy a later check.
std::vector<std::string> g_Log;
std::string ReadAll(const std::string& path)
{
    // Binary mode keeps the bytes as they are for comparison. A file that cannot be opened reads
    // as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void Capture(WJCoreLogger::Level, const char* text) { g_Log.push_back(text); }

// Builds one history entry in memory; the users keep the order given, which matters because the
// first one supplies the stored name and address.
Msg::CCallHistoryData Entry(std::vector<std::pair<const wchar_t*, const wchar_t*>> users, uint32_t start,
                            uint32_t duration, bool incoming, bool missed)
{
    Msg::CCallHistoryData data;
    for (auto& [name, address] : users) {
        Msg::CRemoteUser user;
        user.name = name;
        user.farEndAddress = address;
        // Every user gets this extension and no expected address contains it, so a copy that mixed
        // it into the address would fail the comparisons in CopiesEveryEntryOnce.
        user.farEndExtension = L"ignored";
        data.remoteUsers.Add(user);
    }
    data.startTime = start;
    data.duration = duration;
    data.incoming = incoming;
    data.missed = missed;
    data.type = L"audio";
    return data;
}

class Migration : public ::testing::Test {
protected:
    void SetUp() override
    {
        WJCoreLogger::resetForTesting();
        WJCoreLogger::setSystemLogWriter(&Capture);
        g_Log.clear();
    }
    void TearDown() override { WJCoreLogger::resetForTesting(); }

    // `count` entries of one remote user, a second apart from 1000 on.
    void WriteEntries(uint32_t count)
    {
        Msg::CCallHistoryInformation information;
        for (uint32_t i = 0; i < count; ++i)
            information.callHistoryData.Add(Entry({{L"n", L"4000"}}, 1000 + i, 1, false, false));
        Write(information);
    }
    void Write(Msg::CCallHistoryInformation& information)
    {
        // The folder has to exist first, since an ofstream does not create one. The stream on the
        // next line is a temporary, closed at the end of its statement, so the text is in the file
        // before a migrator reads it.
        std::filesystem::create_directories(m_Dir / "config/Kelvane/Orsavel");
        std::ofstream(m_History) << CString::stringWithSCString(information.Serialize());
    }
    bool Logged(const std::string& text)
    {
        for (const auto& line : g_Log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<UCRecentCall> Stored()
    {
        // Opens the file anew on each call and reads through the store's own query, which can
        // return fewer rows than Sqlite3 counts in the table.
        UCSQLLiteRecentsRepository store(m_Recents);
        return store.findAllRecents();
    }

    // Members are initialised in the order declared: both paths are built from the folder, and the
    // migrator from both paths, so this order must stay.
    StoreTest::TempFolder m_Dir;
    std::string m_History = m_Dir / "config/Kelvane/Orsavel/history.xml";
    std::string m_Recents = m_Dir / "data/orsavel/recents.sqlite";
    RecentsMigrator m_Migrator{m_History, m_Recents};
};

TEST_F(Migration, CopiesEveryEntryOnce)
{
    Msg::CCallHistoryInformation information;
    // The three entries cover the three states: incoming and answered, incoming and missed, and
    // outgoing.
    information.callHistoryData.Add(Entry({{L"Ann Lee", L"4001"}, {L"Bob", L"4002"}}, 1700000000, 65, true, false));
    information.callHistoryData.Add(Entry({}, 1700000100, 10, true, true));
    information.callHistoryData.Add(Entry({{L"Zoë", L"sip:zoe@example.org"}}, 1700000200, 0, false, false));
    information.nextSessionId = 9;
    Write(information);
    std::string before = ReadAll(m_History);

    ASSERT_TRUE(m_Migrator.needsMigration());
    m_Migrator.migrate();
    EXPECT_TRUE(Logged("[3] Call history records migrated successfully."));
    EXPECT_FALSE(m_Migrator.needsMigration()) << "it runs once";
    EXPECT_EQ(StoreTest::ModeOf(m_Recents), 0600u);
    // The name used while copying must be gone after a finished copy, leaving just the store under
    // its own name.
    EXPECT_FALSE(std::filesystem::exists(m_Recents + ".migrating"));
    // The end time is start plus duration: 1700000000 + 65 gives 1700000065. The state is 0 for
    // answered, 2 for missed and 1 for outgoing. The missed entry has no remote user, so its name
    // and address are NULL.
    EXPECT_EQ(Sqlite3(m_Recents, "SELECT name IS NULL, address IS NULL, callType, callState, startTime, endTime FROM recents ORDER BY startTime;"),
              "0|0|0|0|1700000000.0|1700000065.0\n"
              "1|1|0|2|1700000100.0|1700000110.0\n"
              "0|0|0|1|1700000200.0|1700000200.0\n");
    // The entry without remote users is a row the queries skip.
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 2u);
    // The query returns the newest call first, so the last entry written heads the list.
    EXPECT_EQ(stored[0].name, "Zoë");
    EXPECT_EQ(stored[0].address, "sip:zoe@example.org");
    EXPECT_EQ(stored[1].name, "Ann Lee") << "the first remote user";
    EXPECT_EQ(stored[1].displayDuration(), "01:05");
    EXPECT_EQ(ReadAll(m_History), before)
        << "the old file stays as it was";

    // Asked again regardless, it adds every entry again.
    m_Migrator.migrate();
    // migrate() does not check for an existing store, so 3 rows become 6. The guard is
    // needsMigration(), which callers have to ask first.
    EXPECT_EQ(Sqlite3(m_Recents, "SELECT count(*) FROM recents;"), "6\n");
}

TEST_F(Migration, RunsFirstInTheClientUpgrade)
{
    WriteEntries(3);
    std::vector<std::unique_ptr<Migrator>> upper;
    upper.push_back(std::make_unique<RecentsMigrator>(m_History, m_Recents));
    // The migrators handed in come before the one for the SIP controller. Just the order is
    // examined here; this object is not run.
    ClientUpgrade program(nullptr, std::move(upper));
    ASSERT_EQ(program.migrators().size(), 2u);
    EXPECT_NE(dynamic_cast<RecentsMigrator*>(program.migrators()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<SIPControllerMigrator*>(program.migrators()[1].get()), nullptr);

    std::vector<std::unique_ptr<Migrator>> alone;
    alone.push_back(std::make_unique<RecentsMigrator>(m_History, m_Recents));
    ClientUpgrade upgrade(std::move(alone));
    ASSERT_TRUE(upgrade.needsUpgrade());
    upgrade.upgrade();
    EXPECT_FALSE(upgrade.needsUpgrade());
    // Called without asking needsUpgrade(). The count stays at 3, so upgrade() itself passes over
    // a migrator with nothing to do; a bare migrate() would have made it 6.
    upgrade.upgrade();
    EXPECT_EQ(Sqlite3(m_Recents, "SELECT count(*) FROM recents;"), "3\n") << "once";
}

// The program's upgrade copies on the store worker, not on the window's thread, and before the
// recent calls' store, which opens there after it, is first read.
TEST_F(Migration, RunsOnTheStoreWorkerBeforeTheRecentCallsAreRead)
{
    WriteEntries(3);
    // Destruction runs in reverse, so the worker goes before the loop it refers to, and the loop
    // before its clock.
    VirtualClock clock;
    RunLoop loop{clock};
    StoreWorker worker{loop};
    auto upgradeOnWorker = [&] {
        std::vector<std::unique_ptr<Migrator>> upper;
        upper.push_back(std::make_unique<MigratorOnWorker>(std::make_unique<RecentsMigrator>(m_History, m_Recents), worker));
        ClientUpgrade upgrade(std::move(upper));
        // This holds on the second call too, although the store exists by then. Behind
        // MigratorOnWorker the decision whether to copy falls on the worker, and the final count
        // of 3 shows that it declined.
        ASSERT_TRUE(upgrade.needsUpgrade());
        upgrade.upgrade();
    };
    // While this object lives the worker starts no queued work, so the check that no store exists
    // yet does not depend on timing. The ClientUpgrade is already destroyed when the copy finally
    // runs.
    auto held = std::make_unique<ContactsTest::WorkerHold>(worker);
    upgradeOnWorker();
    EXPECT_FALSE(std::filesystem::exists(m_Recents)) << "copied on the caller's thread";
    RecentCallsOnWorker recents(m_Recents, worker, &loop);
    // Stays empty until the callback has run, which tells a missing answer from an answer of 0
    // rows.
    std::optional<size_t> read;
    recents.query([](UCRecentCallRegister& r) { return r.findAllRecents(); },
                  [&](std::vector<UCRecentCall> rows) { read = rows.size(); });
    held.reset();
    ASSERT_TRUE(worker.waitUntilIdle());
    // An idle worker is not enough: the answer is delivered through the loop, so it must run
    // before the count is looked at.
    loop.runPending();
    EXPECT_EQ(read, 3u);

    // The next start's upgrade (and the one after the core's start) finds nothing left to copy.
    upgradeOnWorker();
    ASSERT_TRUE(worker.waitUntilIdle());
    EXPECT_EQ(Sqlite3(m_Recents, "SELECT count(*) FROM recents;"), "3\n");
}

TEST_F(Migration, MoreThanTheRegistersLimitAllArrive)
{
    WriteEntries(150);
    m_Migrator.migrate();
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 150u);
    // Newest first: the 150 entries start at 1000 to 1149, so both ends of the range arrived.
    EXPECT_EQ(stored.front().startTime, 1149);
    EXPECT_EQ(stored.back().startTime, 1000);
}

TEST_F(Migration, StatesFromHandWrittenWords)
{
    std::filesystem::create_directories(m_Dir / "config/Kelvane/Orsavel");
    // Just the lower-case word "true" counts: c, with "TRUE" and "True", becomes an outgoing call,
    // state 1. An absent <missed> means not missed, so b is 0. With no duration the end equals the
    // start, and the unknown element does no harm.
    std::ofstream(m_History) << "<?xml version=\"1.0\"?>\n<OldHistory>"
                                "<callHistoryData><startTime>10</startTime><incoming>true</incoming><missed>true</missed>"
                                "<remoteUsers><remoteUser><name>a</name><farEndAddress>1</farEndAddress></remoteUser></remoteUsers></callHistoryData>"
                                "<callHistoryData><startTime>20</startTime><incoming>true</incoming>"
                                "<remoteUsers><remoteUser><name>b</name><farEndAddress>2</farEndAddress></remoteUser></remoteUsers></callHistoryData>"
                                "<callHistoryData><startTime>30</startTime><incoming>TRUE</incoming><missed>True</missed>"
                                "<remoteUsers><remoteUser><name>c</name><farEndAddress>3</farEndAddress></remoteUser></remoteUsers></callHistoryData>"
                                "<unknown>x</unknown></OldHistory>";
    m_Migrator.migrate();
    EXPECT_EQ(Sqlite3(m_Recents, "SELECT name, callState, startTime = endTime FROM recents ORDER BY startTime;"),
              "a|2|1\nb|0|1\nc|1|1\n");
}

TEST_F(Migration, EmptyUnreadableAndNoNeed)
{
    // No old file: nothing to do.
    EXPECT_FALSE(m_Migrator.needsMigration());

    // An old file that cannot be read: warned, and no store is made, so the next start tries again.
    std::filesystem::create_directories(m_Dir / "config/Kelvane/Orsavel");
    // A link to a missing target counts as an existing old file, yet opening it for reading fails.
    std::filesystem::create_symlink(m_Dir / "nowhere", m_History);
    ASSERT_TRUE(m_Migrator.needsMigration());
    m_Migrator.migrate();
    EXPECT_TRUE(Logged("Recents migration failed, error in reading old history."));
    EXPECT_FALSE(std::filesystem::exists(m_Recents));
    EXPECT_TRUE(m_Migrator.needsMigration());

    // One beyond the bound is not read either.
    std::filesystem::remove(m_History);
    // resize_file needs an existing file. The link had to be removed first, because writing
    // through it would create its target instead.
    std::ofstream(m_History).close();
    std::filesystem::resize_file(m_History, CallHistoryReader::kMaxFileBytes + 1);
    // The previous failure logged the same message, which would otherwise satisfy the next check.
    g_Log.clear();
    m_Migrator.migrate();
    EXPECT_TRUE(Logged("Recents migration failed, error in reading old history."));
    EXPECT_FALSE(std::filesystem::exists(m_Recents));

    // An empty one: read as no entries, and the store is made, empty.
    std::filesystem::remove(m_History);
    std::ofstream(m_History).close();
    m_Migrator.migrate();
    EXPECT_TRUE(Logged("[0] Call history records migrated successfully."));
    EXPECT_EQ(Sqlite3(m_Recents, "SELECT count(*) FROM recents;"), "0\n");
    EXPECT_FALSE(m_Migrator.needsMigration());

    // Text that is no XML at all counts the same.
    std::ofstream(m_History) << "not a history";
    // Without this, the count of 0 could come from the store that the empty file left behind.
    std::filesystem::remove(m_Recents);
    m_Migrator.migrate();
    EXPECT_EQ(Sqlite3(m_Recents, "SELECT count(*) FROM recents;"), "0\n");
}

TEST_F(Migration, AStartCutOffHalfWayCopiesAgain)
{
    WriteEntries(40);
    for (long at : {1L, 3L, 6L, 12L}) {
        // The copy runs in a child process because SIGKILL ends the whole process. A child that
        // finished its copy would return 0 and fail the check below, so the 40 entries must cause
        // enough writes to reach the twelfth.
        pid_t child = StoreTest::Fork([&] {
            StoreTest::KillingFiles::install(at, at % 2 == 0);
            m_Migrator.migrate();
            return 0;
        });
        ASSERT_EQ(StoreTest::Wait(child), 128 + SIGKILL) << "killed at write " << at;
        EXPECT_FALSE(std::filesystem::exists(m_Recents)) << "no store from a cut-off copy";
        EXPECT_TRUE(m_Migrator.needsMigration());
    }
    m_Migrator.migrate();
    // Whatever the four killed copies left was not cleared between rounds, and still each entry
    // arrives exactly once.
    EXPECT_EQ(Sqlite3(m_Recents, "SELECT count(*) FROM recents;"), "40\n");
    EXPECT_EQ(Sqlite3(m_Recents, "PRAGMA integrity_check;"), "ok\n");
}

} // namespace
