// Own-certificate files against `openssl pkcs12`: what we write it reads (with the friendly name
// and the chain), what it writes we read; the trusted-certificate file; atomic replacement.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../peers/tls/TlsTestSupport.h"
#include "FileSizeLimit.h"
#include "CertFiles.h"
#include "digcert/DigCert.h"

using TlsTest::Identity;
using TlsTest::MakeIdentity;

namespace {

class P12PeerTest : public ::testing::Test {
protected:
    void SetUp() override { folder = TlsTest::TempFolder(); }
    void TearDown() override { (void)!system(("rm -rf '" + folder + "'").c_str()); }

    std::string Path(const std::string& name) const { return folder + "/" + name; }
    // Runs an openssl command (arguments already quoted); its exit status.
    static int Run(const std::string& arguments) { return system(("openssl " + arguments + " >/dev/null 2>&1").c_str()); }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string folder;
    Identity ca = MakeIdentity("P12 CA", "", nullptr, true);
    Identity mine = MakeIdentity("phone.example.test", "", &ca, false);
};

} // namespace

TEST_F(P12PeerTest, OursReadByOpenssl)
{
    STACK_OF(X509)* chain = sk_X509_new_null();
    sk_X509_push(chain, ca.cert);
    const std::string file = Path("mycert-01.p12");
    ASSERT_EQ(write_mycert_file(file.c_str(), "SN0123", "http://ca.example.test/scep,CAID", mine.key, mine.cert, chain),
              0);
    sk_X509_free(chain);
    struct stat info{};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(stat((file + ".tmp").c_str(), &info), 0);

    const std::string out = Path("out.pem");
    ASSERT_EQ(Run("pkcs12 -in '" + file + "' -passin pass:SN0123 -nodes -out '" + out + "'"), 0);
    const std::string text = Read(out);
    EXPECT_NE(text.find("friendlyName: http://ca.example.test/scep,CAID"), std::string::npos);
    EXPECT_NE(text.find(mine.CertPem()), std::string::npos);
    EXPECT_NE(text.find(ca.CertPem()), std::string::npos);
    EXPECT_NE(text.find("PRIVATE KEY"), std::string::npos);
    // The bags use the triple-DES password encryption.
    ASSERT_EQ(system(("openssl pkcs12 -in '" + file + "' -passin pass:SN0123 -info -noout 2>&1 | grep -q " +
                      "'pbeWithSHA1And3-KeyTripleDES-CBC'").c_str()),
              0);
    EXPECT_NE(Run("pkcs12 -in '" + file + "' -passin pass:wrong -nodes -out '" + out + "'"), 0);
}

TEST_F(P12PeerTest, OpensslsReadByUs)
{
    TlsTest::WriteFile(Path("cert.pem"), mine.CertPem());
    TlsTest::WriteFile(Path("key.pem"), mine.KeyPem());
    TlsTest::WriteFile(Path("ca.pem"), ca.CertPem());
    const std::string file = Path("theirs.p12");
    ASSERT_EQ(Run("pkcs12 -export -in '" + Path("cert.pem") + "' -inkey '" + Path("key.pem") + "' -certfile '" +
                  Path("ca.pem") + "' -name 'http://ca.example.test/scep,CAID' -passout pass:SN0123 -out '" + file +
                  "'"),
              0);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    char* name = nullptr;
    ASSERT_EQ(read_mycert_file(file.c_str(), "SN0123", &key, &cert, &chain, &name), 0);
    EXPECT_EQ(X509_cmp(cert, mine.cert), 0);
    EXPECT_EQ(X509_check_private_key(cert, key), 1);
    ASSERT_EQ(sk_X509_num(chain), 1);
    EXPECT_EQ(X509_cmp(sk_X509_value(chain, 0), ca.cert), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "http://ca.example.test/scep,CAID");
    OPENSSL_free(name);
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(chain, X509_free);

    EXPECT_EQ(read_mycert_file(file.c_str(), "wrong", &key, &cert, nullptr, nullptr), -1);
    TlsTest::WriteFile(Path("damaged.p12"), Read(file).substr(0, 100));
    EXPECT_EQ(read_mycert_file(Path("damaged.p12").c_str(), "SN0123", &key, &cert, nullptr, nullptr), -1);
    EXPECT_EQ(read_mycert_file(Path("missing.p12").c_str(), "SN0123", &key, &cert, nullptr, nullptr), -1);
}

TEST_F(P12PeerTest, TrustedFileRoundTripAndFailedWriteKeepsTheOld)
{
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, ca.cert);
    sk_X509_push(certs, mine.cert);
    const std::string file = Path("trustcerts.txt");
    ASSERT_EQ(write_trustcerts_file(file.c_str(), certs), 0);
    EXPECT_EQ(Read(file), ca.CertPem() + mine.CertPem());
    // openssl reads the same certificates from it.
    EXPECT_EQ(Run("verify -CAfile '" + file + "' '" + file + "'"), 0);
    STACK_OF(X509)* back = read_trustcerts_file(file.c_str());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(sk_X509_num(back), 2);
    EXPECT_EQ(X509_cmp(sk_X509_value(back, 1), mine.cert), 0);
    sk_X509_pop_free(back, X509_free);

    // A write that cannot finish (no room for the new file) leaves the file as it was, and nothing
    // beside it.
    const std::string before = Read(file);
    STACK_OF(X509)* one = sk_X509_new_null();
    sk_X509_push(one, ca.cert);
    {
        FileSizeLimit limit(16);
        ASSERT_TRUE(limit.Set());
        EXPECT_EQ(write_trustcerts_file(file.c_str(), one), -1);
    }
    EXPECT_EQ(Read(file), before);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        entries += entry.path().filename().string().rfind("trustcerts.txt", 0) == 0;
    EXPECT_EQ(entries, 1) << "a temporary was left beside the file";
    sk_X509_free(one);
    sk_X509_free(certs);
}
