// The configuration manager with data adaptors that report from their own threads and a listener
// on the real bus: merging by precedence, held changes, batched change events, saving, secrets
// kept out of the log, and reads and writes from many threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "core/FileLogger.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "config/ConfigSecrets.h"
#include "config/ConfigurationCache.h"
#include "config/ConfigurationManager.h"
#include "config/resource/ResourceManager.h"

using namespace std::chrono_literals;
using Config::CConfigurationManager;
using ConfigTest::CEventCollector;
using ConfigTest::CFakeAdaptor;
using ConfigTest::CTempHome;
using ConfigTest::Event;
using ConfigTest::ReadAll;
using ConfigTest::Record;

namespace {

// A secure value as the adaptors store it (sealed under the test home's key).
std::wstring Sealed(const wchar_t* plain)
{
    Utils::CStringW value = plain;
    EXPECT_TRUE(CConfigurationManager::EncryptString(value));
    return static_cast<const wchar_t*>(value);
}

// The earlier keyless form, which a leak of the old scheme would show.
std::wstring Scrambled(const wchar_t* plain)
{
    Utils::CStringW value = plain;
    Config::ScrambleString(value);
    return static_cast<const wchar_t*>(value);
}

std::wstring Opened(const std::wstring& sealed)
{
    Utils::CStringW value = sealed.c_str();
    EXPECT_TRUE(CConfigurationManager::DecryptString(value));
    return static_cast<const wchar_t*>(value);
}

class ConfigurationManager : public ::testing::Test, protected ConfigTest::CManagerOverFakes {
protected:
    void SetUp() override { events = std::make_unique<CEventCollector>(); }
    void TearDown() override { Stop(); }

    // Waits for the start-up "Log" event so that later checks see only their own events.
    void DrainStartEvents()
    {
        ASSERT_TRUE(events->WaitFor(1));
        std::this_thread::sleep_for(100ms);
        events->Clear();
    }
    std::wstring Str(int id, bool inEffect = true)
    {
        Utils::CStringW value = inEffect ? manager->GetStringParameter(id, L"<failed>")
                                         : manager->GetPersistentStringParameter(id, L"<failed>");
        return static_cast<const wchar_t*>(value);
    }

    CTempHome home;
    std::unique_ptr<CEventCollector> events;
};

bool Has(const std::vector<Event>& list, const std::wstring& type, int param)
{
    for (const Event& e : list)
        if (e.type == type && e.param == param)
            return true;
    return false;
}

} // namespace

TEST_F(ConfigurationManager, NothingWorksBeforeStartAndStartFailuresAreReported)
{
    manager = CConfigurationManager::Instance();
    Utils::CStringW text;
    int number = 0;
    EXPECT_EQ(manager->GetParameter(Config::eSipDomain, text, true), 9);
    EXPECT_EQ(manager->GetParameter(Config::eTimeFormat, number, true), 9);
    EXPECT_EQ(manager->GetIntParameter(Config::eTimeFormat, 42), 42);
    EXPECT_EQ(manager->SetParameter(Config::eSipDomain, L"x.test"), 9);
    EXPECT_EQ(manager->GetParameterMinValue(Config::eTimeFormat), -1);
    EXPECT_EQ(manager->GetRequiredAction(Config::eSipDomain), Config::eREQUIRED_ACTION_NONE);

    EXPECT_FALSE(manager->AddAdaptor(nullptr));
    ASSERT_TRUE(manager->AddAdaptor(&rdx));
    CFakeAdaptor second{L"rdx2", eRDX, false, false};
    EXPECT_FALSE(manager->AddAdaptor(&second));
    EXPECT_EQ(manager->GetAdaptorBySource(eRDX), &rdx);
    ASSERT_TRUE(manager->AddAdaptor(&local));

    // A local read that fails ends the start at once, not after the ten-second wait.
    local.readStatus = eRC_FAILED;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager->Initialize());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_FALSE(manager->IsInitialized());
    // A later attempt starts again.
    local.readStatus = eRC_SUCCESS;
    EXPECT_TRUE(manager->Initialize());
    EXPECT_TRUE(manager->Initialize());
    EXPECT_TRUE(manager->GetInitialDataRead());
}

