#include "CertTask.h"

#include <pthread.h>

#include <openssl/crypto.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CertEnroll.h"
#include "CertFiles.h"
#include "CertMgr.h"
#include "CertState.h"
#include "ServerIdentity.h"
#include "core/Logger.h"
#include "digcert/DigCert.h"
#include "bus/CoreMsgManager.h"
#include "config/resource/HTTPInterface.h"
#include "message/catalogue/Devices.h"
#include "scep/ScepClient.h"

namespace {

constexpr int kLogCategory = 9;
constexpr int kMaxTrustFiles = 20;
constexpr int kSubjectSize = 256;
constexpr long long kRenewEverySeconds = 43200;

// Written by the security manager before it clears the hold bit, read by the task after; the lock
// keeps a late setter from racing the task all the same.
std::recursive_mutex& ListLock()
{
    static std::recursive_mutex lock;
    return lock;
}
std::vector<EnrollListNode*>* sg_enroll_lst = nullptr;
int sg_enroll_lst_index = -1;
CmtList* sg_tc_fname_list = nullptr;
CmtTaskPacing sg_pacing;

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

void FreeNode(EnrollListNode* node)
{
    if (node == nullptr)
        return;
    OPENSSL_free(node->url);
    OPENSSL_free(node->dn);
    OPENSSL_free(node->cn);
    OPENSSL_free(node->email);
    OPENSSL_free(node->issuer);
    OPENSSL_free(node->caIdentifier);
    OPENSSL_free(node);
}

int StoreMember(char*& field, const char* value, unsigned member)
{
    static const char kName[] = "cmt_add_el_member";
    if (field != nullptr) {
        Dprintf(3, "%s:Member %d already set\n", kName, static_cast<int>(member));
        return -1;
    }
    field = CopyText(value != nullptr ? value : "");
    if (field == nullptr) {
        Dprintf(1, "%s:Memory allocation failure\n", kName);
        return -1;
    }
    return 0;
}

void AppendBounded(char* buffer, int size, const char* text)
{
    const size_t used = std::strlen(buffer);
    if (used + 1 >= static_cast<size_t>(size))
        return;
    snprintf(buffer + used, static_cast<size_t>(size) - used, "%s", text);
}

// The one-line subject of at most 256 bytes.
std::string OneLineSubject(X509* cert)
{
    char text[kSubjectSize] = "";
    X509_NAME_oneline(X509_get_subject_name(cert), text, sizeof(text));
    return text;
}

// The task's pause: 1 when shutdown came during it.
bool Pause(int seconds) { return cmt_check_n_sleep(seconds) == 1 && cmt_IsStateSet(CMT_STATE_SHUTDOWN); }

} // namespace

void cmt_SetTaskPacing(const CmtTaskPacing& pacing) { sg_pacing = pacing; }

// ---- Enrolment list ----

int cmt_init_enroll_lst()
{
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    if (sg_enroll_lst != nullptr) {
        Dprintf(1, "init_enroll_lst:Enroll list already initialized\n");
        return -1;
    }
    sg_enroll_lst = new (std::nothrow) std::vector<EnrollListNode*>();
    if (sg_enroll_lst == nullptr) {
        Dprintf(1, "init_enroll_lst:Unable to create Enroll list\n");
        return -1;
    }
    sg_enroll_lst_index = -1;
    return 0;
}

int cmt_add_el_empty_node()
{
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    if (sg_enroll_lst == nullptr)
        return -1;
    auto* node = static_cast<EnrollListNode*>(OPENSSL_zalloc(sizeof(EnrollListNode)));
    if (node == nullptr || (node->cn = CopyText("$SERIALNO")) == nullptr) {
        OPENSSL_free(node);
        Dprintf(1, "cmt_add_el_empty_node:Memory allocation failure\n");
        return -1;
    }
    node->type = 255;
    node->keyLength = 1024;
    sg_enroll_lst->push_back(node);
    ++sg_enroll_lst_index;
    return 0;
}

