#include "core/media/PayloadTypeCodecMapping.h"

#include "core/Logger.h"
#include "core/media/MediaCapabilities.h"

namespace Utils {

CPayloadTypeCodecMapping::CPayloadTypeCodecMapping() {}

CPayloadTypeCodecMapping::CPayloadTypeCodecMapping(const CPayloadTypeCodecMapping& other) : m_aPairs(other.m_aPairs)
{
}

CPayloadTypeCodecMapping& CPayloadTypeCodecMapping::operator=(const CPayloadTypeCodecMapping& other)
{
    if (this != &other)
        m_aPairs = other.m_aPairs;
    return *this;
}

CPayloadTypeCodecMapping::~CPayloadTypeCodecMapping() {}

int CPayloadTypeCodecMapping::FindPayloadTypeCodecPair(int32_t payloadType) const
{
    CSyncAutoLock guard(m_aPairs.Lock());
    for (unsigned int i = 0; i < m_aPairs.GetSize(); ++i) {
        if (m_aPairs[i].m_nPayloadType == payloadType)
            return static_cast<int>(i);
    }
    return -1;
}

bool CPayloadTypeCodecMapping::Add(const CPayloadTypeCodecPair& pair)
{
    CSyncAutoLock guard(m_aPairs.Lock());
    if (FindPayloadTypeCodecPair(pair.m_nPayloadType) >= 0)
        return false;
    m_aPairs.Add(pair);
    return true;
}

CPayloadTypeCodecPair CPayloadTypeCodecMapping::RemoveFirst(etCodecType codec)
{
    CSyncAutoLock guard(m_aPairs.Lock());
    for (unsigned int i = 0; i < m_aPairs.GetSize(); ++i) {
        if (m_aPairs[i].m_eCodec == codec) {
            CPayloadTypeCodecPair pair = m_aPairs[i];
            m_aPairs.RemoveAt(i);
            return pair;
        }
    }
    return CPayloadTypeCodecPair();
}

void CPayloadTypeCodecMapping::InsertFront(const CPayloadTypeCodecMapping& other)
{
    CPayloadTypeCodecMapping result(other);
    CSyncAutoLock guard(m_aPairs.Lock());
    for (unsigned int i = 0; i < m_aPairs.GetSize(); ++i) {
        const CPayloadTypeCodecPair& own = m_aPairs[i];
        int index = result.FindPayloadTypeCodecPair(own.m_nPayloadType);
        if (index < 0) {
            result.m_aPairs.Add(own);
            continue;
        }
        CPayloadTypeCodecPair& existing = result.m_aPairs[static_cast<unsigned int>(index)];
        if (existing.m_eCodec == own.m_eCodec)
            continue;
        // A payload type already in use keeps the codec it was first given.
        CLogger::Instance().Warning(eLOG_CAT_MEDIA,
                                    L"CPayloadTypeCodecMapping::InsertFront(): Unable to add new mapping (codec=%d, "
                                    L"payload type=%d) as it conflicts with an existing mapping (codec=%d, payload "
                                    L"type=%d)\n",
                                    static_cast<int>(existing.m_eCodec), existing.m_nPayloadType,
                                    static_cast<int>(own.m_eCodec), own.m_nPayloadType);
        existing.m_eCodec = own.m_eCodec;
    }
    m_aPairs = result.m_aPairs;
}

void CPayloadTypeCodecMapping::ApplyMapping(CMediaCapabilities& capabilities) const
{
    CLogger& logger = CLogger::Instance();
    logger.DebugH(eLOG_CAT_MEDIA,
                  L"CPayloadTypeCodecMapping::ApplyMapping(): Applying Payload Type mappings to given codecs\n");

    if (m_aPairs.IsEmpty()) {
        capabilities.ClearPayloadTypeCodecMappings();
        capabilities.UpdatePayloadTypeCodecMapping();
        return;
    }

    CPayloadTypeCodecMapping work(*this);
    unsigned int index = 0;
    while (index < capabilities.GetSize()) {
        CMediaFormat* format = capabilities.GetFormat(static_cast<int>(index));
        if (format == nullptr)
            break;
        int32_t candidate;
        CPayloadTypeCodecPair pair = work.RemoveFirst(format->GetCodec());
        if (pair.m_nPayloadType != -1) {
            candidate = pair.m_nPayloadType;
        } else {
            candidate = format->GetPayloadType();
            if (FindPayloadTypeCodecPair(candidate) >= 0) {
                // The number belongs to another codec here: move to the lowest free dynamic one.
                candidate = -1;
                for (int32_t number = kFirstDynamicPayloadType; number <= kLastPayloadType; ++number) {
                    if (capabilities.FindFormat(number) < 0 && FindPayloadTypeCodecPair(number) < 0) {
                        candidate = number;
                        break;
                    }
                }
            }
        }
        if (candidate < 0 || candidate > kLastPayloadType) {
            logger.DebugH(eLOG_CAT_MEDIA,
                          L"CPayloadTypeCodecMapping::ApplyMapping(): Removing Format: %s as no available payload "
                          L"type was found\n",
                          format->GetCodecString().GetBuffer());
            capabilities.RemoveFormat(static_cast<int>(index));
            continue;
        }
        logger.DebugH(eLOG_CAT_MEDIA, L"CPayloadTypeCodecMapping::ApplyMapping(): Mapping Format: %s to Payload Type: %d\n",
                      format->GetCodecString().GetBuffer(), candidate);
        format->SetPayloadType(candidate);
        ++index;
    }
    capabilities.SetPayloadTypeCodecMappings(*this);
    capabilities.UpdatePayloadTypeCodecMapping();
}

} // namespace Utils
