#pragma once
// A codec list as signalling, sessions and media exchange it: owned format copies in order of
// preference, the SRTP configurations offered with them, two flags and the list's own record
// of payload types.

#include <cstdint>

#include "core/Array.h"
#include "core/media/CapabilityCfg.h"
#include "core/media/CryptoParam.h"
#include "core/media/MediaFormat.h"
#include "core/media/PayloadTypeCodecMapping.h"

namespace Utils {

class CMediaCapabilities {
public:
    CMediaCapabilities();
    CMediaCapabilities(const CMediaCapabilities& other);
    CMediaCapabilities& operator=(const CMediaCapabilities& other);
    virtual ~CMediaCapabilities();

    // Formats equal index by index, equal flags and configurations; mappings do not count.
    bool operator==(const CMediaCapabilities& other) const;
    bool operator!=(const CMediaCapabilities& other) const { return !(*this == other); }

    // Stores a clone; false for null or when a format of that codec and payload type (any
    // payload type when the new one has none) is already listed. The caller keeps its object.
    bool AddFormat(const CMediaFormat* format);
    bool AddFormat(const CMediaFormat& format) { return AddFormat(&format); }
    void RemoveAllFormats();
    int FindFormat(int32_t payloadType) const;
    // A negative payload type matches any.
    int FindFormat(etCodecType codec, int32_t payloadType) const;
    CArray<int32_t> FindMatchingFormats(etCodecType codec) const;
    bool RemoveFormat(int index);
    bool RemoveFormat(etCodecType codec);
    // Removes that very object (identity, not equality) and deletes it.
    bool RemoveFormat(const CMediaFormat* format);
    unsigned int GetSize() const { return m_pMediaFormats.GetSize(); }
    // The format at an index, or null out of range; it stays owned by the list.
    CMediaFormat* GetFormat(int index) const;
    const CArray<CMediaFormat*>& GetMediaFormats() const { return m_pMediaFormats; }

    void AddSRTPCapCfg(const CCapabilityCfg& config);
    void RemoveAllSRTPCapCfgs() { m_aSRTPCapCfgs.RemoveAll(); }
    const CArray<CCapabilityCfg>& GetSRTPCapCfgs() const { return m_aSRTPCapCfgs; }
    // The first matching attribute of the last configuration of that protocol that has one.
    CCryptoParam FindCryptoParam(etMediaProtocol protocol, etCryptoSuite suite, int32_t sessionParams) const;

    // Rebuilds the mapping from the formats and merges the old mapping behind it.
    void UpdatePayloadTypeCodecMapping();
    void SetPayloadTypeCodecMappings(const CPayloadTypeCodecMapping& mapping) { m_Mapping = mapping; }
    void ClearPayloadTypeCodecMappings() { m_Mapping = CPayloadTypeCodecMapping(); }
    CPayloadTypeCodecMapping GetCodecPayloadTypeMappings() const { return m_Mapping; }

    bool IsSRTPEnabled() const { return m_bSRTPEnabled; }
    void SetSRTPEnabled(bool enabled) { m_bSRTPEnabled = enabled; }
    bool IsCapNegEnabled() const { return m_bCapNeg; }
    void SetCapNegEnabled(bool enabled) { m_bCapNeg = enabled; }

    void Log() const;

private:
    CArray<CMediaFormat*> m_pMediaFormats;
    CArray<CCapabilityCfg> m_aSRTPCapCfgs;
    bool m_bSRTPEnabled;
    bool m_bCapNeg;
    CPayloadTypeCodecMapping m_Mapping;
};

} // namespace Utils
