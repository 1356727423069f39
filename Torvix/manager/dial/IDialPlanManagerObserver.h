#pragma once
// What the dial-plan collector tells its owner, the session manager of the same signalling line.
// Every call is made synchronously on the collector's (the signalling) thread.

#include "core/StringW.h"

namespace Control {

class IDialPlanManagerObserver {
public:
    // The number is complete: the collected keys without a final "#".
    virtual void DigitsDialed(Utils::CStringW) {}
    virtual void SetRemainingDigitsDialed(Utils::CStringW) {}
    // Nothing was keyed before the no-digits timer expired.
    virtual void DialToneTimedout() {}
    virtual void PlayDialTone() {}
    // A dial-tone point of the dial plan has been reached.
    virtual void PlayPublicDialTone() {}
    virtual ~IDialPlanManagerObserver() = default;
};

} // namespace Control
