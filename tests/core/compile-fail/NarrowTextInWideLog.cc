// Must not compile: a narrow string given to a wide-format log line, which would read it as wide
// text past its end. The test that builds this file expects the front end's refusal.
#include <string>

#include "core/Logger.h"

void LogNarrow(const char* host)
{
    Utils::CLogger::Instance().DebugH(12, Utils::CLogger::eFormatNew, L"%ls sent to %s", L".TEL", host);
}

void LogObject(const std::string& host)
{
    Utils::CLogger::Instance().Debug(12, L"sent to %s", host);
}
