// The network manager and the host adaptor against real interfaces, addresses and routes in a
// network namespace that each test creates, plus the adaptor's parsing and classification.

#include <arpa/inet.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "RuntimeTestSupport.h"
#include "adaptor/network/LinuxNetworkAdaptor.h"
#include "config/ConfigParameters.h"
#include "manager/network/NetworkManager.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Devices.h"

using namespace std::chrono_literals;
using Network::CLinuxNetworkAdaptor;
using Network::CNetworkManager;
using RuntimeTest::CBusCollector;
using RuntimeTest::CConfigHome;
using RuntimeTest::CNetNamespace;
using RuntimeTest::Narrow;

namespace {

sockaddr_storage Parse(const char* text)
{
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1)
        v4->sin_family = AF_INET;
    else if (::inet_pton(AF_INET6, text, &v6->sin6_addr) == 1)
        v6->sin6_family = AF_INET6;
    return storage;
}

TEST(NetworkAdaptor, PrivateRangesAreNumeric)
{
    const struct {
        const char* address;
        bool isPrivate;
    } cases[] = {
        {"10.0.0.1", true},        {"10.255.255.255", true},  {"172.16.0.1", true},     {"172.20.3.4", true},
        {"172.31.255.254", true},  {"172.15.255.255", false}, {"172.32.0.1", false},    {"192.168.1.1", true},
        {"192.169.0.1", false},    {"169.254.10.1", true},    {"100.64.0.1", false},    {"8.8.8.8", false},
        {"11.0.0.1", false},       {"fd12:3456::1", true},    {"fc00::1", true},        {"fe80::1", true},
        {"febf::1", true},         {"fec0::1", false},        {"2001:db8::1", false},   {"2a00:1450::1", false},
    };
    for (const auto& c : cases) {
        const sockaddr_storage a = Parse(c.address);
        EXPECT_EQ(Network::IsPrivateAddress(reinterpret_cast<const sockaddr*>(&a)), c.isPrivate) << c.address;
    }
    for (const char* loop : {"127.0.0.1", "127.0.0.2", "0.0.0.0", "::1", "::", "::ffff:127.0.0.5"}) {
        const sockaddr_storage a = Parse(loop);
        EXPECT_TRUE(Network::IsLoopbackOrUnspecified(reinterpret_cast<const sockaddr*>(&a))) << loop;
    }
}

TEST(NetworkAdaptor, FirstNameServerOfTheResolverFile)
{
    const std::string path = "/tmp/orsavel-resolv-" + std::to_string(::getpid());
    const struct {
        const char* content;
        bool found;
        const char* server;
    } cases[] = {
        {"search example.test\nnameserver 192.0.2.53\nnameserver 192.0.2.54\n", true, "192.0.2.53"},
        {"# nameserver 192.0.2.1\nnameserver\tfd00::53", true, "fd00::53"},
        {"nameserver\noptions ndots:2\n", false, ""},
        {"", false, ""},
        {"domain x\nnameserver 198.51.100.7", true, "198.51.100.7"},
    };
    for (const auto& c : cases) {
        std::ofstream(path) << c.content;
        CLinuxNetworkAdaptor adaptor(path);
        Utils::CStringW server = L"untouched";
        EXPECT_EQ(adaptor.GetCurrentDnsServer(server), c.found) << c.content;
        EXPECT_EQ(Narrow(server), c.found ? c.server : "untouched") << c.content;
    }
    std::remove(path.c_str());
    CLinuxNetworkAdaptor missing("/nonexistent/resolv.conf");
    Utils::CStringW server;
    EXPECT_FALSE(missing.GetCurrentDnsServer(server));
}

class NetworkNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ns.entered)
            GTEST_SKIP() << "Skipped: " << ns.reason;
    }
    CNetNamespace ns;
};

