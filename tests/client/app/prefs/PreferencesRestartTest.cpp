// Every value the preference panes show, set as the user sets it, is shown again after a restart:
// the interface's own choices through the defaults file, the core's through its configuration file
// (the adaptor manager's local data adaptor writing config.xml, read back by a fresh configuration
// manager), the account through the real user agent service, which stores it in the configuration
// and loads it at the next start. Nothing of the first run is left in memory for the second.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../AppFixture.h"
#include "../../../useragent/ServiceTestSupport.h"
#include "Client/Contacts/LDAPCredentials.h"
#include "Client/app/AppDelegate.h"
#include "Client/app/Preferences.h"
#include "Client/view/headless/HeadlessViews.h"
#include "PaneDriver.h"
#include "manager/adaptor/AdaptorManager.h"
#include "config/ConfigurationManager.h"
#include "contact/ContactManager.h"
#include "useragent/TorvixService/TorvixService.h"

namespace {

using namespace Client;
using View::ICheckBox;
using View::IPopUp;
using View::IRadioGroup;
using View::ITextField;

// One run of the program's preference side: the core's configuration over its data sources, the
// service over it, the interface's defaults file, the preferences window.
class ProgramRun {
public:
    explicit ProgramRun(const std::string& home)
    {
        adaptors = Control::CAdaptorManager::Instance();
        configuration = Config::CConfigurationManager::Instance();
        ok = adaptors->Initialize() && configuration->Initialize();
        ServiceFinder::Setup setup;
        setup.defaultsPath = home + "/userdefaults.xml";
        setup.resourceDir = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";
        setup.userAgent = [this](ServiceFinder&) -> std::unique_ptr<UserAgent> {
            return std::make_unique<TorvixService>(endpoint, loop);
        };
        setup.stateMachine = [](ServiceFinder&) -> std::unique_ptr<StateMachine> {
            return std::make_unique<AppTest::FakeMachine>();
        };
        setup.ldapCredentials = [](ServiceFinder& f) { return std::make_shared<LDAPCredentials>(f.userPreferences()); };
        locator.setServiceFinder(std::make_unique<ServiceFinder>(std::move(setup)));
        locator.userPreferences().registerDefaults(applicationDefaults(locator.localizer()));
        // As the program does once the core has started.
        locator.userAgent()->loadAccount();
        PreferencesEnvironment e;
        e.views = &views;
        e.locator = &locator;
        e.configuration = configuration;
        preferences = std::make_unique<PreferencesController>(std::move(e));
        preferences->showWindow();
    }
    // The program's end: the window, the services, then the core's managers in the endpoint's order.
    ~ProgramRun()
    {
        preferences.reset();
        locator.setServiceFinder(nullptr);
        Contacts::CContactManager::Instance()->Terminate();
        configuration->Terminate();
        adaptors->Terminate();
        Contacts::CContactManager::Destroy();
        Config::CConfigurationManager::Destroy();
        Control::CAdaptorManager::Destroy();
    }
    PrefsTest::PaneDriver Driver() { return PrefsTest::PaneDriver(*preferences->window()); }
    View::IWindow& Window() { return *preferences->window(); }

