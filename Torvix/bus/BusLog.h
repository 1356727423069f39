#pragma once
// Log category of the bus and a guard for texts passed to "%ls".

#include "core/Logger.h"
#include "core/StringW.h"

namespace Bus {

constexpr int kLogCategory = Utils::eLOG_CAT_MSGMGR;

// An empty string may have no buffer; the formatter gets "" instead of a null pointer.
inline const wchar_t* LogText(const Utils::CStringW& text)
{
    const wchar_t* buffer = text.GetBuffer();
    return buffer != nullptr ? buffer : L"";
}

} // namespace Bus
