#pragma once
// The service's feature buttons: the catalogue the interface reads, the presses that become
// invocation requests, and the core's feature lists and invocation answers (category ctFEATURE).
// Main thread only.

#include <string>

#include "useragent/Features/Feature.h"
#include "useragent/Features/FeatureInvocation.h"
#include "useragent/TorvixService/Categories/TorvixServiceContext.h"

namespace Msg {
class CZTFFeaturesListEvent;
class CZTFFeatureInvocationResponse;
} // namespace Msg

class TorvixServiceFeatures {
public:
    explicit TorvixServiceFeatures(ITorvixServiceContext& service) : m_Service(service) {}

    FeatureCatalog& featureCatalog() { return m_Catalog; }

    void invokeFeature(const FeatureRef& feature);
    void invokeFeatureWithInput(const FeatureRef& feature, const std::string& input);
    // The catalogue's features of the group, without the desk phone's in telecommuter mode.
    FeatureList getFeaturesForType(int group);

    void processZTFMessage(Msg::CBaseMessage* message);

private:
    struct CRows;

    void processZTFFeaturesListEvent(const Msg::CZTFFeaturesListEvent& event);
    void processFeatureInvocationResponse(const Msg::CZTFFeatureInvocationResponse& response);
    void Carry(FeatureInvocation invocation, const Feature& feature, const char* tag);

    ITorvixServiceContext& m_Service;
    FeatureCatalog m_Catalog;
};
