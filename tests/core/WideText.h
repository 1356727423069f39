#pragma once
// A wide string of the core as std::wstring, every character of its length included.

#include <string>

#include "core/StringW.h"

namespace coretest {

inline std::wstring W(const Utils::CStringW& text)
{
    return std::wstring(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
}

} // namespace coretest
