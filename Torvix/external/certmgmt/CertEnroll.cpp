#include "CertEnroll.h"

#include <openssl/crypto.h>
#include <openssl/x509_vfy.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "CertFiles.h"
#include "CertMgr.h"
#include "digcert/DigCert.h"
#include "scep/ScepClient.h"

namespace {

std::mutex& SettingsLock()
{
    static std::mutex lock;
    return lock;
}
std::string& Fingerprint()
{
    static std::string text;
    return text;
}
std::string& Challenge()
{
    static std::string text = "n/a";
    return text;
}

int TextLength(const char* text) { return text != nullptr ? static_cast<int>(std::strlen(text)) : 0; }

// Every certificate of the list verifies up to one of the anchors, the list serving as the chain.
bool ChainsTo(STACK_OF(X509) * list, STACK_OF(X509) * anchors)
{
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
        return false;
    bool ok = true;
    for (int i = 0; i < sk_X509_num(anchors) && ok; ++i)
        ok = X509_STORE_add_cert(store, sk_X509_value(anchors, i)) == 1;
    // A pinned CA below another root is an anchor of its own.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    for (int i = 0; i < sk_X509_num(list) && ok; ++i) {
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        ok = context != nullptr && X509_STORE_CTX_init(context, store, sk_X509_value(list, i), list) == 1 &&
             X509_verify_cert(context) == 1;
        if (!ok && context != nullptr)
            Dprintf(3, "CA certificate %d/%d:%s\n", i + 1, sk_X509_num(list),
                    X509_verify_cert_error_string(X509_STORE_CTX_get_error(context)));
        X509_STORE_CTX_free(context);
    }
    X509_STORE_free(store);
    return ok;
}

} // namespace

int cmt_SetCAFingerprint(const char* text)
{
    std::string digits;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == ':' || *p == ' ')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(*p)))
            return -1;
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    if (!digits.empty() && digits.size() != 40 && digits.size() != 64)
        return -1;
    std::lock_guard<std::mutex> guard(SettingsLock());
    Fingerprint() = digits;
    return 0;
}

