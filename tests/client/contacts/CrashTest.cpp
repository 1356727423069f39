// A child process that moves favourites, adds recent calls at the register's limit, edits
// persons and changes preferred numbers is killed with SIGKILL at seeded writes. Afterwards every
// file passes SQLite's integrity check and each store holds the state before or after the
// operation that was in progress: no favourite is lost, no person is half edited, the recent
// calls stay at 100.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "../../support/StoreTestSupport.h"
#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Contacts/ContactServices.h"
#include "Client/Contacts/FavoritesSQLiteRepository.h"
#include "Client/Contacts/PreferredContactNumberSQLiteRepository.h"
#include "Client/Contacts/Recents/UCRecentCallRegister.h"
#include "Client/Contacts/Recents/impl/UCSQLLiteRecentsRepository.h"

using namespace Client;
using StoreTest::Sqlite3;

namespace {

constexpr int kPersons = 10;
constexpr int kOperations = 24;

// Everything one process opens on the stores of one folder.
struct World {
    explicit World(const std::string& dir) : recents(dir + "/recents.sqlite"), reg(recents)
    {
        ServiceFinder::Setup setup;
        setup.defaultsPath = dir + "/userdefaults.xml";
        setup.resourceDir = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";
        ContactServices::addTo(setup, dir + "/favorites.sqlite", dir + "/preferredNumbers.sqlite");
        finder = std::make_unique<ServiceFinder>(setup);
        ABAddressBook::setSharedAddressBook(ABAddressBook::open(dir + "/addressbook.sqlite", ABAddressBook::Access::ReadWrite));
        book = ABAddressBook::sharedAddressBook();
    }
    ~World()
    {
        finder.reset();
        ABAddressBook::setSharedAddressBook(nullptr);
    }
    ABPersonRef Person(const std::string& uid) { return std::static_pointer_cast<ABPerson>(book->recordForUniqueId(uid)); }

    UCSQLLiteRecentsRepository recents;
    UCRecentCallRegister reg;
    std::unique_ptr<ServiceFinder> finder;
    ABAddressBook* book = nullptr;
};

void SetVersion(ABPerson& p, const std::string& version)
{
    p.setValue(version, kABFirstNameProperty);
    p.setValue(version, kABNoteProperty);
    ABMutableMultiValue phones;
    auto old = p.valueForProperty(kABPhoneProperty);
    if (const auto* m = std::get_if<ABMultiValue>(&old))
        phones = *m;
    if (phones.empty()) {
        phones.addValue("70" + version, kABPhoneWorkLabel);
        phones.addValue(version, kABPhoneMobileLabel);
    } else {
        phones.replaceValueAtIndex(1, version);
    }
    p.setValue(phones, kABPhoneProperty);
}

// What the operations do, played without files: the state after each number of operations.
struct Expected {
    std::vector<std::string> favorites;      // unique IDs in order
    std::set<std::string> recents;           // names
    std::map<std::string, std::string> versions;  // unique ID -> version
    std::map<std::string, int> preferred;    // unique ID -> index of the chosen entry
};

class Crash : public ::testing::Test {
protected:
    void SetUp() override
    {
        World w(m_Initial.path());
        for (int i = 0; i < kPersons; ++i) {
            auto p = ABPerson::make();
            SetVersion(*p, "init");
            w.book->addRecord(p);
            m_Uids.push_back(p->uniqueId());
        }
        ASSERT_TRUE(w.book->save());
        for (auto& uid : m_Uids)
            w.finder->favoritesGateway()->create(Favorite(uid));
        for (int i = 0; i < 100; ++i) {
            UCRecentCall c;
            c.name = "i" + std::to_string(i);
            c.address = "4000";
            c.startTime = i;
            w.reg.addRecent(c);
        }
        Expected e;
        e.favorites = m_Uids;
        for (int i = 0; i < 100; ++i)
            e.recents.insert("i" + std::to_string(i));
        for (auto& uid : m_Uids)
            e.versions[uid] = "init";
        m_Expected.push_back(e);
        std::vector<std::pair<double, std::string>> recents;
        for (int i = 0; i < 100; ++i)
            recents.emplace_back(i, "i" + std::to_string(i));
        for (int i = 0; i < kOperations; ++i) {
            const std::string& uid = m_Uids[size_t(i % kPersons)];
            switch (i % 4) {
            case 0: {
                auto moved = e.favorites[size_t(i % kPersons)];
                e.favorites.erase(e.favorites.begin() + i % kPersons);
                e.favorites.insert(e.favorites.begin() + (i * 3) % kPersons, moved);
                break;
            }
            case 1:
                std::sort(recents.begin(), recents.end());
                e.recents.erase(recents.front().second);
                recents.erase(recents.begin());
                recents.emplace_back(10000 + i, "r" + std::to_string(i));
                e.recents.insert("r" + std::to_string(i));
                break;
            case 2:
                e.versions[uid] = "v" + std::to_string(i);
                break;
            case 3:
                e.preferred[uid] = (i / 4) % 2;
                break;
            }
            m_Expected.push_back(e);
        }
    }

