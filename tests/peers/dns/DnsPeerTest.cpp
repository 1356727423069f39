// Server location against a real DNS server: each test starts dnsmasq on a free loopback port
// with the records it needs and points our resolver at it. SRV ordering, the transport targets
// and their tags, the address fallback with default ports, IPv6 addresses, a CNAME in front of
// the SRV records, an answer too large for one datagram, and a server that never answers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DnsServerProcess.h"
#include "core/net/DnsUtils.h"

namespace {

using dnspeer::BindLoopback;
using dnspeer::CDnsServer;
using dnspeer::PortOf;

std::string LongTarget(int i)
{
    return "host-" + std::to_string(i) + "-" + std::string(50, 'x') + "." + std::string(60, 'y') + ".big.test";
}

struct Entry {
    std::string address;
    int port;
    int transport;
    bool operator==(const Entry& other) const
    {
        return address == other.address && port == other.port && transport == other.transport;
    }
};

std::ostream& operator<<(std::ostream& out, const Entry& entry)
{
    return out << entry.address << ":" << entry.port << "/" << entry.transport;
}

class DnsPeerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        CDnsUtils::SetResolverServer(nullptr, 0);
        CDnsUtils::SetResolverTimeout(2, 2);
    }
    void Use(const CDnsServer& server)
    {
        ASSERT_TRUE(server.IsRunning());
        ASSERT_TRUE(CDnsUtils::SetResolverServer("127.0.0.1", server.Port()));
        CDnsUtils::SetResolverTimeout(2, 1);
    }
    static std::vector<Entry> Resolve(const char* host, int transport, bool* result = nullptr, int port = 0)
    {
        DNSPreferredServerListStruct list[CDnsUtils::kMaxServerEntries];
        int count = -1;
        const bool ok = CDnsUtils::PerformDNSResolution(host, "127.0.0.1", transport, list, count, port);
        if (result != nullptr)
            *result = ok;
        std::vector<Entry> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back({list[i].address, list[i].port, list[i].transport});
        return entries;
    }
};

} // namespace

TEST_F(DnsPeerTest, SrvOrderByPriorityThenWeightWithZeroWeightLast)
{
    CDnsServer server({"--srv-host=_sip._udp.order.test,a.order.test,5060,20,0",
                       "--srv-host=_sip._udp.order.test,c.order.test,5080,10,0",
                       "--srv-host=_sip._udp.order.test,b.order.test,5070,10,5",
                       "--host-record=a.order.test,127.0.0.11", "--host-record=b.order.test,127.0.0.12",
                       "--host-record=c.order.test,127.0.0.13"});
    Use(server);
    for (int run = 0; run < 5; ++run) {
        const std::vector<Entry> expected = {{"127.0.0.12", 5070, 0}, {"127.0.0.13", 5080, 0}, {"127.0.0.11", 5060, 0}};
        EXPECT_EQ(Resolve("order.test", eTransportUDP), expected);
    }
    // An SRV name as the host is looked up as it stands, with the caller's transport.
    const std::vector<Entry> asGiven = Resolve("_sip._udp.order.test", eTransportTCP);
    ASSERT_EQ(asGiven.size(), 3u);
    EXPECT_EQ(asGiven[0], (Entry{"127.0.0.12", 5070, 1}));
}

