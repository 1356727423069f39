// Where the line library sends what it sends, against dnsmasq and two Kamailio registrars on
// 127.0.0.1: SRV targets in priority order with their own ports, the next target after a
// refused connection or a time-out, no DNS query for a literal address, host lookups from
// many threads at once, a name answered after 5 s holding up only its own registration; and requests that get no answer at all, reported as 408 within the
// transaction time-out.

#include <gtest/gtest.h>

#include <latch>
#include <map>

#include "../../peers/PythonPeer.h"
#include "../../peers/dns/DnsServerProcess.h"
#include "core/net/DnsUtils.h"
#include "LineSetPeerSupport.h"
#include "external/nqsip/Source/Utilities/NetworkUtils.h"

using namespace linesetpeer;

namespace {

bool DnsmasqInstalled() { return access("/usr/sbin/dnsmasq", X_OK) == 0; }

std::string DnsServerText(const dnspeer::CDnsServer& dns) { return "127.0.0.1:" + std::to_string(dns.Port()); }

// SRV records of both UDP and TCP for pair.test: reg1 (priority 10) and reg2 (priority 20);
// the domain has an address of its own too, where no registrar listens.
std::vector<std::string> PairZone(int firstPort, int secondPort)
{
    std::vector<std::string> records;
    for (const char* service : {"_sip._udp", "_sip._tcp"}) {
        records.push_back(std::string("--srv-host=") + service + ".pair.test,reg1.pair.test," +
                          std::to_string(firstPort) + ",10,0");
        records.push_back(std::string("--srv-host=") + service + ".pair.test,reg2.pair.test," +
                          std::to_string(secondPort) + ",20,0");
    }
    records.push_back("--host-record=reg1.pair.test,127.0.0.1");
    records.push_back("--host-record=reg2.pair.test,127.0.0.1");
    records.push_back("--host-record=pair.test,127.0.0.1");
    return records;
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A UDP port that takes everything and answers nothing (no ICMP either).
class Blackhole {
public:
    Blackhole() { m_socket = BindLoopbackUdp(port); }
    ~Blackhole() { close(m_socket); }
    int port = 0;

private:
    int m_socket = -1;
};

// The line manager with its own sockets and a registration line set; registrars started per test.
class LineLocationPeer : public LineManagerPeer {
protected:
    LineLocationPeer() : LineManagerPeer(true) {}

    void SetUp() override
    {
        if (!Kamailio::Installed() || !DnsmasqInstalled())
            GTEST_SKIP() << "kamailio or dnsmasq not installed";
        NQSIP::CreateErrorObject();
        ASSERT_EQ(DataManagerStart(0), NQSIP::kSuccess);
        ASSERT_EQ(EventManagerStart(0), NQSIP::kSuccess);
        port = StartManager();
        ASSERT_NE(port, 0);
        ASSERT_NO_FATAL_FAILURE(OpenQueue());
        ASSERT_EQ(InitializeRegLineSet(T("127.0.0.1"), 3002, 0, 0, port, 1), NQSIP::kSuccess);
    }

    static void StartRegistrar(Kamailio& registrar)
    {
        registrar.configFile = "locate-kamailio.cfg";
        registrar.tcp = true;
        ASSERT_TRUE(registrar.Start({})) << registrar.Log();
    }

    uint32_t RegisterAt(const std::string& registrar, int transport, int responseTimeout = 32)
    {
        sLMContact contact = ContactFor(port, "alice", 60);
        return RegisterUser(T("sip:alice@pair.test"), T("alice"), T("s3cret"), T(registrar.c_str()), transport, 0,
                            &contact, nullptr, responseTimeout, 0);
    }

    // The events of the given names, with the seconds from start at which each came; waits
    // until every name came once or the time is up.
    std::map<std::string, std::pair<std::string, double>> Collect(const std::vector<std::string>& names,
                                                                  std::chrono::steady_clock::time_point start,
                                                                  int seconds)
    {
        std::map<std::string, std::pair<std::string, double>> got;
        const auto end = start + std::chrono::seconds(seconds);
        while (got.size() < names.size() && std::chrono::steady_clock::now() < end) {
            int count = 0;
            CEventManager::Slot().Use()->PeekEvents(m_queue, &count);
            sAPIevent e;
            if (count <= 0 || GetEvent(m_queue, &e) != NQSIP::kSuccess) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            char buffer[CDataManager::kMaxDataLength];
            int length = sizeof buffer;
            std::string payload;
            if (e.dataId != 0 && ConsumeDataTuple(e.dataId, buffer, &length) == NQSIP::kSuccess && length > 0)
                payload.assign(buffer, (size_t)length - 1);
            seen += std::string(e.eventName) + " " + payload + "\n";
            const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (const std::string& name : names)
                if (name == e.eventName && !got.count(name))
                    got[name] = {payload, at};
        }
        return got;
    }
};

TEST_F(LineLocationPeer, SrvTargetsByPriorityWithTheirPortsAndTheNextAfterARefusedConnection)
{
    Kamailio first, second;
    ASSERT_NO_FATAL_FAILURE(StartRegistrar(first));
    ASSERT_NO_FATAL_FAILURE(StartRegistrar(second));
    dnspeer::CDnsServer dns(PairZone(first.port, second.port));
    ASSERT_TRUE(dns.IsRunning());
    std::string server = DnsServerText(dns);
    ASSERT_EQ(SetDNSServer(server.data()), NQSIP::kSuccess);

    // The bare domain: the priority-10 target on its SRV port (the domain's own address would
    // have given 5060).
    ASSERT_EQ(RegisterAt("sip:pair.test", 313), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(WaitEvent("REGISTER_RESPONSE"), "&responseCode=200")) << seen << first.Log();
    EXPECT_EQ(Count(first.Log(), "REGISTER taken for alice over tcp"), 1) << first.Log();
    EXPECT_EQ(Count(second.Log(), "REGISTER taken"), 0);
    EXPECT_TRUE(Contains(dns.Log(), "query[SRV] _sip._tcp.pair.test")) << dns.Log();

    // The first registrar goes away: its connection is refused at once, and the request after
    // that goes to the priority-20 target.
    first.Stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RegisterAt("sip:pair.test", 313), LMError(22));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_EQ(RegisterAt("sip:pair.test", 313), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(WaitEvent("REGISTER_RESPONSE"), "&responseCode=200")) << seen << second.Log();
    EXPECT_EQ(Count(second.Log(), "REGISTER taken for alice over tcp"), 1) << second.Log();
}

TEST_F(LineLocationPeer, LiteralAddressAsksNoDnsAndAnExplicitPortNoSrv)
{
    Kamailio registrar;
    ASSERT_NO_FATAL_FAILURE(StartRegistrar(registrar));
    dnspeer::CDnsServer dns(PairZone(1, registrar.port));
    ASSERT_TRUE(dns.IsRunning());
    std::string server = DnsServerText(dns);
    ASSERT_EQ(SetDNSServer(server.data()), NQSIP::kSuccess);

    ASSERT_EQ(RegisterAt("sip:127.0.0.1:" + std::to_string(registrar.port), 414), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(WaitEvent("REGISTER_RESPONSE"), "&responseCode=200")) << seen << registrar.Log();
    EXPECT_EQ(Count(dns.Log(), "query["), 0) << dns.Log();

    // A name with a port: its address only, on that port.
    ASSERT_EQ(RegisterAt("sip:reg2.pair.test:" + std::to_string(registrar.port), 414), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(WaitEvent("REGISTER_RESPONSE"), "&responseCode=200")) << seen << registrar.Log();
    EXPECT_TRUE(Contains(dns.Log(), "query[A] reg2.pair.test")) << dns.Log();
    EXPECT_EQ(Count(dns.Log(), "query[SRV]"), 0) << dns.Log();
    EXPECT_EQ(Count(registrar.Log(), "REGISTER taken for alice over udp"), 2) << registrar.Log();
}

// A DNS server answers one registrar's name only after 5 s: that registration alone waits for
// it. Another user registering meanwhile is sent and answered at once, and the slow one follows.
TEST_F(LineLocationPeer, SlowNameHoldsUpOnlyItsOwnRegistration)
{
    Kamailio registrar;
    ASSERT_NO_FATAL_FAILURE(StartRegistrar(registrar));
    peertest::PythonPeer dns;
    ASSERT_TRUE(dns.Start(std::string(ORSAVEL_TEST_DIR) + "/../../peers/dns/slow_dns.py",
                          {"slow.pair.test=127.0.0.1@5"}))
        << dns.Log();
    std::string server = "127.0.0.1:" + std::to_string(dns.port);
    ASSERT_EQ(SetDNSServer(server.data()), NQSIP::kSuccess);
    // One try long enough for the slow answer; the defaults come back whatever the test did.
    CDnsUtils::SetResolverTimeout(8, 1);
    struct Defaults {
        ~Defaults() { CDnsUtils::SetResolverTimeout(2, 2); }
    } defaults;

    const std::string at = ":" + std::to_string(registrar.port);
    auto registerUser = [&](const char* user, const std::string& registrarUri) {
        sLMContact contact = ContactFor(port, user, 60);
        const std::string aor = std::string("sip:") + user + "@pair.test";
        return RegisterUser(T(aor.c_str()), T(user), T("s3cret"), T(registrarUri.c_str()), 414, 0, &contact, nullptr,
                            32, 0);
    };
    const auto start = std::chrono::steady_clock::now();
    std::atomic<uint32_t> slowResult{1};
    std::thread slow([&] { slowResult = registerUser("bob", "sip:slow.pair.test" + at); });
    ASSERT_TRUE(dns.WaitFor("query slow.pair.test")) << dns.Log();

    const auto fast = std::chrono::steady_clock::now();
    EXPECT_EQ(registerUser("carol", "sip:127.0.0.1" + at), NQSIP::kSuccess);
    auto got = Collect({"REGISTER_RESPONSE"}, fast, 1);
    EXPECT_TRUE(got.count("REGISTER_RESPONSE") && Contains(got["REGISTER_RESPONSE"].first, "&responseCode=200"))
        << seen << registrar.Log();
    EXPECT_EQ(Count(registrar.Log(), "REGISTER taken for carol"), 1) << registrar.Log();

    slow.join();
    EXPECT_EQ(slowResult.load(), NQSIP::kSuccess);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4.5);
    EXPECT_TRUE(Contains(WaitEvent("REGISTER_RESPONSE"), "&responseCode=200")) << seen << registrar.Log();
    EXPECT_EQ(Count(registrar.Log(), "REGISTER taken for bob"), 1) << registrar.Log();
}

