/*
 * Copies, compares and fills one capability configuration, whose crypto attributes sit in an array
 * with its own lock. Copies take over the configuration number while equality ignores it, so two
 * equal objects can still carry different numbers.
 */
#include "core/media/CapabilityCfg.h"

namespace Utils {

CCapabilityCfg::CCapabilityCfg() : m_nConfigNumber(0), m_nTransportCapNumber(0), m_eMediaProtocol(MEDIA_PROTOCOL_NONE)
{
}

CCapabilityCfg::CCapabilityCfg(const CCapabilityCfg& other)
    : m_nConfigNumber(other.m_nConfigNumber),
      m_aCryptoParams(other.m_aCryptoParams),
      m_nTransportCapNumber(other.m_nTransportCapNumber),
      m_eMediaProtocol(other.m_eMediaProtocol)
{
}

CCapabilityCfg& CCapabilityCfg::operator=(const CCapabilityCfg& other)
{
    // Self-assignment has to stop here, since RemoveAll below would empty the source as well.
    if (this == &other)
        return *this;
    m_nConfigNumber = other.m_nConfigNumber;
    m_nTransportCapNumber = other.m_nTransportCapNumber;
    m_eMediaProtocol = other.m_eMediaProtocol;
    // The same order as the array's own assignment, target before source, so that two threads
    // copying between the same objects through either path cannot each hold the other's lock.
    CSyncAutoLock targetGuard(m_aCryptoParams.Lock());
    CSyncAutoLock sourceGuard(other.m_aCryptoParams.Lock());
    m_aCryptoParams.RemoveAll();
    for (unsigned int i = 0; i < other.m_aCryptoParams.GetSize(); ++i)
        m_aCryptoParams.Add(other.m_aCryptoParams[i]);
    return *this;
}

CCapabilityCfg::~CCapabilityCfg() {}

bool CCapabilityCfg::operator==(const CCapabilityCfg& other) const
{
    if (m_eMediaProtocol != other.m_eMediaProtocol || m_nTransportCapNumber != other.m_nTransportCapNumber)
        return false;
    // Equal sizes make each index below valid in both arrays.
    if (m_aCryptoParams.GetSize() != other.m_aCryptoParams.GetSize())
        return false;
    for (unsigned int i = 0; i < m_aCryptoParams.GetSize(); ++i) {
        if (m_aCryptoParams[i] != other.m_aCryptoParams[i])
            return false;
    }
    return true;
}

void CCapabilityCfg::AddCryptoParam(CCryptoParam crypto) { m_aCryptoParams.Add(crypto); }

void CCapabilityCfg::InsertCryptoParam(CCryptoParam crypto)
{
    // One hold of the lock covers the search and the append, so two threads inserting equal
    // attributes cannot both miss and both add.
    CSyncAutoLock guard(m_aCryptoParams.Lock());
    for (unsigned int i = 0; i < m_aCryptoParams.GetSize(); ++i) {
        // CCryptoParam's equality skips the tag and the capability number, so an attribute that
        // differs only there counts as held and the first one stays.
        if (m_aCryptoParams[i] == crypto)
            return;
    }
    m_aCryptoParams.Add(crypto);
}

} // namespace Utils