// RFC 2782's running-sum choice at every position: the share of each target first and second
// within three points of the exact expectation, the zero weight always last of its priority and
// the lower priority always after it. The draws must be independent for the second position to
// hold (a generator reseeded from the clock before each draw misses it).
TEST_F(DnsPeerTest, WeightedChoiceFollowsTheWeightsAtEveryPosition)
{
    CDnsServer server({"--srv-host=_sip._udp.weights.test,w0.weights.test,5060,10,0",
                       "--srv-host=_sip._udp.weights.test,w10.weights.test,5061,10,10",
                       "--srv-host=_sip._udp.weights.test,w20.weights.test,5062,10,20",
                       "--srv-host=_sip._udp.weights.test,w70.weights.test,5063,10,70",
                       "--srv-host=_sip._udp.weights.test,backup.weights.test,5064,20,50"});
    Use(server);
    const std::vector<double> weights = {0, 10, 20, 70}; // by port - 5060
    // First position: w / sum. Second: over every first pick i, P(i) * w / (sum - w_i).
    double sum = 0;
    for (double w : weights)
        sum += w;
    std::vector<double> firstExpected, secondExpected(weights.size(), 0.0);
    for (size_t j = 0; j < weights.size(); ++j) {
        firstExpected.push_back(weights[j] / sum);
        for (size_t i = 0; i < weights.size(); ++i)
            if (i != j && weights[i] > 0)
                secondExpected[j] += weights[i] / sum * weights[j] / (sum - weights[i]);
    }
    constexpr int kLookups = 4000;
    std::vector<int> first(weights.size(), 0), second(weights.size(), 0);
    for (int n = 0; n < kLookups; ++n) {
        SrvRecordStruct records[CDnsUtils::kMaxSrvRecords];
        int count = 0;
        ASSERT_TRUE(CDnsUtils::GetDNSSrvRec("_sip._udp.weights.test", "127.0.0.1", records, count)) << server.Log();
        ASSERT_EQ(count, 5);
        ++first[static_cast<size_t>(records[0].port - 5060)];
        ++second[static_cast<size_t>(records[1].port - 5060)];
        ASSERT_EQ(records[3].port, 5060) << "zero weight last of its priority";
        ASSERT_EQ(records[4].port, 5064) << "lower priority after";
    }
    for (size_t j = 0; j < weights.size(); ++j) {
        SCOPED_TRACE("weight " + std::to_string(static_cast<int>(weights[j])));
        EXPECT_NEAR(100.0 * first[j] / kLookups, 100.0 * firstExpected[j], 3.0);
        EXPECT_NEAR(100.0 * second[j] / kLookups, 100.0 * secondExpected[j], 3.0);
    }
    EXPECT_NEAR(secondExpected[1], 0.2583, 0.0001);
    EXPECT_NEAR(secondExpected[2], 0.4889, 0.0001);
    EXPECT_NEAR(secondExpected[3], 0.2528, 0.0001);
}

TEST_F(DnsPeerTest, AutoTransportAsksThreeServicesInOrderAndTagsThem)
{
    CDnsServer server({"--srv-host=_sip._udp.multi.test,udp.multi.test,5060,1,1",
                       "--srv-host=_sips._tcp.multi.test,tls.multi.test,5061,1,1",
                       "--srv-host=_sip._tcp.multi.test,tcp.multi.test,5062,1,1",
                       "--host-record=udp.multi.test,127.0.0.41", "--host-record=tls.multi.test,127.0.0.42",
                       "--host-record=tcp.multi.test,127.0.0.43"});
    Use(server);
    const std::vector<Entry> expected = {
        {"127.0.0.42", 5061, eTransportTLS}, {"127.0.0.43", 5062, eTransportTCP}, {"127.0.0.41", 5060, eTransportUDP}};
    EXPECT_EQ(Resolve("multi.test", eTransportAuto), expected);
    EXPECT_EQ(Resolve("multi.test", eTransportTCP), (std::vector<Entry>{{"127.0.0.43", 5062, eTransportTCP}}));
    // The queries went out in the order the services are preferred.
    const std::string log = server.Log();
    const size_t sips = log.find("_sips._tcp.multi.test");
    const size_t tcp = log.find("_sip._tcp.multi.test");
    const size_t udp = log.find("_sip._udp.multi.test");
    ASSERT_NE(sips, std::string::npos);
    EXPECT_LT(sips, tcp);
    EXPECT_LT(tcp, udp);
}

