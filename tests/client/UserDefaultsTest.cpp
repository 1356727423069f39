// The user defaults file: every value kind round trips, registered defaults lie under the user's
// values, the file's and folder's modes, size limit and damaged files, a write killed half way, and
// the writes handed to a writer thread.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "Client/platform/RunLoop.h"
#include "Client/platform/StoreWorker.h"
#include "Client/platform/UserDefaults.h"

using namespace Client;
namespace stdfs = std::filesystem;

namespace {

struct UserDefaultsFixture : ::testing::Test {
    stdfs::path dir;
    std::string file;
    void SetUp() override
    {
        char tmpl[] = "/tmp/orsavel-defaults-XXXXXX";
        dir = ::mkdtemp(tmpl);
        file = (dir / "orsavel" / "userdefaults.xml").string();
    }
    void TearDown() override { stdfs::remove_all(dir); }
    void WriteRaw(const std::string& text)
    {
        stdfs::create_directories(stdfs::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
};

TEST_F(UserDefaultsFixture, EveryValueKindRoundTripsThroughTheFile)
{
    DefaultsValue::Dictionary nested{{"kLoginTelecommuterNumber", "+49 30 1234"},
                                     {"kLoginTelecommuterNumberId", 3}};
    const std::pair<const char*, DefaultsValue> values[] = {
        {"text", DefaultsValue("a <b>&amp;\" ' \xc3\xa4 \n line")},
        {"empty text", DefaultsValue("")},
        {"integer", DefaultsValue(int64_t(-9007199254740993LL))},
        {"real", DefaultsValue(0.1)},
        {"true", DefaultsValue(true)},
        {"false", DefaultsValue(false)},
        {"data", DefaultsValue(DefaultsValue::Data{0, 1, 0xfe, 0xff})},
        {"array", DefaultsValue(DefaultsValue::Array{DefaultsValue(1), DefaultsValue("x"), DefaultsValue(nested)})},
        {"dict", DefaultsValue(nested)},
        {"key <&>", DefaultsValue(2)},
    };
    {
        UserDefaults defaults(file);
        for (const auto& [k, v] : values)
            defaults.setObject(k, v);
        ASSERT_TRUE(defaults.synchronize());
    }
    UserDefaults again(file);
    for (const auto& [k, v] : values) {
        auto got = again.objectForKey(k);
        ASSERT_TRUE(got) << k;
        EXPECT_TRUE(*got == v) << k;
    }
    EXPECT_EQ(again.integerForKey("real"), 0);
    EXPECT_TRUE(again.boolForKey("integer"));
    EXPECT_EQ(again.arrayForKey("text").size(), 0u); // wrong kind reads as empty
}

TEST_F(UserDefaultsFixture, RegisteredDefaultsLieUnderTheUsersValuesAndAreNotWritten)
{
    UserDefaults defaults(file);
    defaults.registerDefaults({{"kDirectorySearchType", 2}, {"kRingtoneSound", "Classic"}});
    EXPECT_EQ(defaults.integerForKey("kDirectorySearchType"), 2);
    defaults.setObject("kDirectorySearchType", 0);
    EXPECT_EQ(defaults.integerForKey("kDirectorySearchType"), 0);
    defaults.removeObject("kDirectorySearchType");
    EXPECT_EQ(defaults.integerForKey("kDirectorySearchType"), 2);
    ASSERT_TRUE(defaults.synchronize());
    UserDefaults again(file);
    EXPECT_FALSE(again.objectForKey("kRingtoneSound"));
}

TEST_F(UserDefaultsFixture, FileIsPrivateInAPrivateFolder)
{
    ::umask(022);
    UserDefaults defaults(file);
    defaults.setObject("k", 1);
    ASSERT_TRUE(defaults.synchronize());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(stdfs::path(file).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No temporary files left beside it.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(stdfs::path(file).parent_path()), stdfs::directory_iterator()), 1);

    // A file named in a shared folder that exists leaves the folder's mode alone.
    const stdfs::path shared = dir / "shared";
    ASSERT_TRUE(stdfs::create_directory(shared));
    ::chmod(shared.c_str(), 01777);
    UserDefaults inShared((shared / "defaults.xml").string());
    inShared.setObject("k", 1);
    ASSERT_TRUE(inShared.synchronize());
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST_F(UserDefaultsFixture, DamagedOrOversizedFilesAreKeptAsideAndReadAsEmpty)
{
    const std::string big = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<defaults><dict><key>k</key><string>" +
                            std::string(UserDefaults::kMaxFileBytes, 'x') + "</string></dict></defaults>\n";
    std::string deep = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<defaults><dict><key>k</key>";
    for (int i = 0; i < 100; ++i)
        deep += "<array>";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"cut short", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<defaults><dict><key>k</key><str"},
        {"not ours", "hello"},
        {"bad integer", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<defaults><dict><key>k</key><integer>1x</integer></dict></defaults>"},
        {"unknown entity", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<defaults><dict><key>k</key><string>&bad;</string></dict></defaults>"},
        {"too deep", deep},
        {"too large", big},
    };
    for (const auto& c : cases) {
        WriteRaw(c.text);
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.objectForKey("k")) << c.name;
        ASSERT_FALSE(defaults.damagedCopy().empty()) << c.name;
        EXPECT_TRUE(stdfs::exists(defaults.damagedCopy())) << c.name;
        EXPECT_FALSE(stdfs::exists(file)) << c.name;
        stdfs::remove(defaults.damagedCopy());
        // And the next write starts afresh.
        defaults.setObject("k", 5);
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(UserDefaults(file).integerForKey("k"), 5) << c.name;
    }
}

TEST_F(UserDefaultsFixture, AWriteKilledHalfWayLeavesTheOldOrTheNewFile)
{
    // Each change is written at once, so only one key tells a whole file: generation g writes
    // 200000 + g bytes of one letter, and a torn file has the wrong length or mixed bytes.
    {
        UserDefaults old(file);
        old.setObject("payload", std::string(200000, 'a'));
        ASSERT_TRUE(old.synchronize());
    }
    for (int round = 0; round < 12; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UserDefaults writer(file);
            for (int g = 1;; ++g)
                writer.setObject("payload", std::string(200000 + g, char('a' + g % 26)));
        }
        ::usleep(2000 + round * 1500);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        UserDefaults after(file);
        EXPECT_TRUE(after.damagedCopy().empty()) << "round " << round;
        const std::string payload = after.stringForKey("payload");
        ASSERT_GE(payload.size(), size_t(200000)) << "round " << round;
        const size_t g = payload.size() - 200000;
        EXPECT_EQ(payload.find_first_not_of(char('a' + g % 26)), std::string::npos) << "round " << round;
    }
}

// A writer killed mid-write leaves its temporary beside the file; the next write removes it, and a
// write leaves none of its own.
TEST_F(UserDefaultsFixture, TheNextWriteRemovesATemporaryAKilledWriterLeft)
{
    {
        UserDefaults first(file);
        first.setObject("k", 1);
        ASSERT_TRUE(first.synchronize());
    }
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = file + ".tmp." + std::to_string(gone) + ".Ab12Cd";
    std::ofstream(stale, std::ios::binary) << "<half";
    UserDefaults defaults(file);
    defaults.setObject("k", 2);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(file).integerForKey("k"), 2);
    for (const auto& entry : stdfs::directory_iterator(stdfs::path(file).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Given a writer, a change never waits for the disk on the caller's thread: with the writer held
// at a job, the values answer at once and the file has none of them; a burst of changes is one
// write of the last values; the writer's end writes what is still queued.
TEST_F(UserDefaultsFixture, AWriterTakesTheWritesOffTheCallersThreadAndABurstIsOneWrite)
{
    VirtualClock clock;
    RunLoop loop{clock};
    auto writer = std::make_unique<StoreWorker>(loop);
    UserDefaults defaults(file);
    defaults.setWriter(writer.get());
    std::mutex lock;
    std::condition_variable wake;
    bool go = false;
    auto release = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            go = true;
        }
        wake.notify_all();
    };
    auto hold = [&] {
        go = false;
        writer->run([&] {
            std::unique_lock<std::mutex> held(lock);
            wake.wait(held, [&] { return go; });
        });
    };

    hold();
    for (int i = 1; i <= 50; ++i)
        defaults.setObject("kMainWindowContentType", i);
    defaults.removeObject("absent");
    defaults.setObject("kEulaInfo", true);
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.integerForKey("kMainWindowContentType"), 50);
    EXPECT_FALSE(stdfs::exists(file)) << "written on the caller's thread";
    EXPECT_EQ(writer->pendingCount(), 2u) << "the hold and one write";
    release();
    ASSERT_TRUE(writer->waitUntilIdle());
    UserDefaults written(file);
    EXPECT_EQ(written.integerForKey("kMainWindowContentType"), 50);
    EXPECT_TRUE(written.boolForKey("kEulaInfo"));

    // Still queued when the writer ends: written before the end returns.
    hold();
    defaults.setObject("kMainWindowContentType", 3);
    release();
    writer.reset();
    EXPECT_EQ(UserDefaults(file).integerForKey("kMainWindowContentType"), 3);
}

} // namespace