// Over UDP nothing tells of a registrar that went away but the transaction's time-out. The
// time-outs of a REGISTER, a SUBSCRIBE, a PUBLISH and an out-of-dialog REFER run side by side.
TEST_F(LineLocationPeer, UnansweredRequestsOverUdpReportedAs408AndTheRegistrarAfterward)
{
    if (!Sipp::Installed())
        GTEST_SKIP() << "sipp not installed";
    Kamailio first, second;
    ASSERT_NO_FATAL_FAILURE(StartRegistrar(first));
    ASSERT_NO_FATAL_FAILURE(StartRegistrar(second));
    dnspeer::CDnsServer dns(PairZone(first.port, second.port));
    ASSERT_TRUE(dns.IsRunning());
    std::string server = DnsServerText(dns);
    ASSERT_EQ(SetDNSServer(server.data()), NQSIP::kSuccess);
    ASSERT_EQ(RegisterAt("sip:pair.test", 414), NQSIP::kSuccess);
    ASSERT_TRUE(Contains(WaitEvent("REGISTER_RESPONSE"), "&responseCode=200")) << seen << first.Log();

    name = "sip:alice@127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(InitializeLineSet(T("127.0.0.1"), name.data(), 414, T("Orsavel/1"), 3002, 0, 0, port, 1),
              NQSIP::kSuccess);
    Blackhole silent;
    const std::string target = "sip:bob@127.0.0.1:" + std::to_string(silent.port);
    const std::string silentProxy = "sip:127.0.0.1:" + std::to_string(silent.port);
    ASSERT_EQ(SetDefaultProxy(name.data(), T(""), T(silentProxy.c_str()), 0), NQSIP::kSuccess);
    int subscription = -1, publication = -1, refer = -1;
    for (int* id : {&subscription, &publication, &refer})
        ASSERT_EQ(LineReserve(name.data(), id, nullptr, T("Alice"), 0), NQSIP::kSuccess);

    // Paused, not stopped: its port stays held, so nothing answers and no other test's server that
    // is handed the freed port answers in its place.
    first.Pause();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RegisterAt("sip:pair.test", 414), NQSIP::kSuccess);
    ASSERT_EQ(LineSubscribe(name.data(), subscription, T(target.c_str()), T("presence"), 3600, nullptr, 0, 0, 16),
              NQSIP::kSuccess);
    sLMContent pidf{};
    std::strcpy(pidf.contentType, "application/pidf+xml");
    char state[] = "<presence><tuple id=\"a\"><status><basic>open</basic></status></tuple></presence>";
    pidf.data = state;
    pidf.length = (int32_t)std::strlen(state);
    ASSERT_EQ(LinePublish(name.data(), publication, T(target.c_str()), 60, T("presence"), &pidf, 1, 0),
              NQSIP::kSuccess);
    ASSERT_EQ(LineRefer(name.data(), refer, T(target.c_str()), T("sip:carol@127.0.0.1"), nullptr, 0),
              NQSIP::kSuccess);

    const auto got = Collect({"REGISTER_RESPONSE", "SUBSCRIBE_RESPONSE", "PUBLISH_RESPONSE", "REFER_RESPONSE"},
                             start, 34);
    for (const char* event : {"REGISTER_RESPONSE", "SUBSCRIBE_RESPONSE", "PUBLISH_RESPONSE", "REFER_RESPONSE"}) {
        SCOPED_TRACE(event);
        auto found = got.find(event);
        ASSERT_NE(found, got.end()) << seen;
        EXPECT_TRUE(Contains(found->second.first, "&responseCode=408")) << found->second.first;
        EXPECT_GE(found->second.second, 20.0);
        EXPECT_LE(found->second.second, 33.0);
    }
    // The REFER's line lived only for its answer.
    EXPECT_EQ(DestroyLine(name.data(), refer, 0), LMError(5));

    // The request after the time-out goes to the next target.
    ASSERT_EQ(RegisterAt("sip:pair.test", 414), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(WaitEvent("REGISTER_RESPONSE"), "&responseCode=200")) << seen << second.Log();
    EXPECT_EQ(Count(second.Log(), "REGISTER taken for alice over udp"), 1) << second.Log();
}

