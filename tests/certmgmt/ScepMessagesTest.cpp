// SCEP messages and the client over a CA of the test's own: the request layout a CA reads, the
// checks every reply must pass, the identifiers of GetCertInitial/GetCert, the CA queries, the
// cipher chosen from the CA's capabilities, and the certificate-list helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ScepTestSupport.h"
#include "scep/ScepTransport.h"

using ScepTest::CertRep;
using ScepTest::FakeCa;
using ScepTest::HttpServer;
using ScepTest::LogCapture;
using ScepTest::RsaIdentity;

namespace {

class ScepMessagesTest : public ::testing::Test {
protected:
    // Runs once before the first test of this suite. The tests declared with plain TEST further
    // down are outside the fixture and do not get this start.
    static void SetUpTestSuite() { ASSERT_EQ(0, init_digcert()); }
    static void TearDownTestSuite() { shutdown_digcert(); }

    void SetUp() override
    {
        // Kept in a member because m_request.caCert below takes a pointer into it; a local string
        // would leave that pointer dangling once SetUp returns.
        m_strCaPem = m_ca.m_ca.CertPem();
        m_request = DCEnrollRequest{};
        // Tests that stay inside the process keep this address; those that send replace it with
        // the Url() of their HttpServer.
        m_request.url = "http://127.0.0.1:1/scep";
        m_request.caCert = m_strCaPem.c_str();
        m_request.subject = "/O=Orsavel/CN=SEP0002";
        m_request.challenge = "pw";
        m_request.digestName = "sha1";
        // With a cipher named here the choice is fixed; CipherFollowsTheCaCapabilities clears it
        // to let the CA's capabilities decide.
        m_request.cipherName = "aes128";
        m_request.keyLength = 1024;
        // With no polls allowed, a pending answer ends enroll at once with -2.
        m_request.maxPendingRetries = 0;
        t = newTransaction();
        ASSERT_NE(nullptr, t);
        // This type goes out as the attribute value "19". IssuerAndSerialAndIssuerAndSubject
        // changes it later to reach other branches of pkcs7Wrap.
        t->messageType = SCEP_MSG_PKCSREQ;
        ASSERT_EQ(0, populateTransaction(&m_request, t));
    }
    // GoogleTest calls this even when an ASSERT ended SetUp or the test body early, so the
    // transaction needs no cleanup of its own in the tests.
    void TearDown() override { freeTransaction(&t); }

    // The request as the CA reads it.
    void Parse(ScepTest::ParsedRequest& parsed)
    {
        // Wraps anew on each call, which replaces t->message and renews the sender nonce. A
        // failing ASSERT here returns from Parse alone: the calling test goes on with parsed as
        // far as it was filled.
        ASSERT_EQ(0, pkcs7Wrap(t));
        ScepTest::ParseRequest(ScepTest::Base64Decode(std::string(t->message, t->messageLength)), m_ca.m_ca, parsed);
        ASSERT_TRUE(parsed.ok);
    }

    // The transaction's answer with the fields a test changes.
    int UnWrap(CertRep rep, const RsaIdentity* signer = nullptr)
    {
        // Without a signer the CA itself signs. With another identity the reply carries that
        // identity's certificate and a signature that fits it, so it is consistent in itself and
        // wrong only in who made it.
        const std::string der = ScepTest::BuildCertRep(rep, signer != nullptr ? *signer : m_ca.m_ca);
        // The previous reply is released first so that one test can unwrap many replies. The new
        // one must be a heap copy from OpenSSL's allocator, as der ends with this call and the
        // next call frees the buffer with OPENSSL_free.
        OPENSSL_free(t->reply);
        t->reply = static_cast<char*>(OPENSSL_memdup(der.data(), der.size()));
        t->replyLength = static_cast<int>(der.size());
        return pkcs7UnWrap(t);
    }
    // Gives a reply that matches the transaction in ID and nonce, with CertRep's defaults for the
    // rest. Call it after pkcs7Wrap, because the nonce to echo is the one of the latest message.
    // Nonce bytes are raw and may include zeros, hence the explicit length. Left unchanged, the
    // result claims success but has no content, so a test must add an envelope or another status
    // to have it accepted.
    CertRep Answer()
    {
        CertRep rep;
        rep.transId = t->transId;
        rep.recipientNonce.assign(reinterpret_cast<char*>(t->senderNonce), static_cast<size_t>(t->senderNonceLength));
        return rep;
    }