TEST_F(ConfigurationManager, PrecedenceAcrossCacheLocalFileRemoteAndApplication)
{
    // The profile server's last record, from the cache file of an earlier run.
    {
        Config::CConfigurationCache cache;
        cache.SetStoragePath(Utils::UTF8ToUnicode(home.DataFolder().c_str()));
        cache.SetKeyFile(Utils::UTF8ToUnicode(home.KeyFile().c_str()));
        cache.SetCachedParameters(L"rdx", Record({{L"SipControllerList", L"10.0.0.4"},
                                                  {L"PRESENCE_SERVER", L"presence.rdx"},
                                                  {L"SipDomain", L"rdx.test"}}));
        ASSERT_EQ(cache.Save(), 0);
    }
    local.SetStored(Record({{L"SipControllerList", L"10.0.0.1"},
                            {L"  SipDomain  ", L"file.test"},
                            {L"NoSuchParameter", L"1"},
                            {L"DscpForAudio", L"99"}}));
    ASSERT_TRUE(Start());

    // eCONFIG_XML (6) beats eRDX (4); equal precedence (5): the later value, the local file's.
    EXPECT_EQ(Str(Config::eSipControllerList), L"10.0.0.1");
    EXPECT_EQ(manager->GetCurrentDataSource(Config::eSipControllerList), eCONFIG_XML);
    EXPECT_EQ(Str(Config::ePresenceServerList), L"presence.rdx");
    EXPECT_EQ(Str(Config::eSipDomain), L"file.test");
    EXPECT_EQ(manager->GetIntParameter(Config::eDscpForAudio, -5), 46); // out of range: refused
    Utils::CStringW value;
    ASSERT_TRUE(manager->GetParameterBySource(Config::eSipControllerList, eRDX, value));
    EXPECT_EQ(std::wstring(value), L"10.0.0.4");
    EXPECT_FALSE(manager->GetParameterBySource(Config::eSipControllerList, eDHCP, value));

    // The application's own write counts with its column (9) and wins; the aggregate lists every
    // source's value, strongest first.
    EXPECT_EQ(manager->SetParameter(Config::eSipControllerList, L"10.0.0.9"), 0);
    EXPECT_EQ(manager->GetCurrentDataSource(Config::eSipControllerList), eINTERNAL);
    Utils::CArray<Utils::CStringW> values;
    Utils::CArray<etDataSource> sources;
    ASSERT_EQ(manager->GetParameterAggregate(Config::eSipControllerList, values, sources), 0);
    ASSERT_EQ(values.GetSize(), 3u);
    EXPECT_EQ(std::wstring(values[0]), L"10.0.0.9");
    EXPECT_EQ(sources[1], eCONFIG_XML);
    EXPECT_EQ(sources[2], eRDX);

    // The live profile server record no longer carries the presence server: it falls back to the
    // default and the remote values are cached for the next start.
    rdx.Deliver(Record({{L"SipControllerList", L"10.0.0.5"}, {L"SipDomain", L"rdx.test"}}));
    EXPECT_EQ(Str(Config::ePresenceServerList), L"");
    EXPECT_EQ(manager->GetCurrentDataSource(Config::ePresenceServerList), eDEFAULT);
    ASSERT_TRUE(manager->GetParameterBySource(Config::eSipControllerList, eRDX, value));
    EXPECT_EQ(std::wstring(value), L"10.0.0.5");
    manager->Save(true, false);
    const std::string file = ReadAll(home.CacheFile());
    EXPECT_NE(file.find("10.0.0.5"), std::string::npos);
    EXPECT_EQ(file.find("presence.rdx"), std::string::npos);
}

