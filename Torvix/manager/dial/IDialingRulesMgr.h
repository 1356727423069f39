#pragma once
// What callers that rewrite a number for a call need of the dialling rules.

#include "core/StringW.h"

namespace Control {

class IDialingRulesMgr {
public:
    virtual ~IDialingRulesMgr() = default;
    // The number as the call server must receive it, or the number unchanged.
    virtual Utils::CStringW ApplyDialingRulesToNumber(Utils::CStringW number) = 0;
};

} // namespace Control
