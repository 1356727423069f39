#pragma once
// The value of an SDP "crypto" attribute written from and read into a CLMCryptoParam, and the
// base64 of its keys.

#include "external/nqsip/Source/APIs/LMMediaTypes.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"

// Writes the attribute value; 0 when the suite is blank.
int BuildCryptoAttrValue(NQSIP::CStr& out, const CLMCryptoParam& param);

// Reads one attribute value; 0 when it is refused: tag 0 or not a number, a suite other
// than AES_CM_128_HMAC_SHA1_80/32, no key, a key that does not decode to exactly 30 bytes,
// an MKI or lifetime out of bounds. The record is written only on success.
int ParseCryptoAttrValue(const char* value, CLMCryptoParam& param);

// New texts for the caller to free with delete[]; null for empty input or result.
char* DoBase64Encode(const char* data, int length);
// The decoded bytes followed by a zero byte; the length is returned through decodedLength.
char* DoBase64Decode(const char* text, int length, int* decodedLength = nullptr);
