#pragma once
// One SRTP master key with its salt, lifetime and master key identifier. Key material is a
// secret: it never goes to a log line, and it is wiped when the object goes away.

#include <cstdint>

#include "core/media/MediaTypes.h"

namespace Utils {

class CKeyParam {
public:
    static constexpr int kMasterKeyLength = 16;
    static constexpr int kMasterSaltLength = 14;

    CKeyParam();
    // A null key or salt pointer leaves that field all zero; otherwise 16 and 14 bytes are read.
    CKeyParam(etKeyMethod method, const uint8_t* masterKey, const uint8_t* masterSalt, uint32_t lifetime,
              int32_t mkiValue, int32_t mkiLength);
    CKeyParam(const CKeyParam& other);
    CKeyParam& operator=(const CKeyParam& other);
    ~CKeyParam();

    bool operator==(const CKeyParam& other) const;
    bool operator!=(const CKeyParam& other) const { return !(*this == other); }

    etKeyMethod GetKeyMethod() const { return m_eKeyMethod; }
    void SetKeyMethod(etKeyMethod method) { m_eKeyMethod = method; }
    const uint8_t* GetMasterKey() const { return m_aMasterKey; }
    const uint8_t* GetMasterSalt() const { return m_aMasterSalt; }
    // Copies 16 (respectively 14) bytes; null clears the field.
    void SetMasterKey(const uint8_t* key);
    void SetMasterSalt(const uint8_t* salt);
    uint32_t GetLifetime() const { return m_unLifetime; }
    void SetLifetime(uint32_t lifetime) { m_unLifetime = lifetime; }
    int32_t GetMKIValue() const { return m_nMKIValue; }
    void SetMKIValue(int32_t value) { m_nMKIValue = value; }
    int32_t GetMKILength() const { return m_nMKILength; }
    void SetMKILength(int32_t length) { m_nMKILength = length; }

private:
    etKeyMethod m_eKeyMethod;
    uint8_t m_aMasterKey[kMasterKeyLength];
    uint8_t m_aMasterSalt[kMasterSaltLength];
    uint32_t m_unLifetime;
    int32_t m_nMKIValue;
    int32_t m_nMKILength;
};

} // namespace Utils
