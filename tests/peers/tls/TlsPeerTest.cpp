// The TLS sockets against `openssl s_server` and `openssl s_client` on 127.0.0.1, with a test CA
// made here: server checks (names and addresses, untrusted chain, expiry, weak keys and digests,
// old protocol, long chains), client certificates both ways with their chain, a stalled
// handshake next to a good connect on the connector, and a listener's half-open handshakes beside
// an honest client.

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "../../core/LogCapture.h"
#include "TlsTestSupport.h"
#include "core/net/AsyncConnector.h"
#include "core/net/SocketThreads.h"
#include "core/net/TransportManager.h"
#include "core/security/SecureNetIf.h"
#include "core/security/TLSSocket.h"

using namespace SecurityUtils;
using namespace TlsTest;

namespace {

constexpr const char* kServerNames = "DNS:sip.example.test,IP:127.0.0.1";

struct Certificates {
    Identity ca = MakeIdentity("Orsavel Test CA", "", nullptr, true);
    Identity otherCa = MakeIdentity("Someone Else CA", "", nullptr, true);
    Identity server = MakeIdentity("sip.example.test", kServerNames, &ca, false);
    Identity commonNameOnly = MakeIdentity("sip.example.test", "", &ca, false);
    Identity wildcard = MakeIdentity("*.example.test", "DNS:*.example.test", &ca, false);
    Identity parent = MakeIdentity("example.test", "DNS:example.test", &ca, false);
    Identity commonNameBeside = MakeIdentity("sip.example.test", "DNS:other.example.test", &ca, false);
    Identity dnsShort = MakeIdentity("x", "DNS:127.1", &ca, false);
    Identity dnsDecimal = MakeIdentity("x", "DNS:2130706433", &ca, false);
    Identity dnsHex = MakeIdentity("x", "DNS:0x7f.1", &ca, false);
    Identity dnsDotted = MakeIdentity("x", "DNS:127.0.0.1", &ca, false);
    Identity commonNameShort = MakeIdentity("127.1", "", &ca, false);
    Identity commonNameDotted = MakeIdentity("127.0.0.1", "", &ca, false);
    Identity ipv6 = MakeIdentity("x", "IP:2001:db8::7,IP:::1", &ca, false);
    Identity untrusted = MakeIdentity("sip.example.test", kServerNames, &otherCa, false);
    Identity expired = MakeIdentity("sip.example.test", kServerNames, &ca, false, -86400L * 10, -86400L);
    Identity rsa1024 = MakeWeakIdentity("sip.example.test", kServerNames, ca, {1024, "SHA256"});
    Identity sha1 = MakeWeakIdentity("sip.example.test", kServerNames, ca, {0, "SHA1"});
    Identity phone = MakeIdentity("phone.example.test", "DNS:phone.example.test,IP:127.0.0.1", &ca, false);
    Identity rogue = MakeIdentity("phone.example.test", "DNS:phone.example.test,IP:127.0.0.1", &otherCa, false);
    // A line of five issuing CAs under the root, each below the one before; servers and a phone
    // below them (deepServers[n] is issued by issuers[n]).
    std::vector<Identity> issuers = Issuers(ca, 5);
    std::vector<Identity> deepServers = Servers(issuers);
    Identity issuedPhone = MakeIdentity("phone.example.test", "DNS:phone.example.test", &issuers[0], false);
    std::string folder = TempFolder();

    static std::vector<Identity> Issuers(const Identity& root, int count)
    {
        std::vector<Identity> line;
        for (int level = 0; level < count; ++level)
            line.push_back(MakeIdentity("Orsavel Issuing CA " + std::to_string(level + 1), "",
                                        level == 0 ? &root : &line.back(), true));
        return line;
    }
    static std::vector<Identity> Servers(const std::vector<Identity>& issuers)
    {
        std::vector<Identity> servers;
        for (const Identity& issuer : issuers)
            servers.push_back(MakeIdentity("sip.example.test", kServerNames, &issuer, false));
        return servers;
    }

