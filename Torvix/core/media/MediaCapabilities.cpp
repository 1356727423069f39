/*
 * Keeps a preference-ordered list of media formats, owned as heap clones, and beside it a record
 * of which payload type stands for which codec. Adding runs through a duplicate check, a clone and
 * the record; removing deletes the clone but leaves the record alone, so a payload type stays
 * known after its format has gone. Lookups give an index, or -1 for no match, and the index-based
 * calls treat -1 as out of range, so the two can be chained. Several methods call each other while
 * holding the list's lock, so it must be re-entrant for one thread.
 */
#include "core/media/MediaCapabilities.h"

#include "core/Logger.h"

namespace Utils {

CMediaCapabilities::CMediaCapabilities() : m_bSRTPEnabled(false), m_bCapNeg(false) {}

CMediaCapabilities::CMediaCapabilities(const CMediaCapabilities& other) : CMediaCapabilities() { *this = other; }

CMediaCapabilities& CMediaCapabilities::operator=(const CMediaCapabilities& other)
{
    if (this == &other)
        return *this;
    // Formats are copied one by one through AddFormat because the list holds owning pointers;
    // copying the array itself would make two lists delete the same objects.
    RemoveAllFormats();
    {
        CSyncAutoLock guard(other.m_pMediaFormats.Lock());
        for (unsigned int i = 0; i < other.m_pMediaFormats.GetSize(); ++i)
            AddFormat(other.m_pMediaFormats[i]);
    }
    // Assigned after the loop because AddFormat writes pairs into m_Mapping; the source's record
    // replaces those and whatever the target held before.
    m_Mapping = other.m_Mapping;
    m_bSRTPEnabled = other.m_bSRTPEnabled;
    m_bCapNeg = other.m_bCapNeg;
    m_aSRTPCapCfgs = other.m_aSRTPCapCfgs;
    return *this;
}

CMediaCapabilities::~CMediaCapabilities()
{
    RemoveAllFormats();
    m_aSRTPCapCfgs.RemoveAll();
}

bool CMediaCapabilities::operator==(const CMediaCapabilities& other) const
{
    if (m_pMediaFormats.GetSize() != other.m_pMediaFormats.GetSize())
        return false;
    // Position is preference, so the same formats in another order compare unequal.
    for (unsigned int i = 0; i < m_pMediaFormats.GetSize(); ++i) {
        const CMediaFormat* mine = m_pMediaFormats[i];
        const CMediaFormat* theirs = other.m_pMediaFormats[i];
        // Two null entries at the same index count as equal; a null against a format does not.
        if (mine == nullptr || theirs == nullptr) {
            if (mine != theirs)
                return false;
            continue;
        }
        if (!(*mine == *theirs))
            return false;
    }
    if (m_bCapNeg != other.m_bCapNeg || m_bSRTPEnabled != other.m_bSRTPEnabled)
        return false;
    if (m_aSRTPCapCfgs.GetSize() != other.m_aSRTPCapCfgs.GetSize())
        return false;
    for (unsigned int i = 0; i < m_aSRTPCapCfgs.GetSize(); ++i) {
        if (m_aSRTPCapCfgs[i] != other.m_aSRTPCapCfgs[i])
            return false;
    }
    return true;
}

bool CMediaCapabilities::AddFormat(const CMediaFormat* format)
{
    if (format == nullptr)
        return false;
    // The pair is the key: payload type 96 may be listed under two codecs, but a second format
    // with the same codec and 96 is refused.
    int found = FindFormat(format->GetCodec(), format->GetPayloadType());
    if (found >= 0) {
        CLogger::Instance().DebugH(eLOG_CAT_MEDIA,
                                   L"CMediaCapabilities::AddFormat() Error CMediaFormat exists in m_pMediaFormats which "
                                   L"already uses this Payload Type and Codec pairing in index=%d with codec=%ls "
                                   L"Payload Type=%d",
                                   found, format->GetCodecString().GetBuffer(), format->GetPayloadType());
        return false;
    }
    CMediaFormat* copy = format->Clone();
    if (copy == nullptr)
        return false;
    // The first codec recorded for a payload type keeps it: adding codec A and then codec B, both
    // with 96, stores two formats but leaves 96 mapped to A. This runs after the clone check, so a
    // failed clone leaves no pair behind.
    if (m_Mapping.FindPayloadTypeCodecPair(format->GetPayloadType()) < 0)
        m_Mapping.Add(CPayloadTypeCodecPair(format->GetPayloadType(), format->GetCodec()));
    m_pMediaFormats.Add(copy);
    return true;
}

void CMediaCapabilities::RemoveAllFormats()
{
    CSyncAutoLock guard(m_pMediaFormats.Lock());
    for (unsigned int i = 0; i < m_pMediaFormats.GetSize(); ++i)
        delete m_pMediaFormats[i];
    m_pMediaFormats.RemoveAll();
}

int CMediaCapabilities::FindFormat(int32_t payloadType) const
{
    CSyncAutoLock guard(m_pMediaFormats.Lock());
    for (unsigned int i = 0; i < m_pMediaFormats.GetSize(); ++i) {
        const CMediaFormat* format = m_pMediaFormats[i];
        if (format != nullptr && format->GetPayloadType() == payloadType)
            return static_cast<int>(i);
    }
    return -1;
}

int CMediaCapabilities::FindFormat(etCodecType codec, int32_t payloadType) const
{
    CSyncAutoLock guard(m_pMediaFormats.Lock());
    for (unsigned int i = 0; i < m_pMediaFormats.GetSize(); ++i) {
        const CMediaFormat* format = m_pMediaFormats[i];
        if (format != nullptr && format->GetCodec() == codec &&
            (payloadType < 0 || format->GetPayloadType() == payloadType))
            return static_cast<int>(i);
    }
    return -1;
}

// The indices hold only until the list changes. To remove several, go from the highest down: with
// 1 and 3, removing 1 first moves the format at 3 to 2.
CArray<int32_t> CMediaCapabilities::FindMatchingFormats(etCodecType codec) const
{
    CArray<int32_t> indices;
    CSyncAutoLock guard(m_pMediaFormats.Lock());
    for (unsigned int i = 0; i < m_pMediaFormats.GetSize(); ++i) {
        const CMediaFormat* format = m_pMediaFormats[i];
        if (format != nullptr && format->GetCodec() == codec)
            indices.Add(static_cast<int32_t>(i));
    }
    return indices;
}

bool CMediaCapabilities::RemoveFormat(int index)
{
    CSyncAutoLock guard(m_pMediaFormats.Lock());
    if (index < 0 || static_cast<unsigned int>(index) >= m_pMediaFormats.GetSize())
        return false;
    // The array holds plain pointers, so the object is fetched before its entry goes and deleted
    // separately.
    CMediaFormat* format = m_pMediaFormats[static_cast<unsigned int>(index)];
    m_pMediaFormats.RemoveAt(static_cast<unsigned int>(index));
    delete format;
    return true;
}

// Removes only the first format of the codec. Without one, the index is -1 and the result is
// false.
bool CMediaCapabilities::RemoveFormat(etCodecType codec) { return RemoveFormat(FindFormat(codec, -1)); }

// On success the caller's own pointer is dangling, since it named the object just deleted.
bool CMediaCapabilities::RemoveFormat(const CMediaFormat* format)
{
    if (format == nullptr)
        return false;
    CSyncAutoLock guard(m_pMediaFormats.Lock());
    for (unsigned int i = 0; i < m_pMediaFormats.GetSize(); ++i) {
        if (m_pMediaFormats[i] == format)
            return RemoveFormat(static_cast<int>(i));
    }
    return false;
}

// The lock covers only the lookup; the returned pointer is good until that format is removed.
CMediaFormat* CMediaCapabilities::GetFormat(int index) const
{
    CSyncAutoLock guard(m_pMediaFormats.Lock());
    if (index < 0 || static_cast<unsigned int>(index) >= m_pMediaFormats.GetSize())
        return nullptr;
    return m_pMediaFormats[static_cast<unsigned int>(index)];
}

void CMediaCapabilities::AddSRTPCapCfg(const CCapabilityCfg& config) { m_aSRTPCapCfgs.Add(config); }

CCryptoParam CMediaCapabilities::FindCryptoParam(etMediaProtocol protocol, etCryptoSuite suite,
                                                 int32_t sessionParams) const
{
    // Returned as constructed when nothing matches, so the caller has to tell an empty result from
    // a found one.
    CCryptoParam result;
    CSyncAutoLock guard(m_aSRTPCapCfgs.Lock());
    for (unsigned int i = 0; i < m_aSRTPCapCfgs.GetSize(); ++i) {
        const CCapabilityCfg& config = m_aSRTPCapCfgs[i];
        if (config.GetMediaProtocol() != protocol)
            continue;
        const CArray<CCryptoParam>& cryptos = config.GetCryptoParams();
        for (unsigned int j = 0; j < cryptos.GetSize(); ++j) {
            if (cryptos[j].GetCryptoSuite() == suite && cryptos[j].GetSessionParams() == sessionParams) {
                result = cryptos[j];
                // Leaves only the inner loop. If configurations 0 and 2 both match, the result
                // from 0 is overwritten by the one from 2.
                break;
            }
        }
    }
    return result;
}

void CMediaCapabilities::UpdatePayloadTypeCodecMapping()
{
    // Built apart from m_Mapping, so the list's lock is already released when the merge starts.
    CPayloadTypeCodecMapping fresh;
    {
        CSyncAutoLock guard(m_pMediaFormats.Lock());
        for (unsigned int i = 0; i < m_pMediaFormats.GetSize(); ++i) {
            const CMediaFormat* format = m_pMediaFormats[i];
            if (format != nullptr)
                fresh.Add(CPayloadTypeCodecPair(format->GetPayloadType(), format->GetCodec()));
        }
    }
    m_Mapping.InsertFront(fresh);
}

void CMediaCapabilities::Log() const
{
    CLogger& logger = CLogger::Instance();
    // Each format's text is built only for a line that will be written.
    if (!logger.WillWriteDebug(eLOG_INFO))
        return;
    CSyncAutoLock guard(m_pMediaFormats.Lock());
    if (m_pMediaFormats.IsEmpty()) {
        logger.DebugHSB(eLOG_CAT_MEDIA, "\t\tEmpty.\n");
        return;
    }
    for (unsigned int i = 0; i < m_pMediaFormats.GetSize(); ++i) {
        const CMediaFormat* format = m_pMediaFormats[i];
        if (format == nullptr)
            continue;
        // The local keeps the text alive while the logger reads its buffer.
        CStringW dump = format->Dump();
        logger.DebugSB(eLOG_CAT_MEDIA, "t\t\tformat[%d]= {\n\t%ls\n\t}\n", static_cast<int>(i), dump.GetBuffer());
    }
}

} // namespace Utils
