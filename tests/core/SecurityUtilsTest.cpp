// The TLS context's build and replacement, the device certificate fallback with its pass phrase,
// and the small utilities (Base64, random bytes, pass-phrase callback).

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "core/security/SecureNetIf.h"
#include "core/security/TLSSocket.h"

using namespace SecurityUtils;

namespace {

// A source holding only resources: the built-in device certificate and its encrypted key.
class ResourceSource : public ICertificateSource {
public:
    bool GetMyCert(EVP_PKEY**, X509**) override { return false; }
    STACK_OF(X509) * GetTrustedCerts() override { return nullptr; }
    int GetMyCertCount() override { return 0; }
    int GetTrustCertCount() override { return 0; }
    std::string GetSIPDomain() override { return ""; }
    bool GetResource(const char* url, std::string& content) override
    {
        auto found = resources.find(url);
        if (found == resources.end())
            return false;
        content = found->second;
        return true;
    }
    std::map<std::string, std::string> resources;
};

std::string Pem(int (*write)(BIO*, void*), void* object)
{
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

// A self-signed certificate of the common name over the key.
X509* SelfSigned(EVP_PKEY* key, const char* commonName)
{
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

std::string CertificatePem(X509* cert)
{
    return Pem([](BIO* b, void* x) { return PEM_write_bio_X509(b, static_cast<X509*>(x)); }, cert);
}

std::string SelfSignedPem(const char* commonName)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = SelfSigned(key, commonName);
    std::string pem = CertificatePem(cert);
    X509_free(cert);
    EVP_PKEY_free(key);
    return pem;
}

std::string CommonName(X509* cert)
{
    char text[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, text, sizeof text);
    return text;
}

// A self-signed device certificate and its key encrypted under the pass phrase.
void MakeDevice(ResourceSource& source, const char* passPhrase)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = SelfSigned(key, "device");
    source.resources["res://security/KelvaneBQDeskPhone_2_1_pem.txt"] = CertificatePem(cert);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), passPhrase, static_cast<int>(std::strlen(passPhrase)),
                                  nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    source.resources["res://security/KelvaneBQDeskPhone_2_1_key.txt"] = std::string(data, static_cast<size_t>(length));
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
}

} // namespace

TEST(SecurityUtilsTest, ContextNeedsADeviceKeyUnderTheConfiguredPassPhrase)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    ResourceSource source;
    CSecurityUtils::SetCertificateSource(&source);
    CSecureNetIf::SetStartDelay(0);
    CSecureNetIf netIf;

    EXPECT_FALSE(netIf.SslInitialize()); // no certificate at all
    EXPECT_TRUE(sink.Contains(L"No SIP key"));
    EXPECT_FALSE(CSecureNetIf::HasContext());

    MakeDevice(source, "not the default");
    EXPECT_FALSE(netIf.SslInitialize()); // the default pass phrase does not open the key
    EXPECT_TRUE(sink.Contains(L"Cannot read private key or bad password."));

    CSecureNetIf::SetTlsPassPhrase("not the default");
    ASSERT_TRUE(netIf.SslInitialize());
    SSL_CTX* first = CSecureNetIf::AcquireContext();
    ASSERT_NE(first, nullptr);
    // A later call replaces the context; a socket holding the old one keeps it alive.
    ASSERT_TRUE(netIf.SslInitialize());
    SSL_CTX* second = CSecureNetIf::AcquireContext();
    EXPECT_NE(first, second);
    EXPECT_NE(SSL_CTX_get0_certificate(first), nullptr);
    SSL_CTX_free(first);
    SSL_CTX_free(second);

    // One pointer given: only that one is filled.
    X509* cert = nullptr;
    ASSERT_EQ(CSecurityUtils::Instance()->GetMyCert(nullptr, &cert), 0);
    EXPECT_NE(cert, nullptr);
    X509_free(cert);
    EXPECT_EQ(CSecurityUtils::Instance()->GetMyCert(nullptr, nullptr), 1);

    // A context lost in a failed replacement stays lost until End.
    source.resources.clear();
    EXPECT_FALSE(netIf.SslInitialize());
    EXPECT_FALSE(CSecureNetIf::HasContext());
    EXPECT_TRUE(netIf.SslInitialize());
    EXPECT_FALSE(CSecureNetIf::HasContext());
    EXPECT_TRUE(netIf.End());

    CSecureNetIf::SetTlsPassPhrase("n/a");
    CSecurityUtils::SetCertificateSource(nullptr);
}

