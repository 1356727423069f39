// Runtime services shared by the whole SIP stack: memory hooks, the common
// heap/store base class and the log hooks.
#pragma once

#include <cstddef>
#include <new>

namespace com::kelvane::sip {

// Memory hooks: every block, buffer and heap object of the stack goes through these.
extern void* (*xSipAlloc)(unsigned long);
extern void (*xSipFree)(void*);

void* SipAlloc(unsigned long aSize);
void SipFree(void* aPtr);
// True while the hooks are the built-in ones (memory from malloc, back to free).
bool SipDefaultHooks();

// Base of the stack's heap and store objects.
class SipBase {
public:
    // noexcept: a failed allocation gives null, the new-expression then skips the constructor.
    static void* operator new(std::size_t aSize) noexcept { return SipAlloc(aSize); }
    static void operator delete(void* aPtr) noexcept { SipFree(aPtr); }
    static void* operator new(std::size_t, void* aWhere) noexcept { return aWhere; }
    static void operator delete(void*, void*) noexcept {}
};

// Log levels: 0 is an error and always passes; higher levels pass only in debug mode.
typedef int LOG_LEVEL;
enum { LOG_ERROR = 0, LOG_WARN = 1, LOG_TRACE = 2 };

typedef void (*LogHook)(LOG_LEVEL aLevel, char const* aWhere, char const* aText);
extern LogHook Log;

extern unsigned int logMDebug;
extern unsigned int* LogMDebug;
extern unsigned int LogMMask;

int isDebugMode();
void logMessageOut(LOG_LEVEL aLevel, char const* aWhere, char const* aText);
// Trace lines are written on every header parse: without a hook nothing is called.
inline void logMessage(LOG_LEVEL aLevel, char const* aWhere, char const* aText) {
    if (Log) logMessageOut(aLevel, aWhere, aText);
}
// True when a line of this level would reach the hook; per-message call sites test it
// before formatting.
inline bool logWanted(LOG_LEVEL aLevel) { return Log && (aLevel <= 0 || isDebugMode()); }
void logFormat(LOG_LEVEL aLevel, char const* aWhere, char const* aFormat, ...)
    __attribute__((format(printf, 3, 4)));
void logMissing(LOG_LEVEL aLevel, char const* aText);

// What the stack's upper layers throw; this layer never throws it.
class SipException {
public:
    explicit SipException(char const* aText) : m_text(aText) {}
    char const* what() const { return m_text; }

private:
    char const* m_text;
};

} // namespace com::kelvane::sip
