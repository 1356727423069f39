// Line set: calls that replace or join an existing dialog, and the splitters for the dialog
// values that REFERs carry.

#include <cstring>
#include <string>

#include "external/nqsip/Source/Managers/LMLineSet.h"
#include "external/nqsip/Source/Managers/LMLineSetText.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"

using namespace NQSIP::LineSetText;

namespace {

// The text after "name" up to the next ";" or the end.
std::string ValueAfter(const std::string& text, size_t at, size_t nameLength)
{
    const size_t start = at + nameLength;
    const size_t end = text.find(';', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

int CLineSet::InsertReplacesHeaderData(CSipMessage* request, const char* replacesData)
{
    if (!request || NQSIP::IsBlank(replacesData))
        return 0;
    NQSIP::CStr copy(replacesData);
    NQSIP::UnescapeURIString(copy);
    const std::string text = Safe(copy.GetBuf());
    const size_t to = text.find(";to-tag=");
    const size_t from = text.find(";from-tag=");
    if (to == std::string::npos || from == std::string::npos)
        return 0;
    const std::string callId = text.substr(0, text.find(';'));
    const std::string toTag = ValueAfter(text, to, std::strlen(";to-tag="));
    const std::string fromTag = ValueAfter(text, from, std::strlen(";from-tag="));
    if (callId.empty() || toTag.empty() || fromTag.empty())
        return 0;
    return request->SetReplacesInfo(callId.c_str(), toTag.c_str(), fromTag.c_str()) ? 1 : 0;
}

std::string CLineSet::ExtractURLHeaderFromString(const char* text, NQSIP::CStr& name, NQSIP::CStr& value)
{
    const std::string all = Safe(text);
    const size_t equals = all.find('=');
    if (equals == std::string::npos)
        return "";
    name.Copy(all.substr(0, equals).c_str());
    const size_t amp = all.find('&', equals + 1);
    value.Copy(all.substr(equals + 1, amp == std::string::npos ? std::string::npos : amp - equals - 1).c_str());
    return amp == std::string::npos ? "" : all.substr(amp + 1);
}

int CLineSet::ExtractCallInfo(const char* text, NQSIP::CStr& callId, NQSIP::CStr& localTag, NQSIP::CStr& remoteTag)
{
    if (!text)
        return 0;
    const std::string all = text;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string piece = all.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        size_t at = piece.find("local-tag=");
        if (at != std::string::npos) {
            localTag.Copy(piece.substr(at + std::strlen("local-tag=")).c_str());
            continue;
        }
        at = piece.find("remote-tag=");
        if (at != std::string::npos)
            remoteTag.Copy(piece.substr(at + std::strlen("remote-tag=")).c_str());
        else
            callId.Copy(piece.c_str());
    }
    return 1;
}