TEST_F(ConfigurationManager, TypedReadsWritesListsAndLimits)
{
    ASSERT_TRUE(Start());
    struct Case {
        int id;
        const wchar_t* value;
        int code;
    };
    const Case writes[] = {
        {Config::eDscpForAudio, L"2.5", 1}, {Config::eDscpForAudio, L"", 1}, {Config::eDscpForAudio, L"64", 1},
        {Config::eDscpForAudio, L"63", 0},  {Config::eSipDomain, L"", 0},    {-1, L"1", 1},
        {Config::eCONFIG_PARAMETER_COUNT, L"1", 1},
    };
    for (const Case& c : writes)
        EXPECT_EQ(manager->SetParameter(c.id, c.value), c.code) << c.id << " " << c.value;
    EXPECT_EQ(manager->GetIntParameter(Config::eDscpForAudio, -1), 63);
    // An empty string is a value, not a failure.
    EXPECT_EQ(Str(Config::eSipDomain), L"");
    int number = 7;
    EXPECT_EQ(manager->GetParameter(Config::eSipDomain, number, true), 0 /* empty text is no number */ + 10);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(manager->SetParameter(Config::eTimeFormat, true), 0);
    EXPECT_TRUE(manager->GetBoolParameter(Config::eTimeFormat, false));

    // Lists: ";" and "," both separate, empty runs are dropped, items are trimmed.
    ASSERT_EQ(manager->SetParameter(Config::eFavorites, L"a;b , c,,d"), 0);
    Utils::CArray<Utils::CStringW> items;
    ASSERT_EQ(manager->GetParameter(Config::eFavorites, items, true), 0);
    std::vector<std::wstring> got;
    for (unsigned int i = 0; i < items.GetSize(); ++i)
        got.push_back(static_cast<const wchar_t*>(items[i]));
    EXPECT_EQ(got, (std::vector<std::wstring>{L"a", L"b", L"c", L"d"}));
    ASSERT_EQ(CConfigurationManager::GetArrayFromString(L"x;transport=tls, y", items), 0);
    ASSERT_EQ(items.GetSize(), 2u);
    EXPECT_EQ(std::wstring(items[0]), L"x;transport=tls");
    Utils::CStringW joined;
    CConfigurationManager::GetStringFromArray(items, joined);
    EXPECT_EQ(std::wstring(joined), L"x;transport=tls,y");

    int minimum = 0, maximum = 0;
    EXPECT_EQ(manager->GetParameterRange(Config::eDscpForAudio, minimum, maximum), 0);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 63);
    EXPECT_EQ(manager->GetParameterRange(Config::eSipDomain, minimum, maximum), 10);
    EXPECT_EQ(manager->GetParameterRange(459, minimum, maximum), 8);
    Config::etAttributeType type;
    Utils::CStringW text;
    EXPECT_EQ(manager->GetParameter(L"DSCPAUD", type, text, number, true), 0);
    EXPECT_EQ(type, Config::eATTRIBUTE_NUMERIC);
    EXPECT_EQ(number, 63);
    EXPECT_EQ(manager->GetParameter(L"dscpaud", type, text, number, true), 7);

    // Restoring the default makes it the application's value.
    EXPECT_EQ(manager->RestoreDefaultParameterValue(Config::eDscpForAudio), 0);
    EXPECT_EQ(manager->GetIntParameter(Config::eDscpForAudio, -1), 46);
    EXPECT_EQ(manager->GetCurrentDataSource(Config::eDscpForAudio), eINTERNAL);
}

TEST_F(ConfigurationManager, LogoffChangesWaitForTheLogoutAndAreAnnouncedThen)
{
    ASSERT_TRUE(Start());
    DrainStartEvents();
    manager->SetLoggedIn(true);
    ASSERT_EQ(manager->SetParameter(Config::eUserEnableVideo, false), 0);
    // A logoff value from a data source waits too.
    rdx.Deliver(Record({{L"SipDomain", L"new.test"}}));
    EXPECT_TRUE(manager->GetBoolParameter(Config::eUserEnableVideo, false));
    EXPECT_FALSE(manager->GetPersistentBoolParameter(Config::eUserEnableVideo, true));
    EXPECT_EQ(Str(Config::eSipDomain), L"");
    EXPECT_EQ(Str(Config::eSipDomain, false), L"new.test");
    std::this_thread::sleep_for(800ms);
    for (const Event& e : events->Events())
        EXPECT_NE(e.type, L"Video");
    events->Clear();

    const auto logout = std::chrono::steady_clock::now();
    manager->SetLoggedIn(false);
    EXPECT_FALSE(manager->GetBoolParameter(Config::eUserEnableVideo, true));
    EXPECT_EQ(Str(Config::eSipDomain), L"new.test");
    // The released SipDomain is announced at once, UserEnableVideo with its batched category.
    ASSERT_TRUE(events->WaitFor(2, 3s));
    std::this_thread::sleep_for(300ms);
    auto list = events->Events();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].type, L"SipConfig");
    EXPECT_EQ(list[0].param, Config::eSipDomain);
    EXPECT_EQ(list[1].type, L"Video");
    EXPECT_EQ(list[1].param, -1);
    EXPECT_GE(list[1].at - logout, 400ms);
}

