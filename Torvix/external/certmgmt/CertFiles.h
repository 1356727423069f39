#pragma once
// The certificate files: own certificates as PKCS#12 (key, certificate, CA chain, friendly name)
// and the trusted certificates as PEM blocks one after another. Every file is written whole into
// a new file, flushed to disk and renamed over the old one, so a failure never leaves a torn or
// missing file; files holding keys are readable by their owner only.

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "CmtList.h"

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

// ---- Device identity and paths ----
// Configuration as the configuration side installs it: a parameter's text by id (false when it
// cannot be read) and the installation folder. Without a reader nothing can be read.
void cmt_SetParameterReader(std::function<bool(int id, std::string& value)> reader);
void cmt_SetInstallPathReader(std::function<std::string()> reader);
// The serial number (parameter 7, at most 23 characters), kept once read; the empty text while the
// parameter is empty (read again next time); null when it cannot be read.
const char* cmt_get_PhoneSN();
// The MAC address (parameter 10), kept the same way.
const char* cmt_get_PhoneMAC();
// Forgets the kept serial number and MAC address (a new configuration, and tests).
void cmt_reset_PhoneIdentity();
enum { CMT_PATH_SIZE = 1024 };
// The certificate folder: installation path + "/certs".
void cmt_install_path(char* buffer);
int cmt_mkfullpath(const char* name, char* buffer, int size);
int cmt_mycert_fname(unsigned number, int type, char* buffer, int size);
int cmt_mkdir(const char* path);
int cmt_IsExistFile(const char* path);
int cmt_unlink(const char* path);
int cmt_rename(const char* from, const char* to);

// ---- Own certificates ----
int retrieve_mycerts();
int store_mycerts();
void cleanup_mycert_files();

// ---- Trusted certificates ----
int retrieve_trustcerts();
int store_trustcerts();
void cleanup_trustcert_file();

// ---- Names of the trusted-certificate files last installed ("tcfname.txt") ----
CmtList* tc_fname_str2list(const char* text);
CmtList* retrieve_tc_fnames();
int store_tc_fnames(CmtList* list);
void cleanup_tc_fnames(const void* temporary);
int tc_fname_cmp(CmtList* a, CmtList* b);
char* cmt_get_tc_fnames_string();

// ---- Pending requests ("pending.txt") ----
int retrieve_pendreqs();
int get_pendreq_values(FILE* file, const char* const* keys, const char** key, char** value);
int store_pendreqs();
void cleanup_pendreq_file();

// ---- Comparisons and renewal ----
int cmt_IsSameSubject(X509* cert, const char* text);
int cmt_IsSameIssuer(X509* cert, const char* text);
int cmt_IsSameCertStack(STACK_OF(X509) * a, STACK_OF(X509) * b);
int cmt_SetRenewAfter(int percent);
int cmt_GetRenewAfter();
int isTime2RenewCert(X509* cert, int percent);
// A new broken-down time (released with free) of the ASN.1 time; null when it cannot be read.
struct tm* ASN1_TIME2tm(const ASN1_TIME* time);
// As isTime2RenewCert at the given instant (seconds since the epoch).
int isTime2RenewCertAt(X509* cert, int percent, long long now);
