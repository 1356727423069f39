#pragma once
// The call server's features as the interface shows them: one Feature per server feature, the
// catalogue the user agent keeps of them, and the steps that fill it from the core's feature
// lists. The tables behind them are in FeatureTables.def. Main thread only.

#include <string>

#include "core/StringW.h"
#include "message/catalogue/Devices.h"
#include "useragent/UserAgentTypes.h"

// The groups of the feature menus; kFeatureGroupIndicators asks for the indicators that are on.
inline constexpr int kFeatureGroupIndicators = 4;
inline constexpr int kFeatureGroupOther = 5;
inline constexpr int kFeatureStateOn = 0;
inline constexpr int kFeatureStateOff = 1;
inline constexpr int kFeatureStateOther = 4;

// Attribute names of the feature records and of the invocation requests.
inline constexpr const wchar_t* kFeatureActionAttributeName = L"kelvane-zj-action";
inline constexpr const wchar_t* kFeatureGroupAttributeName = L"kelvane-zj-group";
inline constexpr const wchar_t* kFeatureExtensionAttributeName = L"kelvane-zj-extension";

class Feature {
public:
    Feature();
    // The record stored and its information computed; the other fields empty.
    explicit Feature(const Msg::CZTFFeature& record);

    // A copy of the stored record.
    Msg::CZTFFeature cztfFeature() const { return m_Record; }
    const Msg::CZTFFeature& record() const { return m_Record; }
    // Stores a copy and recomputes featureInformation.
    void setCztfFeature(const Msg::CZTFFeature& record);

    const std::string& fnu() const { return m_sFnu; }
    void setFnu(std::string fnu) { m_sFnu = std::move(fnu); }
    // The record's state text; the tool tip of the menus.
    const std::string& featureInformation() const { return m_sFeatureInformation; }
    void setFeatureInformation(std::string text) { m_sFeatureInformation = std::move(text); }
    int category() const { return m_nCategory; }
    void setCategory(int category) { m_nCategory = category; }
    int state() const { return m_nState; }
    void setState(int state) { m_nState = state; }
    bool isIndicatorFeature() const { return m_bIndicator; }
    void setIndicatorFeature(bool indicator) { m_bIndicator = indicator; }

    // A "complex" feature that is off needs an input from the user to be switched on.
    bool requireInput() const;
    // Whether the record describes this same feature (FeatureTables.def, FEATURE_IDENTITY).
    bool hasCztfFeature(const Msg::CZTFFeature& record) const;

private:
    Msg::CZTFFeature m_Record;
    std::string m_sFnu;
    std::string m_sFeatureInformation;
    int m_nCategory = 0;
    int m_nState = 0;
    bool m_bIndicator = false;
};

class FeatureTranslator {
public:
    static FeatureRef translateFromCZTF(const Msg::CZTFFeature& record);
    static int mapCategory(const Utils::CStringW& category);
    static int mapState(const Utils::CStringW& state);
    static bool isIndicatorFeature(const Utils::CStringW& fnu);
};

class FeatureCatalog {
public:
    const FeatureList& features() const { return m_Features; }
    void setFeatures(FeatureList features) { m_Features = std::move(features); }
    // The indicator features that are on, each also in features.
    const FeatureList& featureIndicatorArray() const { return m_Indicators; }
    void setFeatureIndicatorArray(FeatureList features) { m_Indicators = std::move(features); }

    void clearAll();
    // A feature already listed keeps its place, identifier, group and indicator flag and takes
    // the new record and state; a new one is appended.
    void addOrReplaceFeature(const FeatureRef& feature);
    // The indicators that are on for kFeatureGroupIndicators, else the features of that group.
    FeatureList getFeaturesForType(int group) const;

private:
    FeatureRef FindInFeatures(const Feature& feature) const;
    void FollowIndicatorState(const FeatureRef& feature);

    FeatureList m_Features;
    FeatureList m_Indicators;
};

class FeatureListParser {
public:
    // A "full" list empties the catalogue first; every listed feature but those with an empty
    // identifier and the busy indicators is added or replaced.
    static void featureCatalogProcessFeatureList(FeatureCatalog& catalog, const Msg::CZTFFeatureList& list);
};

class FilterTelecommuterFeatures {
public:
    // The features without those a telecommuter cannot use, in order.
    static FeatureList filter(const FeatureList& features);
    static bool isUnSupportedTelecommuterModeFeature(const Feature& feature);
};

// The value of the record's first attribute of that name; empty when it has none.
Utils::CStringW GetAttributeValue(const Msg::CZTFFeature& record, const Utils::CStringW& name);
// The first required attribute that is not the action; empty when there is none. An input the
// user gives is sent under this name.
Utils::CStringW GetRequiredAttribute(const Msg::CZTFFeature& record);
