#pragma once
// SCEP client: CA queries, enrolment with polling of a pending request, GetCert and GetCRL over
// the HTTP exchange of ScepTransport.h, with the messages of ScepMessages.h.
//
// 0 is success, -1 failure and -2 a request the CA left pending. Texts pass NUL-terminated,
// certificates, keys and requests as PEM; what is handed back is allocated with OpenSSL's allocator
// and belongs to the caller (OPENSSL_free, or the matching free function below).

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

struct PKCS7_IAS;

// A list of PEM texts (certificates, or whatever a caller keeps there).
struct DC_CERT {
    int count;
    char** certs;
};

// Input of enroll, getcert and getcrl; the library only reads it.
struct DCEnrollRequest {
    const char* url;           // "http://host[:port]/path"
    const char* proxy;         // "host[:port]" or null
    const char* privateKey;    // null: a key of keyLength bits is generated
    const char* subject;       // "/type=value/..." form; needed when csr is null
    const char* csr;           // a ready request, or null to make one
    const char* challenge;     // challengePassword attribute of a made request
    const char* email;         // subjectAltName e-mail of a made request
    const char* keyUsage;      // keyUsage extension of a made request, OpenSSL configuration syntax
    const char* caCert;        // verifies replies; recipient unless caEncCert is given
    const char* caEncCert;     // recipient of the encrypted request, or null
    const char* signerCert;    // null: a self-signed certificate is made from the request
    const char* digestName;    // "sha256", "sha1", else MD5
    // "aes256", "aes128", "3des", "blowfish", "des"; null: the strongest the CA announces
    const char* cipherName;
    int keyLength;             // 0 means 1024
    int pending;               // non-zero: poll an earlier request from the start
    int maxPendingRetries;     // polls after a PENDING answer; -1 means 20
    int pollInterval;          // seconds between polls; 0 means 300
    const char* serialNumber;  // "01:0A:FF" form, for getcert and getcrl
};

// Input of the CA queries.
struct DCCaRequest {
    const char* url;
    const char* proxy;
    const char* caIdentifier;  // null means "CAIdentifier"
    const char* digestName;    // fingerprint digest: "sha1" or MD5
};

struct EnrollResult {
    char* cert;        // issued certificate, or null while pending
    char* privateKey;  // only when the library generated the key
    char* request;     // only when the library made the request
};

enum {
    SCEP_MSG_CERTREP = 3,
    SCEP_MSG_PKCSREQ = 19,
    SCEP_MSG_GETCERTINITIAL = 20,
    SCEP_MSG_GETCERT = 21,
    SCEP_MSG_GETCRL = 22,
};

enum {
    SCEP_STATUS_SUCCESS = 0,
    SCEP_STATUS_FAILURE = 2,
    SCEP_STATUS_PENDING = 3,
};

// The working record of one enrolment, GetCert or GetCRL exchange; it owns everything it points to.
struct ScepTransaction {
    unsigned messageType;
    char* transId;
    unsigned char* senderNonce;
    int senderNonceLength;
    const EVP_MD* digest;
    const EVP_CIPHER* cipher;
    X509* caCert;
    X509* caEncCert;
    X509* signerCert;
    EVP_PKEY* privateKey;
    X509_REQ* request;
    PKCS7_IAS* ias;
    PKCS7_ISSUER_AND_SERIAL* iasSerial;
    char* message;
    int messageLength;
    int pendingRetries;
    int pkiStatus;
    int failInfo;
    char* reply;
    int replyLength;
    bool keyGenerated;
    bool requestMade;
};

int init_digcert();
void shutdown_digcert();

int getca(DCCaRequest* request, DC_CERT** certificates);
int getnextcacert(DCCaRequest* request, DC_CERT** certificates);
int getcacertchain(DCCaRequest* request, DC_CERT** certificates);
// The whole reply (status line and headers included).
int getcacaps(DCCaRequest* request, char** reply);
int doSimpleOp(int operation, DCCaRequest* request, DC_CERT** certificates);

int enroll(DCEnrollRequest* request, EnrollResult** result);
int getcert(DCEnrollRequest* request, char** certificate);
int getcrl(DCEnrollRequest* request, char** crl);

ScepTransaction* newTransaction();
void freeTransaction(ScepTransaction** transaction);
int populateTransaction(DCEnrollRequest* request, ScepTransaction* transaction);

EnrollResult* newEnrollResult(const char* cert, const char* key, const char* request);
EnrollResult* s_newEnrollResult(const char* cert, EVP_PKEY* key, X509_REQ* request);
void freeEnrollResult(EnrollResult** result);

DC_CERT* allocDCCert(int count, int buffers);
void freeDCCert(DC_CERT** list);
int addDCCert(DC_CERT* list, const char* text);
int retrieveDCCert(DC_CERT* list, unsigned index, char** copy);
int findDCCert(DC_CERT* list, const char* issuer, const char* subject, EVP_PKEY* key, char** copy);
int printDCCert(DC_CERT* list);

int extractEncryptedCerts(const unsigned char* der, int length, DC_CERT** list, const EVP_MD* digest);
int extractUnEncryptedCert(const unsigned char* der, int length, DC_CERT** list);
int extractEncryptedCRL(const unsigned char* der, int length, char** crl);

void printhex(const unsigned char* data, int length);
int hex2bin(const char* text, unsigned char* buffer, int size);

// The cipher a request uses after asking the CA: the strongest of its capabilities text.
const EVP_CIPHER* scep_ChooseCipher(const char* capabilities, const char** name);
