// The audio devices in the interface over a scripted user agent's device lists: the interactor's
// notifications as the user agent's delegate posts them, the fallback selector's choices at the
// first list, on devices coming and going, failed selections and preference changes (and its
// alert during calls), the device menu's marks and tags, and the preferred device window's
// pending choices, OK and Cancel. The same menu, window and alert once more on Qt's offscreen
// platform, driven by accessible name and keys.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QTest>
#include <filesystem>
#include <unistd.h>

#include "CallsTestSupport.h"
#include "Client/Calls/AudioDeviceFallbackSelector.h"
#include "Client/Calls/AudioDeviceMenu.h"
#include "Client/Calls/PreferredDeviceWindow.h"
#include "Client/view/MenuItemLayoutViews.h"
#include "Client/view/qt/QtMenuItemLayout.h"
#include "Client/view/qt/QtViews.h"

namespace {

using namespace CallsTest;
using namespace Client::Calls;
using ClientTest::ScriptedAudioDevices;
using Lines = std::vector<std::string>;
constexpr AudioDeviceRole kMic = AudioDeviceRole::Microphone;
constexpr AudioDeviceRole kSpeaker = AudioDeviceRole::Speaker;
constexpr AudioDeviceRole kRinger = AudioDeviceRole::Ringer;

// Every callback, noted with its argument.
class RecordingDelegate final : public AudioDeviceDelegate {
public:
    Lines heard;
#define AUDIO_DEVICE_ARG_None
#define AUDIO_DEVICE_ARG_Device const WJAudioDeviceRef& d
#define AUDIO_DEVICE_ARG_Flag bool f
#define AUDIO_DEVICE_NOTE_None(method) heard.push_back(#method)
#define AUDIO_DEVICE_NOTE_Device(method) heard.push_back(std::string(#method " ") + (d ? d->deviceName() : "nil"))
#define AUDIO_DEVICE_NOTE_Flag(method) heard.push_back(std::string(#method " ") + (f ? "1" : "0"))
#define AUDIO_DEVICE_EVENT(method, notification, argument)                                                           \
    void method(AUDIO_DEVICE_ARG_##argument) override { AUDIO_DEVICE_NOTE_##argument(method); }
#include "Client/Calls/AudioDeviceNotifications.def"
#undef AUDIO_DEVICE_EVENT
};

class NoCallParties final : public Client::ICallPartyAccess {
public:
    int callId(const WJCallRef&) const override { return -1; }
    void localizeRemoteAddress(const WJCallRef&) override {}
};

class AudioDevices : public CallsBench {
protected:
    AudioDevices()
        : devices(journal, center), home(MakeHome()), defaults(home + "/defaults.plist")
    {
        agent.audio = &devices;
    }
    ~AudioDevices() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    static std::string MakeHome()
    {
        char pattern[] = "/tmp/orsavel-audio-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return made ? made : "/tmp";
    }
    // The machine of most tests: two of each role, the first of each selected.
    void TwoOfEach()
    {
        devices.Add(kMic, "Built-in Mic", "pci-mic");
        devices.Add(kMic, "USB Headset", "usb-mic");
        devices.Add(kSpeaker, "Built-in Speaker", "pci-out");
        devices.Add(kSpeaker, "USB Headset", "usb-out");
        devices.Add(kRinger, "Built-in Speaker", "pci-out");
        devices.Add(kRinger, "USB Headset", "usb-out");
        for (AudioDeviceRole role : kAudioDeviceRoles)
            devices.SetSelectedNow(role, devices.Available(role).front()->deviceUID());
    }
    std::unique_ptr<WJAudioDeviceFallbackSelector> MakeSelector()
    {
        WJAudioDeviceFallbackSelector::Environment e;
        e.center = &center;
        e.agent = &agent;
        e.defaults = &defaults;
        e.texts = &texts;
        e.views = &views;
        e.mainWindow = [this] { return mainWindow.get(); };
        return std::make_unique<WJAudioDeviceFallbackSelector>(std::move(e));
    }
    AudioDeviceMenuController::Environment MenuEnv(Client::View::IViewFactory& factory)
    {
        AudioDeviceMenuController::Environment e;
        e.center = &center;
        e.agent = &agent;
        e.texts = &texts;
        e.views = &factory;
        return e;
    }
    static Lines Titles(Client::View::IMenu& menu)
    {
        Lines out;
        for (auto* item : menu.items()) {
            std::string line = item->isSeparator() ? "---" : item->title();
            if (!item->isSeparator() && !item->isEnabled())
                line = "[" + line + "]";
            if (Client::View::indentationLevel(*item) > 0)
                line = "  " + line;
            if (item->isChecked())
                line += " *";
            out.push_back(line);
        }
        return out;
    }
    std::string Text(const char* key) const { return texts.localizedString(key, Client::Localizer::kMainTable); }

