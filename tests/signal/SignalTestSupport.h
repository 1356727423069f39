// Small helpers the adaptor's unit tests share.
#pragma once

#include <string>

#include "adaptor/signal/nqsip/UAEventHandler.h"
#include "core/StringW.h"

namespace signaltest {

inline std::wstring S(const Utils::CStringW& text)
{
    return text.GetBuffer() != nullptr ? std::wstring(text.GetBuffer()) : std::wstring();
}

// Hands the handler a line event by name, with its payload as the line library passes it.
inline int Dispatch(CUAEventHandler& handler, const char* name, const char* payload)
{
    std::string n = name;
    std::string p = payload;
    return handler.ProcessEvent(n.data(), 3002, p.data(), static_cast<int>(p.size()));
}

} // namespace signaltest
