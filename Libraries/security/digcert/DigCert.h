#pragma once
// Certificate and key helpers over OpenSSL: PEM/DER conversions, chain checks against a trusted
// list, RSA keys, certificate requests with a subject parser, the SCEP signer certificate and
// transaction ID, key-usage tests and raw RSA operations.
//
// 0 is success and -1 failure (tests and comparisons return a truth value); what a function hands
// back belongs to the caller (texts freed with OPENSSL_free, objects with their free function).

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// Log output of the certificate code: level 1 (error) to 9 (detail).
extern int g_DebugLevel;
typedef void (*DprintfFunc)(int level, const char* text);
void Dprintf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void setDprintfFunc(DprintfFunc sink);
void toggleLocalDprintf();

int loadCert2X509(const char* text, int length, X509** cert);
int loadPrivKey2EVP(const char* text, int length, EVP_PKEY** key);
// The first private key of the text when it is an RSA key (a traditional "RSA PRIVATE KEY" block
// or a PKCS#8 one); OpenSSL 3 keeps an RSA key as an EVP_PKEY. An encrypted key is not read.
int loadPrivKey2RSA(const char* text, int length, EVP_PKEY** key);
int loadCSR2X509_REQ(const char* text, int length, X509_REQ** request);
int loadCRL2X509_CRL(const char* text, int length, X509_CRL** crl);
int extractCertfromX509(X509* cert, char** text, int* length);
int extractPrivKeyfromEVP(EVP_PKEY* key, char** text, int* length);
int extractCSRfromX509_REQ(X509_REQ* request, char** text, int* length);
int extractCRLfromX509(X509_CRL* crl, char** text, int* length);
int X509_to_DER(X509* cert, unsigned char** der, int* length);
int DER_to_X509(const unsigned char* der, int length, X509** cert);

int extractBIOdata(BIO* bio, int terminate, char** buffer, int* length);
int readBIOdata(BIO* bio, char* buffer, int* length);
int readBIOstr(BIO* bio, char* buffer, int size);
void ossl_print_errors(int level);

int loadCertChain(const char* text, int length, int maximum, STACK_OF(X509) * *chain);
bool isMyCertsSame(X509* a, X509* b);
bool isTrustCertsSame(X509* a, X509* b);
typedef int (*VerifyCallback)(int, X509_STORE_CTX*);
bool isCertTrustable(X509* cert, STACK_OF(X509) * chain, STACK_OF(X509) * trusted, VerifyCallback callback);
int isV3KeyUsageOK(X509* cert, unsigned bit);
int loadCerts2X509Store(const char* text, STACK_OF(X509) * certs, X509_STORE* store);

int seed_prng(int length);
// Both buffers hold at least 2048 bytes.
int genRSAKeys(int bits, char* privateKey, char* publicKey);
int KeyGenCallBack(EVP_PKEY_CTX* context);
int gencsr(const char* privateKey, const char* subject, const char* challenge, const EVP_MD* digest,
           const char* keyUsage, const char* email, char** request);
int s_gencsr(EVP_PKEY* key, const char* subject, const char* challenge, const EVP_MD* digest, const char* keyUsage,
             const char* email, X509_REQ** request);
X509_NAME* extractSubject(const char* text, long type);
int add_ext(STACK_OF(X509_EXTENSION) * list, int nid, const char* value);

int key_fingerprint(X509_REQ* request, char** text);
int selfSignRequest(X509_REQ* request, const char* transactionId, EVP_PKEY* key, const EVP_MD* digest, X509** cert);

int dc_private_encrypt(EVP_PKEY* key, const unsigned char* data, int length, unsigned char* output, int* outputLength);
int dc_public_decrypt(EVP_PKEY* key, const unsigned char* data, int length, unsigned char* output, int* outputLength);