TEST_F(ConfigurationManager, RebootChangesWaitForTheNextStart)
{
    ASSERT_TRUE(Start());
    manager->CompleteInitialization();
    DrainStartEvents();
    ASSERT_EQ(manager->SetParameter(Config::eOwnIPAddress, L"10.1.2.3"), 0);
    EXPECT_EQ(Str(Config::eOwnIPAddress), L"0.0.0.0");
    EXPECT_EQ(Str(Config::eOwnIPAddress, false), L"10.1.2.3");
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(events->Events().empty());

    // Stopping saves the pending change to the local file; the next start reads it back.
    Stop();
    ASSERT_GE(local.writes, 1);
    bool saved = false;
    for (const auto& item : ConfigTest::Items(local.GetStored()))
        saved = saved || (std::wstring(item.name) == L"OwnIPAddress" && std::wstring(item.value) == L"10.1.2.3");
    EXPECT_TRUE(saved);
    ASSERT_TRUE(Start());
    EXPECT_EQ(Str(Config::eOwnIPAddress), L"10.1.2.3");
}

TEST_F(ConfigurationManager, ChangeEventsAreBatchedPerCategoryOnTheBus)
{
    ASSERT_TRUE(Start());
    DrainStartEvents();

    // Two changes of one batched category 100 ms apart: one event, 500 ms after the last.
    ASSERT_EQ(manager->SetParameter(Config::eDateFormat, L"DD/MM/YY"), 0);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(manager->SetParameter(Config::eTimeFormat, 1), 0);
    const auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(events->WaitFor(1, 3s));
    std::this_thread::sleep_for(700ms);
    auto list = events->Events();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, L"UserInterface");
    EXPECT_EQ(list[0].param, -1);
    EXPECT_GE(list[0].at - last, 400ms);
    EXPECT_LE(list[0].at - last, 900ms);
    events->Clear();

    // An immediate event of the same category stands for the queued one.
    ASSERT_EQ(manager->SetParameter(Config::eEnableRedial, false), 0);
    ASSERT_EQ(manager->SetParameter(Config::eUserDisplayName, L"Ann"), 0);
    std::this_thread::sleep_for(900ms);
    list = events->Events();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, L"UserInterface");
    EXPECT_EQ(list[0].param, Config::eUserDisplayName);
    events->Clear();

    // Two batched categories: both at expiry, in the order they were queued. Unchanged values
    // and parameters without a category announce nothing.
    ASSERT_EQ(manager->SetParameter(Config::eAGCMode, 3), 0);
    ASSERT_EQ(manager->SetParameter(Config::eEnableH263, false), 0);
    ASSERT_EQ(manager->SetParameter(Config::eSipControllerList, L"10.9.9.9"), 0);
    ASSERT_EQ(manager->SetParameter(Config::eSipControllerList, L"10.9.9.9"), 0);
    ASSERT_EQ(manager->SetParameter(Config::eSipProxyServerInUse, L"10.1.1.1"), 0);
    ASSERT_TRUE(events->WaitFor(3, 3s));
    std::this_thread::sleep_for(700ms);
    list = events->Events();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].type, L"SipConfig");
    EXPECT_EQ(list[0].param, Config::eSipControllerList);
    EXPECT_EQ(list[1].type, L"Audio");
    EXPECT_EQ(list[2].type, L"Video");
    events->Clear();

    // A remote record announces what it carries and what it dropped.
    rdx.Deliver(Record({{L"SipControllerList", L"10.0.0.6"}}));
    manager->SetParameter(Config::eSipControllerList, L"");
    rdx.Deliver(Record({{L"EnableRedialList", L"0"}}));
    ASSERT_TRUE(events->WaitFor(1, 3s));
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(Has(events->Events(), L"UserInterface", -1));
    EXPECT_TRUE(Has(events->Events(), L"SipConfig", Config::eSipControllerList));

    const size_t before = events->Events().size();
    manager->ConfigDone();
    ASSERT_TRUE(events->WaitFor(before + 2, 3s));
    list = events->Events();
    EXPECT_EQ(list[list.size() - 2].type, L"NetworkInfo");
    EXPECT_EQ(list.back().type, L"InitialData");
}