    FakeCa m_ca;
    std::string m_strCaPem;
    DCEnrollRequest m_request{};
    ScepTransaction* t = nullptr;
};

TEST_F(ScepMessagesTest, PkcsReqAsTheCaReadsIt)
{
    ScepTest::ParsedRequest parsed;
    Parse(parsed);
    EXPECT_EQ(1, parsed.signerCount);
    // The CA encrypts its answer to the certificate found in the message, so it has to be the one
    // whose key the transaction holds.
    EXPECT_EQ(0, X509_cmp(parsed.signer, t->signerCert));
    EXPECT_EQ("19", parsed.messageType);
    EXPECT_EQ(t->transId, parsed.transId);
    EXPECT_EQ(32u, parsed.transId.size());
    EXPECT_EQ(16u, parsed.senderNonce.size());
    // Looks for each attribute by itself: a missing one fails and is named in the output, while
    // additional ones are allowed.
    for (int nid : {NID_pkcs9_contentType, NID_pkcs9_signingTime, NID_pkcs9_messageDigest, g_nid_transId,
                    g_nid_messageType, g_nid_senderNonce})
        EXPECT_NE(parsed.attributeNids.end(), std::find(parsed.attributeNids.begin(), parsed.attributeNids.end(), nid))
            << OBJ_nid2sn(nid);
    // Starting from a null pointer, i2d allocates the buffer, which is why it is freed below. The
    // decrypted content must equal the DER of the transaction's request byte for byte.
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(t->request, &der);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)), parsed.inner);
    OPENSSL_free(der);
    // Only the CA's key opens the envelope.
    ScepTest::ParsedRequest stranger;
    // The signature check still passes here, as ParseRequest takes the certificate from the
    // message itself. What keeps ok false is the decryption, since m_other is not a recipient of
    // the envelope.
    ScepTest::ParseRequest(ScepTest::Base64Decode(std::string(t->message, t->messageLength)), m_ca.m_other, stranger);
    EXPECT_FALSE(stranger.ok);
}

TEST_F(ScepMessagesTest, EachMessageHasANewNonceAndTheSameTransaction)
{
    ScepTest::ParsedRequest first;
    ScepTest::ParsedRequest second;
    Parse(first);
    Parse(second);
    EXPECT_EQ(first.transId, second.transId);
    // As the nonce belongs to one message and not to the transaction, a reply has to echo the
    // nonce of the message sent last.
    EXPECT_NE(first.senderNonce, second.senderNonce);
    // The base64 text breaks its lines, so it must be percent-encoded before it goes into a URL.
    EXPECT_NE(nullptr, memchr(t->message, '\n', static_cast<size_t>(t->messageLength)));
}

TEST_F(ScepMessagesTest, RepliesThatMustBeRejected)
{
    // Must come before Answer, which copies the nonce made here.
    ASSERT_EQ(0, pkcs7Wrap(t));
    // Each case spoils one thing in an otherwise matching reply, so the logged text shows which
    // check stopped it. The two transId cases guard the comparison from both sides: of 32
    // characters, the first leaves 31, which a comparison over the reply's length would accept;
    // the second makes 33, which one over the transaction's length would accept. The last case
    // changes nothing, because the default reply already claims success without an envelope.
    const struct {
        const char* name;
        std::function<void(CertRep&)> change;
        const char* logged;
    } cases[] = {
        {"transId prefix", [](CertRep& r) { r.transId.pop_back(); }, "Transaction ID does not match"},
        {"transId longer", [](CertRep& r) { r.transId += "0"; }, "Transaction ID does not match"},
        {"nonce of 15 bytes", [](CertRep& r) { r.recipientNonce.pop_back(); }, "Nonce mismatch"},
        {"other nonce", [](CertRep& r) { r.recipientNonce[0] ^= 1; }, "Nonce mismatch"},
        {"request type", [](CertRep& r) { r.messageType = "19"; }, "Wrong message type - 19"},
        {"unknown status", [](CertRep& r) { r.status = "9"; }, "Unknown PKI status 9"},
        {"failure without failInfo", [](CertRep& r) { r.status = "2"; }, "Unable to find PKI fail information"},
        {"success without content", [](CertRep&) {}, "Unable to copy enveloped data from PKCS#7"},
    };
    for (const auto& c : cases) {
        CertRep rep = Answer();
        c.change(rep);
        LogCapture log;
        // A marker that none of the replies carries. Finding it unchanged below proves that a
        // rejected reply does not touch the status, not even when the status itself was the
        // reason.
        t->pkiStatus = -7;
        EXPECT_EQ(-1, UnWrap(rep)) << c.name;
        EXPECT_TRUE(log.Has(c.logged)) << c.name << ": " << log.All();
        EXPECT_EQ(-7, t->pkiStatus) << c.name;
    }
    LogCapture log;
    // Transaction ID, nonce and the signature's own arithmetic are all in order here. The reply
    // fails because the signer is not the CA of the transaction, even though its certificate comes
    // along in the message.
    EXPECT_EQ(-1, UnWrap(Answer(), &m_ca.m_other)) << "signed by another key";
    EXPECT_TRUE(log.Has("Error verifying signature"));

    // Not PKCS#7 at all, so it is refused at decoding, before any attribute could be looked up.
    const std::string garbage = "\x30\x03\x02\x01\x01 not a reply";
    OPENSSL_free(t->reply);
    t->reply = static_cast<char*>(OPENSSL_memdup(garbage.data(), garbage.size()));
    t->replyLength = static_cast<int>(garbage.size());
    EXPECT_EQ(-1, pkcs7UnWrap(t));
    EXPECT_TRUE(log.Has("Unable to decode PKCS#7 reply"));
}

