// The certificate manager's lists and their files in a temporary installation folder: lookups by
// type, limits, duplicates, what is stored is loaded back, and files never lost on a failed change.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../peers/tls/TlsTestSupport.h"
#include "CertFiles.h"
#include "CertMgr.h"
#include "scep/ScepClient.h"
#include "digcert/DigCert.h"

using TlsTest::Identity;
using TlsTest::MakeIdentity;

namespace {

// Members are initialised in the order they are declared, and `mine` and `other` take the address
// of `ca`, so `ca` has to stay above them. Both leaf certificates come from the Store CA; `ca2`
// signs neither, which makes it the CA that must fail to vouch for them.
struct Material {
    Identity ca = MakeIdentity("Store CA", "", nullptr, true);
    Identity ca2 = MakeIdentity("Second CA", "", nullptr, true);
    Identity mine = MakeIdentity("phone.example.test", "", &ca, false);
    Identity other = MakeIdentity("other.example.test", "", &ca, false);
};

// The identities are built once, on first use, and shared by the tests. The object is never
// deleted, so the raw `cert` and `key` pointers taken from it stay valid for the whole run. Tests
// only borrow them and must not free or change them; one that needs a different certificate
// duplicates it first.
Material& M()
{
    static Material* material = new Material;
    return *material;
}

// A missing file reads as an empty string, so comparing the result with a non-empty text also
// proves that the file exists.
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

// Returns 0 for a missing file, so a check against 0600 or 0700 fails when nothing is there. The
// mask drops the file type bits: a regular file with 0100600 gives 0600.
unsigned Mode(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// One CA list of PEM texts, as the enrolment client hands it over.
struct CaList {
    std::string text;
    char* slot[1];
    // `list` points at `slot`, and `slot[0]` points into the buffer of `text`, so everything lives
    // inside this one object. It has to outlive the call that reads the list, and a copy would
    // still point into the object it was copied from.
    DC_CERT list{1, slot};
    explicit CaList(const Identity& ca) : text(ca.CertPem()) { slot[0] = text.data(); }
};

class CertMgrTest : public ::testing::Test {
protected:
    // The identity is reset before the readers are installed, because a serial number is kept once
    // it has been read and would otherwise carry over from an earlier test. Both lambdas read the
    // fixture's fields at the time of the call, so a test can change `serial` while it runs.
    void SetUp() override
    {
        folder = TlsTest::TempFolder();
        serial = "SN0123";
        cmt_reset_PhoneIdentity();
        cmt_SetInstallPathReader([this] { return folder; });
        cmt_SetParameterReader([this](int id, std::string& value) {
            // Only parameter 7, the serial number, is answered. The MAC address is therefore
            // unavailable in these tests, and cmt_get_PhoneMAC() is expected to return null.
            if (id != 7)
                return false;
            value = serial;
            return true;
        });
    }
    // The manager is shut down while its folder and readers still exist. The readers capture the
    // fixture, which is destroyed after this method, so they have to be cleared here. The
    // certificate limit outlives a test and goes back to 20; the renewal percentage is not touched
    // here, so a test that changes it sets it again itself.
    void TearDown() override
    {
        shutdown_certmgmt();
        cmt_SetMaxTrustCerts(20);
        cmt_SetInstallPathReader(nullptr);
        cmt_SetParameterReader(nullptr);
        cmt_reset_PhoneIdentity();
        (void)!system(("rm -rf '" + folder + "'").c_str());
    }
    std::string Certs(const std::string& name) const { return folder + "/certs/" + name; }
    // Adds an identity through the PEM interface, with the Store CA as its only CA certificate and
    // a fixed URL, so the tests know what a reloaded entry must contain. The result of
    // add_my_cert() is passed on unchanged, since some tests expect the -1.
    int AddMine(const Identity& id, int type, const char* caId = "CAID")
    {
        CaList cas(M().ca);
        const std::string cert = id.CertPem();
        const std::string key = id.KeyPem();
        return add_my_cert(cert.c_str(), key.c_str(), &cas.list, type, "http://ca.example.test/scep", caId);
    }

    std::string folder;
    std::string serial;
};

} // namespace

// init_certmgmt() is deliberately not called, so none of the lists exist. Counts then answer 0,
// lookups null or -1, and storing or adding -1.
TEST_F(CertMgrTest, WithoutListsEveryAnswerIsEmptyAndCleanupStillDeletesTheSharedFiles)
{
    EXPECT_EQ(getMyCertCount(), 0);
    EXPECT_EQ(getTrustCertCount(), 0);
    EXPECT_EQ(getPendReqCount(), 0);
    EXPECT_EQ(cmt_get_trustcerts_list(1), nullptr);
    EXPECT_EQ(cmt_getMyCert(2), nullptr);
    EXPECT_EQ(findMyCert(0, nullptr, nullptr, nullptr, nullptr, 2, nullptr), -1);
    EXPECT_EQ(store_mycerts(), -1);
    EXPECT_EQ(lstAdd_trustcert(M().ca.cert), -1);

    X509_STORE* store = X509_STORE_new();
    const std::string pem = M().ca2.CertPem();
    // With PEM text given, the certificates come from that text and not from the list, so this
    // works before initialisation. A null text, used in later tests, takes the trusted list
    // instead.
    ASSERT_EQ(cmt_loadTrustCerts2X509Store(store, pem.c_str(), 1), 0);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 1);
    X509_STORE_free(store);