    // The operations; `progress` hears "b<i>" before operation i and "e<i>" after it.
    static void Operate(World& w, const std::vector<std::string>& uids, int progress)
    {
        auto say = [&](char what, int i) {
            std::string line = what + std::to_string(i) + "\n";
            (void)!::write(progress, line.data(), line.size());
        };
        for (int i = 0; i < kOperations; ++i) {
            say('b', i);
            const std::string& uid = uids[size_t(i % kPersons)];
            switch (i % 4) {
            case 0:
                w.finder->favoritesGateway()->moveFavoriteAtIndex(i % kPersons, (i * 3) % kPersons);
                break;
            case 1: {
                UCRecentCall c;
                c.name = "r" + std::to_string(i);
                c.address = "4001";
                c.startTime = 10000 + i;
                w.reg.addRecent(c);
                break;
            }
            case 2: {
                auto p = w.Person(uid);
                SetVersion(*p, "v" + std::to_string(i));
                w.book->save();
                break;
            }
            case 3: {
                auto p = w.Person(uid);
                auto phones = std::get<ABMultiValue>(p->valueForProperty(kABPhoneProperty));
                size_t index = size_t((i / 4) % 2);
                w.finder->preferredContactNumberGatway()->setValue(p, phones.identifierAtIndex(index),
                                                                    *phones.valueAtIndex(index));
                break;
            }
            }
            say('e', i);
        }
    }

    // Runs the operations in a child on a copy of the initial files, killed at that write (never
    // when 0); the child's exit status and the last operation begun and whether it ended.
    struct Run {
        int status;
        int begun = -1;
        bool ended = true;
        long writes = 0;
    };
    Run RunChild(const std::string& dir, long killAt)
    {
        std::filesystem::copy(m_Initial.path(), dir, std::filesystem::copy_options::recursive);
        int pipefd[2];
        EXPECT_EQ(::pipe(pipefd), 0);
        pid_t child = StoreTest::Fork([&] {
            ::close(pipefd[0]);
            StoreTest::KillingFiles::install(killAt, killAt % 2 == 1);
            {
                World w(dir);
                Operate(w, m_Uids, pipefd[1]);
            }
            std::string total = "w" + std::to_string(StoreTest::KillingFiles::writes()) + "\n";
            (void)!::write(pipefd[1], total.data(), total.size());
            return 0;
        });
        ::close(pipefd[1]);
        std::string heard;
        char buf[256];
        for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
            heard.append(buf, size_t(n));
        ::close(pipefd[0]);
        Run run{StoreTest::Wait(child)};
        std::istringstream lines(heard);
        for (std::string line; std::getline(lines, line);) {
            if (line[0] == 'b') {
                run.begun = std::stoi(line.substr(1));
                run.ended = false;
            } else if (line[0] == 'e') {
                run.ended = true;
            } else if (line[0] == 'w') {
                run.writes = std::stol(line.substr(1));
            }
        }
        return run;
    }