TEST_F(ScepMessagesTest, StatusOfAcceptedReplies)
{
    ASSERT_EQ(0, pkcs7Wrap(t));
    // Pending and failure replies are accepted without an envelope; success is the status that
    // needs one.
    CertRep pending = Answer();
    pending.status = "3";
    ASSERT_EQ(0, UnWrap(pending));
    EXPECT_EQ(SCEP_STATUS_PENDING, t->pkiStatus);

    // Both numbers are accepted and stored in failInfo. For 7 the log says in addition that it is
    // unknown, and for 4 that line must be absent, so the flag is checked in both directions.
    for (const auto& [info, unknown] : {std::pair<const char*, bool>{"4", false}, {"7", true}}) {
        CertRep failure = Answer();
        failure.status = "2";
        failure.failInfo = info;
        LogCapture log;
        ASSERT_EQ(0, UnWrap(failure));
        EXPECT_EQ(SCEP_STATUS_FAILURE, t->pkiStatus);
        EXPECT_EQ(atoi(info), t->failInfo);
        EXPECT_EQ(unknown, log.Has("Unknown PKI fail information"));
    }

    CertRep success = Answer();
    // Enveloped to the transaction's signer certificate, as unwrapping can open just what was
    // encrypted to that key.
    success.envelope = ScepTest::EnvelopeCerts({m_ca.m_ca.cert}, t->signerCert);
    ASSERT_EQ(0, UnWrap(success));
    EXPECT_EQ(SCEP_STATUS_SUCCESS, t->pkiStatus);
    DC_CERT* list = nullptr;
    // Reads the certificates out of t->reply as the unwrap left it, so this has to follow a
    // successful UnWrap. The list then belongs to the caller and is released with freeDCCert.
    ASSERT_EQ(0, extractEncryptedCerts(reinterpret_cast<unsigned char*>(t->reply), t->replyLength, &list, nullptr));
    ASSERT_EQ(1, list->count);
    EXPECT_EQ(m_strCaPem, list->certs[0]);
    freeDCCert(&list);

    // An envelope for someone else cannot be opened.
    CertRep foreign = Answer();
    // The CA's signature, the transaction ID and the nonce are right, which leaves decryption as
    // the step that fails.
    foreign.envelope = ScepTest::EnvelopeCerts({m_ca.m_ca.cert}, m_ca.m_other.cert);
    LogCapture log;
    EXPECT_EQ(-1, UnWrap(foreign));
    EXPECT_TRUE(log.Has("Unable to decrypt innert PKCS#7 data"));
}

