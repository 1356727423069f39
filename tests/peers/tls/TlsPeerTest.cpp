// The TLS sockets against `openssl s_server` and `openssl s_client` on 127.0.0.1, with a test CA
// made here: server checks (name, wildcard, untrusted chain, expiry, old protocol), client
// certificates both ways, and a stalled handshake next to a good connect on the connector.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "../../core/LogCapture.h"
#include "TlsTestSupport.h"
#include "core/net/AsyncConnector.h"
#include "core/net/TransportManager.h"
#include "core/security/SecureNetIf.h"
#include "core/security/TLSSocket.h"

using namespace SecurityUtils;
using namespace TlsTest;

namespace {

struct Certificates {
    Identity ca = MakeIdentity("Orsavel Test CA", "", nullptr, true);
    Identity otherCa = MakeIdentity("Someone Else CA", "", nullptr, true);
    Identity server = MakeIdentity("sip.example.test", "DNS:sip.example.test,IP:127.0.0.1", &ca, false);
    Identity commonNameOnly = MakeIdentity("sip.example.test", "", &ca, false);
    Identity wildcard = MakeIdentity("*.example.test", "DNS:*.example.test", &ca, false);
    Identity untrusted = MakeIdentity("sip.example.test", "DNS:sip.example.test,IP:127.0.0.1", &otherCa, false);
    Identity expired =
        MakeIdentity("sip.example.test", "DNS:sip.example.test,IP:127.0.0.1", &ca, false, -86400L * 10, -86400L);
    Identity phone = MakeIdentity("phone.example.test", "DNS:phone.example.test,IP:127.0.0.1", &ca, false);
    Identity rogue = MakeIdentity("phone.example.test", "DNS:phone.example.test,IP:127.0.0.1", &otherCa, false);
    std::string folder = TempFolder();

    Certificates()
    {
        WriteFile(folder + "/ca.pem", ca.CertPem());
        for (auto [name, id] : std::initializer_list<std::pair<const char*, const Identity*>>{
                 {"server", &server}, {"cn", &commonNameOnly}, {"wildcard", &wildcard}, {"untrusted", &untrusted},
                 {"expired", &expired}, {"phone", &phone}, {"rogue", &rogue}}) {
            WriteFile(folder + "/" + name + ".pem", id->CertPem());
            WriteFile(folder + "/" + name + ".key", id->KeyPem());
        }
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
        const unsigned short port = NetTest::ClosedPort();
        std::vector<std::string> arguments = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                              "-cert", Certs().Path(identity + ".pem"),
                                              "-key", Certs().Path(identity + ".key"), "-rev", "-quiet"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        servers.push_back(std::make_unique<OpenSslPeer>(arguments));
        return WaitListening(port) ? port : 0;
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

TEST_F(TlsPeerTest, ServerCertificateChecks)
{
    struct Case {
        const char* identity;
        const char* name;
        bool accepted;
        const wchar_t* logged; // a line the refusal must log, or null
    };
    const Case cases[] = {
        {"server", "other.example.test", false, L"does not match the SIP domain name"},
        {"server", "example.test", false, L"does not match"},           // no parent-domain match
        {"server", "127.0.0.2", false, L"does not match"},              // IP entries match exactly
        {"cn", "sip.example.test", true, nullptr},                       // common name without SAN
        {"wildcard", "a.example.test", true, nullptr},
        {"wildcard", "example.test", false, L"does not match"},          // the wildcard needs a label
        {"wildcard", "a.b.example.test", false, L"does not match"},      // and only one
        {"untrusted", "sip.example.test", false, L"Certificate validation Error"},
        {"expired", "sip.example.test", false, L"Certificate has expired."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " as " + c.name);
        TestSupport::CaptureSink sink;
        TestSupport::LoggerScope scope(sink);
        const unsigned short port = StartServer(c.identity);
        ASSERT_NE(port, 0);
        CTLSSocket* socket = ConnectTo(port, c.name);
        EXPECT_EQ(socket != nullptr, c.accepted);
        if (socket != nullptr) {
            EXPECT_EQ(Exchange(socket, "ok"), "ko\n");
        } else {
            EXPECT_EQ(sockets.back()->GetHandle(), -1); // a refused server leaves the socket closed
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(sink.Contains(c.logged));
        }
        servers.clear();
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

    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    CSecureNetIf::SetMinimumProtocol(TLS1_VERSION);
    ASSERT_TRUE(netIf.SslInitialize());
    EXPECT_TRUE(sink.Contains(L"TLS below version 1.2 is allowed"));
    CTLSSocket* socket = ConnectTo(port, "sip.example.test");
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(Exchange(socket, "old"), "dlo\n");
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

TEST_F(TlsPeerTest, ListenerChecksClientCertificates)
{
    CTLSSocket* listener = NewSocket();
    const unsigned short port = NetTest::ClosedPort();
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

struct CEvents : Utils::ISocketConnectionEventSink {
    bool PostSocketConnectionEvent(int handle, int type, int, int target) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back({handle, type, target, std::chrono::steady_clock::now()});
        changed.notify_all();
        return true;
    }
    struct Event {
        int handle;
        int type;
        int target;
        std::chrono::steady_clock::time_point at;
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
    EXPECT_GE(got[1].at - start, std::chrono::milliseconds(1450));
    EXPECT_EQ(Exchange(fast, "async"), "cnysa\n");

    Utils::CTransportManager::Destroy();
    Utils::CAsyncConnector::SetEventSink(nullptr);
    close(stalled);
}
