#include "manager/ztf/FeatureList.h"

#include "core/Logger.h"

namespace Control {

namespace {

constexpr int kLogCategory = 5; // ZTF

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text)
{
    return text.GetBuffer() != nullptr ? static_cast<const wchar_t*>(text) : L"";
}

} // namespace

template <typename Match> CBaseFeature* CZTFFeatureList::FindFirst(Match match)
{
    for (unsigned int i = 0; i < GetSize(); ++i) {
        CBaseFeature& feature = (*this)[i];
        if (match(feature))
            return &feature;
    }
    return nullptr;
}

CBaseFeature* CZTFFeatureList::FindFeature(int sessionId)
{
    return FindFirst([sessionId](CBaseFeature& f) { return f.m_nSessionId == sessionId; });
}

CBaseFeature* CZTFFeatureList::FindFeature(Utils::CStringW fnu)
{
    return FindFirst([&fnu](CBaseFeature& f) { return f.m_sFnu == fnu; });
}

CBaseFeature* CZTFFeatureList::FindFeature(const Utils::CStringW& fnu, const Utils::CStringW& destination)
{
    return FindFirst(
        [&](CBaseFeature& f) { return f.m_sFnu == fnu && f.GetDestinationAttributeValue() == destination; });
}

CBaseFeature* CZTFFeatureList::FindFeature(const Utils::CStringW& fnu, const Utils::CStringW& group,
                                           const Utils::CStringW& dialCode)
{
    return FindFirst([&](CBaseFeature& f) {
        return f.m_sFnu == fnu && f.GetAttributeValue(kFeatureGroupAttribute) == group &&
               f.GetAttributeValue(kFeatureDialCodeAttribute) == dialCode;
    });
}

CBaseFeature* CZTFFeatureList::FindFeatureByGroup(const Utils::CStringW& fnu, const Utils::CStringW& group)
{
    return FindFirst(
        [&](CBaseFeature& f) { return f.m_sFnu == fnu && f.GetAttributeValue(kFeatureGroupAttribute) == group; });
}

CBaseFeature* CZTFFeatureList::FindFeatureByAddress(const Utils::CStringW& fnu, const Utils::CStringW& address)
{
    return FindFirst([&](CBaseFeature& f) { return f.m_sFnu == fnu && f.m_sAddress == address; });
}

CBaseFeature* CZTFFeatureList::FindFeatureByLocation(int location)
{
    return FindFirst([location](CBaseFeature& f) { return f.m_nLocation == location; });
}

CBaseFeature* CZTFFeatureList::FindFeatureInAutMSgWt(const Utils::CStringW& address)
{
    return FindFirst([&](CBaseFeature& f) {
        return f.m_nFeatureSource == eFeatureSourceHome && !f.m_sAddress.IsEmpty() && f.m_sAddress == address;
    });
}

int CZTFFeatureList::FindFeatureIndex(CBaseFeature& feature)
{
    Log().DebugH(kLogCategory, L"FindFeatureIndex(): fnu= %ls.\n", Text(feature.m_sFnu));
    for (unsigned int i = 0; i < GetSize(); ++i) {
        if ((*this)[i].IsFNUInfoTheSame(feature)) {
            Log().DebugH(kLogCategory, L"Found feature(fnu= %ls). Index= %d.\n", Text(feature.m_sFnu),
                         static_cast<int>(i));
            return static_cast<int>(i);
        }
    }
    Log().DebugH(kLogCategory, L"Feature(fnu= %ls) is not in the feature list.\n", Text(feature.m_sFnu));
    return -1;
}

int CZTFFeatureList::FindFeatureIndexByAddress(CBaseFeature& feature)
{
    Log().DebugH(kLogCategory, L"FindFeatureIndexByAddress(): fnu= %ls.\n", Text(feature.m_sFnu));
    for (unsigned int i = 0; i < GetSize(); ++i) {
        CBaseFeature& element = (*this)[i];
        if (element.IsFNUInfoTheSame(feature) && element.m_sAddress == feature.m_sAddress) {
            Log().DebugH(kLogCategory, L"Found feature(fnu= %ls, address= %ls). Index= %d.\n", Text(feature.m_sFnu),
                         Text(element.m_sAddress), static_cast<int>(i));
            return static_cast<int>(i);
        }
    }
    Log().DebugH(kLogCategory, L"Feature(fnu= %ls) is not in the feature list.\n", Text(feature.m_sFnu));
    return -1;
}

int CZTFFeatureList::FindFeatureIndexByLocation(CBaseFeature& feature)
{
    Log().DebugH(kLogCategory, L"FindFeatureIndexByLocation(): fnu= %ls.\n", Text(feature.m_sFnu));
    for (unsigned int i = 0; i < GetSize(); ++i) {
        CBaseFeature& element = (*this)[i];
        if (element.IsFNUInfoTheSame(feature) &&
            (!feature.m_bLocationSpecified || element.m_nLocation == feature.m_nLocation)) {
            Log().DebugH(kLogCategory, L"Found feature(fnu= %ls). Index= %d.\n", Text(feature.m_sFnu),
                         static_cast<int>(i));
            return static_cast<int>(i);
        }
    }
    Log().DebugH(kLogCategory, L"Feature(fnu= %ls) is not in the feature list.\n", Text(feature.m_sFnu));
    return -1;
}

void CZTFFeatureList::AddFeature(CBaseFeature& feature, bool force)
{
    Utils::CSyncAutoLock lock(m_listLock);
    CBaseFeature* entry = feature.m_nFeatureSource == eFeatureSourceHome
                              ? FindFeatureInAutMSgWt(feature.m_sAddress)
                              : FindFeatureByAddress(feature.m_sFnu, feature.m_sAddress);
    if (force || entry == nullptr)
        Add(feature);
    else
        *entry = feature;
}

bool CZTFFeatureList::UpdateFeature(CBaseFeature& feature)
{
    CBaseFeature* entry = FindFeature(feature.m_sFnu);
    if (entry == nullptr)
        return false;
    *entry = feature;
    return true;
}

void CZTFFeatureList::RemoveAllFromSource(etFEATURE_SOURCE source)
{
    Utils::CSyncAutoLock lock(m_listLock);
    for (unsigned int i = 0; i < GetSize();) {
        if ((*this)[i].m_eSource == source)
            RemoveAt(i);
        else
            ++i;
    }
}

int CZTFFeatureList::CountAllFromSource(etFEATURE_SOURCE source)
{
    int count = 0;
    for (unsigned int i = 0; i < GetSize(); ++i)
        if ((*this)[i].m_eSource == source)
            ++count;
    return count;
}

} // namespace Control
