#pragma once
// The logger and the wide text of a string, as the dialling rules' log lines take them.

#include "core/Logger.h"
#include "core/StringW.h"

namespace Control {
namespace DialLog {

inline Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
inline const wchar_t* Text(const Utils::CStringW& text) { return static_cast<const wchar_t*>(text); }

} // namespace DialLog
} // namespace Control