    Certificates()
    {
        WriteFile(folder + "/ca.pem", ca.CertPem());
        for (auto [name, id] : std::initializer_list<std::pair<const char*, const Identity*>>{
                 {"server", &server}, {"cn", &commonNameOnly}, {"wildcard", &wildcard}, {"parent", &parent},
                 {"cnBeside", &commonNameBeside}, {"dnsShort", &dnsShort}, {"dnsDecimal", &dnsDecimal},
                 {"dnsHex", &dnsHex}, {"dnsDotted", &dnsDotted}, {"cnShort", &commonNameShort},
                 {"cnDotted", &commonNameDotted}, {"ipv6", &ipv6}, {"untrusted", &untrusted},
                 {"expired", &expired}, {"rsa1024", &rsa1024}, {"sha1", &sha1}, {"phone", &phone},
                 {"rogue", &rogue}}) {
            Write(name, *id);
        }
        // deepN: the server below N issuing CAs, with the chain file it sends.
        std::string chain;
        for (size_t level = 0; level < deepServers.size(); ++level) {
            chain = issuers[level].CertPem() + chain;
            const std::string name = "deep" + std::to_string(level + 1);
            Write(name, deepServers[level]);
            WriteFile(folder + "/" + name + ".chain", chain);
        }
    }
    void Write(const std::string& name, const Identity& id) const
    {
        WriteFile(folder + "/" + name + ".pem", id.CertPem());
        WriteFile(folder + "/" + name + ".key", id.KeyPem());
    }
    ~Certificates() { (void)!system(("rm -rf '" + folder + "'").c_str()); }
    std::string Path(const std::string& name) const { return folder + "/" + name; }
};

Certificates& Certs()
{
    static Certificates* certs = new Certificates;
    return *certs;
}

class TlsPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        source.m_pMine = &Certs().phone;
        source.m_Trusted = {&Certs().ca};
        CSecurityUtils::SetCertificateSource(&source);
        CSecureNetIf::SetStartDelay(0);
        CSecureNetIf::SetTrustBuiltInRoots(false);
        CSecureNetIf::SetMinimumProtocol(TLS1_2_VERSION);
        CSecureNetIf::SetHandshakeTimeout(3000);
        ASSERT_TRUE(netIf.SslInitialize());
    }
    void TearDown() override
    {
        for (CTLSSocket* socket : sockets) {
            socket->Close();
            socket->DecRefCount();
        }
        servers.clear();
        netIf.End();
        CSecurityUtils::SetCertificateSource(nullptr);
    }

    // s_server with the named identity, answering each line reversed; its port, 0 on failure.
    unsigned short StartServer(const std::string& identity, std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments = {"-cert", Certs().Path(identity + ".pem"),
                                              "-key", Certs().Path(identity + ".key"), "-rev", "-quiet"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return StartOpenSslServer(servers, arguments);
    }
    // Whether a connect to s_server with the identity, checking `name`, carries data; a refused
    // server must leave the socket closed.
    bool Reaches(const std::string& identity, const char* name, const std::vector<std::string>& extra = {})
    {
        const unsigned short port = StartServer(identity, extra);
        if (port == 0) {
            ADD_FAILURE() << "s_server did not start";
            return false;
        }
        CTLSSocket* socket = ConnectTo(port, name);
        const bool carried = socket != nullptr && Exchange(socket, "ok") == "ko\n";
        if (socket == nullptr) {
            EXPECT_EQ(sockets.back()->GetHandle(), -1);
        } else {
            socket->Close();
        }
        servers.clear();
        return carried;
    }
    CTLSSocket* NewSocket()
    {
        auto* socket = new CTLSSocket;
        sockets.push_back(socket);
        return socket;
    }
    // A blocking connect with the name given (none: the configured domain or the address).
    CTLSSocket* ConnectTo(unsigned short port, const char* name)
    {
        CTLSSocket* socket = NewSocket();
        EXPECT_NE(socket->Create(), -1);
        if (name != nullptr)
            socket->SetPeerName(name);
        return socket->Connect("127.0.0.1", port, false) ? socket : nullptr;
    }
    // Sends a line and reads one line back; empty when the exchange fails.
    static std::string Exchange(CTLSSocket* socket, const std::string& line)
    {
        std::string text = line + "\n";
        if (socket->Send(reinterpret_cast<unsigned char*>(text.data()), static_cast<int>(text.size())) !=
            static_cast<int>(text.size()))
            return "";
        std::string reply;
        unsigned char buffer[256];
        while (reply.find('\n') == std::string::npos) {
            const int count = socket->Receive(buffer, sizeof(buffer), nullptr, nullptr);
            if (count <= 0)
                return "";
            reply.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(count));
        }
        return reply;
    }

    static std::string LogText(TestSupport::CaptureSink& sink)
    {
        std::string text;
        for (const auto& line : sink.Lines())
            text += std::string(line.text.begin(), line.text.end()) + "\n";
        return text;
    }

    TestSource source;
    CSecureNetIf netIf;
    std::vector<CTLSSocket*> sockets;
    std::vector<std::unique_ptr<OpenSslPeer>> servers;
};

} // namespace

