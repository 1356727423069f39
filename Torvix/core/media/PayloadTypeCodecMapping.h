#pragma once
// The record of which RTP payload type stands for which codec, and how such a record is
// merged and applied to a capability list so that formats keep the payload types in use.

#include <cstdint>

#include "core/Array.h"
#include "core/media/MediaTypes.h"

namespace Utils {

class CMediaCapabilities;

// A payload type of -1 stands for no pair.
class CPayloadTypeCodecPair {
public:
    CPayloadTypeCodecPair() : m_nPayloadType(-1), m_eCodec(CODEC_NONE) {}
    CPayloadTypeCodecPair(int32_t payloadType, etCodecType codec) : m_nPayloadType(payloadType), m_eCodec(codec) {}

    bool operator==(const CPayloadTypeCodecPair& other) const
    {
        return m_nPayloadType == other.m_nPayloadType && m_eCodec == other.m_eCodec;
    }

    int32_t m_nPayloadType;
    etCodecType m_eCodec;
};

class CPayloadTypeCodecMapping {
public:
    // The first dynamic payload type, and the last valid one.
    static constexpr int32_t kFirstDynamicPayloadType = 96;
    static constexpr int32_t kLastPayloadType = 127;

    CPayloadTypeCodecMapping();
    CPayloadTypeCodecMapping(const CPayloadTypeCodecMapping& other);
    CPayloadTypeCodecMapping& operator=(const CPayloadTypeCodecMapping& other);
    ~CPayloadTypeCodecMapping();

    // Index of the first pair with that payload type, or -1.
    int FindPayloadTypeCodecPair(int32_t payloadType) const;
    // False, and nothing changes, when the payload type is already mapped.
    bool Add(const CPayloadTypeCodecPair& pair);
    // Takes out the first pair of that codec; a default pair when there is none.
    CPayloadTypeCodecPair RemoveFirst(etCodecType codec);
    // The other mapping's pairs first, then this mapping's; on a payload type both use for
    // different codecs this mapping's codec wins at the other's position.
    void InsertFront(const CPayloadTypeCodecMapping& other);
    // Gives the capabilities' formats this mapping's payload types; formats of unmapped codecs
    // that collide move to the lowest free dynamic number, or are dropped when none is free.
    void ApplyMapping(CMediaCapabilities& capabilities) const;

    unsigned int GetSize() const { return m_aPairs.GetSize(); }
    const CPayloadTypeCodecPair& GetAt(unsigned int index) const { return m_aPairs[index]; }
    const CArray<CPayloadTypeCodecPair>& GetPairs() const { return m_aPairs; }

private:
    CArray<CPayloadTypeCodecPair> m_aPairs;
};

} // namespace Utils