    ScriptedAudioDevices devices;
    std::string home;
    Client::UserDefaults defaults;
};

// ---- The interactor

TEST_F(AudioDevices, EachDelegatePostReachesItsMethodThroughTheInteractor)
{
    NoCallParties parties;
    Client::WJUserAgentDelegate poster(center, parties);
    RecordingDelegate first, second;
    AudioDeviceInteractor a(center, agent), b(center, agent);
    a.setDelegate(&first);
    b.setDelegate(&second);
    auto mic = std::make_shared<WJAudioDevice>("Mic", "m");
    poster.audioDeviceListInitialized(&agent);
    poster.defaultRingerChanged(&agent);
    poster.microphoneAdded(&agent, mic);
    poster.ringerSelectionFailed(&agent, mic);
    poster.microphonePreferenceChanged(&agent, mic);
    poster.speakerPreferenceChanged(&agent, nullptr);
    poster.ringerPreferenceChanged(&agent, mic);
    poster.autoSelectPreferredDeviceChanged(&agent, true);
    const Lines expected = {"audioDevicesListInitialized", "defaultRingerChanged",      "microphoneAdded Mic",
                            "ringerSelectionFailed Mic",   "microphonePreferenceChanged Mic",
                            "speakerPreferenceChanged nil", "ringerPreferenceChanged Mic",
                            "autoSelectPreferredDeviceChanged 1"};
    EXPECT_EQ(first.heard, expected);
    EXPECT_EQ(second.heard, expected);
}

TEST_F(AudioDevices, TheInteractorPassesNilAndNoFlagAndStopsWithItsOwner)
{
    RecordingDelegate recorder;
    AudioDeviceDelegate silent; // overrides nothing
    AudioDeviceInteractor quiet(center, agent);
    quiet.setDelegate(&silent);
    {
        AudioDeviceInteractor interactor(center, agent);
        interactor.setDelegate(&recorder);
        center.post("kSpeakerRemoved");
        center.post("kAutoSelectPreferredDeviceChanged");
        center.post("kAutoSelectPreferredDeviceChanged", {}, {{"kAutoSelectPreferredDevice", 1}});
    }
    center.post("kSpeakerRemoved");
    EXPECT_EQ(recorder.heard,
              (Lines{"speakerRemoved nil", "autoSelectPreferredDeviceChanged 0", "autoSelectPreferredDeviceChanged 1"}));
}

TEST_F(AudioDevices, TheSelectedDevicesAreTheHeadsetsQuery)
{
    TwoOfEach();
    devices.SetSelectedNow(kSpeaker, "usb-out");
    devices.SetSelectedNow(kRinger, "none");
    AudioDeviceInteractor interactor(center, agent);
    const auto selected = interactor.selectedAudioDevices();
    EXPECT_EQ(selected[0].uniqueId, "pci-mic");
    EXPECT_EQ(selected[0].name, "Built-in Mic");
    EXPECT_EQ(selected[1].uniqueId, "usb-out");
    EXPECT_EQ(selected[2].uniqueId, "");
    EXPECT_EQ(selected[2].name, "");
}

// ---- The fallback selector

TEST_F(AudioDevices, TheFirstStartSelectsTheDefaultsAndMarksItselfForTheNext)
{
    TwoOfEach();
    for (AudioDeviceRole role : kAudioDeviceRoles) {
        devices.StorePreference(role, "USB Headset");
        devices.SetSelectedNow(role, "none");
    }
    auto selector = MakeSelector();
    Took();
    center.post("kAudioDevicesListInitialized");
    EXPECT_EQ(Took(), (Lines{"ua:select Microphone pci-mic", "ua:select Speaker pci-out", "ua:select Ringer pci-out"}));
    EXPECT_TRUE(defaults.boolForKey(kAlreadyLaunchedForFirstTime));
    // The next start reads the mark from the file and takes the preferred set.
    Client::UserDefaults again(defaults.path());
    EXPECT_TRUE(again.boolForKey(kAlreadyLaunchedForFirstTime));
    selector.reset();
    selector = MakeSelector();
    devices.Answer();
    Took();
    center.post("kAudioDevicesListInitialized");
    EXPECT_EQ(Took(), (Lines{"ua:select Microphone usb-mic", "ua:select Speaker usb-out", "ua:select Ringer usb-out"}));
}

TEST_F(AudioDevices, AMissingPreferredSpeakerLeavesEachRoleItsSelectionOrItsDefault)
{
    TwoOfEach();
    defaults.setObject(kAlreadyLaunchedForFirstTime, true);
    devices.StorePreference(kMic, "USB Headset");
    devices.StorePreference(kSpeaker, "Desk Speaker");
    devices.SetSelectedNow(kRinger, "none");
    auto selector = MakeSelector();
    Took();
    center.post("kAudioDevicesListInitialized");
    EXPECT_EQ(Took(), Lines{"ua:select Ringer pci-out"});
}

TEST_F(AudioDevices, APreferredDevicePluggedInIsTakenOutsideCallsAndAlertedOnceDuringOne)
{
    TwoOfEach();
    devices.StorePreference(kMic, "Desk Mic");
    devices.StorePreference(kSpeaker, "Desk Speaker");
    devices.Add(kSpeaker, "Desk Speaker", "desk-out");
    auto selector = MakeSelector();
    Took();
    // Outside a call: the whole preferred set at once.
    devices.Plug(kMic, "Desk Mic", "desk-mic");
    EXPECT_EQ(Took(), (Lines{"ua:select Microphone desk-mic", "ua:select Speaker desk-out"}));
    EXPECT_EQ(selector->preferredDeviceDetectedAlert(), nullptr);
    devices.Answer();
    devices.Unplug(kMic, "desk-mic");
    // During a call: the alert, shown once however often, and no switch.
    agent.activeCalls = true;
    devices.SetSelectedNow(kSpeaker, "pci-out");
    Took();
    devices.Plug(kMic, "Desk Mic", "desk-mic");
    Client::View::IAlert* alert = selector->preferredDeviceDetectedAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isShown());
    WJAudioDeviceRef deskMic = devices.Available(kMic).back();
    ASSERT_TRUE(deskMic->preferred());
    center.post("kMicrophoneAdded", deskMic); // again while shown: the same alert, not another
    EXPECT_EQ(selector->preferredDeviceDetectedAlert(), alert);
    EXPECT_TRUE(alert->isShown());
    EXPECT_TRUE(Took().empty());
    EXPECT_EQ(alert->informativeText(), Text("kPreferredAudioDeviceDetected"));
    EXPECT_EQ(alert->messageText(), Text("Warning"));
    // A preferred ringer during a call: no alert of its own, no switch.
    alert->buttons().front()->click();
    devices.StorePreference(kRinger, "Desk Bell");
    devices.Plug(kRinger, "Desk Bell", "desk-bell");
    EXPECT_FALSE(alert->isShown());
    EXPECT_TRUE(Took().empty());
    // Still during the call the call's end changes nothing by itself.
    agent.activeCalls = false;
    center.post("kCallEnded");
    EXPECT_TRUE(Took().empty());
}

TEST_F(AudioDevices, ThePreferredMicrophoneGoneWhileAlertedClosesTheAlert)
{
    TwoOfEach();
    devices.StorePreference(kMic, "Desk Mic");
    agent.activeCalls = true;
    auto selector = MakeSelector();
    devices.Plug(kMic, "Desk Mic", "desk-mic");
    ASSERT_NE(selector->preferredDeviceDetectedAlert(), nullptr);
    ASSERT_TRUE(selector->preferredDeviceDetectedAlert()->isShown());
    Took();
    devices.Unplug(kMic, "desk-mic");
    EXPECT_FALSE(selector->preferredDeviceDetectedAlert()->isShown());
    EXPECT_TRUE(Took().empty()); // the built-in microphone is still selected
}

TEST_F(AudioDevices, ASelectedDeviceGoneOrRefusedFallsBackToTheDefault)
{
    TwoOfEach();
    devices.SetSelectedNow(kSpeaker, "usb-out");
    auto selector = MakeSelector();
    Took();
    devices.Unplug(kSpeaker, "usb-out");
    EXPECT_EQ(Took(), Lines{"ua:select Speaker pci-out"});
    // Refused while another is still marked: nothing; refused with none marked: the default.
    center.post("kMicrophoneSelectionFailed", devices.Available(kMic).back());
    EXPECT_TRUE(Took().empty());
    devices.SetSelectedNow(kRinger, "none");
    center.post("kRingerSelectionFailed", devices.Available(kRinger).back());
    EXPECT_EQ(Took(), Lines{"ua:select Ringer pci-out"});
    // An empty role stays without a device.
    devices.Unplug(kMic, "pci-mic");
    EXPECT_EQ(Took(), Lines{"ua:select Microphone usb-mic"});
    devices.SetSelectedNow(kMic, "none");
    devices.Unplug(kMic, "usb-mic");
    EXPECT_TRUE(Took().empty());
}

TEST_F(AudioDevices, PreferenceAndAutomaticSwitchChangesRunThePreferredRulesOnly)
{
    TwoOfEach();
    auto selector = MakeSelector();
    devices.autoSelect = false;
    Took();
    devices.SetPreferred(kMic, devices.Available(kMic).back());
    EXPECT_EQ(Took(), Lines{"ua:setPreferred Microphone USB Headset"}); // the switch is off
    devices.SetAutoSelect(true);
    EXPECT_EQ(Took(), (Lines{"ua:setAutoSelect 1", "ua:select Microphone usb-mic"}));
    devices.SetPreferred(kMic, nullptr);
    devices.SetAutoSelect(false);
    EXPECT_EQ(Took(), (Lines{"ua:setPreferred Microphone none", "ua:setAutoSelect 0"}));
}

// ---- The device menu

TEST_F(AudioDevices, TheMenuListsTheRolesWithTheirMarksAndTags)
{
    TwoOfEach();
    devices.StorePreference(kSpeaker, "Built-in Speaker"); // preferred and default: the preferred tag
    devices.StorePreference(kRinger, "USB Headset");
    devices.SetSelectedNow(kRinger, "usb-out");
    auto menu = views.makeMenu("Audio");
    AudioDeviceMenuController controller(MenuEnv(views), *menu);
    EXPECT_TRUE(menu->items().empty()); // until the first device report
    center.post("kAudioDevicesListInitialized");
    const std::string preferred = " " + Text("kPreferredDeviceTag"), byDefault = " " + Text("kDefaultDeviceTag");
    EXPECT_EQ(Titles(*menu), (Lines{"[Microphone]", "  Built-in Mic" + byDefault + " *", "  USB Headset", "---",
                                    "[Speaker]", "  Built-in Speaker" + preferred + " *", "  USB Headset", "---",
                                    "[Ringer]", "  Built-in Speaker" + byDefault, "  USB Headset" + preferred + " *",
                                    "---", "Preferred Devices"}));
    // A role without devices: its heading, the disabled "No device found", then the separator.
    devices.Unplug(kMic, "pci-mic");
    devices.Unplug(kMic, "usb-mic");
    const Lines shown = Titles(*menu);
    EXPECT_EQ(Lines(shown.begin(), shown.begin() + 4),
              (Lines{"[Microphone]", "  [" + Text("No device found") + "]", "---", "[Speaker]"}));
    // A preference change retitles; a default ringer change loads the menu again.
    devices.StorePreference(kSpeaker, "");
    center.post(kSpeakerPreferenceChanged);
    EXPECT_EQ(Titles(*menu)[4], "  Built-in Speaker" + byDefault + " *");
    devices.Add(kRinger, "Desk Bell", "desk-bell");
    center.post("kDefaultRingerChanged");
    EXPECT_EQ(Titles(*menu)[10], "  Desk Bell");
}

TEST_F(AudioDevices, ChoosingADeviceAsksForItAndTheMarkMovesOnlyWithTheAnswer)
{
    TwoOfEach();
    auto menu = views.makeMenu("Audio");
    AudioDeviceMenuController controller(MenuEnv(views), *menu);
    center.post("kAudioDevicesListInitialized");
    Took();
    menu->findByAccessibleName("Speaker Built-in Speaker")->activate(); // the marked one
    EXPECT_TRUE(Took().empty());
    Client::View::IMenuItem* usb = menu->findByAccessibleName("Speaker USB Headset");
    usb->activate();
    EXPECT_EQ(Took(), Lines{"ua:select Speaker usb-out"});
    EXPECT_FALSE(usb->isChecked());
    devices.confirmSelections = false;
    devices.Answer();
    EXPECT_FALSE(usb->isChecked());
    EXPECT_TRUE(menu->findByAccessibleName("Speaker Built-in Speaker")->isChecked());
    devices.confirmSelections = true;
    usb->activate();
    devices.Answer();
    EXPECT_TRUE(usb->isChecked());
    EXPECT_FALSE(menu->findByAccessibleName("Speaker Built-in Speaker")->isChecked());
    menu->findByAccessibleName("Microphone")->activate(); // a heading chooses nothing
    EXPECT_TRUE(Took().size() == 1);
}

// ---- The preferred device window

TEST_F(AudioDevices, AnAbsentPreferredDeviceIsListedDisabledAndSelectedAndKept)
{
    TwoOfEach();
    devices.StorePreference(kMic, "Desk Mic");
    auto menu = views.makeMenu("Audio");
    AudioDeviceMenuController controller(MenuEnv(views), *menu);
    center.post("kAudioDevicesListInitialized");
    menu->findByAccessibleName("Preferred Devices")->activate();
    PreferredDeviceWindowController* window = controller.preferredDeviceWindowController();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    Client::View::IPopUp& mics = *window->list(kMic);
    EXPECT_EQ(mics.items(), (Lines{"Desk Mic", "Built-in Mic", "USB Headset", Text("None")}));
    EXPECT_EQ(mics.selectedIndex(), 0);
    EXPECT_FALSE(Client::View::isPopUpItemEnabled(mics, 0));
    EXPECT_TRUE(Client::View::isPopUpItemEnabled(mics, 1));
    mics.chooseItem(0); // cannot be chosen
    EXPECT_EQ(window->list(kSpeaker)->selectedIndex(), 2); // "None"
    EXPECT_TRUE(window->automaticDeviceSwitch()->isEnabled());
    Took();
    window->window()->findByAccessibleName("OK");
    dynamic_cast<Client::View::IButton*>(window->window()->findByAccessibleName("OK"))->click();
    EXPECT_EQ(Took(), (Lines{"ua:setPreferred Speaker none", "ua:setPreferred Ringer none"}));
    EXPECT_EQ(devices.StoredPreference(kMic), "Desk Mic");
    EXPECT_FALSE(window->isVisible());
}

TEST_F(AudioDevices, OkStoresThePendingChoicesAndCancelNothing)
{
    TwoOfEach();
    devices.StorePreference(kSpeaker, "USB Headset");
    auto menu = views.makeMenu("Audio");
    AudioDeviceMenuController controller(MenuEnv(views), *menu);
    center.post("kAudioDevicesListInitialized");
    controller.showPreferredDeviceWindow();
    PreferredDeviceWindowController& window = *controller.preferredDeviceWindowController();
    auto button = [&](const char* name) {
        return dynamic_cast<Client::View::IButton*>(window.window()->findByAccessibleName(name));
    };
    // Cancel after changing everything stores nothing; the next opening shows the stored settings.
    window.list(kMic)->chooseItem(1);
    window.list(kSpeaker)->chooseItem(2);
    window.automaticDeviceSwitch()->click();
    Took();
    button("Cancel")->click();
    EXPECT_TRUE(Took().empty());
    controller.showPreferredDeviceWindow();
    EXPECT_EQ(window.list(kMic)->selectedIndex(), 2);
    EXPECT_EQ(window.list(kSpeaker)->selectedIndex(), 1);
    EXPECT_TRUE(window.automaticDeviceSwitch()->state());
    // A second choice of the menu item while open keeps the unsaved choice.
    window.list(kMic)->chooseItem(1);
    controller.showPreferredDeviceWindow();
    EXPECT_EQ(window.list(kMic)->selectedIndex(), 1);
    // OK: the switch, then each role (the stored speaker is not stored again).
    window.list(kRinger)->chooseItem(0);
    window.automaticDeviceSwitch()->click();
    button("OK")->click();
    EXPECT_EQ(Took(), (Lines{"ua:setAutoSelect 0", "ua:setPreferred Microphone USB Headset",
                             "ua:setPreferred Ringer Built-in Speaker"}));
}

TEST_F(AudioDevices, ThePendingChoicesFollowDevicesComingAndGoing)
{
    TwoOfEach();
    devices.StorePreference(kSpeaker, "Built-in Speaker");
    PreferredDeviceWindowController::Environment e{&center, &agent, &texts, &views};
    PreferredDeviceWindowController window(e);
    window.displayWindow();
    window.list(kSpeaker)->chooseItem(1);
    window.list(kMic)->chooseItem(1);
    devices.Plug(kMic, "Desk Mic", "desk-mic");
    EXPECT_EQ(window.list(kMic)->items()[2], "Desk Mic");
    EXPECT_EQ(window.list(kMic)->selectedIndex(), 1); // the unsaved choice survives
    devices.Unplug(kSpeaker, "usb-out");              // the picked speaker goes
    EXPECT_EQ(window.list(kSpeaker)->items(), (Lines{"Built-in Speaker", Text("None")}));
    EXPECT_EQ(window.list(kSpeaker)->selectedIndex(), 0);
    EXPECT_EQ(window.pendingDevice(kSpeaker)->deviceName(), "Built-in Speaker");
    // With "None" everywhere the switch is disabled, but its state is still saved.
    for (AudioDeviceRole role : kAudioDeviceRoles)
        window.list(role)->chooseItem(static_cast<int>(window.list(role)->items().size()) - 1);
    EXPECT_FALSE(window.automaticDeviceSwitch()->isEnabled());
    window.automaticDeviceSwitch()->setState(false);
    Took();
    window.confirmPreferredDeviceChanges();
    EXPECT_EQ(Took(), (Lines{"ua:setAutoSelect 0", "ua:setPreferred Microphone none", "ua:setPreferred Speaker none",
                             "ua:setPreferred Ringer none"}));
}

TEST_F(AudioDevices, OfTwoDevicesOfOneNameTheFirstIsMarked)
{
    devices.Add(kMic, "Headset", "usb-1");
    devices.Add(kMic, "Headset", "usb-2");
    devices.StorePreference(kMic, "Headset");
    PreferredDeviceWindowController::Environment e{&center, &agent, &texts, &views};
    PreferredDeviceWindowController window(e);
    window.displayWindow();
    EXPECT_EQ(window.list(kMic)->selectedIndex(), 0);
}

// ---- On Qt: the menu bar's menu, the window and the alert by accessible name and keys

TEST_F(AudioDevices, OnQtTheMenuTheWindowAndTheAlertWorkByNameAndKeys)
{
    Client::View::QtViewFactory qt;
    TwoOfEach();
    devices.StorePreference(kMic, "Desk Mic");
    auto window = qt.makeWindow("Orsavel");
    window->addButton("Call");
    AudioDeviceMenuController controller(MenuEnv(qt), window->addMenu("Audio"));
    center.post("kAudioDevicesListInitialized");
    window->show();
    Client::View::IMenu& menu = *window->menus().front();
    Client::View::IMenuItem* usb = menu.findByAccessibleName("Ringer USB Headset");
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(Client::View::indentationLevel(*usb), 1);
    EXPECT_EQ(usb->title(), "USB Headset");
    EXPECT_FALSE(menu.findByAccessibleName("Ringer")->isEnabled());
    Took();
    usb->activate();
    EXPECT_EQ(Took(), Lines{"ua:select Ringer usb-out"});
    // By keys in the open menu: the heading is passed over, the second microphone chosen.
    QMenu* shown = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* m = qobject_cast<QMenu*>(w); m && m->accessibleName() == "Audio")
            shown = m;
    ASSERT_NE(shown, nullptr);
    // The device is set in by the menu, its text (what a screen reader reads) unpadded.
    EXPECT_FALSE(shown->actions().at(1)->text().front().isSpace()) << shown->actions().at(1)->text().toStdString();
    EXPECT_GT(Client::View::QtLayout::indentation(shown->actions().at(1), QFontMetrics(shown->font())), 0);
    shown->popup(QPoint(0, 0));
    QApplication::processEvents();
    QTest::keyClick(shown, Qt::Key_Down);
    QTest::keyClick(shown, Qt::Key_Down);
    QTest::keyClick(shown, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(Took(), Lines{"ua:select Microphone usb-mic"});
    menu.findByAccessibleName("Preferred Devices")->activate();
    Client::View::IWindow* prefs = controller.preferredDeviceWindowController()->window();
    ASSERT_NE(prefs, nullptr);
    ASSERT_TRUE(prefs->isShown());
    // The combo box of the microphones: the absent device first, disabled and current; Down skips
    // nothing it may not and lands on the next device.
    auto* popUp = dynamic_cast<Client::View::IPopUp*>(prefs->findByAccessibleName("Preferred Microphone"));
    ASSERT_NE(popUp, nullptr);
    EXPECT_EQ(popUp->selectedIndex(), 0);
    EXPECT_FALSE(Client::View::isPopUpItemEnabled(*popUp, 0));
    QComboBox* combo = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* c = qobject_cast<QComboBox*>(w); c && c->accessibleName() == "Preferred Microphone")
            combo = c;
    ASSERT_NE(combo, nullptr);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(popUp->selectedIndex(), 1);
    EXPECT_EQ(controller.preferredDeviceWindowController()->pendingDevice(kMic)->deviceName(), "Built-in Mic");
    QTest::keyClick(combo, Qt::Key_Up); // the disabled item cannot be reached
    QApplication::processEvents();
    EXPECT_EQ(popUp->selectedIndex(), 1);
    prefs->sendKey(Client::View::Key::Return); // OK is the default button
    EXPECT_FALSE(prefs->isShown());
    EXPECT_EQ(Took(), (Lines{"ua:setPreferred Microphone Built-in Mic", "ua:setPreferred Speaker none",
                             "ua:setPreferred Ringer none"}));
    // The alert over the window, closed by its one button's key.
    WJAudioDeviceFallbackSelector::Environment e;
    e.center = &center;
    e.agent = &agent;
    e.defaults = &defaults;
    e.texts = &texts;
    e.views = &qt;
    e.mainWindow = [&] { return window.get(); };
    WJAudioDeviceFallbackSelector selector(std::move(e));
    devices.StorePreference(kMic, "Desk Mic");
    agent.activeCalls = true;
    devices.Plug(kMic, "Desk Mic", "desk-mic");
    Client::View::IAlert* alert = selector.preferredDeviceDetectedAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->accessibleName(), "Preferred Audio Device");
    EXPECT_TRUE(alert->isShown());
    alert->sendKey(Client::View::Key::Return);
    EXPECT_FALSE(alert->isShown());
}

} // namespace
