// The certificate and key helpers: PEM reading, chain checks, store loading, key usage, RSA keys,
// subject parsing, requests, the SCEP signer certificate and raw RSA.

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../peers/tls/TlsTestSupport.h"
#include "digcert/DigCert.h"

using TlsTest::Identity;
using TlsTest::MakeIdentity;

namespace {

std::vector<std::pair<int, std::string>>& Captured()
{
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
}

void CaptureSink(int level, const char* text) { Captured().emplace_back(level, text); }

std::string NameEntry(X509_NAME* name, int nid)
{
    char text[256] = "";
    X509_NAME_get_text_by_NID(name, nid, text, sizeof(text));
    return text;
}

struct Keys {
    Identity ca = MakeIdentity("Helper CA", "", nullptr, true);
    Identity leaf = MakeIdentity("leaf.example.test", "DNS:leaf.example.test", &ca, false);
    Identity expired = MakeIdentity("old.example.test", "", &ca, false, -86400L * 10, -86400L);
    Identity stranger = MakeIdentity("Stranger CA", "", nullptr, true);
};

Keys& K()
{
    static Keys* keys = new Keys;
    return *keys;
}

} // namespace

TEST(DigCertTest, DprintfReachesTheSinkAtEveryLevel)
{
    Captured().clear();
    Dprintf(9, "quiet %d\n", 1); // no sink, above the level: nothing (and no crash)
    EXPECT_TRUE(Captured().empty());
    setDprintfFunc(CaptureSink);
    Dprintf(9, "detail %s\n", "x");
    setDprintfFunc(nullptr);
    ASSERT_EQ(Captured().size(), 1u);
    EXPECT_EQ(Captured()[0], std::make_pair(9, std::string("detail x\n")));
}

TEST(DigCertTest, LoadCertificateTakesTheFirstOfATextAndFailsWithoutOne)
{
    const std::string two = "junk before\n" + K().leaf.CertPem() + K().ca.CertPem();
    X509* cert = nullptr;
    ASSERT_EQ(loadCert2X509(two.c_str(), static_cast<int>(two.size()), &cert), 0);
    EXPECT_EQ(X509_cmp(cert, K().leaf.cert), 0);
    X509_free(cert);
    cert = reinterpret_cast<X509*>(1);
    EXPECT_EQ(loadCert2X509("no certificate", 14, &cert), -1);
    EXPECT_EQ(cert, nullptr);
    EXPECT_EQ(loadCert2X509(nullptr, 5, &cert), -1);

    STACK_OF(X509)* chain = nullptr;
    ASSERT_EQ(loadCertChain(two.c_str(), static_cast<int>(two.size()), 0, &chain), 0);
    EXPECT_EQ(sk_X509_num(chain), 2);
    sk_X509_pop_free(chain, X509_free);
    ASSERT_EQ(loadCertChain(two.c_str(), static_cast<int>(two.size()), 1, &chain), 0);
    EXPECT_EQ(sk_X509_num(chain), 1);
    sk_X509_pop_free(chain, X509_free);

    // PEM and DER round trips give the same certificate.
    char* pem = nullptr;
    int length = 0;
    ASSERT_EQ(extractCertfromX509(K().leaf.cert, &pem, &length), 0);
    EXPECT_EQ(std::string(pem, static_cast<size_t>(length)), K().leaf.CertPem());
    OPENSSL_free(pem);
    unsigned char* der = nullptr;
    ASSERT_EQ(X509_to_DER(K().leaf.cert, &der, &length), 0);
    ASSERT_EQ(DER_to_X509(der, length, &cert), 0);
    EXPECT_EQ(X509_cmp(cert, K().leaf.cert), 0);
    X509_free(cert);
    OPENSSL_free(der);
}

