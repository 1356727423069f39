#pragma once
// How the bridge reports back to the interface. Every callback is optional: the base does nothing,
// and all arrive on the main thread. The callbacks are declared once, in UserAgentCallbacks.def.

#include <string>
#include <type_traits>

#include "useragent/UserAgentTypes.h"

class UserAgentDelegate {
public:
    enum class Callback {
#define UA_CALLBACK(name, selector, notification, args) name,
#include "useragent/UserAgentCallbacks.def"
#undef UA_CALLBACK
    };
    static constexpr int kCallbackCount = 0
#define UA_CALLBACK(name, selector, notification, args) +1
#include "useragent/UserAgentCallbacks.def"
#undef UA_CALLBACK
        ;

    virtual ~UserAgentDelegate() = default;

#define UA_CALLBACK(name, selector, notification, args) virtual void name args {}
#include "useragent/UserAgentCallbacks.def"
#undef UA_CALLBACK

    // Asked before the callbacks that the service makes only when the delegate takes them
    // (videoWindowSet, mediaMetricUpdated, videoMidCallActionNotAllowedAtMoment). The base takes
    // none; RespondingDelegate answers from what its class overrides.
    virtual bool respondsTo(Callback) const { return false; }

    // The callback's name in the contract, and the notification the interface posts for it ("" for
    // none); null for a value outside the table.
    static const char* selectorName(Callback callback);
    static const char* notificationName(Callback callback);
};

// A delegate whose respondsTo is answered at compile time: true exactly for the callbacks that
// Derived declares itself.
template <class Derived>
class RespondingDelegate : public UserAgentDelegate {
public:
    bool respondsTo(Callback callback) const override
    {
        switch (callback) {
#define UA_CALLBACK(name, selector, notification, args)                                                        \
    case Callback::name:                                                                                       \
        return !std::is_same_v<decltype(&Derived::name), decltype(&UserAgentDelegate::name)>;
#include "useragent/UserAgentCallbacks.def"
#undef UA_CALLBACK
        }
        return false;
    }
};
