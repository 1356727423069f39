// The security manager: start-up once, settings handed to the certificate manager, the enrolment
// list from the configuration, the wait for the enrolment outcome, and status events on the bus.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../core/LogCapture.h"
#include "../peers/tls/TlsTestSupport.h"
#include "CertFiles.h"
#include "SecurityTestSupport.h"
#include "core/net/TransportManager.h"
#include "core/security/TLSSocket.h"
#include "message/catalogue/Devices.h"
#include "scep/ScepClient.h"

using namespace SecurityTest;
using SecurityUtils::CSecurityManager;
using Clock = std::chrono::steady_clock;

namespace {

class SecurityManagerTest : public SecurityFixture {
protected:
    static void Post(const wchar_t* type)
    {
        Msg::CNetworkStatusEvent event;
        event.type = type;
        ASSERT_TRUE(CCoreMsgManager::Instance()->PutMessage(&event, 0));
    }
    // Waits until the listener has handled everything posted before (it handles in order).
    static void Drain()
    {
        RuntimeTest::CBusCollector marker({Msg::ctAPP}, L"tDrain");
        Msg::CSystemClockInitializedEvent event;
        CCoreMsgManager::Instance()->PutMessage(&event, 0);
        marker.WaitUntil([](const auto& messages) { return !messages.empty(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The manager reloads on its own thread: wait (bounded) until the context is no longer `previous`.
    static SSL_CTX* WaitForNewContext(SSL_CTX* previous)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        SSL_CTX* context = Context();
        while (context == previous && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            context = Context();
        }
        return context;
    }
    static std::vector<std::pair<std::string, std::string>> Displays(RuntimeTest::CBusCollector& bus)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& event : bus.Of<Msg::CNetworkStatusEvent>())
            if (RuntimeTest::Narrow(event.type).rfind("display_", 0) == 0)
                out.emplace_back(RuntimeTest::Narrow(event.type), RuntimeTest::Narrow(event.data));
        return out;
    }
};

} // namespace

TEST_F(SecurityManagerTest, StartsOnceWithTheFactoryTheSourceAndTheSettings)
{
    SecurityUtils::CTlsSettings settings;
    settings.passPhrase = "device secret";
    settings.minimumVersion = "1.3";
    settings.handshakeTimeoutMs = 2500;
    settings.trustBuiltInRoots = false;
    manager->SetTlsSettings(settings);
    ASSERT_TRUE(manager->Initialize());
    EXPECT_TRUE(manager->Initialize());
    EXPECT_TRUE(SecurityUtils::CSecureNetIf::HasContext());
    EXPECT_EQ(Utils::CTransportManager::Instance()->GetSocketFactory(), SecurityUtils::CSocketFactory::Instance());
    ASSERT_NE(SecurityUtils::CSecurityUtils::GetCertificateSource(), nullptr);
    EXPECT_EQ(SecurityUtils::CSecureNetIf::GetMinimumProtocol(), TLS1_3_VERSION);
    EXPECT_EQ(SecurityUtils::CSecureNetIf::GetHandshakeTimeout(), 2500);
    EXPECT_FALSE(SecurityUtils::CSecureNetIf::GetTrustBuiltInRoots());
    EXPECT_STREQ(static_cast<const char*>(SecurityUtils::CSecureNetIf::GetTlsPassPhrase()), "device secret");

    // The certificate files land in the installation's folder; the SIP domain comes from the
    // configuration.
    char path[CMT_PATH_SIZE];
    ASSERT_EQ(cmt_mkfullpath("x", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), home->root + "/app/certs/x");
    Set(Config::eSipDomain, L"sip.example.test");
    EXPECT_EQ(SecurityUtils::CSecurityUtils::GetCertificateSource()->GetSIPDomain(), "sip.example.test");
    std::string content;
    EXPECT_TRUE(SecurityUtils::CSecurityUtils::GetCertificateSource()->GetResource(
        "res://security/kelvane_root_cert.txt", content));
    EXPECT_NE(content.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_FALSE(SecurityUtils::CSecurityUtils::GetCertificateSource()->GetResource("res://none.txt", content));

    // Ended once; the core's factory is back.
    EXPECT_TRUE(manager->Terminate());
    EXPECT_TRUE(manager->Terminate());
    EXPECT_TRUE(cmt_IsStateSet(CMT_STATE_SHUTDOWN));
    EXPECT_FALSE(SecurityUtils::CSecureNetIf::HasContext());
    EXPECT_NE(Utils::CTransportManager::Instance()->GetSocketFactory(), SecurityUtils::CSocketFactory::Instance());
    EXPECT_EQ(SecurityUtils::CSecurityUtils::GetCertificateSource(), nullptr);
}

// The TLS rows of the parameter table: their defaults leave the settings as given, and configured
// values override them.
TEST_F(SecurityManagerTest, ConfiguredTlsSettingsOverrideTheGivenOnes)
{
    SecurityUtils::CTlsSettings settings;
    settings.passPhrase = "given secret";
    settings.minimumVersion = "1.3";
    settings.handshakeTimeoutMs = 2500;
    settings.trustBuiltInRoots = false;
    manager->SetTlsSettings(settings);
    Set(Config::eTlsMinimumVersion, L"1.2");
    Set(Config::eTlsHandshakeTimeout, L"4000");
    Set(Config::eTlsTrustBuiltInRoots, L"1");
    Set(Config::eTlsKeyPassPhrase, L"configured secret");
    Set(Config::eScepCaFingerprint, L"AB:CD");
    ASSERT_TRUE(manager->Initialize());
    EXPECT_EQ(SecurityUtils::CSecureNetIf::GetMinimumProtocol(), TLS1_2_VERSION);
    EXPECT_EQ(SecurityUtils::CSecureNetIf::GetHandshakeTimeout(), 4000);
    EXPECT_TRUE(SecurityUtils::CSecureNetIf::GetTrustBuiltInRoots());
    EXPECT_STREQ(static_cast<const char*>(SecurityUtils::CSecureNetIf::GetTlsPassPhrase()), "configured secret");
    EXPECT_TRUE(manager->Terminate());
}

TEST_F(SecurityManagerTest, DefaultConfigurationNeitherWaitsNorEnrols)
{
    ASSERT_TRUE(manager->Initialize());
    EXPECT_FALSE(manager->IsCertificateTaskRunning());
    // Without configured names the trusted certificates and their name list are dropped.
    char path[CMT_PATH_SIZE];
    ASSERT_EQ(cmt_mkfullpath("trustcerts.txt", path, sizeof path), 0);
    TlsTest::WriteFile(path, "old");
    ASSERT_EQ(cmt_mkfullpath("tcfname.txt", path, sizeof path), 0);
    TlsTest::WriteFile(path, "old.pem\n");
    const auto start = Clock::now();
    EXPECT_TRUE(manager->ProcessCertificates());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_FALSE(manager->IsWaitingForMyCert());
    EXPECT_EQ(cmt_GetState(), CMT_STATE_ENROLL | CMT_STATE_TRUST_DNLOAD);
    // The configuration's defaults reached the certificate manager.
    EXPECT_EQ(cmt_GetRenewAfter(), 90);
    EXPECT_EQ(cmt_GetMaxTrustCerts(), 6);
    EXPECT_FALSE(cmt_IsExistFile(path));
    ASSERT_EQ(cmt_mkfullpath("trustcerts.txt", path, sizeof path), 0);
    EXPECT_FALSE(cmt_IsExistFile(path));
    // The empty URL ends the list before anything is enrolled.
    EXPECT_EQ(cmt_get_enroll_lst_count(), 0);
}

TEST_F(SecurityManagerTest, EnrolmentListAndWhenToWait)
{
    struct Case {
        const wchar_t* wait;
        bool haveOwnCertificate;
        bool taskRuns;
        bool waits;
    };
    // An own certificate needs the certificate manager started; without the task nobody could
    // report an outcome, so nothing waits either.
    for (const Case& c : {Case{L"0", false, true, false}, Case{L"1", true, true, false}, Case{L"1", false, false, false}}) {
        cmt_SetState(CMT_STATE_HOLD);
        Set(Config::eMyCertURL, L"http://ca.example.test/scep");
        Set(Config::eMyCertWait, c.wait);
        Set(Config::eMyCertKeyLen, L"2048");
        Set(Config::eMyCertDN, L"/O=Orsavel");
        Set(Config::eMyCertCN, L"$SERIALNO");
        Set(Config::eMyCertCAIdentifier, L"caid-x");
        Set(Config::ePhoneSerialNumber, L"SN-1");
        Set(Config::eTrustCerts, L"a.pem,b.pem");
        ASSERT_TRUE(manager->Initialize());
        if (c.taskRuns) {
            ASSERT_EQ(init_certmgmt(0), 0);
        }
        if (c.haveOwnCertificate) {
            TlsTest::Identity ca = TlsTest::MakeIdentity("CA", "", nullptr, true);
            TlsTest::Identity mine = TlsTest::MakeIdentity("phone", "", &ca, false);
            std::string caText = ca.CertPem();
            char* slot[1] = {caText.data()};
            DC_CERT cas{1, slot};
            ASSERT_EQ(add_my_cert(mine.CertPem().c_str(), mine.KeyPem().c_str(), &cas, 2, "http://ca", nullptr), 0);
        }
        const auto start = Clock::now();
        EXPECT_TRUE(manager->ProcessCertificates());
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900)) << c.wait;
        ASSERT_EQ(cmt_get_enroll_lst_count(), 1);
        const EnrollListNode* node = cmt_get_el_node(0);
        EXPECT_STREQ(node->url, "http://ca.example.test/scep");
        EXPECT_EQ(node->keyLength, 2048);
        EXPECT_STREQ(node->dn, "/O=Orsavel");
        EXPECT_STREQ(node->cn, "$SERIALNO");
        EXPECT_STREQ(node->caIdentifier, "caid-x");
        EXPECT_EQ(node->type, 255);
        EXPECT_EQ(cmt_get_tc_fname_count(), 2);
        SecurityUtils::CSecurityManager::Destroy();
        shutdown_certmgmt();
        cmt_cleanup_enroll_lst(1);
        manager = SecurityUtils::CSecurityManager::Instance();
        manager->SetStartCertificateTask(false);
    }
}

