// The upgrade of the application's start: an older installation's call history in the user's
// configuration folder becomes the recent calls when the licence has been accepted, once, before
// the core starts; a declined licence leaves it alone.

#include <cstdlib>
#include <optional>

#include "../../support/CallHistorySupport.h"
#include "../../support/StoreTestSupport.h"
#include "AppFixture.h"

using namespace AppTest;

namespace {

// Points the user's XDG folders into the test's folder for its lifetime.
class XdgFolders {
public:
    explicit XdgFolders(const std::filesystem::path& dir)
    {
        Set("XDG_CONFIG_HOME", (dir / "config").string());
        Set("XDG_DATA_HOME", (dir / "data").string());
    }
    ~XdgFolders()
    {
        for (auto& [name, value] : m_Saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    void Set(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        m_Saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
};

class UpgradeAtStart : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        xdg.emplace(dir);
        history = dir / "config/Kelvane/Orsavel/history.xml";
        recents = dir / "data/orsavel/recents.sqlite";
        makeUpgrade = [this] { return applicationUpgrade(locator); };
        StoreTest::WriteOlderCallHistory(history, 3);
    }
    std::string Rows()
    {
        return StoreTest::Sqlite3(recents.string(), "SELECT name, address, callState FROM recents ORDER BY startTime;");
    }

    void TearDown() override
    {
        AppFixture::TearDown();
        xdg.reset();
    }

    std::optional<XdgFolders> xdg;
    std::filesystem::path history, recents;
};

TEST_F(UpgradeAtStart, TheOlderCallHistoryBecomesTheRecentCallsBeforeTheCoreStarts)
{
    makeUpgrade = [this] {
        journal.push_back("upgrade");
        return applicationUpgrade(locator);
    };
    Start();
    ASSERT_TRUE(std::filesystem::exists(recents));
    EXPECT_EQ(Rows(), "Ann Lee|4001|0\nAnn Lee|4001|0\nAnn Lee|4001|2\n");
    const auto upgrade = std::find(journal.begin(), journal.end(), "upgrade");
    EXPECT_LT(upgrade, std::find(journal.begin(), journal.end(), "ua:initialize")) << "run before the core starts";

    // The run after the core's start, and the next start, copy nothing again.
    agent->storedAccount = ValidAccount();
    center().post("kUserAgentDidInitialize");
    app.reset();
    Start();
    EXPECT_EQ(Rows(), "Ann Lee|4001|0\nAnn Lee|4001|0\nAnn Lee|4001|2\n");
    EXPECT_TRUE(std::filesystem::exists(history)) << "the old file stays";
}

TEST_F(UpgradeAtStart, NothingIsCopiedWhileTheLicenceIsNotAccepted)
{
    Start(false);
    EXPECT_FALSE(std::filesystem::exists(recents));
    ASSERT_NE(app->eulaWindowController(), nullptr);
}

} // namespace