    // The shared files go whether or not a list exists; an own-certificate file only with its list.
    char path[CMT_PATH_SIZE];
    ASSERT_EQ(cmt_mycert_fname(1, CMT_MYCERT_SIP, path, sizeof path), 0);
    for (const std::string& file : {Certs("trustcerts.txt"), Certs("tcfname.txt"), Certs("pending.txt"), std::string(path)})
        TlsTest::WriteFile(file, "x\n");
    cleanup_all_certs();
    EXPECT_FALSE(Exists(Certs("trustcerts.txt")));
    EXPECT_FALSE(Exists(Certs("tcfname.txt")));
    EXPECT_FALSE(Exists(Certs("pending.txt")));
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(Mode(folder + "/certs"), 0700u);
}

// Repeating init_certmgmt() with the same argument is harmless, while a different argument is
// refused as long as the lists exist. After shutdown_certmgmt() the other argument is accepted.
TEST_F(CertMgrTest, LifecycleAndLimits)
{
    ASSERT_EQ(init_certmgmt(0), 0);
    EXPECT_EQ(init_certmgmt(0), 0);  // already initialised
    EXPECT_EQ(init_certmgmt(1), -1); // the lists exist
    EXPECT_EQ(cmt_IsInitialized(), 1);

    // The limit accepts 1 to 20. `before` is read again in each round, so a refused value must
    // leave the current one standing: 21 answers -1 and the getter still returns what it returned
    // before. The last row leaves the limit at 20.
    for (const auto& [value, accepted] : {std::pair{0, false}, {21, false}, {-1, false}, {1, true}, {20, true}}) {
        const int before = cmt_GetMaxTrustCerts();
        EXPECT_EQ(cmt_SetMaxTrustCerts(value), accepted ? 0 : -1) << value;
        EXPECT_EQ(cmt_GetMaxTrustCerts(), accepted ? value : before) << value;
    }
    // Same pattern for the renewal percentage, which accepts 1 to 99. Both 0 and 100 are refused.
    for (const auto& [value, accepted] : {std::pair{0, false}, {100, false}, {1, true}, {99, true}}) {
        const int before = cmt_GetRenewAfter();
        EXPECT_EQ(cmt_SetRenewAfter(value), accepted ? 0 : -1) << value;
        EXPECT_EQ(cmt_GetRenewAfter(), accepted ? value : before) << value;
    }
    cmt_SetRenewAfter(90);

    EXPECT_EQ(cmt_verify_cb(0, nullptr), 0);
    EXPECT_EQ(cmt_verify_cb(1, nullptr), 1);
    EXPECT_STREQ(cmt_get_mycert_type_str(2), "SIP");
    // An unknown number gives a null name, while an unknown name gives type 0. Names are matched
    // without regard to case, as "sip" below shows.
    EXPECT_EQ(cmt_get_mycert_type_str(3), nullptr);
    EXPECT_EQ(cmt_get_mycert_type("8021x"), 4);
    EXPECT_EQ(cmt_get_mycert_type("sip"), 2);
    EXPECT_EQ(cmt_get_mycert_type("none"), 0);

    shutdown_certmgmt();
    EXPECT_EQ(cmt_IsInitialized(), 0);
    EXPECT_FALSE(cmt_HasMyCertList());
    EXPECT_EQ(init_certmgmt(1), 0);
}

// The fallback goes one way only. A certificate stored as any type (255) answers a request for SIP
// (2), but one stored as SIP does not answer a request for 255, and one of type 1 does not answer
// a request for 2.
TEST_F(CertMgrTest, OwnCertificateByTypeFallsBackToAny)
{
    struct Case {
        int stored;
        int asked;
        bool found;
    };
    for (const Case& c : {Case{255, 2, true}, Case{2, 255, false}, Case{2, 2, true}, Case{1, 2, false}}) {
        ASSERT_EQ(init_certmgmt(0), 0);
        ASSERT_EQ(AddMine(M().mine, c.stored), 0);
        MyCertEntry* entry = cmt_getMyCert(c.asked);
        EXPECT_EQ(entry != nullptr, c.found) << c.stored << " " << c.asked;
        if (entry != nullptr) {
            EXPECT_EQ(X509_cmp(entry->cert, M().mine.cert), 0);
        }
        // All cases share one folder, and init_certmgmt() loads what is stored there. The entry is
        // removed before shutdown because a single own certificate already fills the list, and a
        // left-over one would make the next AddMine() fail.
        del_my_cert_ptr(lst_nth_mycert(0));
        shutdown_certmgmt();
    }
}