TEST_F(NetworkNamespace, AdaptorReadsInterfacesAddressesAndPrefersPublic)
{
    // A veth pair whose far end lives in a second namespace, so this one sees one Ethernet port.
    ASSERT_EQ(ns.Ip("link add e0 type veth peer name e0p netns " + ns.name + "-p"), 0);
    ASSERT_EQ(ns.Ip("link set e0 address 02:11:22:33:44:55 mtu 1400 up"), 0);
    ASSERT_EQ(ns.Ip("link set lo up"), 0);
    CLinuxNetworkAdaptor adaptor;
    ASSERT_TRUE(adaptor.Initialize());

    Utils::CStringW address;
    ASSERT_TRUE(adaptor.GetLocalIPAddress(address));
    EXPECT_EQ(Narrow(address), "127.0.0.1");
    ASSERT_EQ(ns.Ip("addr add 192.168.7.2/24 dev e0"), 0);
    ASSERT_EQ(ns.Ip("addr add 10.1.1.2/8 dev e0"), 0);
    ASSERT_TRUE(adaptor.GetLocalIPAddress(address));
    EXPECT_EQ(Narrow(address), "192.168.7.2");
    // 172.20/16 is private by its number although its text does not begin with "172.16.".
    ASSERT_EQ(ns.Ip("addr add 172.20.0.9/16 dev e0"), 0);
    ASSERT_EQ(ns.Ip("addr add 127.0.0.2/8 dev lo"), 0);
    ASSERT_TRUE(adaptor.GetLocalIPAddress(address));
    EXPECT_EQ(Narrow(address), "192.168.7.2");
    ASSERT_EQ(ns.Ip("addr add 203.0.113.5/24 dev e0"), 0);
    ASSERT_TRUE(adaptor.GetLocalIPAddress(address));
    EXPECT_EQ(Narrow(address), "203.0.113.5");

    Utils::CArray<Utils::CStringW> names;
    ASSERT_TRUE(adaptor.GetNetworkAdaptorList(names));
    bool seen = false;
    for (unsigned int i = 0; i < names.GetSize(); ++i)
        seen = seen || Narrow(names[i]) == "e0";
    EXPECT_TRUE(seen);

    Utils::CStringW mac;
    EXPECT_FALSE(adaptor.GetHardwareAddressFromNetworkAdaptor(L"lo", mac, L':'));
    ASSERT_TRUE(adaptor.GetHardwareAddressFromNetworkAdaptor(L"e0", mac, 0));
    EXPECT_EQ(Narrow(mac), "021122334455");
    int mtu = -7;
    EXPECT_TRUE(adaptor.GetMtuSize(mtu));
    EXPECT_EQ(mtu, -7) << "no interface selected yet";
    adaptor.SelectNetworkAdaptor(L"e0");
    ASSERT_TRUE(adaptor.GetHardwareAddress(mac));
    EXPECT_EQ(Narrow(mac), "02:11:22:33:44:55");
    ASSERT_TRUE(adaptor.GetMtuSize(mtu));
    EXPECT_EQ(mtu, 1400);
    Utils::CStringW mask;
    ASSERT_TRUE(adaptor.GetSubnetMask(mask));
    EXPECT_EQ(Narrow(mask), "255.255.255.0");
    // The peer end is down, so the link is not running.
    Network::etEthLinkMode mode = -1;
    ASSERT_TRUE(adaptor.GetEtherLinkStatus(Network::ePORT_LAN, mode));
    EXPECT_EQ(mode, 0);
    EXPECT_FALSE(adaptor.IsNetworkUsable());
    ASSERT_EQ(ns.PeerIp("link set e0p up"), 0);
    // The kernel brings the carrier up after the command returns (its link watch runs later, most
    // of all on a busy machine): wait for it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        ASSERT_TRUE(adaptor.GetEtherLinkStatus(Network::ePORT_LAN, mode));
        if (mode >= 2 || std::chrono::steady_clock::now() > until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(mode, 2);
    // The /24 prefix route of 192.168.7.2 now counts.
    EXPECT_TRUE(adaptor.IsNetworkUsable());
}

TEST_F(NetworkNamespace, AdaptorNeedsUsableAddressAndRoute)
{
    ASSERT_EQ(ns.AddPort("e0"), 0);
    ASSERT_EQ(ns.Ip("link set e0 up"), 0);
    CLinuxNetworkAdaptor adaptor;
    ASSERT_TRUE(adaptor.Initialize());
    adaptor.SelectNetworkAdaptor(L"e0");
    // Only the IPv6 link-local address and its prefix route: not usable.
    EXPECT_FALSE(adaptor.IsNetworkUsable());
    ASSERT_EQ(ns.Ip("addr add 169.254.3.3/16 dev e0"), 0);
    EXPECT_FALSE(adaptor.IsNetworkUsable()) << "an IPv4 link-local address is not usable";
    ASSERT_EQ(ns.Ip("addr add 198.51.100.9/32 dev e0"), 0);
    EXPECT_FALSE(adaptor.IsNetworkUsable()) << "an address without a route";
    ASSERT_EQ(ns.Ip("route add 198.51.100.0/24 dev e0"), 0);
    EXPECT_TRUE(adaptor.IsNetworkUsable());
    // A change of the host wakes the waiter before its time-out.
    const auto before = std::chrono::steady_clock::now();
    std::thread change([&] {
        std::this_thread::sleep_for(200ms);
        ns.Ip("route del 198.51.100.0/24 dev e0");
    });
    EXPECT_TRUE(adaptor.WaitForChange(5000));
    change.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
    EXPECT_FALSE(adaptor.IsNetworkUsable());
}

// The manager over a namespace whose interface, address and route come and go while it runs.
class NetworkManagerInNamespace : public NetworkNamespace {
protected:
    void SetUp() override
    {
        NetworkNamespace::SetUp();
        if (IsSkipped())
            return;
        config = std::make_unique<CConfigHome>();
        ASSERT_TRUE(config->ok);
        events = std::make_unique<CBusCollector>(std::initializer_list<int>{Msg::ctNET});
    }
    void TearDown() override
    {
        if (manager) {
            manager->Terminate();
            manager.reset();
        }
        events.reset();
        config.reset();
    }
    // The "type:data" texts of the network status events so far, link reports included or not.
    std::vector<std::string> Events(bool withLink)
    {
        std::vector<std::string> out;
        for (const auto& e : events->Of<Msg::CNetworkStatusEvent>()) {
            const std::string type = Narrow(e.type);
            if (withLink || type != "lan_ethernet_link")
                out.push_back(type + ":" + Narrow(e.data));
        }
        return out;
    }
    // Waits until `text` has been posted `times` times (an earlier equal event counts too).
    bool WaitForEvent(const std::string& text, std::chrono::milliseconds limit = 10s, int times = 1)
    {
        return events->WaitUntil(
            [&](const auto& messages) {
                int seen = 0;
                for (const auto& m : messages)
                    if (auto* e = dynamic_cast<const Msg::CNetworkStatusEvent*>(m.get()))
                        if (Narrow(e->type) + ":" + Narrow(e->data) == text)
                            ++seen;
                return seen >= times;
            },
            limit);
    }
    std::unique_ptr<CConfigHome> config;
    std::unique_ptr<CBusCollector> events;
    std::unique_ptr<CNetworkManager> manager;
};

TEST_F(NetworkManagerInNamespace, ReadyOnlyWithAddressAndRouteThenLostAndBack)
{
    manager = std::make_unique<CNetworkManager>();
    EXPECT_FALSE(manager->Start()) << "not initialised yet";
    ASSERT_TRUE(manager->Initialize());
    ASSERT_TRUE(manager->Initialize());
    ASSERT_TRUE(manager->Start());
    // No Ethernet port at all: the link is down and nothing is ready.
    ASSERT_TRUE(WaitForEvent("lan_ethernet_link:down"));
    auto* cfg = Config::CConfigurationManager::Instance();
    EXPECT_EQ(Narrow(cfg->GetStringParameter(Config::eOwnMacAddress, L"?")), "00:00:00:00:00:00");

    // An interface appears and comes up: the link is reported, still not ready.
    ASSERT_EQ(ns.AddPort("e0"), 0);
    ASSERT_EQ(ns.Ip("link set e0 up"), 0);
    ASSERT_TRUE(WaitForEvent("lan_ethernet_link:1000 Mbps"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Events(false), std::vector<std::string>{});

    // An address without a route is not enough; the route makes it ready.
    ASSERT_EQ(ns.Ip("addr add 198.51.100.9/32 dev e0"), 0);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Events(false), std::vector<std::string>{});
    ASSERT_EQ(ns.Ip("route add 198.51.100.0/24 dev e0"), 0);
    ASSERT_TRUE(WaitForEvent("ready:198.51.100.9"));
    EXPECT_TRUE(manager->IsNetworkReady());
    EXPECT_EQ(manager->GetState(), 3);

    // Removing the address loses the network; adding it and a route back makes it ready again.
    ASSERT_EQ(ns.Ip("addr del 198.51.100.9/32 dev e0"), 0);
    ASSERT_TRUE(WaitForEvent("lost:e0"));
    EXPECT_FALSE(manager->IsNetworkReady());
    ASSERT_EQ(ns.Ip("addr add 203.0.113.4/24 dev e0"), 0);
    ASSERT_TRUE(WaitForEvent("ready:203.0.113.4"));

    // The interface goes away: link down and lost.
    ASSERT_EQ(ns.Ip("link del e0"), 0);
    ASSERT_TRUE(WaitForEvent("lost:e0", 10s, 2));
    ASSERT_TRUE(WaitForEvent("lan_ethernet_link:down", 10s, 2));
    std::this_thread::sleep_for(300ms);
    const std::vector<std::string> expected = {"ready:198.51.100.9", "lost:e0", "ready:203.0.113.4", "lost:e0"};
    EXPECT_EQ(Events(false), expected);
    std::vector<std::string> links;
    for (const std::string& e : Events(true))
        if (e.rfind("lan_ethernet_link:", 0) == 0)
            links.push_back(e);
    const std::vector<std::string> expectedLinks = {"lan_ethernet_link:down", "lan_ethernet_link:1000 Mbps",
                                                    "lan_ethernet_link:down"};
    EXPECT_EQ(links, expectedLinks);
}

TEST_F(NetworkManagerInNamespace, SelectsThePortAtStartAndStopsWhileWaiting)
{
    ASSERT_EQ(ns.AddPort("e0"), 0);
    ASSERT_EQ(ns.Ip("link set e0 address 02:aa:bb:cc:dd:ee mtu 1450"), 0);
    manager = std::make_unique<CNetworkManager>();
    ASSERT_TRUE(manager->Initialize());
    auto* cfg = Config::CConfigurationManager::Instance();
    EXPECT_EQ(Narrow(cfg->GetStringParameter(Config::eOwnMacAddress, L"?")), "02:aa:bb:cc:dd:ee");
    EXPECT_EQ(Narrow(cfg->GetStringParameter(Config::eRouterInUse, L"?")), "0.0.0.0");
    ASSERT_TRUE(WaitForEvent("lan_ethernet_link:down"));
    EXPECT_EQ(cfg->GetIntParameter(Config::eEthernet1InterfaceCurrentOperationalMode, -1), 1);
    ASSERT_TRUE(manager->Start());
    ASSERT_TRUE(manager->Start()) << "already running";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(manager->GetState(), 2);
    // Ending while the start-up thread waits returns promptly and announces nothing.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(manager->Terminate());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Events(false), std::vector<std::string>{});
    Utils::CStringW address;
    EXPECT_FALSE(manager->GetLocalIPAddress(address)) << "no adaptor after Terminate";
}

// A host may list Ethernet-type links that carry nothing before the one it uses: the start picks the
// port with a routed address, and a port that becomes usable later replaces an unusable choice.
TEST_F(NetworkManagerInNamespace, PicksThePortWithARoutedAddress)
{
    ASSERT_EQ(ns.AddPort("e0"), 0); // listed first, down, no address
    ASSERT_EQ(ns.AddPort("e1"), 0);
    ASSERT_EQ(ns.Ip("link set e1 address 02:aa:bb:cc:dd:01"), 0);
    ASSERT_EQ(ns.Ip("addr add 198.51.100.7/24 dev e1"), 0);
    ASSERT_EQ(ns.Ip("link set e1 up"), 0);
    {
        // The carrier and the prefix route come a moment after the link is set up.
        CLinuxNetworkAdaptor probe;
        probe.SelectNetworkAdaptor(L"e1");
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!probe.IsNetworkUsable() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(probe.IsNetworkUsable());
    }
    manager = std::make_unique<CNetworkManager>();
    ASSERT_TRUE(manager->Initialize());
    auto* cfg = Config::CConfigurationManager::Instance();
    EXPECT_EQ(Narrow(cfg->GetStringParameter(Config::eOwnMacAddress, L"?")), "02:aa:bb:cc:dd:01");
    ASSERT_TRUE(manager->Start());
    ASSERT_TRUE(WaitForEvent("ready:198.51.100.7"));
    manager->Terminate();
    manager.reset();

    // Nothing usable at the start: the first port is taken; when the other gets an address, it wins.
    ASSERT_EQ(ns.Ip("addr flush dev e1"), 0);
    manager = std::make_unique<CNetworkManager>();
    ASSERT_TRUE(manager->Initialize());
    ASSERT_TRUE(manager->Start());
    ASSERT_TRUE(WaitForEvent("lan_ethernet_link:down"));
    ASSERT_EQ(ns.Ip("addr add 203.0.113.8/24 dev e1"), 0);
    ASSERT_TRUE(WaitForEvent("ready:203.0.113.8"));
    EXPECT_EQ(Events(false), (std::vector<std::string>{"ready:198.51.100.7", "ready:203.0.113.8"}));
}

TEST_F(NetworkManagerInNamespace, PingRequestsAreAnswered)
{
    manager = std::make_unique<CNetworkManager>();
    ASSERT_TRUE(manager->Initialize());
    CBusCollector requester({Msg::ctMEDIA}, L"tPingRequester");
    const struct {
        int attempts;
        int sent;
        int received;
    } cases[] = {{2, 2, 2}, {0, 0, 0}, {-1, -1, 0}};
    int requestId = 100;
    for (const auto& c : cases) {
        Msg::CNetworkPingRequest request;
        request.remoteAddress = L"192.0.2.1";
        request.numAttempts = c.attempts;
        request.requestId = ++requestId;
        request.sourceQueueId = requester.QueueId();
        ASSERT_TRUE(CCoreMsgManager::Instance()->PutMessage(&request, 0));
        ASSERT_TRUE(requester.WaitUntil([&](const auto& messages) {
            for (const auto& m : messages)
                if (auto* r = dynamic_cast<const Msg::CNetworkPingResponse*>(m.get()))
                    if (r->requestId == requestId)
                        return true;
            return false;
        }));
        for (const auto& r : requester.Of<Msg::CNetworkPingResponse>()) {
            if (r.requestId != requestId)
                continue;
            EXPECT_EQ(Narrow(r.remoteAddress), "192.0.2.1");
            EXPECT_EQ(r.numSent, c.sent) << c.attempts;
            EXPECT_EQ(r.numReceived, c.received) << c.attempts;
        }
    }
}

} // namespace