// The preparation thread decodes the texts it is given; a later read of the same text shares that
// certificate, any other text (also at the same address) is decoded as it is read.
TEST(SecurityUtilsTest, CertificatesDecodedAheadAreSharedByTheirText)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    const std::vector<const char*>& roots = CSecurityUtils::BuiltInRootAddresses();
    ASSERT_EQ(roots.size(), 3u);
    for (const char* address : roots)
        EXPECT_EQ(std::strncmp(address, "res://", 6), 0) << address;

    const std::string ahead = SelfSignedPem("ahead");
    const std::string other = SelfSignedPem("other");
    const std::string notDecodable = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    CSecureNetIf::PrepareLibrary({ahead, notDecodable, ""});
    CSecureNetIf::AwaitLibrary();

    ResourceSource source;
    CSecurityUtils::SetCertificateSource(&source);
    CSecurityUtils* utils = CSecurityUtils::Instance();
    source.resources[roots[0]] = ahead;
    source.resources[roots[1]] = other;
    // Two reads through the getter: whether they gave one object, and its common name.
    auto readTwice = [utils](X509* (CSecurityUtils::*get)()) {
        X509* first = (utils->*get)();
        X509* second = (utils->*get)();
        const std::pair<bool, std::string> seen{first != nullptr && first == second,
                                                second != nullptr ? CommonName(second) : ""};
        X509_free(first);
        X509_free(second);
        return seen;
    };
    const std::pair<bool, std::string> sharedAhead{true, "ahead"}, decodedOther{false, "other"};
    EXPECT_EQ(readTwice(&CSecurityUtils::GetKelvaneRootCert), sharedAhead);
    // The callers' frees leave the shared one in place.
    EXPECT_EQ(readTwice(&CSecurityUtils::GetKelvaneRootCert), sharedAhead);
    EXPECT_EQ(readTwice(&CSecurityUtils::GetSIPRootCert), decodedOther);
    // A new text at the address of one decoded ahead is its own certificate.
    source.resources[roots[0]] = other;
    EXPECT_EQ(readTwice(&CSecurityUtils::GetKelvaneRootCert), decodedOther);

    // A text that does not decode fails where it is read, as before.
    source.resources[roots[2]] = notDecodable;
    EXPECT_EQ(utils->GetZCSRootCert(), nullptr);
    EXPECT_TRUE(sink.Contains(L"Unable to read certificate from resource"));

    // The trusted store of a context holds the shared root.
    source.resources[roots[0]] = ahead;
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    ASSERT_NE(utils->GetTrustedCertChain(context), nullptr);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    int held = 0;
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        held += cert != nullptr && CommonName(cert) == "ahead" ? 1 : 0;
    }
    EXPECT_EQ(held, 1);
    SSL_CTX_free(context);
    CSecurityUtils::SetCertificateSource(nullptr);
}

TEST(SecurityUtilsTest, PassPhraseCallbackNeedsRoomForTheTerminator)
{
    CSecureNetIf::SetTlsPassPhrase("abcd");
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(PasswordCheckCallBack(buffer, 4, 0, nullptr), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(PasswordCheckCallBack(buffer, 5, 0, nullptr), 4);
    EXPECT_STREQ(buffer, "abcd");
    CSecureNetIf::SetTlsPassPhrase("n/a");
}

TEST(SecurityUtilsTest, Base64AndRandomBytes)
{
    CSecurityUtils* utils = CSecurityUtils::Instance();
    unsigned char bytes[100];
    for (int i = 0; i < 100; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    char* text = utils->DoBase64Encode(bytes, sizeof(bytes));
    ASSERT_NE(text, nullptr);
    // 136 characters: one line feed after the first 64 and after the next 64, none at the end.
    EXPECT_EQ(std::strlen(text), 136u + 2u);
    EXPECT_EQ(text[64], '\n');
    EXPECT_EQ(text[129], '\n');
    EXPECT_NE(text[std::strlen(text) - 1], '\n');
    unsigned char* back = utils->Base64Decode(reinterpret_cast<unsigned char*>(text), static_cast<int>(std::strlen(text)));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back, bytes, sizeof(bytes)), 0);
    EXPECT_EQ(back[100], 0);
    std::free(back);
    std::free(text);
    // Padding shortens the result: "A", "AB", "ABC".
    for (auto [encoded, decodedText] : {std::pair<const char*, const char*>{"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}}) {
        unsigned char* decoded = utils->Base64Decode(reinterpret_cast<const unsigned char*>(encoded), 4);
        ASSERT_NE(decoded, nullptr);
        EXPECT_STREQ(reinterpret_cast<char*>(decoded), decodedText);
        std::free(decoded);
    }
    EXPECT_EQ(utils->Base64Decode(reinterpret_cast<const unsigned char*>("@@@"), 3), nullptr);
    EXPECT_EQ(utils->DoBase64Encode(bytes, 0), nullptr);

    unsigned char buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(utils->GenRandBytes(buffer, 0), 1);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(utils->GenRandBytes(buffer, sizeof(buffer)), 0);
}

TEST(SecurityUtilsTest, FactoryAndRefusedConnects)
{
    CSocketFactory* factory = CSocketFactory::Instance();
    Utils::CBaseSocket* tls = factory->Instantiate(Utils::eSocketTypeTLS);
    ASSERT_NE(tls, nullptr);
    EXPECT_NE(dynamic_cast<CTLSSocket*>(tls), nullptr);
    EXPECT_EQ(factory->Instantiate(static_cast<Utils::etSocketType>(3)), nullptr);
    Utils::CBaseSocket* tcp = factory->Instantiate(Utils::eSocketTypeTCP);
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->GetType(), Utils::eSocketTypeTCP);

    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    auto* socket = static_cast<CTLSSocket*>(tls);
    EXPECT_FALSE(socket->Connect("127.0.0.1", 5061, false));
    EXPECT_TRUE(sink.Contains(L"Connect not create."));
    ASSERT_NE(socket->Create(), -1);
    EXPECT_FALSE(socket->Connect("127.0.0.1", 5060, false));
    EXPECT_TRUE(sink.Contains(L"Bad port 5060."));
    EXPECT_EQ(socket->GetHandle(), -1);
    // The listening side takes only TLS sockets.
    ASSERT_NE(socket->Create(), -1);
    EXPECT_EQ(socket->Listen(static_cast<Utils::CTCPSocket*>(tcp)), -1);
    EXPECT_TRUE(sink.Contains(L"Listen: Wrong socket object provided in the input argument."));
    tls->DecRefCount();
    tcp->DecRefCount();
}
