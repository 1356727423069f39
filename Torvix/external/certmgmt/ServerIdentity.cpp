#include "ServerIdentity.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "digcert/DigCert.h"

namespace {

std::mutex& SettingsMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::function<int()> g_TlsSrvrIdReader;
std::function<bool(std::string&)> g_SipDomainReader;
std::atomic<int> tls_srvr_id{-1};
char* g_HTTP_Proxy = nullptr;
char* g_HTTP_Exception_Domains = nullptr;

// The expected name as an IPv4 address; false when it is not one (the all-ones text included).
bool AsAddress(const char* text, in_addr_t& address)
{
    address = inet_addr(text);
    return address != INADDR_NONE;
}

int SetText(char*& slot, const char* text, const char* failure)
{
    if (text == nullptr || *text == '\0')
        return -1;
    char* copy = strdup(text);
    if (copy == nullptr) {
        Dprintf(1, "%s", failure);
        return -1;
    }
    std::lock_guard<std::mutex> guard(SettingsMutex());
    free(slot);
    slot = copy;
    return 0;
}

} // namespace

int IsSameName(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr || *a == '\0' || *b == '\0')
        return 0;
    // A wildcard is a whole label: "*" stands for any one non-empty label, never part of one.
    if (std::strcmp(a, "*") == 0 || std::strcmp(b, "*") == 0)
        return 1;
    return strcasecmp(a, b) == 0 ? 1 : 0;
}

int IsMatchingDomain(const char* expected, const char* certName, int)
{
    if (expected == nullptr || certName == nullptr || *expected == '\0' || *certName == '\0')
        return 0;
    if (strcasecmp(expected, certName) == 0)
        return 1;
    // "*.rest" covers exactly one label in front of "rest"; the wildcard never matches in the
    // expected name, and a parent domain never covers a host below it.
    if (std::strncmp(certName, "*.", 2) != 0 || std::strchr(expected, '*') != nullptr)
        return 0;
    const char* dot = std::strchr(expected, '.');
    if (dot == nullptr || dot == expected || std::strchr(certName + 2, '*') != nullptr)
        return 0;
    // The rest must itself have two labels, so "*.com" covers nothing.
    if (std::strchr(certName + 2, '.') == nullptr)
        return 0;
    return strcasecmp(dot + 1, certName + 2) == 0 ? 1 : 0;
}

int IsMatchingSubjectCN(X509* cert, const char* expected, int mode)
{
    if (cert == nullptr || expected == nullptr)
        return 0;
    in_addr_t address;
    const bool isAddress = AsAddress(expected, address);
    X509_NAME* subject = X509_get_subject_name(cert);
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        unsigned char* text = nullptr;
        const int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
        if (length <= 0) {
            OPENSSL_free(text);
            continue;
        }
        // A name with an embedded zero is refused rather than cut.
        const std::string value(reinterpret_cast<char*>(text), static_cast<size_t>(length));
        OPENSSL_free(text);
        if (value.find('\0') != std::string::npos)
            continue;
        in_addr_t other;
        const bool match = isAddress ? AsAddress(value.c_str(), other) && other == address
                                     : IsMatchingDomain(expected, value.c_str(), mode) == 1;
        if (match)
            return 1;
    }
    return 0;
}

int IsMatchingSubjectAltName(X509* cert, const char* expected, int mode)
{
    if (cert == nullptr || expected == nullptr)
        return 0;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr)
        return 0;
    in_addr_t address;
    const bool isAddress = AsAddress(expected, address);
    int result = 0;
    for (int i = 0; result == 0 && i < sk_GENERAL_NAME_num(names); ++i) {
        GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_IPADD) {
            result = isAddress && ASN1_STRING_length(name->d.iPAddress) == 4 &&
                     std::memcmp(ASN1_STRING_get0_data(name->d.iPAddress), &address, 4) == 0;
        } else if (name->type == GEN_DNS) {
            const std::string value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                    static_cast<size_t>(ASN1_STRING_length(name->d.dNSName)));
            if (value.find('\0') != std::string::npos)
                continue;
            in_addr_t other;
            result = isAddress ? AsAddress(value.c_str(), other) && other == address
                               : IsMatchingDomain(expected, value.c_str(), mode) == 1;
        }
    }
    GENERAL_NAMES_free(names);
    return result;
}

