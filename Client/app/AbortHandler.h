#pragma once
// The SIGABRT handler: one line to the open log file and to standard error, written with write(2)
// only, and the abort goes on. Async-signal-safe throughout.

namespace Client {

inline constexpr const char* kAbortLine =
    "This is the first attempt to catch the SIGABRT. It could be thrown by OS or a thread. \n";

// The descriptor stays the caller's; -1 (the default) writes to standard error only.
void setAbortLogDescriptor(int fd);
void installAbortHandler();

} // namespace Client