TEST_F(ConfigurationManager, SavesWhatTheLocalFileMayHold)
{
    ASSERT_TRUE(Start());
    rdx.Deliver(Record({{L"PresenceServerList", L"presence.rdx"}}));
    ASSERT_EQ(manager->SetParameter(Config::eSipControllerList, L"10.0.0.9"), 0);
    ASSERT_EQ(manager->SetParameter(Config::eSipProxyServerInUse, L"10.1.1.1"), 0); // set by the program only
    ASSERT_EQ(manager->SetParameter(Config::eSipUserPassword, L"user-secret"), 0);
    ASSERT_EQ(manager->SetParameter(Config::eDscpForAudio, 46), 0); // its default
    manager->Save(true, false);
    std::vector<std::wstring> names;
    std::wstring password;
    for (const auto& item : ConfigTest::Items(local.GetStored())) {
        names.push_back(static_cast<const wchar_t*>(item.name));
        if (names.back() == L"SipUserPassword")
            password = static_cast<const wchar_t*>(item.value);
    }
    auto has = [&](const wchar_t* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    EXPECT_TRUE(has(L"SipControllerList"));
    EXPECT_TRUE(has(L"SipUserPassword"));
    EXPECT_FALSE(has(L"PresenceServerList"));
    EXPECT_FALSE(has(L"SipProxyServerInUse"));
    EXPECT_FALSE(has(L"DscpForAudio"));
    // Secure values travel sealed.
    EXPECT_EQ(password.rfind(L"sealed:", 0), 0u);
    EXPECT_EQ(password.find(L"user-secret"), std::wstring::npos);
    EXPECT_EQ(Opened(password), L"user-secret");
    // An unchanged cache is not rewritten.
    const auto stamp = std::filesystem::last_write_time(home.CacheFile());
    std::this_thread::sleep_for(20ms);
    manager->Save(true, false);
    EXPECT_EQ(std::filesystem::last_write_time(home.CacheFile()), stamp);
}

// A write whose report comes before its start has returned (the adaptor's thread ran first) ends
// the synchronous save at once instead of after the whole wait.
TEST_F(ConfigurationManager, SynchronousSaveEndsWhenItsWriteReportedFirst)
{
    ASSERT_TRUE(Start());
    local.reportBeforeReturn = true;
    ASSERT_EQ(manager->SetParameter(Config::eSipDomain, L"fast.test"), 0);
    const auto begun = std::chrono::steady_clock::now();
    manager->Save(true, true);
    EXPECT_LT(std::chrono::steady_clock::now() - begun,
              std::chrono::seconds(CConfigurationManager::kSynchronousSaveWaitSeconds));
    bool saved = false;
    for (const auto& item : ConfigTest::Items(local.GetStored()))
        saved = saved || (std::wstring(item.name) == L"SipDomain" && std::wstring(item.value) == L"fast.test");
    EXPECT_TRUE(saved);
}

// A save whose start lets an earlier cycle end first, that cycle's report arriving while the start
// is made, waits for its own write's report, not the earlier one's; a wait that ran out leaves
// nothing for the next save to wait for.
TEST_F(ConfigurationManager, SynchronousSaveWaitsForItsOwnWriteNotTheOneBefore)
{
    ASSERT_TRUE(Start());
    const auto wait = std::chrono::seconds(CConfigurationManager::kSynchronousSaveWaitSeconds);
    local.holdReports = true;
    ASSERT_EQ(manager->SetParameter(Config::eSipDomain, L"first.test"), 0);
    manager->Save(false, true);
    ASSERT_EQ(manager->SetParameter(Config::eSipDomain, L"second.test"), 0);
    auto begun = std::chrono::steady_clock::now();
    // Its own report is held: the save waits it out.
    manager->Save(true, true);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, wait - 500ms);
    local.ReleaseHeldReport();
    local.Join();

    local.holdReports = false;
    ASSERT_EQ(manager->SetParameter(Config::eSipDomain, L"third.test"), 0);
    begun = std::chrono::steady_clock::now();
    manager->Save(true, true);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, wait);
    bool saved = false;
    for (const auto& item : ConfigTest::Items(local.GetStored()))
        saved = saved || (std::wstring(item.name) == L"SipDomain" && std::wstring(item.value) == L"third.test");
    EXPECT_TRUE(saved);
}

