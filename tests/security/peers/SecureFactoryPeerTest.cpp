// TLS through the socket factory that the security manager installs, against `openssl s_server`
// on 127.0.0.1: the certificate manager's trusted list and own certificate are what the context
// uses, the configured SIP domain is the name checked, and a reload after new trusted
// certificates takes the new trust at once. The own certificate goes with its issuing CA to a
// server that trusts only the root, and the server-identity setting holds from the next connection.

#include <gtest/gtest.h>

#include <memory>

#include "../../peers/tls/TlsTestSupport.h"
#include "../SecurityTestSupport.h"
#include "CertFiles.h"
#include "core/net/TransportManager.h"
#include "core/security/TLSSocket.h"
#include "message/catalogue/Devices.h"
#include "scep/ScepClient.h"

using namespace TlsTest;

namespace {

struct Pki {
    Identity ca = MakeIdentity("Factory CA", "", nullptr, true);
    Identity otherCa = MakeIdentity("Factory Other CA", "", nullptr, true);
    Identity server = MakeIdentity("sip.example.test", "DNS:sip.example.test", &ca, false);
    Identity wrongName = MakeIdentity("files.example.test", "DNS:files.example.test", &ca, false);
    Identity issuing = MakeIdentity("Factory Issuing CA", "", &ca, true);
    Identity phone = MakeIdentity("phone.example.test", "DNS:phone.example.test", &issuing, false);
    std::string folder = TempFolder();
    Pki()
    {
        WriteFile(folder + "/ca.pem", ca.CertPem());
        for (auto [name, id] : std::initializer_list<std::pair<const char*, const Identity*>>{
                 {"server", &server}, {"wrong", &wrongName}}) {
            WriteFile(folder + "/" + name + ".pem", id->CertPem());
            WriteFile(folder + "/" + name + ".key", id->KeyPem());
        }
    }
    ~Pki() { (void)!system(("rm -rf '" + folder + "'").c_str()); }
};

Pki& P()
{
    static Pki* pki = new Pki;
    return *pki;
}

class SecureFactoryPeerTest : public SecurityTest::SecurityFixture {
protected:
    void SetUp() override
    {
        SecurityFixture::SetUp();
        Set(Config::eSipDomain, L"sip.example.test");
        Set(Config::ePhoneSerialNumber, L"SN-77");
        SecurityUtils::CTlsSettings settings;
        settings.trustBuiltInRoots = false;
        settings.handshakeTimeoutMs = 3000;
        manager->SetTlsSettings(settings);
        ASSERT_TRUE(manager->Initialize());
        // The certificate manager holds the trust and the phone's own certificate, and says so
        // as the task does once it has loaded them.
        ASSERT_EQ(init_certmgmt(0), 0);
        const std::string caText = P().ca.CertPem();
        ASSERT_EQ(add_trust_certs(caText.c_str(), 1), 0);
        // The CA certificates of the enrolment: the root and the one that issued the phone's.
        std::string root = caText;
        std::string issuing = P().issuing.CertPem();
        char* slot[2] = {root.data(), issuing.data()};
        DC_CERT cas{2, slot};
        ASSERT_EQ(add_my_cert(P().phone.CertPem().c_str(), P().phone.KeyPem().c_str(), &cas, CMT_MYCERT_SIP,
                              "http://ca.example.test/scep", nullptr),
                  0);
        PostAndSettle(L"load_certs_done");
    }
    void TearDown() override
    {
        for (Utils::CBaseSocket* socket : sockets) {
            socket->Close();
            socket->DecRefCount();
        }
        servers.clear();
        SecurityFixture::TearDown();
    }

