#pragma once
// One SCEP enrolment step for an own certificate (new request, poll of a pending one, renewal),
// recorded in the certificate manager's lists and files, with the helpers that fetch, check and
// sort the CA certificates of an enrolment URL.

#include <openssl/x509.h>

#include <cstddef>

struct DC_CERT;

enum {
    CMT_ENROLL_POLL = 1,
    CMT_ENROLL_RENEW = 2,
    CMT_ENROLL_REPLACE = 4,
};

// 0 issued and recorded, -2 pending, -1 failure. The caller keeps every argument; a CA list
// fetched here is released here.
int cmt_enroll(const char* keyPem, const char* url, const char* proxy, const char* subject, int keyLength, int type,
               const char* caIdentifier, DC_CERT* caList, const char* signerPem, int flags);
// The CA certificates of the URL, accepted only when they match the configured fingerprint or
// chain to the trusted certificates; null otherwise. Released with freeDCCert.
DC_CERT* lcl_getca(const char* url, const char* proxy, const char* caIdentifier);
// The first text of the list whose certificate allows the usage (0 signature, 2 encipherment);
// borrowed from the list.
const char* findDesiredCert(DC_CERT* list, int usage);
// The one-line name of the top issuer of the URL's CA certificates.
int getIssuer(const char* url, const char* proxy, const char* caIdentifier, char* buffer, int size);
// Replaces "$MACADDR" and "$SERIALNO" in place: 0 or -1.
int xlate_str(char* buffer, int size);

// The CA certificate's fingerprint as hexadecimal text (SHA-256, or SHA-1 for 40 digits; colons
// and spaces ignored); empty or null checks the CA against the trusted certificates instead.
int cmt_SetCAFingerprint(const char* text);
// The challenge password sent with every request ("n/a" until set); never logged.
int cmt_SetChallengePassword(const char* text);
// 0 when every certificate of the list is the configured CA or issued below it, or chains to the
// trusted certificates; -1 otherwise.
int cmt_CheckCACerts(DC_CERT* list);
int cmt_CheckCertStack(STACK_OF(X509) * certs);