// The certificate management task enrols against a CA that cannot be reached and reports the
// failure, which ends the wait.
TEST_F(SecurityManagerTest, WaitEndsWithTheEnrolmentFailure)
{
    RuntimeTest::CBusCollector bus({Msg::ctNET});
    const std::string url = "http://127.0.0.1:" + std::to_string(NetTest::ClosedPort()) + "/scep";
    Set(Config::eMyCertURL, Utils::ConvertToUnicode(url.c_str()));
    Set(Config::ePhoneSerialNumber, L"SN-1");
    manager->SetStartCertificateTask(true);
    ASSERT_TRUE(manager->Initialize());
    EXPECT_TRUE(manager->IsCertificateTaskRunning());
    SSL_CTX* before = Context();
    const auto start = Clock::now();
    EXPECT_TRUE(manager->ProcessCertificates());
    const auto waited = Clock::now() - start;
    // The outcome is shown for a second before the start-up goes on.
    EXPECT_GT(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_FALSE(manager->IsWaitingForMyCert());
    EXPECT_EQ(Context(), before); // a failure reloads nothing

    ASSERT_TRUE(bus.WaitUntil([](const auto& messages) {
        for (const auto& message : messages)
            if (auto* event = dynamic_cast<const Msg::CNetworkStatusEvent*>(message.get()))
                if (event->type == L"display_mycert_failure")
                    return true;
        return false;
    }));
    const auto shown = Displays(bus);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], std::make_pair(std::string("display_wait_mycert"), std::string("")));
    for (size_t i = 1; i < shown.size() && shown[i].first == "display_wait_mycert"; ++i)
        EXPECT_EQ(shown[i].second, std::to_string(i) + " secs");
    EXPECT_NE(std::find(shown.begin(), shown.end(),
                        std::make_pair(std::string("display_mycert_failure"), std::string(""))),
              shown.end());

    // The task ends with the manager.
    const auto stop = Clock::now();
    EXPECT_TRUE(manager->Terminate());
    EXPECT_FALSE(manager->IsCertificateTaskRunning());
    EXPECT_LT(Clock::now() - stop, std::chrono::seconds(5));
}