    unsigned short StartServer(const std::string& identity, std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments = {"-cert", P().folder + "/" + identity + ".pem",
                                              "-key", P().folder + "/" + identity + ".key", "-rev", "-quiet"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return StartOpenSslServer(servers, arguments);
    }
    // A socket from the installed factory, connected without a name of its own.
    SecurityUtils::CTLSSocket* Connect(unsigned short port)
    {
        Utils::CBaseSocket* made = Utils::CTransportManager::Instance()->CreateSocket(Utils::eSocketTypeTLS);
        auto* socket = dynamic_cast<SecurityUtils::CTLSSocket*>(made);
        EXPECT_NE(socket, nullptr);
        if (socket == nullptr)
            return nullptr;
        sockets.push_back(socket);
        EXPECT_NE(socket->Create(), -1);
        return socket->Connect("127.0.0.1", port, false) ? socket : nullptr;
    }
    static std::string Exchange(SecurityUtils::CTLSSocket* socket, const std::string& line)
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
    static void PostAndSettle(const wchar_t* type)
    {
        RuntimeTest::CBusCollector marker({Msg::ctAPP}, L"tSettle");
        Msg::CNetworkStatusEvent event;
        event.type = type;
        CCoreMsgManager::Instance()->PutMessage(&event, 0);
        Msg::CSystemClockInitializedEvent clock;
        CCoreMsgManager::Instance()->PutMessage(&clock, 0);
        marker.WaitUntil([](const auto& messages) { return !messages.empty(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    std::vector<Utils::CBaseSocket*> sockets;
    std::vector<std::unique_ptr<OpenSslPeer>> servers;
};

} // namespace

TEST_F(SecureFactoryPeerTest, ManagersTrustAndOwnCertificateCarryTheConnection)
{
    // The server asks for a client certificate and verifies it against the root alone, so the
    // phone's issuing CA must come with it.
    const unsigned short port = StartServer("server", {"-Verify", "1", "-CAfile", P().folder + "/ca.pem",
                                                       "-verify_return_error"});
    ASSERT_NE(port, 0);
    SecurityUtils::CTLSSocket* socket = Connect(port);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->GetCheckedName(), "sip.example.test");
    EXPECT_EQ(Exchange(socket, "hello"), "olleh\n");
}

TEST_F(SecureFactoryPeerTest, ServerForAnotherNameIsRefused)
{
    const unsigned short port = StartServer("wrong");
    ASSERT_NE(port, 0);
    EXPECT_EQ(Connect(port), nullptr);
}

TEST_F(SecureFactoryPeerTest, NewTrustTakesEffectAfterTheReload)
{
    const unsigned short port = StartServer("server");
    ASSERT_NE(port, 0);
    // The trusted list now holds another CA only; the context still trusts the old one until
    // the task reports the download.
    const std::string other = P().otherCa.CertPem();
    ASSERT_EQ(add_trust_certs(other.c_str(), 1), 0);
    ASSERT_EQ(getTrustCertCount(), 1);
    SecurityUtils::CTLSSocket* before = Connect(port);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(Exchange(before, "abc"), "cba\n");
    before->Close(); // s_server serves one connection at a time

    PostAndSettle(L"trusted_done");
    EXPECT_EQ(Connect(port), nullptr);
}

TEST_F(SecureFactoryPeerTest, IdentitySettingHoldsFromTheNextConnection)
{
    const unsigned short port = StartServer("wrong");
    ASSERT_NE(port, 0);
    EXPECT_EQ(Connect(port), nullptr);

    Set(Config::eFileServerTlsIdentificationRequired, L"0");
    SecurityUtils::CTLSSocket* unchecked = Connect(port);
    ASSERT_NE(unchecked, nullptr);
    EXPECT_EQ(Exchange(unchecked, "off"), "ffo\n");
    unchecked->Close(); // s_server serves one connection at a time

    Set(Config::eFileServerTlsIdentificationRequired, L"1");
    EXPECT_EQ(Connect(port), nullptr);
}

namespace {

// A private CA that the user put into the data folder's trust file before the start: a server it
// signed is trusted from the first connection, with nothing downloaded; a server of another CA is
// still refused, and a file without a certificate trusts nothing.
class UserTrustFilePeerTest : public SecurityTest::SecurityFixture {
protected:
    void StartWith(const std::string& trustFileText)
    {
        const std::string data = home->root + "/data";
        std::filesystem::create_directories(data + "/certs");
        Config::CConfigurationManager::Instance()->SetApplicationDataPath(
            Utils::ConvertToUnicode((data + "/").c_str()));
        TlsTest::WriteFile(data + "/certs/trusted.pem", trustFileText);
        Set(Config::eSipDomain, L"sip.example.test");
        SecurityUtils::CTlsSettings settings;
        settings.trustBuiltInRoots = false;
        settings.handshakeTimeoutMs = 3000;
        manager->SetTlsSettings(settings);
        ASSERT_TRUE(manager->Initialize());
    }
    void TearDown() override
    {
        for (Utils::CBaseSocket* socket : sockets) {
            socket->Close();
            socket->DecRefCount();
        }
        servers.clear();
        SecurityFixture::TearDown();
    }
    bool Connects(const TlsTest::Identity& identity)
    {
        const std::string folder = P().folder;
        TlsTest::WriteFile(folder + "/user.pem", identity.CertPem());
        TlsTest::WriteFile(folder + "/user.key", identity.KeyPem());
        const unsigned short port = TlsTest::StartOpenSslServer(
            servers, {"-cert", folder + "/user.pem", "-key", folder + "/user.key", "-rev", "-quiet"});
        Utils::CBaseSocket* made = Utils::CTransportManager::Instance()->CreateSocket(Utils::eSocketTypeTLS);
        auto* socket = dynamic_cast<SecurityUtils::CTLSSocket*>(made);
        if (socket == nullptr)
            return false;
        sockets.push_back(socket);
        return socket->Create() != -1 && socket->Connect("127.0.0.1", port, false);
    }

    std::vector<Utils::CBaseSocket*> sockets;
    std::vector<std::unique_ptr<TlsTest::OpenSslPeer>> servers;
};

TEST_F(UserTrustFilePeerTest, ThePrivateCaOfTheTrustFileIsTrustedFromTheStart)
{
    StartWith(P().otherCa.CertPem() + "\n# a comment between certificates\n" + P().issuing.CertPem());
    EXPECT_EQ(manager->UserTrustCount(), 2);
    const TlsTest::Identity signedByPrivate =
        TlsTest::MakeIdentity("sip.example.test", "DNS:sip.example.test", &P().otherCa, false);
    EXPECT_TRUE(Connects(signedByPrivate));
    // The factory CA is not in the file.
    EXPECT_FALSE(Connects(P().server));
}

TEST_F(UserTrustFilePeerTest, AFileWithoutACertificateTrustsNothing)
{
    StartWith("not a certificate\n");
    EXPECT_EQ(manager->UserTrustCount(), 0);
    EXPECT_FALSE(Connects(TlsTest::MakeIdentity("sip.example.test", "DNS:sip.example.test", &P().otherCa, false)));
}

} // namespace
