#pragma once
// The fixed table of the features that the softphone knows: how each is presented and what an
// invocation of it needs. The call server names features only by their FNU.

#include "core/Array.h"
#include "core/StringW.h"
#include "message/catalogue/Devices.h"

namespace Control {

class CBaseFeature;

class CZTFFeatureRepository : public Utils::CArray<Msg::CZTFFeature> {
public:
    // Empties the table and fills it again, so a second call leaves the same 23 records.
    void Create();
    // The first record of that exact FNU, or null; the pointer refers into the table.
    Msg::CZTFFeature* FindFeature(Utils::CStringW fnu);
    // Copies category, required attributes, type, order priority and creates-session of a known
    // feature; an unknown FNU leaves the feature unchanged.
    void PopulateFeatureInfo(CBaseFeature& feature);
};

} // namespace Control
