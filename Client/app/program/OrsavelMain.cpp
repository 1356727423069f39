// The program: the desktop application over Qt, with its dial requests served on the session bus.
// "orsavel --dial TEXT" hands TEXT to an instance that is already running and exits; a second start
// without a number raises the running window. --help and --version answer before anything starts.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Contacts/AddressBookChangeRelay.h"
#include "Client/Contacts/ContactServices.h"
#include "Client/ShellServices.h"
#include "Client/app/AppDelegate.h"
#include "Client/app/AppFiles.h"
#include "Client/app/DesktopServices.h"
#include "Client/app/ReopenService.h"
#include "Client/app/program/UserAgentFactory.h"
#include "Client/platform/DBusPowerAssertions.h"
#include "Client/OrsavelVersion.h"
#include "Client/platform/DialService.h"
#include "Client/view/qt/QtViews.h"
#include "Client/view/qt/QtHelpWindow.h"
#include "Client/view/qt/QtWidgetAudit.h"
#include "Client/Contacts/LDAPCredentials.h"
#include "Client/platform/HelpDisplayer.h"
#include "Client/platform/LocaleWatcher.h"
#include "Client/platform/SystemSleepMonitor.h"
#include "Dialer/TelLink.h"
#include "config/ConfigurationManager.h"

using namespace Client;

