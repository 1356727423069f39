// The certificate manager's files against openssl: what the manager stores openssl reads, and an
// own certificate that openssl packs is loaded by the manager.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../../peers/tls/TlsTestSupport.h"
#include "FileSizeLimit.h"
#include "CertFiles.h"
#include "CertMgr.h"
#include "scep/ScepClient.h"

using TlsTest::Identity;
using TlsTest::MakeIdentity;

namespace {

class StorePeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = TlsTest::TempFolder();
        cmt_reset_PhoneIdentity();
        cmt_SetInstallPathReader([this] { return folder; });
        cmt_SetParameterReader([](int id, std::string& value) {
            value = "SN-4711";
            return id == 7;
        });
        ASSERT_EQ(init_certmgmt(0), 0);
    }
    void TearDown() override
    {
        shutdown_certmgmt();
        cmt_SetInstallPathReader(nullptr);
        cmt_SetParameterReader(nullptr);
        cmt_reset_PhoneIdentity();
        (void)!system(("rm -rf '" + folder + "'").c_str());
    }
    std::string Certs(const std::string& name) const { return folder + "/certs/" + name; }
    static int Run(const std::string& arguments) { return system(("openssl " + arguments + " >/dev/null 2>&1").c_str()); }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string folder;
    Identity ca = MakeIdentity("Peer CA", "", nullptr, true);
    Identity mine = MakeIdentity("phone.example.test", "", &ca, false);
};

} // namespace

TEST_F(StorePeerTest, StoredFilesAreReadByOpenssl)
{
    std::string caText = ca.CertPem();
    char* slot[1] = {caText.data()};
    DC_CERT cas{1, slot};
    const std::string cert = mine.CertPem();
    const std::string key = mine.KeyPem();
    ASSERT_EQ(add_my_cert(cert.c_str(), key.c_str(), &cas, CMT_MYCERT_SIP, "http://ca.example.test/scep", "CAID"), 0);
    const std::string p12 = Certs("SIP/mycert-01.p12");
    const std::string out = folder + "/out.pem";
    ASSERT_EQ(Run("pkcs12 -in '" + p12 + "' -passin pass:SN-4711 -nodes -out '" + out + "'"), 0);
    EXPECT_NE(Read(out).find("friendlyName: http://ca.example.test/scep,CAID"), std::string::npos);
    EXPECT_NE(Read(out).find(cert), std::string::npos);

    ASSERT_EQ(add_trust_certs(caText.c_str(), 1), 0);
    TlsTest::WriteFile(folder + "/leaf.pem", cert);
    EXPECT_EQ(Run("verify -CAfile '" + Certs("trustcerts.txt") + "' '" + folder + "/leaf.pem'"), 0);

    ASSERT_EQ(s_add_pendreq("http://ca.example.test/scep", nullptr, "CN=$SERIALNO", nullptr, 2, mine.key, 0), 0);
    EXPECT_EQ(Run("pkey -in '" + Certs("pending.txt") + "' -check -noout"), 0);

    // A replacement that cannot be written leaves the stored certificate file as it was.
    const std::string before = Read(p12);
    {
        FileSizeLimit limit(16);
        ASSERT_TRUE(limit.Set());
        EXPECT_EQ(modify_my_cert(key.c_str(), cert.c_str()), -1);
    }
    EXPECT_EQ(Read(p12), before);
}

TEST_F(StorePeerTest, OpensslPackedCertificateIsLoaded)
{
    TlsTest::WriteFile(folder + "/cert.pem", mine.CertPem());
    TlsTest::WriteFile(folder + "/key.pem", mine.KeyPem());
    TlsTest::WriteFile(folder + "/ca.pem", ca.CertPem());
    shutdown_certmgmt();
    char path[CMT_PATH_SIZE];
    ASSERT_EQ(cmt_mycert_fname(1, CMT_MYCERT_ANY, path, sizeof path), 0);
    ASSERT_EQ(Run("pkcs12 -export -in '" + folder + "/cert.pem' -inkey '" + folder + "/key.pem' -certfile '" + folder +
                  "/ca.pem' -name 'http://ca.example.test/scep' -passout pass:SN-4711 -out '" + path + "'"),
              0);
    ASSERT_EQ(init_certmgmt(0), 0);
    MyCertEntry* entry = cmt_getMyCert(CMT_MYCERT_SIP);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, CMT_MYCERT_ANY);
    EXPECT_STREQ(entry->url, "http://ca.example.test/scep");
    EXPECT_EQ(entry->caIdentifier, nullptr);
    EXPECT_EQ(X509_cmp(entry->cert, mine.cert), 0);
    EXPECT_EQ(X509_check_private_key(entry->cert, entry->privateKey), 1);
}
