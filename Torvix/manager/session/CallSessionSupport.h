#pragma once
// Small helpers shared by the call session's source files: the logger, wide text for log
// arguments, configuration reads and the dotted-address test.

#include "core/Address.h"
#include "core/Logger.h"
#include "core/StringW.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace Control::CallSessionSupport {

inline Utils::CLogger& Logger() { return Utils::CLogger::Instance(); }

inline const wchar_t* W(const Utils::CStringW& text) { return static_cast<const wchar_t*>(text); }

inline int IntParameter(Config::etConfigParameter id, int fallback)
{
    return Config::CConfigurationManager::Instance()->GetIntParameter(id, fallback);
}

inline Utils::CStringW StringParameter(Config::etConfigParameter id)
{
    return Config::CConfigurationManager::Instance()->GetStringParameter(id, Utils::CStringW());
}

// A text that parses as an IPv4 address and holds a dot (a bare number is not an address).
inline bool IsDottedIPv4(const Utils::CStringW& text)
{
    if (text.IsEmpty() || text.Find(L'.') < 0)
        return false;
    return Utils::CIPAddress(text).GetAddressInt() != 0xFFFFFFFFu;
}

// No address, or the hold address 0.0.0.0.
inline bool IsZeroAddress(const Utils::CTransportAddress& address)
{
    const Utils::CStringW host = address.GetAddress().GetHostText();
    return host.IsEmpty() || host == L"0.0.0.0";
}

} // namespace Control::CallSessionSupport
