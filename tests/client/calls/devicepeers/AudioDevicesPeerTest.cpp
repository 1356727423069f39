// The audio device menu, the preferred device window and the fallback selector over the real user
// agent service and core, on a private PulseAudio daemon whose null sinks and sources pactl loads
// and unloads while the core runs (their descriptions are the devices' names): the menu's roles,
// marks and tags, a choice selected by the core, the preferred settings stored by OK and kept by
// Cancel, an absent preferred device listed disabled, a preferred device plugged in taken at once
// outside calls and only alerted during a call through Kamailio to sipp, a selected device
// unplugged replaced by the default, and a second start of the program in a child process that
// takes the stored preferred devices.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../../peers/PulseDaemon.h"
#include "../../../peers/RegisterContact.h"
#include "../../../useragent/peers/CoreOnCallServer.h"
#include "Client/Calls/AudioDeviceFallbackSelector.h"
#include "Client/Calls/AudioDeviceMenu.h"
#include "Client/Calls/PreferredDeviceWindow.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/platform/RunLoop.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "Client/view/MenuItemLayoutViews.h"
#include "Client/view/headless/HeadlessViews.h"
#include "config/ConfigParameters.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/StringExtensions.h"
#include "useragent/UserAgent.h"
#include "useragent/WJAudioDevice.h"

