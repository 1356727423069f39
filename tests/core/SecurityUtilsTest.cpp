// The TLS context's build and replacement, the device certificate fallback with its pass phrase,
// the private key's read, and the small utilities (Base64, random bytes, pass-phrase callback).

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../peers/ChildProcess.h"
#include "LogCapture.h"
#include "TempFolder.h"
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

// Runs `openssl` with the arguments (its progress dots and notes kept out of the test's output); true
// when it exits with 0.
bool RunOpenssl(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "/usr/bin/openssl");
    peertest::Process openssl;
    return openssl.Start(arguments, "/dev/null") && openssl.Wait(60000) == 0;
}

// Hands the pass phrase of `userData` (a C string).
int GivePhrase(char* buffer, int size, int, void* userData)
{
    const char* phrase = static_cast<const char*>(userData);
    const int length = static_cast<int>(std::strlen(phrase));
    if (length >= size)
        return 0;
    std::memcpy(buffer, phrase, static_cast<size_t>(length) + 1);
    return length;
}

// The public key's DER, empty for no key.
std::string PublicDer(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int length = key != nullptr ? i2d_PUBKEY(key, &der) : 0;
    std::string bytes = length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)) : "";
    OPENSSL_free(der);
    return bytes;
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

// The preparation thread decodes the texts it is given; a read of the same text, also while the
// thread still runs, waits for it and shares that certificate; any other text (also at the same
// address) is decoded as it is read.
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
    CSecureNetIf::AwaitLibrary();
}

// Every key the general read opens opens alike, the device key's form through the narrowed decoder,
// others through the general read; a wrong pass phrase opens none.
TEST(SecurityUtilsTest, PrivateKeyReadsAsTheGeneralReadDoes)
{
    TestSupport::TempFolder folder;
    ASSERT_TRUE(folder.Create("orsavel-keyread"));
    const std::string rsa = folder.Path("rsa-pkcs8.pem");
    const std::string pass = "pass:right phrase";
    ASSERT_TRUE(RunOpenssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-aes-256-cbc",
                            "-pass", pass, "-out", rsa}));
    ASSERT_TRUE(RunOpenssl({"rsa", "-in", rsa, "-passin", pass, "-traditional", "-aes256", "-passout", pass, "-out",
                            folder.Path("rsa-traditional.pem")}));
    ASSERT_TRUE(RunOpenssl({"pkey", "-in", rsa, "-passin", pass, "-out", folder.Path("rsa-plain.pem")}));
    ASSERT_TRUE(RunOpenssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-aes-256-cbc",
                            "-pass", pass, "-out", folder.Path("ec-pkcs8.pem")}));

    struct Case {
        const char* file;
        const char* phrase;
        bool reads;
        int narrowed; // 1 through the narrowed decoder, 0 through the general read, -1 either
    };
    const Case cases[] = {
        {"rsa-pkcs8.pem", "right phrase", true, 1},
        // The library's PEM decoder decrypts the traditional form itself, so either read may give it.
        {"rsa-traditional.pem", "right phrase", true, -1},
        {"rsa-plain.pem", "right phrase", true, 0},
        {"ec-pkcs8.pem", "right phrase", true, 0},
        {"rsa-pkcs8.pem", "wrong phrase", false, 0},
        {"rsa-traditional.pem", "wrong phrase", false, 0},
        {"ec-pkcs8.pem", "wrong phrase", false, 0},
    };
    const std::string rsaDer = [&] {
        BIO* bio = BIO_new_file(rsa.c_str(), "r");
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, GivePhrase, const_cast<char*>("right phrase"));
        BIO_free(bio);
        std::string der = PublicDer(key);
        EVP_PKEY_free(key);
        return der;
    }();
    ASSERT_FALSE(rsaDer.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.phrase);
        const std::string text = TestSupport::ReadAll(folder.Path(c.file));
        ASSERT_FALSE(text.empty());
        void* phrase = const_cast<char*>(c.phrase);
        BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        EVP_PKEY* general = PEM_read_bio_PrivateKey(bio, nullptr, GivePhrase, phrase);
        BIO_free(bio);
        ERR_clear_error();
        bool narrowed = c.narrowed == 0;
        EVP_PKEY* ours = ReadPrivateKey(text, GivePhrase, phrase, &narrowed);
        EXPECT_EQ(ours != nullptr, c.reads);
        if (c.narrowed >= 0) {
            EXPECT_EQ(narrowed, c.narrowed == 1);
        }
        EXPECT_EQ(PublicDer(ours), PublicDer(general));
        if (ours != nullptr) {
            // The whole key, not only its public half, and no error left from a narrowed attempt.
            EXPECT_EQ(EVP_PKEY_eq(ours, general), 1);
            EXPECT_EQ(ERR_peek_error(), 0u);
        }
        if (std::strncmp(c.file, "rsa", 3) == 0 && c.reads) {
            EXPECT_EQ(PublicDer(ours), rsaDer);
        }
        EVP_PKEY_free(general);
        EVP_PKEY_free(ours);
        ERR_clear_error();
    }
    EXPECT_EQ(ReadPrivateKey("", GivePhrase, const_cast<char*>("right phrase")), nullptr);
    EXPECT_EQ(ReadPrivateKey("-----BEGIN PRIVATE KEY-----\nnot base64\n-----END PRIVATE KEY-----\n", GivePhrase,
                             const_cast<char*>("right phrase")),
              nullptr);
    ERR_clear_error();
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
