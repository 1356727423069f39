/*
 * Declares an event that is only read, never written: ParseXML() fills it, and the getters hand
 * out the results.
 */
#pragma once
// The reader of "kelvane-zj-feature-status" event bodies: the entity, version, state and the
// feature records with their parameters.

#include "core/Array.h"
#include "core/StringW.h"
#include "message/sipevents/SIPBaseEvent.h"

namespace SipEvents {

class CFeatureParameter {
public:
    Utils::CStringW m_sName;
    // Holds the "kvext" attribute when that has text, otherwise "pval".
    Utils::CStringW m_sValue;
};

class CFeature {
public:
    Utils::CStringW m_sName;
    Utils::CStringW m_sStatus;
    Utils::CArray<CFeatureParameter> m_Parameters;
};

class CKelvaneFeatureStatusEvent : public CSIPBaseEvent {
public:
    CKelvaneFeatureStatusEvent() = default;
    ~CKelvaneFeatureStatusEvent() override = default;

    Utils::CStringW ConstructXML() override { return Utils::CStringW(); }
    bool ParseXML(Utils::CStringW body) override;

    // Returns the event's own list, not a copy, so changes made through it alter the event.
    Utils::CArray<CFeature>& GetFeatureList() { return m_Features; }
    Utils::CStringW GetEntity() const { return m_sEntity; }
    int GetVersion() const { return m_nVersion; }
    Utils::CStringW GetState() const { return m_sState; }

    // Set only by a body whose root carries a non-empty "kvext" attribute.
    Utils::CStringW m_sKvext;

private:
    int m_nVersion = 0;
    Utils::CStringW m_sEntity;
    Utils::CStringW m_sState;
    Utils::CArray<CFeature> m_Features;
};

} // namespace SipEvents