TEST_F(ScepMessagesTest, IssuerAndSerialAndIssuerAndSubject)
{
    // Colons separate bytes, and a single digit is a whole byte: "1:2:3" gives 01 02 03, not 01
    // 23. "01:0A:FF" gives three bytes with no leading 00 for the high bit, because ASN1_INTEGER
    // stores the magnitude and keeps the sign elsewhere; the padding appears in the DER alone.
    const struct {
        const char* text;
        int result;
        std::string bytes;
    } cases[] = {
        {"1:2:3", 0, "\x01\x02\x03"},
        {"01:0A:FF", 0, "\x01\x0a\xff"},
        {"7f", 0, "\x7f"},
        {"", -1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, createIASerial(c.text, t)) << c.text;
        if (c.result == 0) {
            const ASN1_INTEGER* serial = t->iasSerial->serial;
            EXPECT_EQ(c.bytes, std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)),
                                           static_cast<size_t>(ASN1_STRING_length(serial))))
                << c.text;
            // The issuer that goes with the serial is taken from the CA certificate, whatever
            // serial was given.
            EXPECT_EQ(0, X509_NAME_cmp(t->iasSerial->issuer, X509_get_issuer_name(t->caCert)));
        }
    }
    // A null text means the CA certificate's own serial number.
    ASSERT_EQ(0, createIASerial(nullptr, t));
    EXPECT_EQ(0, ASN1_INTEGER_cmp(t->iasSerial->serial, X509_get0_serialNumber(t->caCert)));

    // Prepares the issuer and subject pair that the message type set below carries as its inner
    // content in place of the certificate request.
    ASSERT_EQ(0, createIAS(t));
    EXPECT_EQ(0, X509_NAME_cmp(t->ias->subject, X509_REQ_get_subject_name(t->request)));
    t->messageType = SCEP_MSG_GETCERTINITIAL;
    ScepTest::ParsedRequest parsed;
    Parse(parsed);
    EXPECT_EQ("20", parsed.messageType);
    // d2i moves the pointer it is given, so it works on a cursor and leaves the data of
    // parsed.inner alone.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(parsed.inner.data());
    PKCS7_IAS* ias = d2i_PKCS7_IAS(nullptr, &cursor, static_cast<long>(parsed.inner.size()));
    ASSERT_NE(nullptr, ias);
    EXPECT_EQ(0, X509_NAME_cmp(ias->issuer, X509_get_issuer_name(t->caCert)));
    PKCS7_IAS_free(ias);

    // A number outside the message types that pkcs7Wrap knows must be refused, not sent with some
    // default content.
    t->messageType = 7;
    LogCapture log;
    EXPECT_EQ(-1, pkcs7Wrap(t));
    EXPECT_TRUE(log.Has("Unknown operation"));
}

TEST_F(ScepMessagesTest, CaQueriesByContentType)
{
    RsaIdentity ra = ScepTest::MakeRsa("RA", &m_ca.m_ca, "digitalSignature,keyEncipherment");
    // Signed data without any signer, used purely as a container for certificates. The CA goes in
    // first, and the loop below expects it as the first entry of the list.
    const std::string raBody = [&] {
        PKCS7* p7 = PKCS7_new();
        PKCS7_set_type(p7, NID_pkcs7_signed);
        PKCS7_content_new(p7, NID_pkcs7_data);
        PKCS7_add_certificate(p7, m_ca.m_ca.cert);
        PKCS7_add_certificate(p7, ra.cert);
        unsigned char* der = nullptr;
        const int length = i2d_PKCS7(p7, &der);
        std::string body(reinterpret_cast<char*>(der), static_cast<size_t>(length));
        OPENSSL_free(der);
        PKCS7_free(p7);
        return body;
    }();
    // The content type decides how the body is read: one DER certificate for ca-cert, a PKCS#7
    // container for the two CA/RA types. The bodies that do not fit their type, and the foreign
    // type, must give -1. The count is compared for successful cases alone.
    const struct {
        std::string reply;
        int result;
        int count;
    } cases[] = {
        {m_ca.Answer("GET /scep?operation=GetCACert"), 0, 1},
        {ScepTest::HttpReply("application/x-x509-ca-ra-cert", raBody), 0, 2},
        {ScepTest::HttpReply("application/x-x509-ra-ca-certs", raBody), 0, 2},
        {ScepTest::HttpReply("text/html", "<html></html>"), -1, 0},
        {ScepTest::HttpReply("application/x-x509-ca-cert", "not DER"), -1, 0},
        {ScepTest::HttpReply("application/x-x509-ca-ra-cert", "not DER"), -1, 0},
    };
    for (const auto& c : cases) {
        // A new server for each case, so Requests()[0] below is the query of this very case. The
        // handler holds c by reference, which works because the server ends with the iteration.
        HttpServer server([&c](const std::string&) { return c.reply; });
        const std::string url = server.Url();
        DCCaRequest query{url.c_str(), nullptr, nullptr, "sha1"};
        DC_CERT* list = nullptr;
        LogCapture log;
        ASSERT_EQ(c.result, getca(&query, &list)) << c.reply.substr(0, 60);
        if (c.result == 0) {
            ASSERT_EQ(c.count, list->count);
            EXPECT_EQ(m_strCaPem, list->certs[0]);
            freeDCCert(&list);
        }
        if (c.reply.find("text/html") != std::string::npos) {
            EXPECT_TRUE(log.Has("wrong MIME content type:"));
        }
        // The query names an identifier even though the two middle fields of DCCaRequest are null.
        // The blank at the end of the searched text is the one before the HTTP version, so it
        // proves that nothing follows the value.
        EXPECT_NE(std::string::npos, server.Requests()[0].find("operation=GetCACert&message=CAIdentifier "));
    }
}

