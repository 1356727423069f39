#pragma once
// SCEP request messages and the reading of the CA's replies: PKCS#7 signed data around enveloped
// data, the SCEP authenticated attributes, and the two small ASN.1 structures SCEP adds.

#include <openssl/asn1t.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "scep/ScepClient.h"

// IssuerAndSubject of GetCertInitial.
struct PKCS7_IAS {
    X509_NAME* issuer;
    X509_NAME* subject;
};
DECLARE_ASN1_FUNCTIONS(PKCS7_IAS)
PKCS7_IAS* d2i_PKCS7_IAS_bio(BIO* bio, PKCS7_IAS** ias);
int i2d_PKCS7_IAS_bio(BIO* bio, PKCS7_IAS* ias);
PKCS7_ISSUER_AND_SERIAL* d2i_PKCS7_ISSUER_AND_SERIAL_bio(BIO* bio, PKCS7_ISSUER_AND_SERIAL** ias);
int i2d_PKCS7_ISSUER_AND_SERIAL_bio(BIO* bio, PKCS7_ISSUER_AND_SERIAL* ias);

// Numeric identifiers of the SCEP attributes, made by init_digcert.
extern int g_nid_messageType;
extern int g_nid_pkiStatus;
extern int g_nid_failInfo;
extern int g_nid_senderNonce;
extern int g_nid_recipientNonce;
extern int g_nid_transId;
extern int g_nid_extensionReq;

// Fail-info texts indexed by the CA's failInfo value 0..4.
extern const char g_PKIFailInfoMsg[5][256];
// The fail-info text, with one for values the table lacks.
const char* scep_FailInfoText(int failInfo);

// The library context the envelopes are made and opened in (null before init_digcert).
OSSL_LIB_CTX* scep_LibraryContext();

int pkcs7Wrap(ScepTransaction* transaction);
int pkcs7UnWrap(ScepTransaction* transaction);
int add_attribute(STACK_OF(X509_ATTRIBUTE) * attributes, int nid, const unsigned char* data, int length, int type);
int get_signed_attribute(STACK_OF(X509_ATTRIBUTE) * attributes, int nid, int type, char** value, int* length);
int get_attribute(STACK_OF(X509_ATTRIBUTE) * attributes, int nid, ASN1_TYPE** value);
int createIAS(ScepTransaction* transaction);
int createIASerial(const char* serial, ScepTransaction* transaction);
