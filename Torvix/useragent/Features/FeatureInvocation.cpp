/*
 * Turns a press of a feature button into an invocation request, or into the reason none goes out.
 * Both entry points test requireInput() in opposite senses, so a given feature in a given state is
 * taken by one and cancelled by the other. A request starts as the feature's record with its
 * attributes emptied and gains only what this press needs. Nothing is sent or logged here; the
 * caller acts on the returned outcome.
 */
#include "useragent/Features/FeatureInvocation.h"

#include <algorithm>

#include "core/TextConversion.h"
#include "useragent/Features/Feature.h"
#include "useragent/StringExtensions.h"

namespace {

constexpr const wchar_t* kInputGroupFeatures[] = {
#define FEATURE_INPUT_GROUP(fnu) fnu,
#include "useragent/Features/FeatureTables.def"
};

constexpr const char* kPickup = "call-pickup";
constexpr const char* kPark = "call-park";
constexpr const wchar_t* kOnText = L"on";
constexpr const wchar_t* kOffText = L"off";

FeatureInvocation Cancel(const char* line)
{
    FeatureInvocation invocation;
    invocation.outcome = FeatureInvocation::Outcome::Cancel;
    invocation.errorLine = line;
    return invocation;
}

Msg::CZTFFeatureAttribute Attribute(const Utils::CStringW& name, const Utils::CStringW& value)
{
    Msg::CZTFFeatureAttribute attribute;
    attribute.name = name;
    attribute.value = value;
    return attribute;
}

// The request with a copy of the feature's record whose attributes the invocation fills.
std::unique_ptr<Msg::CZTFFeatureInvocationRequest> Request(const Feature& feature)
{
    auto request = std::make_unique<Msg::CZTFFeatureInvocationRequest>();
    request->targetId = Msg::eTargetActiveManager;
    request->clientId = kFeatureInvocationClientId;
    request->feature = feature.record();
    // Only the attributes of this press go out. The values the server listed stay readable in the
    // feature's own record, which is why later lookups use that record and not the request's copy.
    request->feature.m_AttributeList.RemoveAll();
    return request;
}

// The action attribute is sent only when the record names it as required.
bool ListsAction(const Msg::CZTFFeature& record)
{
    for (unsigned int i = 0; i < record.m_sRequiredAttributeList.GetSize(); ++i)
        if (record.m_sRequiredAttributeList[i] == kFeatureActionAttributeName)
            return true;
    return false;
}

// A feature that is on is switched off; in any other state it is switched on.
Msg::CZTFFeatureAttribute Action(const Msg::CZTFFeature& record)
{
    // A record state of "on" gives the action "off"; "off", an empty state or some other text
    // gives "on".
    return Attribute(kFeatureActionAttributeName, record.m_sState == kOnText ? kOffText : kOnText);
}

FeatureInvocation Post(std::unique_ptr<Msg::CZTFFeatureInvocationRequest> request)
{
    FeatureInvocation invocation;
    invocation.outcome = FeatureInvocation::Outcome::Post;
    invocation.request = std::move(request);
    return invocation;
}

} // namespace

FeatureInvocation MakeFeatureInvocation(const Feature& feature, const std::function<Utils::CStringW()>& ownExtension)
{
    // The default outcome is Drop, so pressing a pickup button that is off ends silently instead
    // of being reported as cancelled.
    if (feature.fnu() == kPickup && feature.state() == kFeatureStateOff)
        return {};
    if (feature.requireInput())
        return Cancel("[Feature- invokeFeatureWithInput:] Error- Feature require input \n");
    auto request = Request(feature);
    const Msg::CZTFFeature& record = feature.record();
    if (record.m_sState == kOnText && feature.fnu() == kPark) {
        // Taking a parked call back names the user's own extension instead of an action.
        request->feature.m_AttributeList.Add(
            Attribute(kFeatureExtensionAttributeName, ownExtension ? ownExtension() : Utils::CStringW()));
        return Post(std::move(request));
    }
    // The park case above has already returned, so an extension and an action never go out
    // together.
    if (ListsAction(record))
        request->feature.m_AttributeList.Add(Action(record));
    return Post(std::move(request));
}

FeatureInvocation MakeFeatureInvocationWithInput(const Feature& feature, const std::string* input)
{
    if (!feature.requireInput())
        return Cancel("[Feature- invokeFeatureWithInput:] Error- Feature doesnt require input \n");
    if (input == nullptr)
        return Cancel("[Feature- invokeFeatureWithInput:] Error- input is nil \n");
    if (input->empty())
        return Cancel("[Feature- invokeFeatureWithInput:] Error- input is empty string \n");
    // Input that does not convert (refused and logged by the conversion) is not sent as empty.
    const std::optional<Utils::CStringW> value = CString::CStringWithNSString(*input);
    // A failed conversion is reported with the same line as empty input.
    if (!value)
        return Cancel("[Feature- invokeFeatureWithInput:] Error- input is empty string \n");
    auto request = Request(feature);
    const Msg::CZTFFeature& record = feature.record();
    Utils::CArray<Msg::CZTFFeatureAttribute>& attributes = request->feature.m_AttributeList;
    // The table holds wide names while fnu() is UTF-8, so the name is widened once before the
    // comparison.
    const Utils::CStringW fnu = Utils::UTF8ToUnicode(feature.fnu().c_str());
    const bool takesGroup = std::any_of(std::begin(kInputGroupFeatures), std::end(kInputGroupFeatures),
                                        [&](const wchar_t* name) { return fnu == name; });
    // These features send their group ahead of the input; a record without a group value leaves
    // the attribute out.
    if (takesGroup) {
        const Utils::CStringW group = GetAttributeValue(record, kFeatureGroupAttributeName);
        if (!group.IsEmpty())
            attributes.Add(Attribute(kFeatureGroupAttributeName, group));
    }
    // The user's text goes under the first required attribute that is not the action. With
    // required attributes {action, extension} and input "4711", the request carries extension=4711
    // and then the action.
    attributes.Add(Attribute(GetRequiredAttribute(record), *value));
    if (ListsAction(record))
        attributes.Add(Action(record));
    return Post(std::move(request));
}