TEST_F(TlsPeerTest, GoodServerByNameAndByAddressCarriesData)
{
    const unsigned short port = StartServer("server");
    ASSERT_NE(port, 0);
    CTLSSocket* byName = ConnectTo(port, "sip.example.test");
    ASSERT_NE(byName, nullptr);
    EXPECT_NE(byName->GetPeerSubject().find("CN=sip.example.test"), std::string::npos);
    EXPECT_EQ(Exchange(byName, "hello"), "olleh\n");
    byName->Close();
    EXPECT_EQ(byName->Send(reinterpret_cast<unsigned char*>(const_cast<char*>("x")), 1), -1);
    unsigned char buffer[8];
    EXPECT_EQ(byName->Receive(buffer, sizeof(buffer), nullptr, nullptr), 0);

    // Without a name the configured SIP domain is checked, and without that the address.
    CTLSSocket* byAddress = ConnectTo(port, nullptr);
    ASSERT_NE(byAddress, nullptr);
    EXPECT_EQ(byAddress->GetCheckedName(), "127.0.0.1");
    EXPECT_EQ(Exchange(byAddress, "abc"), "cba\n");
    byAddress->Close(); // s_server serves one connection at a time
    source.m_strDomain = "sip.example.test";
    CTLSSocket* byDomain = ConnectTo(port, nullptr);
    ASSERT_NE(byDomain, nullptr);
    EXPECT_EQ(byDomain->GetCheckedName(), "sip.example.test");
}

TEST_F(TlsPeerTest, ServerIdentityTable)
{
    struct Case {
        const char* identity;
        const char* name;
        bool accepted;
    };
    const Case cases[] = {
        {"server", "sip.example.test", true},
        {"server", "SIP.Example.Test", true},
        {"server", "127.0.0.1", true},
        {"server", "other.example.test", false},
        {"server", "example.test", false},          // a host's certificate for its domain
        {"parent", "sip.example.test", false},      // a parent domain's certificate for a host
        {"wildcard", "sip.example.test", false},    // no wildcard for a SIP server
        {"wildcard", "example.test", false},
        {"cn", "sip.example.test", true},           // the common name without DNS entries
        {"cnBeside", "sip.example.test", false},    // but not beside DNS entries
        {"server", "127.0.0.2", false},
        {"server", "127.1", false},                 // a name, not the address
        {"server", "::ffff:127.0.0.1", false},
        {"dnsShort", "127.0.0.1", false},           // DNS:127.1
        {"dnsDecimal", "127.0.0.1", false},         // DNS:2130706433
        {"dnsHex", "127.0.0.1", false},             // DNS:0x7f.1
        {"dnsDotted", "127.0.0.1", false},          // addresses only from iPAddress entries
        {"cnShort", "127.0.0.1", false},            // CN=127.1
        {"cnDotted", "127.0.0.1", false},           // CN=127.0.0.1
        {"ipv6", "2001:db8::7", true},
        {"ipv6", "2001:DB8:0:0::7", true},
        {"ipv6", "::1", true},
        {"ipv6", "2001:db8::8", false},
        {"ipv6", "sip.example.test", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " as " + c.name);
        TestSupport::CaptureSink sink;
        TestSupport::LoggerScope scope(sink);
        EXPECT_EQ(Reaches(c.identity, c.name), c.accepted) << LogText(sink);
        EXPECT_EQ(sink.Contains(L"Peer certificate does not match the SIP domain name"), !c.accepted)
            << LogText(sink);
        // What the sign-in tells the user: the certificate was refused.
        EXPECT_EQ(sockets.back()->PeerCertificateRefused(), !c.accepted);
    }
}