int cmt_SetChallengePassword(const char* text)
{
    if (text == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(SettingsLock());
    OPENSSL_cleanse(Challenge().data(), Challenge().size());
    Challenge() = text;
    return 0;
}

int cmt_CheckCertStack(STACK_OF(X509) * certs)
{
    if (certs == nullptr || sk_X509_num(certs) <= 0)
        return -1;
    std::string pinned;
    {
        std::lock_guard<std::mutex> guard(SettingsLock());
        pinned = Fingerprint();
    }
    // Anchors: what matches the configured fingerprint, then the trusted certificates.
    STACK_OF(X509)* anchors = sk_X509_new_null();
    if (anchors == nullptr)
        return -1;
    if (!pinned.empty()) {
        const EVP_MD* digest = pinned.size() == 40 ? EVP_sha1() : EVP_sha256();
        for (int i = 0; i < sk_X509_num(certs); ++i) {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (X509_digest(sk_X509_value(certs, i), digest, md, &length) != 1)
                continue;
            char hex[2 * EVP_MAX_MD_SIZE + 1] = "";
            for (unsigned int j = 0; j < length; ++j)
                snprintf(hex + 2 * j, 3, "%02X", md[j]);
            if (pinned == hex)
                sk_X509_push(anchors, sk_X509_value(certs, i));
        }
        if (sk_X509_num(anchors) == 0)
            Dprintf(1, "CA certificate does not match the configured fingerprint\n");
    }
    bool ok = false;
    {
        CmtListGuard guard(cmt_list_lock());
        STACK_OF(X509)* trusted = cmt_get_trustcerts_list(0);
        for (int i = 0; trusted != nullptr && i < sk_X509_num(trusted); ++i)
            sk_X509_push(anchors, sk_X509_value(trusted, i));
        if (sk_X509_num(anchors) == 0)
            Dprintf(1, "No CA fingerprint or trusted certificate to check the CA certificates against\n");
        else
            ok = ChainsTo(certs, anchors);
    }
    sk_X509_free(anchors);
    if (!ok)
        Dprintf(1, "CA certificates refused\n");
    return ok ? 0 : -1;
}

int cmt_CheckCACerts(DC_CERT* list)
{
    STACK_OF(X509)* certs = nullptr;
    if (list == nullptr || list->count <= 0 || dccert2Stack(list, &certs) != 0)
        return -1;
    const int result = cmt_CheckCertStack(certs);
    sk_X509_pop_free(certs, X509_free);
    return result;
}

DC_CERT* lcl_getca(const char* url, const char* proxy, const char* caIdentifier)
{
    if (url == nullptr)
        return nullptr;
    DCCaRequest request{url, proxy, caIdentifier, nullptr};
    DC_CERT* list = nullptr;
    if (getca(&request, &list) != 0) {
        Dprintf(3, "getca failed\n");
        return nullptr;
    }
    if (g_DebugLevel == 9)
        printDCCert(list);
    // What came over plain HTTP is used only once it is known to be the configured CA.
    if (cmt_CheckCACerts(list) != 0) {
        freeDCCert(&list);
        return nullptr;
    }
    return list;
}

const char* findDesiredCert(DC_CERT* list, int usage)
{
    if (list == nullptr)
        return nullptr;
    for (int i = 0; i < list->count; ++i) {
        X509* cert = nullptr;
        if (loadCert2X509(list->certs[i], TextLength(list->certs[i]), &cert) != 0) {
            Dprintf(1, "%s:Unable to read certificate %d/%d\n", "findDesiredCert", i, list->count);
            return nullptr;
        }
        const bool fits = isV3KeyUsageOK(cert, static_cast<unsigned>(usage)) != 0;
        X509_free(cert);
        if (fits)
            return list->certs[i];
    }
    return nullptr;
}

int getIssuer(const char* url, const char* proxy, const char* caIdentifier, char* buffer, int size)
{
    if (url == nullptr || buffer == nullptr || size <= 0)
        return -1;
    DC_CERT* list = lcl_getca(url, proxy, caIdentifier);
    if (list == nullptr) {
        Dprintf(3, "%s:Unable to get CA certs\n", "getIssuer");
        return -1;
    }
    STACK_OF(X509)* stack = nullptr;
    const int converted = dccert2Stack(list, &stack);
    freeDCCert(&list);
    if (converted != 0 || sk_X509_num(stack) <= 0) {
        sk_X509_pop_free(stack, X509_free);
        return -1;
    }
    X509* current = sk_X509_value(stack, 0);
    char issuer[256];
    X509_NAME_oneline(X509_get_issuer_name(current), issuer, sizeof(issuer));
    // Up the chain, at most once per certificate, until a self-signed one.
    for (int steps = 0; steps < sk_X509_num(stack); ++steps) {
        X509* parent = nullptr;
        for (int i = 0; i < sk_X509_num(stack) && parent == nullptr; ++i) {
            char subject[256];
            X509_NAME_oneline(X509_get_subject_name(sk_X509_value(stack, i)), subject, sizeof(subject));
            if (std::strcmp(subject, issuer) == 0)
                parent = sk_X509_value(stack, i);
        }
        if (parent == nullptr || parent == current)
            break;
        current = parent;
        X509_NAME_oneline(X509_get_issuer_name(current), issuer, sizeof(issuer));
    }
    snprintf(buffer, static_cast<size_t>(size), "%s", issuer);
    sk_X509_pop_free(stack, X509_free);
    return 0;
}

int xlate_str(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return -1;
    size_t length = strnlen(buffer, static_cast<size_t>(size));
    if (length >= static_cast<size_t>(size))
        return -1;
    static const char kMac[] = "$MACADDR";
    static const char kSerial[] = "$SERIALNO";
    for (;;) {
        char* at = std::strstr(buffer, kMac);
        const char* value = nullptr;
        size_t keyword = 0;
        if (at != nullptr) {
            value = cmt_get_PhoneMAC();
            keyword = sizeof(kMac) - 1;
        } else if ((at = std::strstr(buffer, kSerial)) != nullptr) {
            value = cmt_get_PhoneSN();
            keyword = sizeof(kSerial) - 1;
        } else {
            return 0;
        }
        if (value == nullptr)
            return -1;
        const size_t valueLength = std::strlen(value);
        if (length + valueLength - keyword >= static_cast<size_t>(size)) {
            Dprintf(3, "Xlated string too long to fit buffer\n");
            return -1;
        }
        std::memmove(at + valueLength, at + keyword, length - static_cast<size_t>(at - buffer) - keyword + 1);
        std::memcpy(at, value, valueLength);
        length = length + valueLength - keyword;
    }
}

int cmt_enroll(const char* keyPem, const char* url, const char* proxy, const char* subject, int keyLength, int type,
               const char* caIdentifier, DC_CERT* caList, const char* signerPem, int flags)
{
    static const char kName[] = "cmt_enroll";
    if (url == nullptr || subject == nullptr)
        return -1;
    if ((flags & (CMT_ENROLL_POLL | CMT_ENROLL_RENEW)) != 0 && keyPem == nullptr) {
        Dprintf(1, "%s:Pending/Renewal - private key must be specified\n", kName);
        return -1;
    }
    if ((flags & (CMT_ENROLL_RENEW | CMT_ENROLL_REPLACE)) == 0 && isMyCertFull() != 0) {
        Dprintf(3, "%s:My Cert list is full\n", kName);
        return -1;
    }
    char translated[256];
    snprintf(translated, sizeof(translated), "%s", subject);
    if (xlate_str(translated, sizeof(translated)) != 0) {
        Dprintf(3, "%s:Unable to translate keyword\n", kName);
        return -1;
    }
    DC_CERT* fetched = nullptr;
    if (caList == nullptr) {
        fetched = lcl_getca(url, proxy, caIdentifier);
        if (fetched == nullptr) {
            Dprintf(3, "lcl_getca failed\n");
            return -1;
        }
        caList = fetched;
    }
    const char* signatureCa = nullptr;
    const char* encipherCa = nullptr;
    if (caList->count == 1) {
        signatureCa = caList->certs[0];
    } else if (caList->count <= 0) {
        Dprintf(3, "NO CA certificates\n");
        freeDCCert(&fetched);
        return -1;
    } else {
        signatureCa = findDesiredCert(caList, 0);
        if (signatureCa == nullptr) {
            Dprintf(3, "%s:No appropriate CA certificate for digital signature\n", kName);
            freeDCCert(&fetched);
            return -1;
        }
        encipherCa = findDesiredCert(caList, 2);
        if (encipherCa == nullptr)
            Dprintf(5, "%s:No appropriate CA certificate for data encipherment\n", kName);
    }
    std::string challenge;
    {
        std::lock_guard<std::mutex> guard(SettingsLock());
        challenge = Challenge();
    }
    DCEnrollRequest request{};
    request.url = url;
    request.proxy = proxy;
    request.privateKey = keyPem;
    request.keyLength = keyPem != nullptr ? 0 : keyLength;
    request.subject = translated;
    request.challenge = challenge.c_str();
    request.caCert = signatureCa;
    request.caEncCert = encipherCa;
    request.signerCert = signerPem;
    request.digestName = "sha1";
    request.pending = (flags & CMT_ENROLL_POLL) != 0 ? 1 : 0;
    request.maxPendingRetries = 0;
    request.pollInterval = 0;
    EnrollResult* result = nullptr;
    const int outcome = enroll(&request, &result);
    OPENSSL_cleanse(challenge.data(), challenge.size());

    if (outcome == -2) {
        Dprintf(3, "Request PENDING\n");
        if ((flags & CMT_ENROLL_POLL) == 0) {
            // A renewal keeps its given key, which the client does not hand back.
            const char* key = result != nullptr && result->privateKey != nullptr ? result->privateKey : keyPem;
            if (add_pendreq(url, proxy, subject, caIdentifier, type, key, (flags & CMT_ENROLL_RENEW) != 0 ? 1 : 0) != 0)
                Dprintf(1, "%s:Unable to add pending request to list\n", kName);
        }
        freeEnrollResult(&result);
        freeDCCert(&fetched);
        return -2;
    }
    if (outcome != 0 || result == nullptr || result->cert == nullptr) {
        Dprintf(3, "enroll failed\n");
        freeEnrollResult(&result);
        freeDCCert(&fetched);
        return -1;
    }
    if (g_DebugLevel == 9)
        Dprintf(9, "!!!!! RECEIVED CERTIFICATE !!!!!\n%s\n", result->cert);
    int recorded = 0;
    if ((flags & CMT_ENROLL_RENEW) != 0) {
        if (modify_my_cert(keyPem, result->cert) != 0) {
            Dprintf(3, "Certificate Renewal:Unable to modify certificate in Flash\n");
            recorded = -1;
        }
    } else {
        if ((flags & CMT_ENROLL_REPLACE) != 0)
            lstCleanup_mycert(0);
        const char* key = (flags & CMT_ENROLL_POLL) != 0 ? keyPem : result->privateKey;
        if (add_my_cert(result->cert, key, caList, type, url, caIdentifier) != 0) {
            Dprintf(3, "Unable to add certificate to Flash\n");
            recorded = -1;
        }
    }
    if (recorded == 0 && (flags & CMT_ENROLL_POLL) != 0)
        del_pendreq(url, subject, type, keyPem);
    freeEnrollResult(&result);
    freeDCCert(&fetched);
    return recorded;
}
