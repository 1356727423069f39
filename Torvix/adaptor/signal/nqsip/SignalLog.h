#pragma once
// The logger and the "SIGADAP" category of the SIP transport, media conversion and adaptor.

#include "core/Logger.h"
#include "core/StringW.h"

inline Utils::CLogger& SignalLog()
{
    return Utils::CLogger::Instance();
}

inline int SignalLogCategory()
{
    static const int category = Utils::CLogger::CategoryStringToEnum(L"SIGADAP");
    return category;
}

// Short forms for the adaptor's own sources, the only ones that include this header.
namespace SignalAdaptor {

inline Utils::CLogger& Log()
{
    return SignalLog();
}

inline int Cat()
{
    return SignalLogCategory();
}

// "SIPEVENTS": the line library's events as they arrive.
inline int EventsCategory()
{
    static const int category = Utils::CLogger::CategoryStringToEnum(L"SIPEVENTS");
    return category;
}

// A string's characters; "" for an empty one, so that no log line or conversion gets a null.
inline const wchar_t* W(const Utils::CStringW& text)
{
    return text.GetBuffer() != nullptr ? text.GetBuffer() : L"";
}

// Parses an event's data; a failure is logged with the handler's name, the data and a closing text.
// Most handlers bracket the data in that line; the call and transfer handlers show it bare.
template <class Record>
bool ParseOrLog(Record& record, char* data, const char* handler, const char* closing = "", bool bracketed = true)
{
    if (data != nullptr && record.Parse(data) == 1)
        return true;
    SignalLog().ErrorSB(EventsCategory(), "%s: Unable to parse the received data:\t%s%s%s%s\n", handler,
                        bracketed ? "(" : "", data != nullptr ? data : "", bracketed ? ")" : "", closing);
    return false;
}

template <class Record>
bool ParseOrLogBare(Record& record, char* data, const char* handler)
{
    return ParseOrLog(record, data, handler, "", false);
}

} // namespace SignalAdaptor
