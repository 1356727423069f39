#pragma once
// Threads and time of the line library.

#include <cstdint>

namespace NQSIP {

// Starts a detached thread that runs routine(argument) under the given name (visible to the
// OS, cut to what Linux keeps). Priority and stack size are accepted and not applied: the
// thread runs with the platform's defaults. Returns a nonzero handle, 0 when no thread started.
uint32_t SpawnTask(void* (*routine)(void*), void* argument, const char* name, int priority, int stackSize);
// Sends a signal to a thread that SpawnTask started and that still runs; -1 for any other handle.
int SendSignalToThread(uint32_t handle, int signal);

} // namespace NQSIP

int PlatformInit();
void PlatformCleanup();
// Seconds since 1970.
uint32_t GetTick();
// Seconds since 1970 and nanoseconds within the second; nothing written for null.
void GetRunTime(int32_t* secondsAndNanoseconds);
uint32_t GetAbsoluteTime();
// Sleeps that many milliseconds: 0, or -1 when a signal cut the sleep short.
int DelayTask(int milliseconds);
