// Network availability: the poll's three events from counted addresses (scripted interfaces on the
// virtual clock), the re-targeting on the SIP connection's address, and the system's interfaces in
// a network namespace of the test's own with a dummy link taken down, brought up and re-addressed.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "../../runtime/RuntimeTestSupport.h"
#include "Client/NetworkAvailability.h"
#include "useragent/WJCoreLogger.h"

using namespace Client;

namespace {

struct Events final : NetworkStateDelegate {
    std::vector<std::string> heard;
    void networkAvailable() override { heard.push_back("available"); }
    void networkUnavailable() override { heard.push_back("unavailable"); }
    void networkAvailabilityChanged() override { heard.push_back("changed"); }
};

// Interfaces as the test sets them; nothing means the list cannot be read.
struct Scripted final : NetworkAvailabilityChecker {
    explicit Scripted(std::shared_ptr<std::optional<std::vector<std::string>>> list) : m_List(std::move(list)) {}
    std::optional<std::vector<std::string>> activeNetworkInterfaces() override { return *m_List; }
    std::shared_ptr<std::optional<std::vector<std::string>>> m_List;
};

class Watcher {
public:
    Watcher() : interactor(loop, std::make_unique<Scripted>(list)) { interactor.setDelegate(&events); }
    void Set(std::optional<std::vector<std::string>> addresses) { *list = std::move(addresses); }
    std::vector<std::string> Poll()
    {
        loop.runUntil([] { return false; }, WJNetworkAvailability::kPollInterval);
        return std::exchange(events.heard, {});
    }

    std::shared_ptr<std::optional<std::vector<std::string>>> list =
        std::make_shared<std::optional<std::vector<std::string>>>(std::vector<std::string>{"192.0.2.10"});
    VirtualClock clock;
    RunLoop loop{clock};
    Events events;
    NetworkStateInteractor interactor;
};

using List = std::optional<std::vector<std::string>>;

TEST(NetworkAvailability, CountChangesBecomeTheThreeEvents)
{
    struct Step {
        const char* what;
        List addresses;
        std::vector<std::string> heard;
    };
    const Step steps[] = {
        {"unchanged", std::vector<std::string>{"192.0.2.10"}, {}},
        {"a second address before any connection", std::vector<std::string>{"192.0.2.10", "198.51.100.7"}, {"changed"}},
        {"the count goes back to one", std::vector<std::string>{"198.51.100.7"}, {"changed"}},
        {"the address swapped, the count kept: unnoticed", std::vector<std::string>{"203.0.113.5"}, {}},
        {"none left", std::vector<std::string>{}, {"unavailable"}},
        {"one again", std::vector<std::string>{"192.0.2.10"}, {"available"}},
        {"the list cannot be read: none", std::nullopt, {"unavailable"}},
        {"readable again", std::vector<std::string>{"192.0.2.10"}, {"available"}},
    };
    Watcher w;
    ASSERT_TRUE(w.interactor.startMonitoring());
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        w.Set(s.addresses);
        EXPECT_EQ(w.Poll(), s.heard);
    }
    // Stopped: no more polls, but the question is answered from the interfaces now.
    w.interactor.stopMonitoring();
    w.Set(std::vector<std::string>{});
    EXPECT_TRUE(w.Poll().empty());
    EXPECT_FALSE(w.interactor.isAvailable());
    w.Set(std::vector<std::string>{"192.0.2.10"});
    EXPECT_TRUE(w.interactor.isAvailable());
}

