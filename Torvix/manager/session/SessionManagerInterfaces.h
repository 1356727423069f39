#pragma once
// What the session manager reads of the layers that sit above it: the signalling control's active
// manager id and the line's feature manager. Both are declared here so that this library never
// depends on them; they hand in their implementations when they set up a session manager.

#include "core/StringW.h"
#include "message/catalogue/Devices.h"

namespace Msg {
class CSignalBaseEvent;
}

namespace Control {

class CBaseSession;

class ISignalingControl {
public:
    virtual ~ISignalingControl() = default;
    // The id of the signalling manager whose call server is in use.
    virtual int GetActiveID() const = 0;
};

// The line's feature manager as sessions and the session manager use it.
class ISessionFeatureManager {
public:
    virtual ~ISessionFeatureManager() = default;
    // The feature whose invocation uses that session; null when none.
    virtual const Msg::CZTFFeature* FindFeature(int sessionId) = 0;
    virtual void FeatureInvocationSuccessful(const Utils::CStringW& feature, const Utils::CStringW& state,
                                             const Utils::CStringW& address, int location) = 0;
    virtual void FeatureInvocationFailed(const Utils::CStringW& feature, const Utils::CStringW& state,
                                         const Utils::CStringW& address, int status, int location) = 0;
    virtual void FeatureStatusUpdate(const Utils::CStringW& feature, const Utils::CStringW& state) = 0;
    virtual Utils::CStringW GetFeatureState(const Utils::CStringW& feature) = 0;
    virtual void OnSignalingEvent(Msg::CSignalBaseEvent* event) = 0;
};

// Stands in for the feature manager until the feature lists exist: knows no feature.
class CFeatureManagerStandIn : public ISessionFeatureManager {
public:
    const Msg::CZTFFeature* FindFeature(int) override { return nullptr; }
    void FeatureInvocationSuccessful(const Utils::CStringW&, const Utils::CStringW&, const Utils::CStringW&,
                                     int) override
    {
    }
    void FeatureInvocationFailed(const Utils::CStringW&, const Utils::CStringW&, const Utils::CStringW&, int,
                                 int) override
    {
    }
    void FeatureStatusUpdate(const Utils::CStringW&, const Utils::CStringW&) override {}
    Utils::CStringW GetFeatureState(const Utils::CStringW&) override { return Utils::CStringW(); }
    void OnSignalingEvent(Msg::CSignalBaseEvent*) override {}
};

} // namespace Control
