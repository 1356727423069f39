#pragma once
// The base of the two dialling rule sets. A rule set is immutable once it is handed to callers,
// so both operations are const and may run on several threads at once.

#include "core/StringW.h"

namespace Control {

// Log category of the dialling rules ("DIAL").
constexpr int kDialLogCategory = 17;

class CBaseDialRules {
public:
    virtual ~CBaseDialRules() = default;
    // An empty result means that the rule set has no rule for the number.
    virtual Utils::CStringW MakeDialable(const Utils::CStringW& number) const = 0;
    virtual Utils::CStringW NormalizeNumber(const Utils::CStringW& number, bool bIncomingCall) const = 0;

    // The decimal digits of the number, and a "+" in first place.
    static int CountDigits(Utils::CStringW number);
};

} // namespace Control
