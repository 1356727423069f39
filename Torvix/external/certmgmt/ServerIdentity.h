#pragma once
// Whether the server of a TLS connection carries the expected name, and the HTTP proxy settings of
// the certificate downloads.
//
// The name rules are the core's (core/security/ServerName.h): mode 1, used for SIP servers, takes
// a name only as it stands (no wildcard, no parent domain); mode 0 also lets a whole left-most
// wildcard label cover one label. Addresses match only iPAddress entries. The switch that turns
// the check off is read again at every IsServerValid, so a change holds from the next connection.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <string>

int IsServerValid(SSL* connection, const char* expected, int mode);
int IsMatchingSubjectCN(X509* cert, const char* expected, int mode);
int IsMatchingSubjectAltName(X509* cert, const char* expected, int mode);
int IsMatchingDomain(const char* expected, const char* certName, int mode);
int IsSameName(const char* a, const char* b);

// Configuration readers, installed by the configuration side: whether file servers must be
// identified (a failed read, -1, counts as on) and the SIP domain (false when it cannot be read).
void cmt_SetTLSSrvrIDReader(std::function<int()> reader);
void cmt_SetSIPDomainReader(std::function<bool(std::string&)> reader);
int cmt_get_TLSSrvrID(int refresh);
// The SIP domain (at most 63 characters) in a buffer of the calling thread; null when unreadable.
const char* cmt_get_SIPDomain();

int cmt_SetHTTPProxy(const char* text);
const char* cmt_GetHTTPProxy();
void cmt_CleanupHTTPProxy();
int cmt_SetHTTPExceptionDomains(const char* text);
const char* cmt_GetHTTPExceptionDomains();
void cmt_CleanupHTTPExceptionDomains();
int cmt_GetHostFromURL(const char* url, char* host, int size);
