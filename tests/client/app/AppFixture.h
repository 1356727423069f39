#pragma once
// The application on the headless views and a virtual clock: a scripted user agent, a registration
// machine that is only as connected as the test says, the licence record in a test folder's defaults.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../shell/ScriptedUserAgent.h"
#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Contacts/LDAPCredentials.h"
#include "Client/Eula.h"
#include "Client/app/AppDelegate.h"
#include "Client/platform/LoginLocations.h"
#include "Client/view/headless/HeadlessViews.h"

namespace AppTest {

using namespace Client;

inline std::filesystem::path TempDir()
{
    char pattern[] = "/tmp/orsavel-app-XXXXXX";
    return ::mkdtemp(pattern);
}

inline std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

class FakeMachine final : public StateMachine {
public:
    bool connected = false;
    bool isNetworkAvailable() override { return true; }
    bool isConnected() override { return connected; }
    bool hasValidAccount() override { return true; }
    void placeAudioCall(const std::string&, const std::string&) override {}
    bool isConnecting() override { return false; }
    bool isDisconnecting() override { return false; }
    bool isDisconnected() override { return !connected; }
    bool isFailingOver() override { return false; }
    bool isUserPreferredLogin() override { return false; }
    bool isTryingAnotherServer() override { return false; }
    double retryTimer() override { return 30; }
    void setRetryTimer(double) override {}
    int failoverState() override { return 0; }
    void setFailoverState(int) override {}
    int userLoginState() override { return 0; }
    void setUserLoginState(int) override {}
    int preferredServerType() override { return 0; }
    void setPreferredServerType(int) override {}
    RegistrationState* currentState() override { return nullptr; }
    void setCurrentState(RegistrationState*) override {}
    RegistrationState* state(RegistrationStateId) override { return nullptr; }
    UserAgent* userAgent() override { return nullptr; }
    NetworkInteractor& networkStateInteractor() override { std::abort(); }
};

class FakeDesktop final : public DesktopServices {
public:
    std::vector<int> counts;
    std::vector<std::pair<std::string, std::string>> notes;
    void setLauncherCount(int count) override { counts.push_back(count); }
    void notify(const std::string& s, const std::string& b) override { notes.emplace_back(s, b); }
};

inline WJAccountRef ValidAccount()
{
    auto a = std::make_shared<WJAccount>();
    a->setExtension("1001");
    a->setSipProxy("127.0.0.1");
    a->setSipDomain("example.test");
    a->setPassword("secret-pw");
    return a;
}

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = TempDir();
        dataDir = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";
        ServiceFinder::Setup setup;
        setup.defaultsPath = (dir / "userdefaults.xml").string();
        setup.resourceDir = dataDir;
        if (withStoreWorker) {
            storeWorker = std::make_unique<StoreWorker>(loop);
            setup.storeWorker = storeWorker.get();
        }
        setup.userAgent = [this](ServiceFinder&) -> std::unique_ptr<UserAgent> {
            auto ua = std::make_unique<ShellTest::ScriptedUserAgent>(journal);
            agent = ua.get();
            return ua;
        };
        setup.stateMachine = [this](ServiceFinder& f) -> std::unique_ptr<StateMachine> {
            if (makeMachine)
                return makeMachine(f);
            auto m = std::make_unique<FakeMachine>();
            machine = m.get();
            return m;
        };
        setup.eula = [](ServiceFinder& f) -> std::unique_ptr<IEula> { return std::make_unique<Eula>(f.userPreferences()); };
        setup.ldapCredentials = [](ServiceFinder& f) { return std::make_shared<LDAPCredentials>(f.userPreferences()); };
        locator.setServiceFinder(std::make_unique<ServiceFinder>(std::move(setup)));
        // The Contacts tab reads a book of the test's own, never the user's.
        ABAddressBook::setSharedAddressBook(
            ABAddressBook::open((dir / "share/orsavel/addressbook.sqlite").string(), ABAddressBook::Access::ReadWrite));
        locator.userAgent();
        locator.stateMachine();
        center().addObserver("", [this](const Notification& n) { journal.push_back("note:" + n.name); });
    }
    void TearDown() override
    {
        app.reset();
        ABAddressBook::setSharedAddressBook(nullptr);
        if (storeWorker)
            storeWorker->waitUntilIdle();
        std::filesystem::remove_all(dir);
    }
    NotificationCenter& center() { return locator.notificationCenter(); }
    AppDelegate& Start(bool eulaAccepted = true)
    {
        if (eulaAccepted)
            locator.eula()->accept();
        AppDelegate::Environment e;
        e.views = &views;
        e.locator = &locator;
        e.loop = &loop;
        e.dataDir = std::string(ORSAVEL_SOURCE_DIR) + "/tests/client/app/data";
        e.appDataDir = (dir / "appdata").string();
        std::filesystem::create_directories(e.appDataDir);
        e.dataHome = (dir / "share").string();
        e.dataDirs = {(dir / "system").string()};
        e.logDir = (dir / "logs").string();
        e.version = "1.0.0";
        e.terminate = [this](int code) { exitCodes.push_back(code); };
        e.desktop = &desktop;
        e.makeUpgrade = makeUpgrade;
        e.bus = bus;
        e.openHelp = openHelp;
        e.takeSettings = takeSettings;
        e.openStores = openStores;
        app = std::make_unique<AppDelegate>(std::move(e));
        app->applicationDidFinishLaunching();
        return *app;
    }
    // Up to the main window: the core reports its start with an account stored.
    MainController& StartToMainWindow()
    {
        Start();
        agent->storedAccount = ValidAccount();
        center().post("kUserAgentDidInitialize");
        return *app->mainController();
    }
    bool Journaled(const std::string& entry) const
    {
        return std::find(journal.begin(), journal.end(), entry) != journal.end();
    }
    // The stored phones as a fresh reader of the defaults finds them, "name:number" each.
    std::vector<std::string> StoredLocations()
    {
        LocationUserDefaultsGateway fresh(locator.userPreferences());
        std::vector<std::string> out;
        for (const auto& l : fresh.findAllLocations())
            out.push_back(l.locationName.value_or("") + ":" + l.locationPhone.value_or(""));
        return out;
    }
    long Count(const std::string& entry) const { return std::count(journal.begin(), journal.end(), entry); }

    std::filesystem::path dir;
    std::string dataDir;
    ShellTest::Journal journal;
    VirtualClock clock;
    RunLoop loop{clock};
    // The finder's store worker, as the program gives it, when set before SetUp runs (else the stores
    // write on the caller's thread). It outlives the locator.
    bool withStoreWorker = false;
    std::unique_ptr<StoreWorker> storeWorker;
    View::HeadlessViewFactory views;
    ServiceLocator locator;
    ShellTest::ScriptedUserAgent* agent = nullptr;
    FakeMachine* machine = nullptr;
    // Another registration machine than the fake one, set before SetUp runs.
    std::function<std::unique_ptr<StateMachine>(ServiceFinder&)> makeMachine;
    FakeDesktop desktop;
    std::unique_ptr<AppDelegate> app;
    std::vector<int> exitCodes;
    // The application's session bus; none when null.
    SessionBus* bus = nullptr;
    // Opens a help page by its key; none when empty.
    std::function<void(const std::string&)> openHelp;
    // The start's upgrade; none when empty.
    std::function<std::unique_ptr<ClientUpgrade>()> makeUpgrade;
    // The settings taken once the licence is accepted; none when empty.
    std::function<bool()> takeSettings;
    // The stores opened after them; nothing to wait for when empty.
    std::function<void(std::function<void()>)> openStores;
};

} // namespace AppTest