namespace {

bool HasDnsAltName(X509* cert)
{
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    bool found = false;
    for (int i = 0; !found && names != nullptr && i < sk_GENERAL_NAME_num(names); ++i)
        found = sk_GENERAL_NAME_value(names, i)->type == GEN_DNS;
    GENERAL_NAMES_free(names);
    return found;
}

} // namespace

int IsServerValid(SSL* connection, const char* expected, int mode)
{
    if (connection == nullptr || expected == nullptr)
        return 0;
    if (cmt_get_TLSSrvrID(0) == 0)
        return 1;
    X509* cert = SSL_get0_peer_certificate(connection);
    if (cert == nullptr)
        return 0;
    if (IsMatchingSubjectAltName(cert, expected, mode) == 1)
        return 1;
    // The common name counts only for a certificate without DNS names.
    return !HasDnsAltName(cert) && IsMatchingSubjectCN(cert, expected, mode) == 1 ? 1 : 0;
}

void cmt_SetTLSSrvrIDReader(std::function<int()> reader)
{
    std::lock_guard<std::mutex> guard(SettingsMutex());
    g_TlsSrvrIdReader = std::move(reader);
    tls_srvr_id = -1;
}

void cmt_SetSIPDomainReader(std::function<bool(std::string&)> reader)
{
    std::lock_guard<std::mutex> guard(SettingsMutex());
    g_SipDomainReader = std::move(reader);
}

int cmt_get_TLSSrvrID(int refresh)
{
    if (tls_srvr_id == -1 || refresh != 0) {
        std::lock_guard<std::mutex> guard(SettingsMutex());
        tls_srvr_id = g_TlsSrvrIdReader ? g_TlsSrvrIdReader() : -1;
    }
    return tls_srvr_id != 0 ? 1 : 0;
}

const char* cmt_get_SIPDomain()
{
    thread_local char buffer[64];
    std::string domain;
    bool read;
    {
        std::lock_guard<std::mutex> guard(SettingsMutex());
        read = g_SipDomainReader && g_SipDomainReader(domain);
    }
    if (!read) {
        Dprintf(3, "cmt_get_SIPDomain:Unable to get the SIP Domain\n");
        return nullptr;
    }
    std::snprintf(buffer, sizeof(buffer), "%.63s", domain.c_str());
    return buffer;
}

int cmt_SetHTTPProxy(const char* text) { return SetText(g_HTTP_Proxy, text, "cmt_SetHTTPProxy:Memory allocation failure\n"); }

const char* cmt_GetHTTPProxy()
{
    std::lock_guard<std::mutex> guard(SettingsMutex());
    return g_HTTP_Proxy;
}

void cmt_CleanupHTTPProxy()
{
    std::lock_guard<std::mutex> guard(SettingsMutex());
    free(g_HTTP_Proxy);
    g_HTTP_Proxy = nullptr;
}

int cmt_SetHTTPExceptionDomains(const char* text)
{
    return SetText(g_HTTP_Exception_Domains, text, "cmt_SetHTTPExceptionDomains:Memory allocation failure\n");
}

const char* cmt_GetHTTPExceptionDomains()
{
    std::lock_guard<std::mutex> guard(SettingsMutex());
    return g_HTTP_Exception_Domains;
}

void cmt_CleanupHTTPExceptionDomains()
{
    std::lock_guard<std::mutex> guard(SettingsMutex());
    free(g_HTTP_Exception_Domains);
    g_HTTP_Exception_Domains = nullptr;
}

int cmt_GetHostFromURL(const char* url, char* host, int size)
{
    if (url == nullptr || host == nullptr || size <= 0)
        return -1;
    const char* colon = std::strchr(url, ':');
    if (colon == nullptr)
        return -1;
    const char* start = colon + 1;
    for (int i = 0; i < 2 && *start == '/'; ++i)
        ++start;
    const char* end = std::strchr(start, '/');
    const size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
    if (length + 1 > static_cast<size_t>(size))
        return -1;
    std::memcpy(host, start, length);
    host[length] = '\0';
    return 0;
}
