#include "CertMgr.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CertFiles.h"
#include "digcert/DigCert.h"
#include "scep/ScepClient.h"

const MyCertTypeEntry g_mycert_types[] = {
    {"ANY", CMT_MYCERT_ANY}, {"IKE", CMT_MYCERT_IKE}, {"SIP", CMT_MYCERT_SIP}, {"8021X", CMT_MYCERT_8021X}, {"", 0}};

namespace {

struct MyCertDeleter {
    void operator()(MyCertEntry* entry) const
    {
        OPENSSL_free(entry->url);
        OPENSSL_free(entry->caIdentifier);
        EVP_PKEY_free(entry->privateKey);
        X509_free(entry->cert);
        sk_X509_pop_free(entry->caCerts, X509_free);
        delete entry;
    }
};
struct PendReqDeleter {
    void operator()(PendReqEntry* entry) const
    {
        OPENSSL_free(entry->url);
        OPENSSL_free(entry->proxy);
        OPENSSL_free(entry->subject);
        OPENSSL_free(entry->caIdentifier);
        EVP_PKEY_free(entry->privateKey);
        delete entry;
    }
};
using MyCertList = std::vector<std::unique_ptr<MyCertEntry, MyCertDeleter>>;
using PendReqList = std::vector<std::unique_ptr<PendReqEntry, PendReqDeleter>>;

constexpr int kMaxPendingRequests = 2;
constexpr int kMaxTrustCertsLimit = 20;

std::unique_ptr<MyCertList> g_MyCerts;
std::unique_ptr<PendReqList> g_Pending;
STACK_OF(X509)* g_TrustCerts = nullptr;
STACK_OF(X509)* g_tmp_TrustCerts = nullptr;
int g_Max_TrustCerts = kMaxTrustCertsLimit;
int sg_initialized_flag = 0;
int (*sg_start_client)() = nullptr;
void (*sg_stop_client)() = nullptr;

// One-line names are compared over the first 255 characters, as the 256-byte buffer holds them.
std::string OneLine(X509_NAME* name)
{
    char buffer[256] = {};
    if (name == nullptr || X509_NAME_oneline(name, buffer, sizeof buffer) == nullptr)
        return std::string();
    return buffer;
}
std::string SubjectOf(X509* cert) { return cert == nullptr ? std::string() : OneLine(X509_get_subject_name(cert)); }
std::string IssuerOf(X509* cert) { return cert == nullptr ? std::string() : OneLine(X509_get_issuer_name(cert)); }

bool SameKeyPair(EVP_PKEY* a, EVP_PKEY* b) { return a != nullptr && b != nullptr && EVP_PKEY_eq(a, b) == 1; }
bool SameText(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

char* Copy(const char* text) { return text == nullptr ? nullptr : OPENSSL_strdup(text); }

int TextLength(const char* text) { return static_cast<int>(std::strlen(text)) + 1; }

} // namespace

std::recursive_mutex& cmt_list_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

int cmt_sync(int, int) { return 0; }

int cmt_sleep(int seconds)
{
    if (seconds > 0) {
        struct timespec pause = {seconds, 0};
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
    return seconds;
}

int cmt_SetMaxTrustCerts(int count)
{
    CmtListGuard guard(cmt_list_lock());
    if (count < 1 || count > kMaxTrustCertsLimit) {
        Dprintf(1, "cmt_SetMaxTrustCerts:Invalid range\n");
        return -1;
    }
    g_Max_TrustCerts = count;
    return 0;
}

int cmt_GetMaxTrustCerts()
{
    CmtListGuard guard(cmt_list_lock());
    return g_Max_TrustCerts;
}

const char* cmt_get_mycert_type_str(int type)
{
    for (const MyCertTypeEntry* row = g_mycert_types; row->type != 0; ++row)
        if (row->type == type)
            return row->name;
    return nullptr;
}

int cmt_get_mycert_type(const char* name)
{
    for (const MyCertTypeEntry* row = g_mycert_types; name != nullptr && row->type != 0; ++row)
        if (strcasecmp(row->name, name) == 0)
            return row->type;
    return 0;
}

// ---- Lifecycle ----

void cmt_SetEnrolClientHooks(int (*start)(), void (*stop)())
{
    CmtListGuard guard(cmt_list_lock());
    sg_start_client = start;
    sg_stop_client = stop;
}

int init_certmgmt(int force)
{
    CmtListGuard guard(cmt_list_lock());
    if (sg_initialized_flag != 0 && force == 0)
        return 0;
    const char* failed = nullptr;
    if (sg_start_client != nullptr && sg_start_client() != 0)
        failed = "init_digcert";
    else if (lstInit_mycerts() != 0)
        failed = "lstInit_mycerts";
    else if (lstInit_trustcerts() != 0)
        failed = "lstInit_trustcerts";
    else if (lstInit_pendreq() != 0)
        failed = "lstInit_pendreq";
    else if (lstInit_tmp_trustcerts() != 0)
        failed = "lstInit_tmp_trustcerts";
    else if (retrieve_mycerts() != 0)
        failed = "retrieve_mycerts";
    else if (retrieve_trustcerts() != 0)
        failed = "retrieve_trustcerts";
    if (failed != nullptr) {
        Dprintf(3, "init_certmgmt:%s failed\n", failed);
        if (sg_stop_client != nullptr)
            sg_stop_client();
        return -1;
    }
    ++sg_initialized_flag;
    return 0;
}

int shutdown_certmgmt()
{
    CmtListGuard guard(cmt_list_lock());
    lstCleanup_mycert(1);
    lstCleanup_trustcert(1);
    lstCleanup_pendreq(1);
    lstCleanup_tmp_trustcert(1);
    cmt_sync(1, 2);
    cmt_sync(2, 2);
    if (sg_stop_client != nullptr)
        sg_stop_client();
    sg_initialized_flag = 0;
    return 0;
}

int cmt_IsInitialized()
{
    CmtListGuard guard(cmt_list_lock());
    return sg_initialized_flag;
}

bool cmt_HasMyCertList()
{
    CmtListGuard guard(cmt_list_lock());
    return g_MyCerts != nullptr;
}

bool cmt_HasTrustCertList()
{
    CmtListGuard guard(cmt_list_lock());
    return g_TrustCerts != nullptr;
}

bool cmt_HasPendReqList()
{
    CmtListGuard guard(cmt_list_lock());
    return g_Pending != nullptr;
}

void cleanup_my_certs()
{
    CmtListGuard guard(cmt_list_lock());
    if (!g_MyCerts)
        return;
    cmt_sync(1, 1);
    g_MyCerts->clear();
    cmt_sync(1, 0);
    cleanup_mycert_files();
}

void cleanup_trust_certs()
{
    CmtListGuard guard(cmt_list_lock());
    lstCleanup_trustcert(0);
    cleanup_trustcert_file();
    cleanup_tc_fnames(nullptr);
}

void cleanup_pendreq()
{
    CmtListGuard guard(cmt_list_lock());
    lstCleanup_pendreq(0);
    cleanup_pendreq_file();
}

void cleanup_all_certs()
{
    CmtListGuard guard(cmt_list_lock());
    cleanup_my_certs();
    cleanup_trust_certs();
    cleanup_pendreq();
}

// ---- Answers to the TLS layer ----

STACK_OF(X509) * cmt_get_trustcerts_list(int copy)
{
    CmtListGuard guard(cmt_list_lock());
    if (g_TrustCerts == nullptr || sk_X509_num(g_TrustCerts) <= 0)
        return nullptr;
    if (copy == 0)
        return g_TrustCerts;
    STACK_OF(X509)* duplicate = sk_X509_dup(g_TrustCerts);
    if (duplicate == nullptr)
        Dprintf(3, "%s:Unable to duplicate trusted certificates list\n", "cmt_get_trustcerts_list");
    return duplicate;
}

int cmt_loadTrustCerts2X509Store(X509_STORE* store, const char* pem, int includeList)
{
    CmtListGuard guard(cmt_list_lock());
    STACK_OF(X509)* copy = nullptr;
    if (includeList != 0 && g_TrustCerts != nullptr && sk_X509_num(g_TrustCerts) > 0) {
        copy = sk_X509_dup(g_TrustCerts);
        if (copy == nullptr) {
            Dprintf(3, "%s:Unable to duplicate trusted certificates list\n", "cmt_loadTrustCerts2X509Store");
            return -1;
        }
    }
    const int result = loadCerts2X509Store(pem, copy, store);
    sk_X509_free(copy);
    if (result != 0) {
        Dprintf(1, "%s:Error loading Trusted Certificates in TLS context", "cmt_loadTrustCerts2X509Store");
        return -1;
    }
    return 0;
}

MyCertEntry* cmt_getMyCert(int type)
{
    CmtListGuard guard(cmt_list_lock());
    MyCertEntry* entry = nullptr;
    if (findMyCert(0, nullptr, nullptr, nullptr, nullptr, type, &entry) < 0 && type != CMT_MYCERT_ANY &&
        findMyCert(0, nullptr, nullptr, nullptr, nullptr, CMT_MYCERT_ANY, &entry) < 0)
        return nullptr;
    return entry;
}

int getMyCertCount()
{
    CmtListGuard guard(cmt_list_lock());
    return g_MyCerts ? static_cast<int>(g_MyCerts->size()) : 0;
}

int getTrustCertCount()
{
    CmtListGuard guard(cmt_list_lock());
    return g_TrustCerts != nullptr ? sk_X509_num(g_TrustCerts) : 0;
}

STACK_OF(X509) * getTrustCerts()
{
    CmtListGuard guard(cmt_list_lock());
    return g_TrustCerts;
}

int getPendReqCount()
{
    CmtListGuard guard(cmt_list_lock());
    return g_Pending ? static_cast<int>(g_Pending->size()) : 0;
}

int cmt_verify_cb(int ok, X509_STORE_CTX* context)
{
    Dprintf(9, "%s(%d) START\n", "cmt_verify_cb", ok);
    if (ok != 0) {
        ERR_clear_error();
        return ok;
    }
    if (context != nullptr) {
        const int error = X509_STORE_CTX_get_error(context);
        Dprintf(5, "Subject: %s\n", SubjectOf(X509_STORE_CTX_get_current_cert(context)).c_str());
        Dprintf(5, "error %d at %d depth lookup:%s\n", error, X509_STORE_CTX_get_error_depth(context),
                X509_verify_cert_error_string(error));
    }
    return ok;
}

int cmt_isCertTrustable(STACK_OF(X509) * chain, int (*callback)(int, X509_STORE_CTX*), STACK_OF(X509) * trusted)
{
    if (chain == nullptr || sk_X509_num(chain) <= 0)
        return 0;
    CmtListGuard guard(cmt_list_lock());
    STACK_OF(X509)* list = trusted != nullptr ? trusted : g_TrustCerts;
    if (list == nullptr || sk_X509_num(list) <= 0)
        return 0;
    return isCertTrustable(sk_X509_value(chain, 0), chain, list, callback) ? 1 : 0;
}

// ---- Own certificates in memory ----

int lstInit_mycerts()
{
    CmtListGuard guard(cmt_list_lock());
    if (g_MyCerts) {
        Dprintf(1, "lstInit_mycerts:MyCerts list already initialized\n");
        return -1;
    }
    g_MyCerts = std::make_unique<MyCertList>();
    return 0;
}

int lstAdd_mycert(EVP_PKEY* key, X509* cert, STACK_OF(X509) * caCerts, int type, char* url, char* caIdentifier)
{
    CmtListGuard guard(cmt_list_lock());
    if (key == nullptr || cert == nullptr || url == nullptr || !g_MyCerts)
        return -1;
    auto* entry = new (std::nothrow) MyCertEntry{type, url, caIdentifier, key, cert, caCerts};
    if (entry == nullptr) {
        Dprintf(1, "lstAdd_mycert:Memory allocation failure\n");
        return -1;
    }
    cmt_sync(1, 1);
    g_MyCerts->emplace_back(entry);
    cmt_sync(1, 0);
    return 0;
}

MyCertEntry* lst_nth_mycert(int index)
{
    CmtListGuard guard(cmt_list_lock());
    if (!g_MyCerts || index < 0 || index >= static_cast<int>(g_MyCerts->size()))
        return nullptr;
    return (*g_MyCerts)[static_cast<size_t>(index)].get();
}

int findMyCert(int start, EVP_PKEY* key, X509* cert, const char* subject, const char* issuer, int type,
               MyCertEntry** out)
{
    CmtListGuard guard(cmt_list_lock());
    if ((key == nullptr && cert == nullptr && subject == nullptr && issuer == nullptr && type == 0) || !g_MyCerts)
        return -1;
    const int count = static_cast<int>(g_MyCerts->size());
    if (count == 0) {
        Dprintf(5, "%s:My Certs list is empty\n", "findMyCert");
        return -1;
    }
    if (start < 0 || start >= count) {
        Dprintf(3, "%s:%d certs in list, requested %d\n", "findMyCert", count, start);
        return -1;
    }
    for (int i = start; i < count; ++i) {
        MyCertEntry* entry = (*g_MyCerts)[static_cast<size_t>(i)].get();
        if ((key != nullptr && !SameKeyPair(key, entry->privateKey)) ||
            (cert != nullptr && !isMyCertsSame(cert, entry->cert)) ||
            (subject != nullptr && !SameText(subject, SubjectOf(entry->cert).c_str())) ||
            (issuer != nullptr && !SameText(issuer, IssuerOf(entry->cert).c_str())) ||
            (type != 0 && type != entry->type))
            continue;
        Dprintf(9, "%s:Certificate match found for cert %s\n", "findMyCert", SubjectOf(entry->cert).c_str());
        if (out != nullptr)
            *out = entry;
        return i;
    }
    return -1;
}

int lstModify_mycert(MyCertEntry* entry, EVP_PKEY* key, X509* cert, STACK_OF(X509) * caCerts, int type, char* url)
{
    CmtListGuard guard(cmt_list_lock());
    if (entry == nullptr)
        return -1;
    cmt_sync(1, 1);
    // A part handed back unchanged is the entry's own: it is kept, not released.
    if (key != nullptr && key != entry->privateKey) {
        EVP_PKEY_free(entry->privateKey);
        entry->privateKey = key;
    }
    if (cert != nullptr && cert != entry->cert) {
        X509_free(entry->cert);
        entry->cert = cert;
    }
    if (caCerts != nullptr && caCerts != entry->caCerts) {
        sk_X509_pop_free(entry->caCerts, X509_free);
        entry->caCerts = caCerts;
    }
    if (type != 0)
        entry->type = type;
    if (url != nullptr && url != entry->url) {
        OPENSSL_free(entry->url);
        entry->url = url;
    }
    cmt_sync(1, 0);
    return 0;
}

void lstDelete_mycert_ptr(MyCertEntry* entry)
{
    CmtListGuard guard(cmt_list_lock());
    if (entry == nullptr || !g_MyCerts)
        return;
    for (auto it = g_MyCerts->begin(); it != g_MyCerts->end(); ++it)
        if (it->get() == entry) {
            cmt_sync(1, 1);
            g_MyCerts->erase(it);
            cmt_sync(1, 0);
            return;
        }
}

void lstDelete_mycert_n(int index) { lstDelete_mycert_ptr(lst_nth_mycert(index)); }

void lstCleanup_mycert(int destroy)
{
    CmtListGuard guard(cmt_list_lock());
    if (!g_MyCerts)
        return;
    if (g_MyCerts->empty())
        Dprintf(5, "%s:My Certs list is empty\n", "lstCleanup_mycert");
    cmt_sync(1, 1);
    g_MyCerts->clear();
    if (destroy != 0)
        g_MyCerts.reset();
    cmt_sync(1, 0);
}

int isMyCertFull() { return getMyCertCount() >= 1 ? 1 : 0; }

// ---- Own certificates with storage ----

int dccert2Stack(DC_CERT* caList, STACK_OF(X509) * *out)
{
    if (caList == nullptr || out == nullptr)
        return -1;
    STACK_OF(X509)* stack = sk_X509_new_null();
    if (stack == nullptr) {
        Dprintf(3, "dccert2Stack:Unable to create X509 stack\n");
        return -1;
    }
    for (int i = 0; i < caList->count; ++i) {
        X509* cert = nullptr;
        const char* text = caList->certs != nullptr ? caList->certs[i] : nullptr;
        if (text == nullptr || loadCert2X509(text, TextLength(text), &cert) != 0) {
            Dprintf(3, "dccert2Stack:Unable to load cert\n");
            sk_X509_pop_free(stack, X509_free);
            return -1;
        }
        if (sk_X509_push(stack, cert) <= 0) {
            Dprintf(1, "dccert2Stack:Unable to add certificate to stack\n");
            X509_free(cert);
            sk_X509_pop_free(stack, X509_free);
            return -1;
        }
    }
    *out = stack;
    return 0;
}

int add_my_cert(const char* certPem, const char* keyPem, DC_CERT* caList, int type, const char* url,
                const char* caIdentifier)
{
    if (certPem == nullptr || keyPem == nullptr || caList == nullptr || type == 0 || url == nullptr)
        return -1;
    CmtListGuard guard(cmt_list_lock());
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    STACK_OF(X509)* chain = nullptr;
    char* urlCopy = nullptr;
    char* caCopy = nullptr;
    const char* failed = nullptr;
    if (loadCert2X509(certPem, TextLength(certPem), &cert) != 0)
        failed = "Unable to load certificate";
    else if (loadPrivKey2EVP(keyPem, TextLength(keyPem), &key) != 0)
        failed = "Unable to load private key";
    else if (X509_check_private_key(cert, key) != 1)
        failed = "Certificate does not match the private key";
    else if (dccert2Stack(caList, &chain) != 0)
        failed = "Unable to load CA certificates";
    else if ((urlCopy = Copy(url)) == nullptr || (caIdentifier != nullptr && (caCopy = Copy(caIdentifier)) == nullptr))
        failed = "Memory allocation failure";
    else if (lstAdd_mycert(key, cert, chain, type, urlCopy, caCopy) != 0)
        failed = "Unable to add certificate";
    if (failed != nullptr) {
        Dprintf(3, "add_my_cert:%s\n", failed);
        X509_free(cert);
        EVP_PKEY_free(key);
        sk_X509_pop_free(chain, X509_free);
        OPENSSL_free(urlCopy);
        OPENSSL_free(caCopy);
        return -1;
    }
    if (store_mycerts() != 0) {
        MyCertEntry* added = nullptr;
        for (int i = 0; (i = findMyCert(i, key, cert, nullptr, nullptr, 0, &added)) >= 0; ++i)
            if (added->cert == cert) {
                lstDelete_mycert_ptr(added);
                break;
            }
        Dprintf(1, "add_my_cert:Unable to store mycerts to file\n");
        // The files again hold what the list holds without the new certificate.
        store_mycerts();
        return -1;
    }
    return 0;
}

int modify_my_cert(const char* keyPem, const char* certPem)
{
    if (keyPem == nullptr || certPem == nullptr)
        return -1;
    CmtListGuard guard(cmt_list_lock());
    EVP_PKEY* key = nullptr;
    if (loadPrivKey2EVP(keyPem, TextLength(keyPem), &key) != 0) {
        Dprintf(3, "modify_my_cert:Unable to load private key\n");
        return -1;
    }
    MyCertEntry* entry = nullptr;
    const int index = findMyCert(0, key, nullptr, nullptr, nullptr, 0, &entry);
    EVP_PKEY_free(key);
    if (index < 0) {
        Dprintf(3, "modify_my_cert:MyCert not found for matching private key\n");
        return -1;
    }
    X509* cert = nullptr;
    if (loadCert2X509(certPem, TextLength(certPem), &cert) != 0) {
        Dprintf(3, "modify_my_cert:Unable to load certificate\n");
        return -1;
    }
    // A certificate for another key would leave an entry that no TLS context can use.
    if (X509_check_private_key(cert, entry->privateKey) != 1) {
        ERR_clear_error();
        Dprintf(3, "modify_my_cert:Certificate does not match the private key\n");
        X509_free(cert);
        return -1;
    }
    if (lstModify_mycert(entry, nullptr, cert, nullptr, 0, nullptr) != 0) {
        X509_free(cert);
        return -1;
    }
    if (store_mycerts() != 0) {
        Dprintf(1, "%s:Unable to store mycerts to file\n", "modify_my_cert");
        return -1;
    }
    return 0;
}

int del_my_cert(EVP_PKEY* key, X509* cert, const char* subject, const char* issuer, int type)
{
    if (cert == nullptr && subject == nullptr && issuer == nullptr)
        return -1;
    CmtListGuard guard(cmt_list_lock());
    MyCertEntry* entry = nullptr;
    while (findMyCert(0, key, cert, subject, issuer, type, &entry) >= 0)
        lstDelete_mycert_ptr(entry);
    if (store_mycerts() != 0) {
        Dprintf(1, "%s:Unable to store mycerts to file\n", "del_my_cert");
        return -1;
    }
    return 0;
}

int del_my_cert_ptr(MyCertEntry* entry)
{
    if (entry == nullptr)
        return -1;
    CmtListGuard guard(cmt_list_lock());
    lstDelete_mycert_ptr(entry);
    if (store_mycerts() != 0) {
        Dprintf(1, "%s:Unable to store mycerts to file\n", "del_my_cert_ptr");
        return -1;
    }
    return 0;
}

// ---- Trusted certificates ----

int lstInit_trustcerts()
{
    CmtListGuard guard(cmt_list_lock());
    if (g_TrustCerts != nullptr) {
        Dprintf(1, "lstInit_trustcerts:Trust Certs list already initialized\n");
        return -1;
    }
    g_TrustCerts = sk_X509_new_null();
    return g_TrustCerts != nullptr ? 0 : -1;
}

int lstInit_tmp_trustcerts()
{
    CmtListGuard guard(cmt_list_lock());
    if (g_tmp_TrustCerts != nullptr) {
        Dprintf(1, "lstInit_tmp_trustcerts:Temporary Trust Certs list already initialized\n");
        return 0;
    }
    g_tmp_TrustCerts = sk_X509_new_null();
    return g_tmp_TrustCerts != nullptr ? 0 : -1;
}

int lstAdd_trustcert(X509* cert)
{
    CmtListGuard guard(cmt_list_lock());
    if (cert == nullptr || g_tmp_TrustCerts == nullptr)
        return -1;
    if (sk_X509_num(g_tmp_TrustCerts) >= g_Max_TrustCerts) {
        Dprintf(1, "lstAdd_trustcert:Trusted certs list full\n");
        return -1;
    }
    for (int i = 0; i < sk_X509_num(g_tmp_TrustCerts); ++i)
        if (X509_cmp(sk_X509_value(g_tmp_TrustCerts, i), cert) == 0) {
            Dprintf(7, "lstAdd_trustcert:Certificate already in store, returning Success\n");
            X509_free(cert);
            return 0;
        }
    return sk_X509_push(g_tmp_TrustCerts, cert) > 0 ? 0 : -1;
}

int finalize_trustcerts()
{
    CmtListGuard guard(cmt_list_lock());
    if (g_TrustCerts == nullptr || g_tmp_TrustCerts == nullptr)
        return -1;
    cmt_sync(2, 1);
    STACK_OF(X509)* former = g_TrustCerts;
    g_TrustCerts = g_tmp_TrustCerts;
    g_tmp_TrustCerts = former;
    cmt_sync(2, 0);
    lstCleanup_tmp_trustcert(0);
    return g_tmp_TrustCerts != nullptr ? 0 : -1;
}

X509* lst_nth_trustcert(int index)
{
    CmtListGuard guard(cmt_list_lock());
    if (g_TrustCerts == nullptr || index < 0 || index >= sk_X509_num(g_TrustCerts))
        return nullptr;
    return sk_X509_value(g_TrustCerts, index);
}

int findTrustCert(int start, X509* cert, const char* subject, const char* issuer, X509** out)
{
    if (cert == nullptr && subject == nullptr && issuer == nullptr)
        return -1;
    CmtListGuard guard(cmt_list_lock());
    if (g_TrustCerts == nullptr)
        return -1;
    const int count = sk_X509_num(g_TrustCerts);
    if (count <= 0) {
        Dprintf(5, "findTrustCert:Trust Certs list is empty\n");
        return -1;
    }
    if (start < 0 || start >= count) {
        Dprintf(3, "%s:%d certs in list, requested %d\n", "findTrustCert", count, start);
        return -1;
    }
    for (int i = start; i < count; ++i) {
        X509* held = sk_X509_value(g_TrustCerts, i);
        if ((cert != nullptr && X509_cmp(cert, held) != 0) ||
            (subject != nullptr && !SameText(subject, SubjectOf(held).c_str())) ||
            (issuer != nullptr && !SameText(issuer, IssuerOf(held).c_str())))
            continue;
        if (out != nullptr)
            *out = held;
        return i;
    }
    return -1;
}

// Certificates taken out of the trusted list are released: the TLS layer receives references of
// its own, and borrowed copies are documented to end with the change.
void lstDelete_trustcert_ptr(X509* cert)
{
    CmtListGuard guard(cmt_list_lock());
    if (cert == nullptr || g_TrustCerts == nullptr)
        return;
    cmt_sync(2, 1);
    if (sk_X509_delete_ptr(g_TrustCerts, cert) != nullptr)
        X509_free(cert);
    cmt_sync(2, 0);
}

void lstDelete_trustcert_n(int index) { lstDelete_trustcert_ptr(lst_nth_trustcert(index)); }

void lstCleanup_trustcert(int destroy)
{
    CmtListGuard guard(cmt_list_lock());
    if (g_TrustCerts == nullptr)
        return;
    cmt_sync(2, 1);
    X509* cert;
    while ((cert = sk_X509_pop(g_TrustCerts)) != nullptr)
        X509_free(cert);
    if (destroy != 0) {
        sk_X509_free(g_TrustCerts);
        g_TrustCerts = nullptr;
    }
    cmt_sync(2, 0);
}

void lstCleanup_tmp_trustcert(int destroy)
{
    CmtListGuard guard(cmt_list_lock());
    sk_X509_pop_free(g_tmp_TrustCerts, X509_free);
    g_tmp_TrustCerts = destroy != 0 ? nullptr : sk_X509_new_null();
}

int isTrustCertFull() { return getTrustCertCount() >= cmt_GetMaxTrustCerts() ? 1 : 0; }

int add_trust_certs(const char* pem, int finalise)
{
    if (pem == nullptr)
        return -1;
    CmtListGuard guard(cmt_list_lock());
    BIO* bio = BIO_new_mem_buf(pem, TextLength(pem));
    if (bio == nullptr) {
        Dprintf(1, "add_trust_certs:BIO - Memory allocation failure\n");
        return -1;
    }
    int added = 0;
    X509* cert;
    while ((cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) != nullptr) {
        Dprintf(9, "%s:Adding certificate %d ==> %s\n", "add_trust_certs", added + 1, IssuerOf(cert).c_str());
        if (lstAdd_trustcert(cert) != 0) {
            X509_free(cert);
            Dprintf(5, "add_trust_certs:lstAdd_trustcert failed\n");
            added = 0;
            break;
        }
        ++added;
    }
    ERR_clear_error();
    BIO_free(bio);
    if (added == 0)
        return -1;
    if (finalise == 0)
        return 0;
    if (finalize_trustcerts() != 0) {
        Dprintf(1, "%s:Unable to finalize Trust Certs\n", "add_trust_certs");
        return -1;
    }
    int result = 0;
    if (getTrustCertCount() == 0) {
        Dprintf(1, "%s:No certificates to store, reloading old trusted certs\n", "add_trust_certs");
        result = -1;
    } else if (store_trustcerts() != 0) {
        Dprintf(1, "%s:Unable to store trusted certs in file\n", "add_trust_certs");
        result = -1;
    }
    // The list in memory is always what the file holds.
    lstCleanup_trustcert(0);
    retrieve_trustcerts();
    return result;
}

int del_trust_cert(const char* issuer, const char* subject)
{
    if (issuer == nullptr && subject == nullptr)
        return -1;
    CmtListGuard guard(cmt_list_lock());
    X509* cert = nullptr;
    while (findTrustCert(0, nullptr, subject, issuer, &cert) >= 0)
        lstDelete_trustcert_ptr(cert);
    if (store_trustcerts() != 0) {
        Dprintf(5, "%s:store_trustcerts failed\n", "del_trust_cert");
        return -1;
    }
    return 0;
}

// ---- Pending requests ----

int lstInit_pendreq()
{
    CmtListGuard guard(cmt_list_lock());
    if (g_Pending) {
        Dprintf(1, "lstInit_pendreq:Pending Requests list already initialized\n");
        return -1;
    }
    g_Pending = std::make_unique<PendReqList>();
    return 0;
}

int findPendReq(int start, const char* url, const char* subject, int type, EVP_PKEY* key, PendReqEntry** out)
{
    if (url == nullptr && key == nullptr)
        return -1;
    CmtListGuard guard(cmt_list_lock());
    if (!g_Pending)
        return -1;
    const int count = static_cast<int>(g_Pending->size());
    if (count == 0) {
        Dprintf(5, "%s:Pending requests list is empty\n", "findPendReq");
        return -1;
    }
    for (int i = start < 0 ? 0 : start; i < count; ++i) {
        PendReqEntry* entry = (*g_Pending)[static_cast<size_t>(i)].get();
        if ((url != nullptr && !SameText(url, entry->url)) || (subject != nullptr && !SameText(subject, entry->subject)) ||
            (type != 0 && type != entry->type) || (key != nullptr && !SameKeyPair(key, entry->privateKey)))
            continue;
        Dprintf(9, "%s:Match found for pending request\n", "findPendReq");
        if (out != nullptr)
            *out = entry;
        return i;
    }
    return -1;
}

int lstAdd_pendreq(char* url, char* proxy, char* subject, char* caIdentifier, int type, EVP_PKEY* key, int renew)
{
    CmtListGuard guard(cmt_list_lock());
    if (url == nullptr || key == nullptr || !g_Pending)
        return -1;
    if (static_cast<int>(g_Pending->size()) >= kMaxPendingRequests) {
        Dprintf(1, "lstAdd_pendreq:Pending Requests list full\n");
        return -1;
    }
    if (findPendReq(0, url, subject, type, key, nullptr) >= 0) {
        Dprintf(5, "%s:Entry already in Pending Requests list\n", "lstAdd_pendreq");
        // The list took the parts over; the copy it does not keep is released.
        PendReqDeleter()(new PendReqEntry{url, proxy, subject, caIdentifier, type, key, renew});
        return 0;
    }
    auto* entry = new (std::nothrow) PendReqEntry{url, proxy, subject, caIdentifier, type, key, renew};
    if (entry == nullptr)
        return -1;
    g_Pending->emplace_back(entry);
    return 0;
}

PendReqEntry* lst_nth_pendreq(int index)
{
    CmtListGuard guard(cmt_list_lock());
    if (!g_Pending || index < 0 || index >= static_cast<int>(g_Pending->size()))
        return nullptr;
    return (*g_Pending)[static_cast<size_t>(index)].get();
}

void lstDelete_pendreq_ptr(PendReqEntry* entry)
{
    CmtListGuard guard(cmt_list_lock());
    if (entry == nullptr || !g_Pending)
        return;
    for (auto it = g_Pending->begin(); it != g_Pending->end(); ++it)
        if (it->get() == entry) {
            g_Pending->erase(it);
            return;
        }
}

void lstDelete_pendreq_n(int index) { lstDelete_pendreq_ptr(lst_nth_pendreq(index)); }

void lstCleanup_pendreq(int destroy)
{
    CmtListGuard guard(cmt_list_lock());
    if (!g_Pending)
        return;
    g_Pending->clear();
    if (destroy != 0)
        g_Pending.reset();
}

int isPendReqFull() { return getPendReqCount() >= 1 ? 1 : 0; }

int s_add_pendreq(const char* url, const char* proxy, const char* subject, const char* caIdentifier, int type,
                  EVP_PKEY* key, int renew)
{
    if (url == nullptr || subject == nullptr || key == nullptr)
        return -1;
    CmtListGuard guard(cmt_list_lock());
    char* keyText = nullptr;
    int keyLength = 0;
    EVP_PKEY* keyCopy = nullptr;
    if (extractPrivKeyfromEVP(key, &keyText, &keyLength) != 0)
        return -1;
    const int loaded = loadPrivKey2EVP(keyText, keyLength, &keyCopy);
    OPENSSL_clear_free(keyText, static_cast<size_t>(keyLength));
    if (loaded != 0)
        return -1;
    char* urlCopy = Copy(url);
    char* proxyCopy = Copy(proxy);
    char* subjectCopy = Copy(subject);
    char* caCopy = Copy(caIdentifier);
    if (urlCopy == nullptr || subjectCopy == nullptr || (proxy != nullptr && proxyCopy == nullptr) ||
        (caIdentifier != nullptr && caCopy == nullptr) ||
        lstAdd_pendreq(urlCopy, proxyCopy, subjectCopy, caCopy, type, keyCopy, renew) != 0) {
        OPENSSL_free(urlCopy);
        OPENSSL_free(proxyCopy);
        OPENSSL_free(subjectCopy);
        OPENSSL_free(caCopy);
        EVP_PKEY_free(keyCopy);
        return -1;
    }
    return store_pendreqs();
}

int s_del_pendreq(const char* url, const char* subject, int type, EVP_PKEY* key)
{
    if (key == nullptr)
        return -1;
    CmtListGuard guard(cmt_list_lock());
    PendReqEntry* entry = nullptr;
    while (findPendReq(0, url, subject, type, key, &entry) >= 0)
        lstDelete_pendreq_ptr(entry);
    return store_pendreqs();
}

int add_pendreq(const char* url, const char* proxy, const char* subject, const char* caIdentifier, int type,
                const char* keyPem, int renew)
{
    if (url == nullptr || keyPem == nullptr || subject == nullptr)
        return -1;
    EVP_PKEY* key = nullptr;
    if (loadPrivKey2EVP(keyPem, TextLength(keyPem), &key) != 0) {
        Dprintf(1, "%s:Unable to read private key\n", "add_pendreq");
        return -1;
    }
    const int result = s_add_pendreq(url, proxy, subject, caIdentifier, type, key, renew);
    EVP_PKEY_free(key);
    return result;
}

int del_pendreq(const char* url, const char* subject, int type, const char* keyPem)
{
    if (keyPem == nullptr)
        return -1;
    EVP_PKEY* key = nullptr;
    if (loadPrivKey2EVP(keyPem, TextLength(keyPem), &key) != 0) {
        Dprintf(1, "%s:Unable to read private key\n", "del_pendreq");
        return -1;
    }
    const int result = s_del_pendreq(url, subject, type, key);
    EVP_PKEY_free(key);
    return result;
}

// ---- Debug commands ----

void print_certs_count()
{
    Dprintf(1, "My Certs Count: %d\n", getMyCertCount());
    Dprintf(1, "Trusted Certs Count: %d\n", getTrustCertCount());
    Dprintf(1, "Pending Requests Count: %d\n", getPendReqCount());
}

void print_mycerts()
{
    CmtListGuard guard(cmt_list_lock());
    const int count = getMyCertCount();
    if (count == 0) {
        Dprintf(1, "My Certs list is empty\n");
        return;
    }
    Dprintf(1, "Number of My Certs: %d\n", count);
    for (int n = 1; n <= count; ++n) {
        const MyCertEntry* entry = lst_nth_mycert(n - 1);
        const char* type = cmt_get_mycert_type_str(entry->type);
        std::printf("MYCERT-%d: Type %s\n", n, type != nullptr ? type : "NULL");
        std::printf("MYCERT-%d: URL %s\n", n, entry->url);
        std::printf("MYCERT-%d: CAIdentifier %s\n", n, entry->caIdentifier != nullptr ? entry->caIdentifier : "NULL");
        if (entry->privateKey != nullptr)
            std::printf("MYCERT-%d: Private Key present\n", n);
        std::printf("MYCERT-%d: Enrolled Certificate\n", n);
        std::fflush(stdout);
        X509_print_fp(stdout, entry->cert);
        PEM_write_X509(stdout, entry->cert);
        const int cas = entry->caCerts != nullptr ? sk_X509_num(entry->caCerts) : 0;
        if (cas == 0)
            std::printf("MYCERT-%d: No CA Certificates - Strange :-;\n", n);
        for (int i = 0; i < cas; ++i) {
            std::printf("MYCERT-%d: CA Certificate %d of %d\n", n, i + 1, cas);
            std::fflush(stdout);
            X509_print_fp(stdout, sk_X509_value(entry->caCerts, i));
        }
    }
    std::fflush(stdout);
}

void print_trust_certs()
{
    CmtListGuard guard(cmt_list_lock());
    const int count = getTrustCertCount();
    if (count == 0)
        std::printf("Trusted certificates list is empty\n");
    for (int i = 0; i < count; ++i) {
        std::printf("TRUSTCERT-%d of %d\n", i + 1, count);
        std::fflush(stdout);
        X509_print_fp(stdout, sk_X509_value(g_TrustCerts, i));
    }
    std::fflush(stdout);
}

void print_pendreqs()
{
    CmtListGuard guard(cmt_list_lock());
    const int count = getPendReqCount();
    if (count == 0) {
        Dprintf(1, "Pending Requests list is empty\n");
        return;
    }
    Dprintf(1, "Number of Pending Requests: %d\n", count);
    for (int n = 1; n <= count; ++n) {
        const PendReqEntry* entry = lst_nth_pendreq(n - 1);
        const char* type = cmt_get_mycert_type_str(entry->type);
        std::printf("PENDREQ-%d: URL=%s\n", n, entry->url);
        std::printf("PENDREQ-%d: CAIdentifier=%s\n", n, entry->caIdentifier != nullptr ? entry->caIdentifier : "NULL");
        std::printf("PENDREQ-%d: SUBJECT=%s\n", n, entry->subject != nullptr ? entry->subject : "");
        std::printf("PENDREQ-%d: TYPE=%s\n", n, type != nullptr ? type : "NULL");
        if (entry->privateKey != nullptr)
            std::printf("PENDREQ-%d: Private Key present\n", n);
    }
    std::fflush(stdout);
}

void gcat(const char* path)
{
    FILE* file = path != nullptr ? std::fopen(path, "r") : nullptr;
    if (file == nullptr) {
        std::printf("%s:Unable to open file %s\n", "gcat", path != nullptr ? path : "(null)");
        return;
    }
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr)
        std::fputs(line, stdout);
    std::fclose(file);
    std::fflush(stdout);
}
