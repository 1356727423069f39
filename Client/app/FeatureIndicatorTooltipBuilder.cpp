/*
 * Builds the tool tip by passing one string through two steps: features first, then the
 * telecommuter location. Each step returns its input unchanged when a collaborator it needs is
 * missing, and puts a separator in front only if text is already there, so either can run alone or
 * on text from elsewhere.
 */
#include "Client/app/FeatureIndicatorTooltipBuilder.h"

#include "Client/platform/Localizer.h"
#include "Client/platform/LoginLocations.h"
#include "Client/platform/StateMachine.h"
#include "useragent/Features/Feature.h"
#include "useragent/UserAgent.h"

namespace Client {

namespace {
constexpr int kIndicatorFeatures = 4;
constexpr const char* kSeparator = ",\n";
} // namespace

std::string FeatureIndicatorTooltipBuilder::buildTooltip() const
{
    return addTelecommuterEntriesToTooltip(addFeaturesToTooltip({}));
}

std::string FeatureIndicatorTooltipBuilder::addFeaturesToTooltip(std::string text) const
{
    if (!m_pAgent || !m_pTexts)
        return text;
    for (const FeatureRef& feature : m_pAgent->getFeaturesForType(kIndicatorFeatures)) {
        if (!feature)
            continue;
        if (!text.empty())
            text += kSeparator;
        text += m_pTexts->localizedString(feature->fnu(), "ZTFMessages");
    }
    return text;
}

std::string FeatureIndicatorTooltipBuilder::addTelecommuterEntriesToTooltip(std::string text) const
{
    // The mode alone is not enough: while the state machine is not connected, no location is
    // shown.
    if (!m_pAgent || !m_pMachine || !m_pAgent->isInTelecommuterMode() || !m_pMachine->isConnected())
        return text;
    if (!text.empty())
        text += kSeparator;
    // A number that no saved location holds leaves the separator alone at the end.
    const std::string number = m_pAgent->telecommuterModeNumber();
    if (m_pDefaults && !number.empty()) {
        // The gateway lives only for this block, so the description is appended before it goes.
        LocationUserDefaultsGateway locations(*m_pDefaults);
        if (const LoginLocation* location = locations.findLocationByNumber(number))
            text += location->displayDescription();
    }
    return text;
}

} // namespace Client
