/*
 * Holds one SRTP master key and salt in fixed byte arrays inside the object, next to its lifetime
 * and key identifier. The setters fill a whole array or clear it, so both arrays hold defined
 * bytes from construction on, which copying and comparison rely on. The destructor wipes them, so
 * each copy removes its own key material.
 */
#include "core/media/KeyParam.h"

#include <cstring>
#include <string.h>

namespace Utils {

CKeyParam::CKeyParam() : m_eKeyMethod(KEY_METHOD_INLINE), m_unLifetime(0), m_nMKIValue(0), m_nMKILength(0)
{
    std::memset(m_aMasterKey, 0, sizeof(m_aMasterKey));
    std::memset(m_aMasterSalt, 0, sizeof(m_aMasterSalt));
}

CKeyParam::CKeyParam(etKeyMethod method, const uint8_t* masterKey, const uint8_t* masterSalt, uint32_t lifetime,
                     int32_t mkiValue, int32_t mkiLength)
    : m_eKeyMethod(method), m_unLifetime(lifetime), m_nMKIValue(mkiValue), m_nMKILength(mkiLength)
{
    // The initializer list leaves both arrays unset; these calls write all 16 and 14 bytes, with
    // zeros for a null pointer.
    SetMasterKey(masterKey);
    SetMasterSalt(masterSalt);
}

CKeyParam::CKeyParam(const CKeyParam& other)
    : m_eKeyMethod(other.m_eKeyMethod),
      m_unLifetime(other.m_unLifetime),
      m_nMKIValue(other.m_nMKIValue),
      m_nMKILength(other.m_nMKILength)
{
    std::memcpy(m_aMasterKey, other.m_aMasterKey, sizeof(m_aMasterKey));
    std::memcpy(m_aMasterSalt, other.m_aMasterSalt, sizeof(m_aMasterSalt));
}

CKeyParam& CKeyParam::operator=(const CKeyParam& other)
{
    // Copying an object onto itself would hand memcpy overlapping buffers, which is undefined.
    if (this != &other) {
        m_eKeyMethod = other.m_eKeyMethod;
        std::memcpy(m_aMasterKey, other.m_aMasterKey, sizeof(m_aMasterKey));
        std::memcpy(m_aMasterSalt, other.m_aMasterSalt, sizeof(m_aMasterSalt));
        m_unLifetime = other.m_unLifetime;
        m_nMKIValue = other.m_nMKIValue;
        m_nMKILength = other.m_nMKILength;
    }
    return *this;
}

CKeyParam::~CKeyParam()
{
    // Freed heap copies must not keep the key material around.
    explicit_bzero(m_aMasterKey, sizeof(m_aMasterKey));
    // A plain memset could be optimised away here, since nothing reads the object afterwards.
    explicit_bzero(m_aMasterSalt, sizeof(m_aMasterSalt));
}

bool CKeyParam::operator==(const CKeyParam& other) const
{
    // memcmp covers the full arrays because a zero byte is an ordinary part of a key and ends
    // nothing.
    return std::memcmp(m_aMasterKey, other.m_aMasterKey, sizeof(m_aMasterKey)) == 0 &&
           std::memcmp(m_aMasterSalt, other.m_aMasterSalt, sizeof(m_aMasterSalt)) == 0 &&
           m_eKeyMethod == other.m_eKeyMethod && m_unLifetime == other.m_unLifetime &&
           m_nMKIValue == other.m_nMKIValue && m_nMKILength == other.m_nMKILength;
}

void CKeyParam::SetMasterKey(const uint8_t* key)
{
    if (key != nullptr)
        std::memcpy(m_aMasterKey, key, sizeof(m_aMasterKey));
    else
        std::memset(m_aMasterKey, 0, sizeof(m_aMasterKey));
}

void CKeyParam::SetMasterSalt(const uint8_t* salt)
{
    if (salt != nullptr)
        std::memcpy(m_aMasterSalt, salt, sizeof(m_aMasterSalt));
    else
        std::memset(m_aMasterSalt, 0, sizeof(m_aMasterSalt));
}

} // namespace Utils
