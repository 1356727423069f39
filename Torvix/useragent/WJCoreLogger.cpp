/*
 * Counts and routes log lines from a variadic front to one of two sinks. A front checks its
 * level's switch, then Log formats the arguments, counts the line by level, puts the method name
 * before it and passes it to the core logger once that is marked up, or else to the system log if
 * the fallback is on. Switches, counters and the writer hook are separate static atomics, so no
 * lock is held, but a thread may see one switch changed before another.
 */
#include "useragent/WJCoreLogger.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

// With these start values, lines go to the system log until setTorvixLoggingInitialized(true) is
// called. resetForTesting repeats the values and has to change with them.
std::atomic<bool> WJCoreLogger::s_bUseFallback{true};
std::atomic<bool> WJCoreLogger::s_bTrace{true};
std::atomic<bool> WJCoreLogger::s_bDebug{true};
std::atomic<bool> WJCoreLogger::s_bWarn{true};
std::atomic<bool> WJCoreLogger::s_bCoreLoggingUp{false};
std::atomic<int32_t> WJCoreLogger::s_nErrors{0};
std::atomic<int32_t> WJCoreLogger::s_nWarnings{0};
std::atomic<int32_t> WJCoreLogger::s_nDebugs{0};
std::atomic<int32_t> WJCoreLogger::s_nTraces{0};
std::atomic<WJCoreLogger::SystemLogWriter> WJCoreLogger::s_pSystemLogWriter{nullptr};

namespace {

std::string Format(const char* format, va_list args)
{
    // The measuring pass uses up the argument list it is given, so it runs on a copy and leaves
    // args for the second pass.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Covers a formatting error (negative) as well as an empty result (0).
    if (needed <= 0)
        return {};
    // One byte more for the terminator: "abc" needs 3, gets a buffer of 4 and returns 3
    // characters.
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(needed));
}

const char* SystemLogPrefix(WJCoreLogger::Level level)
{
    switch (level) {
    case WJCoreLogger::Level::Trace:
        return "TRACE: ";
    case WJCoreLogger::Level::Debug:
        return "DEBUG: ";
    case WJCoreLogger::Level::Warn:
        return "WARN: ";
    case WJCoreLogger::Level::Error:
        return "ERROR: ";
    case WJCoreLogger::Level::Notify:
        break;
    }
    return "NOTIFY: ";
}

} // namespace

void WJCoreLogger::setLogAnyEnabled(bool on)
{
    s_bTrace.store(on);
    s_bDebug.store(on);
    s_bWarn.store(on);
}

void WJCoreLogger::Log(Level level, const char* method, const char* format, va_list args)
{
    // A null format leaves before the counters, so such a call is neither counted nor written.
    if (format == nullptr)
        return;
    std::string message = Format(format, args);
    // Counting comes before the choice of sink, so a line that no sink takes still counts, while
    // one stopped by its level's switch does not.
    switch (level) {
    case Level::Trace:
        s_nTraces.fetch_add(1);
        break;
    case Level::Debug:
        s_nDebugs.fetch_add(1);
        break;
    case Level::Warn:
        s_nWarnings.fetch_add(1);
        break;
    case Level::Error:
        s_nErrors.fetch_add(1);
        break;
    case Level::Notify:
        break;
    }
    std::string line = method != nullptr ? method : "";
    line += ' ';
    line += message;
    if (s_bCoreLoggingUp.load())
        logTorvix(level, line);
    else if (s_bUseFallback.load())
        logNSLog(level, line);
}

// The switch is tested before any formatting, so a disabled level costs one atomic load. va_start
// and va_end have to stand in the variadic function itself, which is why Log takes a va_list.
#define WJ_LOG_FRONT(name, level, enabled)                                                                 \
    void WJCoreLogger::name(const char* method, const char* format, ...)                                   \
    {                                                                                                      \
        if (!(enabled))                                                                                    \
            return;                                                                                        \
        va_list args;                                                                                      \
        va_start(args, format);                                                                            \
        Log(level, method, format, args);                                                                  \
        va_end(args);                                                                                      \
    }

// Errors have no switch: setLogAnyEnabled(false) silences the other three but not them.
WJ_LOG_FRONT(logTraceInMethod, Level::Trace, s_bTrace.load())
WJ_LOG_FRONT(logDebugInMethod, Level::Debug, s_bDebug.load())
WJ_LOG_FRONT(logWarnInMethod, Level::Warn, s_bWarn.load())
WJ_LOG_FRONT(logErrorInMethod, Level::Error, true)
#undef WJ_LOG_FRONT

void WJCoreLogger::logCurrentStatistics()
{
    char line[256];
    std::snprintf(line, sizeof(line), "%s Logged %li errors, %li warnings, %li debugs, %li traces.\n",
                  "+[WJCoreLogger logCurrentStatistics]", static_cast<long>(s_nErrors.load()),
                  static_cast<long>(s_nWarnings.load()), static_cast<long>(s_nDebugs.load()),
                  static_cast<long>(s_nTraces.load()));
    // Goes straight to the core logger without consulting s_bCoreLoggingUp, and as Notify it
    // bypasses Log and leaves the totals unchanged.
    logTorvix(Level::Notify, line);
}

void WJCoreLogger::logOnlyUICategory()
{
    Utils::CLogger& logger = Utils::CLogger::Instance();
    // Removal comes first; in the other order it would take the UI category away again.
    logger.RemoveAllCategories();
    logger.AddCategory(kCategoryUI);
}

void WJCoreLogger::logTorvix(Level level, const std::string& line)
{
    // The line goes in as the argument of "%s": a "%" in it reaches the file as it stands.
    const std::string text = cutForCoreLogger(line);
    Utils::CLogger& logger = Utils::CLogger::Instance();
    if (level == Level::Error)
        logger.ErrorSB(kCategoryUI, "%s", text.c_str());
    else
        logger.DebugSB(kCategoryUI, "%s", text.c_str());
}

void WJCoreLogger::logNSLog(Level level, const std::string& line)
{
    const std::string text = SystemLogPrefix(level) + line;
    // Loaded once into a local, so a writer reset to null on another thread cannot slip in between
    // the test and the call.
    if (SystemLogWriter writer = s_pSystemLogWriter.load()) {
        writer(level, text.c_str());
        return;
    }
    ::syslog(level == Level::Error ? LOG_ERR : (level == Level::Warn ? LOG_WARNING : LOG_INFO), "%s", text.c_str());
}

std::string WJCoreLogger::normalizeMessageForLogging(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

std::string WJCoreLogger::cutForCoreLogger(const std::string& line)
{
    if (line.size() <= kMaxCoreLineBytes)
        return line;
    const std::string mark = kCutMark;
    // The mark has 11 bytes, so the text keeps at most 19889. If byte 19889 is the second byte of
    // a character begun at 19888, the cut moves back to 19888.
    size_t end = kMaxCoreLineBytes - mark.size();
    // Back up to the first byte of a character, so no sequence is split.
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
        --end;
    return line.substr(0, end) + mark;
}

void WJCoreLogger::resetForTesting()
{
    s_bUseFallback.store(true);
    setLogAnyEnabled(true);
    s_bCoreLoggingUp.store(false);
    s_nErrors.store(0);
    s_nWarnings.store(0);
    s_nDebugs.store(0);
    s_nTraces.store(0);
    s_pSystemLogWriter.store(nullptr);
}
