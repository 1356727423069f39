/*
 * Turns feature records received in lists into shared Feature objects and keeps them in a catalog
 * that each list either rebuilds or updates. The parser passes each usable record through the
 * translator, which maps its texts to numbers with tables built from FeatureTables.def, and then
 * to the catalog. The catalog asks the features it holds whether the record is theirs, and updates
 * the match in place or adds a new one. Indicators that are on also stand in a second list sharing
 * the same objects, so both lists must change together.
 */
#include "useragent/Features/Feature.h"

#include <algorithm>

#include "core/TextConversion.h"
#include "useragent/IcuFunctions.h"
#include "useragent/StringExtensions.h"

namespace {

struct TextValue {
    const wchar_t* text;
    int value;
};

// This inclusion defines only the group macro, so the rows come from the FEATURE_GROUP entries;
// the tables below draw on the same .def file in the same way.
constexpr TextValue kGroups[] = {
#define FEATURE_GROUP(text, group) {text, group},
#include "useragent/Features/FeatureTables.def"
};

constexpr TextValue kStates[] = {
#define FEATURE_STATE(text, state) {text, state},
#include "useragent/Features/FeatureTables.def"
};

constexpr const wchar_t* kIndicators[] = {
#define FEATURE_INDICATOR(fnu) fnu,
#include "useragent/Features/FeatureTables.def"
};

constexpr const wchar_t* kNotInTelecommuterMode[] = {
#define FEATURE_NOT_IN_TELECOMMUTER_MODE(fnu) fnu,
#include "useragent/Features/FeatureTables.def"
};

// Says what must agree, beyond identifier and location, for two records to be the same feature. A
// null attribute slot is unused.
struct IdentityRule {
    const wchar_t* fnu;
    bool addressWhenGiven;
    const wchar_t* attributes[2];
};

constexpr IdentityRule kIdentityRules[] = {
#define FEATURE_IDENTITY(fnu, addressWhenGiven, attribute1, attribute2) {fnu, addressWhenGiven, {attribute1, attribute2}},
#include "useragent/Features/FeatureTables.def"
};

constexpr const wchar_t* kBusyIndicator = L"busy-indicator";
constexpr const wchar_t* kFullList = L"full";
constexpr const wchar_t* kComplexType = L"complex";
// A feature bound to an address rather than to a feature identifier.
constexpr int kAddressBoundSource = 1;

// Takes the first row whose text matches exactly; unlisted or empty text that matches no row gives
// the caller's fallback instead of an error.
int Lookup(const TextValue* rows, size_t count, const Utils::CStringW& text, int otherwise)
{
    for (size_t i = 0; i < count; ++i)
        if (text == rows[i].text)
            return rows[i].value;
    return otherwise;
}

template <size_t N>
bool Listed(const wchar_t* const (&names)[N], const Utils::CStringW& fnu)
{
    return std::any_of(std::begin(names), std::end(names), [&](const wchar_t* name) { return fnu == name; });
}

// The state text narrowed to single bytes and read as UTF-8; text that is then no UTF-8 reads as
// empty, as a refused decoding would.
std::string Information(const Utils::CStringW& state)
{
    const Utils::CStringA narrow = Utils::ConvertToSingleByte(static_cast<const wchar_t*>(state));
    const char* bytes = static_cast<const char*>(narrow);
    // The cast in the test below matters where char is signed: byte 0xE9 would be -23 there and
    // pass for ASCII.
    const int32_t length = narrow.GetLength();
    // ASCII is UTF-8 as it stands: ICU is loaded only for other text.
    if (std::any_of(bytes, bytes + length, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        const SIcuFunctions* icu = IcuFunctions();
        if (icu == nullptr)
            return {};
        UErrorCode status = U_ZERO_ERROR;
        int32_t units = 0;
        // A dry run that checks the bytes: with no buffer, ICU only counts the units and reports
        // an overflow for valid text, so that status is not a failure. U_SENTINEL forbids
        // substitution, which makes malformed input an error.
        icu->strFromUTF8WithSub(nullptr, 0, &units, bytes, length, U_SENTINEL, nullptr, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
            return {};
    }
    return std::string(bytes, static_cast<size_t>(length));
}

} // namespace

// ---- Feature ----

Feature::Feature() = default;

Feature::Feature(const Msg::CZTFFeature& record)
{
    setCztfFeature(record);
}

// Refreshes only the record and the text derived from it. The numeric state, category and
// identifier stay as they were, so callers set those separately.
void Feature::setCztfFeature(const Msg::CZTFFeature& record)
{
    m_Record = record;
    m_sFeatureInformation = Information(m_Record.m_sState);
}

bool Feature::requireInput() const
{
    return m_Record.m_sType == kComplexType && m_nState == kFeatureStateOff;
}

// The comparison is driven by this feature's own record, so it is not symmetric. An address-bound
// feature matches on location and address alone, whatever the identifier.
bool Feature::hasCztfFeature(const Msg::CZTFFeature& record) const
{
    const Msg::CZTFFeature& own = m_Record;
    if (own.m_nFeatureSource == kAddressBoundSource)
        return own.m_nLocation == record.m_nLocation && own.m_sAddress == record.m_sAddress;
    if (own.m_sFnu != record.m_sFnu || own.m_nLocation != record.m_nLocation)
        return false;
    for (const IdentityRule& rule : kIdentityRules) {
        if (own.m_sFnu != rule.fnu)
            continue;
        // An own address left empty accepts any address: a feature without one matches a record
        // with "100", while a feature with "200" does not.
        if (rule.addressWhenGiven && !own.m_sAddress.IsEmpty() && own.m_sAddress != record.m_sAddress)
            return false;
        // A missing attribute reads as empty, so it equals one that is present with an empty
        // value.
        for (const wchar_t* attribute : rule.attributes)
            if (attribute != nullptr && GetAttributeValue(own, attribute) != GetAttributeValue(record, attribute))
                return false;
        break;
    }
    return true;
}

// ---- FeatureTranslator ----

FeatureRef FeatureTranslator::translateFromCZTF(const Msg::CZTFFeature& record)
{
    auto feature = std::make_shared<Feature>();
    feature->setFnu(CString::stringWithSCString(record.m_sFnu));
    feature->setIndicatorFeature(isIndicatorFeature(record.m_sFnu));
    feature->setCategory(mapCategory(record.m_sCategory));
    feature->setState(mapState(record.m_sState));
    feature->setCztfFeature(record);
    return feature;
}

int FeatureTranslator::mapCategory(const Utils::CStringW& category)
{
    return Lookup(kGroups, std::size(kGroups), category, kFeatureGroupOther);
}

int FeatureTranslator::mapState(const Utils::CStringW& state)
{
    return Lookup(kStates, std::size(kStates), state, kFeatureStateOther);
}

bool FeatureTranslator::isIndicatorFeature(const Utils::CStringW& fnu)
{
    return Listed(kIndicators, fnu);
}

// ---- FeatureCatalog ----

void FeatureCatalog::clearAll()
{
    m_Features.clear();
    m_Indicators.clear();
}

FeatureRef FeatureCatalog::FindInFeatures(const Feature& feature) const
{
    for (const FeatureRef& listed : m_Features)
        if (listed->hasCztfFeature(feature.record()))
            return listed;
    return nullptr;
}

// Keeps the indicator list equal to the indicators that are on, without duplicates. The search
// compares pointers, so it needs the catalog's own object, not an equal copy. An indicator that
// goes off and on again moves to the end.
void FeatureCatalog::FollowIndicatorState(const FeatureRef& feature)
{
    const auto listed = std::find(m_Indicators.begin(), m_Indicators.end(), feature);
    const bool on = feature->state() == kFeatureStateOn;
    if (on && listed == m_Indicators.end())
        m_Indicators.push_back(feature);
    else if (!on && listed != m_Indicators.end())
        m_Indicators.erase(listed);
}

void FeatureCatalog::addOrReplaceFeature(const FeatureRef& feature)
{
    if (!feature)
        return;
    if (FeatureRef existing = FindInFeatures(*feature)) {
        // Updating the existing object keeps its place in the list and lets holders of earlier
        // results see the new state. The incoming object is dropped.
        existing->setCztfFeature(feature->record());
        existing->setState(feature->state());
        if (existing->isIndicatorFeature())
            FollowIndicatorState(existing);
        return;
    }
    if (feature->isIndicatorFeature() && feature->state() == kFeatureStateOn)
        m_Indicators.push_back(feature);
    m_Features.push_back(feature);
}

FeatureList FeatureCatalog::getFeaturesForType(int group) const
{
    // Indicators that are off are therefore missing here, though they can still be found under
    // their own category. The result is a new list, but its features are shared with the catalog.
    if (group == kFeatureGroupIndicators)
        return m_Indicators;
    FeatureList features;
    for (const FeatureRef& feature : m_Features)
        if (feature->category() == group)
            features.push_back(feature);
    return features;
}

// ---- FeatureListParser ----

void FeatureListParser::featureCatalogProcessFeatureList(FeatureCatalog& catalog, const Msg::CZTFFeatureList& list)
{
    // Any other list state merges: features it does not mention stay. Clearing must come before
    // the loop, or the new entries would be lost.
    if (list.state == kFullList)
        catalog.clearAll();
    for (unsigned int i = 0; i < list.feature.GetSize(); ++i) {
        const Msg::CZTFFeature& record = list.feature[i];
        // Records without an identifier cannot be matched by name, and busy-indicator entries are
        // kept out of the catalog altogether.
        if (record.m_sFnu.IsEmpty() || record.m_sFnu == kBusyIndicator)
            continue;
        catalog.addOrReplaceFeature(FeatureTranslator::translateFromCZTF(record));
    }
}

// ---- FilterTelecommuterFeatures ----

FeatureList FilterTelecommuterFeatures::filter(const FeatureList& features)
{
    FeatureList kept;
    for (const FeatureRef& feature : features)
        if (feature && !isUnSupportedTelecommuterModeFeature(*feature))
            kept.push_back(feature);
    return kept;
}

// The feature holds its identifier as UTF-8 while the table is wide text, hence the conversion
// before comparing.
bool FilterTelecommuterFeatures::isUnSupportedTelecommuterModeFeature(const Feature& feature)
{
    return Listed(kNotInTelecommuterMode, Utils::UTF8ToUnicode(feature.fnu().c_str()));
}

// ---- Helpers over the record ----

Utils::CStringW GetAttributeValue(const Msg::CZTFFeature& record, const Utils::CStringW& name)
{
    for (unsigned int i = 0; i < record.m_AttributeList.GetSize(); ++i)
        if (record.m_AttributeList[i].name == name)
            return record.m_AttributeList[i].value;
    return Utils::CStringW();
}

// Gives the first required name other than the action attribute, or empty text when there is none;
// further names are ignored.
Utils::CStringW GetRequiredAttribute(const Msg::CZTFFeature& record)
{
    for (unsigned int i = 0; i < record.m_sRequiredAttributeList.GetSize(); ++i)
        if (record.m_sRequiredAttributeList[i] != kFeatureActionAttributeName)
            return record.m_sRequiredAttributeList[i];
    return Utils::CStringW();
}
