#pragma once
// Whether a server's certificate names the server a connection meant to reach.
//
// An expected name written as an IPv4 or IPv6 address (the standard forms only) matches nothing
// but an iPAddress entry of the same bytes; no DNS name or common name is ever read as an address.
// Host names match the DNS entries of subjectAltName, the common name only when there is no DNS
// entry. In the exact mode (any mode but 0, used for SIP servers) a name matches only itself,
// without regard to case: no wildcard, no parent domain. In the label mode (0) a wildcard that is
// the whole left-most label of the certificate's name also covers exactly one label.

#include <openssl/x509.h>

namespace SecurityUtils {

constexpr int kNameModeLabel = 0;
constexpr int kNameModeExact = 1;

// Whether the expected name is an IPv4 or IPv6 address in a standard form.
bool IsAddressName(const char* name);
// One name of a certificate against the expected host name: 1 match, 0 no match.
int MatchServerName(const char* expected, const char* certName, int mode);
// The certificate's commonName attributes against the expected name.
int MatchSubjectCommonName(X509* cert, const char* expected, int mode);
// The certificate's subjectAltName entries against the expected name.
int MatchSubjectAltName(X509* cert, const char* expected, int mode);
// The whole check: subjectAltName first, the common name only without DNS entries.
bool CertificateNamesServer(X509* cert, const char* expected, int mode);

} // namespace SecurityUtils