    bool ok = false;
    Control::CAdaptorManager* adaptors = nullptr;
    Config::CConfigurationManager* configuration = nullptr;
    ServiceTest::CRecordingEndpoint endpoint;
    VirtualClock clock;
    RunLoop loop{clock};
    View::HeadlessViewFactory views;
    ServiceLocator locator;
    std::unique_ptr<PreferencesController> preferences;
};

// How a row is set in the first run and read in the second.
struct Row {
    int pane;
    std::string control;
    std::function<void(ProgramRun&)> set;
    std::function<std::string(ProgramRun&)> read;
    std::string expected;
};

Row Text(int pane, const std::string& control, const std::string& typed, const std::string& shown)
{
    return {pane, control, [control, typed](ProgramRun& r) { r.Driver().TypeAndTab(control, typed); },
            [control](ProgramRun& r) { return r.Driver().Find<ITextField>(control).text(); }, shown};
}

// The box is clicked once from its default state; the state it shows afterwards is expected.
Row Box(int pane, const std::string& control, bool after)
{
    return {pane, control,
            [control](ProgramRun& r) {
                auto& box = r.Driver().Find<ICheckBox>(control);
                r.Window().makeFirstResponder(box);
                box.click();
            },
            [control](ProgramRun& r) { return std::string(r.Driver().Find<ICheckBox>(control).state() ? "on" : "off"); },
            after ? "on" : "off"};
}

Row Choice(int pane, const std::string& control, int index)
{
    return {pane, control, [control, index](ProgramRun& r) { r.Driver().Find<IPopUp>(control).chooseItem(index); },
            [control](ProgramRun& r) { return std::to_string(r.Driver().Find<IPopUp>(control).selectedIndex()); },
            std::to_string(index)};
}

Row Radio(int pane, const std::string& control, int tag)
{
    return {pane, control, [control, tag](ProgramRun& r) { r.Driver().Find<IRadioGroup>(control).choose(tag); },
            [control](ProgramRun& r) { return std::to_string(r.Driver().Find<IRadioGroup>(control).selectedTag()); },
            std::to_string(tag)};
}

class PreferencesRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orsavel-prefs-restart-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home = pattern;
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const std::string folder = home + "/" + name;
            std::filesystem::create_directories(folder);
            ::setenv(name, folder.c_str(), 1);
        }
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    std::string home;
};

TEST_F(PreferencesRestart, EveryPaneValueIsShownAgainAfterARestart)
{
    const std::vector<Row> rows = {
        // General
        Box(3, "Show alerts for incoming calls", false),
        Box(3, "Change chat status during calls", true),
        Text(3, "Status message", "In a meeting", "In a meeting"),
        // Account
        Text(0, "SIP server", "sip.example.test", "sip.example.test"),
        Text(0, "Extension", "4001", "4001"),
        Text(0, "Voice mail number", "8000", "8000"),
        Text(0, "Password", "pw-4001", "pw-4001"),
        Text(0, "Domain", "example.test", "example.test"),
        Choice(0, "SIP mode", 1),
        Choice(0, "Transport", 1),
        // Dialling rules
        Text(2, "Outside line code", "8", "8"),
        Text(2, "Country code", "44", "44"),
        Text(2, "Area code", "303", "303"),
        Box(2, "Include area code", true),
        Text(2, "Long distance code", "0", "0"),
        Text(2, "International code", "00", "00"),
        Text(2, "Extension lengths", "4,5", "4,5"),
        Text(2, "National number lengths", "11", "11"),
        Text(2, "PBX prefix", "7", "7"),
        Box(2, "Use dialing rules", false),
        // Directory
        Text(6, "Directory server", "ldap.example.test", "ldap.example.test"),
        Text(6, "Directory port", "636", "636"),
        Text(6, "Search base", "dc=example,dc=test", "dc=example,dc=test"),
        Choice(6, "Search scope", 2),
        Choice(6, "Authentication", 1),
        Text(6, "Directory user", "cn=reader", "cn=reader"),
        Text(6, "Directory password", "Pa55-word", "Pa55-word"),
        // Emergency
        Text(5, "Emergency number", "112", "112"),
        // Advanced
        Text(4, "Audio marking value", "40", "40"),
        Radio(4, "Signalling marking", AdvancedPreferences::kNoMarkingTag),
        Text(4, "Video marking value", "36", "36"),
        Box(4, "Application logging", false),
    };
    {
        ProgramRun first(home);
        ASSERT_TRUE(first.ok);
        for (const Row& row : rows) {
            first.Driver().Choose(row.pane);
            row.set(first);
        }
        // Each value is shown as set before the restart: a difference after it is a lost value.
        for (const Row& row : rows) {
            first.Driver().Choose(row.pane);
            EXPECT_EQ(row.read(first), row.expected) << "before the restart: " << row.control;
        }
        first.preferences->windowShouldClose();
    }
    ProgramRun second(home);
    ASSERT_TRUE(second.ok);
    for (const Row& row : rows) {
        second.Driver().Choose(row.pane);
        EXPECT_EQ(row.read(second), row.expected) << row.control;
    }
    // The directory's password reached the file only sealed.
    const std::string defaults = AppTest::ReadFile(home + "/userdefaults.xml");
    EXPECT_NE(defaults.find("ldap.example.test"), std::string::npos);
    EXPECT_EQ(defaults.find("Pa55-word"), std::string::npos);
}

} // namespace
