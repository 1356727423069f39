#include "core/security/ServerName.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <cstring>
#include <string>

namespace SecurityUtils {

namespace {

struct CAddress {
    unsigned char bytes[sizeof(in6_addr)];
    int length = 0;
};

// Only the standard forms count: "127.1", "2130706433" or "0x7f.1" are names, not addresses.
bool ParseAddress(const char* text, CAddress& address)
{
    if (inet_pton(AF_INET, text, address.bytes) == 1)
        address.length = 4;
    else if (inet_pton(AF_INET6, text, address.bytes) == 1)
        address.length = 16;
    else
        address.length = 0;
    return address.length != 0;
}

// A certificate text as a name; false when it holds a zero byte, which would cut it.
bool AsName(const ASN1_STRING* value, std::string& name)
{
    name.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), static_cast<size_t>(ASN1_STRING_length(value)));
    return !name.empty() && name.find('\0') == std::string::npos;
}

GENERAL_NAMES* AltNames(X509* cert)
{
    return static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
}

bool HasDnsAltName(X509* cert)
{
    GENERAL_NAMES* names = AltNames(cert);
    bool found = false;
    for (int i = 0; !found && names != nullptr && i < sk_GENERAL_NAME_num(names); ++i)
        found = sk_GENERAL_NAME_value(names, i)->type == GEN_DNS;
    GENERAL_NAMES_free(names);
    return found;
}

} // namespace

bool IsAddressName(const char* name)
{
    CAddress address;
    return name != nullptr && ParseAddress(name, address);
}

int MatchServerName(const char* expected, const char* certName, int mode)
{
    if (expected == nullptr || certName == nullptr || *expected == '\0' || *certName == '\0')
        return 0;
    if (strcasecmp(expected, certName) == 0)
        return 1;
    if (mode != kNameModeLabel)
        return 0;
    // "*.rest" covers exactly one label in front of "rest"; the wildcard never matches in the
    // expected name, and "*.com" covers nothing.
    if (std::strncmp(certName, "*.", 2) != 0 || std::strchr(expected, '*') != nullptr)
        return 0;
    const char* dot = std::strchr(expected, '.');
    if (dot == nullptr || dot == expected || std::strchr(certName + 2, '*') != nullptr)
        return 0;
    if (std::strchr(certName + 2, '.') == nullptr)
        return 0;
    return strcasecmp(dot + 1, certName + 2) == 0 ? 1 : 0;
}

int MatchSubjectCommonName(X509* cert, const char* expected, int mode)
{
    CAddress address;
    if (cert == nullptr || expected == nullptr || ParseAddress(expected, address))
        return 0;
    X509_NAME* subject = X509_get_subject_name(cert);
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        unsigned char* text = nullptr;
        const int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
        const std::string value(length > 0 ? reinterpret_cast<char*>(text) : "", length > 0 ? static_cast<size_t>(length) : 0);
        OPENSSL_free(text);
        if (!value.empty() && value.find('\0') == std::string::npos &&
            MatchServerName(expected, value.c_str(), mode) == 1)
            return 1;
    }
    return 0;
}

int MatchSubjectAltName(X509* cert, const char* expected, int mode)
{
    if (cert == nullptr || expected == nullptr)
        return 0;
    GENERAL_NAMES* names = AltNames(cert);
    if (names == nullptr)
        return 0;
    CAddress address;
    const bool isAddress = ParseAddress(expected, address);
    int result = 0;
    for (int i = 0; result == 0 && i < sk_GENERAL_NAME_num(names); ++i) {
        GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        std::string text;
        if (name->type == GEN_IPADD) {
            result = isAddress && ASN1_STRING_length(name->d.iPAddress) == address.length &&
                     std::memcmp(ASN1_STRING_get0_data(name->d.iPAddress), address.bytes,
                                 static_cast<size_t>(address.length)) == 0;
        } else if (name->type == GEN_DNS && !isAddress && AsName(name->d.dNSName, text)) {
            result = MatchServerName(expected, text.c_str(), mode);
        }
    }
    GENERAL_NAMES_free(names);
    return result;
}

bool CertificateNamesServer(X509* cert, const char* expected, int mode)
{
    if (cert == nullptr || expected == nullptr || *expected == '\0')
        return false;
    if (MatchSubjectAltName(cert, expected, mode) == 1)
        return true;
    return !HasDnsAltName(cert) && MatchSubjectCommonName(cert, expected, mode) == 1;
}

} // namespace SecurityUtils
