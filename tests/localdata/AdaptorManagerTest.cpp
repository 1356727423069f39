// The adaptor manager with the real configuration and contact managers, and the local data
// adaptor as the configuration manager's source eCONFIG_XML.
#include <atomic>
#include <thread>
#include <vector>

#include "LocalDataTestSupport.h"
#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/TextConversion.h"
#include "manager/adaptor/AdaptorManager.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "contact/ContactManager.h"
#include "bus/CoreMsgManager.h"
#include "message/signal/SignalMessages.h"

using namespace LocalDataTest;
using namespace std::chrono_literals;

namespace {

class AdaptorManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", (home.root + "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.root + "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.root + "cache").c_str(), 1);
        config = Config::CConfigurationManager::Instance();
        adaptors = Control::CAdaptorManager::Instance();
    }
    // The endpoint's order: the contact manager lets go of the data adaptors, then the adaptor
    // manager's listener ends and the adaptors go, before the contact manager it delivers to is
    // destroyed.
    void TearDown() override
    {
        config->Terminate();
        Contacts::CContactManager* contacts = Contacts::CContactManager::Instance();
        contacts->Terminate();
        contacts->SetDataSource(nullptr, Utils::CStringW());
        contacts->RemoveAllDirectoryDataSources();
        adaptors->Terminate();
        Contacts::CContactManager::Destroy();
        Control::CAdaptorManager::Destroy();
        Config::CConfigurationManager::Destroy();
    }
    // The endpoint's order: adaptors first, then the configuration manager reads from them.
    void Start()
    {
        ASSERT_TRUE(adaptors->Initialize());
        ASSERT_TRUE(config->Initialize());
    }
    std::string DataFolder()
    {
        Utils::CStringA path = Utils::UnicodeToUTF8(config->GetApplicationDataPath().GetBuffer());
        return path.GetBuffer();
    }
    CLocalDataAdaptor* Local() { return dynamic_cast<CLocalDataAdaptor*>(adaptors->GetAdaptorByName(L"LocalData")); }

    CTempFolder home;
    Config::CConfigurationManager* config = nullptr;
    Control::CAdaptorManager* adaptors = nullptr;
};

// Waits until a condition holds, polling; false after five seconds.
template <class F>
bool Eventually(F condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

} // namespace

TEST_F(AdaptorManager, RegistersBothAdaptorsByExactName)
{
    Start();
    EXPECT_TRUE(adaptors->IsListenerRunning());
    IBaseAdaptor* local = adaptors->GetAdaptorByName(L"LocalData");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(config->GetAdaptorBySource(eCONFIG_XML), dynamic_cast<IConfigDataAdaptor*>(local));
    IBaseAdaptor* rdx = adaptors->GetAdaptorByName(L"rdx");
    ASSERT_NE(dynamic_cast<RDX::CRDXDataAdaptor*>(rdx), nullptr);
    EXPECT_EQ(config->GetAdaptorBySource(eRDX), dynamic_cast<IConfigDataAdaptor*>(rdx));
    struct Case {
        const wchar_t* name;
        IBaseAdaptor* expected;
    } cases[] = {{L"", nullptr}, {L"localdata", nullptr}, {L"LocalData ", nullptr}, {L"rdx", rdx},
                 {L"RDX", nullptr}, {L"LocalData", local}};
    for (const Case& c : cases)
        EXPECT_EQ(adaptors->GetAdaptorByName(c.name), c.expected) << std::string(c.name, c.name + wcslen(c.name));

    // A second Initialize creates nothing; null and duplicate names are refused.
    EXPECT_TRUE(adaptors->Initialize());
    EXPECT_EQ(adaptors->GetAdaptorByName(L"LocalData"), local);
    EXPECT_FALSE(adaptors->RegisterAdaptor(nullptr));
    CLocalDataAdaptor twin(Utils::CStringW(home.Path()));
    EXPECT_FALSE(adaptors->RegisterAdaptor(&twin));
}

TEST_F(AdaptorManager, AssignAdaptorsChoosesTheContactSource)
{
    for (bool discover : {false, true}) {
        SCOPED_TRACE(discover ? "discover on" : "discover off");
        Start();
        ASSERT_EQ(config->SetParameter(Config::eDiscoverKelvaneEnvironment, discover ? 1 : 0), 0);
        Contacts::CContactManager* contacts = Contacts::CContactManager::Instance();
        EXPECT_TRUE(adaptors->AssignAdaptors());
        EXPECT_EQ(contacts->VerifyDataAdaptors(), !discover);
        Msg::CContactDataRules rules;
        contacts->GetContactDataRules(rules);
        EXPECT_EQ(rules.maxContacts, discover ? -1 : 250);
        TearDown();
        SetUp();
    }
}