namespace {

// A private key as PEM: traditional ("RSA PRIVATE KEY") or PKCS#8, encrypted under a password when
// one is given.
std::string KeyPem(EVP_PKEY* key, bool traditional, const char* password = nullptr)
{
    BIO* bio = BIO_new(BIO_s_mem());
    const EVP_CIPHER* cipher = password != nullptr ? EVP_aes_128_cbc() : nullptr;
    auto* secret = reinterpret_cast<unsigned char*>(const_cast<char*>(password));
    const int secretLength = password != nullptr ? static_cast<int>(std::strlen(password)) : 0;
    if (traditional)
        PEM_write_bio_PrivateKey_traditional(bio, key, cipher, secret, secretLength, nullptr, nullptr);
    else
        PEM_write_bio_PKCS8PrivateKey(bio, key, cipher, password, secretLength, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
}

} // namespace

TEST(DigCertTest, RsaPrivateKeyLoadedOnlyWhenItIsOne)
{
    static Identity rsa = MakeIdentity("rsa.example.test", "", nullptr, false, -3600, 86400, {1024});
    struct Case {
        const char* what;
        std::string text;
        bool loads;
    };
    const Case cases[] = {
        {"traditional, after other text", "junk before\n" + KeyPem(rsa.key, true), true},
        {"PKCS#8", KeyPem(rsa.key, false), true},
        {"an EC key", KeyPem(K().leaf.key, false), false},
        {"encrypted", KeyPem(rsa.key, false, "secret"), false},
        {"a certificate only", K().leaf.CertPem(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EVP_PKEY* key = reinterpret_cast<EVP_PKEY*>(1);
        EXPECT_EQ(loadPrivKey2RSA(c.text.c_str(), static_cast<int>(c.text.size()), &key), c.loads ? 0 : -1);
        if (c.loads) {
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(EVP_PKEY_eq(key, rsa.key), 1);
        } else {
            EXPECT_EQ(key, nullptr);
        }
        EVP_PKEY_free(key);
    }
    // No text leaves the result as it was.
    EVP_PKEY* untouched = reinterpret_cast<EVP_PKEY*>(1);
    EXPECT_EQ(loadPrivKey2RSA(nullptr, 10, &untouched), -1);
    EXPECT_EQ(loadPrivKey2RSA("x", 0, &untouched), -1);
    EXPECT_EQ(untouched, reinterpret_cast<EVP_PKEY*>(1));
}

TEST(DigCertTest, CertificateTrustedOnlyThroughTheTrustedList)
{
    STACK_OF(X509)* trusted = sk_X509_new_null();
    STACK_OF(X509)* empty = sk_X509_new_null();
    EXPECT_FALSE(isCertTrustable(K().leaf.cert, nullptr, empty, nullptr)); // an empty trusted list
    sk_X509_push(trusted, K().ca.cert);
    EXPECT_FALSE(isCertTrustable(nullptr, empty, trusted, nullptr));       // nothing to check
    EXPECT_TRUE(isCertTrustable(K().leaf.cert, nullptr, trusted, nullptr));
    EXPECT_FALSE(isCertTrustable(K().expired.cert, nullptr, trusted, nullptr));
    const VerifyCallback acceptTime = [](int ok, X509_STORE_CTX* context) {
        return X509_STORE_CTX_get_error(context) == X509_V_ERR_CERT_HAS_EXPIRED ? 1 : ok;
    };
    EXPECT_TRUE(isCertTrustable(K().expired.cert, nullptr, trusted, acceptTime));
    sk_X509_set(trusted, 0, K().stranger.cert);
    EXPECT_FALSE(isCertTrustable(K().leaf.cert, nullptr, trusted, nullptr));
    sk_X509_free(trusted);
    sk_X509_free(empty);

    EXPECT_TRUE(isTrustCertsSame(K().leaf.cert, K().leaf.cert));
    EXPECT_FALSE(isTrustCertsSame(K().leaf.cert, K().expired.cert));
    Identity sameNames = MakeIdentity("leaf.example.test", "", &K().ca, false);
    EXPECT_TRUE(isMyCertsSame(K().leaf.cert, sameNames.cert)); // subject and issuer only
    EXPECT_FALSE(isTrustCertsSame(K().leaf.cert, sameNames.cert));
}

TEST(DigCertTest, StoreRefusesTheSameCertificateTwice)
{
    X509_STORE* store = X509_STORE_new();
    const std::string once = K().ca.CertPem() + K().stranger.CertPem();
    EXPECT_EQ(loadCerts2X509Store(once.c_str(), nullptr, store), 0);
    X509_STORE_free(store);
    store = X509_STORE_new();
    const std::string twice = K().ca.CertPem() + K().ca.CertPem();
    EXPECT_EQ(loadCerts2X509Store(twice.c_str(), nullptr, store), -1);
    X509_STORE_free(store);
    EXPECT_EQ(loadCerts2X509Store(once.c_str(), nullptr, nullptr), -1);
}

TEST(DigCertTest, KeyUsageBitsInCertificateOrder)
{
    struct Case {
        const char* usage;
        unsigned bit;
        bool set;
    };
    const Case cases[] = {
        {"digitalSignature,keyEncipherment", 0, true}, {"digitalSignature,keyEncipherment", 1, false},
        {"digitalSignature,keyEncipherment", 2, true}, {"digitalSignature,keyEncipherment", 8, false},
        {"digitalSignature,decipherOnly", 0, true},    {"digitalSignature,decipherOnly", 8, true},
        {"digitalSignature,decipherOnly", 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.usage) + " bit " + std::to_string(c.bit));
        Identity id = MakeIdentity("ku", "", nullptr, false);
        TlsTest::AddExtension(id.cert, id.cert, NID_key_usage, c.usage);
        EXPECT_EQ(isV3KeyUsageOK(id.cert, c.bit) != 0, c.set);
    }
    EXPECT_EQ(isV3KeyUsageOK(K().leaf.cert, 0), 0); // no keyUsage at all
}

TEST(DigCertTest, RsaKeysOnlyInRangeAndUsableForRequests)
{
    char privateKey[2048];
    char publicKey[2048];
    EXPECT_EQ(genRSAKeys(512, privateKey, publicKey), -1);
    EXPECT_EQ(genRSAKeys(4096, privateKey, publicKey), -1);
    EXPECT_EQ(genRSAKeys(1024, nullptr, publicKey), -1);
    ASSERT_EQ(genRSAKeys(1024, privateKey, publicKey), 0);
    EXPECT_LT(std::strlen(privateKey), 2048u);
    EXPECT_NE(std::strstr(privateKey, "BEGIN RSA PRIVATE KEY"), nullptr);
    EXPECT_NE(std::strstr(publicKey, "BEGIN PUBLIC KEY"), nullptr);

    char* request = nullptr;
    ASSERT_EQ(gencsr(privateKey, "/CN=phone/O=Orsavel", "secret", EVP_sha256(), "digitalSignature",
                     "me@example.test", &request),
              0);
    X509_REQ* parsed = nullptr;
    ASSERT_EQ(loadCSR2X509_REQ(request, static_cast<int>(std::strlen(request)), &parsed), 0);
    OPENSSL_free(request);
    EXPECT_EQ(X509_REQ_verify(parsed, X509_REQ_get0_pubkey(parsed)), 1);
    EXPECT_EQ(NameEntry(X509_REQ_get_subject_name(parsed), NID_commonName), "phone");
    STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(parsed);
    bool email = false;
    for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i) {
        X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions, i);
        if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) != NID_subject_alt_name)
            continue;
        auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(extension));
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            email = email || (name->type == GEN_EMAIL &&
                              std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.rfc822Name))) ==
                                  "me@example.test");
        }
        GENERAL_NAMES_free(names);
    }
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    EXPECT_TRUE(email);

    // Transaction ID and signer certificate.
    char* fingerprint = nullptr;
    char* again = nullptr;
    ASSERT_EQ(key_fingerprint(parsed, &fingerprint), 0);
    ASSERT_EQ(key_fingerprint(parsed, &again), 0);
    EXPECT_EQ(std::strlen(fingerprint), 32u);
    EXPECT_STREQ(fingerprint, again);
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(loadPrivKey2EVP(privateKey, static_cast<int>(std::strlen(privateKey)), &key), 0);
    X509* signer = nullptr;
    ASSERT_EQ(selfSignRequest(parsed, fingerprint, key, EVP_sha256(), &signer), 0);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(signer);
    ASSERT_EQ(ASN1_STRING_length(serial), 16);
    EXPECT_EQ(std::memcmp(ASN1_STRING_get0_data(serial), fingerprint, 16), 0);
    EXPECT_EQ(X509_verify(signer, key), 1);

    // Raw RSA: what the private key encrypts, the public key recovers.
    const unsigned char data[] = "scep digest";
    unsigned char encrypted[256];
    unsigned char recovered[256];
    int encryptedLength = 0;
    int recoveredLength = 0;
    ASSERT_EQ(dc_private_encrypt(key, data, sizeof(data), encrypted, &encryptedLength), 0);
    EXPECT_EQ(encryptedLength, 128);
    ASSERT_EQ(dc_public_decrypt(key, encrypted, encryptedLength, recovered, &recoveredLength), 0);
    ASSERT_EQ(recoveredLength, static_cast<int>(sizeof(data)));
    EXPECT_EQ(std::memcmp(recovered, data, sizeof(data)), 0);
    encrypted[5] ^= 1;
    EXPECT_EQ(dc_public_decrypt(key, encrypted, encryptedLength, recovered, &recoveredLength), -1);
    EXPECT_EQ(dc_private_encrypt(K().leaf.key, data, sizeof(data), encrypted, &encryptedLength), -1); // not RSA

    X509_free(signer);
    EVP_PKEY_free(key);
    X509_REQ_free(parsed);
    OPENSSL_free(fingerprint);
    OPENSSL_free(again);
}

TEST(DigCertTest, SubjectParsing)
{
    struct Case {
        const char* text;
        bool parses;
        const char* commonName;
        const char* organisation;
    };
    const Case cases[] = {
        {"/CN=a\\/b/O=x", true, "a/b", "x"},
        {"CN=a", false, "", ""},
        {"/CN=", false, "", ""},
        {"/CN=/O=x", true, "", "x"},
        {"/XYZ=1/CN=a", true, "a", ""},
        {"/", true, "", ""},
        {"/CN=a\\", false, "", ""},
        {"/CN", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        X509_NAME* name = extractSubject(c.text, MBSTRING_ASC);
        ASSERT_EQ(name != nullptr, c.parses);
        if (name == nullptr)
            continue;
        EXPECT_EQ(NameEntry(name, NID_commonName), c.commonName);
        EXPECT_EQ(NameEntry(name, NID_organizationName), c.organisation);
        X509_NAME_free(name);
    }
}
