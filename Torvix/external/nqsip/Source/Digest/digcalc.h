// HTTP digest calculation (RFC 2617 section 3.2.2) over MD5.
#pragma once

#define HASHLEN 16
#define HASHHEXLEN 32
typedef unsigned char HASH[HASHLEN];
typedef char HASHHEX[HASHHEXLEN + 1];

// The 16 bytes as 32 lower-case hex digits and a terminating zero.
void CvtHex(const HASH bin, HASHHEX hex);

// H(A1); "md5-sess" (any case) hashes again with nonce and client nonce. Null password
// contributes nothing after the second ":".
void DigestCalcHA1(const char* algorithm, const char* userName, const char* realm, const char* password,
                   const char* nonce, const char* cNonce, HASHHEX sessionKey);

// The request digest; with a null qop the RFC 2069 form (no nonce count, client nonce, qop).
void DigestCalcResponse(const HASHHEX ha1, const char* nonce, const char* nonceCount, const char* cNonce,
                        const char* qop, const char* method, const char* digestUri, const HASHHEX hEntity,
                        HASHHEX response);