namespace {

using namespace Client::Calls;
using Lines = std::vector<std::string>;
constexpr AudioDeviceRole kMic = AudioDeviceRole::Microphone;
constexpr AudioDeviceRole kSpeaker = AudioDeviceRole::Speaker;
// Set in the child process of the second start: the first run's home.
constexpr const char* kSecondStartHome = "ORSAVEL_AUDIO_SECOND_START_HOME";

// The notifications the tests wait for.
const char* const kHeard[] = {"kUserAgentDidInitialize", "kAudioDevicesListInitialized", "kAudioDeviceListChanged",
                              "kMicrophoneSelectionChanged", "kSpeakerSelectionChanged", "kRingerSelectionChanged",
                              "kSpeakerPreferenceChanged", "kLoginSuccess", "kCallEstablished", "kCallEnded",
                              "kSpeakerAdded", "kSpeakerRemoved", "kMicrophoneAdded"};

// The program's audio side over the core: its delegate's notifications, the selector, the menu.
struct World {
    std::unique_ptr<peertest::PulseDaemon> pulse;
    peertest::CoreOnCallServer core;
    Client::RunLoop loop;
    Client::NotificationCenter center;
    Client::ContactCallParty parties;
    std::unique_ptr<Client::WJUserAgentDelegate> delegate;
    Client::Localizer texts{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources", "en"};
    Client::View::HeadlessViewFactory views;
    std::unique_ptr<Client::View::IWindow> mainWindow = views.makeWindow("Orsavel");
    std::unique_ptr<Client::UserDefaults> defaults;
    std::unique_ptr<WJAudioDeviceFallbackSelector> selector;
    std::unique_ptr<Client::View::IMenu> menu;
    std::unique_ptr<AudioDeviceMenuController> menuController;
    Lines heard;
    std::vector<Client::ObserverToken> observers;
    bool terminated = false;

    // The agent started in the home, the interface's objects made before it, as the program does.
    bool StartInterface(const std::string& defaultsPath)
    {
        for (const char* name : kHeard)
            observers.emplace_back(center, center.addObserver(name, [this, name](const Client::Notification& n) {
                std::string line = name;
                if (const auto* device = std::any_cast<WJAudioDeviceRef>(&n.object); device && *device)
                    line += " " + (*device)->deviceUID();
                heard.push_back(line);
            }));
        delegate = std::make_unique<Client::WJUserAgentDelegate>(center, parties);
        defaults = std::make_unique<Client::UserDefaults>(defaultsPath);
        core.pulseAudio = true;
        // Made right after initialize(), before the loop runs, as the program does: the core's
        // start and its device lists may reach the main thread in one turn of its loop.
        return core.StartAgent(loop, delegate.get(), [this] {
            MakeInterface();
            return loop.runUntil([this] { return Count("kUserAgentDidInitialize") > 0; }, 60) &&
                   loop.runUntil([this] { return Count("kAudioDevicesListInitialized") > 0; }, 60);
        });
    }
    void MakeInterface()
    {
        WJAudioDeviceFallbackSelector::Environment e;
        e.center = &center;
        e.agent = core.agent.get();
        e.defaults = defaults.get();
        e.texts = &texts;
        e.views = &views;
        e.mainWindow = [this] { return mainWindow.get(); };
        selector = std::make_unique<WJAudioDeviceFallbackSelector>(std::move(e));
        menu = views.makeMenu("Audio");
        AudioDeviceMenuController::Environment m{&center, core.agent.get(), &texts, &views};
        menuController = std::make_unique<AudioDeviceMenuController>(m, *menu);
    }
    void Terminate()
    {
        if (terminated)
            return;
        terminated = true;
        menuController.reset();
        selector.reset();
        core.Stop([this] { loop.runPending(); }, true);
    }
    int Count(const std::string& line) const { return static_cast<int>(std::count(heard.begin(), heard.end(), line)); }
};
World* g_World = nullptr;

std::string Scenario(const char* name) { return std::string(ORSAVEL_SOURCE_DIR) + "/tests/signal/peers/" + name; }

class AudioDevicesOnCore : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        if (getenv(kSecondStartHome))
            return;
        if (access("/usr/bin/pulseaudio", X_OK) != 0 || access("/usr/bin/pactl", X_OK) != 0) {
            w.core.missing = "pulseaudio is not installed";
            return;
        }
        w.pulse = std::make_unique<peertest::PulseDaemon>();
        if (!w.pulse->Start()) {
            w.core.failure = "pulseaudio did not start: " + w.pulse->Log();
            return;
        }
        if (!w.core.StartServer("orsavel-audio", "../../../useragent/peers/service-kamailio.cfg",
                                {{"alice", "s3cret"}, {"bob", "bobpw"}}))
            return;
        if (!w.StartInterface(w.core.home + "/defaults.plist")) {
            w.core.failure = "the core did not start with its device lists";
            return;
        }
        if (!w.core.SelectAlice(0)) {
            w.core.failure = "no call server to select";
            return;
        }
        const size_t from = w.heard.size();
        w.core.agent->connect();
        if (!Hears("kLoginSuccess", from, 30))
            w.core.failure = "the login did not succeed: " + w.core.kamailio.Log();
    }
    static void TearDownTestSuite()
    {
        World& w = *g_World;
        w.Terminate();
        w.observers.clear();
        std::error_code ignored;
        if (!w.core.home.empty() && !::testing::UnitTest::GetInstance()->Failed())
            std::filesystem::remove_all(w.core.home, ignored);
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (getenv(kSecondStartHome))
            GTEST_SKIP() << "the second start's child runs its own test only";
        if (!W().core.missing.empty())
            GTEST_SKIP() << W().core.missing;
        ASSERT_TRUE(W().core.failure.empty()) << W().core.failure;
        ASSERT_FALSE(W().terminated);
    }
    static World& W() { return *g_World; }
    static UserAgent& Agent() { return *W().core.agent; }
    static size_t Mark() { return W().heard.size(); }
    static Lines Since(size_t from, const std::string& prefix)
    {
        Lines found;
        for (size_t i = std::min(from, W().heard.size()); i < W().heard.size(); ++i)
            if (W().heard[i].rfind(prefix, 0) == 0)
                found.push_back(W().heard[i]);
        return found;
    }
    static bool Hears(const std::string& line, size_t from, double seconds = 20)
    {
        return W().loop.runUntil([&] { return !Since(from, line).empty(); }, seconds);
    }
    // Runs the loop until the condition holds; the core gathers device changes for a second.
    static ::testing::AssertionResult Until(const std::function<bool()>& done, const std::string& what)
    {
        if (W().loop.runUntil(done, 30))
            return ::testing::AssertionSuccess();
        std::string all;
        for (const std::string& line : W().heard)
            all += "\n  " + line;
        return ::testing::AssertionFailure() << "not " << what << "; heard:" << all;
    }
    static std::string Load(const std::string& kind, const std::string& name, const std::string& description)
    {
        std::string module;
        // The null source takes its description as an argument of its own.
        const std::string named = kind == "sink" ? "sink_properties=device.description=" : "description=";
        EXPECT_EQ(0, W().pulse->Pactl({"load-module", "module-null-" + kind, kind + "_name=" + name, named + description},
                                      &module));
        module.erase(std::remove(module.begin(), module.end(), '\n'), module.end());
        return module;
    }
    static void Unload(const std::string& module) { EXPECT_EQ(0, W().pulse->Pactl({"unload-module", module})); }
    static bool Listed(AudioDeviceRole role, const std::string& uid)
    {
        for (const WJAudioDeviceRef& d : (Agent().*audioRoleOperations(role).available)())
            if (d->deviceUID() == uid)
                return true;
        return false;
    }
    static std::string SelectedUid(AudioDeviceRole role)
    {
        WJAudioDeviceRef d = (Agent().*audioRoleOperations(role).selected)();
        return d ? d->deviceUID() : "";
    }
    // Whether the core's configuration file holds the text.
    static bool Stored(const std::string& text)
    {
        std::ifstream in(W().core.home + "/XDG_DATA_HOME/orsavel/config.xml");
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return content.find(text) != std::string::npos;
    }
    static Client::View::IMenuItem* Item(const std::string& name) { return W().menu->findByAccessibleName(name); }
    static std::string Parameter(int id)
    {
        return CString::stringWithSCString(Config::CConfigurationManager::Instance()->GetStringParameter(id, L""));
    }
    static std::string Tag(const char* key) { return " " + W().texts.localizedString(key, Client::Localizer::kMainTable); }
    static void SetPreferredByName(AudioDeviceRole role, const std::string& name)
    {
        (Agent().*audioRoleOperations(role).setPreferred)(name.empty() ? nullptr
                                                                        : std::make_shared<WJAudioDevice>(name, ""));
    }
};

