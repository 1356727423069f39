#pragma once
// The request that invokes a feature button, built from the feature and, for a feature that needs
// one, the user's input; or the reason no request goes out.

#include <functional>
#include <memory>
#include <string>

#include "core/StringW.h"
#include "message/catalogue/Devices.h"

class Feature;

// The header mark of every invocation request of the interface.
inline constexpr int kFeatureInvocationClientId = 66666660;

struct FeatureInvocation {
    enum class Outcome {
        Post,   // request holds what to post
        Drop,   // nothing to post, nothing to say
        Cancel, // nothing to post: log errorLine and tell the interface the invocation is cancelled
    };
    Outcome outcome = Outcome::Drop;
    const char* errorLine = nullptr;
    std::unique_ptr<Msg::CZTFFeatureInvocationRequest> request;
};

// A press of a feature without input. ownExtension answers the user's own extension, asked only
// when a parked call's feature is pressed while it is on.
FeatureInvocation MakeFeatureInvocation(const Feature& feature, const std::function<Utils::CStringW()>& ownExtension);
// A press with the user's input; null for none.
FeatureInvocation MakeFeatureInvocationWithInput(const Feature& feature, const std::string* input);
