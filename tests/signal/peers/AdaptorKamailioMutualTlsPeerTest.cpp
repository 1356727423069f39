// The adaptor registering over mutual TLS with a Kamailio on 127.0.0.1 that requires and verifies
// the client's certificate against its root alone: the phone's certificate comes from an issuing
// CA, so the registration stands only when that CA's certificate goes with it.

#include <gtest/gtest.h>

#include <memory>

#include "../../peers/tls/TlsTestSupport.h"
#include "AdaptorPeerSupport.h"
#include "core/security/SecureNetIf.h"

namespace {

using namespace adaptorpeer;
using TlsTest::Identity;
using TlsTest::MakeIdentity;

struct MutualPki {
    Identity root = MakeIdentity("Mutual Test Root CA", "", nullptr, true);
    Identity issuing = MakeIdentity("Mutual Test Issuing CA", "", &root, true);
    Identity server = MakeIdentity("adaptor-test-server", "IP:127.0.0.1", &root, false);
    Identity phone = MakeIdentity("adaptor-test-phone", "DNS:phone.example.test", &issuing, false);
};

class AdaptorKamailioMutualTlsPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Kamailio::Installed())
            GTEST_SKIP() << "kamailio is not installed";
        StartTransport(&facade);
    }
    void TearDown() override
    {
        EndAdaptor(adaptor);
        Utils::CAsyncConnector::SetEventSink(nullptr);
        netIf.End();
        SecurityUtils::CSecurityUtils::SetCertificateSource(nullptr);
    }

    // Kamailio trusting the root alone and requiring a client certificate; our side trusting the
    // root, with the phone's certificate and the given stored CA certificates.
    void Start(std::vector<const Identity*> authorities)
    {
        TlsTest::WriteFile(kamailio.dir + "/server.pem", pki.server.CertPem());
        TlsTest::WriteFile(kamailio.dir + "/server.key", pki.server.KeyPem());
        TlsTest::WriteFile(kamailio.dir + "/root.pem", pki.root.CertPem());
        kamailio.tlsClientChecks =
            "verify_certificate = yes\nrequire_certificate = yes\nca_list = " + kamailio.dir + "/root.pem\n";
        ASSERT_TRUE(kamailio.Start({{"alice", "secret"}}, true)) << kamailio.Log();
        source.m_pMine = &pki.phone;
        source.m_Authorities = std::move(authorities);
        source.m_Trusted = {&pki.root};
        SecurityUtils::CSecurityUtils::SetCertificateSource(&source);
        SecurityUtils::CSecureNetIf::SetStartDelay(0);
        SecurityUtils::CSecureNetIf::SetTrustBuiltInRoots(false);
        SecurityUtils::CSecureNetIf::SetHandshakeTimeout(3000);
        ASSERT_TRUE(netIf.SslInitialize());
        ConfigureAlice(facade.config, 2, kamailio.tlsPort);
        facade.config.m_nSipPort = 0;
        facade.config.m_nSecureSipPort = 0;
    }

    // The response code to a REGISTER over the TLS connection; 0 when none arrives.
    int RegisterOverTls()
    {
        adaptor = std::make_unique<CNQSIPAdaptor>(&facade, &facade, 0);
        if (adaptor->Initialize(-1) != 0)
            return 0;
        const int discovered = adaptor->Discover();
        if (discovered == 2) {
            Msg::CSocketConnectionEvent outcome;
            if (!facade.WaitForConnection(outcome))
                return 0;
            adaptor->OnMessageReceived(&outcome);
        }
        if (!adaptor->IsLineManagerInitialized())
            return 0;
        adaptor->Activate();
        const size_t mark = facade.EventCount();
        if (adaptor->StartRegistration() != eSignalResultRegistrationInProgress)
            return 0;
        const int index = facade.WaitFor(Msg::CSignalRegisterResponseEvent::kMessageType, mark);
        return index < 0 ? 0 : facade.EventAt(static_cast<size_t>(index)).code;
    }

    MutualPki pki;
    Facade facade;
    Kamailio kamailio;
    TlsTest::TestSource source;
    SecurityUtils::CSecureNetIf netIf;
    std::unique_ptr<CNQSIPAdaptor> adaptor;
};

TEST_F(AdaptorKamailioMutualTlsPeerTest, RegistersWithTheIssuingCaSentAlong)
{
    Start({&pki.issuing, &pki.root});
    EXPECT_EQ(RegisterOverTls(), 200) << kamailio.Log();
    EXPECT_EQ(kamailio.Log().find("certificate verify failed"), std::string::npos);
}

TEST_F(AdaptorKamailioMutualTlsPeerTest, CertificateAloneIsRefused)
{
    Start({});
    EXPECT_NE(RegisterOverTls(), 200);
    EXPECT_NE(kamailio.Log().find("certificate verify failed"), std::string::npos) << kamailio.Log();
}

} // namespace