TEST_F(AudioDevicesOnCore, TheMenuListsTheDaemonsDevicesUnderTheirRolesWithMarksAndTags)
{
    // The first start selected the defaults and marked itself for the next.
    EXPECT_TRUE(W().defaults->boolForKey(kAlreadyLaunchedForFirstTime));
    ASSERT_TRUE(Until([] { return Item("Speaker orsavel_a-device") && Item("Speaker orsavel_a-device")->isChecked(); },
                      "the default speaker checked"));
    ASSERT_NE(Item("Speaker orsavel_b-device"), nullptr);
    Client::View::IMenuItem* a = Item("Speaker orsavel_a-device");
    EXPECT_EQ(a->title(), "orsavel_a-device" + Tag("kDefaultDeviceTag"));
    EXPECT_EQ(Client::View::indentationLevel(*a), 1);
    Client::View::IMenuItem* b = Item("Speaker orsavel_b-device");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->title(), "orsavel_b-device");
    EXPECT_FALSE(b->isChecked());
    for (const char* heading : {"Microphone", "Speaker", "Ringer"}) {
        ASSERT_NE(Item(heading), nullptr) << heading;
        EXPECT_FALSE(Item(heading)->isEnabled());
    }
    EXPECT_NE(Item("Ringer orsavel_b-device"), nullptr);
    EXPECT_EQ(W().menu->items().back()->accessibleName(), "Preferred Devices");
}