int cmt_add_el_member(const char* value, unsigned member)
{
    static const char kName[] = "cmt_add_el_member";
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    if (sg_enroll_lst == nullptr || sg_enroll_lst->empty() || sg_enroll_lst_index < 0)
        return -1;
    if (sg_enroll_lst_index >= static_cast<int>(sg_enroll_lst->size())) {
        Dprintf(3, "%s:Node %d not found\n", kName, sg_enroll_lst_index);
        return -1;
    }
    EnrollListNode* node = (*sg_enroll_lst)[static_cast<size_t>(sg_enroll_lst_index)];
    const unsigned which = member & 0xff;
    switch (which) {
    case CMT_EL_TYPE: {
        node->type = 255;
        if (value != nullptr) {
            const int type = cmt_get_mycert_type(value);
            if (type > 0)
                node->type = static_cast<unsigned char>(type);
        }
        return 0;
    }
    case CMT_EL_URL:
        if (value == nullptr || *value == '\0')
            return -1;
        return StoreMember(node->url, value, which);
    case CMT_EL_KEYLEN: {
        const unsigned bits = static_cast<unsigned>(std::atoi(value != nullptr ? value : ""));
        node->keyLength = bits < 1024 ? 1024 : (bits > 2048 ? 2048 : static_cast<int>(bits));
        return 0;
    }
    case CMT_EL_DN: return StoreMember(node->dn, value, which);
    case CMT_EL_EMAIL: return StoreMember(node->email, value, which);
    case CMT_EL_ISSUER: return StoreMember(node->issuer, value, which);
    case CMT_EL_CAIDENTIFIER: return StoreMember(node->caIdentifier, value, which);
    case CMT_EL_CN: {
        if (value == nullptr || *value == '\0' ||
            (std::strcmp(value, "$SERIALNO") != 0 && std::strcmp(value, "$MACADDR") != 0) ||
            (node->cn != nullptr && std::strcmp(node->cn, value) == 0))
            return 0;
        OPENSSL_free(node->cn);
        node->cn = nullptr;
        return StoreMember(node->cn, value, which);
    }
    default:
        Dprintf(3, "%s:Unknown enroll list member %d\n", kName, static_cast<int>(which));
        return -1;
    }
}

int cmt_get_enroll_lst_count()
{
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    return sg_enroll_lst != nullptr ? static_cast<int>(sg_enroll_lst->size()) : 0;
}

EnrollListNode* cmt_get_el_node(int index)
{
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    if (sg_enroll_lst == nullptr || index < 0 || index >= static_cast<int>(sg_enroll_lst->size()))
        return nullptr;
    return (*sg_enroll_lst)[static_cast<size_t>(index)];
}

void cmt_free_el_node(int index)
{
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    if (sg_enroll_lst == nullptr || index >= static_cast<int>(sg_enroll_lst->size()))
        return;
    if (index < 0) {
        Dprintf(3, "cmt_free_el_node:Node %d not found\n", index);
        return;
    }
    FreeNode((*sg_enroll_lst)[static_cast<size_t>(index)]);
    sg_enroll_lst->erase(sg_enroll_lst->begin() + index);
    if (sg_enroll_lst_index >= 0)
        --sg_enroll_lst_index;
}

void cmt_free_enroll_list()
{
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    cmt_free_el_node(sg_enroll_lst_index);
}

void cmt_cleanup_enroll_lst(int flag)
{
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    if (sg_enroll_lst == nullptr)
        return;
    if (sg_enroll_lst->empty()) {
        Dprintf(5, "cmt_cleanup_enroll_lst:Enroll list is empty\n");
        if (flag == 0)
            return;
    }
    for (EnrollListNode* node : *sg_enroll_lst)
        FreeNode(node);
    sg_enroll_lst->clear();
    if (flag != 0) {
        delete sg_enroll_lst;
        sg_enroll_lst = nullptr;
    }
    sg_enroll_lst_index = -1;
}

