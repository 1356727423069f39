#pragma once
// The certificate files: own certificates as PKCS#12 (key, certificate, CA chain, friendly name)
// and the trusted certificates as PEM blocks one after another. Every file is written whole into
// a new file, flushed to disk and renamed over the old one, so a failure never leaves a torn or
// missing file; files holding keys are readable by their owner only.

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

// Writes the bytes to path atomically with the given mode: 0 or -1.
int cmt_write_file_atomic(const char* path, const void* data, size_t length, unsigned mode);

// Own-certificate file: PKCS#12 under the password, key and certificate bags encrypted with
// pbeWithSHAAnd3-KeyTripleDES-CBC, the friendly name on the key and the certificate. 0 or -1.
int write_mycert_file(const char* path, const char* password, const char* friendlyName, EVP_PKEY* key, X509* cert,
                      STACK_OF(X509) * caCerts);
// Reads one back; every output is the caller's (friendly name freed with OPENSSL_free; null
// when the file has none). 0 or -1 (missing file, wrong password, damaged content).
int read_mycert_file(const char* path, const char* password, EVP_PKEY** key, X509** cert, STACK_OF(X509) * *caCerts,
                     char** friendlyName);
// The first friendly name in the object's bags, or null.
char* get_p12_friendlyname(PKCS12* p12, const char* password, int passwordLength);

// Trusted certificates as one PEM file: 0 or -1 (an empty list writes nothing and gives 0).
int write_trustcerts_file(const char* path, STACK_OF(X509) * certs);
// Reads every certificate of the file into a new stack; null when it cannot be read.
STACK_OF(X509) * read_trustcerts_file(const char* path);
