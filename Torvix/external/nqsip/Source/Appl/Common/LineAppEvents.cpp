#include "external/nqsip/Source/Appl/Common/LineAppEvents.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/Logger.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"

using namespace NQSIP;

namespace {

constexpr int kDenyStatus = 488;
constexpr const char* kDenyReason = "Not Acceptable Here";
constexpr int kAnyClient = -2;

bool ValueIs(CNVPairs& pairs, const char* key, const char* expected)
{
    CStr value;
    return pairs.GetValue(key, value) == kSuccess && value.GetBuf() != nullptr && strcmp(value.GetBuf(), expected) == 0;
}

// "&" travels as "~" (except in the first position) and the text is URI-escaped.
void RestoreHistory(CStr& text)
{
    char* buf = text.GetBuf();
    if (buf == nullptr)
        return;
    for (char* p = buf + 1; *p != 0; ++p)
        if (*p == '~')
            *p = '&';
    UnescapeURIString(text);
}

} // namespace

int CLMEvent::ExtractIntParam(CNVPairs& pairs, const char* key)
{
    if (IsBlank(key))
        return -1;
    CStr value;
    if (pairs.GetValue(key, value) != kSuccess)
        return -1;
    return StrToInt(value.GetBuf());
}

int CLMEvent::Parse(char* payload)
{
    CNVPairs pairs;
    if (IsError(pairs.ParseNVPairs(payload)))
        return 0;
    pairs.GetValue("lineSetName", lineSetName);
    lineNumber = ExtractIntParam(pairs, "lineNumber");
    return ExtractParams(pairs);
}

#define NQ_EVENT_BEGIN(cls, id, name)                                                                        \
    cls::cls() { m_classId = id; }                                                                           \
    int cls::ExtractParams([[maybe_unused]] CNVPairs& pairs)                                                 \
    {
#define NQ_TEXT(member, key) pairs.GetValue(key, member);
#define NQ_INT(member, key) member = ExtractIntParam(pairs, key);
#define NQ_INT_INIT(member, key, start) member = ExtractIntParam(pairs, key);
#define NQ_FLAG(member, key, value) member = ValueIs(pairs, key, value);
#define NQ_HISTORY(member, key)                                                                              \
    pairs.GetValue(key, member);                                                                             \
    RestoreHistory(member);
#define NQ_EVENT_END(cls)                                                                                    \
    return 1;                                                                                                \
    }
#include "external/nqsip/Source/Appl/Common/LineEvents.def"
#undef NQ_EVENT_BEGIN
#undef NQ_TEXT
#undef NQ_INT
#undef NQ_INT_INIT
#undef NQ_FLAG
#undef NQ_HISTORY
#undef NQ_EVENT_END

// ---------------------------------------------------------------- handler

void CLineAppEventHandler::DenyRequest(const char* lineSetName, int lineNumber)
{
    LineDeny(lineSetName, lineNumber, kDenyStatus, kDenyReason, kAnyClient);
}

template <class Event>
int CLineAppEventHandler::Refuse(char* data)
{
    Event event;
    if (event.Parse(data) == 0)
        return 0;
    const char* name = event.lineSetName.GetBuf();
    DenyRequest(name != nullptr ? name : "", event.lineNumber);
    return 1;
}

template <class Event>
int CLineAppEventHandler::ParseOnly(char* data)
{
    Event event;
    return event.Parse(data) != 0 ? 1 : 0;
}

#define NQ_REFUSE(cls) return Refuse<cls>(data);
#define NQ_PARSE(cls) return ParseOnly<cls>(data);
#define NQ_IGNORE() return 0;
#define NQ_LINE_OP(name, op, fallback)                                                                       \
    int CLineAppEventHandler::op(char*, int, [[maybe_unused]] char* data, int) { fallback }
#include "external/nqsip/Source/Appl/Common/LineEventOps.def"
#undef NQ_LINE_OP
#undef NQ_REFUSE
#undef NQ_PARSE
#undef NQ_IGNORE

int CLineAppEventHandler::ProcessEvent(char* eventName, int eventType, char* data, int dataLength)
{
    using Operation = int (CLineAppEventHandler::*)(char*, int, char*, int);
    // Names are distinct, so a map gives the same answer as matching them in table order.
    static const std::unordered_map<std::string_view, Operation> operations = {
#define NQ_LINE_OP(name, op, fallback) {name, &CLineAppEventHandler::op},
#include "external/nqsip/Source/Appl/Common/LineEventOps.def"
#undef NQ_LINE_OP
    };
    Utils::CLogger::Instance().DebugSB(kNQSIPLogCategory, "eventName= %s, eventType= %d, data= %s, dataLen= %d.\n",
                                       eventName != nullptr ? eventName : "", eventType,
                                       data != nullptr ? data : "", dataLength);
    if (eventName != nullptr) {
        auto it = operations.find(eventName);
        if (it != operations.end())
            return (this->*(it->second))(eventName, eventType, data, dataLength);
    }
    return CAppEventHandler::ProcessEvent(eventName, eventType, data, dataLength);
}
