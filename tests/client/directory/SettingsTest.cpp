// The directory settings in the user defaults (the password sealed), their migration from the
// configuration's text, the search-type preference, the factory and the composite.

#include <gtest/gtest.h>

#include <filesystem>

#include "../../useragent/ConfiguredTest.h"
#include "../contacts/ContactsTestSupport.h"
#include "Client/WJConfigurationManager.h"
#include "Client/Contacts/LDAPCredentials.h"
#include "Client/Contacts/LDAPUserDefaultsMigrator.h"
#include "Client/Contacts/RecentsMigrator.h"
#include "Client/Contacts/SearchContactExecutorComposite.h"
#include "Client/Contacts/SearchContactExecutorFactory.h"
#include "Client/Contacts/SearchLDAPContactExecutor.h"
#include "Client/Contacts/SearchLocalContactExecutor.h"

using namespace Client;

namespace {

class DirectorySettings : public UserAgentTest::CConfiguredTest {
protected:
    std::string Path() const { return home.root + "/userdefaults.xml"; }
};

TEST_F(DirectorySettings, FreshDefaultsAndTheSealedPassword)
{
    UserDefaults defaults(Path());
    LDAPCredentials credentials(defaults);
    EXPECT_EQ(credentials.port(), "389");
    EXPECT_EQ(credentials.searchScope(), 0);
    EXPECT_EQ(credentials.authType(), 0);
    EXPECT_EQ(credentials.server(), std::nullopt);
    EXPECT_EQ(credentials.searchBase(), std::nullopt);
    EXPECT_EQ(credentials.user(), std::nullopt);
    EXPECT_EQ(credentials.password(), std::nullopt);

    credentials.setPassword("s3cret-Directory");
    credentials.setServer(" ldap.example.test ");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_NE(defaults.stringForKey(LDAPCredentials::kLDAPPass), "s3cret-Directory");
    EXPECT_EQ(ConfigTest::ReadAll(Path()).find("s3cret-Directory"), std::string::npos);
    // Another reader of the same file sees what was written, untrimmed.
    UserDefaults again(Path());
    LDAPCredentials other(again);
    EXPECT_EQ(other.password(), "s3cret-Directory");
    EXPECT_EQ(other.server(), " ldap.example.test ");
}

TEST_F(DirectorySettings, MigrationCopiesTheSevenPiecesOnce)
{
    UserDefaults defaults(Path());
    const std::string sealed = WJConfigurationManager::encryptString("from-config");
    std::optional<std::string> text = "ldap.example.test;636;ou=people,dc=example,dc=com;4;1;reader;" + sealed;
    LDAPUserDefaultsMigrator migrator(defaults, [&] { return text; });
    ASSERT_TRUE(migrator.needsMigration());
    migrator.migrate();
    LDAPCredentials c(defaults);
    EXPECT_EQ(c.server(), "ldap.example.test");
    EXPECT_EQ(c.port(), "636");
    EXPECT_EQ(c.searchBase(), "ou=people,dc=example,dc=com");
    EXPECT_EQ(c.searchScope(), 4);
    EXPECT_EQ(c.authType(), 1);
    EXPECT_EQ(c.user(), "reader");
    EXPECT_EQ(c.password(), "from-config");
    EXPECT_FALSE(sealed.empty());
    EXPECT_NE(defaults.stringForKey(LDAPCredentials::kLDAPPass), "from-config");
    EXPECT_FALSE(migrator.needsMigration());
}

TEST_F(DirectorySettings, MigrationEdgeTexts)
{
    struct Case {
        std::optional<std::string> text;
        bool written;
        int64_t scope;
    };
    const Case cases[] = {
        {std::nullopt, false, 0},
        {std::string("host;389;dc=x;4"), false, 0},      // fewer than seven pieces: not migrated
        {std::string("host;389;dc=x;sub;0;;"), true, 0},  // a scope that is no number stores 0
        {std::string(";389;dc=x; 6x;0;;"), true, 6},      // an empty server is stored as such
    };
    for (const auto& c : cases) {
        std::filesystem::remove(Path());
        UserDefaults defaults(Path());
        LDAPUserDefaultsMigrator migrator(defaults, [&] { return c.text; });
        ASSERT_TRUE(migrator.needsMigration());
        migrator.migrate();
        EXPECT_EQ(!migrator.needsMigration(), c.written) << c.text.value_or("(none)");
        EXPECT_EQ(LDAPCredentials(defaults).searchScope(), c.scope) << c.text.value_or("(none)");
    }
}

TEST_F(DirectorySettings, TheUpgradeRunsTheDirectoryMigrationAfterTheRecentCalls)
{
    ContactsTest::Surroundings around;
    ClientUpgrade upgrade(ContactServices::migrators(*around.finder));
    ASSERT_EQ(upgrade.migrators().size(), 2u);
    // The recent calls' copy on the store worker, with their store.
    const auto* recents = dynamic_cast<MigratorOnWorker*>(upgrade.migrators()[0].get());
    ASSERT_NE(recents, nullptr);
    EXPECT_NE(dynamic_cast<const RecentsMigrator*>(&recents->migrator()), nullptr);
    EXPECT_NE(dynamic_cast<LDAPUserDefaultsMigrator*>(upgrade.migrators()[1].get()), nullptr);
    // The configuration carries no LDAP defaults: nothing is written, and it stays to do.
    EXPECT_TRUE(upgrade.needsUpgrade());
    upgrade.upgrade();
    EXPECT_FALSE(around.finder->userPreferences().objectForKey(LDAPCredentials::kLDAPServer));
    EXPECT_TRUE(upgrade.migrators()[1]->needsMigration());
}

TEST_F(DirectorySettings, FactoryAndSearchTypePreference)
{
    ContactsTest::Surroundings around;
    UserDefaults& preferences = around.finder->userPreferences();
    EXPECT_EQ(DirectorySearchTypePreference::directorySearchType(preferences), DirectorySearchTypeAll);
    DirectorySearchTypePreference::setDirectorySearchType(preferences, 1);
    EXPECT_EQ(DirectorySearchTypePreference::directorySearchType(preferences), 1);

    RunLoop loop;
    EXPECT_EQ(SearchContactExecutorFactory::searchExecutorForFilterType(3, "x", *around.finder, loop), nullptr);
    auto all = SearchContactExecutorFactory::searchExecutorForFilterType(2, std::string("ann"), *around.finder, loop);
    auto* composite = dynamic_cast<SearchContactExecutorComposite*>(all.get());
    ASSERT_NE(composite, nullptr);
    ASSERT_EQ(composite->searchExecutors().size(), 3u);
    auto* local = dynamic_cast<SearchLocalContactExecutor*>(composite->searchExecutors()[0].get());
    auto* ldap = dynamic_cast<SearchLDAPContactExecutor*>(composite->searchExecutors()[2].get());
    ASSERT_TRUE(local && ldap);
    EXPECT_EQ(local->searchText(), "ann");
    EXPECT_EQ(ldap->searchText(), "ann");
    std::vector<std::string> titles;
    composite->enumerateSearchResultsUsingBlock(
        [&](const std::string& title, int32_t, const std::optional<std::string>&, const auto&) { titles.push_back(title); });
    EXPECT_EQ(titles, (std::vector<std::string>{"Address Book", "Directory"}));
    EXPECT_FALSE(composite->isSearchInProgress());
    EXPECT_EQ(composite->searchResultsCount(), 0u);
}

} // namespace
