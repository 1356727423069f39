/*
 * Writes a view pointer's address as decimal text by way of uintptr_t.
 */
#include "useragent/VideoViewHandle.h"

#include <cstdint>
#include <string>

Utils::CStringW VideoViewHandleText(const void* view)
{
    const std::wstring text = std::to_wstring(reinterpret_cast<uintptr_t>(view));
    return Utils::CStringW(text.c_str());
}