namespace {

constexpr const char* kUsage = "Usage: orsavel [--dial NUMBER]\n"
                                "       orsavel --help | --version\n";

// The options, as the manual page (orsavel.1) describes them.
constexpr const char* kHelp =
    "Orsavel, the enterprise SIP softphone: signs in to the company's call servers, registers the\n"
    "lines, and places, answers, holds and transfers audio and video calls.\n"
    "\n"
    "  --dial NUMBER  call NUMBER: a phone number, a sip: or sips: address, or a callto: or tel:\n"
    "                 link (percent-decoded once); an Orsavel already running takes the call\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Started again without --dial, Orsavel brings its running window to the front.\n";

// --help and --version: the exit code once answered, -1 when neither is asked for. An unknown
// option is refused with the usage (2).
int AnswerCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("%s\n%s", kUsage, kHelp);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("orsavel %s\n", kOrsavelVersion);
            return 0;
        }
        // The argument after --dial is its number, whatever it looks like; "-session ID" is how an
        // X11 session manager starts the program again at the next login (Qt reads it).
        if (std::strcmp(argv[i], "--dial") == 0 || std::strcmp(argv[i], "-session") == 0) {
            ++i;
        } else {
            std::fprintf(stderr, "orsavel: unknown option or argument: %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    return -1;
}

// The settings folder's lock, let go of (and its file removed) when main returns, after the
// stores it guards have closed.
class SettingsLock {
public:
    explicit SettingsLock(std::string dataHome) : m_DataHome(std::move(dataHome)) {}
    ~SettingsLock() { releaseSettingsLock(m_DataHome, m_Fd); }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;
    bool take(bool create, bool* heldElsewhere)
    {
        if (m_Fd < 0)
            m_Fd = holdSettingsLock(m_DataHome, heldElsewhere, create);
        return m_Fd >= 0;
    }
    bool held() const { return m_Fd >= 0; }

private:
    std::string m_DataHome;
    int m_Fd = -1;
};

int g_SignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char c = 'q';
    [[maybe_unused]] ssize_t n = ::write(g_SignalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char** argv)
{
    // --help and --version answer before anything is opened: no window, no file, no bus.
    if (const int code = AnswerCommandLine(argc, argv); code >= 0)
        return code;
    // A peer that closes its socket must not end the program: the directory library writes
    // without MSG_NOSIGNAL, and its guards leave SIGPIPE ignored for that reason.
    std::signal(SIGPIPE, SIG_IGN);
    std::string dial;
    bool wantsDial = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dial") == 0) {
            wantsDial = true;
            if (i + 1 < argc)
                dial = argv[++i];
        }
    }
    // A link is read as the desktop hands it (percent-encoded); a number typed is taken as it stands.
    if (wantsDial && !dial.empty() && Dialer::hasDialLinkScheme(dial)) {
        std::string number, why;
        if (!Dialer::numberFromLink(dial, number, &why)) {
            std::fprintf(stderr, "orsavel: refused the link: %s\n", why.c_str());
            return 2;
        }
        dial = number;
    } else if (wantsDial && !dial.empty() && !DialService::isAcceptableNumber(dial)) {
        std::fprintf(stderr, "orsavel: not a phone number\n");
        return 2;
    }

    // One copy per settings folder, before anything of the folder is read or written. A lock file not
    // made yet (a first start) is left unmade until the licence is accepted: the lock is taken then.
    bool settingsHeldElsewhere = false;
    SettingsLock settingsLock(dataHomeDirectory());
    settingsLock.take(false, &settingsHeldElsewhere);

    RunLoop loop; // outlives the bus, which pumps on it
    // Writes the stores' files off the window's thread; its end, after the finder's, writes what
    // is still queued before the program ends.
    StoreWorker storeWorker(loop);
    auto bus = SessionBus::open(SessionBus::Kind::User);
    ServiceLocator& locator = ServiceLocator::sharedLocator();
    // The Dial object stands before the name is taken, so a caller that sees the name appear and
    // sends at once finds it. Its requests are handled only once the loop runs, when the call
    // services are set up.
    // Set once the delegate is made: a request from another program brings the window to the front
    // before its call is placed.
    std::function<void()> bringToFront;
    std::unique_ptr<DialService> dialService;
    if (bus) {
        // Each request taken is printed, so that the user's other programs can be followed.
        dialService = std::make_unique<DialService>(
            *bus, [&locator, &bringToFront](const std::string& number, const std::string& name) {
                std::printf("dial request: %s\n", number.c_str());
                std::fflush(stdout);
                if (bringToFront)
                    bringToFront();
                locator.callServiceInteractor().placeCallForPhoneNumber(number, name);
            });
    }
    if (bus && !bus->requestName(DialService::kBusName)) {
        // Another instance runs: it takes the number, or raises its window.
        if (wantsDial && !dial.empty()) {
            std::string error;
            if (!DialService::forwardDial(*bus, dial, dial, &error)) {
                std::fprintf(stderr, "orsavel: the running instance refused the call: %s\n", error.c_str());
                return 1;
            }
            return 0;
        }
        return ReopenService::forwardReopen(*bus) ? 0 : 1;
    }
    if (settingsHeldElsewhere) {
        // A copy that this bus does not reach (another session's, or one without a bus) has them.
        std::fprintf(stderr, "orsavel: another copy of Orsavel uses these settings (%s/orsavel); this one exits\n",
                     dataHomeDirectory().c_str());
        return 3;
    }

    ProgramPaths paths;
    paths.program = currentProgramPath();
    paths.dataDir = findDataDirectory(paths.program);
    if (paths.dataDir.empty())
        std::fprintf(stderr, "orsavel: no data folder beside %s; texts and images are missing\n", paths.program.c_str());
    paths.logDir = applicationDataDirectory(false);

    if (!bus)
        std::fprintf(stderr, "orsavel: the session bus cannot be reached; links and the launcher are not served\n");

    // Without a display the program still serves its callers on the bus; its windows go unseen.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "orsavel: no display; the windows are not shown\n");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    View::QtApplication application(argc, argv, "com.kelvane.Orsavel", "Orsavel");
    View::QtRunLoopDriver driver(loop);
    // Under the UI walk's checks: what the windows show, read from the widgets on request.
    std::unique_ptr<View::QtWidgetAuditService> audit;
    if (const char* folder = std::getenv("ORSAVEL_WIDGET_AUDIT"); folder && *folder)
        audit = std::make_unique<View::QtWidgetAuditService>(folder);
    View::ImageDirectoryCatalog images(paths.dataDir + "/images");
    // Read into memory off the window's thread, which then draws a call's panel or a recent call's
    // row without waiting for the disk.
    images.readOn(storeWorker);
    View::QtViewFactory views(&images);

    ServiceFinder::Setup setup;
    setup.resourceDir = paths.dataDir;
    setup.language = interfaceLanguage(paths.dataDir);
    setup.userAgent = makeUserAgentFactory(paths, loop);
    // Sleep and wake from logind reach the registration machine here; the centre outlives the machine.
    NotificationCenter workspace;
    addShellServices(setup, ShellServiceEnvironment{&loop, &workspace});
    ContactServices::addTo(setup);
    setup.storeWorker = &storeWorker;
    // The favourites register their undo with the main window's stack once there is one.
    AppDelegate* appDelegate = nullptr;
    setup.mainWindowUndoManager = [&appDelegate]() -> UndoManager* {
        MainController* main = appDelegate ? appDelegate->mainController() : nullptr;
        return main ? &main->undoManager() : nullptr;
    };
    if (!setup.ldapCredentials)
        setup.ldapCredentials = [](ServiceFinder& finder) {
            return std::make_shared<LDAPCredentials>(finder.userPreferences());
        };
    locator.setServiceFinder(std::make_unique<ServiceFinder>(std::move(setup)));
    // The session's locale as it changes: the date texts are worded again in the new one.
    auto localeWatcher = std::make_unique<LocaleWatcher>(loop, locator.notificationCenter(), environmentLocaleName());
    View::QtViewFactory::setInterfaceTexts(
        [&locator](const std::string& key) { return locator.localizer().localizedString(key, Localizer::kMainTable); });
    // The address book's changes, this program's and other processes', reach the contact views once
    // the licence is accepted and the store is opened.
    std::unique_ptr<AddressBookChangeRelay> bookChanges;

    BusDesktopServices desktop(bus ? bus->handle() : nullptr);
    AppDelegate::Environment e;
    e.views = &views;
    e.locator = &locator;
    e.loop = &loop;
    e.dataDir = paths.dataDir;
    e.appDataDir = paths.logDir;
    e.dataHome = dataHomeDirectory();
    e.dataDirs = systemDataDirectories();
    // Send Logs packs the core's log folder, which its configuration names once it has started
    // (not the settings folder, which holds the key file of the stored secrets).
    e.version = kOrsavelVersion;
    e.terminate = [&application](int code) { application.exit(code); };
    e.desktop = &desktop;
    e.bus = bus.get();
    auto systemBus = SessionBus::open(SessionBus::Kind::System);
    DBusPowerAssertions power(systemBus.get(), bus.get());
    // Declared after the bus it listens on and ended after the machine (which may hold its delay):
    // the finder goes at the end of main, this at its return.
    std::unique_ptr<SystemSleepMonitor> sleepMonitor;
    if (systemBus) {
        sleepMonitor = std::make_unique<SystemSleepMonitor>(*systemBus, workspace);
        if (!sleepMonitor->start())
            sleepMonitor.reset();
        // Pumped on the loop: the sleep locks' answers come on it too.
        systemBus->attach(loop);
    }
    e.power = &power;
    e.isApplicationActive = [&application] { return application.isActive(); };
    e.makeUpgrade = [&locator] { return applicationUpgrade(locator); };
    e.takeSettings = [&settingsLock] {
        bool heldElsewhere = false;
        if (!settingsLock.held() && !settingsLock.take(true, &heldElsewhere) && heldElsewhere) {
            std::fprintf(stderr, "orsavel: another copy of Orsavel uses these settings (%s/orsavel); this one exits\n",
                         dataHomeDirectory().c_str());
            return false;
        }
        applicationDataDirectory(true);
        return true;
    };
    // The address book is opened (made on a first start) on the store worker, then the contact
    // stores' files; until it comes there is none, so nothing opens it on the window's thread.
    e.openStores = [&storeWorker, &bookChanges, &locator, &loop](std::function<void()> opened) {
        ABAddressBook::setSharedAddressBook(nullptr);
        storeWorker.run([] { return ABAddressBook::open(ABAddressBook::defaultPath(), ABAddressBook::Access::ReadWrite); },
                        [&bookChanges, &locator, &loop](std::unique_ptr<ABAddressBook> made) {
                            ABAddressBook* book = made.get();
                            ABAddressBook::setSharedAddressBook(std::move(made));
                            if (book && !bookChanges)
                                bookChanges = std::make_unique<AddressBookChangeRelay>(*book, locator.notificationCenter(), loop);
                        });
        locator.serviceFinder().openStores(std::move(opened));
    };
    e.configuration = Config::CConfigurationManager::Instance();
    std::unique_ptr<View::QtHelpWindow> help;
    e.openHelp = [&help, dataDir = paths.dataDir](const std::string& key) {
        if (auto target = HelpDisplayer::targetFor(key, dataDir)) {
            if (!help)
                help = std::make_unique<View::QtHelpWindow>();
            help->open(target->file, target->anchor);
        }
    };
    auto owned = std::make_unique<AppDelegate>(std::move(e));
    AppDelegate& delegate = *owned;
    appDelegate = owned.get();

    application.setQuitHandler([&delegate] { delegate.requestQuit(); });
    application.setActivationHandler([&delegate](bool active) {
        if (active)
            delegate.applicationDidBecomeActive();
    });

    bringToFront = [&delegate] { delegate.bringToFront(); };
    std::unique_ptr<ReopenService> reopen;
    if (bus) {
        reopen = std::make_unique<ReopenService>(*bus, [&delegate] { delegate.applicationShouldHandleReopen(); });
        bus->attach(loop);
    }

    // SIGTERM and SIGINT are the session's end (log-out, shutdown): the program ends its calls and
    // goes without asking; the handler only writes to a pipe that the loop reads.
    if (::pipe(g_SignalPipe) == 0) {
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGINT, OnSignal);
        ::fcntl(g_SignalPipe[0], F_SETFL, O_NONBLOCK);
        loop.watchDescriptor(g_SignalPipe[0], POLLIN, [&delegate] {
            char c;
            while (::read(g_SignalPipe[0], &c, 1) == 1)
                delegate.quitForSessionEnd();
        });
    }

    loop.post([&delegate, &locator, dial] {
        delegate.applicationDidFinishLaunching();
        if (!dial.empty())
            locator.callServiceInteractor().placeCallForPhoneNumber(dial, dial);
    });
    const int code = application.exec();
    localeWatcher.reset();
    // The services go before the bus they are registered on, the delegate before the services it
    // finds, and those (the registration machine's timers among them) before the run loop.
    reopen.reset();
    dialService.reset();
    bringToFront = nullptr;
    appDelegate = nullptr;
    owned.reset();
    bookChanges.reset();
    locator.setServiceFinder(nullptr);
    ABAddressBook::setSharedAddressBook(nullptr);
    storeWorker.finish();
    return code;
}