TEST_F(ScepMessagesTest, EnrolmentOutcomes)
{
    // The handler runs on the server's thread and reads m_ca's settings without a lock. The test
    // therefore changes them between calls to enroll, when no request is under way.
    HttpServer server([this](const std::string& head) { return m_ca.Answer(head); });
    const std::string url = server.Url();
    m_request.url = url.c_str();

    EnrollResult* result = nullptr;
    ASSERT_EQ(0, enroll(&m_request, &result));
    X509* issued = nullptr;
    ASSERT_EQ(0, loadCert2X509(result->cert, static_cast<int>(strlen(result->cert)), &issued));
    // The issued certificate is checked from three sides: signed by the CA, named as the returned
    // request asks, and made for a key of the length the request set. The 1024 bits tell the
    // client's key apart from the 2048-bit keys of the CA identities.
    EXPECT_EQ(1, X509_verify(issued, m_ca.m_ca.key));
    X509_REQ* made = nullptr;
    ASSERT_EQ(0, loadCSR2X509_REQ(result->request, static_cast<int>(strlen(result->request)), &made));
    EXPECT_EQ(0, X509_NAME_cmp(X509_get_subject_name(issued), X509_REQ_get_subject_name(made)));
    EXPECT_EQ(1024, EVP_PKEY_get_bits(X509_get0_pubkey(issued)));
    X509_REQ_free(made);
    X509_free(issued);
    freeEnrollResult(&result);

    // This capture stays for the rest of the test, so the Has calls below search all lines since
    // here and not just those of the latest enroll.
    LogCapture log;
    // The CA now issues for a key of its own. The reply passes the message checks, so the client
    // has to notice by itself that no returned certificate fits its private key.
    m_ca.m_bOtherKey = true;
    EXPECT_EQ(-1, enroll(&m_request, &result));
    EXPECT_TRUE(log.Has("Unable to retrieve certificate"));
    m_ca.m_bOtherKey = false;

    m_ca.m_strStatus = "2";
    m_ca.m_strFailInfo = "2";
    EXPECT_EQ(-1, enroll(&m_request, &result));
    EXPECT_TRUE(log.Has("Enrollment Failure:Transaction not permitted or supported"));

    m_ca.m_strStatus = "3";
    m_ca.m_strFailInfo.clear();
    // Pending is -2, apart from the -1 of a failure, and still hands out a result: the private key
    // must not be lost, as the CA may issue the certificate for it later.
    EXPECT_EQ(-2, enroll(&m_request, &result));
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(nullptr, result->cert);
    EXPECT_NE(nullptr, result->privateKey);
    freeEnrollResult(&result);
    // Has to stand before the polling part, which logs this very line into the same capture.
    EXPECT_FALSE(log.Has("Too many PENDING retries")) << "no polls were allowed";

    // Two polls, each after the interval, then still pending.
    m_request.maxPendingRetries = 2;
    m_request.pollInterval = 1;
    // The expected three are the enrolment request and two polls: with 4 requests before, there
    // must be 7 after. That leaves no room for a capabilities query, as the cipher is named in the
    // request.
    const size_t before = server.Requests().size();
    EXPECT_EQ(-2, enroll(&m_request, nullptr));
    EXPECT_EQ(before + 3, server.Requests().size());
    EXPECT_TRUE(log.Has("Too many PENDING retries, giving up."));
}