TEST_F(ConfigurationManager, NoSecretReachesTheLogFileOrTheCache)
{
    Utils::CFileLogger sink;
    const std::string logFile = home.root + "/verbose.log";
    sink.SetFileName(Utils::UTF8ToUnicode(logFile.c_str()), 50000000);
    Utils::CLogger& logger = Utils::CLogger::Instance();
    logger.AddAdaptor(&sink, true);
    logger.SetLocalLogLevel(7);
    logger.SetDebugLogEnabled(true);
    logger.AddAllCategories();
    ASSERT_TRUE(logger.Start());
    ASSERT_TRUE(sink.IsOpen()) << static_cast<const char*>(Utils::UnicodeToUTF8(static_cast<const wchar_t*>(sink.GetLastError())));

    const std::vector<std::wstring> secrets = {L"Sip-Secret-4711", L"8765431",      L"Im-Secret-77",
                                               L"Wml-Secret-55",   L"Snmp-Secret-33", L"Dot1x-Secret-22",
                                               L"Exch-Secret-11",  L"0"};
    // One source in the sealed form, the other still in the earlier scrambled one.
    local.SetStored(Record({{L"SipUserPassword", Sealed(L"Sip-Secret-4711").c_str()},
                            {L"WML_PASSWORD", Sealed(L"Wml-Secret-55").c_str()},
                            {L"InstantMsgPassword", Sealed(L"Im-Secret-77").c_str()}}));
    ASSERT_TRUE(Start());
    rdx.Deliver(Record({{L"PROCPSWD", Scrambled(L"8765431").c_str()},
                        {L"ExchangeUserPassword", Scrambled(L"Exch-Secret-11").c_str()}}));
    EXPECT_EQ(Str(Config::eAdminUserPassword), L"8765431");
    EXPECT_EQ(Str(Config::eWmlPassword), L"Wml-Secret-55");
    ASSERT_EQ(manager->SetParameter(Config::eSnmpCommunityNameString, L"Snmp-Secret-33"), 0);
    ASSERT_EQ(manager->SetParameter(Config::eDot1xPassword, L"Dot1x-Secret-22", eCONFIG_XML), 0);
    EXPECT_EQ(manager->SetParameter(Config::eInstantMsgPassword, L"Im-Secret-77"), 0);
    manager->Save(true, false);
    Stop();
    logger.End();
    logger.RemoveAdaptor(&sink);

    const std::string log = ReadAll(logFile);
    ASSERT_NE(log.find("SetParameter(id= 518)"), std::string::npos) << "the log was not written at the verbose level";
    ASSERT_NE(log.find("SetParameter(id= 304)"), std::string::npos);
    const std::string cache = ReadAll(home.CacheFile());
    ASSERT_FALSE(cache.empty());
    for (const std::wstring& secret : secrets) {
        if (secret == L"0")
            continue;
        for (const std::wstring& form : {secret, Scrambled(secret.c_str())}) {
            const std::string bytes = static_cast<const char*>(Utils::UnicodeToUTF8(form.c_str()));
            EXPECT_EQ(log.find(bytes), std::string::npos) << bytes << " in the log";
            EXPECT_EQ(cache.find(bytes), std::string::npos) << bytes << " in the cache";
        }
    }
}

