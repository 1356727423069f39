#pragma once
// One potential configuration of SDP capability negotiation: its "pcfg" number, the transport
// capability it names with that capability's protocol, and its crypto attributes.

#include <cstdint>

#include "core/Array.h"
#include "core/media/CryptoParam.h"
#include "core/media/MediaTypes.h"

namespace Utils {

class CCapabilityCfg {
public:
    CCapabilityCfg();
    CCapabilityCfg(const CCapabilityCfg& other);
    CCapabilityCfg& operator=(const CCapabilityCfg& other);
    ~CCapabilityCfg();

    // Protocol, transport capability number and crypto attributes in order; the
    // configuration number does not count.
    bool operator==(const CCapabilityCfg& other) const;
    bool operator!=(const CCapabilityCfg& other) const { return !(*this == other); }

    void AddCryptoParam(CCryptoParam crypto);
    // Appends unless an equal crypto attribute is already held.
    void InsertCryptoParam(CCryptoParam crypto);
    void SetIndex(int32_t configNumber) { m_nConfigNumber = configNumber; }

    int32_t GetIndex() const { return m_nConfigNumber; }
    const CArray<CCryptoParam>& GetCryptoParams() const { return m_aCryptoParams; }
    CArray<CCryptoParam>& GetCryptoParams() { return m_aCryptoParams; }
    int32_t GetTransportCapNumber() const { return m_nTransportCapNumber; }
    void SetTransportCapNumber(int32_t number) { m_nTransportCapNumber = number; }
    etMediaProtocol GetMediaProtocol() const { return m_eMediaProtocol; }
    void SetMediaProtocol(etMediaProtocol protocol) { m_eMediaProtocol = protocol; }

private:
    int32_t m_nConfigNumber;
    CArray<CCryptoParam> m_aCryptoParams;
    int32_t m_nTransportCapNumber;
    etMediaProtocol m_eMediaProtocol;
};

} // namespace Utils