TEST(NetworkAvailability, WithTheConnectionsAddressOnlyItsLossCounts)
{
    Watcher w;
    // Re-targeting starts monitoring when it is not running.
    ASSERT_TRUE(w.interactor.changeMonitoring("192.0.2.10"));
    EXPECT_TRUE(w.interactor.networkAvailability().isMonitoring());
    w.Set(std::vector<std::string>{"192.0.2.10", "198.51.100.7"});
    EXPECT_TRUE(w.Poll().empty()); // a second interface: the connection's address is still there
    w.Set(std::vector<std::string>{"198.51.100.7"});
    EXPECT_EQ(w.Poll(), std::vector<std::string>({"changed"}));
    EXPECT_FALSE(w.interactor.networkAvailability().localAddress().has_value());
    // Refused: not an active address, not an IPv4 address, blank.
    for (const char* bad : {"192.0.2.10", "2001:db8::1", "", "  ", "198.51.100.7 ", "not an address"})
        EXPECT_FALSE(w.interactor.changeMonitoring(bad)) << bad;
    EXPECT_FALSE(w.interactor.networkAvailability().localAddress().has_value());
    EXPECT_TRUE(w.interactor.changeMonitoring("198.51.100.7"));
    // Starting again forgets the address.
    w.interactor.stopMonitoring();
    w.interactor.startMonitoring();
    EXPECT_FALSE(w.interactor.networkAvailability().localAddress().has_value());
}

// The system's interfaces, seen from a network namespace: a link's address counts only while the link
// is up and running; loopback never counts.
TEST(NetworkAvailability, ADummyLinkDownUpAndReaddressedInANamespace)
{
    RuntimeTest::CNetNamespace ns;
    if (!ns.entered)
        GTEST_SKIP() << ns.reason;
    WJCoreLogger::resetForTesting();
    WJCoreLogger::setUseNSLogFallbackLogging(false);
    VirtualClock clock;
    RunLoop loop(clock);
    Events events;
    NetworkStateInteractor interactor(loop);
    interactor.setDelegate(&events);
    auto polls = [&](int n) {
        loop.runUntil([] { return false; }, n * WJNetworkAvailability::kPollInterval);
        return std::exchange(events.heard, {});
    };
    // A dummy link where the kernel has the driver, else a veth pair whose far end is up.
    auto addLink = [&](const std::string& name) {
        return ns.Ip("link add " + name + " type dummy") == 0 || ns.AddPort(name) == 0;
    };
    ASSERT_EQ(ns.Ip("link set lo up"), 0);
    EXPECT_FALSE(interactor.isAvailable()); // loopback only
    ASSERT_TRUE(addLink("d0"));
    ASSERT_EQ(ns.Ip("addr add 192.0.2.10/24 dev d0"), 0);
    EXPECT_FALSE(interactor.isAvailable()); // the address is there, the link is down
    WJNetworkAvailabilityChecker checker;
    // The kernel reports the carrier of a link just brought up a moment later.
    auto settled = [&](int count) {
        for (int i = 0; i < 500 && checker.activeNetworkInterfaceCount() != count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return checker.activeNetworkInterfaceCount() == count;
    };
    ASSERT_EQ(ns.Ip("link set d0 up"), 0);
    ASSERT_TRUE(settled(1));
    ASSERT_TRUE(interactor.isAvailable());
    EXPECT_EQ(checker.activeNetworkInterfaces(), (List{std::vector<std::string>{"192.0.2.10"}}));

    ASSERT_TRUE(interactor.startMonitoring());
    ASSERT_EQ(ns.Ip("link set d0 down"), 0);
    ASSERT_TRUE(settled(0));
    EXPECT_EQ(polls(2), std::vector<std::string>({"unavailable"}));
    ASSERT_EQ(ns.Ip("link set d0 up"), 0);
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(polls(2), std::vector<std::string>({"available"}));

    // A second address; the SIP connection runs over the first, which is then removed.
    ASSERT_EQ(ns.Ip("addr add 198.51.100.7/24 dev d0"), 0);
    ASSERT_TRUE(settled(2));
    ASSERT_TRUE(interactor.changeMonitoring("192.0.2.10"));
    EXPECT_TRUE(polls(2).empty());
    ASSERT_EQ(ns.Ip("addr del 192.0.2.10/24 dev d0"), 0);
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(polls(2), std::vector<std::string>({"changed"}));

    // An interface that is not loopback counts even with a loopback address.
    ASSERT_TRUE(addLink("d1"));
    ASSERT_EQ(ns.Ip("addr add 127.0.0.5/8 dev d1"), 0);
    ASSERT_EQ(ns.Ip("link set d1 up"), 0);
    ASSERT_TRUE(settled(2));
    const auto active = checker.activeNetworkInterfaces();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->size(), 2u);
    WJCoreLogger::resetForTesting();
}

} // namespace
