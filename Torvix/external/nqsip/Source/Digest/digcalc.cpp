#include "digcalc.h"

#include <cstring>
#include <strings.h>

#include "md5c.h"

namespace {
void Add(NQSIP::MD5Context& c, const char* text) {
    if (text) NQSIP::MD5Update(&c, text, std::strlen(text));
}
void Colon(NQSIP::MD5Context& c) { NQSIP::MD5Update(&c, ":", 1); }
} // namespace

void CvtHex(const HASH bin, HASHHEX hex) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < HASHLEN; ++i) {
        hex[2 * i] = digits[(bin[i] >> 4) & 0xf];
        hex[2 * i + 1] = digits[bin[i] & 0xf];
    }
    hex[HASHHEXLEN] = '\0';
}

void DigestCalcHA1(const char* algorithm, const char* userName, const char* realm, const char* password,
                   const char* nonce, const char* cNonce, HASHHEX sessionKey) {
    HASH ha1;
    NQSIP::MD5Context c;
    NQSIP::MD5Init(&c);
    Add(c, userName);
    Colon(c);
    Add(c, realm);
    Colon(c);
    Add(c, password);
    NQSIP::MD5Final(ha1, &c);
    if (algorithm && strcasecmp(algorithm, "md5-sess") == 0) {
        NQSIP::MD5Init(&c);
        NQSIP::MD5Update(&c, ha1, HASHLEN);
        Colon(c);
        Add(c, nonce);
        Colon(c);
        Add(c, cNonce);
        NQSIP::MD5Final(ha1, &c);
    }
    CvtHex(ha1, sessionKey);
}

void DigestCalcResponse(const HASHHEX ha1, const char* nonce, const char* nonceCount, const char* cNonce,
                        const char* qop, const char* method, const char* digestUri, const HASHHEX hEntity,
                        HASHHEX response) {
    HASH ha2;
    HASHHEX ha2Hex;
    NQSIP::MD5Context c;
    NQSIP::MD5Init(&c);
    Add(c, method);
    Colon(c);
    Add(c, digestUri);
    if (qop && strcasecmp(qop, "auth-int") == 0) {
        Colon(c);
        NQSIP::MD5Update(&c, hEntity, HASHHEXLEN);
    }
    NQSIP::MD5Final(ha2, &c);
    CvtHex(ha2, ha2Hex);

    HASH resp;
    NQSIP::MD5Init(&c);
    NQSIP::MD5Update(&c, ha1, HASHHEXLEN);
    Colon(c);
    Add(c, nonce);
    Colon(c);
    if (qop) {
        Add(c, nonceCount);
        Colon(c);
        Add(c, cNonce);
        Colon(c);
        Add(c, qop);
        Colon(c);
    }
    NQSIP::MD5Update(&c, ha2Hex, HASHHEXLEN);
    NQSIP::MD5Final(resp, &c);
    CvtHex(resp, response);
}
