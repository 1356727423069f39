#pragma once
// Small text and logging helpers shared by the line-set sources (payload fields, addresses).

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Logger.h"
#include "core/TextConversion.h"
#include "external/nqsip/Source/Managers/LMSipMessage.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/SipAddress.h"

namespace NQSIP {
namespace LineSetText {

inline Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
// A line-set failure word with the given code.
inline uint32_t LMError(int code) { return NQSIP::ConstructError(8, 0, (uint32_t)code); }
inline const char* Safe(const char* text) { return text ? text : ""; }
// Narrow text for a %s of a wide-format log line, widened byte for byte as the SB front ends do.
inline Utils::CStringW Wide(const char* text) { return Utils::ConvertToUnicode(Safe(text)); }
inline bool Equal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The logger category of the SIP event traces.
constexpr int kSipEventsCategory = 53;

// A number identifying one message, for the branches of ACK, PRACK and relayed requests.
inline int MessageNumber(const void* message) { return (int)(((uintptr_t)message >> 4) & 0x7fffffff); }

inline std::string Lower(const char* text)
{
    std::string out = Safe(text);
    for (char& c : out)
        c = (char)std::tolower((unsigned char)c);
    return out;
}

// A message/sipfrag body holding a status line: the line ends with its CRLF, as a fragment's
// start line must, so that a strict parser reads it whole.
inline std::string SipFragBody(const char* statusLine)
{
    std::string body = Safe(statusLine);
    if (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0)
        body += "\r\n";
    return body;
}

// "&name=value" of an event payload.
inline void AppendField(NQSIP::CStr& payload, const char* name, const char* value)
{
    payload.Append("&");
    payload.Append(name);
    payload.Append("=");
    payload.Append(Safe(value));
}

// The URL of the index-th address of a header, at the given detail, or "".
inline std::string UrlOf(CSipMessage* message, eLMHeaderType type, int index, int detail)
{
    CSipAddress address;
    NQSIP::CStr url;
    if (message && message->GetURLFromHeader(type, index, address))
        address.GetUrl(url, detail);
    return Safe(url.GetBuf());
}

// The URL of the first address of a header, at the given detail, or "".
inline std::string UrlOf(CSipMessage* message, eLMHeaderType type, int detail) { return UrlOf(message, type, 0, detail); }

// The port written into a header: none for the default port.
inline int HeaderPort(int port) { return (port == 5060 || port < 1) ? 0 : port; }

} // namespace LineSetText
} // namespace NQSIP
