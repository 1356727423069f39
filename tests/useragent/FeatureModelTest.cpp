// The interface's feature model: the record tables, the catalogue fed by full and partial lists,
// the rules that make two records one feature, the telecommuter filter, and the attributes of the
// invocation requests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/TextConversion.h"
#include "useragent/Features/Feature.h"
#include "useragent/Features/FeatureInvocation.h"
#include "useragent/StringExtensions.h"

namespace {

struct RecordFields {
    const wchar_t* fnu;
    const wchar_t* state = L"off";
    const wchar_t* category = L"standalone";
    const wchar_t* type = L"basic";
    int location = 1;
    const wchar_t* address = L"";
    int source = -1;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> attributes = {};
    std::vector<const wchar_t*> required = {};
};

Msg::CZTFFeature FeatureRecord(const RecordFields& row)
{
    Msg::CZTFFeature record;
    record.m_sFnu = row.fnu;
    record.m_sState = row.state;
    record.m_sCategory = row.category;
    record.m_sType = row.type;
    record.m_nLocation = row.location;
    record.m_bLocationSpecified = true;
    record.m_sAddress = row.address;
    record.m_nFeatureSource = row.source;
    for (const auto& [name, value] : row.attributes) {
        Msg::CZTFFeatureAttribute attribute;
        attribute.name = name;
        attribute.value = value;
        record.m_AttributeList.Add(attribute);
    }
    for (const wchar_t* name : row.required)
        record.m_sRequiredAttributeList.Add(Utils::CStringW(name));
    return record;
}

Msg::CZTFFeatureList List(const wchar_t* state, const std::vector<RecordFields>& rows)
{
    Msg::CZTFFeatureList list;
    list.state = state;
    for (const RecordFields& row : rows)
        list.feature.Add(FeatureRecord(row));
    return list;
}

// "fnu:state" of each feature, in order.
std::vector<std::string> Names(const FeatureList& features)
{
    std::vector<std::string> names;
    for (const FeatureRef& feature : features)
        names.push_back(feature->fnu() + ":" + std::to_string(feature->state()));
    return names;
}

using Names_ = std::vector<std::string>;

TEST(FeatureModel, RecordTextsToGroupsStatesAndIndicators)
{
    struct Case {
        const wchar_t* fnu;
        const wchar_t* category;
        const wchar_t* state;
        int group, stateValue;
        bool indicator;
    };
    const Case cases[] = {
        {L"sac", L"standalone", L"on", 0, 0, true},
        {L"call-park", L"active call", L"off", 1, 1, false},
        {L"auto-callback", L"ringing call", L"pending", 2, 2, false},
        {L"priority-call", L"call initiation", L"alerting", 3, 3, false},
        {L"off-pbx", L"Standalone", L"ON", 5, 4, true}, // texts are matched exactly
        {L"call-forwarding-all", L"", L"", 5, 4, true},
        {L"mct", L"elsewhere", L"unknown", 5, 4, false},
    };
    for (const Case& c : cases) {
        const FeatureRef feature = FeatureTranslator::translateFromCZTF(FeatureRecord({.fnu = c.fnu, .state = c.state, .category = c.category}));
        const std::string fnu = CString::stringWithSCString(c.fnu);
        EXPECT_EQ(feature->fnu(), fnu);
        EXPECT_EQ(feature->category(), c.group) << fnu;
        EXPECT_EQ(feature->state(), c.stateValue) << fnu;
        EXPECT_EQ(feature->isIndicatorFeature(), c.indicator) << fnu;
        EXPECT_EQ(feature->featureInformation(), CString::stringWithSCString(c.state)) << fnu;
    }
}

TEST(FeatureModel, InformationIsTheStateTextNarrowedToSingleBytes)
{
    // Characters beyond one byte are left out; a single byte that is no UTF-8 leaves nothing.
    EXPECT_EQ(Feature(FeatureRecord({.fnu = L"sac", .state = L"on\u20ac"})).featureInformation(), "on");
    EXPECT_EQ(Feature(FeatureRecord({.fnu = L"sac", .state = L"caf\u00e9"})).featureInformation(), "");
    Feature feature(FeatureRecord({.fnu = L"sac", .state = L"off"}));
    feature.setCztfFeature(FeatureRecord({.fnu = L"sac", .state = L"pending"}));
    EXPECT_EQ(feature.featureInformation(), "pending");
}

TEST(FeatureModel, InputIsNeededOnlyToSwitchOnAComplexFeature)
{
    struct Case {
        const wchar_t* type;
        const wchar_t* state;
        bool needsInput;
    };
    for (const Case& c : {Case{L"complex", L"off", true}, Case{L"complex", L"on", false},
                          Case{L"complex", L"pending", false}, Case{L"basic", L"off", false}}) {
        const FeatureRef feature =
            FeatureTranslator::translateFromCZTF(FeatureRecord({.fnu = L"call-forwarding-all", .state = c.state, .type = c.type}));
        EXPECT_EQ(feature->requireInput(), c.needsInput) << CString::stringWithSCString(c.type) << "/"
                                                         << CString::stringWithSCString(c.state);
    }
}

TEST(FeatureCatalog, FullListsReplacePartialListsMergeAndIndicatorsFollowTheState)
{
    FeatureCatalog catalog;
    FeatureListParser::featureCatalogProcessFeatureList(
        catalog, List(L"full", {{.fnu = L"call-forwarding-all", .state = L"off"},
                                {.fnu = L"sac", .state = L"on"},
                                {.fnu = L"busy-indicator", .state = L"on"},
                                {.fnu = L"", .state = L"on"},
                                {.fnu = L"call-park", .state = L"off", .category = L"active call"}}));
    EXPECT_EQ(Names(catalog.features()), (Names_{"call-forwarding-all:1", "sac:0", "call-park:1"}));
    EXPECT_EQ(Names(catalog.getFeaturesForType(kFeatureGroupIndicators)), (Names_{"sac:0"}));
    EXPECT_EQ(Names(catalog.getFeaturesForType(1)), (Names_{"call-park:1"}));
    const FeatureRef forwarding = catalog.features().front();

    // A partial list replaces in place and removes nothing; a category change is not taken.
    FeatureListParser::featureCatalogProcessFeatureList(
        catalog, List(L"partial", {{.fnu = L"call-forwarding-all", .state = L"on", .category = L"active call"},
                                   {.fnu = L"mct", .state = L"off", .category = L"active call"}}));
    EXPECT_EQ(Names(catalog.features()), (Names_{"call-forwarding-all:0", "sac:0", "call-park:1", "mct:1"}));
    EXPECT_EQ(catalog.features().front(), forwarding);
    EXPECT_EQ(forwarding->category(), 0);
    EXPECT_EQ(forwarding->featureInformation(), "on");
    EXPECT_EQ(Names(catalog.getFeaturesForType(kFeatureGroupIndicators)), (Names_{"sac:0", "call-forwarding-all:0"}));

    FeatureListParser::featureCatalogProcessFeatureList(catalog,
                                                        List(L"partial", {{.fnu = L"sac", .state = L"off"}}));
    EXPECT_EQ(Names(catalog.getFeaturesForType(kFeatureGroupIndicators)), (Names_{"call-forwarding-all:0"}));

    // A full list without features empties the catalogue; group 5 is never asked for but kept.
    FeatureListParser::featureCatalogProcessFeatureList(catalog, List(L"full", {{.fnu = L"odd", .category = L"other"}}));
    EXPECT_EQ(Names(catalog.getFeaturesForType(5)), (Names_{"odd:1"}));
    FeatureListParser::featureCatalogProcessFeatureList(catalog, List(L"full", {}));
    EXPECT_TRUE(catalog.features().empty());
    EXPECT_TRUE(catalog.featureIndicatorArray().empty());
}

TEST(FeatureCatalog, RecordsThatAreOneFeature)
{
    struct Case {
        const char* what;
        RecordFields stored, arriving;
        bool same;
    };
    const Case cases[] = {
        {"another location", {.fnu = L"call-park", .location = 1}, {.fnu = L"call-park", .location = 2}, false},
        {"another identifier", {.fnu = L"call-park"}, {.fnu = L"call-unpark"}, false},
        {"intercom dial codes differ",
         {.fnu = L"auto-intercom", .attributes = {{L"kelvane-zj-group", L"1"}, {L"kelvane-zj-dial-code", L"11"}}},
         {.fnu = L"auto-intercom", .attributes = {{L"kelvane-zj-group", L"1"}, {L"kelvane-zj-dial-code", L"12"}}},
         false},
        {"intercom group and dial code equal",
         {.fnu = L"auto-intercom", .attributes = {{L"kelvane-zj-group", L"1"}, {L"kelvane-zj-dial-code", L"11"}}},
         {.fnu = L"auto-intercom", .attributes = {{L"kelvane-zj-dial-code", L"11"}, {L"kelvane-zj-group", L"1"}}},
         true},
        {"dial intercom, missing group on both sides", {.fnu = L"dial-intercom"}, {.fnu = L"dial-intercom"}, true},
        {"dial intercom groups differ",
         {.fnu = L"dial-intercom", .attributes = {{L"kelvane-zj-group", L"1"}}},
         {.fnu = L"dial-intercom"}, false},
        {"forwarding stored without address", {.fnu = L"call-forwarding-all"},
         {.fnu = L"call-forwarding-all", .address = L"sip:a@example.test"}, true},
        {"forwarding to other addresses", {.fnu = L"call-forwarding-all", .address = L"sip:a@example.test"},
         {.fnu = L"call-forwarding-all", .address = L"sip:b@example.test"}, false},
        {"send all calls to other addresses", {.fnu = L"sac", .address = L"sip:a@example.test"},
         {.fnu = L"sac", .address = L"sip:b@example.test"}, false},
        {"park ignores the address", {.fnu = L"call-park", .address = L"sip:a@example.test"},
         {.fnu = L"call-park", .address = L"sip:b@example.test"}, true},
        {"bound to an address: any identifier", {.fnu = L"busy", .address = L"sip:a@example.test", .source = 1},
         {.fnu = L"call-park", .address = L"sip:a@example.test"}, true},
        {"bound to an address: other address", {.fnu = L"busy", .address = L"sip:a@example.test", .source = 1},
         {.fnu = L"busy", .address = L"sip:b@example.test"}, false},
    };
    for (const Case& c : cases) {
        const Feature stored(FeatureRecord(c.stored));
        EXPECT_EQ(stored.hasCztfFeature(FeatureRecord(c.arriving)), c.same) << c.what;
        FeatureCatalog catalog;
        catalog.addOrReplaceFeature(FeatureTranslator::translateFromCZTF(FeatureRecord(c.stored)));
        catalog.addOrReplaceFeature(FeatureTranslator::translateFromCZTF(FeatureRecord(c.arriving)));
        EXPECT_EQ(catalog.features().size(), c.same ? 1u : 2u) << c.what;
    }
}

TEST(FeatureCatalog, TelecommuterModeDropsTheFeaturesOfTheDeskPhone)
{
    FeatureCatalog catalog;
    FeatureListParser::featureCatalogProcessFeatureList(
        catalog, List(L"full", {{.fnu = L"call-park", .category = L"active call"},
                                {.fnu = L"call-forwarding-all", .state = L"on"},
                                {.fnu = L"sac", .state = L"on"},
                                {.fnu = L"transfer-to-voicemail", .category = L"active call"},
                                {.fnu = L"mct", .category = L"active call"}}));
    EXPECT_EQ(Names(FilterTelecommuterFeatures::filter(catalog.getFeaturesForType(0))),
              (Names_{"call-forwarding-all:0"}));
    EXPECT_EQ(Names(FilterTelecommuterFeatures::filter(catalog.getFeaturesForType(1))), (Names_{"mct:1"}));
    EXPECT_EQ(Names(FilterTelecommuterFeatures::filter(catalog.getFeaturesForType(kFeatureGroupIndicators))),
              (Names_{"call-forwarding-all:0"}));
}

// What an invocation posts: "name=value" of each attribute in order, or the cancellation line.
struct Outcome {
    FeatureInvocation::Outcome kind;
    std::vector<std::string> attributes;
    std::string line;
};

Outcome Describe(FeatureInvocation invocation)
{
    Outcome outcome{invocation.outcome, {}, invocation.errorLine != nullptr ? invocation.errorLine : ""};
    if (invocation.request) {
        const Msg::CZTFFeatureInvocationRequest& request = *invocation.request;
        EXPECT_EQ(request.clientId, 66666660);
        EXPECT_EQ(request.targetId, -1);
        for (unsigned int i = 0; i < request.feature.m_AttributeList.GetSize(); ++i)
            outcome.attributes.push_back(CString::stringWithSCString(request.feature.m_AttributeList[i].name) + "=" +
                                         CString::stringWithSCString(request.feature.m_AttributeList[i].value));
    }
    return outcome;
}

TEST(FeatureInvocation, AttributesOfTheRequests)
{
    using K = FeatureInvocation::Outcome;
    const std::string none = "<none>";
    struct Case {
        const char* what;
        RecordFields record;
        std::string input; // "<none>" for no input: a press without input
        K kind;
        std::vector<std::string> attributes;
        const char* line = "";
    };
    const std::vector<const wchar_t*> action = {L"kelvane-zj-action"};
    const Case cases[] = {
        {"off, action listed", {.fnu = L"sac", .state = L"off", .required = action}, none, K::Post,
         {"kelvane-zj-action=on"}},
        {"on, action listed", {.fnu = L"sac", .state = L"on", .required = action}, none, K::Post,
         {"kelvane-zj-action=off"}},
        {"pending counts as not on", {.fnu = L"sac", .state = L"pending", .required = action}, none, K::Post,
         {"kelvane-zj-action=on"}},
        {"nothing required", {.fnu = L"mct", .state = L"off", .attributes = {{L"x", L"1"}}}, none, K::Post, {}},
        {"parked call taken back", {.fnu = L"call-park", .state = L"on", .required = action}, none, K::Post,
         {"kelvane-zj-extension=4711"}},
        {"parking", {.fnu = L"call-park", .state = L"off", .required = action}, none, K::Post,
         {"kelvane-zj-action=on"}},
        {"pickup while off", {.fnu = L"call-pickup", .state = L"off", .required = action}, none, K::Drop, {}},
        {"pickup while on", {.fnu = L"call-pickup", .state = L"on"}, none, K::Post, {}},
        {"needs an input", {.fnu = L"call-forwarding-all", .state = L"off", .type = L"complex"}, none, K::Cancel, {},
         "[Feature- invokeFeatureWithInput:] Error- Feature require input \n"},
        {"input not needed", {.fnu = L"sac", .state = L"off"}, "12", K::Cancel, {},
         "[Feature- invokeFeatureWithInput:] Error- Feature doesnt require input \n"},
        {"empty input", {.fnu = L"call-forwarding-all", .state = L"off", .type = L"complex"}, "", K::Cancel, {},
         "[Feature- invokeFeatureWithInput:] Error- input is empty string \n"},
        {"forwarding with its destination",
         {.fnu = L"call-forwarding-all", .state = L"off", .type = L"complex",
          .required = {L"kelvane-zj-action", L"kelvane-zj-destination"}},
         "4000", K::Post, {"kelvane-zj-destination=4000", "kelvane-zj-action=on"}},
        {"intercom with its group",
         {.fnu = L"dial-intercom", .state = L"off", .type = L"complex",
          .attributes = {{L"kelvane-zj-group", L"12"}}, .required = {L"kelvane-zj-dial-code", L"kelvane-zj-action"}},
         "7", K::Post, {"kelvane-zj-group=12", "kelvane-zj-dial-code=7", "kelvane-zj-action=on"}},
        {"intercom without a group",
         {.fnu = L"dial-intercom", .state = L"off", .type = L"complex", .required = {L"kelvane-zj-dial-code"}}, "7",
         K::Post, {"kelvane-zj-dial-code=7"}},
        {"group of another feature is not sent",
         {.fnu = L"calling-party-block", .state = L"off", .type = L"complex",
          .attributes = {{L"kelvane-zj-group", L"12"}}, .required = {L"kelvane-zj-destination"}},
         "7", K::Post, {"kelvane-zj-destination=7"}},
        {"only the action required: the input goes unnamed",
         {.fnu = L"call-pickup-directed", .state = L"off", .type = L"complex", .required = action}, "4001", K::Post,
         {"=4001", "kelvane-zj-action=on"}},
    };
    for (const Case& c : cases) {
        const FeatureRef feature = FeatureTranslator::translateFromCZTF(FeatureRecord(c.record));
        FeatureInvocation invocation =
            c.input == none ? MakeFeatureInvocation(*feature, [] { return Utils::CStringW(L"4711"); })
                            : MakeFeatureInvocationWithInput(*feature, &c.input);
        const Outcome outcome = Describe(std::move(invocation));
        EXPECT_EQ(outcome.kind, c.kind) << c.what;
        EXPECT_EQ(outcome.attributes, c.attributes) << c.what;
        EXPECT_EQ(outcome.line, c.line) << c.what;
    }
    const FeatureRef complex = FeatureTranslator::translateFromCZTF(
        FeatureRecord({.fnu = L"call-forwarding-all", .state = L"off", .type = L"complex"}));
    EXPECT_STREQ(MakeFeatureInvocationWithInput(*complex, nullptr).errorLine,
                 "[Feature- invokeFeatureWithInput:] Error- input is nil \n");
    // The request carries the rest of the record as it is.
    const FeatureRef park = FeatureTranslator::translateFromCZTF(
        FeatureRecord({.fnu = L"call-park", .state = L"off", .location = 3, .address = L"sip:p@example.test",
                .required = {L"kelvane-zj-action"}}));
    const FeatureInvocation posted = MakeFeatureInvocation(*park, nullptr);
    ASSERT_TRUE(posted.request);
    EXPECT_TRUE(posted.request->feature.m_sFnu == L"call-park");
    EXPECT_EQ(posted.request->feature.m_nLocation, 3);
    EXPECT_TRUE(posted.request->feature.m_sAddress == L"sip:p@example.test");
    EXPECT_EQ(posted.request->feature.m_sRequiredAttributeList.GetSize(), 1u);
}

} // namespace
