#pragma once
// The logger and the "SIGADAP" category of the SIP transport, media conversion and adaptor.

#include "core/Logger.h"

inline Utils::CLogger& SignalLog()
{
    return Utils::CLogger::Instance();
}

inline int SignalLogCategory()
{
    static const int category = Utils::CLogger::CategoryStringToEnum(L"SIGADAP");
    return category;
}