TEST_F(TlsPeerTest, ServerChainChecks)
{
    struct Case {
        const char* identity;
        std::vector<std::string> server; // s_server options
        int minimum;
        bool accepted;
        const wchar_t* logged; // a line the refusal must log, or null
    };
    const std::vector<std::string> weakServer = {"-cipher", "DEFAULT:@SECLEVEL=0"};
    const std::vector<std::string> oldServer = {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"};
    const Case cases[] = {
        {"untrusted", {}, TLS1_2_VERSION, false, L"Certificate validation Error"},
        {"expired", {}, TLS1_2_VERSION, false, L"Certificate has expired."},
        // Allowing the old versions keeps the certificate checks, over TLS 1.3 as over TLS 1.0.
        {"server", oldServer, TLS1_VERSION, true, nullptr},
        {"rsa1024", weakServer, TLS1_VERSION, false, L"EE certificate key too weak"},
        {"rsa1024", oldServer, TLS1_VERSION, false, L"EE certificate key too weak"},
        {"sha1", weakServer, TLS1_VERSION, false, L"CA signature digest algorithm too weak"},
        {"sha1", oldServer, TLS1_VERSION, false, L"CA signature digest algorithm too weak"},
        {"rsa1024", weakServer, TLS1_2_VERSION, false, L"EE certificate key too weak"},
        {"sha1", weakServer, TLS1_2_VERSION, false, L"CA signature digest algorithm too weak"},
        // Up to four issuing CAs between the server and the root.
        {"deep2", {"-cert_chain", Certs().Path("deep2.chain")}, TLS1_2_VERSION, true, nullptr},
        {"deep4", {"-cert_chain", Certs().Path("deep4.chain")}, TLS1_2_VERSION, true, nullptr},
        {"deep5", {"-cert_chain", Certs().Path("deep5.chain")}, TLS1_2_VERSION, false, L"Certificate validation Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + (c.minimum == TLS1_VERSION ? " from TLS 1.0" : ""));
        CSecureNetIf::SetMinimumProtocol(c.minimum);
        ASSERT_TRUE(netIf.SslInitialize());
        TestSupport::CaptureSink sink;
        TestSupport::LoggerScope scope(sink);
        EXPECT_EQ(Reaches(c.identity, "sip.example.test", c.server), c.accepted);
        EXPECT_EQ(sockets.back()->PeerCertificateRefused(), !c.accepted);
        if (c.logged != nullptr) {
            EXPECT_TRUE(sink.Contains(c.logged)) << LogText(sink);
        }
    }
}

TEST_F(TlsPeerTest, BuiltInRootsAreATrustSetOfTheirOwn)
{
    // A server whose CA is among the built-in roots and not among the trusted certificates.
    source.m_Trusted.clear();
    source.m_Resources["res://security/kelvane_root_cert.txt"] = Certs().otherCa.CertPem();
    source.m_Resources["res://security/sipca_pem.txt"] = Certs().otherCa.CertPem();
    source.m_Resources["res://security/kelvane_call_server_cert.txt"] = Certs().otherCa.CertPem();
    const unsigned short port = StartServer("untrusted");
    ASSERT_NE(port, 0);
    ASSERT_TRUE(netIf.SslInitialize());
    EXPECT_EQ(ConnectTo(port, "sip.example.test"), nullptr); // roots left out by configuration

    CSecureNetIf::SetTrustBuiltInRoots(true);
    ASSERT_TRUE(netIf.SslInitialize());
    CTLSSocket* socket = ConnectTo(port, "sip.example.test");
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(Exchange(socket, "root"), "toor\n");
    // Even a built-in root does not lift the name check.
    EXPECT_EQ(ConnectTo(port, "other.example.test"), nullptr);
}

TEST_F(TlsPeerTest, OldProtocolRefusedUnlessConfigured)
{
    const unsigned short port = StartServer("server", {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    ASSERT_NE(port, 0);
    EXPECT_EQ(ConnectTo(port, "sip.example.test"), nullptr);
    // The protocol refused, not the certificate.
    EXPECT_FALSE(sockets.back()->PeerCertificateRefused());

    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    CSecureNetIf::SetMinimumProtocol(TLS1_VERSION);
    ASSERT_TRUE(netIf.SslInitialize());
    EXPECT_TRUE(sink.Contains(L"TLS below version 1.2 is allowed"));
    CTLSSocket* socket = ConnectTo(port, "sip.example.test");
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(Exchange(socket, "old"), "dlo\n");
    socket->Close();
    servers.clear();

    // SHA-1 handshake signatures stay for the old versions: a TLS 1.2 server that signs with
    // nothing else is refused.
    EXPECT_FALSE(Reaches("server", "sip.example.test",
                         {"-tls1_2", "-sigalgs", "ECDSA+SHA1", "-cipher", "DEFAULT:@SECLEVEL=0"}));
    EXPECT_TRUE(Reaches("server", "sip.example.test", {"-tls1_2", "-cipher", "DEFAULT:@SECLEVEL=0"}));
}

TEST_F(TlsPeerTest, ServerAskingForClientCertificate)
{
    const unsigned short port = StartServer("server", {"-Verify", "2", "-CAfile", Certs().Path("ca.pem")});
    ASSERT_NE(port, 0);
    CTLSSocket* trusted = ConnectTo(port, "sip.example.test");
    ASSERT_NE(trusted, nullptr);
    EXPECT_EQ(Exchange(trusted, "me"), "em\n");

    // A client certificate from another CA: refused by the server (under TLS 1.3 the refusal
    // arrives after our side has finished, so the first exchange fails instead).
    source.m_pMine = &Certs().rogue;
    ASSERT_TRUE(netIf.SslInitialize());
    CTLSSocket* rogue = ConnectTo(port, "sip.example.test");
    if (rogue != nullptr) {
        EXPECT_EQ(Exchange(rogue, "me"), "");
    }
}

TEST_F(TlsPeerTest, ClientSendsItsChainToAServerTrustingOnlyTheRoot)
{
    // The phone's certificate comes from an issuing CA; the server knows only the root.
    source.m_pMine = &Certs().issuedPhone;
    const std::vector<std::string> rootOnly = {"-Verify", "1", "-CAfile", Certs().Path("ca.pem"),
                                               "-verify_return_error"};
    source.m_Authorities = {&Certs().ca, &Certs().issuers[0]};
    ASSERT_TRUE(netIf.SslInitialize());
    EXPECT_TRUE(Reaches("server", "sip.example.test", rootOnly));
    // Stored CA certificates that are not its issuers do not help it.
    source.m_Authorities = {&Certs().issuers[1], &Certs().otherCa};
    ASSERT_TRUE(netIf.SslInitialize());
    EXPECT_FALSE(Reaches("server", "sip.example.test", rootOnly));
    source.m_Authorities.clear();
    ASSERT_TRUE(netIf.SslInitialize());
    EXPECT_FALSE(Reaches("server", "sip.example.test", rootOnly));
}

TEST_F(TlsPeerTest, ListenerChecksClientCertificates)
{
    CTLSSocket* listener = NewSocket();
    const unsigned short port = NetTest::ServerPort();
    ASSERT_NE(listener->Create("127.0.0.1", port), -1);

    struct Case {
        const char* identity; // null: no client certificate
        bool accepted;
    };
    for (const Case c : {Case{"server", true}, Case{"rogue", false}, Case{nullptr, false}}) {
        SCOPED_TRACE(c.identity != nullptr ? c.identity : "no certificate");
        CTLSSocket* accepted = NewSocket();
        int result = -2;
        std::thread acceptor([&] { result = listener->Listen(accepted); });
        // Listen puts the socket into listening itself: a client started sooner is refused and
        // never comes back, and the accept waits for ever.
        const bool listening = NetTest::WaitFor([&] {
            int on = 0;
            socklen_t size = sizeof(on);
            return getsockopt(listener->GetHandle(), SOL_SOCKET, SO_ACCEPTCONN, &on, &size) == 0 && on != 0;
        });
        if (!listening) {
            listener->Close();
            acceptor.join();
            FAIL() << "the listener did not listen";
        }
        std::vector<std::string> arguments = {"s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                              "-CAfile", Certs().Path("ca.pem"), "-verify_return_error",
                                              "-verify_ip", "127.0.0.1", "-quiet"};
        if (c.identity != nullptr) {
            arguments.insert(arguments.end(), {"-cert", Certs().Path(std::string(c.identity) + ".pem"), "-key",
                                               Certs().Path(std::string(c.identity) + ".key")});
        }
        OpenSslPeer client(arguments, true);
        acceptor.join();
        if (!c.accepted) {
            EXPECT_EQ(result, -1);
            EXPECT_FALSE(accepted->IsConnected());
            continue;
        }
        ASSERT_NE(result, -1);
        EXPECT_NE(accepted->GetPeerSubject().find("CN=sip.example.test"), std::string::npos);
        // s_client accepted our certificate (it checks it against the CA) and carries data.
        client.Write("ping\n");
        std::string got;
        unsigned char buffer[64];
        while (got.find('\n') == std::string::npos) {
            const int count = accepted->Receive(buffer, sizeof(buffer), nullptr, nullptr);
            if (count <= 0)
                break;
            got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(count));
        }
        EXPECT_EQ(got, "ping\n");
    }
}

namespace {

// Threads that posted a connection event, and those of them that have run their thread-exit work.
std::atomic<int> g_nPostingThreads{0};
std::atomic<int> g_nEndedThreads{0};

// Work done as a posting thread ends, where the TLS library also frees its per-thread state (its
// random generators, its error queue). Slow on purpose: whoever lets the process end before that
// work is over finds it unfinished.
struct CThreadEndWork {
    CThreadEndWork() { ++g_nPostingThreads; }
    ~CThreadEndWork()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ++g_nEndedThreads;
    }
};

struct CEvents : Utils::ISocketConnectionEventSink {
    bool PostSocketConnectionEvent(int handle, int type, int, int target) override
    {
        thread_local CThreadEndWork endWork;
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back({handle, type, target, std::chrono::steady_clock::now()});
        changed.notify_all();
        return true;
    }
    bool PostSocketConnectionFailure(int handle, int, int target, bool certificateRefused) override
    {
        thread_local CThreadEndWork endWork;
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back({handle, eDisconnected, target, std::chrono::steady_clock::now(), certificateRefused});
        changed.notify_all();
        return true;
    }
    struct Event {
        int handle;
        int type;
        int target;
        std::chrono::steady_clock::time_point at;
        bool certificateRefused = false;
    };
    std::vector<Event> WaitFor(size_t count, int limitMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return events.size() >= count; });
        return events;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
};

} // namespace

TEST_F(TlsPeerTest, StalledHandshakeTimesOutWithoutHoldingUpAnotherConnect)
{
    g_nPostingThreads = 0;
    g_nEndedThreads = 0;
    CEvents events;
    Utils::CAsyncConnector::SetEventSink(&events);
    Utils::CTransportManager* manager = Utils::CTransportManager::Instance();
    manager->SetSocketFactory(CSocketFactory::Instance());
    manager->Initialize();
    CSecureNetIf::SetHandshakeTimeout(1500);

    // Accepts TCP (in the kernel) and never says a word of TLS.
    const int stalled = NetTest::RawListener();
    const unsigned short good = StartServer("server");
    ASSERT_NE(good, 0);
    auto* slow = static_cast<CTLSSocket*>(manager->CreateSocket(Utils::eSocketTypeTLS));
    auto* fast = static_cast<CTLSSocket*>(manager->CreateSocket(Utils::eSocketTypeTLS));
    ASSERT_NE(slow, nullptr);
    ASSERT_NE(fast, nullptr);
    sockets.push_back(slow);
    sockets.push_back(fast);
    fast->SetPeerName("sip.example.test");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(manager->AsyncConnect(slow, "127.0.0.1", NetTest::PortOf(stalled), 5, 1, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(manager->AsyncConnect(fast, "127.0.0.1", good, 5, 2, 10));

    const auto got = events.WaitFor(2, 8000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].target, 2);
    EXPECT_EQ(got[0].type, Utils::ISocketConnectionEventSink::eConnected);
    EXPECT_LT(got[0].at - start, std::chrono::milliseconds(1400));
    EXPECT_EQ(got[1].target, 1);
    EXPECT_EQ(got[1].type, Utils::ISocketConnectionEventSink::eDisconnected);
    EXPECT_FALSE(got[1].certificateRefused) << "a stalled handshake refused no certificate";
    EXPECT_GE(got[1].at - start, std::chrono::milliseconds(1450));
    EXPECT_EQ(Exchange(fast, "async"), "cnysa\n");

    // A server whose certificate is not trusted: the failure says so.
    const unsigned short untrusted = StartServer("untrusted");
    ASSERT_NE(untrusted, 0);
    auto* refused = static_cast<CTLSSocket*>(manager->CreateSocket(Utils::eSocketTypeTLS));
    ASSERT_NE(refused, nullptr);
    sockets.push_back(refused);
    refused->SetPeerName("sip.example.test");
    ASSERT_TRUE(manager->AsyncConnect(refused, "127.0.0.1", untrusted, 5, 3, 10));
    const auto all = events.WaitFor(3, 8000);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].target, 3);
    EXPECT_EQ(all[2].type, Utils::ISocketConnectionEventSink::eDisconnected);
    EXPECT_TRUE(all[2].certificateRefused);

    Utils::CTransportManager::Destroy();
    // The handshake threads have ended once the connector is gone, the library's per-thread state
    // freed; one that ends after the process's exit-time clean-up leaves that state behind.
    EXPECT_EQ(g_nPostingThreads.load(), 3);
    EXPECT_EQ(g_nEndedThreads.load(), g_nPostingThreads.load());
    Utils::CAsyncConnector::SetEventSink(nullptr);
    close(stalled);
}