// The host lookup of the line library from eight threads at once, each for its own name:
// every answer is the address of the name asked.
TEST(LineHostLookupPeer, EightThreadsEachGetTheirOwnNamesAddress)
{
    if (!DnsmasqInstalled())
        GTEST_SKIP() << "dnsmasq not installed";
    constexpr int kThreads = 8;
    std::vector<std::string> records;
    for (int i = 0; i < kThreads; ++i)
        records.push_back("--host-record=h" + std::to_string(i) + ".threads.test,127.0.10." + std::to_string(i + 1));
    dnspeer::CDnsServer dns(records);
    ASSERT_TRUE(dns.IsRunning());
    std::string server = DnsServerText(dns);

    std::latch ready(kThreads);
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            std::string host = "h" + std::to_string(i) + ".threads.test";
            const std::string expected = "127.0.10." + std::to_string(i + 1);
            ready.arrive_and_wait();
            for (int round = 0; round < 25; ++round) {
                char result[kLMAddressBufferSize] = {0};
                if (!convertToDotNotation(host.data(), result, server.data()))
                    ++failed;
                else if (expected != result)
                    ++wrong;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0) << dns.Log();

    // A name the server does not know fails, within the resolver's time-out.
    char result[kLMAddressBufferSize] = {0};
    EXPECT_EQ(convertToDotNotation(T("nobody.threads.test"), result, server.data()), 0);
}

} // namespace