TEST_F(SecurityManagerTest, StatusEventsReloadTheContextAndSetTheClock)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    RuntimeTest::CBusCollector bus({Msg::ctNET});
    ASSERT_TRUE(manager->Initialize());
    ASSERT_TRUE(manager->ProcessCertificates());
    SSL_CTX* first = Context();

    // A success while no one waits: nothing shown, the context rebuilt.
    Post(L"mycert_success");
    SSL_CTX* second = WaitForNewContext(first);
    Drain();
    EXPECT_NE(second, first);
    EXPECT_TRUE(Displays(bus).empty());
    EXPECT_TRUE(sink.Contains(L"Process my certificate successful"));

    for (const wchar_t* type : {L"trusted_done", L"load_certs_done"}) {
        SSL_CTX* previous = Context();
        Post(type);
        EXPECT_NE(WaitForNewContext(previous), previous) << RuntimeTest::Narrow(type);
    }
    // Our own display texts, and unknown ones, change nothing.
    SSL_CTX* now = Context();
    Post(L"display_wait_mycert");
    Post(L"mycert_pending");
    Post(L"no such status");
    Drain();
    EXPECT_EQ(Context(), now);

    EXPECT_TRUE(cmt_IsStateSet(CMT_STATE_CLOCK_SET)); // the drain's clock events
    const int state = cmt_GetState();
    Msg::CSystemClockInitializedEvent clock;
    CCoreMsgManager::Instance()->PutMessage(&clock, 0);
    Drain();
    EXPECT_EQ(cmt_GetState(), state);
}

TEST_F(SecurityManagerTest, TeardownWhileEventsArrive)
{
    ASSERT_TRUE(manager->Initialize());
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop.load()) {
            Msg::CNetworkStatusEvent event;
            event.type = L"trusted_done";
            CCoreMsgManager::Instance()->PutMessage(&event, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(manager->Terminate());
    // No context is built again after the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(SecurityUtils::CSecureNetIf::HasContext());
    stop = true;
    poster.join();
}
