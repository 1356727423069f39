#pragma once
// The certificate manager: the device's own certificates (with key and CA chain), the trusted CA
// certificates and the enrolment requests a CA left pending, held in memory and kept in step with
// their files after every change.
//
// 0 is success and -1 failure unless stated. A borrowed result may be used only until its list
// changes. Every operation takes the manager's lock, so the management task may change the lists
// while TLS connections read them; a caller that keeps a borrowed result across calls holds
// CmtListGuard for as long as it uses it.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <mutex>

// The enrolment client's list of PEM texts.
struct DC_CERT;

struct MyCertTypeEntry {
    char name[16];
    int type;
};
// ANY 255, IKE 1, SIP 2, 8021X 4, then an empty row with type 0.
extern const MyCertTypeEntry g_mycert_types[];
enum { CMT_MYCERT_ANY = 255, CMT_MYCERT_IKE = 1, CMT_MYCERT_SIP = 2, CMT_MYCERT_8021X = 4 };
const char* cmt_get_mycert_type_str(int type);
int cmt_get_mycert_type(const char* name);

struct MyCertEntry {
    int type;
    char* url;
    char* caIdentifier;
    EVP_PKEY* privateKey;
    X509* cert;
    STACK_OF(X509) * caCerts;
};

struct PendReqEntry {
    char* url;
    char* proxy;
    char* subject;
    char* caIdentifier;
    int type;
    EVP_PKEY* privateKey;
    int renew;
};

// The manager's lock (recursive): held by every operation; hold it around the use of borrowed results.
std::recursive_mutex& cmt_list_lock();
using CmtListGuard = std::lock_guard<std::recursive_mutex>;

// Marks the places around list changes (list 1 own, 2 trusted; operation 1 before, 0 after, 2 destroyed).
int cmt_sync(int list, int operation);
int cmt_sleep(int seconds);

int cmt_SetMaxTrustCerts(int count);
int cmt_GetMaxTrustCerts();

// ---- Lifecycle ----
// The enrolment client started first by init_certmgmt and stopped by shutdown_certmgmt (either may
// be null: nothing to start or stop). Its start reports 0 or -1.
void cmt_SetEnrolClientHooks(int (*start)(), void (*stop)());
int init_certmgmt(int force);
int shutdown_certmgmt();
int cmt_IsInitialized();
// Whether each list exists (the files are only kept while their list does).
bool cmt_HasMyCertList();
bool cmt_HasTrustCertList();
bool cmt_HasPendReqList();
void cleanup_my_certs();
void cleanup_trust_certs();
void cleanup_pendreq();
void cleanup_all_certs();

// ---- Answers to the TLS layer ----
STACK_OF(X509) * cmt_get_trustcerts_list(int copy);
int cmt_loadTrustCerts2X509Store(X509_STORE* store, const char* pem, int includeList);
MyCertEntry* cmt_getMyCert(int type);
int getMyCertCount();
int getTrustCertCount();
STACK_OF(X509) * getTrustCerts();
int getPendReqCount();
int cmt_verify_cb(int ok, X509_STORE_CTX* context);
int cmt_isCertTrustable(STACK_OF(X509) * chain, int (*callback)(int, X509_STORE_CTX*), STACK_OF(X509) * trusted);

// ---- Own certificates in memory ----
int lstInit_mycerts();
// Takes every part over on success; on -1 the caller keeps them.
int lstAdd_mycert(EVP_PKEY* key, X509* cert, STACK_OF(X509) * caCerts, int type, char* url, char* caIdentifier);
MyCertEntry* lst_nth_mycert(int index);
int findMyCert(int start, EVP_PKEY* key, X509* cert, const char* subject, const char* issuer, int type,
               MyCertEntry** out);
int lstModify_mycert(MyCertEntry* entry, EVP_PKEY* key, X509* cert, STACK_OF(X509) * caCerts, int type, char* url);
void lstDelete_mycert_ptr(MyCertEntry* entry);
void lstDelete_mycert_n(int index);
void lstCleanup_mycert(int destroy);
int isMyCertFull();

// ---- Own certificates with storage ----
int add_my_cert(const char* certPem, const char* keyPem, DC_CERT* caList, int type, const char* url,
                const char* caIdentifier);
int modify_my_cert(const char* keyPem, const char* certPem);
int del_my_cert(EVP_PKEY* key, X509* cert, const char* subject, const char* issuer, int type);
int del_my_cert_ptr(MyCertEntry* entry);
int dccert2Stack(DC_CERT* caList, STACK_OF(X509) * *out);

// ---- Trusted certificates ----
int lstInit_trustcerts();
int lstInit_tmp_trustcerts();
// Takes the certificate over on success (a duplicate is released); on -1 the caller keeps it.
int lstAdd_trustcert(X509* cert);
int finalize_trustcerts();
X509* lst_nth_trustcert(int index);
int findTrustCert(int start, X509* cert, const char* subject, const char* issuer, X509** out);
void lstDelete_trustcert_ptr(X509* cert);
void lstDelete_trustcert_n(int index);
void lstCleanup_trustcert(int destroy);
void lstCleanup_tmp_trustcert(int destroy);
int isTrustCertFull();
int add_trust_certs(const char* pem, int finalise);
int del_trust_cert(const char* issuer, const char* subject);

// ---- Pending requests ----
int lstInit_pendreq();
// Takes every part over on success (parts of a request already held are released); on -1 the
// caller keeps them.
int lstAdd_pendreq(char* url, char* proxy, char* subject, char* caIdentifier, int type, EVP_PKEY* key, int renew);
int findPendReq(int start, const char* url, const char* subject, int type, EVP_PKEY* key, PendReqEntry** out);
PendReqEntry* lst_nth_pendreq(int index);
void lstDelete_pendreq_ptr(PendReqEntry* entry);
void lstDelete_pendreq_n(int index);
void lstCleanup_pendreq(int destroy);
int isPendReqFull();
int s_add_pendreq(const char* url, const char* proxy, const char* subject, const char* caIdentifier, int type,
                  EVP_PKEY* key, int renew);
int s_del_pendreq(const char* url, const char* subject, int type, EVP_PKEY* key);
int add_pendreq(const char* url, const char* proxy, const char* subject, const char* caIdentifier, int type,
                const char* keyPem, int renew);
int del_pendreq(const char* url, const char* subject, int type, const char* keyPem);

// ---- Debug commands (standard output unless a level is given) ----
void print_certs_count();
void print_mycerts();
void print_trust_certs();
void print_pendreqs();
void gcat(const char* path);