void print_enroll_lst(int index)
{
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    if (index < 0) {
        printf("index must be greater or equal to zero\n");
        return;
    }
    const int count = cmt_get_enroll_lst_count();
    if (count == 0) {
        printf("Enroll list is empty\n");
        return;
    }
    if (index > count) {
        printf("There are only %d objects in enroll list, requested index %d\n", count, index);
        return;
    }
    // A positive index prints from that node on.
    printf("Number of entries in Enroll List: %d\n", count);
    for (int i = index; i < count; ++i) {
        const EnrollListNode* node = (*sg_enroll_lst)[static_cast<size_t>(i)];
        const char* type = cmt_get_mycert_type_str(node->type);
        printf("\nEnroll List Node %d/%d\n", i + 1, count);
        printf("----------------------\n");
        printf("Type: %s\n", type != nullptr ? type : "UNKNOWN");
        if (node->url != nullptr)
            printf("URL: %s\n", node->url);
        printf("KeyLen: %d\n", node->keyLength);
        const struct {
            const char* label;
            const char* value;
        } texts[] = {{"DN", node->dn}, {"CN", node->cn}, {"Email", node->email}, {"Issuer", node->issuer},
                     {"CAIdentifier", node->caIdentifier}};
        for (const auto& text : texts)
            if (text.value != nullptr)
                printf("%s: %s\n", text.label, text.value);
    }
    fflush(stdout);
}

int cmt_create_subject(EnrollListNode* node, char* buffer, int size)
{
    static const char kName[] = "cmt_create_subject";
    if (node == nullptr || buffer == nullptr || size <= 0) {
        Dprintf(1, "%s:Null parameters passed\n", kName);
        return -1;
    }
    if (node->cn == nullptr) {
        Dprintf(1, "%s:CN part of Subject Name must be specified\n", kName);
        return -1;
    }
    if (std::strlen(node->cn) + (node->dn != nullptr ? std::strlen(node->dn) : 0) > kSubjectSize) {
        Dprintf(1, "%s:Subject Name too long - max %d characters\n", kName, kSubjectSize);
        return -1;
    }
    buffer[0] = '\0';
    AppendBounded(buffer, size, "/");
    if (node->dn != nullptr) {
        AppendBounded(buffer, size, node->dn[0] == '/' ? node->dn + 1 : node->dn);
        const size_t used = std::strlen(buffer);
        if (used > 0 && buffer[used - 1] != '/')
            AppendBounded(buffer, size, "/");
    }
    AppendBounded(buffer, size, "CN=");
    AppendBounded(buffer, size, node->cn);
    if (xlate_str(buffer, size) != 0) {
        Dprintf(3, "%s:Unable to translate keyword\n", kName);
        return -1;
    }
    return 0;
}

// ---- Settings ----

int torvix_SetHTTPProxy(const char* proxy) { return cmt_SetHTTPProxy(proxy); }
int torvix_SetHTTPExceptionDomains(const char* domains) { return cmt_SetHTTPExceptionDomains(domains); }
int torvix_SetRenewAfter(int percent) { return cmt_SetRenewAfter(percent); }
int torvix_SetMaxTrustCerts(int count) { return cmt_SetMaxTrustCerts(count); }

int torvix_IsExceptionDomain(const char* host)
{
    const char* proxy = cmt_GetHTTPProxy();
    if (proxy == nullptr || *proxy == '\0')
        return 1;
    const char* domains = cmt_GetHTTPExceptionDomains();
    if (host == nullptr || domains == nullptr || *domains == '\0')
        return 0;
    std::string name(host);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string all(domains);
    size_t start = 0;
    while (start <= all.size()) {
        const size_t end = all.find_first_of(",; \t", start);
        std::string domain = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? all.size() + 1 : end + 1;
        while (!domain.empty() && (domain[0] == '*' || domain[0] == '.'))
            domain.erase(0, 1);
        if (domain.empty())
            continue;
        for (char& c : domain)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == domain ||
            (name.size() > domain.size() && name.compare(name.size() - domain.size(), domain.size(), domain) == 0 &&
             name[name.size() - domain.size() - 1] == '.'))
            return 1;
    }
    return 0;
}