TEST_F(AudioDevicesOnCore, ChoosingASpeakerSelectsItThroughTheCoreAndTheMarkedOneSendsNothing)
{
    ASSERT_TRUE(Until([] { return SelectedUid(kSpeaker) == "orsavel_a"; }, "speaker a selected"));
    const size_t from = Mark();
    Item("Speaker orsavel_a-device")->activate(); // marked: nothing is asked
    Item("Speaker orsavel_b-device")->activate();
    ASSERT_TRUE(Hears("kSpeakerSelectionChanged", from));
    EXPECT_EQ(Since(from, "kSpeakerSelectionChanged"), Lines{"kSpeakerSelectionChanged orsavel_b"});
    EXPECT_TRUE(Item("Speaker orsavel_b-device")->isChecked());
    EXPECT_FALSE(Item("Speaker orsavel_a-device")->isChecked());
    // Back to the first for the tests that follow.
    Item("Speaker orsavel_a-device")->activate();
    ASSERT_TRUE(Until([] { return SelectedUid(kSpeaker) == "orsavel_a"; }, "speaker a selected again"));
}

TEST_F(AudioDevicesOnCore, OkStoresThePreferredSettingsAndCancelNothing)
{
    W().menuController->showPreferredDeviceWindow();
    PreferredDeviceWindowController& window = *W().menuController->preferredDeviceWindowController();
    ASSERT_TRUE(window.isVisible());
    Client::View::IPopUp& speakers = *window.list(kSpeaker);
    const Lines items = speakers.items();
    const int b = static_cast<int>(std::find(items.begin(), items.end(), "orsavel_b-device") - items.begin());
    ASSERT_LT(b, static_cast<int>(items.size()));
    // Cancel: nothing stored.
    speakers.chooseItem(b);
    window.automaticDeviceSwitch()->setState(false);
    window.cancelPreferredDeviceChanges();
    EXPECT_EQ(Parameter(Config::eUserPreferredPlaybackDeviceName), "");
    EXPECT_TRUE(Agent().autoSelectPreferredDevices());
    // OK: the speaker and the ringer by name, the switch off, the microphone left at none.
    W().menuController->showPreferredDeviceWindow();
    EXPECT_EQ(speakers.selectedIndex(), static_cast<int>(items.size()) - 1); // "None" again
    speakers.chooseItem(b);
    Client::View::IPopUp& ringers = *window.list(AudioDeviceRole::Ringer);
    const Lines ringerItems = ringers.items();
    ringers.chooseItem(static_cast<int>(std::find(ringerItems.begin(), ringerItems.end(), "orsavel_b-device") -
                                        ringerItems.begin()));
    EXPECT_TRUE(window.automaticDeviceSwitch()->isEnabled());
    window.automaticDeviceSwitch()->click();
    const size_t from = Mark();
    dynamic_cast<Client::View::IButton*>(window.window()->findByAccessibleName("OK"))->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(Parameter(Config::eUserPreferredMicrophoneDeviceName), "");
    EXPECT_EQ(Parameter(Config::eUserPreferredPlaybackDeviceName), "orsavel_b-device");
    EXPECT_EQ(Parameter(Config::eUserPreferredRingerDeviceName), "orsavel_b-device");
    EXPECT_FALSE(Agent().autoSelectPreferredDevices());
    EXPECT_EQ(Config::CConfigurationManager::Instance()->GetIntParameter(Config::eAutoSelectPreferredDevices, 1), 0);
    // The menu names the preferred speaker once the change is reported.
    ASSERT_TRUE(Hears("kSpeakerPreferenceChanged", from));
    EXPECT_EQ(Item("Speaker orsavel_b-device")->title(), "orsavel_b-device" + Tag("kPreferredDeviceTag"));
    // Back to no preference, the switch on.
    SetPreferredByName(kSpeaker, "");
    SetPreferredByName(AudioDeviceRole::Ringer, "");
    Agent().setAutoSelectPreferredDevices(true);
}