    // The state the stores of the folder hold, compared with the state before and after.
    void Check(const std::string& dir, const Run& run)
    {
        for (const char* file : {"addressbook.sqlite", "favorites.sqlite", "recents.sqlite", "preferredNumbers.sqlite"})
            EXPECT_EQ(Sqlite3(dir + "/" + file, "PRAGMA integrity_check;"), "ok\n") << file;
        size_t done = size_t(run.begun + (run.ended ? 1 : 0));
        const Expected& after = m_Expected[size_t(run.begun + 1)];
        const Expected& before = m_Expected[done];
        auto either = [&](auto get, const char* what) {
            auto actual = get(nullptr);
            EXPECT_TRUE(actual == get(&before) || actual == get(&after))
                << what << " after operation " << run.begun << (run.ended ? " (ended)" : " (in progress)");
        };
        World w(dir);
        either(
            [&](const Expected* e) {
                if (e)
                    return e->favorites;
                std::vector<std::string> ids;
                for (const auto& f : w.finder->favoritesGateway()->findAllFavorites())
                    ids.push_back(f.uniqueID);
                return ids;
            },
            "favourites");
        either(
            [&](const Expected* e) {
                if (e)
                    return e->recents;
                std::set<std::string> names;
                for (const auto& r : w.reg.findAllRecents())
                    names.insert(*r.name);
                return names;
            },
            "recent calls");
        EXPECT_EQ(w.recents.recentsCount(), 100u);
        for (const auto& uid : m_Uids) {
            auto p = w.Person(uid);
            ASSERT_TRUE(p) << uid;
            std::string version = std::get<std::string>(p->valueForProperty(kABFirstNameProperty));
            auto phones = std::get<ABMultiValue>(p->valueForProperty(kABPhoneProperty));
            EXPECT_EQ(std::get<std::string>(p->valueForProperty(kABNoteProperty)), version) << "half a person";
            EXPECT_EQ(phones.count(), 2u);
            EXPECT_EQ(phones.valueAtIndex(1), version) << "half a person";
            EXPECT_TRUE(version == before.versions.at(uid) || version == after.versions.at(uid)) << version;
        }
        either(
            [&](const Expected* e) {
                if (e)
                    return e->preferred;
                std::map<std::string, int> chosen;
                for (const auto& uid : m_Uids) {
                    auto p = w.Person(uid);
                    auto id = w.finder->preferredContactNumberGatway()->value(p);
                    if (id)
                        chosen[uid] = int(*std::get<ABMultiValue>(p->valueForProperty(kABPhoneProperty)).indexForIdentifier(*id));
                }
                return chosen;
            },
            "preferred numbers");
        EXPECT_EQ(Sqlite3(dir + "/preferredNumbers.sqlite",
                          "SELECT count(*) FROM (SELECT uniqueID FROM preferredNumber GROUP BY uniqueID HAVING count(*) > 1);"),
                  "0\n");
    }

    StoreTest::TempFolder m_Initial;
    StoreTest::TempFolder m_Runs;
    std::vector<std::string> m_Uids;
    std::vector<Expected> m_Expected;
};

TEST_F(Crash, KilledAtSeededWritesEachStoreHoldsBeforeOrAfter)
{
    Run whole = RunChild(m_Runs / "whole", 0);
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(whole.begun, kOperations - 1);
    ASSERT_GT(whole.writes, 50);
    Check(m_Runs / "whole", whole);

    std::mt19937 seeded(20240611);
    std::uniform_int_distribution<long> at(1, whole.writes);
    for (int i = 0; i < 16; ++i) {
        long killAt = at(seeded);
        std::string dir = m_Runs / ("killed" + std::to_string(i));
        Run run = RunChild(dir, killAt);
        ASSERT_EQ(run.status, 128 + SIGKILL) << "write " << killAt << " of " << whole.writes;
        SCOPED_TRACE("killed at write " + std::to_string(killAt) + ", operation " + std::to_string(run.begun));
        Check(dir, run);
    }
}

} // namespace