TEST_F(DnsPeerTest, NoSrvFallsBackToHostAddressesWithDefaultPorts)
{
    CDnsServer server({"--host-record=plain.test,127.0.0.31,::1", "--srv-host=_sip._udp.closed.test",
                       "--host-record=closed.test,127.0.0.32"});
    Use(server);
    struct Case {
        const char* host;
        int transport;
        std::vector<Entry> expected;
    };
    const std::vector<Case> cases = {
        {"plain.test", eTransportAuto, {{"127.0.0.31", 5061, eTransportTLS}, {"::1", 5061, eTransportTLS}}},
        {"plain.test", -1, {{"127.0.0.31", 5061, eTransportTLS}, {"::1", 5061, eTransportTLS}}},
        {"plain.test", eTransportUDP, {{"127.0.0.31", 5060, eTransportUDP}, {"::1", 5060, eTransportUDP}}},
        {"plain.test", eTransportTLS, {{"127.0.0.31", 5061, eTransportTLS}, {"::1", 5061, eTransportTLS}}},
        // One SRV record with the root as target: the service is not offered there.
        {"closed.test", eTransportUDP, {{"127.0.0.32", 5060, eTransportUDP}}},
        // A dotted address is taken as it is.
        {"127.0.0.99", eTransportUDP, {{"127.0.0.99", 5060, eTransportUDP}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.transport));
        bool ok = false;
        EXPECT_EQ(Resolve(c.host, c.transport, &ok), c.expected);
        EXPECT_TRUE(ok);
    }
    // An SRV name without records does not fall back; an unknown host fails.
    bool ok = true;
    EXPECT_TRUE(Resolve("_sip._tcp.plain.test", eTransportUDP, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Resolve("missing.test", eTransportUDP, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST_F(DnsPeerTest, ConfiguredPortIsKeptAndSkipsTheServiceLookup)
{
    CDnsServer server({"--host-record=plain.test,127.0.0.61", "--host-record=srv.test,127.0.0.62",
                       "--srv-host=_sip._udp.srv.test,target.srv.test,5090", "--srv-host=_sips._tcp.srv.test,target.srv.test,5091",
                       "--host-record=target.srv.test,127.0.0.63"});
    Use(server);
    struct Case {
        const char* host;
        int transport;
        int port;
        std::vector<Entry> expected;
    };
    const std::vector<Case> cases = {
        // A host without SRV records keeps the port it was given.
        {"plain.test", eTransportTLS, 5081, {{"127.0.0.61", 5081, eTransportTLS}}},
        {"plain.test", eTransportAuto, 5081, {{"127.0.0.61", 5081, eTransportTLS}}},
        {"plain.test", eTransportUDP, 5081, {{"127.0.0.61", 5081, eTransportUDP}}},
        // Without a port the defaults stay.
        {"plain.test", eTransportTLS, 0, {{"127.0.0.61", 5061, eTransportTLS}}},
        // A host with SRV records: with a port its own address, without one the service.
        {"srv.test", eTransportUDP, 5081, {{"127.0.0.62", 5081, eTransportUDP}}},
        {"srv.test", eTransportUDP, 0, {{"127.0.0.63", 5090, eTransportUDP}}},
        {"127.0.0.99", eTransportTCP, 5082, {{"127.0.0.99", 5082, eTransportTCP}}},
        // Not a port: ignored.
        {"plain.test", eTransportUDP, 70000, {{"127.0.0.61", 5060, eTransportUDP}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.transport) + " " + std::to_string(c.port));
        bool ok = false;
        EXPECT_EQ(Resolve(c.host, c.transport, &ok, c.port), c.expected);
        EXPECT_TRUE(ok);
    }
    // With a port no service was asked for at all.
    EXPECT_EQ(Resolve("srv.test", eTransportTLS, nullptr, 5081), (std::vector<Entry>{{"127.0.0.62", 5081, eTransportTLS}}));
    EXPECT_EQ(server.Log().find("_sips._tcp.srv.test"), std::string::npos) << server.Log();
}

TEST_F(DnsPeerTest, CnameInFrontOfSrvRecordsIsSkipped)
{
    CDnsServer server({"--srv-host=_sip._tcp.real.test,srv.real.test,5090,1,1",
                       "--host-record=srv.real.test,127.0.0.51",
                       "--cname=_sip._tcp.alias.test,_sip._tcp.real.test"});
    Use(server);
    SrvRecordStruct records[CDnsUtils::kMaxSrvRecords];
    int count = 0;
    ASSERT_TRUE(CDnsUtils::ResolveDNSSRV("_sip._tcp.alias.test", "127.0.0.1", records, count)) << server.Log();
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(records[0].target, "srv.real.test");
    EXPECT_EQ(records[0].port, 5090);
    EXPECT_EQ(Resolve("alias.test", eTransportTCP), (std::vector<Entry>{{"127.0.0.51", 5090, eTransportTCP}}));
}

TEST_F(DnsPeerTest, AnswerTooLargeForOneDatagramIsReadWhole)
{
    // Twelve records with long targets: about 1,600 bytes, well past 512 (one datagram without
    // EDNS, so the server sets the truncation bit) and past the first answer buffer of 1,024.
    std::vector<std::string> records;
    for (int i = 0; i < 12; ++i) {
        const std::string target = LongTarget(i);
        records.push_back("--srv-host=_sip._udp.big.test," + target + "," + std::to_string(6000 + i) + "," +
                          std::to_string(i) + ",1");
        records.push_back("--host-record=" + target + ",127.0.1." + std::to_string(i + 1));
    }
    CDnsServer server(records);
    Use(server);
    SrvRecordStruct table[CDnsUtils::kMaxSrvRecords];
    int count = 0;
    ASSERT_TRUE(CDnsUtils::ResolveDNSSRV("_sip._udp.big.test", "127.0.0.1", table, count));
    EXPECT_EQ(count, CDnsUtils::kMaxSrvRecords);
    for (int i = 0; i < count; ++i) {
        const int n = table[i].port - 6000;
        EXPECT_EQ(table[i].priority, n);
        EXPECT_EQ(std::string(table[i].target), LongTarget(n));
    }
    // Ordered by priority: the ten stored records, lowest priority first.
    const std::vector<Entry> entries = Resolve("big.test", eTransportUDP);
    ASSERT_EQ(entries.size(), 10u);
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(entries[i - 1].port, entries[i].port);
}

TEST_F(DnsPeerTest, ListStopsAtTwentyEntries)
{
    std::vector<std::string> records = {"--srv-host=_sip._udp.many.test,ten.many.test,5060,1,0",
                                        "--srv-host=_sip._udp.many.test,other.many.test,5062,2,0",
                                        "--srv-host=_sip._udp.many.test,five.many.test,5064,3,0"};
    for (int i = 0; i < 15; ++i) {
        records.push_back("--host-record=ten.many.test,127.0.2." + std::to_string(i + 1));
        records.push_back("--host-record=other.many.test,127.0.3." + std::to_string(i + 1));
    }
    for (int i = 0; i < 5; ++i)
        records.push_back("--host-record=five.many.test,127.0.4." + std::to_string(i + 1));
    CDnsServer server(records);
    Use(server);
    DnsAddressText addresses[CDnsUtils::kMaxAddresses];
    int count = 0;
    ASSERT_TRUE(CDnsUtils::GetDNSARec("ten.many.test", addresses, count));
    EXPECT_EQ(count, CDnsUtils::kMaxAddresses);
    const std::vector<Entry> entries = Resolve("many.test", eTransportUDP);
    ASSERT_EQ(entries.size(), 20u);
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].port, i < 10 ? 5060 : 5062);
}

TEST_F(DnsPeerTest, ServerThatNeverAnswersTimesOut)
{
    // Reads every query and answers none, over UDP and TCP alike.
    const int udp = BindLoopback(SOCK_DGRAM, 0);
    const unsigned short port = PortOf(udp);
    const int tcp = BindLoopback(SOCK_STREAM, port);
    if (tcp != -1)
        listen(tcp, 4);
    ASSERT_TRUE(CDnsUtils::SetResolverServer("127.0.0.1", port));
    CDnsUtils::SetResolverTimeout(1, 1);
    const auto start = std::chrono::steady_clock::now();
    SrvRecordStruct records[CDnsUtils::kMaxSrvRecords];
    int count = 5;
    EXPECT_FALSE(CDnsUtils::GetDNSSrvRec("_sip._udp.silent.test", "127.0.0.1", records, count));
    EXPECT_EQ(count, 0);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 900);
    EXPECT_LT(waited, 4000);
    char buffer[512];
    EXPECT_GT(recv(udp, buffer, sizeof(buffer), MSG_DONTWAIT), 0); // it was asked
    bool ok = true;
    EXPECT_TRUE(Resolve("silent.test", eTransportUDP, &ok).empty());
    EXPECT_FALSE(ok);
    close(udp);
    if (tcp != -1)
        close(tcp);
}

namespace {

// A server on 127.0.0.1 that answers every UDP query with an empty truncated answer, so that the
// query is asked again over TCP, and then misbehaves there: accepts and never answers, announces
// more than it sends, or announces less than a header.
class CTruncatingServer {
public:
    enum class Tcp { Stall, LongLength, ShortLength };
    explicit CTruncatingServer(Tcp mode) : m_Mode(mode)
    {
        // The UDP port is the system's choice; another program may hold the same port over TCP,
        // so a few choices are tried.
        for (int attempt = 0; attempt < 20 && m_Tcp == -1; ++attempt) {
            if (m_Udp != -1)
                close(m_Udp);
            m_Udp = BindLoopback(SOCK_DGRAM, 0);
            m_Port = PortOf(m_Udp);
            m_Tcp = BindLoopback(SOCK_STREAM, m_Port);
        }
        if (m_Tcp != -1)
            listen(m_Tcp, 8);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~CTruncatingServer()
    {
        m_bStop = true;
        m_Thread.join();
        for (int descriptor : m_Accepted)
            close(descriptor);
        close(m_Udp);
        if (m_Tcp != -1)
            close(m_Tcp);
    }
    bool IsRunning() const { return m_Udp != -1 && m_Tcp != -1; }
    unsigned short Port() const { return m_Port; }
    int TcpQueries() const { return m_nTcpQueries; }

private:
    void Serve()
    {
        while (!m_bStop) {
            pollfd entries[2] = {{m_Udp, POLLIN, 0}, {m_Tcp, POLLIN, 0}};
            if (poll(entries, 2, 50) <= 0)
                continue;
            if (entries[0].revents & POLLIN) {
                unsigned char query[512];
                sockaddr_storage from{};
                socklen_t fromLength = sizeof(from);
                const ssize_t n = recvfrom(m_Udp, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n >= 12) {
                    query[2] = 0x82 | (query[2] & 0x01); // answer, truncated, the query's RD
                    query[3] = 0x80;                     // RA, no error
                    sendto(m_Udp, query, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
                }
            }
            if (entries[1].revents & POLLIN) {
                const int client = accept(m_Tcp, nullptr, nullptr);
                if (client < 0)
                    continue;
                m_Accepted.push_back(client);
                unsigned char query[514];
                if (recv(client, query, sizeof(query), 0) > 0)
                    ++m_nTcpQueries;
                if (m_Mode == Tcp::LongLength) {
                    const unsigned char partial[] = {0xFF, 0xFF, query[2], query[3], 0x81, 0x80};
                    send(client, partial, sizeof(partial), MSG_NOSIGNAL);
                } else if (m_Mode == Tcp::ShortLength) {
                    const unsigned char tiny[] = {0x00, 0x04, query[2], query[3], 0x81, 0x80};
                    send(client, tiny, sizeof(tiny), MSG_NOSIGNAL);
                }
                // Stall: nothing, the connection stays open until the server ends.
            }
        }
    }

    Tcp m_Mode;
    int m_Udp = -1;
    int m_Tcp = -1;
    unsigned short m_Port = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nTcpQueries{0};
    std::vector<int> m_Accepted;
    std::thread m_Thread;
};

} // namespace

// A truncated UDP answer sends the query over TCP; whatever the server does there, the whole
// lookup ends within the configured time-out (each try's time times the tries).
TEST_F(DnsPeerTest, TcpRetryOfATruncatedAnswerEndsWithinTheTimeout)
{
    using Tcp = CTruncatingServer::Tcp;
    const std::pair<Tcp, const char*> cases[] = {
        {Tcp::Stall, "stalls"}, {Tcp::LongLength, "announces more than it sends"}, {Tcp::ShortLength, "announces less than a header"}};
    for (const auto& [mode, what] : cases) {
        SCOPED_TRACE(what);
        CTruncatingServer server(mode);
        ASSERT_TRUE(server.IsRunning());
        ASSERT_TRUE(CDnsUtils::SetResolverServer("127.0.0.1", server.Port()));
        CDnsUtils::SetResolverTimeout(1, 1);
        const auto start = std::chrono::steady_clock::now();
        SrvRecordStruct records[CDnsUtils::kMaxSrvRecords];
        int count = 5;
        EXPECT_FALSE(CDnsUtils::GetDNSSrvRec("_sip._udp.truncated.test", "127.0.0.1", records, count));
        EXPECT_EQ(count, 0);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(waited, 1500);
        EXPECT_GE(server.TcpQueries(), 1); // it did go over TCP
        // Two tries of one second: the budget is two seconds for the whole lookup.
        CDnsUtils::SetResolverTimeout(1, 2);
        const auto again = std::chrono::steady_clock::now();
        DnsAddressText addresses[CDnsUtils::kMaxAddresses];
        count = 3;
        EXPECT_FALSE(CDnsUtils::GetDNSARec("host.truncated.test", addresses, count));
        const auto both =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - again).count();
        // A and AAAA: two lookups, each within its two seconds.
        EXPECT_LT(both, 2 * 2000 + 500);
    }
}

TEST_F(DnsPeerTest, ResolverServerSettingIsChecked)
{
    EXPECT_FALSE(CDnsUtils::SetResolverServer("not-an-address", 53));
    EXPECT_TRUE(CDnsUtils::SetResolverServer("::1", 5353));
    EXPECT_TRUE(CDnsUtils::SetResolverServer("", 0));
}

// A server scope sends only its own thread's queries to its server; the texts it takes.
TEST_F(DnsPeerTest, ServerScopeHoldsForItsThreadOnly)
{
    const struct {
        const char* text;
        bool set;
    } texts[] = {{"127.0.0.1", true},      {"127.0.0.1:5353", true}, {"[::1]:5353", true}, {"::1", true},
                 {"0.0.0.0", false},       {"", false},              {nullptr, false},     {"dns.example", false},
                 {"127.0.0.1:0", false},   {"127.0.0.1:70000", false}, {"127.0.0.1:53x", false}};
    for (const auto& t : texts) {
        CDnsServerScope scope(t.text);
        EXPECT_EQ(scope.IsSet(), t.set) << (t.text ? t.text : "(null)");
    }

    CDnsServer server({"--host-record=scoped.test,192.0.2.44"});
    ASSERT_TRUE(server.IsRunning());
    const std::string text = "127.0.0.1:" + std::to_string(server.Port());
    CDnsServerScope scope(text.c_str());
    ASSERT_TRUE(scope.IsSet());
    DnsAddressText addresses[CDnsUtils::kMaxAddresses];
    int count = 0;
    ASSERT_TRUE(CDnsUtils::GetDNSARec("scoped.test", addresses, count));
    EXPECT_STREQ(addresses[0], "192.0.2.44");
    // Another thread asks the system's resolver, which has never heard of the name.
    bool elsewhere = true;
    std::thread([&] {
        DnsAddressText other[CDnsUtils::kMaxAddresses];
        int n = 0;
        elsewhere = CDnsUtils::GetDNSARec("scoped.test", other, n);
    }).join();
    EXPECT_FALSE(elsewhere);
}