TEST_F(CertMgrTest, OwnCertificateIsStoredPerTypeAndLoadedBack)
{
    ASSERT_EQ(init_certmgmt(0), 0);
    ASSERT_EQ(AddMine(M().mine, CMT_MYCERT_SIP), 0);
    const std::string sipFile = Certs("SIP/mycert-01.p12");
    ASSERT_TRUE(Exists(sipFile));
    EXPECT_EQ(Mode(sipFile), 0600u);
    EXPECT_EQ(Mode(Certs("SIP")), 0700u);
    EXPECT_EQ(getMyCertCount(), 1);
    EXPECT_EQ(isMyCertFull(), 1);

    // A second certificate cannot be stored: it is taken out again and the file keeps the first.
    const std::string before = Read(sipFile);
    EXPECT_EQ(AddMine(M().other, CMT_MYCERT_SIP), -1);
    EXPECT_EQ(getMyCertCount(), 1);
    EXPECT_EQ(X509_cmp(lst_nth_mycert(0)->cert, M().mine.cert), 0);
    EXPECT_TRUE(Exists(sipFile));

    // Shutting down and starting again forces the entry to be read from the file, so the checks
    // below test the stored content and not memory. The serial number is the file's password and
    // has to be the same on both sides of the restart.
    shutdown_certmgmt();
    ASSERT_EQ(init_certmgmt(0), 0);
    ASSERT_EQ(getMyCertCount(), 1);
    MyCertEntry* entry = cmt_getMyCert(CMT_MYCERT_SIP);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->url, "http://ca.example.test/scep");
    EXPECT_STREQ(entry->caIdentifier, "CAID");
    EXPECT_EQ(X509_cmp(entry->cert, M().mine.cert), 0);
    EXPECT_EQ(EVP_PKEY_eq(entry->privateKey, M().mine.key), 1);
    ASSERT_NE(entry->caCerts, nullptr);
    ASSERT_EQ(sk_X509_num(entry->caCerts), 1);
    EXPECT_EQ(X509_cmp(sk_X509_value(entry->caCerts, 0), M().ca.cert), 0);

    // Found by subject, issuer, key; a key of no own certificate changes nothing.
    const std::string subject = "/O=Orsavel Test/CN=phone.example.test";
    // findMyCert() returns the index of the match, or -1. Its first argument is the index to start
    // from, so starting at 1 misses the only entry, at 0. Names match without regard to case, type
    // 0 sets no condition on the type, and a call with no condition at all finds nothing instead
    // of the first entry.
    EXPECT_EQ(findMyCert(0, nullptr, nullptr, "/o=orsavel test/cn=PHONE.example.test", nullptr, 0, nullptr), 0);
    EXPECT_EQ(findMyCert(0, nullptr, nullptr, nullptr, "/O=Orsavel Test/CN=Store CA", 2, nullptr), 0);
    EXPECT_EQ(findMyCert(0, M().mine.key, nullptr, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(findMyCert(0, M().other.key, nullptr, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(findMyCert(1, nullptr, nullptr, subject.c_str(), nullptr, 0, nullptr), -1);
    EXPECT_EQ(findMyCert(0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -1);
    const std::string otherKey = M().other.KeyPem();
    const std::string otherCert = M().other.CertPem();
    EXPECT_EQ(modify_my_cert(otherKey.c_str(), otherCert.c_str()), -1);
    // A certificate for another key is refused for this key.
    const std::string key = M().mine.KeyPem();
    EXPECT_EQ(modify_my_cert(key.c_str(), otherCert.c_str()), -1);
    EXPECT_EQ(X509_cmp(cmt_getMyCert(2)->cert, M().mine.cert), 0);

    // The key's certificate replaced in memory and in the file.
    Identity renewed;
    // The duplicate keeps the subject and public key, so it still fits the stored private key,
    // while the new serial number makes X509_cmp() see a different certificate. The serial number
    // is set before signing because the signature covers it.
    renewed.cert = X509_dup(M().mine.cert);
    ASN1_INTEGER_set(X509_get_serialNumber(renewed.cert), 4242);
    ASSERT_GT(X509_sign(renewed.cert, M().ca.key, EVP_sha256()), 0);
    const std::string cert = renewed.CertPem();
    ASSERT_EQ(modify_my_cert(key.c_str(), cert.c_str()), 0);
    EXPECT_NE(Read(sipFile), before);
    shutdown_certmgmt();
    ASSERT_EQ(init_certmgmt(0), 0);
    // Replacing the certificate keeps the rest of the entry: the CA identifier given when it was
    // first added is still there after the reload.
    EXPECT_EQ(X509_cmp(cmt_getMyCert(2)->cert, renewed.cert), 0);
    EXPECT_STREQ(cmt_getMyCert(2)->caIdentifier, "CAID");

    // Deleting it deletes its file.
    EXPECT_EQ(del_my_cert(nullptr, nullptr, subject.c_str(), nullptr, 0), 0);
    EXPECT_EQ(getMyCertCount(), 0);
    EXPECT_FALSE(Exists(sipFile));
    EXPECT_EQ(del_my_cert(nullptr, nullptr, nullptr, nullptr, 2), -1);
}

TEST_F(CertMgrTest, AnyTypeLivesInTheFolderAndAnEmptyCaIdentifierIsNotWritten)
{
    ASSERT_EQ(init_certmgmt(0), 0);
    ASSERT_EQ(AddMine(M().mine, CMT_MYCERT_ANY, ""), 0);
    EXPECT_TRUE(Exists(Certs("mycert-01.p12")));
    // The serial number is the file's password; a wrong one cannot open it.
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    char* name = nullptr;
    // The last argument receives the name stored with the certificate. On success the caller owns
    // the key, the certificate and the name, and frees them as below. The name here is the bare
    // URL, since the empty CA identifier adds nothing to it.
    EXPECT_EQ(read_mycert_file(Certs("mycert-01.p12").c_str(), "wrong", &key, &cert, nullptr, &name), -1);
    ASSERT_EQ(read_mycert_file(Certs("mycert-01.p12").c_str(), "SN0123", &key, &cert, nullptr, &name), 0);
    EXPECT_STREQ(name, "http://ca.example.test/scep");
    EVP_PKEY_free(key);
    X509_free(cert);
    OPENSSL_free(name);

    // Stored again under another type: the old type's file goes.
    ASSERT_EQ(lstModify_mycert(lst_nth_mycert(0), nullptr, nullptr, nullptr, CMT_MYCERT_IKE, nullptr), 0);
    // lstModify_mycert() changes the entry in memory; this call brings the files into line with
    // it. It writes the file in the folder of the new type and removes the one of the old type,
    // which would otherwise be loaded as a second certificate.
    ASSERT_EQ(store_mycerts(), 0);
    EXPECT_FALSE(Exists(Certs("mycert-01.p12")));
    EXPECT_TRUE(Exists(Certs("IKE/mycert-01.p12")));

    // A damaged file is skipped on loading; the manager still starts.
    shutdown_certmgmt();
    TlsTest::WriteFile(Certs("IKE/mycert-01.p12"), "not a PKCS#12 file");
    ASSERT_EQ(init_certmgmt(0), 0);
    EXPECT_EQ(getMyCertCount(), 0);
}

// Each add_my_cert() call spoils one argument and keeps the others usable, so each refusal has a
// single cause. The count is checked after all of them, which shows that no refused call left an
// entry behind.
TEST_F(CertMgrTest, MissingArgumentsChangeNothing)
{
    ASSERT_EQ(init_certmgmt(0), 0);
    CaList cas(M().ca);
    const std::string cert = M().mine.CertPem();
    const std::string key = M().mine.KeyPem();
    EXPECT_EQ(add_my_cert(nullptr, key.c_str(), &cas.list, 2, "u", nullptr), -1);
    EXPECT_EQ(add_my_cert(cert.c_str(), nullptr, &cas.list, 2, "u", nullptr), -1);
    EXPECT_EQ(add_my_cert(cert.c_str(), key.c_str(), nullptr, 2, "u", nullptr), -1);
    EXPECT_EQ(add_my_cert(cert.c_str(), key.c_str(), &cas.list, 2, nullptr, nullptr), -1);
    EXPECT_EQ(add_my_cert("junk", key.c_str(), &cas.list, 2, "u", nullptr), -1);
    std::string junk = "junk";
    char* bad[1] = {junk.data()};
    DC_CERT badList{1, bad};
    // One unreadable CA certificate is enough to refuse the whole addition, even though the own
    // certificate and its key are good.
    EXPECT_EQ(add_my_cert(cert.c_str(), key.c_str(), &badList, 2, "u", nullptr), -1);
    EXPECT_EQ(getMyCertCount(), 0);
    EXPECT_EQ(lstModify_mycert(nullptr, nullptr, nullptr, nullptr, 2, nullptr), -1);
    EXPECT_EQ(del_my_cert_ptr(nullptr), -1);
    EXPECT_EQ(lst_nth_mycert(-1), nullptr);
    EXPECT_EQ(lst_nth_mycert(0), nullptr);
}

TEST_F(CertMgrTest, TrustedCertificatesAreInstalledWholeAndLoadedBack)
{
    ASSERT_EQ(init_certmgmt(0), 0);
    // An existing but empty list answers null.
    EXPECT_EQ(cmt_get_trustcerts_list(0), nullptr);
    EXPECT_EQ(cmt_get_trustcerts_list(1), nullptr);

    // Three certificates go in but only two are distinct. The repeated one is dropped without an
    // error, and the file holds the two in the order in which they first appeared.
    const std::string twice = M().ca.CertPem() + M().ca.CertPem() + M().ca2.CertPem();
    ASSERT_EQ(add_trust_certs(twice.c_str(), 1), 0);
    EXPECT_EQ(getTrustCertCount(), 2);
    const std::string file = Read(Certs("trustcerts.txt"));
    EXPECT_EQ(file, M().ca.CertPem() + M().ca2.CertPem());

    // More than the limit: refused whole, list and file unchanged.
    ASSERT_EQ(cmt_SetMaxTrustCerts(1), 0);
    // Lowering the limit to 1 does not remove anything: the two certificates stay in the list,
    // which now counts as full.
    EXPECT_EQ(isTrustCertFull(), 1);
    const std::string three = M().ca.CertPem() + M().ca2.CertPem() + M().mine.CertPem();
    EXPECT_EQ(add_trust_certs(three.c_str(), 1), -1);
    lstCleanup_tmp_trustcert(0);
    EXPECT_EQ(getTrustCertCount(), 2);
    EXPECT_EQ(Read(Certs("trustcerts.txt")), file);
    // The limit is raised again before the next call, so that its refusal comes from a text
    // without certificates and not from a full list.
    ASSERT_EQ(cmt_SetMaxTrustCerts(20), 0);
    EXPECT_EQ(add_trust_certs("no certificates here", 1), -1);

    // The copy shares the certificates; the store receives both.
    STACK_OF(X509)* copy = cmt_get_trustcerts_list(1);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, cmt_get_trustcerts_list(0));
    EXPECT_EQ(sk_X509_value(copy, 0), lst_nth_trustcert(0));
    sk_X509_free(copy);
    X509_STORE* store = X509_STORE_new();
    ASSERT_EQ(cmt_loadTrustCerts2X509Store(store, nullptr, 1), 0);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 2);
    X509_STORE_free(store);

    // Chains are judged against the list.
    STACK_OF(X509)* chain = sk_X509_new_null();
    sk_X509_push(chain, M().mine.cert);
    // The chain holds only the leaf certificate. With a null third argument it is judged against
    // the installed list, which contains its issuer. A stack given there takes the place of the
    // list: with only the Second CA in it, the same chain is refused.
    EXPECT_EQ(cmt_isCertTrustable(chain, nullptr, nullptr), 1);
    STACK_OF(X509)* onlySecond = sk_X509_new_null();
    sk_X509_push(onlySecond, M().ca2.cert);
    EXPECT_EQ(cmt_isCertTrustable(chain, nullptr, onlySecond), 0);
    EXPECT_EQ(cmt_isCertTrustable(nullptr, nullptr, nullptr), 0);
    sk_X509_free(onlySecond);

    shutdown_certmgmt();
    ASSERT_EQ(init_certmgmt(0), 0);
    ASSERT_EQ(getTrustCertCount(), 2);
    EXPECT_EQ(X509_cmp(lst_nth_trustcert(0), M().ca.cert), 0);
    // The chain was kept across the restart so that it can be judged once more, this time against
    // the certificates loaded from the file.
    EXPECT_EQ(cmt_isCertTrustable(chain, nullptr, nullptr), 1);
    sk_X509_free(chain);

    // Deleting by name rewrites the file; deleting the last one leaves the file as it was.
    EXPECT_EQ(del_trust_cert(nullptr, nullptr), -1);
    EXPECT_EQ(findTrustCert(0, nullptr, "/O=Orsavel Test/CN=SECOND CA", nullptr, nullptr), 1);
    EXPECT_EQ(del_trust_cert(nullptr, "/O=Orsavel Test/CN=Second CA"), 0);
    EXPECT_EQ(Read(Certs("trustcerts.txt")), M().ca.CertPem());
    EXPECT_EQ(del_trust_cert("/O=Orsavel Test/CN=Store CA", nullptr), 0);
    EXPECT_EQ(getTrustCertCount(), 0);
    // The list is empty now, but the file still holds the Store CA. A restart at this point would
    // bring it back, so removing the trusted certificates for good takes cleanup_trust_certs(),
    // which deletes the file.
    EXPECT_EQ(Read(Certs("trustcerts.txt")), M().ca.CertPem());

    cleanup_trust_certs();
    EXPECT_FALSE(Exists(Certs("trustcerts.txt")));
}

// The second argument of add_trust_certs() decides when certificates take effect: 1 installs and
// stores them in the same call, 0 only stages them. Staged ones are neither counted nor written
// until finalize_trustcerts() moves them into the list, and store_trustcerts() then writes the
// file. Texts from several calls add up in call order.
TEST_F(CertMgrTest, StagedCertificatesWaitForTheFinalStep)
{
    ASSERT_EQ(init_certmgmt(0), 0);
    const std::string first = M().ca.CertPem();
    const std::string second = M().ca2.CertPem();
    ASSERT_EQ(add_trust_certs(first.c_str(), 0), 0);
    ASSERT_EQ(add_trust_certs(second.c_str(), 0), 0);
    EXPECT_EQ(getTrustCertCount(), 0);
    EXPECT_FALSE(Exists(Certs("trustcerts.txt")));
    ASSERT_EQ(finalize_trustcerts(), 0);
    EXPECT_EQ(getTrustCertCount(), 2);
    ASSERT_EQ(store_trustcerts(), 0);
    EXPECT_EQ(Read(Certs("trustcerts.txt")), first + second);
}

TEST_F(CertMgrTest, PendingRequestsRoundTripAndLimits)
{
    ASSERT_EQ(init_certmgmt(0), 0);
    ASSERT_EQ(s_add_pendreq("http://ca.example.test/scep", "proxy.example.test:3128", "CN=$SERIALNO", "CAID", 2,
                            M().mine.key, 1),
              0);
    // The same request again is accepted without a second entry.
    EXPECT_EQ(s_add_pendreq("HTTP://ca.example.test/scep", nullptr, "cn=$serialno", nullptr, 2, M().mine.key, 0), 0);
    // The repeated request matched on URL and subject without regard to case, together with type
    // and key. Its missing proxy and CA identifier and its other renew flag did not make it a new
    // request, and they did not overwrite the first one either: the values reloaded below are the
    // original ones.
    EXPECT_EQ(getPendReqCount(), 1);
    const std::string otherKey = M().other.KeyPem();
    ASSERT_EQ(add_pendreq("http://ca2.example.test/scep", nullptr, "CN=second", nullptr, 255, otherKey.c_str(), 0), 0);
    // Two requests are the limit, so a third with a new URL, subject and key is refused and the
    // count stays at 2.
    EXPECT_EQ(s_add_pendreq("http://ca3.example.test/scep", nullptr, "CN=third", nullptr, 2, M().ca.key, 0), -1);
    EXPECT_EQ(getPendReqCount(), 2);
    EXPECT_EQ(Mode(Certs("pending.txt")), 0600u);

    // Only the request list is taken down and reloaded here, without restarting the manager. After
    // an argument of 1 the list is set up again with lstInit_pendreq() before loading; the next
    // test passes 0 and loads straight away.
    lstCleanup_pendreq(1);
    ASSERT_EQ(lstInit_pendreq(), 0);
    ASSERT_EQ(retrieve_pendreqs(), 0);
    ASSERT_EQ(getPendReqCount(), 2);
    const PendReqEntry* first = lst_nth_pendreq(0);
    EXPECT_STREQ(first->url, "http://ca.example.test/scep");
    EXPECT_STREQ(first->proxy, "proxy.example.test:3128");
    EXPECT_STREQ(first->subject, "CN=$SERIALNO");
    EXPECT_STREQ(first->caIdentifier, "CAID");
    EXPECT_EQ(first->type, 2);
    EXPECT_EQ(first->renew, 1);
    EXPECT_EQ(EVP_PKEY_eq(first->privateKey, M().mine.key), 1);
    const PendReqEntry* second = lst_nth_pendreq(1);
    // Optional values that were not given come back as null, not as empty strings.
    EXPECT_EQ(second->proxy, nullptr);
    EXPECT_EQ(second->caIdentifier, nullptr);
    EXPECT_EQ(second->type, 255);

    EXPECT_EQ(findPendReq(0, nullptr, nullptr, 0, nullptr, nullptr), -1);
    EXPECT_EQ(findPendReq(0, nullptr, nullptr, 0, M().other.key, nullptr), 1);
    // del_pendreq() takes the key as PEM text and s_del_pendreq() as a key object. Deleting the
    // last request also deletes the file, unlike the trusted list, where the file stays.
    EXPECT_EQ(del_pendreq(nullptr, nullptr, 0, otherKey.c_str()), 0);
    EXPECT_EQ(getPendReqCount(), 1);
    EXPECT_EQ(s_del_pendreq(nullptr, nullptr, 0, M().mine.key), 0);
    EXPECT_EQ(getPendReqCount(), 0);
    EXPECT_FALSE(Exists(Certs("pending.txt")));
}

TEST_F(CertMgrTest, HandWrittenPendingRecordsAreReadLeniently)
{
    ASSERT_EQ(init_certmgmt(0), 0);
    const std::string key = M().mine.KeyPem();
    const std::string other = M().other.KeyPem();
    // A record without RENEW (renew 0), with spaces around "=", then one without URL (dropped).
    TlsTest::WriteFile(Certs("pending.txt"), key + "URL = http://a.example.test\r\nNOISE=1\nSUBJECT=CN=x\nTYPE=2\n\n" +
                                                  other + "SUBJECT=CN=y\nTYPE=2\nRENEW=1\n\n");
    // A dropped record is not an error: the call answers 0, and the complete record before it is
    // kept. Its URL comes back without the surrounding spaces and the carriage return.
    ASSERT_EQ(retrieve_pendreqs(), 0);
    ASSERT_EQ(getPendReqCount(), 1);
    EXPECT_STREQ(lst_nth_pendreq(0)->url, "http://a.example.test");
    EXPECT_EQ(lst_nth_pendreq(0)->renew, 0);
    EXPECT_EQ(lst_nth_pendreq(0)->type, 2);

    // Bytes that are no key end the file quietly.
    lstCleanup_pendreq(0);
    // The length is given explicitly because the text starts with a zero byte; without it the
    // string would be empty and the file would hold nothing to reject.
    TlsTest::WriteFile(Certs("pending.txt"), std::string("\x00\xff garbage", 10));
    EXPECT_EQ(retrieve_pendreqs(), 0);
    EXPECT_EQ(getPendReqCount(), 0);
}

TEST_F(CertMgrTest, FileNameLists)
{
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // Commas, carriage returns and line feeds all separate names, and empty names are dropped, so
    // "a.pem,,b.pem\r\n" gives two. A text without any name gives a null list, not an empty one.
    for (const Case& c : {Case{"a.pem,,b.pem\r\n", {"a.pem", "b.pem"}}, Case{",\r\n,", {}}, Case{"", {}},
                          Case{"one", {"one"}}}) {
        CmtList* list = tc_fname_str2list(c.text);
        if (c.names.empty()) {
            EXPECT_EQ(list, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(list, nullptr) << c.text;
        ASSERT_EQ(cmt_list_count(list), static_cast<int>(c.names.size()));
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_STREQ(cmt_list_nth(list, static_cast<int>(i)), c.names[i].c_str());
        cmt_list_cleanup(list);
    }
    // Only the first 255 characters count.
    const std::string longText = std::string(250, 'a') + ",bbbbbbbbbb";
    CmtList* cut = tc_fname_str2list(longText.c_str());
    // The first name and the comma take 251 characters, which leaves 4 of the 255 for the second
    // name: ten letters become "bbbb".
    ASSERT_EQ(cmt_list_count(cut), 2);
    EXPECT_STREQ(cmt_list_nth(cut, 1), "bbbb");
    cmt_list_cleanup(cut);

    CmtList* ab = tc_fname_str2list("a.pem,b.pem");
    CmtList* ba = tc_fname_str2list("b.pem\na.pem");
    CmtList* a = tc_fname_str2list("a.pem");
    // The comparison ignores order, so the same names in reverse are equal. A missing name or a
    // missing list makes the answer -1.
    EXPECT_EQ(tc_fname_cmp(ab, ba), 0);
    EXPECT_EQ(tc_fname_cmp(a, ab), -1);
    EXPECT_EQ(tc_fname_cmp(a, nullptr), -1);

    ASSERT_EQ(store_tc_fnames(ab), 0);
    EXPECT_EQ(Read(Certs("tcfname.txt")), "a.pem\nb.pem\n");
    CmtList* back = retrieve_tc_fnames();
    EXPECT_EQ(tc_fname_cmp(back, ba), 0);
    char* joined = cmt_get_tc_fnames_string();
    EXPECT_STREQ(joined, "a.pem,b.pem");
    OPENSSL_free(joined);
    cmt_list_cleanup(back);

    TlsTest::WriteFile(Certs("tcfname.txt"), "a.pem\r\n\nb.pem\n");
    // The carriage return and empty line that tc_fname_str2list() tolerates in a text are not
    // accepted in the file. It is rejected as a whole, so not even the first name is returned.
    EXPECT_EQ(retrieve_tc_fnames(), nullptr);
    cleanup_tc_fnames(nullptr);
    EXPECT_EQ(retrieve_tc_fnames(), nullptr);
    EXPECT_EQ(cmt_get_tc_fnames_string(), nullptr);

    // Lists that own their texts never take a borrowed one (and the other way round).
    char text[] = "borrowed";
    EXPECT_EQ(cmt_list_add(a, text, 8, 0), -1);
    // `text` is an array on the stack, so a list that tried to free it would corrupt memory. This
    // list only borrows its entries, which is why they can be found and deleted by their address.
    CmtList* borrowed = cmt_list_new(nullptr);
    ASSERT_EQ(cmt_list_add(borrowed, text, 8, 0), 0);
    EXPECT_EQ(cmt_list_add(borrowed, text, 8, 1), -1);
    EXPECT_EQ(cmt_list_find(borrowed, text, nullptr), 0);
    // An index past the end is not an error: the call answers 0 and the entry stays.
    EXPECT_EQ(cmt_list_delete_n(borrowed, 5), 0);
    EXPECT_EQ(cmt_list_count(borrowed), 1);
    cmt_list_delete(borrowed, text);
    EXPECT_EQ(cmt_list_count(borrowed), 0);
    EXPECT_EQ(cmt_list_new(text), nullptr);
    cmt_list_cleanup(borrowed);
    cmt_list_cleanup(ab);
    cmt_list_cleanup(ba);
    cmt_list_cleanup(a);
}

TEST_F(CertMgrTest, RenewalPointAndComparisons)
{
    constexpr long kDay = 86400;
    Identity twoYears = MakeIdentity("renew.example.test", "", &M().ca, false, 0, 730 * kDay);
    struct tm* before = ASN1_TIME2tm(X509_get0_notBefore(twoYears.cert));
    ASSERT_NE(before, nullptr);
    // The start is taken from the certificate and read as UTC, so the checks depend neither on the
    // clock nor on the time zone of the machine. Half of 730 days is 365, hence not due on day 364
    // and due on day 366.
    const long long start = timegm(before);
    std::free(before);
    EXPECT_EQ(isTime2RenewCertAt(twoYears.cert, 50, start + 364 * kDay), 0);
    EXPECT_EQ(isTime2RenewCertAt(twoYears.cert, 50, start + 366 * kDay), 1);
    for (int percent : {0, 100, -5})
        EXPECT_EQ(isTime2RenewCertAt(twoYears.cert, percent, start + 729 * kDay), 0) << percent;
    EXPECT_EQ(isTime2RenewCert(nullptr, 50), 0);
    EXPECT_EQ(isTime2RenewCert(twoYears.cert, 50), 0);

    Identity twenty = MakeIdentity("long.example.test", "", &M().ca, false, 0, 20 * 365 * kDay);
    // Twenty years are 630,720,000 seconds. Multiplied by 99 that is about 62 billion, too much
    // for 32 bits, so the product is formed in `long long`. The checks one minute on either side
    // would expose an overflow or coarse rounding in the calculation.
    const long long point = start + (20LL * 365 * kDay) * 99 / 100;
    EXPECT_EQ(isTime2RenewCertAt(twenty.cert, 99, point - 60), 0);
    EXPECT_EQ(isTime2RenewCertAt(twenty.cert, 99, point + 60), 1);

    EXPECT_EQ(cmt_IsSameSubject(M().mine.cert, "/O=Orsavel Test/CN=phone.example.test"), 1);
    // This comparison respects case, unlike findMyCert() and findTrustCert(), which accept the
    // same name in other letters.
    EXPECT_EQ(cmt_IsSameSubject(M().mine.cert, "/O=Orsavel Test/CN=PHONE.example.test"), 0);
    EXPECT_EQ(cmt_IsSameIssuer(M().mine.cert, "/O=Orsavel Test/CN=Store CA"), 1);
    EXPECT_EQ(cmt_IsSameIssuer(nullptr, "/CN=Store CA"), 0);
    STACK_OF(X509)* ab = sk_X509_new_null();
    STACK_OF(X509)* ba = sk_X509_new_null();
    sk_X509_push(ab, M().ca.cert);
    sk_X509_push(ab, M().ca2.cert);
    sk_X509_push(ba, M().ca2.cert);
    EXPECT_EQ(cmt_IsSameCertStack(ab, ba), 0);
    sk_X509_push(ba, M().ca.cert);
    // Equal stacks need the same certificates but not the same order; with one certificate
    // missing, the check above answered 0.
    EXPECT_EQ(cmt_IsSameCertStack(ab, ba), 1);
    EXPECT_EQ(cmt_IsSameCertStack(ab, nullptr), 0);
    sk_X509_free(ab);
    sk_X509_free(ba);
}

TEST_F(CertMgrTest, SerialNumberIsKeptOnceReadAndPathsNeedAnInstallation)
{
    serial = "";
    // An empty answer is not kept, so the reader is asked again on the next call. The first
    // non-empty serial number stays until cmt_reset_PhoneIdentity(), whatever the reader returns
    // later. A longer one is cut to 23 characters.
    EXPECT_STREQ(cmt_get_PhoneSN(), "");
    serial = "SN-LATER";
    EXPECT_STREQ(cmt_get_PhoneSN(), "SN-LATER");
    serial = "SN-CHANGED";
    EXPECT_STREQ(cmt_get_PhoneSN(), "SN-LATER");
    EXPECT_EQ(cmt_get_PhoneMAC(), nullptr);
    serial = std::string(40, '9');
    cmt_reset_PhoneIdentity();
    EXPECT_EQ(std::strlen(cmt_get_PhoneSN()), 23u);

    char path[CMT_PATH_SIZE];
    EXPECT_EQ(cmt_mycert_fname(0, 2, path, sizeof path), -1);
    EXPECT_EQ(cmt_mycert_fname(1, 3, path, sizeof path), -1);
    // A path is whole or refused: one byte short of its terminator, it would name another file.
    const std::string whole = folder + "/certs/x.txt";
    // The size counts the terminator, so a buffer of the path's length plus one is just enough.
    // With one byte less the call fails and leaves an empty string, not a shortened path that a
    // caller could use by mistake.
    ASSERT_EQ(cmt_mkfullpath("x.txt", path, int(whole.size() + 1)), 0);
    EXPECT_EQ(path, whole);
    EXPECT_EQ(cmt_mkfullpath("x.txt", path, int(whole.size())), -1);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(cmt_mkfullpath(std::string(CMT_PATH_SIZE, 'n').c_str(), path, sizeof path), -1);
    cmt_SetInstallPathReader(nullptr);
    EXPECT_EQ(cmt_mkfullpath("x.txt", path, sizeof path), -1);
    EXPECT_EQ(cmt_mycert_fname(1, 2, path, sizeof path), -1);
}

// The management task changes the lists while connecting threads read them.
TEST_F(CertMgrTest, ReadersAndAWriterShareTheLists)
{
    ASSERT_EQ(init_certmgmt(0), 0);
    ASSERT_EQ(AddMine(M().mine, CMT_MYCERT_SIP), 0);
    const std::string one = M().ca.CertPem();
    const std::string two = M().ca.CertPem() + M().ca2.CertPem();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                {
                    // The entry belongs to the list, so the lock has to be held from the lookup
                    // until its last use; otherwise it could be changed or freed in between. The
                    // block ends before the trust store is loaded, a call made without holding the
                    // guard.
                    CmtListGuard guard(cmt_list_lock());
                    MyCertEntry* entry = cmt_getMyCert(CMT_MYCERT_SIP);
                    if (entry != nullptr) {
                        EXPECT_EQ(X509_check_private_key(entry->cert, entry->privateKey), 1);
                    }
                }
                X509_STORE* store = X509_STORE_new();
                EXPECT_EQ(cmt_loadTrustCerts2X509Store(store, nullptr, 1), 0);
                X509_STORE_free(store);
                ++reads;
            }
        });
    // Installations alternate between one and two certificates while the readers run. The last
    // round, 29, is odd and installs two, which gives the final count of 2.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(add_trust_certs((i % 2 ? two : one).c_str(), 1), 0);
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(getTrustCertCount(), 2);
}

// Two writers of one file at once (two processes sharing the folder): each writes beside the file
// under a name of its own, so a reader always finds one whole content and none is left behind.
TEST_F(CertMgrTest, TwoWritersOfOneFileAtOnceLeaveOneWholeContent)
{
    const std::string path = folder + "/tcfname.txt";
    // The contents differ in both letter and length, so a mixed, shortened or empty file equals
    // neither of them. Their size makes a write long enough to be caught halfway if it were done
    // in place.
    const std::string contents[2] = {std::string(400000, 'a'), std::string(300000, 'b')};
    // The file is written once before the threads start, so the reading loop never meets a missing
    // file, which Read() would report as empty content.
    ASSERT_EQ(cmt_write_file_atomic(path.c_str(), contents[0].data(), contents[0].size(), 0644), 0);
    std::atomic<int> running{2};
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i)
                failed += cmt_write_file_atomic(path.c_str(), contents[w].data(), contents[w].size(), 0644) != 0;
            --running;
        });
    int reads = 0;
    // The second condition forces at least one read even if both writers finish before the loop
    // begins.
    while (running.load() > 0 || reads == 0) {
        const std::string seen = Read(path);
        EXPECT_TRUE(seen == contents[0] || seen == contents[1]) << "a content of " << seen.size() << " bytes";
        ++reads;
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(failed.load(), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ASSERT_EQ(cmt_write_file_atomic(path.c_str(), "x", 1, 0644), 0);
    // Temporary files are counted only after the writers have been joined, since a running writer
    // may rightly have one in the folder.
    int temporaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        temporaries += entry.path().filename().string().find(".tmp") != std::string::npos;
    EXPECT_EQ(temporaries, 0);
}

TEST_F(CertMgrTest, DebugCommandsShowCertificatesButNeverTheKey)
{
    ASSERT_EQ(init_certmgmt(0), 0);
    ASSERT_EQ(AddMine(M().mine, CMT_MYCERT_SIP), 0);
    const std::string pem = M().ca.CertPem();
    ASSERT_EQ(add_trust_certs(pem.c_str(), 1), 0);
    ASSERT_EQ(s_add_pendreq("http://ca.example.test/scep", nullptr, "CN=x", nullptr, 2, M().other.key, 0), 0);

    testing::internal::CaptureStdout();
    print_mycerts();
    print_trust_certs();
    print_pendreqs();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MYCERT-1: Type SIP"), std::string::npos);
    EXPECT_NE(out.find("MYCERT-1: CAIdentifier CAID"), std::string::npos);
    EXPECT_NE(out.find("MYCERT-1: Private Key present"), std::string::npos);
    EXPECT_NE(out.find(M().mine.CertPem()), std::string::npos);
    EXPECT_NE(out.find("MYCERT-1: CA Certificate 1 of 1"), std::string::npos);
    EXPECT_NE(out.find("TRUSTCERT-1 of 1"), std::string::npos);
    EXPECT_NE(out.find("PENDREQ-1: TYPE=SIP"), std::string::npos);
    EXPECT_NE(out.find("PENDREQ-1: Private Key present"), std::string::npos);
    // The headers of a PEM key contain these words in capitals, so finding none shows that no key
    // was printed. The line "Private Key present" does not match because the search respects case.
    EXPECT_EQ(out.find("PRIVATE KEY"), std::string::npos);

    testing::internal::CaptureStdout();
    // No file names were stored in this test, so the first file does not exist and gcat() reports
    // that in the captured output. The second one is printed in full.
    gcat(Certs("tcfname.txt").c_str());
    gcat(Certs("trustcerts.txt").c_str());
    const std::string files = testing::internal::GetCapturedStdout();
    EXPECT_NE(files.find("gcat:Unable to open file"), std::string::npos);
    EXPECT_NE(files.find(pem), std::string::npos);

    // With its list, the own certificate's file goes too.
    cleanup_all_certs();
    EXPECT_FALSE(Exists(Certs("SIP/mycert-01.p12")));
    EXPECT_FALSE(Exists(Certs("pending.txt")));
    EXPECT_EQ(getMyCertCount() + getTrustCertCount() + getPendReqCount(), 0);
}
