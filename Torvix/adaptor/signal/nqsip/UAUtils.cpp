#include "adaptor/signal/nqsip/UAUtils.h"

#include <cstdio>
#include <cwctype>
#include <cstring>
#include <new>

#include "adaptor/signal/nqsip/SignalLog.h"
#include "core/TextConversion.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/SipAddress.h"

using SignalAdaptor::Text;

namespace {

// Formats into the fixed composition buffer; false (and a logged error) when it would not fit.
bool Compose(char (&buffer)[kUAURLBufferSize], const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Compose(char (&buffer)[kUAURLBufferSize], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0 || written >= static_cast<int>(sizeof buffer)) {
        SignalLog().ErrorSB(SignalLogCategory(), "URL of %d bytes is too long; refused.\n", written);
        buffer[0] = '\0';
        return false;
    }
    return true;
}

} // namespace

Utils::CStringW GetURLFromSIPURL(NQSIP::CStr url, bool omitPort)
{
    NQSIP::CStr user, host, params;
    int port = 0;
    DeconstructSipURL(Text(url), user, host, port, params);
    if (host.GetLength() == 0)
        return Utils::CStringW();
    char buffer[kUAURLBufferSize];
    bool withPort = port != 0 && !omitPort;
    bool ok;
    if (user.GetLength() > 0)
        ok = withPort ? Compose(buffer, "%s@%s:%d", Text(user), Text(host), port)
                      : Compose(buffer, "%s@%s", Text(user), Text(host));
    else
        ok = withPort ? Compose(buffer, "%s:%d", Text(host), port) : Compose(buffer, "%s", Text(host));
    return ok ? Utils::ConvertToUnicode(buffer) : Utils::CStringW();
}

Utils::CStringW GetURLFromTELURL(NQSIP::CStr& url)
{
    const char* start = std::strstr(Text(url), "tel:");
    if (start == nullptr)
        return Utils::CStringW();
    return Utils::ConvertToUnicode(start + 4);
}

int GetTypeFromURL(NQSIP::CStr& url)
{
    NQSIP::CStr user, host;
    return DeconstructSipURL(url.GetBuf(), user, host);
}

Utils::CStringW GetURLFromPrefixedURL(Utils::CStringW url, bool keepParameters)
{
    Utils::CStringA narrow = Utils::ConvertToSingleByte(static_cast<const wchar_t*>(url));
    NQSIP::CStr user, host, params;
    int port = 0;
    DeconstructSipURL(narrow.GetBuffer(), user, host, port, params);
    if (host.GetLength() == 0)
        return Utils::CStringW();
    bool withParams = keepParameters && params.GetLength() > 0;
    char buffer[kUAURLBufferSize];
    bool ok;
    const char* u = Text(user);
    const char* h = Text(host);
    const char* p = Text(params);
    if (user.GetLength() > 0) {
        if (port != 0)
            ok = withParams ? Compose(buffer, "%s@%s:%d;%s", u, h, port, p) : Compose(buffer, "%s@%s:%d", u, h, port);
        else
            ok = withParams ? Compose(buffer, "%s@%s;%s", u, h, p) : Compose(buffer, "%s@%s", u, h);
    } else if (port != 0) {
        ok = withParams ? Compose(buffer, "%s:%d;%s", h, port, p) : Compose(buffer, "%s:%d", h, port);
    } else {
        ok = withParams ? Compose(buffer, "%s;%s", h, p) : Compose(buffer, "%s", h);
    }
    return ok ? Utils::ConvertToUnicode(buffer) : Utils::CStringW();
}

Utils::CStringW GetURLPrefix(Utils::CStringW url)
{
    int colon = url.Find(L':');
    if (colon < 0)
        return Utils::CStringW();
    return url.Left(static_cast<unsigned int>(colon));
}

