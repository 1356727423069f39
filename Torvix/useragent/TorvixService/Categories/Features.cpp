#include "useragent/TorvixService/Categories/Features.h"

#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/MessageDispatch.h"
#include "message/catalogue/Devices.h"
#include "useragent/StringExtensions.h"
#include "useragent/UserAgentDelegate.h"
#include "useragent/WJCoreLogger.h"

namespace {

// The user's own extension: the short form of the identity, or the SIP user id without one.
Utils::CStringW OwnExtension()
{
    Config::CConfigurationManager& configuration = *Config::CConfigurationManager::Instance();
    const Utils::CStringW shortForm = configuration.GetStringParameter(Config::eShortFormUserId, L"");
    return shortForm.IsEmpty() ? configuration.GetStringParameter(Config::eSipUserId, L"") : shortForm;
}

} // namespace

struct TorvixServiceFeatures::CRows {
    using Self = TorvixServiceFeatures;
    using Dispatch = Bus::CDispatch<Self, Bus::On<Msg::CZTFFeaturesListEvent, &Self::processZTFFeaturesListEvent>,
                                    Bus::On<Msg::CZTFFeatureInvocationResponse, &Self::processFeatureInvocationResponse>>;
};

void TorvixServiceFeatures::Carry(FeatureInvocation invocation, const Feature& feature, const char* tag)
{
    switch (invocation.outcome) {
    case FeatureInvocation::Outcome::Drop:
        return;
    case FeatureInvocation::Outcome::Cancel:
        WJCoreLogger::logErrorInMethod(tag, "%s", invocation.errorLine);
        m_Service.Report().cancelFeatureInvocation(m_Service.userAgent(), feature.fnu());
        return;
    case FeatureInvocation::Outcome::Post:
        m_Service.SendRequest(*invocation.request);
        return;
    }
}

void TorvixServiceFeatures::invokeFeature(const FeatureRef& feature)
{
    if (feature)
        Carry(MakeFeatureInvocation(*feature, OwnExtension), *feature, "-[TorvixService invokeFeature:]");
}

void TorvixServiceFeatures::invokeFeatureWithInput(const FeatureRef& feature, const std::string& input)
{
    if (feature)
        Carry(MakeFeatureInvocationWithInput(*feature, &input), *feature, "-[TorvixService invokeFeature:WithInput:]");
}

FeatureList TorvixServiceFeatures::getFeaturesForType(int group)
{
    FeatureList features = m_Catalog.getFeaturesForType(group);
    return m_Service.isInTelecommuterMode() ? FilterTelecommuterFeatures::filter(features) : features;
}

void TorvixServiceFeatures::processZTFMessage(Msg::CBaseMessage* message)
{
    CRows::Dispatch::Deliver(*this, message, Bus::kSilent);
}

void TorvixServiceFeatures::processZTFFeaturesListEvent(const Msg::CZTFFeaturesListEvent& event)
{
    FeatureListParser::featureCatalogProcessFeatureList(m_Catalog, event.list);
    m_Service.Report().featuresListUpdate(m_Service.userAgent());
}

void TorvixServiceFeatures::processFeatureInvocationResponse(const Msg::CZTFFeatureInvocationResponse& response)
{
    if (response.statusCode != 0)
        m_Service.Report().featureInvokeFailure(m_Service.userAgent(), CString::stringWithSCString(response.fnu));
}