TEST_F(ConfigurationManager, ReadsAndWritesFromManyThreads)
{
    ASSERT_TRUE(Start());
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            int i = 0;
            while (!stop) {
                if (t % 2 == 0) {
                    if (manager->SetParameter(Config::eDscpForAudio, i % 64) != 0 ||
                        manager->SetParameter(Config::eUserDisplayName, Utils::CStringW(i)) != 0)
                        ++failures;
                } else {
                    int value = manager->GetIntParameter(Config::eDscpForAudio, -1);
                    if (value < 0 || value > 63)
                        ++failures;
                    Utils::CArray<Utils::CStringW> items;
                    manager->GetParameter(Config::eSipControllerList, items, true);
                    manager->GetStringParameter(Config::eUserDisplayName, L"");
                }
                ++i;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            rdx.Deliver(Record({{L"SipControllerList", i % 2 ? L"10.0.0.1" : L"10.0.0.2"}, {L"AGCMode", L"2"}}));
            manager->SetLoggedIn(i % 2 == 0);
            manager->Save(i % 3 == 0, false);
        }
    });
    std::this_thread::sleep_for(1500ms);
    stop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

// An HTTP fetch reads the configuration while it holds the resource list; the first start must
// not take that list under the store lock, or the two could wait on each other.
TEST_F(ConfigurationManager, StartsWhileAnHttpResourceIsFetched)
{
    Control::CResourceManager::Destroy();
    std::atomic<bool> stop{false};
    std::atomic<int> fetched{0};
    std::thread fetcher([&] {
        // Nothing listens on port 1: each fetch fails at once, after reading the configuration.
        while (!stop) {
            EXPECT_EQ(Control::CResourceManager::Instance()->GetResource(L"http://127.0.0.1:1/none.txt", true),
                      nullptr);
            ++fetched;
        }
    });
    while (fetched.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(Start());
    stop = true;
    fetcher.join();
}

TEST_F(ConfigurationManager, RecordItemsAreCheckedOneByOne)
{
    ASSERT_TRUE(Start());
    // The admin password must be a number from 1 to 9,999,999; anything else gives the default.
    struct Case {
        const wchar_t* delivered;
        const wchar_t* stored;
    };
    const Case cases[] = {{L"0", L"93051"},       {L"abc", L"93051"}, {L"10000000", L"93051"},
                          {L"-5", L"93051"},      {L"1234", L"1234"}, {L"9999999", L"9999999"},
                          {L"", L""}};
    for (const Case& c : cases) {
        rdx.Deliver(Record({{L"PROCPSWD", Sealed(c.delivered).c_str()}}));
        EXPECT_EQ(Str(Config::eAdminUserPassword), c.stored) << c.delivered;
    }
    // Gigabit status only where gigabit is supported.
    ASSERT_EQ(manager->SetParameter(Config::eSupportGigabit, false), 0);
    local.Deliver(Record({{L"PHY1STAT", L"6"}}));
    EXPECT_EQ(manager->GetIntParameter(Config::eEthernet1InterfaceStatus, -1), 1);
    ASSERT_EQ(manager->SetParameter(Config::eSupportGigabit, true), 0);
    local.Deliver(Record({{L"PHY1STAT", L"6"}}));
    EXPECT_EQ(manager->GetIntParameter(Config::eEthernet1InterfaceStatus, -1), 6);
}

TEST_F(ConfigurationManager, DebugDumpHidesSecrets)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ(manager->SetParameter(Config::eSipUserPassword, L"dump-secret"), 0);
    ASSERT_EQ(manager->SetParameter(Config::eSipDomain, L"dump.test"), 0);
    testing::internal::CaptureStdout();
    manager->ShowParameter(Config::eSipUserPassword);
    manager->ShowParameter("SipDomain");
    manager->ShowParameter(9999);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("dump-secret"), std::string::npos);
    EXPECT_NE(out.find("source:eINTERNAL   value:(hidden)"), std::string::npos);
    EXPECT_NE(out.find("source:eINTERNAL   value:dump.test"), std::string::npos);
    EXPECT_NE(out.find("Unable to show param 9999"), std::string::npos);
    EXPECT_STREQ(Config::GetDataSourceName(static_cast<etDataSource>(12)), "UNKNOWN");
}
