// The adaptor over HTTPS to the scripted profile server with certificates made by openssl in the
// test: only a trusted certificate for the right host that is still valid is accepted; and the
// account's credentials checked by the server, Basic and Digest.

#include "../../http/peers/HttpPeer.h"
#include "RDXAdaptorTestSupport.h"

using namespace rdxadaptortest;

namespace {

class RDXTls : public AdaptorTest {
protected:
    // Builds a new adaptor, replacing any earlier one, and sends a single getHomeServer over
    // HTTPS. The result is either Initialize's own error or the code of that request, so a table
    // row can compare one number.
    eReturnCode HomeServerOverHttps(int port)
    {
        adaptor = std::make_unique<RDX::CRDXDataAdaptor>();
        adaptor->SetRequestTimeouts(3, 5);
        const eReturnCode init = adaptor->Initialize(account, L"127.0.0.1", port, true, 2, 1, 1, L"", L"ua", L"t",
                                                     L"m", 0);
        if (init != eRC_SUCCESS)
            return init;
        GetHomeServerRequest request;
        GetHomeServerResponse answer;
        return adaptor->SendRequest(request, &answer);
    }
};

} // namespace

TEST_F(RDXTls, OnlyATrustedValidCertificateForTheHostIsAccepted)
{
    peertest::TestPki pki;
    ASSERT_TRUE(pki.Make());
    // The test's own CA is the only root offered, so the "stranger" certificate fails for its
    // issuer alone.
    peertest::TrustOneRoot store(pki.Path("ca.pem"));
    SecurityUtils::CSecurityUtils::SetCertificateSource(&store);
    // The attempts are requests that reached the server's handler. All three refusals give 5003,
    // the code a busy or slow server gives as well, so the count of 0 is what shows the handshake
    // stopped them.
    struct Case {
        const char* name;
        const char* certificate;
        int result;
        int attempts;
    } cases[] = {
        {"trusted", "server", 0, 1},
        {"unknown CA", "stranger", 5003, 0},
        {"wrong host name", "wronghost", 5003, 0},
        {"expired", "expired", 5003, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ProfileServer tls;
        ASSERT_TRUE(tls.Start(folder.root, pki.Path(std::string(c.certificate) + ".pem"),
                              pki.Path(std::string(c.certificate) + ".key")));
        EXPECT_EQ(static_cast<int>(HomeServerOverHttps(tls.Port())), c.result);
        // A refused handshake is not retried and reaches no handler.
        EXPECT_EQ(tls.Count("getHomeServer"), c.attempts);
        // Drops the adaptor while this round's server still exists; both the server and its folder
        // go away at the end of the loop body.
        adaptor.reset();
    }
    SecurityUtils::CSecurityUtils::SetCertificateSource(nullptr);
}

TEST_F(RDXTls, AccountCredentialsCheckedByTheServer)
{
    peertest::TestPki pki;
    ASSERT_TRUE(pki.Make());
    peertest::TrustOneRoot store(pki.Path("ca.pem"));
    SecurityUtils::CSecurityUtils::SetCertificateSource(&store);
    // The account stays the same in all rows and only the server's password changes. A rejected
    // login gives 5006, unlike the 5003 of a refused certificate.
    struct Case {
        const char* name;
        const char* scheme;
        const char* password; // the server's
        int result;
    } cases[] = {
        {"basic", "basic", "secret", 0},
        {"digest", "digest", "secret", 0},
        {"wrong password", "digest", "other", 5006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ProfileServer tls;
        ASSERT_TRUE(tls.Start(folder.root, pki.Path("server.pem"), pki.Path("server.key")));
        // The values are pasted into the JSON without escaping, so a scheme or password in the
        // table must not contain quotes or backslashes.
        tls.Script(std::string(R"({"auth": {"scheme": ")") + c.scheme + R"(", "user": "alice", "password": ")" +
                   c.password + "\"}}");
        EXPECT_EQ(static_cast<int>(HomeServerOverHttps(tls.Port())), c.result);
        adaptor.reset();
    }
    SecurityUtils::CSecurityUtils::SetCertificateSource(nullptr);
}
