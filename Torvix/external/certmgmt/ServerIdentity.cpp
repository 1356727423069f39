#include "ServerIdentity.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/security/ServerName.h"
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

int IsMatchingDomain(const char* expected, const char* certName, int mode)
{
    return SecurityUtils::MatchServerName(expected, certName, mode);
}

int IsMatchingSubjectCN(X509* cert, const char* expected, int mode)
{
    return SecurityUtils::MatchSubjectCommonName(cert, expected, mode);
}

int IsMatchingSubjectAltName(X509* cert, const char* expected, int mode)
{
    return SecurityUtils::MatchSubjectAltName(cert, expected, mode);
}

int IsServerValid(SSL* connection, const char* expected, int mode)
{
    if (connection == nullptr || expected == nullptr)
        return 0;
    // Read at every check, so a changed setting holds from the next connection on.
    if (cmt_get_TLSSrvrID(1) == 0)
        return 1;
    return SecurityUtils::CertificateNamesServer(SSL_get0_peer_certificate(connection), expected, mode) ? 1 : 0;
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
        std::function<int()> reader;
        {
            std::lock_guard<std::mutex> guard(SettingsMutex());
            reader = g_TlsSrvrIdReader;
        }
        // The configuration is asked without this file's lock held.
        const int value = reader ? reader() : -1;
        tls_srvr_id = value;
        return value != 0 ? 1 : 0;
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