TEST_F(ScepMessagesTest, BadInputFailsBeforeAnythingIsSent)
{
    // A server that would answer is running, so its empty request list below proves that the
    // client stopped before sending; a dead address could not show that.
    HttpServer server([this](const std::string& head) { return m_ca.Answer(head); });
    const std::string url = server.Url();
    m_request.url = url.c_str();
    // The bounds on the key length show from both sides: 512 is below 1024 and 4096 is above 2048,
    // while the fixture's 1024 is accepted. A null subject is refused because there is no
    // ready-made request to take it from.
    const struct {
        const char* name;
        std::function<void(DCEnrollRequest&)> change;
        const char* logged;
    } cases[] = {
        {"short key", [](DCEnrollRequest& r) { r.keyLength = 512; }, "Private Key length must have a minimum of 1024"},
        {"long key", [](DCEnrollRequest& r) { r.keyLength = 4096; }, "Private Key length must have a maximum of 2048"},
        {"no CA", [](DCEnrollRequest& r) { r.caCert = nullptr; }, "URL and CA Cert must be specified"},
        {"no subject", [](DCEnrollRequest& r) { r.subject = nullptr; }, "Subject must be specified, if CSR is empty"},
        {"bad CA", [](DCEnrollRequest& r) { r.caCert = "junk"; }, "Unable to read CA certificate"},
        {"bad key", [](DCEnrollRequest& r) { r.privateKey = "junk"; }, "Unable to read Private Key"},
    };
    for (const auto& c : cases) {
        // A copy for each case, so that one change does not carry over into the next.
        DCEnrollRequest request = m_request;
        c.change(request);
        LogCapture log;
        EXPECT_EQ(-1, enroll(&request, nullptr)) << c.name;
        EXPECT_TRUE(log.Has(c.logged)) << c.name << ": " << log.All();
    }
    EXPECT_TRUE(server.Requests().empty());

    // Complete for an enrolment, but getcert also needs the serial number of the certificate to
    // fetch, which SetUp leaves unset.
    DCEnrollRequest query = m_request;
    char* text = nullptr;
    LogCapture log;
    EXPECT_EQ(-1, getcert(&query, &text));
    EXPECT_TRUE(log.Has("Serial no. of requested cert must be specified"));
}

TEST_F(ScepMessagesTest, CipherFollowsTheCaCapabilities)
{
    HttpServer server([this](const std::string& head) { return m_ca.Answer(head); });
    const std::string url = server.Url();
    m_request.url = url.c_str();
    // Without a name the client picks the cipher from the capabilities the CA lists.
    m_request.cipherName = nullptr;
    m_request.digestName = "sha1";
    // The digest too: SHA-256 where the CA offers it, as a CA signs what it issues with the
    // request's digest and TLS refuses a certificate signed with SHA-1.
    const struct {
        const char* caps;
        int nid;
        bool warned;
        int digest;
    } cases[] = {
        {"POSTPKIOperation\nAES\nDES3\n", NID_aes_128_cbc, false, NID_sha1},
        {"DES3\r\nSHA-1\r\n", NID_des_ede3_cbc, false, NID_sha1},
        {"aes\n", NID_aes_128_cbc, false, NID_sha1},
        {"AESX\nSHA-1\n", NID_des_cbc, true, NID_sha1},
        {"", NID_des_cbc, true, NID_sha1},
        {"AES\nSHA-1\nSHA-256\n", NID_aes_128_cbc, false, NID_sha256},
        {"sha-256\r\nDES3\r\n", NID_des_ede3_cbc, false, NID_sha256},
        {"SHA-256X\n", NID_des_cbc, true, NID_sha1},
    };
    for (const auto& c : cases) {
        m_ca.m_strCaps = c.caps;
        LogCapture log;
        ASSERT_EQ(0, enroll(&m_request, nullptr)) << c.caps << log.All();
        // FakeCa appends one entry to each list for a request message it could read, so the last
        // entries belong to the enroll just made.
        EXPECT_EQ(c.nid, m_ca.CipherNids().back()) << c.caps;
        EXPECT_EQ(c.digest, m_ca.DigestNids().back()) << c.caps;
        EXPECT_EQ(c.warned, log.Has("Warning:CA offers no cipher but single DES")) << c.caps;
    }
}

