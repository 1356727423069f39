#include "scep/ScepClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "digcert/DigCert.h"
#include "scep/ScepMessages.h"
#include "scep/ScepTransport.h"

namespace {

bool sg_initialised = false;

int Fail(const char* message, int level = 1)
{
    Dprintf(level, "%s", message);
    return -1;
}

int Length(const char* text) { return text != nullptr ? static_cast<int>(std::strlen(text)) : 0; }

char* CopyText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(OPENSSL_malloc(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// CAs still encrypt replies with single DES, and a CA that offers nothing stronger is sent DES;
// those ciphers live in OpenSSL's legacy provider, which is loaded into a library context of the
// SCEP client's own so the rest of the process never sees them. The context lives as long as the
// process: threads that used it keep state for it that OpenSSL releases only when they end.
std::mutex sg_contextLock;
OSSL_LIB_CTX* sg_pContext = nullptr;
OSSL_PROVIDER* sg_pDefault = nullptr;
OSSL_PROVIDER* sg_pLegacy = nullptr;
EVP_CIPHER* sg_pDes = nullptr;
EVP_CIPHER* sg_pBlowfish = nullptr;

void CreateContext()
{
    std::lock_guard<std::mutex> guard(sg_contextLock);
    if (sg_pContext != nullptr)
        return;
    sg_pContext = OSSL_LIB_CTX_new();
    if (sg_pContext == nullptr)
        return;
    sg_pDefault = OSSL_PROVIDER_load(sg_pContext, "default");
    sg_pLegacy = OSSL_PROVIDER_load(sg_pContext, "legacy");
    if (sg_pLegacy != nullptr) {
        sg_pDes = EVP_CIPHER_fetch(sg_pContext, "DES-CBC", nullptr);
        sg_pBlowfish = EVP_CIPHER_fetch(sg_pContext, "BF-CBC", nullptr);
    }
}

const EVP_MD* DigestFor(const char* name)
{
    if (name != nullptr && std::strncmp(name, "sha256", 6) == 0)
        return EVP_sha256();
    if (name != nullptr && std::strncmp(name, "sha1", 4) == 0)
        return EVP_sha1();
    return EVP_md5();
}

const EVP_CIPHER* CipherFor(const char* name)
{
    if (name != nullptr && std::strncmp(name, "aes256", 6) == 0)
        return EVP_aes_256_cbc();
    if (name != nullptr && std::strncmp(name, "aes128", 6) == 0)
        return EVP_aes_128_cbc();
    if (name != nullptr && std::strncmp(name, "3des", 4) == 0)
        return EVP_des_ede3_cbc();
    const EVP_CIPHER* legacy = name != nullptr && std::strncmp(name, "blowfish", 8) == 0 ? sg_pBlowfish : sg_pDes;
    if (legacy == nullptr)
        Dprintf(1, "Legacy ciphers are not available\n");
    return legacy;
}

// One capability per line, compared without regard to case.
bool HasCapability(const char* capabilities, const char* name)
{
    const size_t length = std::strlen(name);
    for (const char* line = capabilities; line != nullptr && *line != '\0';) {
        while (*line == '\r' || *line == '\n' || *line == ' ' || *line == '\t')
            ++line;
        size_t n = 0;
        while (line[n] != '\0' && line[n] != '\r' && line[n] != '\n')
            ++n;
        while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t'))
            --n;
        if (n == length && strncasecmp(line, name, length) == 0)
            return true;
        line += n;
        while (*line != '\0' && *line != '\n')
            ++line;
    }
    return false;
}

// The cipher the CA announces as its strongest; the request falls back to single DES with a warning.
// A CA that announces SHA-256 gets the request signed with it in place of SHA-1: it signs what it
// issues with the request's digest, and a certificate signed with SHA-1 is refused by TLS today.
int NegotiateAlgorithms(const DCEnrollRequest* request, const char** name, const char** digest)
{
    DCCaRequest query{request->url, request->proxy, nullptr, nullptr};
    char* reply = nullptr;
    const char* capabilities = "";
    if (getcacaps(&query, &reply) == 0) {
        int length = Length(reply);
        if (retrievePayload(reply, &length) == 0)
            capabilities = reply;
    }
    scep_ChooseCipher(capabilities, name);
    if (digest != nullptr && (*digest == nullptr || std::strncmp(*digest, "sha1", 4) == 0) &&
        HasCapability(capabilities, "SHA-256"))
        *digest = "sha256";
    OPENSSL_free(reply);
    return 0;
}

int SleepSeconds(int seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}

// One request message sent and its reply checked; the transaction holds the reply afterwards.
int Exchange(DCEnrollRequest* request, ScepTransaction* t)
{
    if (pkcs7Wrap(t) != 0)
        return -1;
    char* encoded = nullptr;
    int encodedLength = 0;
    if (url_encode(t->message, t->messageLength, &encoded, &encodedLength) != 0)
        return Fail("Unable to encode URL\n", 3);
    OPENSSL_free(t->message);
    t->message = encoded;
    t->messageLength = encodedLength;
    DCHttpTarget target{};
    if (digestURL(request->url, request->proxy, t->messageType, t->message, &target) != 0)
        return -1;
    OPENSSL_free(t->reply);
    t->reply = nullptr;
    t->replyLength = 0;
    const int result = HTTPDialogue(&target, &t->reply, &t->replyLength);
    OPENSSL_free(target.request);
    if (result != 0)
        return -1;
    if (retrievePayload(t->reply, &t->replyLength) != 0)
        return -1;
    return pkcs7UnWrap(t);
}

int ReadCertsOnly(const ScepTransaction* t, DC_CERT** list)
{
    return extractEncryptedCerts(reinterpret_cast<const unsigned char*>(t->reply), t->replyLength, list, nullptr);
}

PKCS7* DecodeSigned(const unsigned char* der, int length)
{
    BIO* bio = BIO_new_mem_buf(der, length);
    if (bio == nullptr) {
        Dprintf(3, "Memory allocation failure for BIO\n");
        return nullptr;
    }
    PKCS7* p7 = d2i_PKCS7_bio(bio, nullptr);
    BIO_free(bio);
    if (p7 == nullptr) {
        Dprintf(3, "d2i_PKCS7_bio failed\n");
        return nullptr;
    }
    if (!PKCS7_type_is_signed(p7)) {
        Dprintf(3, "wrong PKCS#7 type\n");
        PKCS7_free(p7);
        return nullptr;
    }
    return p7;
}

void OneLine(X509_NAME* name, char* buffer, int size)
{
    buffer[0] = '\0';
    if (name != nullptr)
        X509_NAME_oneline(name, buffer, size);
}

} // namespace

const EVP_CIPHER* scep_ChooseCipher(const char* capabilities, const char** name)
{
    const char* chosen = "des";
    if (capabilities != nullptr && HasCapability(capabilities, "AES"))
        chosen = "aes128";
    else if (capabilities != nullptr && HasCapability(capabilities, "DES3"))
        chosen = "3des";
    else
        Dprintf(3, "Warning:CA offers no cipher but single DES\n");
    if (name != nullptr)
        *name = chosen;
    return CipherFor(chosen);
}

int init_digcert()
{
    if (sg_initialised) {
        Dprintf(5, "Already initialized\n");
        return 0;
    }
    sg_initialised = true;
    OpenSSL_add_all_algorithms();
    CreateContext();
    if (sg_pLegacy == nullptr)
        Dprintf(3, "Legacy ciphers are not available\n");
    seed_prng(1024);
    static const struct {
        const char* oid;
        const char* name;
        int* nid;
    } kObjects[] = {
        {"2.16.840.1.113733.1.9.2", "messageType", &g_nid_messageType},
        {"2.16.840.1.113733.1.9.3", "pkiStatus", &g_nid_pkiStatus},
        {"2.16.840.1.113733.1.9.4", "failInfo", &g_nid_failInfo},
        {"2.16.840.1.113733.1.9.5", "senderNonce", &g_nid_senderNonce},
        {"2.16.840.1.113733.1.9.6", "recipientNonce", &g_nid_recipientNonce},
        {"2.16.840.1.113733.1.9.7", "transId", &g_nid_transId},
        {"2.16.840.1.113733.1.9.8", "extensionReq", &g_nid_extensionReq},
    };
    for (const auto& object : kObjects) {
        // The table of objects outlives a shutdown, so a second start finds them made.
        int nid = OBJ_txt2nid(object.oid);
        if (nid == NID_undef)
            nid = OBJ_create(object.oid, object.name, object.name);
        if (nid == NID_undef) {
            Dprintf(1, "Unable to create OID\n");
            sg_initialised = false;
            return -1;
        }
        *object.nid = nid;
    }
    return 0;
}

void shutdown_digcert() { sg_initialised = false; }

OSSL_LIB_CTX* scep_LibraryContext() { return sg_pContext; }

int doSimpleOp(int operation, DCCaRequest* request, DC_CERT** certificates)
{
    if (request == nullptr || request->url == nullptr || certificates == nullptr)
        return -1;
    DCHttpTarget target{};
    const char* message = request->caIdentifier != nullptr ? request->caIdentifier : "CAIdentifier";
    if (digestURL(request->url, request->proxy, static_cast<unsigned>(operation), message, &target) != 0)
        return -1;
    const EVP_MD* digest = request->digestName != nullptr && std::strncmp(request->digestName, "sha1", 4) == 0
                               ? EVP_sha1()
                               : EVP_md5();
    char* reply = nullptr;
    int length = 0;
    const int exchanged = HTTPDialogue(&target, &reply, &length);
    OPENSSL_free(target.request);
    if (exchanged != 0) {
        OPENSSL_free(reply);
        return -1;
    }
    // Only the header part names the content type; the body is binary.
    const char* end = std::strstr(reply, "\r\n\r\n");
    std::string headers(reply, end != nullptr ? static_cast<size_t>(end - reply) : std::strlen(reply));
    int result = -1;
    DC_CERT* list = nullptr;
    if (headers.find("application/x-x509-ca-ra-cert") != std::string::npos ||
        headers.find("application/x-x509-ra-ca-certs") != std::string::npos) {
        if (retrievePayload(reply, &length) == 0)
            result = extractEncryptedCerts(reinterpret_cast<unsigned char*>(reply), length, &list, digest);
    } else if (headers.find("application/x-x509-ca-cert") != std::string::npos) {
        if (retrievePayload(reply, &length) == 0)
            result = extractUnEncryptedCert(reinterpret_cast<unsigned char*>(reply), length, &list);
    } else {
        Dprintf(1, "wrong MIME content type:%s\n", headers.c_str());
    }
    OPENSSL_free(reply);
    if (result != 0)
        return -1;
    *certificates = list;
    return 0;
}

int getca(DCCaRequest* request, DC_CERT** certificates) { return doSimpleOp(SCEP_OP_GETCACERT, request, certificates); }
int getnextcacert(DCCaRequest* request, DC_CERT** certificates)
{
    return doSimpleOp(SCEP_OP_GETNEXTCACERT, request, certificates);
}
int getcacertchain(DCCaRequest* request, DC_CERT** certificates)
{
    return doSimpleOp(SCEP_OP_GETCACERTCHAIN, request, certificates);
}

int getcacaps(DCCaRequest* request, char** reply)
{
    if (request == nullptr || request->url == nullptr || reply == nullptr)
        return -1;
    DCHttpTarget target{};
    if (digestURL(request->url, request->proxy, SCEP_OP_GETCACAPS, "myca", &target) != 0)
        return -1;
    char* text = nullptr;
    int length = 0;
    const int result = HTTPDialogue(&target, &text, &length);
    OPENSSL_free(target.request);
    if (result != 0) {
        OPENSSL_free(text);
        return -1;
    }
    *reply = text;
    return 0;
}

ScepTransaction* newTransaction()
{
    auto* t = static_cast<ScepTransaction*>(OPENSSL_zalloc(sizeof(ScepTransaction)));
    if (t == nullptr)
        Dprintf(1, "Memory allocation failure\n");
    return t;
}

void freeTransaction(ScepTransaction** transaction)
{
    if (transaction == nullptr || *transaction == nullptr)
        return;
    ScepTransaction* t = *transaction;
    OPENSSL_free(t->transId);
    OPENSSL_free(t->senderNonce);
    X509_free(t->caCert);
    X509_free(t->caEncCert);
    X509_free(t->signerCert);
    EVP_PKEY_free(t->privateKey);
    X509_REQ_free(t->request);
    PKCS7_IAS_free(t->ias);
    PKCS7_ISSUER_AND_SERIAL_free(t->iasSerial);
    OPENSSL_free(t->message);
    OPENSSL_free(t->reply);
    OPENSSL_free(t);
    *transaction = nullptr;
}

int populateTransaction(DCEnrollRequest* request, ScepTransaction* t)
{
    if (request == nullptr || t == nullptr)
        return -1;
    if (loadCert2X509(request->caCert, Length(request->caCert), &t->caCert) != 0)
        return Fail("Unable to read CA certificate\n");
    if (request->caEncCert != nullptr &&
        loadCert2X509(request->caEncCert, Length(request->caEncCert), &t->caEncCert) != 0)
        return Fail("Unable to read CA certificate for encryption\n");
    if (request->privateKey == nullptr) {
        char* pem = static_cast<char*>(OPENSSL_zalloc(2304));
        char* publicPem = static_cast<char*>(OPENSSL_zalloc(2304));
        if (pem == nullptr || publicPem == nullptr) {
            OPENSSL_free(pem);
            OPENSSL_free(publicPem);
            return Fail("Memory allocation failure\n", 3);
        }
        const int bits = request->keyLength != 0 ? request->keyLength : 1024;
        int result = genRSAKeys(bits, pem, publicPem);
        if (result != 0)
            Dprintf(3, "Unable to generate RSA Keys\n");
        else if ((result = loadPrivKey2EVP(pem, Length(pem), &t->privateKey)) != 0)
            Dprintf(1, "Unable to load RSA Private Key\n");
        OPENSSL_cleanse(pem, 2304);
        OPENSSL_free(pem);
        OPENSSL_free(publicPem);
        if (result != 0)
            return -1;
        t->keyGenerated = true;
    } else if (loadPrivKey2EVP(request->privateKey, Length(request->privateKey), &t->privateKey) != 0) {
        return Fail("Unable to read Private Key\n");
    }
    t->digest = DigestFor(request->digestName);
    t->cipher = CipherFor(request->cipherName);
    if (t->cipher == nullptr)
        return -1;
    if (request->csr != nullptr) {
        if (loadCSR2X509_REQ(request->csr, Length(request->csr), &t->request) != 0)
            return Fail("Unable to read CSR\n");
    } else {
        if (s_gencsr(t->privateKey, request->subject, request->challenge, t->digest, request->keyUsage, request->email,
                     &t->request) != 0)
            return Fail("Unable to create CSR\n");
        t->requestMade = true;
    }
    if (key_fingerprint(t->request, &t->transId) != 0)
        return Fail("Unable to create transaction ID\n");
    if (request->signerCert != nullptr) {
        if (loadCert2X509(request->signerCert, Length(request->signerCert), &t->signerCert) != 0)
            return Fail("Unable to read Selfsigned Cert\n");
    } else if (selfSignRequest(t->request, t->transId, t->privateKey, t->digest, &t->signerCert) != 0) {
        return Fail("Unable to self sign request\n");
    }
    return 0;
}

int enroll(DCEnrollRequest* request, EnrollResult** result)
{
    if (request == nullptr)
        return -1;
    if (request->url == nullptr || request->caCert == nullptr)
        return Fail("URL and CA Cert must be specified\n");
    if (request->privateKey == nullptr && request->keyLength != 0) {
        if (request->keyLength < 1024) {
            Dprintf(1, "Private Key length must have a minimum of %d\n", 1024);
            return -1;
        }
        if (request->keyLength > 2048) {
            Dprintf(1, "Private Key length must have a maximum of %d\n", 2048);
            return -1;
        }
    }
    if (request->subject == nullptr && request->csr == nullptr)
        return Fail("Subject must be specified, if CSR is empty\n");

    // Without a named cipher the CA's capabilities choose one, and SHA-256 where it offers it.
    DCEnrollRequest effective = *request;
    if (effective.cipherName == nullptr)
        NegotiateAlgorithms(request, &effective.cipherName, &effective.digestName);

    ScepTransaction* t = newTransaction();
    if (t == nullptr)
        return -1;
    int status = -1;
    t->messageType = request->pending != 0 ? SCEP_MSG_GETCERTINITIAL : SCEP_MSG_PKCSREQ;
    const int limit = request->maxPendingRetries == -1 ? 20 : request->maxPendingRetries;
    if (populateTransaction(&effective, t) != 0 || (request->pending != 0 && createIAS(t) != 0)) {
        freeTransaction(&t);
        return -1;
    }
    for (;;) {
        if (Exchange(&effective, t) != 0)
            break;
        if (t->pkiStatus == SCEP_STATUS_SUCCESS) {
            DC_CERT* list = nullptr;
            if (ReadCertsOnly(t, &list) != 0) {
                Dprintf(1, "Unable to extract decoded certificates\n");
                break;
            }
            if (result != nullptr) {
                char* cert = nullptr;
                if (findDCCert(list, nullptr, nullptr, t->privateKey, &cert) != 0) {
                    Dprintf(1, "Unable to retrieve certificate\n");
                    freeDCCert(&list);
                    break;
                }
                *result = s_newEnrollResult(cert, t->keyGenerated ? t->privateKey : nullptr,
                                            t->requestMade ? t->request : nullptr);
                OPENSSL_free(cert);
                if (*result == nullptr) {
                    Dprintf(1, "enroll:Unable to create enrollment result\n");
                    freeDCCert(&list);
                    break;
                }
            }
            freeDCCert(&list);
            status = 0;
            break;
        }
        if (t->pkiStatus == SCEP_STATUS_FAILURE) {
            Dprintf(1, "Enrollment Failure:%s\n", scep_FailInfoText(t->failInfo));
            break;
        }
        if (t->pkiStatus != SCEP_STATUS_PENDING) {
            Dprintf(1, "Enrollment Failure:Reason unknown\n");
            break;
        }
        Dprintf(1, "Enrollment Status:PENDING\n");
        if (t->pendingRetries >= limit) {
            if (limit > 0)
                Dprintf(5, "Too many PENDING retries, giving up.\n");
            if (result != nullptr) {
                *result = s_newEnrollResult(nullptr, t->keyGenerated ? t->privateKey : nullptr,
                                            t->requestMade ? t->request : nullptr);
                if (*result == nullptr) {
                    Dprintf(1, "enroll:Unable to create enrollment result for pending status\n");
                    break;
                }
            }
            status = -2;
            break;
        }
        Dprintf(9, "Waiting...\n");
        SleepSeconds(request->pollInterval != 0 ? request->pollInterval : 300);
        OPENSSL_free(t->message);
        t->message = nullptr;
        OPENSSL_free(t->reply);
        t->reply = nullptr;
        ++t->pendingRetries;
        t->messageType = SCEP_MSG_GETCERTINITIAL;
        if (t->ias == nullptr && createIAS(t) != 0)
            break;
        Dprintf(9, "Retrying %d/%d times...\n", t->pendingRetries, limit);
    }
    freeTransaction(&t);
    return status;
}

namespace {

// GetCert and GetCRL: one exchange; the decrypted content stays in the transaction.
int RunQuery(DCEnrollRequest* request, unsigned type, ScepTransaction** out)
{
    DCEnrollRequest effective = *request;
    if (effective.cipherName == nullptr)
        NegotiateAlgorithms(request, &effective.cipherName, &effective.digestName);
    ScepTransaction* t = newTransaction();
    if (t == nullptr)
        return -1;
    t->messageType = type;
    if (populateTransaction(&effective, t) != 0) {
        freeTransaction(&t);
        return -1;
    }
    if (createIASerial(request->serialNumber, t) != 0) {
        if (type == SCEP_MSG_GETCRL)
            Dprintf(1, "Unable to extract issuer and serial\n");
        freeTransaction(&t);
        return -1;
    }
    if (Exchange(&effective, t) != 0) {
        freeTransaction(&t);
        return -1;
    }
    *out = t;
    return 0;
}

int CheckQueryRequest(DCEnrollRequest* request, bool needSerial)
{
    if (request == nullptr)
        return -1;
    if (request->url == nullptr)
        return Fail("URL must be specified\n");
    if (needSerial && request->serialNumber == nullptr)
        return Fail("Serial no. of requested cert must be specified\n");
    if (request->caCert == nullptr)
        return Fail("CA Cert must be specified\n");
    if (request->csr == nullptr) {
        if (request->subject == nullptr)
            return Fail("Subject must be specified, if CSR is empty\n");
        if (request->privateKey == nullptr)
            return Fail("Private key must be specified if CSR is empty\n");
    }
    return 0;
}

} // namespace

int getcert(DCEnrollRequest* request, char** certificate)
{
    if (certificate == nullptr || CheckQueryRequest(request, true) != 0)
        return -1;
    ScepTransaction* t = nullptr;
    if (RunQuery(request, SCEP_MSG_GETCERT, &t) != 0)
        return -1;
    int status = -1;
    if (t->pkiStatus == SCEP_STATUS_SUCCESS) {
        DC_CERT* list = nullptr;
        char* copy = nullptr;
        X509* check = nullptr;
        if (ReadCertsOnly(t, &list) != 0) {
            Dprintf(1, "Unable to extract decoded certificates\n");
        } else if (retrieveDCCert(list, 0, &copy) != 0) {
            Dprintf(1, "Unable to retrieve certificate\n");
        } else if (loadCert2X509(copy, Length(copy), &check) != 0) {
            Dprintf(1, "Received certificate from CA is corrupt\n");
            OPENSSL_free(copy);
        } else {
            X509_free(check);
            *certificate = copy;
            status = 0;
        }
        freeDCCert(&list);
    } else if (t->pkiStatus == SCEP_STATUS_FAILURE) {
        Dprintf(1, "GetCert Failure:%s\n", scep_FailInfoText(t->failInfo));
    } else {
        Dprintf(1, "GetCert Failure:Reason unknown\n");
    }
    freeTransaction(&t);
    return status;
}

int getcrl(DCEnrollRequest* request, char** crl)
{
    if (crl == nullptr || CheckQueryRequest(request, false) != 0)
        return -1;
    ScepTransaction* t = nullptr;
    if (RunQuery(request, SCEP_MSG_GETCRL, &t) != 0)
        return -1;
    int status = -1;
    if (t->pkiStatus == SCEP_STATUS_SUCCESS) {
        char* text = nullptr;
        X509_CRL* check = nullptr;
        if (extractEncryptedCRL(reinterpret_cast<unsigned char*>(t->reply), t->replyLength, &text) != 0) {
            Dprintf(1, "Unable to extract encrypted CRL\n");
        } else if (loadCRL2X509_CRL(text, Length(text), &check) != 0) {
            Dprintf(1, "Received CRL from CA is corrupt\n");
            OPENSSL_free(text);
        } else {
            X509_CRL_free(check);
            *crl = text;
            status = 0;
        }
    } else if (t->pkiStatus == SCEP_STATUS_FAILURE) {
        Dprintf(1, "GetCRL Failure:%s\n", scep_FailInfoText(t->failInfo));
    } else {
        Dprintf(1, "GetCRL Failure:Reason unknown\n");
    }
    freeTransaction(&t);
    return status;
}

int extractEncryptedCerts(const unsigned char* der, int length, DC_CERT** list, const EVP_MD* digest)
{
    if (der == nullptr || length <= 0 || list == nullptr)
        return -1;
    PKCS7* p7 = DecodeSigned(der, length);
    if (p7 == nullptr)
        return -1;
    STACK_OF(X509)* certs = p7->d.sign != nullptr ? p7->d.sign->cert : nullptr;
    if (certs == nullptr) {
        PKCS7_free(p7);
        return Fail("cannot find certificates\n");
    }
    const int count = sk_X509_num(certs);
    if (count <= 0) {
        PKCS7_free(p7);
        return Fail("no certificates found\n");
    }
    DC_CERT* made = allocDCCert(count, 0);
    if (made == nullptr) {
        PKCS7_free(p7);
        return Fail("Memory allocation failure\n");
    }
    for (int i = 0; i < count; ++i) {
        X509* cert = sk_X509_value(certs, i);
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int mdLength = 0;
        if (digest != nullptr && X509_digest(cert, digest, md, &mdLength) != 1) {
            Dprintf(3, "Unable to digest X509 CA certificate\n");
            freeDCCert(&made);
            PKCS7_free(p7);
            return -1;
        }
        if (g_DebugLevel > 3) {
            char name[2048];
            printf("\nFound certificate with:");
            OneLine(X509_get_subject_name(cert), name, sizeof(name));
            printf("  Subject: %s\n", name);
            OneLine(X509_get_issuer_name(cert), name, sizeof(name));
            printf("  Issuer: %s\n", name);
            if (digest != nullptr) {
                printf("  %s Fingerprint: ", OBJ_nid2sn(EVP_MD_type(digest)));
                for (unsigned int j = 0; j < mdLength; ++j)
                    printf("%02X%c", md[j], j + 1 == mdLength ? '\n' : ':');
                printf("\n");
            }
        }
        int textLength = 0;
        if (extractCertfromX509(cert, &made->certs[i], &textLength) != 0) {
            Dprintf(3, "error while extracting CA/RA certificate\n");
            freeDCCert(&made);
            PKCS7_free(p7);
            return -1;
        }
    }
    PKCS7_free(p7);
    *list = made;
    return 0;
}

int extractUnEncryptedCert(const unsigned char* der, int length, DC_CERT** list)
{
    if (der == nullptr || length <= 0 || list == nullptr)
        return -1;
    X509* cert = nullptr;
    if (DER_to_X509(der, length, &cert) != 0)
        return Fail("Unable to read payload as X.509 object\n");
    DC_CERT* made = allocDCCert(1, 0);
    if (made == nullptr) {
        X509_free(cert);
        return Fail("Memory allocation failure\n");
    }
    int textLength = 0;
    const int result = extractCertfromX509(cert, &made->certs[0], &textLength);
    X509_free(cert);
    if (result != 0) {
        freeDCCert(&made);
        return Fail("error while extracting CA certificate\n", 3);
    }
    *list = made;
    return 0;
}

int extractEncryptedCRL(const unsigned char* der, int length, char** crl)
{
    if (der == nullptr || length <= 0 || crl == nullptr)
        return -1;
    PKCS7* p7 = DecodeSigned(der, length);
    if (p7 == nullptr)
        return -1;
    STACK_OF(X509_CRL)* crls = p7->d.sign != nullptr ? p7->d.sign->crl : nullptr;
    X509_CRL* first = crls != nullptr && sk_X509_CRL_num(crls) > 0 ? sk_X509_CRL_value(crls, 0) : nullptr;
    if (first == nullptr) {
        PKCS7_free(p7);
        return Fail("Unable to extract CRL value\n", 3);
    }
    int textLength = 0;
    const int result = extractCRLfromX509(first, crl, &textLength);
    PKCS7_free(p7);
    if (result != 0)
        return Fail("Unable to extract CRL\n", 3);
    return 0;
}

DC_CERT* allocDCCert(int count, int buffers)
{
    if (count < 0)
        return nullptr;
    auto* list = static_cast<DC_CERT*>(OPENSSL_zalloc(sizeof(DC_CERT)));
    if (list == nullptr) {
        Dprintf(1, "allocDCCert:Memory allocation failure\n");
        return nullptr;
    }
    if (count == 0)
        return list;
    list->certs = static_cast<char**>(OPENSSL_zalloc(sizeof(char*) * static_cast<size_t>(count)));
    if (list->certs == nullptr) {
        Dprintf(3, "allocDCCert:Memory allocation failure\n");
        OPENSSL_free(list);
        return nullptr;
    }
    list->count = count;
    if (buffers != 0) {
        for (int i = 0; i < count; ++i) {
            list->certs[i] = static_cast<char*>(OPENSSL_zalloc(2048));
            if (list->certs[i] == nullptr) {
                Dprintf(3, "allocaDCCert:Memory allocation failure\n");
                freeDCCert(&list);
                return nullptr;
            }
        }
    }
    return list;
}

void freeDCCert(DC_CERT** list)
{
    if (list == nullptr || *list == nullptr)
        return;
    for (int i = 0; i < (*list)->count; ++i)
        OPENSSL_free((*list)->certs[i]);
    OPENSSL_free((*list)->certs);
    OPENSSL_free(*list);
    *list = nullptr;
}

int addDCCert(DC_CERT* list, const char* text)
{
    if (list == nullptr)
        return -1;
    char** grown = static_cast<char**>(
        OPENSSL_realloc(list->certs, sizeof(char*) * static_cast<size_t>(list->count + 1)));
    if (grown == nullptr)
        return Fail("addDCCert-1:Memory allocation failure\n", 3);
    list->certs = grown;
    char* slot = static_cast<char*>(OPENSSL_zalloc(2048));
    if (slot == nullptr)
        return Fail("addDCCert-2:Memory allocation failure\n", 3);
    if (text != nullptr) {
        std::strncpy(slot, text, 2047);
        slot[2047] = '\0';
    }
    list->certs[list->count++] = slot;
    return 0;
}

int retrieveDCCert(DC_CERT* list, unsigned index, char** copy)
{
    if (list == nullptr || list->count <= 0)
        return -1;
    if (index >= static_cast<unsigned>(list->count)) {
        Dprintf(3, "No certificate present on index %d\n", static_cast<int>(index));
        return -1;
    }
    if (copy == nullptr)
        return 0;
    *copy = CopyText(list->certs[index] != nullptr ? list->certs[index] : "");
    if (*copy == nullptr)
        return Fail("retrieveDCCert:Memory allocation failure\n");
    return 0;
}

int findDCCert(DC_CERT* list, const char* issuer, const char* subject, EVP_PKEY* key, char** copy)
{
    if (list == nullptr || list->count <= 0 || (issuer == nullptr && subject == nullptr && key == nullptr))
        return -1;
    for (int i = 0; i < list->count; ++i) {
        X509* cert = nullptr;
        if (loadCert2X509(list->certs[i], Length(list->certs[i]), &cert) != 0) {
            Dprintf(3, "findDCCert:Unable to load certificate %d\n", i);
            return -1;
        }
        char name[2048];
        bool match = key == nullptr || X509_check_private_key(cert, key) == 1;
        if (match && subject != nullptr) {
            OneLine(X509_get_subject_name(cert), name, sizeof(name));
            match = std::strcmp(name, subject) == 0;
        }
        if (match && issuer != nullptr) {
            OneLine(X509_get_issuer_name(cert), name, sizeof(name));
            match = std::strcmp(name, issuer) == 0;
        }
        X509_free(cert);
        if (match) {
            if (copy != nullptr && (*copy = CopyText(list->certs[i])) == nullptr)
                return -1;
            return 0;
        }
    }
    return -1;
}

int printDCCert(DC_CERT* list)
{
    if (list == nullptr)
        return 0;
    for (int i = 0; i < list->count; ++i)
        printf("===== CERT %d/%d =====\n%s\n", i + 1, list->count, list->certs[i] != nullptr ? list->certs[i] : "");
    return list->count;
}

EnrollResult* newEnrollResult(const char* cert, const char* key, const char* request)
{
    auto* result = static_cast<EnrollResult*>(OPENSSL_zalloc(sizeof(EnrollResult)));
    if (result == nullptr) {
        Dprintf(1, "newEnrollResult:Memory allocation failure\n");
        return nullptr;
    }
    result->cert = CopyText(cert);
    result->privateKey = CopyText(key);
    result->request = CopyText(request);
    if ((cert != nullptr && result->cert == nullptr) || (key != nullptr && result->privateKey == nullptr) ||
        (request != nullptr && result->request == nullptr)) {
        Dprintf(1, "newEnrollResult:Memory allocation failure\n");
        freeEnrollResult(&result);
    }
    return result;
}

EnrollResult* s_newEnrollResult(const char* cert, EVP_PKEY* key, X509_REQ* request)
{
    char* keyText = nullptr;
    char* requestText = nullptr;
    int length = 0;
    if (key != nullptr && extractPrivKeyfromEVP(key, &keyText, &length) != 0) {
        Dprintf(3, "s_newEnrollResult:Unable to extract private key\n");
        return nullptr;
    }
    if (request != nullptr && extractCSRfromX509_REQ(request, &requestText, &length) != 0) {
        Dprintf(3, "s_newEnrollResult:Unable to extract certificate request\n");
        OPENSSL_clear_free(keyText, Length(keyText));
        return nullptr;
    }
    EnrollResult* result = newEnrollResult(cert, keyText, requestText);
    if (keyText != nullptr)
        OPENSSL_clear_free(keyText, std::strlen(keyText));
    OPENSSL_free(requestText);
    return result;
}

void freeEnrollResult(EnrollResult** result)
{
    if (result == nullptr || *result == nullptr)
        return;
    OPENSSL_free((*result)->cert);
    if ((*result)->privateKey != nullptr)
        OPENSSL_clear_free((*result)->privateKey, std::strlen((*result)->privateKey));
    OPENSSL_free((*result)->request);
    OPENSSL_free(*result);
    *result = nullptr;
}

void printhex(const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0)
        return;
    printf("Data len: %d\n", length);
    for (int i = 0; i < length; ++i) {
        printf("%02x ", data[i]);
        if ((i + 1) % 8 == 0)
            printf(" ");
        if ((i + 1) % 16 == 0)
            printf("\n");
    }
    printf("\n");
    fflush(stdout);
}

int hex2bin(const char* text, unsigned char* buffer, int size)
{
    if (text == nullptr || buffer == nullptr)
        return -1;
    char* copy = CopyText(text);
    if (copy == nullptr)
        return Fail("hex2bin:Memory allocation failure\n", 3);
    int count = 0;
    char* save = nullptr;
    for (char* part = strtok_r(copy, " \t", &save); part != nullptr; part = strtok_r(nullptr, " \t", &save)) {
        buffer[count++] = static_cast<unsigned char>(std::strtoul(part, nullptr, 16));
        if (count >= size) {
            OPENSSL_free(copy);
            return -1;
        }
    }
    OPENSSL_free(copy);
    return count;
}