TEST_F(AudioDevicesOnCore, APreferredDeviceThatIsGoneStaysListedDisabledAndSelected)
{
    const std::string module = Load("source", "desk_mic", "Desk-Mic");
    ASSERT_TRUE(Until([] { return Listed(kMic, "desk_mic"); }, "the desk microphone listed"));
    SetPreferredByName(kMic, "Desk-Mic");
    Unload(module);
    ASSERT_TRUE(Until([] { return !Listed(kMic, "desk_mic"); }, "the desk microphone gone"));
    W().menuController->showPreferredDeviceWindow();
    PreferredDeviceWindowController& window = *W().menuController->preferredDeviceWindowController();
    Client::View::IPopUp& mics = *window.list(kMic);
    ASSERT_FALSE(mics.items().empty());
    EXPECT_EQ(mics.items().front(), "Desk-Mic");
    EXPECT_EQ(mics.selectedIndex(), 0);
    EXPECT_FALSE(Client::View::isPopUpItemEnabled(mics, 0));
    window.confirmPreferredDeviceChanges();
    EXPECT_EQ(Parameter(Config::eUserPreferredMicrophoneDeviceName), "Desk-Mic");
    SetPreferredByName(kMic, "");
}

TEST_F(AudioDevicesOnCore, APreferredSetPluggedInIsTakenOutsideCallsAndOnlyAlertedDuringOne)
{
    SetPreferredByName(kMic, "Desk-Mic");
    SetPreferredByName(kSpeaker, "Desk-Speaker");
    // Outside a call: both taken once they are there.
    std::string source = Load("source", "desk_mic", "Desk-Mic");
    std::string sink = Load("sink", "desk_spk", "Desk-Speaker");
    EXPECT_TRUE(Until([] { return SelectedUid(kMic) == "desk_mic" && SelectedUid(kSpeaker) == "desk_spk"; },
                      "the preferred set selected"));
    EXPECT_TRUE(Until([] { return Item("Speaker Desk-Speaker") && Item("Speaker Desk-Speaker")->isChecked(); },
                      "the desk speaker checked"));
    // During a call: the preferred speaker gone and back is alerted once and not taken.
    peertest::Sipp answerer;
    answerer.calls = 1;
    ASSERT_TRUE(answerer.Start({"-sf", Scenario("call-uas.xml")}));
    std::string log;
    ASSERT_TRUE(peertest::RegisterContact("bob", "bobpw", answerer.port, W().core.kamailio.port, &log)) << log;
    size_t from = Mark();
    Agent().placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("bob", ""), false);
    ASSERT_TRUE(Hears("kCallEstablished", from)) << answerer.Log();
    ASSERT_TRUE(Agent().hasActiveCalls());
    from = Mark();
    Unload(sink);
    // The core gathers a second's changes: the removal is reported before the device comes back.
    ASSERT_TRUE(Hears("kSpeakerRemoved desk_spk", from));
    EXPECT_TRUE(Until([] { return SelectedUid(kSpeaker) == "orsavel_a"; }, "the default speaker back"));
    from = Mark();
    sink = Load("sink", "desk_spk", "Desk-Speaker");
    ASSERT_TRUE(Hears("kSpeakerAdded desk_spk", from));
    Client::View::IAlert* alert = W().selector->preferredDeviceDetectedAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isShown());
    EXPECT_EQ(SelectedUid(kSpeaker), "orsavel_a");
    // The alert closes when the set is no longer there.
    from = Mark();
    Unload(source);
    EXPECT_TRUE(Until([] { return !W().selector->preferredDeviceDetectedAlert()->isShown(); }, "the alert closed"));
    from = Mark();
    WJCallList calls = Agent().presentCallsList();
    for (const WJCallRef& call : calls)
        Agent().endCall(call);
    EXPECT_TRUE(Hears("kCallEnded", from));
    EXPECT_EQ(answerer.Wait(10000), 0) << answerer.Log();
    // The call's end switches nothing by itself.
    EXPECT_EQ(SelectedUid(kSpeaker), "orsavel_a");
    Unload(sink);
    SetPreferredByName(kMic, "");
    SetPreferredByName(kSpeaker, "");
}

TEST_F(AudioDevicesOnCore, ASelectedSpeakerUnpluggedFallsBackToTheDefault)
{
    const std::string sink = Load("sink", "usb_spk", "USB-Speaker");
    ASSERT_TRUE(Until([] { return Item("Speaker USB-Speaker") != nullptr; }, "the USB speaker in the menu"));
    Item("Speaker USB-Speaker")->activate();
    ASSERT_TRUE(Until([] { return SelectedUid(kSpeaker) == "usb_spk"; }, "the USB speaker selected"));
    Unload(sink);
    EXPECT_TRUE(Until([] { return SelectedUid(kSpeaker) == "orsavel_a"; }, "the default speaker selected"));
    EXPECT_TRUE(Until([] { return Item("Speaker orsavel_a-device") && Item("Speaker orsavel_a-device")->isChecked(); },
                      "the default speaker checked"));
}