TEST(ScepListsTest, CertificateLists)
{
    RsaIdentity ca = ScepTest::MakeRsa("List CA", nullptr);
    RsaIdentity leaf = ScepTest::MakeRsa("List Leaf", &ca);
    DC_CERT* list = allocDCCert(0, 0);
    ASSERT_NE(nullptr, list);
    // An empty list has no index 0. Further down, with two entries, index 1 is the last valid one.
    // The null output shows that the index is checked even when no text is wanted.
    EXPECT_EQ(-1, retrieveDCCert(list, 0, nullptr));
    ASSERT_EQ(0, addDCCert(list, ca.CertPem().c_str()));
    ASSERT_EQ(0, addDCCert(list, leaf.CertPem().c_str()));
    EXPECT_EQ(2, list->count);
    EXPECT_EQ(0, retrieveDCCert(list, 1, nullptr));
    EXPECT_EQ(-1, retrieveDCCert(list, 2, nullptr));

    char* found = nullptr;
    EXPECT_EQ(-1, findDCCert(list, nullptr, nullptr, nullptr, &found)) << "no criterion";
    ASSERT_EQ(0, findDCCert(list, nullptr, "/CN=List Leaf", nullptr, &found));
    // The match comes back as a copy of its own, which the caller releases with OPENSSL_free
    // whatever happens to the list.
    EXPECT_EQ(leaf.CertPem(), found);
    OPENSSL_free(found);
    // The CA is self-signed, so its issuer name equals that of the leaf and the name alone would
    // fit both entries.
    ASSERT_EQ(0, findDCCert(list, "/CN=List CA", nullptr, ca.key, &found));
    EXPECT_EQ(ca.CertPem(), found) << "the key narrows the issuer match to the CA itself";
    OPENSSL_free(found);
    EXPECT_EQ(-1, findDCCert(list, "/CN=Nobody", nullptr, nullptr, nullptr));
    freeDCCert(&list);
    EXPECT_EQ(nullptr, list);

    DC_CERT* buffers = allocDCCert(2, 1);
    ASSERT_NE(nullptr, buffers);
    EXPECT_STREQ("", buffers->certs[1]);
    freeDCCert(&buffers);

    // A text that is no certificate stops the search.
    DC_CERT* broken = allocDCCert(0, 0);
    // The order matters: the junk has to stand before the certificate that would match, or the
    // search could end before reaching it.
    addDCCert(broken, "junk");
    addDCCert(broken, ca.CertPem().c_str());
    EXPECT_EQ(-1, findDCCert(broken, nullptr, "/CN=List CA", nullptr, nullptr));
    freeDCCert(&broken);

    unsigned char bytes[4] = {};
    // Blanks and tabs between the bytes are skipped, so the text gives three bytes. A buffer of 4
    // is enough for them, yet one of exactly 3 is refused below: a caller has to offer more room
    // than the bytes themselves take.
    EXPECT_EQ(3, hex2bin("0a 1b\t2c", bytes, 4));
    EXPECT_EQ(0x0a, bytes[0]);
    EXPECT_EQ(0x1b, bytes[1]);
    EXPECT_EQ(0x2c, bytes[2]);
    EXPECT_EQ(-1, hex2bin("0a 1b\t2c", bytes, 3));
    EXPECT_EQ(-1, hex2bin(nullptr, bytes, 3));
}

TEST(ScepLibraryTest, SecondStartIsHarmless)
{
    // Started here because this test does not use the fixture. The start, second start, stop and
    // restart below run on the library's global state, so they must keep this order.
    ASSERT_EQ(0, init_digcert());
    const int nid = g_nid_transId;
    LogCapture log;
    EXPECT_EQ(0, init_digcert());
    EXPECT_TRUE(log.Has("Already initialized"));
    shutdown_digcert();
    ASSERT_EQ(0, init_digcert());
    // The attribute numbers have to survive a restart; a NID remembered from before would
    // otherwise mean another attribute, or none.
    EXPECT_EQ(nid, g_nid_transId);
    EXPECT_STREQ("transId", OBJ_nid2sn(nid));
    shutdown_digcert();
}

} // namespace