// The feature-set event reaches the contact manager on the listener thread; when it reports the
// maker's own environment the profile-server adaptor becomes the contact source.
TEST_F(AdaptorManager, FeatureSetEventChoosesTheContactSource)
{
    for (bool found : {false, true}) {
        SCOPED_TRACE(found ? "maker's environment" : "other environment");
        Start();
        ASSERT_TRUE(adaptors->AssignAdaptors());
        Contacts::CContactManager* contacts = Contacts::CContactManager::Instance();
        ASSERT_TRUE(contacts->VerifyDataAdaptors());
        bool before = true;
        ASSERT_EQ(config->GetParameter(Config::ePreviouslyInZTF, before, true), 0);
        ASSERT_FALSE(before);
        ASSERT_FALSE(contacts->IsUpdateNeeded());
        Msg::CFeatureSetDiscovered event(0, found);
        CCoreMsgManager::Instance()->PutMessage(&event, 0);
        // The contact manager saw the event either way: the maker's environment is remembered,
        // another one asks for the contacts to be read again.
        EXPECT_TRUE(Eventually([&] {
            if (!found)
                return contacts->IsUpdateNeeded();
            bool value = false;
            return config->GetParameter(Config::ePreviouslyInZTF, value, true) == 0 && value;
        }));
        EXPECT_TRUE(contacts->VerifyDataAdaptors());
        // Either source, the local one and the profile server's, allows 250 contacts of 6 numbers.
        Msg::CContactDataRules rules;
        EXPECT_EQ(contacts->GetContactDataRules(rules), eRC_SUCCESS);
        EXPECT_EQ(rules.maxContacts, 250);
        EXPECT_EQ(rules.maxContactNumbers, 6);
        TearDown();
        SetUp();
    }
}

TEST_F(AdaptorManager, TerminateEndsTheListenerAndDeletesTheAdaptors)
{
    Start();
    config->Terminate();
    EXPECT_TRUE(adaptors->Terminate());
    EXPECT_FALSE(adaptors->IsListenerRunning());
    EXPECT_EQ(adaptors->GetAdaptorByName(L"LocalData"), nullptr);
    // Initialize may run again after a reset.
    Config::CConfigurationManager::Destroy();
    config = Config::CConfigurationManager::Instance();
    ASSERT_TRUE(adaptors->Initialize());
    EXPECT_NE(adaptors->GetAdaptorByName(L"LocalData"), nullptr);
    EXPECT_TRUE(adaptors->IsListenerRunning());
}

// The start-up read merges "config.xml" as the source eCONFIG_XML; a save reaches the file with
// its value escaped, and a restart reads it back.
TEST_F(AdaptorManager, ConfigurationManagerReadsAndSavesThroughTheLocalFile)
{
    std::filesystem::create_directories(home.root + "data/orsavel");
    WriteAll(home.root + "data/orsavel/config.xml",
             "<ConfigData xmlns=\"x\">\r\n<version>5</version>\r\n<parameter>\r\n<name>SipDomain</name>\r\n"
             "<value>file.test</value>\r\n</parameter>\r\n</ConfigData>");
    Start();
    EXPECT_EQ(W(config->GetStringParameter(Config::eSipDomain, L"?")), L"file.test");
    EXPECT_EQ(config->GetCurrentDataSource(Config::eSipDomain), eCONFIG_XML);

    ASSERT_EQ(config->SetParameter(Config::eSipDomain, L"a&b<c>.test"), 0);
    config->Save(true, true);
    const std::string file = ReadAll(DataFolder() + "config.xml");
    EXPECT_NE(file.find("<value>a&amp;b&lt;c&gt;.test</value>"), std::string::npos) << file;
    EXPECT_EQ(ModeOf(DataFolder() + "config.xml"), 0600u);
    // The version is the time of the save.
    EXPECT_EQ(file.find("<version></version>"), std::string::npos) << file;

    TearDown();
    SetUp();
    Start();
    EXPECT_EQ(W(config->GetStringParameter(Config::eSipDomain, L"?")), L"a&b<c>.test");
}

