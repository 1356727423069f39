#include "manager/ztf/FeatureRepository.h"

#include <initializer_list>

#include "manager/ztf/BaseFeature.h"

namespace Control {

void CZTFFeatureRepository::Create()
{
    RemoveAll();
    Msg::CZTFFeature record;
#define ZTF_FEATURE(fnu, category, type, priority, createsSession, ...)                                            \
    {                                                                                                              \
        record.m_sFnu = fnu;                                                                                       \
        for (const wchar_t* name : std::initializer_list<const wchar_t*>{__VA_ARGS__})                             \
            record.m_sRequiredAttributeList.Add(Utils::CStringW(name));                                            \
        record.m_sCategory = category;                                                                             \
        record.m_sType = type;                                                                                     \
        record.m_nOrderPriority = priority;                                                                        \
        record.m_bCreatesSession = createsSession;                                                                 \
        Add(record);                                                                                               \
        record.m_sRequiredAttributeList.RemoveAll();                                                               \
    }
#include "manager/ztf/FeatureRepository.def"
#undef ZTF_FEATURE
}

Msg::CZTFFeature* CZTFFeatureRepository::FindFeature(Utils::CStringW fnu)
{
    for (unsigned int i = 0; i < GetSize(); ++i)
        if ((*this)[i].m_sFnu == fnu)
            return &(*this)[i];
    return nullptr;
}

void CZTFFeatureRepository::PopulateFeatureInfo(CBaseFeature& feature)
{
    const Msg::CZTFFeature* record = FindFeature(feature.m_sFnu);
    if (record == nullptr)
        return;
    feature.m_sCategory = record->m_sCategory;
    feature.m_sRequiredAttributeList = record->m_sRequiredAttributeList;
    feature.m_sType = record->m_sType;
    feature.m_nOrderPriority = record->m_nOrderPriority;
    feature.m_bCreatesSession = record->m_bCreatesSession;
}

} // namespace Control