namespace {

// What a listener hands over: the connections whose handshake is done, for the test to answer.
struct CTakenConnections : Utils::ISocketListenerObserver {
    void OnConnectionReceived(Utils::CTCPSocket* socket) override
    {
        socket->IncRefCount();
        std::lock_guard<std::mutex> guard(mutex);
        taken.push_back(static_cast<CTLSSocket*>(socket));
        changed.notify_all();
    }
    CTLSSocket* Next(int limitMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return next < taken.size(); }))
            return nullptr;
        return taken[next++];
    }
    ~CTakenConnections() override
    {
        for (CTLSSocket* socket : taken) {
            socket->Close();
            socket->DecRefCount();
        }
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CTLSSocket*> taken;
    size_t next = 0;
};

// A TCP connection that begins a ClientHello (a record header announcing 512 bytes and the first of
// them) and sends no more: its handshake waits on it until the time-out.
int HalfOpenHandshake(unsigned short port)
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = NetTest::Loopback(port);
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(descriptor);
        return -1;
    }
    const unsigned char partial[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
    (void)!send(descriptor, partial, sizeof partial, MSG_NOSIGNAL);
    return descriptor;
}

// Whether the peer closed the raw connection within the limit.
bool ClosedWithin(int descriptor, int limitMs)
{
    pollfd entry{descriptor, POLLIN, 0};
    if (poll(&entry, 1, limitMs) != 1)
        return false;
    char byte;
    return recv(descriptor, &byte, 1, MSG_DONTWAIT) <= 0;
}

} // namespace

