#pragma once
// One SRTP crypto attribute: a suite, session parameters and its keys under a tag, with the
// text form of the SDP attribute value ("1 AES_CM_128_HMAC_SHA1_80 inline:<key||salt>|2^20|1:4").

#include <cstdint>

#include "core/Array.h"
#include "core/StringA.h"
#include "core/media/KeyParam.h"
#include "core/media/MediaTypes.h"

namespace Utils {

class CCryptoParam {
public:
    // Bounds for text from a peer: longer values or more keys are refused.
    static constexpr int kMaxAttributeLength = 2048;
    static constexpr int kMaxKeyParams = 16;

    CCryptoParam();
    CCryptoParam(etCryptoSuite suite, etKeyMethod method, const uint8_t* masterKey, const uint8_t* masterSalt,
                 int32_t sessionParams, uint32_t lifetime, int32_t mkiValue, int32_t mkiLength,
                 int32_t capabilityNumber, int32_t tag);
    CCryptoParam(const CCryptoParam& other);
    CCryptoParam& operator=(const CCryptoParam& other);
    ~CCryptoParam();

    // Suite, session parameters and keys; tag and capability number do not count.
    bool operator==(const CCryptoParam& other) const;
    bool operator!=(const CCryptoParam& other) const { return !(*this == other); }

    void AddKeyParams(const CKeyParam& key);
    // Appends unless an equal key is already held.
    void InsertKeyParam(CKeyParam key);

    etCryptoSuite GetCryptoSuite() const { return m_eCryptoSuite; }
    void SetCryptoSuite(etCryptoSuite suite) { m_eCryptoSuite = suite; }
    int32_t GetSessionParams() const { return m_nSessionParams; }
    void SetSessionParams(int32_t params) { m_nSessionParams = params; }
    int32_t GetCapabilityNumber() const { return m_nCapabilityNumber; }
    void SetCapabilityNumber(int32_t number) { m_nCapabilityNumber = number; }
    int32_t GetTag() const { return m_nTag; }
    void SetTag(int32_t tag) { m_nTag = tag; }
    const CArray<CKeyParam>& GetKeyParams() const { return m_aKeyParams; }
    CArray<CKeyParam>& GetKeyParams() { return m_aKeyParams; }

    // The SDP suite name, or null for a suite without one.
    static const char* GetCryptoSuiteName(etCryptoSuite suite);
    // Exact, case-sensitive; CRYPTO_SUITE_NONE for a name this side does not support.
    static etCryptoSuite GetCryptoSuiteFromName(const char* name);

    // The attribute value (without "a=crypto:"). With redactKeys the key material is replaced
    // by "inline:<hidden>", the only form fit for a log line. False without a suite or a key.
    bool GetAttributeValue(CStringA& text, bool redactKeys = false) const;
    // Reads an attribute value, "a=crypto:" in front allowed. On failure the object is
    // unchanged. Unknown session parameters make the attribute unusable and are refused.
    bool ParseAttributeValue(const char* text);

private:
    etCryptoSuite m_eCryptoSuite;
    int32_t m_nSessionParams;
    int32_t m_nCapabilityNumber;
    int32_t m_nTag;
    CArray<CKeyParam> m_aKeyParams;
};

} // namespace Utils
