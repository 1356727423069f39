// Start-up and quit of the application on the headless views: the licence first, the core's start,
// then the main window or the account set-up; quit signs out and waits for it a bounded time, and
// stops the core in every case.

#include "AppFixture.h"

#include <future>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "Client/RegistrationStateMachine.h"
#include "Client/app/AppFiles.h"
#include "Client/platform/HelpDisplayer.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/Calls/WJCall.h"

namespace AppTest {
namespace {

using Reply = AppDelegate::TerminateReply;

TEST_F(AppFixture, LicenceComesFirstAndAcceptingStartsTheCore)
{
    AppDelegate& a = Start(false);
    ASSERT_NE(a.eulaWindowController(), nullptr);
    EXPECT_TRUE(a.eulaWindowController()->window()->isShown());
    EXPECT_FALSE(Journaled("ua:initialize"));
    EXPECT_FALSE(a.validateMenuItem());
    a.eulaWindowController()->acceptEula();
    EXPECT_TRUE(Journaled("ua:initialize"));
    EXPECT_TRUE(a.validateMenuItem());
}

TEST_F(AppFixture, QuitBeforeTheLicenceStopsNothingThatWasNotStarted)
{
    Start(false);
    machine->connected = true; // not asked: nothing was signed in before the licence
    EXPECT_EQ(app->applicationShouldTerminate(), Reply::Now);
    app->requestQuit();
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_FALSE(Journaled("ua:terminate"));
    EXPECT_FALSE(Journaled("note:kUserRequestToLogoff"));
}

// The settings are taken (the lock, the stores) only once the licence is accepted, before the
// core starts; another copy that took them meanwhile ends this one with 3.
TEST_F(AppFixture, TheSettingsAreTakenOnlyOnceTheLicenceIsAccepted)
{
    for (const bool free : {true, false}) {
        SCOPED_TRACE(free ? "the settings free" : "another copy holds them");
        std::vector<std::string> order;
        takeSettings = [&] {
            order.push_back(Journaled("ua:initialize") ? "taken after the core" : "taken");
            return free;
        };
        journal.clear();
        exitCodes.clear();
        AppDelegate& a = Start(false);
        EXPECT_TRUE(order.empty()) << "taken while the licence shows";
        a.eulaWindowController()->acceptEula();
        EXPECT_EQ(order, std::vector<std::string>{"taken"});
        EXPECT_EQ(Journaled("ua:initialize"), free);
        EXPECT_EQ(exitCodes, free ? std::vector<int>{} : std::vector<int>{3});
        app.reset();
        locator.userPreferences().removeObject(Eula::kEulaInfo);
    }
}

// The stores open off the window's thread once the settings are taken, before the core starts; the
// first window waits for them, whether the core's configuration or its start comes first, and
// comes with the configuration, as before, when they opened first.
class FirstWindow : public AppFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(FirstWindow, WaitsForTheStoresToOpen)
{
    std::vector<std::string> order;
    std::function<void()> opened;
    takeSettings = [&] {
        order.push_back("taken");
        return true;
    };
    openStores = [&](std::function<void()> done) {
        order.push_back(Journaled("ua:initialize") ? "opening after the core's start" : "opening");
        opened = std::move(done);
    };
    AppDelegate& a = Start();
    agent->storedAccount = ValidAccount();
    EXPECT_EQ(order, (std::vector<std::string>{"taken", "opening"}));
    center().post(GetParam());
    loop.runPending();
    EXPECT_EQ(a.mainController(), nullptr) << "the window came before the stores were open";
    ASSERT_TRUE(opened);
    opened();
    loop.runPending();
    ASSERT_NE(a.mainController(), nullptr);
    EXPECT_TRUE(a.mainController()->window()->isShown());
}

TEST_P(FirstWindow, ComesAtOnceWhenTheStoresOpenedFirst)
{
    openStores = [](std::function<void()> done) { done(); };
    AppDelegate& a = Start();
    agent->storedAccount = ValidAccount();
    center().post(GetParam());
    EXPECT_NE(a.mainController(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(AfterTheCoresConfigurationOrStart, FirstWindow,
                         ::testing::Values("kUserAgentDidLoadConfiguration", "kUserAgentDidInitialize"));

TEST_F(AppFixture, CoreStartShowsMainWindowWithAnAccountElseTheSetUp)
{
    Start();
    EXPECT_EQ(Count("ua:initialize"), 1);
    center().post("kUserAgentDidInitialize"); // no account stored
    ASSERT_NE(app->accountSetupController(), nullptr);
    EXPECT_EQ(app->mainController(), nullptr);
    agent->storedAccount = ValidAccount();
    center().post("kUserAccountDidSetup");
    ASSERT_NE(app->mainController(), nullptr);
    EXPECT_TRUE(app->mainController()->window()->isShown());
    EXPECT_FALSE(app->accountSetupController()->window()->isShown());
    EXPECT_TRUE(Journaled("note:kUserRequestToLogin"));
    ASSERT_NE(app->statusIcon(), nullptr);
    EXPECT_TRUE(app->statusIcon()->isShown());
}

// With an icon in the desktop's status area, closing the main window from its frame hides it and
// the icon brings it back; without one, nothing would, and closing is quitting as Ctrl+Q is.
TEST_F(AppFixture, ClosingTheMainWindowHidesItOnlyWhereAStatusIconBringsItBack)
{
    MainController& main = StartToMainWindow();
    View::HeadlessViewFactory::closeFromFrame(*main.window());
    EXPECT_FALSE(main.window()->isShown());
    EXPECT_TRUE(exitCodes.empty());
    app->statusIcon()->click();
    EXPECT_TRUE(main.window()->isShown());

    views.setStatusAreaAvailable(false);
    EXPECT_FALSE(app->statusIcon()->isShown());
    View::HeadlessViewFactory::closeFromFrame(*main.window());
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_EQ(Count("ua:terminate"), 1);
}

// A request from another program (a dial request) brings back the window the user works in: the
// account set-up while it is open (no main window made behind it), else the main window, also when
// it was closed to the status icon.
TEST_F(AppFixture, ARequestFromAnotherProgramBringsItsWindowToTheFront)
{
    Start();
    center().post("kUserAgentDidInitialize"); // no account stored: the set-up
    ASSERT_NE(app->accountSetupController(), nullptr);
    app->bringToFront();
    EXPECT_TRUE(app->accountSetupController()->window()->isShown());
    EXPECT_EQ(app->mainController(), nullptr);

    agent->storedAccount = ValidAccount();
    center().post("kUserAccountDidSetup");
    MainController& main = *app->mainController();
    View::HeadlessViewFactory::closeFromFrame(*main.window());
    ASSERT_FALSE(main.window()->isShown());
    app->bringToFront();
    EXPECT_TRUE(main.window()->isShown());
}

TEST_F(AppFixture, ClosingTheMainWindowDuringACallAsksFirstAndSignedInSignsOut)
{
    views.setStatusAreaAvailable(false);
    MainController& main = StartToMainWindow();
    machine->connected = true;
    agent->activeNonHeldCalls = true;
    int answer = View::IAlert::kFirstButtonResponse + 1; // Cancel
    std::vector<std::string> asked;
    views.setAlertResponder([&](View::IAlert& alert) {
        asked.push_back(alert.messageText());
        alert.buttons()[size_t(answer - View::IAlert::kFirstButtonResponse)]->click();
    });
    View::HeadlessViewFactory::closeFromFrame(*main.window());
    EXPECT_EQ(asked, std::vector<std::string>{"Are you sure you want to quit Orsavel?"});
    EXPECT_TRUE(main.window()->isShown()) << "Cancel keeps the window and the call";
    EXPECT_FALSE(Journaled("note:kUserRequestToLogoff"));
    answer = View::IAlert::kFirstButtonResponse; // Quit
    View::HeadlessViewFactory::closeFromFrame(*main.window());
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(Journaled("note:kUserRequestToLogoff"));
    center().post(kUserDidDisconnect);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
}

// The set-up and the licence, closed from their frames, quit as their Quit does.
TEST_F(AppFixture, ClosingTheSetUpOrTheLicenceQuits)
{
    Start(false);
    View::HeadlessViewFactory::closeFromFrame(*app->eulaWindowController()->window());
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_FALSE(Journaled("ua:initialize"));
    app.reset();
    exitCodes.clear();
    Start();
    center().post("kUserAgentDidInitialize"); // no account stored
    ASSERT_NE(app->accountSetupController(), nullptr);
    View::HeadlessViewFactory::closeFromFrame(*app->accountSetupController()->window());
    EXPECT_EQ(exitCodes, std::vector<int>{0});
}

// Settings that could not be used as they stand: the set-up the core's start shows is filled with
// what was read and says why the password must be typed again.
TEST_F(AppFixture, TheSetUpStartsFromTheAccountAsRead)
{
    Start();
    auto read = std::make_shared<WJAccount>();
    read->setSipProxy("pbx.example.test");
    read->setExtension("2002");
    read->setSipDomain("example.test");
    agent->readAccount = {read, WJStoredAccount::Password::KeyNotPrivate, "/u/.config/orsavel/configcache.key"};
    center().post("kUserAgentDidInitialize");
    ASSERT_NE(app->accountSetupController(), nullptr);
    const View::AccountSetupLayout& l = app->accountSetupController()->layout();
    EXPECT_EQ(l.server->text(), "pbx.example.test");
    EXPECT_EQ(l.extension->text(), "2002");
    EXPECT_EQ(l.domain->text(), "example.test");
    EXPECT_NE(l.notice->text().find("/u/.config/orsavel/configcache.key can be read by other users"), std::string::npos)
        << l.notice->text();
}

// The Help menu, last in the menu bar: the help page at its top, and the About box with the version,
// the agreement and the component licences the data folder holds.
TEST_F(AppFixture, TheHelpMenuOpensTheHelpAndTheAboutBox)
{
    std::vector<std::string> opened;
    openHelp = [&](const std::string& key) { opened.push_back(key); };
    MainController& main = StartToMainWindow();
    ASSERT_FALSE(main.window()->menus().empty());
    View::IMenu& help = *main.window()->menus().back();
    EXPECT_EQ(help.accessibleName(), "Help");
    ASSERT_EQ(help.items().size(), 2u);
    help.items()[0]->activate();
    EXPECT_EQ(opened, std::vector<std::string>{"help"});
    // "help" names the page's top.
    const auto target = HelpDisplayer::targetFor("help", dataDir);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->anchor, "top");

    help.items()[1]->activate();
    ASSERT_NE(app->aboutWindow(), nullptr);
    View::IWindow& about = *app->aboutWindow()->window();
    EXPECT_TRUE(about.isShown());
    auto text = [&](const char* name) {
        auto* label = dynamic_cast<View::ILabel*>(about.findByAccessibleName(name));
        auto* view = dynamic_cast<View::ITextView*>(about.findByAccessibleName(name));
        return label ? label->text() : view ? view->text() : std::string("(none)");
    };
    EXPECT_EQ(text("Version"), "Version 1.0.0");
    const std::string licences = text("Licences");
    const size_t agreement = licences.find("TEST LICENCE AGREEMENT");
    const size_t mit = licences.find("MIT-LICENSE\n");
    const size_t mlpl = licences.find("MLPL\n");
    EXPECT_NE(agreement, std::string::npos) << licences;
    EXPECT_NE(licences.find("The agreement of the tests, which wrap its lines."), std::string::npos) << "reflowed";
    ASSERT_NE(mit, std::string::npos) << licences;
    ASSERT_NE(mlpl, std::string::npos) << licences;
    EXPECT_LT(agreement, mit);
    EXPECT_LT(mit, mlpl) << "in name order";
    EXPECT_NE(licences.find(AppTest::ReadFile(std::string(ORSAVEL_SOURCE_DIR) +
                                              "/tests/client/app/data/licenses/MLPL").substr(0, 40)),
              std::string::npos);
    about.sendKey(View::Key::Escape);
    EXPECT_FALSE(about.isShown());
}

TEST_F(AppFixture, QuitWhenSignedOutStopsTheCoreAtOnce)
{
    Start();
    EXPECT_EQ(app->applicationShouldTerminate(), Reply::Now);
    app->requestQuit();
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_EQ(Count("ua:terminate"), 1);
    EXPECT_FALSE(Journaled("note:kUserRequestToLogoff"));
}

TEST_F(AppFixture, QuitWhenSignedInWaitsForTheSignOutThenStopsTheCore)
{
    Start();
    machine->connected = true;
    app->requestQuit();
    EXPECT_TRUE(Journaled("note:kUserRequestToLogoff"));
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_FALSE(Journaled("ua:terminate"));
    app->requestQuit(); // a second Ctrl+Q while waiting changes nothing
    EXPECT_EQ(Count("note:kUserRequestToLogoff"), 1);
    center().post(kUserDidDisconnect);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_EQ(Count("ua:terminate"), 1);
    // The bound's timer is gone with the quit: nothing more happens later.
    loop.runUntil([] { return false; }, 30);
    EXPECT_EQ(Count("ua:terminate"), 1);
    EXPECT_EQ(exitCodes.size(), 1u);
}

TEST_F(AppFixture, QuitWithoutAnAnswerToTheSignOutEndsAfterTenSeconds)
{
    Start();
    machine->connected = true;
    const double start = loop.now();
    app->requestQuit();
    loop.runUntil([this] { return !exitCodes.empty(); }, 9.5);
    EXPECT_TRUE(exitCodes.empty());
    ASSERT_TRUE(loop.runUntil([this] { return !exitCodes.empty(); }, 5));
    EXPECT_NEAR(loop.now() - start, AppDelegate::kDisconnectTimeout, 0.2);
    EXPECT_EQ(Count("ua:terminate"), 1);
    center().post(kUserDidDisconnect); // a late answer ends nothing twice
    EXPECT_EQ(exitCodes.size(), 1u);
}

TEST_F(AppFixture, QuitDuringCallsAsksAndCancelKeepsEverything)
{
    Start();
    machine->connected = true;
    agent->activeNonHeldCalls = true;
    int asked = 0;
    int answer = View::IAlert::kFirstButtonResponse + 1; // Cancel
    views.setAlertResponder([&](View::IAlert& alert) {
        ++asked;
        EXPECT_EQ(alert.messageText(), "Are you sure you want to quit Orsavel?");
        alert.buttons()[size_t(answer - View::IAlert::kFirstButtonResponse)]->click();
    });
    EXPECT_EQ(app->applicationShouldTerminate(), Reply::Cancel);
    EXPECT_FALSE(Journaled("note:kUserRequestToLogoff"));
    answer = View::IAlert::kFirstButtonResponse; // Quit
    app->requestQuit();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(Journaled("note:kUserRequestToLogoff"));
}

TEST_F(AppFixture, TheSessionsEndEndsEveryCallWithoutAskingAndQuitsWithinItsBound)
{
    Start();
    machine->connected = true;
    agent->activeNonHeldCalls = true;
    agent->calls = 2;
    int asked = 0;
    views.setAlertResponder([&](View::IAlert&) { ++asked; });
    const double start = loop.now();
    app->quitForSessionEnd();
    app->quitForSessionEnd(); // a second signal on its way
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(Count("ua:endCall ?"), 2);
    EXPECT_EQ(Count("note:kUserRequestToLogoff"), 1);
    // The sign-out is waited for only briefly: a silent server keeps the program no longer.
    ASSERT_TRUE(loop.runUntil([this] { return !exitCodes.empty(); }, 5));
    EXPECT_NEAR(loop.now() - start, AppDelegate::kSessionEndDisconnectTimeout, 0.2);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_EQ(Count("ua:terminate"), 1);
}

TEST_F(AppFixture, TheSessionsEndDuringTheQuitQuestionClosesItAndQuits)
{
    Start();
    machine->connected = true;
    agent->activeNonHeldCalls = true;
    agent->calls = 1;
    int asked = 0;
    views.setAlertResponder([&](View::IAlert&) {
        ++asked;
        // The session ends the program while the user still reads the question; a second Ctrl+Q
        // asks nothing more.
        app->quitForSessionEnd();
        app->requestQuit();
    });
    app->requestQuit();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Count("ua:endCall ?"), 1);
    EXPECT_EQ(Count("note:kUserRequestToLogoff"), 1);
    center().post(kUserDidDisconnect);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_EQ(Count("ua:terminate"), 1);
}

TEST_F(AppFixture, LicencesArePutInPlaceOnceAndNoDesktopEntryIsMade)
{
    Start();
    EXPECT_FALSE(std::filesystem::exists(dir / "share/applications")) << "the package installs the entry";
    EXPECT_EQ(ReadFile(dir / "appdata/MIT-LICENSE.txt"), "MIT text\n");
    EXPECT_EQ(ReadFile(dir / "appdata/MLPL.txt"), "MLPL text\n");

    // A licence the user changed is kept.
    WriteFile(dir / "appdata/MLPL.txt", "mine\n");
    EXPECT_TRUE(copyLicenses(std::string(ORSAVEL_SOURCE_DIR) + "/tests/client/app/data", (dir / "appdata").string()));
    EXPECT_EQ(ReadFile(dir / "appdata/MLPL.txt"), "mine\n");
}

// The copy an earlier version made in the user's data folder goes once it names a program that is
// not there or hides the entry the package installed; a file of the user's own stays.
TEST_F(AppFixture, AnEarlierVersionsStaleDialHelperEntryIsRemovedAtTheStart)
{
    const auto copy = dir / "share/applications/com.kelvane.Orsavel.Dialer.desktop";
    const auto installed = dir / "system/applications/com.kelvane.Orsavel.Dialer.desktop";
    const std::string shell = "/bin/sh"; // a program that is there
    const struct {
        const char* what;
        std::string text;
        bool packageInstalled;
        bool removed;
    } cases[] = {
        {"helper gone", "[Desktop Entry]\nExec=/opt/gone/orsavel-dial %u\nX-Orsavel-Version=1\n", false, true},
        {"plain name not on PATH", "[Desktop Entry]\nExec=orsavel-dial-gone %u\nX-Orsavel-Version=1\n", false, true},
        {"helper there", "[Desktop Entry]\nExec=" + shell + " %u\nX-Orsavel-Version=1\n", false, false},
        {"plain name on PATH", "[Desktop Entry]\nExec=sh %u\nX-Orsavel-Version=1\n", false, false},
        {"hides the package's", "[Desktop Entry]\nExec=" + shell + " %u\nX-Orsavel-Version=1\n", true, true},
        {"the user's own", "[Desktop Entry]\nExec=/opt/gone/orsavel-dial %u\n", true, false},
    };
    for (const auto& c : cases) {
        WriteFile(copy, c.text);
        std::filesystem::remove_all(dir / "system");
        if (c.packageInstalled)
            WriteFile(installed, "[Desktop Entry]\n");
        std::string detail;
        const StaleEntry result = removeStaleDialHelperEntry((dir / "share").string(), {(dir / "system").string()}, &detail);
        EXPECT_EQ(result, c.removed ? StaleEntry::Removed : StaleEntry::None) << c.what;
        EXPECT_EQ(std::filesystem::exists(copy), !c.removed) << c.what;
        if (c.removed)
            EXPECT_EQ(detail, copy.string()) << c.what;
    }
    // The start does the same.
    WriteFile(copy, cases[0].text);
    Start();
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(std::filesystem::exists(dir / "appdata/MLPL.txt"));
}

// The settings lock: nothing made where create is false; held once; released with its file gone,
// and a copy that opened the file before it went takes the new file's lock instead.
TEST(SettingsLock, HeldOnceAndItsFileGoesAtTheRelease)
{
    const auto dir = TempDir();
    const std::string home = (dir / "data").string();
    const std::filesystem::path file = dir / "data/orsavel/orsavel.lock";
    bool elsewhere = true;
    EXPECT_EQ(holdSettingsLock(home, &elsewhere, false), -1);
    EXPECT_FALSE(elsewhere);
    EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "made before the licence";

    const int first = holdSettingsLock(home, &elsewhere);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(holdSettingsLock(home, &elsewhere, false), -1);
    EXPECT_TRUE(elsewhere);

    // Opened by a late copy before the release: its lock on the removed file does not count.
    const int late = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(late, 0);
    releaseSettingsLock(home, first);
    EXPECT_FALSE(std::filesystem::exists(file));
    const int second = holdSettingsLock(home, &elsewhere);
    ASSERT_GE(second, 0);
    ASSERT_EQ(::flock(late, LOCK_EX | LOCK_NB), 0) << "the removed file's lock is free";
    struct stat held {}, named {};
    ASSERT_EQ(::fstat(second, &held), 0);
    ASSERT_EQ(::stat(file.c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino) << "the lock held is the file's at the path";
    EXPECT_EQ(holdSettingsLock(home, &elsewhere), -1);
    EXPECT_TRUE(elsewhere);
    ::close(late);
    releaseSettingsLock(home, second);
    std::filesystem::remove_all(dir);
}

TEST(SystemDataDirectories, FromTheEnvironmentOrTheDefault)
{
    const char* saved = std::getenv("XDG_DATA_DIRS");
    const std::string kept = saved != nullptr ? saved : "";
    ::setenv("XDG_DATA_DIRS", "/opt/share::relative:/usr/share", 1);
    EXPECT_EQ(systemDataDirectories(), (std::vector<std::string>{"/opt/share", "/usr/share"}));
    ::unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(systemDataDirectories(), (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
    if (saved != nullptr)
        ::setenv("XDG_DATA_DIRS", kept.c_str(), 1);
}

TEST(DesktopEntryVersion, LeadingIntegerOnly)
{
    const std::pair<const char*, long> cases[] = {
        {"[Desktop Entry]\nX-Orsavel-Version=3\n", 3}, {"X-Orsavel-Version=12abc", 12},
        {"X-Orsavel-Version=", -1},                    {"X-Orsavel-Version=-4", -1},
        {"Name=x\n", -1},                              {"X-Orsavel-Version=99999999999999999999999", -1},
    };
    for (const auto& [text, version] : cases)
        EXPECT_EQ(desktopEntryVersion(text), version) << text;
}

TEST(DataDirectory, BesideTheProgramInstalledOrBuilt)
{
    const auto dir = TempDir();
    std::filesystem::create_directories(dir / "usr/bin");
    std::filesystem::create_directories(dir / "usr/share/orsavel");
    EXPECT_EQ(findDataDirectory((dir / "usr/bin/orsavel").string()), (dir / "usr/share/orsavel").string());
    EXPECT_EQ(findDataDirectory((dir / "opt/bin/orsavel").string()), "");
    EXPECT_EQ(findDataDirectory(""), "");
    EXPECT_FALSE(currentProgramPath().empty());
    std::filesystem::remove_all(dir);
}

TEST_F(AppFixture, BadgeCountsMissedCallsInTheBackgroundOnly)
{
    StartToMainWindow();
    ApplicationBadge& badge = app->badge();
    badge.noteMissedCall(true, "Missed call", "Alice");
    EXPECT_EQ(badge.count(), 0);
    EXPECT_TRUE(desktop.notes.empty());
    badge.noteMissedCall(false, "Missed call", "Alice");
    badge.noteMissedCall(false, "Missed call", "Bob");
    EXPECT_EQ(desktop.counts.back(), 2);
    ASSERT_EQ(desktop.notes.size(), 2u);
    EXPECT_EQ(desktop.notes[1].second, "Bob");
    EXPECT_EQ(app->mainController()->window()->attentionRequests(), 2);
    EXPECT_EQ(app->statusIcon()->toolTip(), "Orsavel (2)");
    app->applicationDidBecomeActive();
    EXPECT_EQ(desktop.counts.back(), 0);
    EXPECT_EQ(app->statusIcon()->toolTip(), "Orsavel");
}

// The calls interface of the program asks the address book the process has open: a caller whose
// number a person holds rings with the person's name and picture. As in the program, the name is
// read on the store worker: while the worker is held the alert shows what the signalling gave.
class AppOnTheStoreWorker : public AppFixture {
protected:
    void SetUp() override
    {
        withStoreWorker = true;
        AppFixture::SetUp();
    }
};

TEST_F(AppOnTheStoreWorker, TheCallsInterfaceShowsTheAddressBooksPersonForItsNumber)
{
    ABAddressBook& book = *ABAddressBook::sharedAddressBook();
    auto person = ABPerson::make();
    person->setValue(std::string("Lena"), kABFirstNameProperty);
    person->setValue(std::string("Berg"), kABLastNameProperty);
    ABMultiValue phones;
    phones.addValue("2002", kABPhoneMobileLabel);
    person->setValue(phones, kABPhoneProperty);
    const std::vector<uint8_t> picture = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1};
    person->setImageData(picture);
    ASSERT_TRUE(book.addRecord(person));
    ASSERT_TRUE(book.save());
    StartToMainWindow();
    ASSERT_NE(app->lineController(), nullptr);
    ASSERT_TRUE(storeWorker->waitUntilIdle());
    std::promise<void> release;
    storeWorker->run([held = release.get_future().share()] { held.wait_for(std::chrono::seconds(30)); });
    WJCallRef call =
        WJCall::createCallWithId(5, AddressOfRecord::addressOfRecordWithExtension("2002", "Signalled"), true, false);
    agent->delegate()->incomingCall(call);
    const auto& ringing = app->lineController()->alertController().incomingCalls();
    ASSERT_EQ(ringing.size(), 1u);
    EXPECT_EQ(ringing.front()->name().text(), "Signalled") << "read on the window's thread";
    release.set_value();
    // The loop's clock is virtual: the worker's answer is waited for, then taken.
    ASSERT_TRUE(storeWorker->waitUntilIdle());
    loop.runPending();
    EXPECT_EQ(ringing.front()->name().text(), "Lena Berg");
    EXPECT_EQ(ringing.front()->profilePicture().imageData(), picture);
}

// The call quality window: from the application menu and from a call panel's quality button, one
// window kept for the run; closed from its frame it ends the metrics it started.
TEST_F(AppFixture, TheCallQualityWindowFromTheMenuAndTheCallPanel)
{
    StartToMainWindow();
    ASSERT_NE(app->lineController(), nullptr);
    EXPECT_EQ(app->qualityWindow(), nullptr);
    View::IMenu* menu = app->mainController()->menu("Orsavel");
    ASSERT_NE(menu, nullptr);
    View::IMenuItem* item = menu->findByAccessibleName("Call Quality");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->title(), "Call Quality\u2026");
    item->activate();
    ASSERT_NE(app->qualityWindow(), nullptr);
    Calls::CallQualityMetricsWindowController* quality = app->qualityWindow();
    EXPECT_TRUE(quality->window()->isShown());
    EXPECT_EQ(Count("ua:startMetrics"), 0) << "no call, no metrics";
    View::HeadlessViewFactory::closeFromFrame(*quality->window());
    EXPECT_FALSE(quality->window()->isShown());

    agent->activeCalls = true;
    WJCallRef call = WJCall::createCallWithId(7, AddressOfRecord::addressOfRecordWithExtension("2002", ""), false, false);
    center().post("kCallInitiated", call, {});
    ASSERT_EQ(app->lineController()->controllerList().size(), 1u);
    // The panel's quality button shows while the call's quality is poor.
    call->setQuality(1);
    center().post("kCallQualityUpdated", call, {{"kShowQualityPopUP", false}});
    View::IButton* button = app->lineController()->controllerList().front()->layout().btQualityIndicator;
    ASSERT_FALSE(button->isHidden());
    button->click();
    EXPECT_EQ(app->qualityWindow(), quality);
    EXPECT_TRUE(quality->window()->isShown());
    EXPECT_EQ(Count("ua:startMetrics"), 1);
    View::HeadlessViewFactory::closeFromFrame(*quality->window());
    EXPECT_FALSE(quality->window()->isShown());
    EXPECT_EQ(Count("ua:endMetrics"), 1);
}

// The fallback selector from the start, the audio menu with the main window; the first device
// list is handled once and marked, so that later starts may take the preferred devices.
TEST_F(AppFixture, TheAudioFallbackFromTheStartAndTheAudioMenuWithTheMainWindow)
{
    Start();
    ASSERT_NE(app->audioDeviceFallbackSelector(), nullptr);
    EXPECT_FALSE(locator.userPreferences().boolForKey("kAlreadyLaunchedForFirstTime"));
    center().post("kAudioDevicesListInitialized");
    EXPECT_TRUE(locator.userPreferences().boolForKey("kAlreadyLaunchedForFirstTime"));
    agent->storedAccount = ValidAccount();
    center().post("kUserAgentDidInitialize");
    ASSERT_NE(app->audioDeviceMenu(), nullptr);
    View::IMenu* audio = app->mainController()->menu("Audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio, &app->audioDeviceMenu()->audioMenu());
    ASSERT_NE(audio->findByAccessibleName("Preferred Devices"), nullptr);
    audio->findByAccessibleName("Preferred Devices")->activate();
    ASSERT_NE(app->audioDeviceMenu()->preferredDeviceWindowController(), nullptr);
    EXPECT_TRUE(app->audioDeviceMenu()->preferredDeviceWindowController()->isVisible());
}

} // namespace
} // namespace AppTest

