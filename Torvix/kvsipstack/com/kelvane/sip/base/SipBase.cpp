/*
 * Routes the stack's memory calls and log lines through replaceable pointers, which start as
 * malloc and free wrappers and a null log hook. A line passes the level test first, then the hook
 * is read once into a local, so the pointer tested is the pointer called. Debug mode is read
 * through LogMDebug, which can be aimed at another word.
 */
#include "com/kelvane/sip/base/SipBase.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace com::kelvane::sip {

// A request for 0 bytes asks malloc for 1, so null means failure only.
static void* defaultAlloc(unsigned long aSize) { return std::malloc(aSize ? aSize : 1); }
static void defaultFree(void* aPtr) { std::free(aPtr); }

void* (*xSipAlloc)(unsigned long) = defaultAlloc;
void (*xSipFree)(void*) = defaultFree;

void* SipAlloc(unsigned long aSize) { return xSipAlloc(aSize); }
bool SipDefaultHooks() { return xSipAlloc == defaultAlloc && xSipFree == defaultFree; }
void SipFree(void* aPtr) {
    if (aPtr) xSipFree(aPtr);
}

LogHook Log = nullptr;
unsigned int logMDebug = 1;
unsigned int* LogMDebug = &logMDebug;
unsigned int LogMMask = 0xFFFFFFFFu;

int isDebugMode() { return (LogMDebug && (*LogMDebug & LogMMask) != 0) ? 1 : 0; }

static inline bool passes(LOG_LEVEL aLevel) { return aLevel <= 0 || isDebugMode(); }

void logMessageOut(LOG_LEVEL aLevel, char const* aWhere, char const* aText) {
    if (!passes(aLevel)) return;
    LogHook hook = Log;
    if (hook) hook(aLevel, aWhere, aText);
}

void logFormat(LOG_LEVEL aLevel, char const* aWhere, char const* aFormat, ...) {
    if (!passes(aLevel)) return;
    LogHook hook = Log;
    if (!hook) return;  // nothing to format for
    char text[1023];
    va_list ap;
    va_start(ap, aFormat);
    std::vsnprintf(text, sizeof text, aFormat, ap);
    va_end(ap);
    hook(aLevel, aWhere, text);
}

void logMissing(LOG_LEVEL aLevel, char const* aText) { logMessage(aLevel, "Missing", aText); }

} // namespace com::kelvane::sip
