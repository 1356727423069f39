#pragma once
// The one logger of the interface and the bridge. Before the core's logger is up, lines go to the
// system log; afterwards into the core's log in category "UI". The format is always a literal of
// the caller: outside text (names, numbers, server texts) goes in through "%s" arguments, and the
// finished line reaches the core logger as an argument, never as its format.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Logger.h"

class WJCoreLogger {
public:
    static constexpr int kCategoryUI = 57;
    // The core logger formats into 20,000 bytes with its terminator; a longer line is cut at a
    // character boundary to this many bytes, the mark included.
    static constexpr size_t kMaxCoreLineBytes = 19900;
    static constexpr const char* kCutMark = " [line cut]";

    enum class Level { Trace, Debug, Warn, Error, Notify };

    static void logTraceInMethod(const char* method, const char* format, ...) ORSAVEL_PRINTF_FMT(2, 3);
    static void logDebugInMethod(const char* method, const char* format, ...) ORSAVEL_PRINTF_FMT(2, 3);
    static void logWarnInMethod(const char* method, const char* format, ...) ORSAVEL_PRINTF_FMT(2, 3);
    static void logErrorInMethod(const char* method, const char* format, ...) ORSAVEL_PRINTF_FMT(2, 3);

    // Switches: set on the main thread, read on any.
    static void setUseNSLogFallbackLogging(bool on) { s_bUseFallback.store(on); }
    static void setTorvixLoggingInitialized(bool on) { s_bCoreLoggingUp.store(on); }
    static void setLogTraceEnabled(bool on) { s_bTrace.store(on); }
    static void setLogDebugEnabled(bool on) { s_bDebug.store(on); }
    static void setLogWarnEnabled(bool on) { s_bWarn.store(on); }
    static void setLogAnyEnabled(bool on);
    static bool useNSLogFallbackLogging() { return s_bUseFallback.load(); }
    static bool torvixLoggingInitialized() { return s_bCoreLoggingUp.load(); }

    static void logCurrentStatistics();
    // The core logger passes only category "UI" from now on.
    static void logOnlyUICategory();

    // One finished line to the core logger, or to the system log.
    static void logTorvix(Level level, const std::string& line);
    static void logNSLog(Level level, const std::string& line);
    static void logTorvixTrace(const std::string& line) { logTorvix(Level::Trace, line); }
    static void logTorvixDebug(const std::string& line) { logTorvix(Level::Debug, line); }
    static void logTorvixWarning(const std::string& line) { logTorvix(Level::Warn, line); }
    static void logTorvixError(const std::string& line) { logTorvix(Level::Error, line); }
    static void logTorvixNotify(const std::string& line) { logTorvix(Level::Notify, line); }
    static void logNSLogTrace(const std::string& line) { logNSLog(Level::Trace, line); }
    static void logNSLogDebug(const std::string& line) { logNSLog(Level::Debug, line); }
    static void logNSLogWarning(const std::string& line) { logNSLog(Level::Warn, line); }
    static void logNSLogError(const std::string& line) { logNSLog(Level::Error, line); }
    static void logNSLogNotify(const std::string& line) { logNSLog(Level::Notify, line); }

    // The text with every "%" doubled, for a finished line that is to be used as a format.
    static std::string normalizeMessageForLogging(const std::string& text);
    // The line cut to kMaxCoreLineBytes at a UTF-8 character boundary and marked, when longer.
    static std::string cutForCoreLogger(const std::string& line);

    static int32_t errorCount() { return s_nErrors.load(); }
    static int32_t warnCount() { return s_nWarnings.load(); }
    static int32_t debugCount() { return s_nDebugs.load(); }
    static int32_t traceCount() { return s_nTraces.load(); }

    // Where system-log lines go (the level and the finished "ERROR: ..." text); null restores the
    // system log. For tests.
    using SystemLogWriter = void (*)(Level level, const char* text);
    static void setSystemLogWriter(SystemLogWriter writer) { s_pSystemLogWriter.store(writer); }
    // Switches back to their start values and counters to 0. For tests.
    static void resetForTesting();

private:
    static void Log(Level level, const char* method, const char* format, va_list args);

    static std::atomic<bool> s_bUseFallback;
    static std::atomic<bool> s_bTrace;
    static std::atomic<bool> s_bDebug;
    static std::atomic<bool> s_bWarn;
    static std::atomic<bool> s_bCoreLoggingUp;
    static std::atomic<int32_t> s_nErrors;
    static std::atomic<int32_t> s_nWarnings;
    static std::atomic<int32_t> s_nDebugs;
    static std::atomic<int32_t> s_nTraces;
    static std::atomic<SystemLogWriter> s_pSystemLogWriter;
};