bool HasURLScheme(const Utils::CStringW& url)
{
    // What stands before the first colon is a scheme only when it reads as one (RFC 3986): in
    // "bob@host:5070" it is the user and host, and the port's colon must not hide the missing scheme.
    Utils::CStringW prefix = GetURLPrefix(url);
    if (prefix.IsEmpty() || !std::iswalpha(static_cast<wint_t>(prefix.GetAt(0))))
        return false;
    for (int i = 0; i < prefix.GetLength(); ++i) {
        wchar_t c = prefix.GetAt(i);
        if (!std::iswalnum(static_cast<wint_t>(c)) && c != L'+' && c != L'-' && c != L'.')
            return false;
    }
    return true;
}

Utils::CStringW GetCString(NQSIP::CStr& text)
{
    return Utils::ConvertToUnicode(Text(text));
}

namespace {
struct InfoTypeName {
    etInfoDataType type;
    const char* contentType;
};
const InfoTypeName kInfoTypeNames[] = {
    {eInfoDataTypeMediaControl, "application/media_control+xml"},
    {eInfoDataTypeTorvix, "application/torvix+xml"},
    {eInfoDataTypeVorkl, "application/vorkl"},
};
} // namespace

int GetInfoTypeStringFromEnum(etInfoDataType type, Utils::CStringA& text)
{
    for (const InfoTypeName& entry : kInfoTypeNames) {
        if (entry.type == type) {
            text = entry.contentType;
            return 0;
        }
    }
    return 1;
}

etInfoDataType GetInfoTypeEnumFromString(Utils::CStringA& text)
{
    // Received INFO bodies of our own XML type are not told apart here: shared-control requests
    // are recognised by their sender, not by the body type.
    Utils::CStringA trimmed(text);
    trimmed.Trim();
    if (trimmed == "application/media_control+xml")
        return eInfoDataTypeMediaControl;
    if (trimmed == "application/vorkl")
        return eInfoDataTypeVorkl;
    return eInfoDataTypeUnknown;
}

CUAPreferenceHeaders::CUAPreferenceHeaders() : m_PreferenceData{0, nullptr} {}

CUAPreferenceHeaders::~CUAPreferenceHeaders()
{
    FreeEntries();
}

void CUAPreferenceHeaders::FreeEntries()
{
    delete[] m_PreferenceData.entries;
    m_PreferenceData.entries = nullptr;
    m_PreferenceData.count = 0;
}

void CUAPreferenceHeaders::AddAcceptHeaderValue(etAcceptHeaderValue value)
{
    m_AcceptValues.Add(value);
    int index = static_cast<int>(value);
    const char* name = index >= 0 && index < 22 ? LMContentTypeStringTable[index] : "UNKNOWN";
    SignalLog().DebugSB(SignalLogCategory(), "Adding header value: '%s'.\n", name);
}

sLMPreferenceHeaderData* CUAPreferenceHeaders::GetUAFormatAcceptHeaderData()
{
    FreeEntries();
    unsigned int count = m_AcceptValues.GetSize();
    if (count == 0)
        return &m_PreferenceData;
    m_PreferenceData.entries = new sLMPreferenceHeaderEntry[count];
    for (unsigned int i = 0; i < count; ++i)
        m_PreferenceData.entries[i] = sLMPreferenceHeaderEntry{2, static_cast<int32_t>(m_AcceptValues[i]), 0, 0};
    m_PreferenceData.count = static_cast<int32_t>(count);
    return &m_PreferenceData;
}

namespace SignalAdaptor {

Utils::CStringW Widen(const NQSIP::CStr& text)
{
    return Utils::ConvertToUnicode(Text(text));
}

Utils::CStringW DisplayText(const char* text)
{
    for (const char* p = text; *p != 0; ++p)
        if (static_cast<unsigned char>(*p) > 127)
            return Utils::UTF8ToUnicode(text);
    return Utils::ConvertToUnicode(text);
}

const char* ErrorText(uint32_t word)
{
    const char* text = NQSIP::GetErrorMessage(word);
    return text != nullptr ? text : "N/A";
}

} // namespace SignalAdaptor
