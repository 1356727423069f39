/*
 * Reads a feature status document into an entity, a version, a state and a list of features with
 * their parameters. ParseXML() takes the root attributes first, then the features, each with its
 * parameters in a nested loop. Features and parameters draw on one common budget, and the features
 * reach m_Features only when the whole body fits it.
 */
#include "message/sipevents/KelvaneFeatureStatusEvent.h"

#include "core/Logger.h"
#include "core/Markup.h"

namespace SipEvents {

bool CKelvaneFeatureStatusEvent::ParseXML(Utils::CStringW body)
{
    XML::CMarkup xml;
    if (!xml.SetDoc(body)) {
        SetLastError(ReaderError(xml), nullptr);
        Utils::CLogger::Instance().DebugH(kLogCategory,
                                          L"CKelvaneFeatureStatusEvent::parseXML: xml.SetDoc failed: %ls\n",
                                          xml.GetError().GetBuffer());
        return false;
    }
    if (!xml.FindElem(L"feature-status")) {
        SetLastError(L"feature-status element is not found in XML.\n %ls", body);
        Utils::CLogger::Instance().DebugH(
            kLogCategory, L"CKelvaneFeatureStatusEvent::parseXML: feature-status element is not found: %ls\n",
            xml.GetError().GetBuffer());
        return false;
    }
    m_sEntity = xml.GetAttrib(L"entity");
    Utils::CStringW version = xml.GetAttrib(L"version");
    // An absent or empty version counts as 0.
    m_nVersion = version.IsEmpty() ? 0 : LeadingInt(version);
    m_sState = xml.GetAttrib(L"state");
    Utils::CStringW kvext = xml.GetAttrib(L"kvext");
    if (!kvext.IsEmpty()) {
        // The extension takes the place of the entity's user part and is also kept on its own in
        // m_sKvext.
        m_sEntity = ReplaceUserPart(m_sEntity, kvext);
        m_sKvext = kvext;
    }

    // Read into a list of our own, so that a refused body yields no feature at all.
    Utils::CArray<CFeature> features;
    CRecordBudget budget;
    xml.IntoElem();
    while (xml.FindElem(L"feature")) {
        CFeature feature;
        feature.m_sName = xml.GetAttrib(L"name");
        feature.m_sStatus = xml.GetAttrib(L"status");
        // A feature costs one record and each parameter another, so a feature with three
        // parameters uses four.
        bool withinBudget = budget.Take();
        while (withinBudget && xml.FindChildElem(L"param")) {
            withinBudget = budget.Take();
            CFeatureParameter parameter;
            parameter.m_sName = xml.GetChildAttrib(L"pname");
            Utils::CStringW value = xml.GetChildAttrib(L"kvext");
            // A non-empty extension takes precedence over the plain value.
            parameter.m_sValue = value.IsEmpty() ? xml.GetChildAttrib(L"pval") : value;
            feature.m_Parameters.Add(parameter);
        }
        // Checked once for both Take() calls, since a refusal of the feature itself skips the
        // parameter loop.
        if (!withinBudget) {
            SetLastError(kTooManyRecordsError, body);
            LogTooManyRecords(L"CKelvaneFeatureStatusEvent::ParseXML");
            return false;
        }
        features.Add(feature);
    }
    m_Features += features;
    return true;
}

} // namespace SipEvents