// The listener of the phone's TLS port, at its handshake bound of 10 s: twelve connections that stop
// half-way through their ClientHello hold up nobody, an honest client is answered within a second
// of its connect; a connection past the handshakes allowed at once is closed at once, not queued;
// the listener ends at once with every handshake under way, and a half-open connection is closed
// at the bound.
TEST_F(TlsPeerTest, HalfOpenHandshakesHoldUpNoHonestClient)
{
    CSecureNetIf::SetHandshakeTimeout(10000);
    CTLSSocket* listening = NewSocket();
    const unsigned short port = NetTest::ServerPort();
    ASSERT_NE(listening->Create("127.0.0.1", port), -1);
    CTakenConnections taken;
    auto* listener = new Utils::CSocketListener(listening, &taken, CSocketFactory::Instance(), L"tTestTlsListener");
    listener->Run();
    struct CEnd {
        Utils::CSocketListener* listener;
        ~CEnd()
        {
            listener->End();
            listener->Release();
        }
    } end{listener};
    ASSERT_TRUE(NetTest::WaitFor([&] {
        int on = 0;
        socklen_t size = sizeof(on);
        return getsockopt(listening->GetHandle(), SOL_SOCKET, SO_ACCEPTCONN, &on, &size) == 0 && on != 0;
    }));

    std::vector<int> halfOpen;
    struct CCloseAll {
        std::vector<int>& descriptors;
        ~CCloseAll()
        {
            for (int descriptor : descriptors)
                close(descriptor);
        }
    } closeAll{halfOpen};
    const auto firstHalfOpen = std::chrono::steady_clock::now();
    for (int i = 0; i < 12; ++i) {
        halfOpen.push_back(HalfOpenHandshake(port));
        ASSERT_NE(halfOpen.back(), -1) << i;
    }
    EXPECT_TRUE(NetTest::WaitFor([&] { return listener->GetHandshakeCount() == 12; }))
        << listener->GetHandshakeCount() << " handshakes under way";

    CTLSSocket* honest = NewSocket();
    ASSERT_NE(honest->Create(), -1);
    honest->SetPeerName("phone.example.test");
    const auto connect = std::chrono::steady_clock::now();
    ASSERT_TRUE(honest->Connect("127.0.0.1", port, false))
        << "the honest client's handshake was not answered within its bound, behind 12 half-open ones";
    const std::string options = "OPTIONS sip:phone@127.0.0.1 SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(honest->Send(reinterpret_cast<unsigned char*>(const_cast<char*>(options.data())),
                           static_cast<int>(options.size())),
              static_cast<int>(options.size()));
    CTLSSocket* served = taken.Next(15000);
    ASSERT_NE(served, nullptr) << "the honest connection was never handed over";
    std::string request;
    unsigned char buffer[512];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const int count = served->Receive(buffer, sizeof buffer, nullptr, nullptr);
        ASSERT_GT(count, 0);
        request.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(count));
    }
    EXPECT_EQ(request, options);
    std::string answer = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(served->Send(reinterpret_cast<unsigned char*>(answer.data()), static_cast<int>(answer.size())),
              static_cast<int>(answer.size()));
    std::string got;
    while (got.size() < answer.size()) {
        const int count = honest->Receive(buffer, sizeof buffer, nullptr, nullptr);
        ASSERT_GT(count, 0);
        got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(count));
    }
    const auto answered = std::chrono::steady_clock::now() - connect;
    EXPECT_EQ(got, answer);
    EXPECT_LT(answered, std::chrono::milliseconds(1000))
        << "answered " << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()
        << " ms after the connect, behind 12 half-open handshakes";

    // Up to the handshakes allowed at once; the next connection is closed at once.
    while (halfOpen.size() < static_cast<size_t>(Utils::CSocketListener::kMaxHandshakes)) {
        halfOpen.push_back(HalfOpenHandshake(port));
        ASSERT_NE(halfOpen.back(), -1);
    }
    ASSERT_TRUE(NetTest::WaitFor([&] { return listener->GetHandshakeCount() == Utils::CSocketListener::kMaxHandshakes; }))
        << listener->GetHandshakeCount();
    const int beyond = HalfOpenHandshake(port);
    ASSERT_NE(beyond, -1);
    halfOpen.push_back(beyond);
    EXPECT_TRUE(ClosedWithin(beyond, 2000)) << "a handshake past the bound was kept";
    EXPECT_EQ(listener->GetHandshakeCount(), Utils::CSocketListener::kMaxHandshakes);

    // The first half-open ones end at their bound, not before.
    EXPECT_TRUE(ClosedWithin(halfOpen[0], 15000));
    const auto held = std::chrono::steady_clock::now() - firstHalfOpen;
    EXPECT_GE(held, std::chrono::milliseconds(9500));
    EXPECT_LT(held, std::chrono::milliseconds(14000));

    // Ended with handshakes under way: they are closed and their threads have let go.
    for (int descriptor : halfOpen)
        EXPECT_TRUE(ClosedWithin(descriptor, 15000));
    ASSERT_TRUE(NetTest::WaitFor([&] { return listener->GetHandshakeCount() == 0; }));
    std::vector<int> late;
    for (int i = 0; i < 5; ++i)
        late.push_back(HalfOpenHandshake(port));
    halfOpen.insert(halfOpen.end(), late.begin(), late.end());
    ASSERT_TRUE(NetTest::WaitFor([&] { return listener->GetHandshakeCount() == 5; }));
    const auto ending = std::chrono::steady_clock::now();
    listener->End();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::milliseconds(3000));
    EXPECT_EQ(listener->GetHandshakeCount(), 0);
    for (int descriptor : late)
        EXPECT_TRUE(ClosedWithin(descriptor, 2000));
}