const char* cmt_GetURLProxy(const char* url)
{
    const char* proxy = cmt_GetHTTPProxy();
    if (url != nullptr && proxy != nullptr) {
        char host[256];
        if (cmt_GetHostFromURL(url, host, sizeof(host)) == 0) {
            // The port is not part of the name the domains are matched against.
            char* colon = std::strchr(host, ':');
            if (colon != nullptr)
                *colon = '\0';
            if (torvix_IsExceptionDomain(host) != 0)
                return nullptr;
        }
    }
    return proxy != nullptr && *proxy != '\0' ? proxy : nullptr;
}

// ---- Trusted-certificate names ----

int cmt_process_trust_certs(char* names)
{
    static const char kName[] = "cmt_process_trust_certs";
    if (names == nullptr)
        return -1;
    if (*names == '\0') {
        Dprintf(1, "cmt_process_trust_certs:Cleaning up trusted certificates\n");
        cleanup_trust_certs();
        return 0;
    }
    CmtList* fresh = tc_fname_str2list(names);
    if (fresh == nullptr) {
        Dprintf(3, "cmt_process_trust_certs:Unable to read tc_fnames:%s\n", names);
        return -1;
    }
    CmtList* stored = retrieve_tc_fnames();
    if (stored == nullptr) {
        Dprintf(3, "%s:Warning:Unable to read trusted certificate file names from TFFS\n", kName);
    } else if (tc_fname_cmp(stored, fresh) == 0) {
        cmt_list_cleanup(stored);
        cmt_list_cleanup(fresh);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    if (cmt_list_count(fresh) <= kMaxTrustFiles) {
        if (sg_tc_fname_list != nullptr)
            cmt_list_cleanup(sg_tc_fname_list);
        sg_tc_fname_list = fresh;
    } else {
        Dprintf(3, "%s:Too many cert files specified in TRUSTCERTS (max = %d), aborting...\n", kName, kMaxTrustFiles);
        cmt_list_cleanup(fresh);
    }
    if (stored != nullptr)
        cmt_list_cleanup(stored);
    return 0;
}

int cmt_get_tc_fname_count()
{
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    return sg_tc_fname_list != nullptr ? cmt_list_count(sg_tc_fname_list) : 0;
}

// ---- Events and log ----

void torvix_GenEvent(Utils::CStringW text)
{
    Msg::CNetworkStatusEvent event;
    event.type = text;
    event.data = L"";
    CCoreMsgManager::Instance()->PutMessage(&event, 0);
}

void torvix_Dprintf(int level, const char* text)
{
    if (level == 0 || text == nullptr)
        return;
    if (level < 4)
        Utils::CLogger::Instance().ErrorSB(kLogCategory, "CertMgmt:%s\n", text);
    else
        Utils::CLogger::Instance().DebugSB(kLogCategory, "CertMgmt:%s\n", text);
}

// ---- Steps ----

char* torvix_dnload_file(const char* name)
{
    static const char kName[] = "torvix_dnload_file";
    if (name == nullptr)
        return nullptr;
    Dprintf(5, "torvix_dnload_file:Fetching URL %s\n", name);
    std::unique_ptr<IBaseHTTPInterface> http = CreateHTTPInterface();
    Utils::CStringW url;
    url = name;
    const Utils::CStringW body = http ? http->FetchURL(url) : Utils::CStringW();
    if (body.IsEmpty()) {
        Dprintf(3, "torvix_dnload_file:Unable to download file %s\n", name);
        return nullptr;
    }
    // PEM is plain ASCII; anything else cannot be part of a certificate.
    std::string narrow;
    for (const wchar_t* p = static_cast<const wchar_t*>(body); *p != L'\0'; ++p)
        narrow += *p < 0x80 ? static_cast<char>(*p) : '?';
    char* copy = CopyText(narrow.c_str());
    if (copy == nullptr) {
        Dprintf(1, "torvix_dnload_file:Memory allocation failure\n");
        return nullptr;
    }
    X509* first = nullptr;
    if (loadCert2X509(copy, static_cast<int>(std::strlen(copy)), &first) != 0) {
        Dprintf(1, "%s:Certificate file %s does not contain any certs, aborting...\n", kName, name);
        OPENSSL_free(copy);
        return nullptr;
    }
    X509_free(first);
    return copy;
}

int cmt_dnload_trustcerts()
{
    static const char kName[] = "cmt_dnload_trustcerts";
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    if (sg_tc_fname_list == nullptr || cmt_list_count(sg_tc_fname_list) <= 0) {
        Dprintf(4, "cmt_dnload_trustcerts:tc_fname list is empty\n");
        return -1;
    }
    lstCleanup_tmp_trustcert(1);
    if (lstInit_tmp_trustcerts() != 0) {
        Dprintf(1, "%s:Unable to create temporary trusted certificates list\n", kName);
        return -1;
    }
    auto dropNames = [] {
        cmt_list_cleanup(sg_tc_fname_list);
        sg_tc_fname_list = nullptr;
    };
    auto restore = [] {
        lstCleanup_trustcert(0);
        retrieve_trustcerts();
    };
    const int count = cmt_list_count(sg_tc_fname_list);
    for (int i = 0; i < count; ++i) {
        const char* name = cmt_list_nth(sg_tc_fname_list, i);
        if (Pause(sg_pacing.fileSeconds)) {
            Dprintf(1, "cmt_dnload_trustcerts:System Shutting Down - exiting\n");
            dropNames();
            lstCleanup_tmp_trustcert(1);
            return -1;
        }
        char* text = torvix_dnload_file(name);
        if (text == nullptr) {
            Dprintf(1, "cmt_dnload_trustcerts:Unable to download file %s\n", name);
            dropNames();
            lstCleanup_tmp_trustcert(1);
            return -1;
        }
        // A file fetched over plain HTTP adds only what the configured CA or the trusted
        // certificates vouch for.
        STACK_OF(X509)* certs = nullptr;
        const bool vouched = loadCertChain(text, static_cast<int>(std::strlen(text)), 0, &certs) == 0 &&
                             cmt_CheckCertStack(certs) == 0;
        sk_X509_pop_free(certs, X509_free);
        if (!vouched || add_trust_certs(text, 0) != 0) {
            Dprintf(3, "%s:add_trust_certs failed for file %s\n", kName, name);
            dropNames();
            lstCleanup_tmp_trustcert(1);
            OPENSSL_free(text);
            return -1;
        }
        OPENSSL_free(text);
    }
    if (finalize_trustcerts() != 0) {
        Dprintf(1, "%s:Unable to finalize Trust Certs\n", kName);
        return -1;
    }
    if (getTrustCertCount() <= 0) {
        Dprintf(1, "%s:Trusted Certs Download failure\n", kName);
        restore();
        return -1;
    }
    if (store_trustcerts() != 0) {
        Dprintf(1, "%s:Unable to store trusted certs in file\n", kName);
        restore();
        return -1;
    }
    store_tc_fnames(sg_tc_fname_list);
    dropNames();
    return 0;
}

int cmt_process_enroll_lst()
{
    static const char kName[] = "cmt_process_enroll_lst";
    std::lock_guard<std::recursive_mutex> guard(ListLock());
    EnrollListNode* node = cmt_get_el_node(0);
    if (node == nullptr) {
        Dprintf(5, "%s:Enroll list is empty\n", kName);
        torvix_GenEvent(L"mycert_success");
        return 0;
    }
    if (g_DebugLevel == 9) {
        Dprintf(9, "%s:Enroll list:\n", kName);
        print_enroll_lst(0);
    }
    char subject[kSubjectSize];
    if (cmt_create_subject(node, subject, sizeof(subject)) != 0) {
        Dprintf(5, "%s:Error in enroll request subject\n", kName);
        cmt_cleanup_enroll_lst(1);
        return -1;
    }
    PendReqEntry* pending = nullptr;
    if (node->url != nullptr && findPendReq(0, node->url, subject, node->type, nullptr, &pending) >= 0) {
        Dprintf(3, "%s:Certificate request already pending, skipping entry...\n", kName);
        cmt_cleanup_enroll_lst(1);
        torvix_GenEvent(L"mycert_pending");
        return 0;
    }
    const char* proxy = cmt_GetURLProxy(node->url);
    DC_CERT* fetched = nullptr;
    auto fail = [&] {
        torvix_GenEvent(L"mycert_failure");
        freeDCCert(&fetched);
        cmt_cleanup_enroll_lst(1);
        return -1;
    };
    auto done = [&] {
        torvix_GenEvent(L"mycert_success");
        freeDCCert(&fetched);
        cmt_cleanup_enroll_lst(1);
        return 0;
    };
    if (getMyCertCount() > 0) {
        CmtListGuard listGuard(cmt_list_lock());
        MyCertEntry* mine = cmt_getMyCert(node->type);
        if (mine == nullptr) {
            Dprintf(4, "%s:MyCert already in the device, but unable to locate...\n", kName);
            return fail();
        }
        if (OneLineSubject(mine->cert) == subject) {
            if (node->url != nullptr && mine->url != nullptr && strcasecmp(node->url, mine->url) == 0)
                return done();
            fetched = lcl_getca(node->url, proxy, node->caIdentifier);
            if (fetched == nullptr) {
                Dprintf(1, "%s:Unable to get CA certs\n", kName);
                return fail();
            }
            STACK_OF(X509)* stack = nullptr;
            if (dccert2Stack(fetched, &stack) != 0) {
                Dprintf(1, "%s:Unable to convert CA certs\n", kName);
                return fail();
            }
            const bool same = cmt_IsSameCertStack(stack, mine->caCerts) != 0;
            sk_X509_pop_free(stack, X509_free);
            if (same) {
                char* url = CopyText(node->url);
                if (url == nullptr) {
                    Dprintf(1, "%s:Memory allocation failure for copying URL\n", kName);
                    return fail();
                }
                OPENSSL_free(mine->url);
                mine->url = url;
                if (store_mycerts() != 0) {
                    Dprintf(1, "%s:Unable to update URL in databse\n", kName);
                    return fail();
                }
                return done();
            }
        }
    }
    const int flags = getMyCertCount() > 0 ? CMT_ENROLL_REPLACE : 0;
    const int result = cmt_enroll(nullptr, node->url, proxy, subject, node->keyLength, node->type,
                                  node->caIdentifier, fetched, nullptr, flags);
    if (result == -2) {
        torvix_GenEvent(L"mycert_pending");
        Dprintf(3, "Request is PENDING\n");
    } else if (result != 0) {
        Dprintf(3, "%s:cmt_enroll failed\n", kName);
        return fail();
    } else {
        torvix_GenEvent(L"mycert_success");
    }
    freeDCCert(&fetched);
    cmt_cleanup_enroll_lst(1);
    return 0;
}

void RenewCerts(int percent)
{
    if (percent < 1 || percent > 99)
        return;
    const int count = getMyCertCount();
    if (count <= 0) {
        Dprintf(9, "RenewCerts:My certs list is empty\n");
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (Pause(sg_pacing.renewSeconds)) {
            Dprintf(1, "RenewCerts:System Shutting down - exiting\n");
            return;
        }
        Dprintf(7, "RenewCerts:MyCert[%d/%d]:START\n", i, count);
        char* keyPem = nullptr;
        char* certPem = nullptr;
        std::string subject;
        std::string url;
        std::string caIdentifier;
        int type = 0;
        {
            CmtListGuard guard(cmt_list_lock());
            MyCertEntry* entry = lst_nth_mycert(i);
            if (entry == nullptr)
                break;
            if (isTime2RenewCert(entry->cert, percent) == 0) {
                Dprintf(7, "RenewCerts:MyCert[%d/%d]:Not yet time to renew\n", i, count);
                continue;
            }
            Dprintf(7, "RenewCerts:MyCert[%d/%d]:About to RENEW\n", i, count);
            int length = 0;
            if (extractPrivKeyfromEVP(entry->privateKey, &keyPem, &length) != 0) {
                Dprintf(3, "RenewCerts:Unable to extract private key from MyCert[%d/%d]\n", i, count);
                continue;
            }
            if (extractCertfromX509(entry->cert, &certPem, &length) != 0) {
                Dprintf(3, "RenewCerts:Unable to extract X509 certificate from MyCert[%d/%d]\n", i, count);
                OPENSSL_clear_free(keyPem, std::strlen(keyPem));
                continue;
            }
            subject = OneLineSubject(entry->cert);
            url = entry->url != nullptr ? entry->url : "";
            caIdentifier = entry->caIdentifier != nullptr ? entry->caIdentifier : "";
            type = entry->type;
        }
        Dprintf(7, "RenewCerts:MyCert[%d/%d]:Renewing Subject:%s\n", i, count, subject.c_str());
        // The list lock is not held over the exchange: the enrolment step takes it to record.
        if (cmt_enroll(keyPem, url.c_str(), cmt_GetURLProxy(url.c_str()), subject.c_str(), 0, type,
                       caIdentifier.empty() ? nullptr : caIdentifier.c_str(), nullptr, certPem, CMT_ENROLL_RENEW) == 0)
            torvix_GenEvent(L"mycert_success");
        OPENSSL_clear_free(keyPem, std::strlen(keyPem));
        OPENSSL_free(certPem);
    }
}

int tsk_cmt_process_pending_lst(void*)
{
    static const char kName[] = "tsk_cmt_process_pending_lst";
    while (!cmt_IsStateSet(CMT_STATE_ENROLLED)) {
        cmt_check_n_sleep(1);
        if (cmt_IsStateSet(CMT_STATE_SHUTDOWN)) {
            Dprintf(1, "Shutting down task cmt_pending\n");
            return 1;
        }
    }
    for (;;) {
        const int count = getPendReqCount();
        if (count < 1) {
            Dprintf(4, "%s:Pending Task Exiting, number of entries == %d\n", kName, count);
            return 1;
        }
        if (cmt_IsStateSet(CMT_STATE_SHUTDOWN)) {
            Dprintf(1, "Task cmt_pending is shutting down\n");
            return 1;
        }
        for (int i = 0; i < count; ++i) {
            Dprintf(9, "%s:Processing Pending request %d/%d\n", kName, i, count);
            char* keyPem = nullptr;
            std::string url;
            std::string subject;
            std::string caIdentifier;
            int type = 0;
            int flags = CMT_ENROLL_POLL;
            {
                CmtListGuard guard(cmt_list_lock());
                PendReqEntry* request = lst_nth_pendreq(i);
                if (request == nullptr) {
                    Dprintf(1, "%s:Unable to find %dth object in pendingrequests list\n", kName, i);
                    break;
                }
                int length = 0;
                if (extractPrivKeyfromEVP(request->privateKey, &keyPem, &length) != 0) {
                    Dprintf(1, "%s:Unable to extract private key from pending request\n", kName);
                    continue;
                }
                url = request->url != nullptr ? request->url : "";
                subject = request->subject != nullptr ? request->subject : "";
                caIdentifier = request->caIdentifier != nullptr ? request->caIdentifier : "";
                type = request->type;
                if (getMyCertCount() > 0)
                    flags |= CMT_ENROLL_REPLACE;
                if (request->renew != 0)
                    flags |= CMT_ENROLL_RENEW;
            }
            cmt_enroll(keyPem, url.c_str(), cmt_GetURLProxy(url.c_str()), subject.c_str(), 0, type,
                       caIdentifier.empty() ? nullptr : caIdentifier.c_str(), nullptr, nullptr, flags);
            OPENSSL_clear_free(keyPem, std::strlen(keyPem));
        }
        Dprintf(9, "%s:Waiting for 5 minutes...\n", kName);
        if (Pause(sg_pacing.pendingSeconds))
            return 1;
    }
}

int cmt_release_resources()
{
    cmt_cleanup_enroll_lst(1);
    {
        std::lock_guard<std::recursive_mutex> guard(ListLock());
        if (sg_tc_fname_list != nullptr)
            cmt_list_cleanup(sg_tc_fname_list);
        sg_tc_fname_list = nullptr;
    }
    return shutdown_certmgmt();
}

int tsk_cmt_init(void* arg)
{
    static const char kName[] = "tsk_cmt_init";
    cmt_SetEnrolClientHooks(&init_digcert, &shutdown_digcert);
    if (init_certmgmt(0) != 0) {
        Dprintf(1, "%s:init_certmgmt FAILURE\n", kName);
        return -1;
    }
    if (getMyCertCount() > 0 || getTrustCertCount() > 0)
        torvix_GenEvent(L"load_certs_done");
    setDprintfFunc(&torvix_Dprintf);
    if (retrieve_pendreqs() != 0)
        Dprintf(1, "%s:retrieve_pendreqs FAILURE\n", kName);
    while (cmt_IsStateSet(CMT_STATE_HOLD) && !cmt_IsStateSet(CMT_STATE_SHUTDOWN))
        cmt_check_n_sleep(1);
    if (cmt_IsStateSet(CMT_STATE_SHUTDOWN)) {
        cmt_release_resources();
        return 1;
    }
    std::thread worker;
    try {
        worker = std::thread([arg] {
            pthread_setname_np(pthread_self(), "cmt_pending");
            tsk_cmt_process_pending_lst(arg);
        });
    } catch (...) {
        Dprintf(3, "%s:Unable to spawn tsk_cmt_process_pending_lst\n", kName);
    }
    long long lastRenewal = 0;
    for (bool first = true;; first = false) {
        if (!first)
            cmt_check_n_sleep(sg_pacing.passSeconds);
        const long long now = static_cast<long long>(time(nullptr));
        if (cmt_IsStateSet(CMT_STATE_SHUTDOWN))
            break;
        if (cmt_IsStateSet(CMT_STATE_ENROLL)) {
            if (cmt_process_enroll_lst() != 0)
                torvix_GenEvent(L"mycert_failure");
            cmt_DelState(CMT_STATE_ENROLL);
            cmt_AddState(CMT_STATE_ENROLLED);
        } else if (cmt_IsStateSet(CMT_STATE_TRUST_DNLOAD)) {
            if (cmt_dnload_trustcerts() == 0)
                torvix_GenEvent(L"trusted_done");
            cmt_DelState(CMT_STATE_TRUST_DNLOAD);
        } else if (cmt_IsStateSet(CMT_STATE_CLOCK_SET) && now - lastRenewal >= kRenewEverySeconds &&
                   cmt_IsStateSet(CMT_STATE_ENROLLED)) {
            RenewCerts(cmt_GetRenewAfter());
            lastRenewal = now;
        }
    }
    // The worker sees the shutdown within a second of its current step; it is joined before the
    // lists it reads are released.
    if (worker.joinable())
        worker.join();
    cmt_release_resources();
    setDprintfFunc(nullptr);
    return 1;
}
