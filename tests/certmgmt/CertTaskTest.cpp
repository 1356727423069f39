// The enrolment list and settings the security manager fills, the subject built from them, the
// keyword replacement, the trusted-certificate names, the CA checks and the steps' early exits.

#include <gtest/gtest.h>

#include <cstring>

#include "CertTaskSupport.h"
#include "ScepTestSupport.h"
#include "adaptor/http/httpcurl/CurlHTTPInterface.h"

using ScepTest::LogCapture;
using ScepTest::RsaIdentity;

namespace {

// The certificate download fetches through the HTTP client the endpoint installs.
const bool kTransportInstalled = (CHTTPInterface::Install(), true);

class CertTaskTest : public ::testing::Test {
protected:
    TaskTest::Device device;
};

TEST_F(CertTaskTest, EnrolListMembers)
{
    EXPECT_EQ(-1, cmt_add_el_empty_node()) << "no list yet";
    ASSERT_EQ(0, cmt_init_enroll_lst());
    EXPECT_EQ(-1, cmt_init_enroll_lst());
    EXPECT_EQ(-1, cmt_add_el_member("http://ca/", CMT_EL_URL)) << "no node yet";
    ASSERT_EQ(0, cmt_add_el_empty_node());
    EnrollListNode* node = cmt_get_el_node(0);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(255, node->type);
    EXPECT_EQ(1024, node->keyLength);
    EXPECT_STREQ("$SERIALNO", node->cn);

    const struct {
        const char* value;
        int keyLength;
    } lengths[] = {{"512", 1024}, {"4096", 2048}, {"-5", 2048}, {"abc", 1024}, {"1536", 1536}, {"2048", 2048}};
    for (const auto& c : lengths) {
        EXPECT_EQ(0, cmt_add_el_member(c.value, CMT_EL_KEYLEN)) << c.value;
        EXPECT_EQ(c.keyLength, node->keyLength) << c.value;
    }
    const struct {
        const char* value;
        int type;
    } types[] = {{"sip", 2}, {"IKE", 1}, {"8021x", 4}, {"other", 255}, {"ANY", 255}};
    for (const auto& c : types) {
        EXPECT_EQ(0, cmt_add_el_member(c.value, CMT_EL_TYPE));
        EXPECT_EQ(c.type, node->type) << c.value;
    }
    for (const char* keyword : {"$OTHER", "", "$SERIALNO"}) {
        EXPECT_EQ(0, cmt_add_el_member(keyword, CMT_EL_CN));
        EXPECT_STREQ("$SERIALNO", node->cn);
    }
    EXPECT_EQ(0, cmt_add_el_member("$MACADDR", CMT_EL_CN));
    EXPECT_STREQ("$MACADDR", node->cn);

    EXPECT_EQ(-1, cmt_add_el_member("", CMT_EL_URL));
    EXPECT_EQ(0, cmt_add_el_member("http://ca.test/scep", 0x102)) << "only the low 8 bits count";
    LogCapture log;
    EXPECT_EQ(-1, cmt_add_el_member("http://other/", CMT_EL_URL));
    EXPECT_TRUE(log.Has("cmt_add_el_member:Member 2 already set"));
    EXPECT_STREQ("http://ca.test/scep", node->url);
    for (unsigned member : {CMT_EL_DN, CMT_EL_EMAIL, CMT_EL_ISSUER, CMT_EL_CAIDENTIFIER}) {
        EXPECT_EQ(0, cmt_add_el_member("x", member));
        EXPECT_EQ(-1, cmt_add_el_member("y", member)) << member;
    }
    EXPECT_EQ(-1, cmt_add_el_member("x", 9));
    EXPECT_TRUE(log.Has("Unknown enroll list member 9"));

    EXPECT_EQ(1, cmt_get_enroll_lst_count());
    cmt_free_enroll_list();
    EXPECT_EQ(0, cmt_get_enroll_lst_count());
    EXPECT_EQ(-1, cmt_add_el_member("x", CMT_EL_DN)) << "the current node is gone";
}

TEST_F(CertTaskTest, SubjectFromTheNode)
{
    ASSERT_EQ(0, cmt_init_enroll_lst());
    const std::string longCn(200, 'c');
    const std::string dn57 = "/O=" + std::string(54, 'o');
    const struct {
        const char* dn;
        const char* cn;
        int result;
        const char* subject;
    } cases[] = {
        {"/O=x/", "$SERIALNO", 0, "/O=x/CN=SN0042"},
        {nullptr, "$SERIALNO", 0, "/CN=SN0042"},
        {"O=x/OU=y", "$SERIALNO", 0, "/O=x/OU=y/CN=SN0042"},
        {"/O=$SERIALNO", "$MACADDR", 0, "/O=SN0042/CN=00AABBCCDDEE"},
        {dn57.c_str(), longCn.c_str(), -1, nullptr},
    };
    for (const auto& c : cases) {
        EnrollListNode node{};
        node.dn = const_cast<char*>(c.dn);
        node.cn = const_cast<char*>(c.cn);
        char subject[256];
        LogCapture log;
        EXPECT_EQ(c.result, cmt_create_subject(&node, subject, sizeof(subject))) << c.cn;
        if (c.result == 0) {
            EXPECT_STREQ(c.subject, subject);
        } else {
            EXPECT_TRUE(log.Has("Subject Name too long - max 256 characters"));
        }
    }
    EnrollListNode empty{};
    char subject[256];
    EXPECT_EQ(-1, cmt_create_subject(&empty, subject, sizeof(subject)));
    EXPECT_EQ(-1, cmt_create_subject(nullptr, subject, sizeof(subject)));
}

TEST_F(CertTaskTest, KeywordReplacement)
{
    char text[64] = "/O=$SERIALNO/CN=$MACADDR";
    ASSERT_EQ(0, xlate_str(text, sizeof(text)));
    EXPECT_STREQ("/O=SN0042/CN=00AABBCCDDEE", text);

    // Needs exactly the buffer's size, with no room left for the terminating NUL.
    char exact[16] = "/CN=$SERIALNO";
    device.serial = "0123456789A";
    cmt_reset_PhoneIdentity();
    LogCapture log;
    EXPECT_EQ(-1, xlate_str(exact, static_cast<int>(strlen("/CN=") + device.serial.size())));
    EXPECT_TRUE(log.Has("Xlated string too long to fit buffer"));
    EXPECT_EQ(0, xlate_str(exact, static_cast<int>(strlen("/CN=") + device.serial.size() + 1)));
    EXPECT_STREQ("/CN=0123456789A", exact);

    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(-1, xlate_str(unterminated, 4));
    EXPECT_EQ(-1, xlate_str(nullptr, 4));
    EXPECT_EQ(-1, xlate_str(text, 0));
}

TEST_F(CertTaskTest, SettingsAndProxyChoice)
{
    EXPECT_EQ(-1, torvix_SetRenewAfter(0));
    EXPECT_EQ(-1, torvix_SetRenewAfter(100));
    EXPECT_EQ(0, torvix_SetRenewAfter(99));
    EXPECT_EQ(99, cmt_GetRenewAfter());
    EXPECT_EQ(-1, torvix_SetMaxTrustCerts(21));
    EXPECT_EQ(0, torvix_SetMaxTrustCerts(20));

    EXPECT_EQ(nullptr, cmt_GetURLProxy("http://ca.example.test/scep")) << "no proxy stored";
    EXPECT_EQ(1, torvix_IsExceptionDomain("anything"));
    ASSERT_EQ(0, torvix_SetHTTPProxy("proxy.example.test:3128"));
    EXPECT_STREQ("proxy.example.test:3128", cmt_GetURLProxy("http://ca.example.test/scep"));
    EXPECT_EQ(0, torvix_IsExceptionDomain("ca.example.test")) << "no exception domains";
    ASSERT_EQ(0, torvix_SetHTTPExceptionDomains("corp.test, .lab.test;*.wild.test"));
    const struct {
        const char* host;
        int direct;
    } cases[] = {
        {"corp.test", 1},  {"CA.Corp.Test", 1}, {"a.b.lab.test", 1}, {"x.wild.test", 1},
        {"evilcorp.test", 0}, {"corp.test.evil", 0}, {"lab.test.x", 0}, {nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.direct, torvix_IsExceptionDomain(c.host)) << (c.host != nullptr ? c.host : "null");
    EXPECT_EQ(nullptr, cmt_GetURLProxy("http://ca.corp.test:8080/scep"));
    EXPECT_STREQ("proxy.example.test:3128", cmt_GetURLProxy("http://ca.other.test/scep"));
}

TEST_F(CertTaskTest, TrustedCertificateNames)
{
    ASSERT_EQ(0, init_certmgmt(1));
    EXPECT_EQ(-1, cmt_process_trust_certs(nullptr));
    std::string names = "http://h/a.pem,http://h/b.pem";
    EXPECT_EQ(0, cmt_process_trust_certs(names.data()));
    EXPECT_EQ(2, cmt_get_tc_fname_count());

    std::string many;
    for (int i = 0; i < 21; ++i)
        many += (i > 0 ? "," : "") + std::string("h/") + std::to_string(i);
    LogCapture log;
    EXPECT_EQ(0, cmt_process_trust_certs(many.data()));
    EXPECT_TRUE(log.Has("Too many cert files specified in TRUSTCERTS (max = 20)"));
    EXPECT_EQ(2, cmt_get_tc_fname_count()) << "the waiting list stays";

    // The names already installed are not fetched again.
    CmtList* stored = tc_fname_str2list("http://h/c.pem");
    ASSERT_EQ(0, store_tc_fnames(stored));
    cmt_list_cleanup(stored);
    std::string same = "http://h/c.pem";
    EXPECT_EQ(0, cmt_process_trust_certs(same.data()));
    EXPECT_EQ(2, cmt_get_tc_fname_count());

    std::string empty;
    EXPECT_EQ(0, cmt_process_trust_certs(empty.data()));
    EXPECT_TRUE(log.Has("Cleaning up trusted certificates"));
}

// A CA list as the enrolment client hands it over.
struct List {
    std::vector<std::string> texts;
    std::vector<char*> slots;
    DC_CERT list{};
    explicit List(std::initializer_list<const RsaIdentity*> ids)
    {
        for (const RsaIdentity* id : ids)
            texts.push_back(id->CertPem());
        for (auto& text : texts)
            slots.push_back(text.data());
        list.count = static_cast<int>(slots.size());
        list.certs = slots.data();
    }
};

std::string Sha256(const RsaIdentity& id)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(id.cert, EVP_sha256(), md, &length);
    std::string hex;
    char byte[4];
    for (unsigned int i = 0; i < length; ++i) {
        snprintf(byte, sizeof(byte), i + 1 < length ? "%02x:" : "%02x", md[i]);
        hex += byte;
    }
    return hex;
}

TEST_F(CertTaskTest, CaCertificatesAreCheckedBeforeUse)
{
    ASSERT_EQ(0, init_certmgmt(1));
    RsaIdentity root = ScepTest::MakeRsa("Root CA", nullptr);
    RsaIdentity ra = ScepTest::MakeRsa("RA", &root, "keyEncipherment");
    RsaIdentity stranger = ScepTest::MakeRsa("Stranger CA", nullptr);
    List pair({&root, &ra});
    List foreign({&stranger});
    List mixed({&root, &stranger});

    LogCapture log;
    EXPECT_EQ(-1, cmt_CheckCACerts(&pair.list)) << "nothing configured: never taken on trust";
    EXPECT_TRUE(log.Has("No CA fingerprint or trusted certificate"));

    ASSERT_EQ(0, cmt_SetCAFingerprint(Sha256(root).c_str()));
    EXPECT_EQ(0, cmt_CheckCACerts(&pair.list));
    EXPECT_EQ(-1, cmt_CheckCACerts(&foreign.list));
    EXPECT_TRUE(log.Has("CA certificate does not match the configured fingerprint"));
    EXPECT_EQ(-1, cmt_CheckCACerts(&mixed.list)) << "a stranger beside the pinned CA";

    ASSERT_EQ(0, cmt_SetCAFingerprint(nullptr));
    ASSERT_EQ(0, add_trust_certs(root.CertPem().c_str(), 1));
    EXPECT_EQ(0, cmt_CheckCACerts(&pair.list)) << "chains to a trusted certificate";
    EXPECT_EQ(-1, cmt_CheckCACerts(&foreign.list));

    for (const char* bad : {"zz", "0123", "01:23:45"})
        EXPECT_EQ(-1, cmt_SetCAFingerprint(bad)) << bad;
}

TEST_F(CertTaskTest, EarlyExitsOfTheSteps)
{
    ASSERT_EQ(0, init_certmgmt(1));
    LogCapture log;
    EXPECT_EQ(-1, cmt_enroll(nullptr, "http://127.0.0.1:1/", nullptr, "/CN=x", 1024, 2, nullptr, nullptr, nullptr,
                             CMT_ENROLL_POLL));
    EXPECT_TRUE(log.Has("cmt_enroll:Pending/Renewal - private key must be specified"));
    EXPECT_FALSE(log.Has("getca failed")) << "nothing fetched";
    EXPECT_EQ(-1, cmt_enroll(nullptr, nullptr, nullptr, "/CN=x", 1024, 2, nullptr, nullptr, nullptr, 0));

    RsaIdentity ca = ScepTest::MakeRsa("Held CA", nullptr);
    RsaIdentity mine = ScepTest::MakeRsa("Held", &ca);
    List cas({&ca});
    ASSERT_EQ(0, add_my_cert(mine.CertPem().c_str(), mine.KeyPem().c_str(), &cas.list, 2, "http://127.0.0.1:1/", nullptr));
    EXPECT_EQ(-1, cmt_enroll(nullptr, "http://127.0.0.1:1/", nullptr, "/CN=x", 1024, 2, nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(log.Has("cmt_enroll:My Cert list is full"));

    // Two CA certificates, neither allowed to sign: nothing to send the request to.
    RsaIdentity encOnly = ScepTest::MakeRsa("Enc only", &ca, "keyEncipherment");
    RsaIdentity encOnly2 = ScepTest::MakeRsa("Enc only 2", &ca, "dataEncipherment");
    List unusable({&encOnly, &encOnly2});
    EXPECT_EQ(-1, cmt_enroll(nullptr, "http://127.0.0.1:1/", nullptr, "/CN=x", 1024, 2, nullptr, &unusable.list,
                             nullptr, CMT_ENROLL_REPLACE));
    EXPECT_TRUE(log.Has("No appropriate CA certificate for digital signature"));
    EXPECT_EQ(1, getMyCertCount()) << "nothing changed";

    TaskTest::Events events;
    EXPECT_EQ(0, cmt_process_enroll_lst()) << "no list";
    EXPECT_TRUE(events.WaitFor("mycert_success"));
    EXPECT_EQ(-1, cmt_dnload_trustcerts());
    EXPECT_TRUE(log.Has("tc_fname list is empty"));
    RenewCerts(0);
    RenewCerts(100);
    EXPECT_FALSE(log.Has("RenewCerts:")) << "percentages outside 1..99 renew nothing";
}

TEST_F(CertTaskTest, EnrolmentStepWithNothingToSend)
{
    ASSERT_EQ(0, init_digcert());
    ASSERT_EQ(0, init_certmgmt(1));
    ScepTest::FakeCa ca;
    ScepTest::HttpServer server([&ca](const std::string& head) { return ca.Answer(head); });
    const std::string url = server.Url();
    const std::string moved = server.Url("/moved");
    ASSERT_EQ(0, cmt_SetCAFingerprint(Sha256(ca.m_ca).c_str()));
    TaskTest::Events events;
    auto list = [](const std::string& where) {
        cmt_cleanup_enroll_lst(1);
        ASSERT_EQ(0, cmt_init_enroll_lst());
        ASSERT_EQ(0, cmt_add_el_empty_node());
        ASSERT_EQ(0, cmt_add_el_member(where.c_str(), CMT_EL_URL));
        ASSERT_EQ(0, cmt_add_el_member("SIP", CMT_EL_TYPE));
    };

    // A request for this subject is already waiting at the CA.
    RsaIdentity waiting = ScepTest::MakeRsa("Waiting", nullptr);
    ASSERT_EQ(0, add_pendreq(url.c_str(), nullptr, "/CN=SN0042", nullptr, 2, waiting.KeyPem().c_str(), 0));
    list(url);
    EXPECT_EQ(0, cmt_process_enroll_lst());
    EXPECT_TRUE(events.WaitFor("mycert_pending"));
    EXPECT_EQ(0, cmt_get_enroll_lst_count());
    cleanup_pendreq();

    // The held certificate already has this subject from this URL.
    RsaIdentity mine = ScepTest::MakeRsa("SN0042", &ca.m_ca);
    List cas({&ca.m_ca});
    ASSERT_EQ(0, add_my_cert(mine.CertPem().c_str(), mine.KeyPem().c_str(), &cas.list, 2, url.c_str(), nullptr));
    list(url);
    EXPECT_EQ(0, cmt_process_enroll_lst());
    EXPECT_TRUE(events.WaitFor("mycert_success"));

    // Same CA at a new URL: only the URL changes, and it is stored.
    list(moved);
    EXPECT_EQ(0, cmt_process_enroll_lst());
    EXPECT_STREQ(moved.c_str(), cmt_getMyCert(2)->url);
    EXPECT_EQ(0, X509_cmp(cmt_getMyCert(2)->cert, mine.cert));
    shutdown_certmgmt();
    ASSERT_EQ(0, init_certmgmt(1));
    EXPECT_STREQ(moved.c_str(), cmt_getMyCert(2)->url);
    for (const auto& request : server.Requests())
        EXPECT_EQ(std::string::npos, request.find("PKIOperation")) << "nothing was enrolled";
}

TEST_F(CertTaskTest, ShutdownWhileTheTaskWaitsOnTheCa)
{
    ScepTest::HttpServer silent([](const std::string&) { return std::string(); }, false, true);
    const std::string url = silent.Url();
    CmtTaskPacing fast;
    fast.passSeconds = 1;
    cmt_SetTaskPacing(fast);
    TaskTest::Events events;
    cmt_SetState(CMT_STATE_HOLD);
    int ended = 0;
    std::thread task([&ended] { ended = tsk_cmt_init(nullptr); });
    ASSERT_EQ(0, cmt_init_enroll_lst());
    ASSERT_EQ(0, cmt_add_el_empty_node());
    ASSERT_EQ(0, cmt_add_el_member(url.c_str(), CMT_EL_URL));
    cmt_AddState(CMT_STATE_ENROLL);
    cmt_DelState(CMT_STATE_HOLD);
    for (int i = 0; i < 100 && silent.Requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(silent.Requests().empty()) << "the task is waiting on the CA";

    const auto start = std::chrono::steady_clock::now();
    cmt_SetState(CMT_STATE_SHUTDOWN);
    task.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(1, ended);
    EXPECT_TRUE(events.WaitFor("mycert_failure"));
    EXPECT_EQ(0, cmt_IsInitialized());
    EXPECT_EQ(0, cmt_get_enroll_lst_count());
    cmt_SetTaskPacing(CmtTaskPacing());
    ASSERT_EQ(0, init_digcert()) << "the task's end stops the client; later tests start it again";
}

TEST_F(CertTaskTest, TrustedDownloadTakesOnlyWhatTheConfiguredCaVouchesFor)
{
    ASSERT_EQ(0, init_certmgmt(1));
    CmtTaskPacing fast;
    fast.fileSeconds = 0;
    cmt_SetTaskPacing(fast);
    RsaIdentity root = ScepTest::MakeRsa("Download Root", nullptr);
    RsaIdentity sub = ScepTest::MakeRsa("Download Sub", &root);
    RsaIdentity stranger = ScepTest::MakeRsa("Download Stranger", nullptr);
    const std::string good = "text before the first block\n" + root.CertPem() + sub.CertPem();
    const std::string bad = stranger.CertPem();
    ScepTest::HttpServer files([&](const std::string& head) {
        if (head.find("GET /good.pem") == 0)
            return ScepTest::HttpReply("application/x-pem-file", good);
        if (head.find("GET /bad.pem") == 0)
            return ScepTest::HttpReply("application/x-pem-file", bad);
        if (head.find("GET /empty.pem") == 0)
            return ScepTest::HttpReply("text/plain", "no certificates here");
        return ScepTest::HttpReply("text/plain", "", "404 Not Found");
    });
    ASSERT_EQ(0, cmt_SetCAFingerprint(Sha256(root).c_str()));
    std::string names = files.Url("/good.pem");
    ASSERT_EQ(0, cmt_process_trust_certs(names.data()));
    LogCapture log;
    ASSERT_EQ(0, cmt_dnload_trustcerts()) << log.All();
    EXPECT_EQ(2, getTrustCertCount());
    EXPECT_EQ(0, cmt_get_tc_fname_count());

    // A stranger's file, an empty one and a missing one each leave the trusted list as it was.
    for (const char* path : {"/bad.pem", "/empty.pem", "/missing.pem"}) {
        std::string other = files.Url(path);
        ASSERT_EQ(0, cmt_process_trust_certs(other.data()));
        EXPECT_EQ(-1, cmt_dnload_trustcerts()) << path;
        EXPECT_EQ(2, getTrustCertCount()) << path;
    }
    EXPECT_TRUE(log.Has("add_trust_certs failed for file"));
    EXPECT_TRUE(log.Has("does not contain any certs"));
    cmt_SetTaskPacing(CmtTaskPacing());
}

TEST_F(CertTaskTest, RenewalReplacesACertificatePastItsThreshold)
{
    ASSERT_EQ(0, init_digcert());
    ASSERT_EQ(0, init_certmgmt(1));
    ScepTest::FakeCa ca;
    ScepTest::HttpServer server([&ca](const std::string& head) { return ca.Answer(head); });
    const std::string url = server.Url();
    ASSERT_EQ(0, cmt_SetCAFingerprint(Sha256(ca.m_ca).c_str()));
    CmtTaskPacing fast;
    fast.renewSeconds = 0;
    cmt_SetTaskPacing(fast);

    // Nine days of ten have passed.
    RsaIdentity old;
    old.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    old.cert = X509_new();
    X509_set_version(old.cert, 2);
    ASSERT_EQ(1, ASN1_INTEGER_set(X509_get_serialNumber(old.cert), 4242));
    X509_gmtime_adj(X509_getm_notBefore(old.cert), -9 * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(old.cert), 86400L);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(old.cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("SN0042"), -1, -1, 0);
    X509_set_issuer_name(old.cert, X509_get_subject_name(ca.m_ca.cert));
    X509_set_pubkey(old.cert, old.key);
    X509_sign(old.cert, ca.m_ca.key, EVP_sha256());
    List cas({&ca.m_ca});
    ASSERT_EQ(0, add_my_cert(old.CertPem().c_str(), old.KeyPem().c_str(), &cas.list, 2, url.c_str(), nullptr));

    LogCapture log;
    TaskTest::Events events;
    RenewCerts(95);
    EXPECT_TRUE(log.Has("RenewCerts:MyCert[0/1]:Not yet time to renew"));
    RenewCerts(50);
    EXPECT_TRUE(log.Has("RenewCerts:MyCert[0/1]:About to RENEW")) << log.All();
    EXPECT_TRUE(events.WaitFor("mycert_success")) << log.All();
    ASSERT_EQ(1, getMyCertCount());
    MyCertEntry* renewed = cmt_getMyCert(2);
    EXPECT_NE(0, X509_cmp(renewed->cert, old.cert));
    EXPECT_EQ(1, X509_check_private_key(renewed->cert, old.key)) << "the key stays";
    EXPECT_EQ(0, X509_NAME_cmp(X509_get_subject_name(renewed->cert), X509_get_subject_name(old.cert)));
    cmt_SetTaskPacing(CmtTaskPacing());
}

} // namespace
