// Dial requests on a private session bus: busctl calls Dial while the user is logged out, the request
// waits for the login and is placed after the features arrive; the second of two requests wins; a
// failed login drops it; hostile numbers are refused before anything happens; a second start of the
// program hands its request to the running one; the desktop entry passes desktop-file-validate; the
// program's start copies an older call history and opens the address book.

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/CallHistorySupport.h"
#include "../../support/StoreTestSupport.h"
#include "Client/Eula.h"
#include "Client/platform/CallServiceInteractor.h"
#include "Client/platform/DialService.h"
#include "PrivateBus.h"

using namespace Client;

namespace {

// Starts a program with extra environment; returns its pid (stdout to outFile when given).
pid_t Spawn(const std::vector<std::string>& argv, const std::string& busAddress, const std::string& outFile = "",
            const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (!outFile.empty()) {
            int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Runs the loop until the condition holds, looking at it every 10 ms.
bool WaitFor(RunLoop& loop, const std::function<bool()>& done, double seconds)
{
    auto poll = loop.scheduleTimer(0.01, true, [] {});
    bool ok = loop.runUntil(done, seconds);
    loop.invalidateTimer(poll);
    return ok;
}

// Runs the loop until the child has ended; its exit status, or -1 after the bound.
int WaitPumping(RunLoop& loop, pid_t pid, double seconds = 20)
{
    int status = 0;
    bool ended = WaitFor(loop, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct FakeCalls final : ICallServiceBackend {
    bool connected = false;
    std::vector<std::string> placed;
    bool isNetworkAvailable() override { return true; }
    bool isConnected() override { return connected; }
    bool hasValidAccount() override { return true; }
    void placeAudioCall(const std::string& n, const std::string& name) override { placed.push_back(n + "/" + name); }
};

struct DialBusFixture : ::testing::Test {
    PrivateBus daemon;
    RunLoop loop;
    std::unique_ptr<SessionBus> bus;
    NotificationCenter center;
    FakeCalls calls;
    std::unique_ptr<CallServiceInteractor> interactor;
    std::unique_ptr<DialService> service;
    int loginRequests = 0;

    void SetUp() override
    {
        ASSERT_FALSE(daemon.address().empty());
        bus = SessionBus::openAddress(daemon.address());
        ASSERT_TRUE(bus);
        ASSERT_TRUE(bus->requestName(DialService::kBusName));
        interactor = std::make_unique<CallServiceInteractor>(center, calls);
        service = std::make_unique<DialService>(*bus, [this](const std::string& number, const std::string& name) {
            interactor->placeCallForPhoneNumber(number, name);
        });
        ASSERT_TRUE(service->ok());
        bus->attach(loop);
        center.addObserver(kUserRequestToLogin, [this](const Notification&) { ++loginRequests; });
    }
    void TearDown() override
    {
        service.reset();
        bus.reset();
    }
    int Busctl(const std::string& number, const std::string& name)
    {
        return WaitPumping(loop, Spawn({"/usr/bin/busctl", "--address=" + daemon.address(), "call",
                                        DialService::kBusName, DialService::kObjectPath, DialService::kInterface,
                                        "Dial", "ss", number, name},
                                       daemon.address()));
    }
};

TEST_F(DialBusFixture, LoggedOutRequestAsksForLoginAndIsPlacedAfterTheFeatures)
{
    EXPECT_EQ(Busctl("4001", "Ann Example"), 0);
    EXPECT_EQ(loginRequests, 1);
    EXPECT_TRUE(calls.placed.empty());
    center.post("kZTFFeaturesAvailable");
    EXPECT_EQ(calls.placed, std::vector<std::string>({"4001/Ann Example"}));
}

TEST_F(DialBusFixture, SecondRequestWinsAndAFailedLoginDropsIt)
{
    EXPECT_EQ(Busctl("4001", "Ann"), 0);
    EXPECT_EQ(Busctl("+49 30 555-0101", "Bob"), 0);
    center.post("kZTFFeaturesAvailable");
    EXPECT_EQ(calls.placed, std::vector<std::string>({"+49 30 555-0101/Bob"}));

    EXPECT_EQ(Busctl("4003", "Cy"), 0);
    center.post("kLoginFailed");
    center.post("kZTFFeaturesAvailable");
    EXPECT_EQ(calls.placed.size(), 1u);
}

TEST_F(DialBusFixture, HostileRequestsAreRefusedBeforeAnyLogin)
{
    const struct {
        const char* what;
        std::string number, name;
    } cases[] = {
        {"65 characters", std::string(65, '1'), "Ann"},
        {"control character", "4001\x01", "Ann"},
        {"escape sequence", "4001\x1b[2J", "Ann"},
        {"newline in number", "4001\n4002", "Ann"},
        {"shell characters", "4001;$(reboot)", "Ann"},
        {"empty", "", "Ann"},
        {"control in name", "4001", "Ann\x07"},
    };
    for (const auto& c : cases)
        EXPECT_NE(Busctl(c.number, c.name), 0) << c.what;
    EXPECT_EQ(loginRequests, 0);
    EXPECT_FALSE(interactor->pendingCall());
    // The longest number allowed still goes through.
    EXPECT_EQ(Busctl(std::string(64, '2'), "Max"), 0);
    EXPECT_EQ(loginRequests, 1);
}

TEST(DialForwarding, SecondStartHandsItsRequestToTheRunningOne)
{
    PrivateBus daemon;
    ASSERT_FALSE(daemon.address().empty());
    RunLoop loop;
    const std::string out = (daemon.dir() / "first.out").string();
    pid_t first = Spawn({ORSAVEL_APP_PATH}, daemon.address(), out);
    // The first start serves once it owns the name.
    ASSERT_TRUE(WaitFor(loop, [&] { return daemon.hasOwner(DialService::kBusName); }, 20));
    // Links as a desktop hands them over, percent-encoded: decoded once, then dialled.
    for (const char* link : {"callto:4001", "sip:bob%40example.com", "callto:+1%20555%201234", "tel:+49%2089%201000"}) {
        pid_t second = Spawn({ORSAVEL_APP_PATH, "--dial", link}, daemon.address());
        EXPECT_EQ(WaitPumping(loop, second), 0) << link;
    }
    pid_t hostile = Spawn({ORSAVEL_APP_PATH, "--dial", std::string(70, '9')}, daemon.address());
    EXPECT_NE(WaitPumping(loop, hostile), 0);
    // A link that decodes to what no number or address holds is refused with the reason.
    const std::string refusedOut = (daemon.dir() / "refused.out").string();
    pid_t refused = Spawn({ORSAVEL_APP_PATH, "--dial", "sip:bob%0d%0aVia:%20x@example.com"}, daemon.address(), refusedOut);
    EXPECT_EQ(WaitPumping(loop, refused), 2);
    ::kill(first, SIGTERM);
    EXPECT_EQ(WaitPumping(loop, first), 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const char* request : {"dial request: 4001\n", "dial request: sip:bob@example.com\n",
                                "dial request: +1 555 1234\n", "dial request: +49 89 1000\n"})
        EXPECT_NE(text.find(request), std::string::npos) << request << "\n" << text;
    EXPECT_EQ(text.find("9999999999"), std::string::npos) << text;
    EXPECT_EQ(text.find("Via:"), std::string::npos) << text;
    std::ifstream refusedIn(refusedOut);
    const std::string refusal((std::istreambuf_iterator<char>(refusedIn)), {});
    EXPECT_NE(refusal.find("orsavel: refused the link: the number holds control characters"), std::string::npos)
        << refusal;
}

// In a home of its own, the program's start copies an older installation's call history into the
// recent calls once the licence has been accepted, and opens the address book in the data folder.
TEST(ProgramStart, CopiesTheOlderCallHistoryAndOpensTheAddressBook)
{
    PrivateBus daemon;
    ASSERT_FALSE(daemon.address().empty());
    RunLoop loop;
    StoreTest::TempFolder home;
    const std::filesystem::path config = home / "config", data = home / "data";
    StoreTest::WriteOlderCallHistory(config / "Kelvane/Orsavel/history.xml", 3);
    {
        UserDefaults defaults((config / "orsavel/userdefaults.xml").string());
        Eula(defaults).accept();
        ASSERT_TRUE(defaults.synchronize());
    }
    const std::string out = home / "orsavel.out";
    pid_t pid = Spawn({ORSAVEL_APP_PATH}, daemon.address(), out,
                      {{"HOME", home.path()}, {"XDG_CONFIG_HOME", config.string()}, {"XDG_DATA_HOME", data.string()},
                       {"XDG_CACHE_HOME", home / "cache"}, {"QT_QPA_PLATFORM", "offscreen"}});
    // The copy is put in place whole: the store's appearance means the copy is done.
    const std::filesystem::path recents = data / "orsavel/recents.sqlite";
    const bool copied = WaitFor(loop, [&] { return std::filesystem::exists(recents); }, 30);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitPumping(loop, pid, 30), 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    ASSERT_TRUE(copied) << text;
    EXPECT_EQ(StoreTest::Sqlite3(recents.string(), "SELECT name, address, callState FROM recents ORDER BY startTime;"),
              "Ann Lee|4001|0\nAnn Lee|4001|0\nAnn Lee|4001|2\n");
    EXPECT_EQ(StoreTest::Sqlite3(recents.string(), "PRAGMA integrity_check;"), "ok\n");
    const std::string book = data / "orsavel/addressbook.sqlite";
    ASSERT_TRUE(std::filesystem::exists(book)) << text;
    EXPECT_EQ(StoreTest::ModeOf(book), 0600u);
    EXPECT_EQ(StoreTest::ModeOf(data / "orsavel"), 0700u);
}

TEST(DesktopEntry, PassesDesktopFileValidate)
{
    RunLoop loop;
    const std::string entry = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources/orsavel.desktop";
    pid_t pid = Spawn({"/usr/bin/desktop-file-validate", entry}, "");
    EXPECT_EQ(WaitPumping(loop, pid), 0);
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("x-scheme-handler/sip;"), std::string::npos);
    EXPECT_NE(text.find("x-scheme-handler/callto;"), std::string::npos);
    EXPECT_EQ(text.find("x-scheme-handler/tel"), std::string::npos);
}

} // namespace