// A save made while the adaptor still runs the write cycle of an earlier save (which it refuses
// as busy) is made again once that cycle has reported: every round's last value reaches
// "config.xml", and a restart reads the last one back.
TEST_F(AdaptorManager, SaveDuringARunningWriteCycleIsMadeAgain)
{
    Start();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::wstring first = L"first" + std::to_wstring(round) + L".test";
        const std::wstring second = L"second" + std::to_wstring(round) + L".test";
        ASSERT_EQ(config->SetParameter(Config::eSipDomain, first.c_str()), 0);
        // Returns while its write cycle runs.
        config->Save(false, true);
        ASSERT_EQ(config->SetParameter(Config::eSipDomain, second.c_str()), 0);
        config->Save(true, true);
        const std::string file = ReadAll(DataFolder() + "config.xml");
        EXPECT_NE(file.find("<value>second" + std::to_string(round) + ".test</value>"), std::string::npos) << file;
    }
    TearDown();
    SetUp();
    Start();
    EXPECT_EQ(W(config->GetStringParameter(Config::eSipDomain, L"?")), L"second4.test");
}

// Contact changes and reads on several threads, while the configuration manager saves and the
// directory settings are read and changed: clean under ThreadSanitizer, and nothing lost.
TEST_F(AdaptorManager, ConcurrentContactChangesReadsAndSaves)
{
    Start();
    CLocalDataAdaptor* local = Local();
    ASSERT_NE(local, nullptr);
    Utils::CArray<Msg::CContact> initial;
    ASSERT_EQ(local->GetContacts(initial, 0, -1), eRC_SUCCESS);
    constexpr int kPerThread = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                Msg::CContact contact;
                contact.lastName = (L"T" + std::to_wstring(t) + L"-" + std::to_wstring(i)).c_str();
                if (local->AddContact(contact) != eRC_SUCCESS)
                    ++failures;
                contact.notes = L"changed";
                if (local->UpdateContact(contact) != eRC_SUCCESS)
                    ++failures;
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
            Utils::CArray<Msg::CContact> list;
            if (local->GetContacts(list, 0, -1) != eRC_SUCCESS)
                ++failures;
            Msg::CSearchDirectory server;
            server.name = L"dir";
            if (local->AddDirServerSettings(server) != eRC_SUCCESS)
                ++failures;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
            config->SetParameter(Config::eSipDomain, (L"d" + std::to_wstring(i) + L".test").c_str());
            config->Save(true, true);
            Msg::CSearchDirectorySettings settings;
            local->GetDirServerSettingsList(settings);
        }
    });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    Utils::CArray<Msg::CContact> list;
    ASSERT_EQ(local->GetContacts(list, 0, -1), eRC_SUCCESS);
    EXPECT_EQ(list.GetSize(), 3u * kPerThread);
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        EXPECT_EQ(W(list[i].notes), L"changed");
}

// A change made just before the program ends, long before the auto-save timer fires, is in
// "config.xml" once the layers have ended in the endpoint's order: the configuration manager's
// end starts the pending save, and the adaptor manager's end waits for its write cycle. Also when
// that save meets the write cycle of an earlier save still running. Many rounds, so that a race
// between the write thread and the ending shows.
TEST_F(AdaptorManager, AChangeMadeJustBeforeTheEndReachesTheFile)
{
    struct Case {
        const char* name;
        bool earlierWriteRunning;
    };
    for (const Case& c : {Case{"idle adaptor", false}, Case{"earlier write running", true}}) {
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            Start();
            if (HasFatalFailure())
                return;
            const std::string folder = DataFolder();
            if (c.earlierWriteRunning) {
                ASSERT_EQ(config->SetParameter(Config::eSipDomain, L"earlier.test"), 0);
                config->Save(false, true);
            }
            const std::string value = "last" + std::to_string(round) + ".test";
            const std::wstring wide(value.begin(), value.end());
            ASSERT_EQ(config->SetParameter(Config::eSipDomain, wide.c_str()), 0);

            // The endpoint's order: the contact and configuration managers end, then the adaptors.
            Contacts::CContactManager::Instance()->Terminate();
            config->Terminate();
            adaptors->Terminate();
            Contacts::CContactManager::Destroy();
            Config::CConfigurationManager::Destroy();
            Control::CAdaptorManager::Destroy();

            const std::string file = ReadAll(folder + "config.xml");
            SetUp();
            ASSERT_NE(file.find("<value>" + value + "</value>"), std::string::npos) << file;
        }
    }
}
