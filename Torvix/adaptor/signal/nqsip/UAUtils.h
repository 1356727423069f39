#pragma once
// Conversions between the line library's narrow texts and the core's wide strings: URL forms
// that the core compares and shows, INFO body types, and the Accept list of a SUBSCRIBE.

#include <cstdint>

#include "adaptor/signalapi/SignalAdaptorTypes.h"
#include "core/Array.h"
#include "core/StringA.h"
#include "core/StringW.h"
#include "external/nqsip/Source/APIs/LMTypes.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"

// Composed URL texts longer than this are refused (an empty result), never cut into a wrong URL.
constexpr int kUAURLBufferSize = 2048;

// "user@host[:port]" of a SIP URL, parameters dropped; empty when there is no host.
Utils::CStringW GetURLFromSIPURL(NQSIP::CStr url, bool omitPort);
// The text after the first "tel:"; empty when there is none.
Utils::CStringW GetURLFromTELURL(NQSIP::CStr& url);
// The scheme kind the line library reports: 1 sip (or none known), 2 sips, 3 http, 4 tel,
// 5 vorkl, 6 mailto, 7 https; 0 for no text.
int GetTypeFromURL(NQSIP::CStr& url);
// The URL without its scheme, parameters kept on request; empty when there is no host.
Utils::CStringW GetURLFromPrefixedURL(Utils::CStringW url, bool keepParameters);
// The text before the first ":"; empty when there is none.
Utils::CStringW GetURLPrefix(Utils::CStringW url);
// True when the URL begins with a scheme ("sip:", "tel:"), not merely with a colon somewhere.
bool HasURLScheme(const Utils::CStringW& url);
Utils::CStringW GetCString(NQSIP::CStr& text);
// 0 and the content type for a known kind; 1 and text unchanged otherwise.
int GetInfoTypeStringFromEnum(etInfoDataType type, Utils::CStringA& text);
etInfoDataType GetInfoTypeEnumFromString(Utils::CStringA& text);

namespace SignalAdaptor {

// The characters of a line-library text; "" when it holds none.
inline const char* Text(const NQSIP::CStr& text)
{
    return text.GetBuf() != nullptr ? text.GetBuf() : "";
}

// "user@host" of an address, without scheme, port or parameters.
inline Utils::CStringW Reduced(const NQSIP::CStr& address)
{
    return GetURLFromSIPURL(address, true);
}

// A line-library text widened byte by byte.
Utils::CStringW Widen(const NQSIP::CStr& text);

// The line fields that every event of a line carries.
template <class Signal, class Record>
void FillLineHead(Signal& event, const Record& record, int signalMgrId)
{
    event.targetId = signalMgrId;
    event.lineId = record.lineNumber;
    event.lineSetName = Widen(record.lineSetName);
}

// Display names and message bodies: widened byte by byte unless they hold bytes above 127,
// which only UTF-8 explains.
Utils::CStringW DisplayText(const char* text);
// The line library's message for an error word; "N/A" when it has none.
const char* ErrorText(uint32_t word);

} // namespace SignalAdaptor

// The Accept media types that the line library adds to a SUBSCRIBE.
class CUAPreferenceHeaders {
public:
    // Indexes of the line library's content-type table.
    enum etAcceptHeaderValue : int32_t {
        eAcceptXpidfXml = 10,
        eAcceptPidfXml = 11,
        eAcceptWatcherInfoXml = 12,
        eAcceptMultipartMixed = 14,
        eAcceptFeatureStatusXml = 16,
        eAcceptDialogInfoXml = 17,
        eAcceptMultipartRelated = 20,
        eAcceptRlmiXml = 21,
    };

    CUAPreferenceHeaders();
    ~CUAPreferenceHeaders();
    CUAPreferenceHeaders(const CUAPreferenceHeaders&) = delete;
    CUAPreferenceHeaders& operator=(const CUAPreferenceHeaders&) = delete;

    void AddAcceptHeaderValue(etAcceptHeaderValue value);
    // Owned by this object; valid until the next call or the object's end.
    sLMPreferenceHeaderData* GetUAFormatAcceptHeaderData();

private:
    void FreeEntries();

    Utils::CArray<etAcceptHeaderValue> m_AcceptValues;
    sLMPreferenceHeaderData m_PreferenceData;
};
