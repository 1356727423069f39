#pragma once
// The helper's log: every line begins with its prefix and goes to the system log, which the journal
// keeps, and to standard error, where a user who ran the helper by hand reads it.

namespace Dialer {

inline constexpr const char* kLogPrefix = "[Kelvane Brisko AddressBook Plugin] ";

// Opens the system log for the program; once, before the first line.
void openLog();
// One line at a syslog priority (LOG_INFO, LOG_ERR, ...), the prefix put before the text.
void logLine(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace Dialer
