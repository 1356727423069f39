#pragma once
// The line library's strings and message text as the tests compare them.

#include <string>

#include "external/nqsip/Source/Utilities/DataStructUtils.h"

namespace nqsiptest {

// What a line-library string holds; empty when it holds nothing.
inline std::string S(const NQSIP::CStr& s) { return s.GetBuf() ? s.GetBuf() : ""; }

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace nqsiptest