// Last: the core of this process ends, and a second program starts over the same home and daemon.
TEST_F(AudioDevicesOnCore, ZTheSecondStartTakesTheStoredPreferredDevices)
{
    const std::string source = Load("source", "desk_mic", "Desk-Mic");
    const std::string sink = Load("sink", "desk_spk", "Desk-Speaker");
    ASSERT_TRUE(Until([] { return Listed(kMic, "desk_mic") && Listed(kSpeaker, "desk_spk"); }, "the desk devices"));
    SetPreferredByName(kMic, "Desk-Mic");
    SetPreferredByName(kSpeaker, "Desk-Speaker");
    ASSERT_TRUE(Until([] { return SelectedUid(kMic) == "desk_mic" && SelectedUid(kSpeaker) == "desk_spk"; },
                      "the preferred set taken"));
    // This run ends on the defaults, so that only the next start's own choice selects the set.
    Agent().selectMicrophone(Agent().defaultMicrophone());
    Agent().selectSpeaker(Agent().defaultSpeaker());
    ASSERT_TRUE(Until([] { return SelectedUid(kMic) != "desk_mic" && SelectedUid(kSpeaker) == "orsavel_a"; },
                      "the defaults selected again"));
    // The configuration is written out a few seconds after a change; the next start reads it.
    ASSERT_TRUE(Until([] { return Stored(">Desk-Mic<") && Stored(">Desk-Speaker<"); }, "the preferences written out"));
    W().Terminate();
    // Everything the child needs is made before the fork: it only calls exec.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    setenv(kSecondStartHome, W().core.home.c_str(), 1);
    const pid_t child = fork();
    if (child == 0) {
        execl(self.c_str(), self.c_str(), "--gtest_also_run_disabled_tests",
              "--gtest_filter=SecondStart.DISABLED_TakesThePreferredDevicesThatAreThere", static_cast<char*>(nullptr));
        _exit(127);
    }
    unsetenv(kSecondStartHome);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the second start's checks failed (its output is above)";
}

// The child of the test above (disabled otherwise): the program started again over the first
// run's home.
TEST(SecondStart, DISABLED_TakesThePreferredDevicesThatAreThere)
{
    const char* home = getenv(kSecondStartHome);
    ASSERT_NE(home, nullptr) << "run by AudioDevicesOnCore.ZTheSecondStartTakesTheStoredPreferredDevices";
    World world;
    World& w = world;
    w.core.home = home;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        setenv(name, (std::string(home) + "/" + name).c_str(), 1);
    Client::UserDefaults stored(std::string(home) + "/defaults.plist");
    ASSERT_TRUE(stored.boolForKey(kAlreadyLaunchedForFirstTime));
    ASSERT_TRUE(w.StartInterface(std::string(home) + "/defaults.plist"));
    UserAgent& agent = *w.core.agent;
    ASSERT_TRUE(agent.preferredMicrophone());
    EXPECT_EQ(agent.preferredMicrophone()->deviceName(), "Desk-Mic");
    const bool taken = w.loop.runUntil(
        [&] {
            return agent.selectedMicrophone() && agent.selectedMicrophone()->deviceUID() == "desk_mic" &&
                   agent.selectedSpeaker() && agent.selectedSpeaker()->deviceUID() == "desk_spk";
        },
        30);
    EXPECT_TRUE(taken) << "selected: " << (agent.selectedMicrophone() ? agent.selectedMicrophone()->deviceUID() : "none")
                       << ", " << (agent.selectedSpeaker() ? agent.selectedSpeaker()->deviceUID() : "none");
    w.Terminate();
}

} // namespace
