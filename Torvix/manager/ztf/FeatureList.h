#pragma once
// The feature objects of a line with the look-ups by which the feature manager finds "the" entry
// of a feature: one FNU can stand on several buttons (per party, position, intercom group or
// running invocation). Look-ups scan in insertion order and return the first match; pointers
// stay valid until the element is removed. The manager orders its use of a list with its own
// lock, taken before the list's.

#include "core/Array.h"
#include "core/StringW.h"
#include "core/SyncLock.h"
#include "manager/ztf/BaseFeature.h"

namespace Control {

class CZTFFeatureList : public Utils::CArray<CBaseFeature> {
public:
    CBaseFeature* FindFeature(int sessionId);
    CBaseFeature* FindFeature(Utils::CStringW fnu);
    // Destination: the extension attribute when it exists, else the destination attribute.
    CBaseFeature* FindFeature(const Utils::CStringW& fnu, const Utils::CStringW& destination);
    CBaseFeature* FindFeature(const Utils::CStringW& fnu, const Utils::CStringW& group, const Utils::CStringW& dialCode);
    CBaseFeature* FindFeatureByGroup(const Utils::CStringW& fnu, const Utils::CStringW& group);
    CBaseFeature* FindFeatureByAddress(const Utils::CStringW& fnu, const Utils::CStringW& address);
    // The location alone decides; the presence flag is not consulted.
    CBaseFeature* FindFeatureByLocation(int location);
    // An automatic message-waiting feature is known by its non-empty address alone.
    CBaseFeature* FindFeatureInAutMSgWt(const Utils::CStringW& address);

    int FindFeatureIndex(CBaseFeature& feature);
    int FindFeatureIndexByAddress(CBaseFeature& feature);
    // A feature without location matches the first element of its FNU.
    int FindFeatureIndexByLocation(CBaseFeature& feature);

    // Appends a copy when forced or new; otherwise the existing entry takes the feature's fields
    // and keeps its position, signal interface and feature URI.
    void AddFeature(CBaseFeature& feature, bool force);
    // False (nothing added) when the FNU is not in the list.
    bool UpdateFeature(CBaseFeature& feature);
    void Reset() { RemoveAll(); }
    void RemoveAllFromSource(etFEATURE_SOURCE source);
    int CountAllFromSource(etFEATURE_SOURCE source);

private:
    template <typename Match> CBaseFeature* FindFirst(Match match);

    Utils::CSyncLock m_listLock;
};

} // namespace Control
