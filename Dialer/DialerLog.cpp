#include "Dialer/DialerLog.h"

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

namespace Dialer {

void openLog() { ::openlog("orsavel-dial", LOG_PID | LOG_PERROR, LOG_USER); }

void logLine(int priority, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ::syslog(priority, "%s%s", kLogPrefix, text);
}

} // namespace Dialer
