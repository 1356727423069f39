// Server location against a real DNS server: each test starts dnsmasq on a free loopback port
// with the records it needs and points our resolver at it. SRV ordering, the transport targets
// and their tags, the address fallback with default ports, IPv6 addresses, a CNAME in front of
// the SRV records, an answer too large for one datagram, and a server that never answers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/net/DnsUtils.h"

namespace {

unsigned short PortOf(int descriptor)
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

int BindLoopback(int type, unsigned short port)
{
    const int descriptor = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// A port free for both UDP and TCP on 127.0.0.1 right now.
unsigned short FreeDnsPort()
{
    for (int tries = 0; tries < 50; ++tries) {
        const int udp = BindLoopback(SOCK_DGRAM, 0);
        const unsigned short port = PortOf(udp);
        const int tcp = BindLoopback(SOCK_STREAM, port);
        close(udp);
        if (tcp != -1) {
            close(tcp);
            return port;
        }
    }
    return 0;
}

// One dnsmasq serving only the records given, on 127.0.0.1, in the foreground; stopped by the
// destructor whatever the test did.
class CDnsServer {
public:
    explicit CDnsServer(const std::vector<std::string>& records)
    {
        char pattern[] = "/tmp/orsavel-dns-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        m_Folder = pattern;
        for (int attempt = 0; attempt < 3 && m_Pid <= 0; ++attempt)
            Launch(records);
    }
    ~CDnsServer()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200 && waitpid(m_Pid, &status, WNOHANG) == 0; ++i)
                usleep(10000);
            if (waitpid(m_Pid, &status, WNOHANG) == 0) {
                kill(m_Pid, SIGKILL);
                waitpid(m_Pid, &status, 0);
            }
        }
        if (!m_Folder.empty()) {
            unlink((m_Folder + "/dnsmasq.pid").c_str());
            unlink((m_Folder + "/dnsmasq.log").c_str());
            rmdir(m_Folder.c_str());
        }
    }
    bool IsRunning() const { return m_Pid > 0; }
    unsigned short Port() const { return m_Port; }
    std::string Log() const
    {
        std::ifstream in(m_Folder + "/dnsmasq.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void Launch(const std::vector<std::string>& records)
    {
        m_Port = FreeDnsPort();
        std::vector<std::string> args = {"dnsmasq",
                                         "--conf-file=/dev/null",
                                         "--keep-in-foreground",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--bind-interfaces",
                                         "--listen-address=127.0.0.1",
                                         "--port=" + std::to_string(m_Port),
                                         "--pid-file=" + m_Folder + "/dnsmasq.pid",
                                         "--log-facility=" + m_Folder + "/dnsmasq.log",
                                         "--log-queries"};
        args.insert(args.end(), records.begin(), records.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execvp("dnsmasq", argv.data());
            _exit(127);
        }
        if (pid < 0)
            return;
        // Ready once it holds the port; gone when it could not start.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return;
            const int probe = BindLoopback(SOCK_DGRAM, m_Port);
            if (probe == -1) {
                m_Pid = pid;
                return;
            }
            close(probe);
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    std::string m_Folder;
    pid_t m_Pid = -1;
    unsigned short m_Port = 0;
};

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

TEST_F(DnsPeerTest, ResolverServerSettingIsChecked)
{
    EXPECT_FALSE(CDnsUtils::SetResolverServer("not-an-address", 53));
    EXPECT_TRUE(CDnsUtils::SetResolverServer("::1", 5353));
    EXPECT_TRUE(CDnsUtils::SetResolverServer("", 0));
}
