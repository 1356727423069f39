#pragma once
// The one logger of the core: a process-wide singleton that filters each message by level and
// category, stamps it, and hands it to its sinks under one recursive delivery lock.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/Array.h"
#include "core/StringW.h"
#include "core/SyncLock.h"

namespace Utils {

class CDateTime;

// A log sink. Local and remote sinks have separate level thresholds in the logger.
class ILogAdaptor {
public:
    ILogAdaptor() : m_bLocal(true) {}
    virtual ~ILogAdaptor() {}
    // Writes one message; stamp is null when the message carries none. True when written.
    virtual bool Trace(int category, const wchar_t* text, int level, const CDateTime* stamp) = 0;
    // A message with a non-zero message format; ignored unless a sink overrides it.
    virtual bool TraceNewLogs(int category, const wchar_t* text, int level, const CDateTime* stamp,
                              int messageFormat);
    virtual bool Start() = 0;
    virtual bool End() = 0;

    void SetLocalFlag(bool local) { m_bLocal = local; }
    bool GetLocalFlag() const { return m_bLocal; }

private:
    bool m_bLocal;
};

// Optional observer of every message that passes the running and category tests.
class CLoggerMonitor {
public:
    virtual void OnLogMessage(const wchar_t* text, const CDateTime* stamp) = 0;
    virtual ~CLoggerMonitor() {}
};

// Syslog-scale severities.
enum etLogLevel {
    eLOG_EMERGENCY = 0,
    eLOG_ALERT = 1,
    eLOG_CRITICAL = 2,
    eLOG_ERROR = 3,
    eLOG_WARNING = 4,
    eLOG_NOTICE = 5,
    eLOG_INFO = 6,
    eLOG_DEBUG = 7
};

// Category numbers of the core's own lines.
enum etLogCategory {
    eLOG_CAT_NONE = 0,
    eLOG_CAT_CONFIG = 10,
    eLOG_CAT_CORE = 12,
    eLOG_CAT_MEDIA = 29,
    eLOG_CAT_MSGMGR = 30,
    eLOG_CAT_RDXMESSAGE = 38,
    eLOG_CAT_MAX = 61
};

#if defined(__GNUC__)
#define ORSAVEL_PRINTF_FMT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define ORSAVEL_PRINTF_FMT(fmtIndex, firstArg)
#endif


// The wide formatter reads every %s (with or without l) as wide text, and it has no narrow
// conversion. A narrow string or an object given to a wide-format front end would be read past
// its end, so the front ends refuse them when the call is compiled.
template <class T>
inline constexpr bool kIsNarrowText =
    std::is_pointer_v<T> && (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char> ||
                             std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, signed char> ||
                             std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, unsigned char> ||
                             std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char8_t>);

template <class... A>
constexpr void CheckWideLogArguments()
{
    static_assert((std::is_scalar_v<A> && ...),
                  "a wide-format log line takes numbers and pointers: pass a string's wide text");
    static_assert((!kIsNarrowText<A> && ...),
                  "a wide-format log line reads %s as wide text: widen narrow text first or use an SB front end");
}

#define ORSAVEL_UNPACK(...) __VA_ARGS__
// A checked front end beside each variadic wide one: calls with arguments take it (an exact match
// beats the ellipsis), it checks the argument types and then calls the virtual front end.
#define ORSAVEL_WIDE_GUARD(name, types, params, names)                                                    \
    template <class... A>                                                                                 \
    void name(ORSAVEL_UNPACK params, const wchar_t* format, A... args)                                   \
    {                                                                                                     \
        CheckWideLogArguments<A...>();                                                                    \
        (this->*static_cast<void (CLogger::*)(ORSAVEL_UNPACK types, const wchar_t*, ...)>(&CLogger::name))( \
            ORSAVEL_UNPACK names, format, args...);                                                       \
    }

class CLogger {
public:
    // Passed through to sinks; 0 is a plain message.
    enum etMessageFormat { eFormatPlain = 0, eFormatNew = 1 };

    static constexpr int kLevelCount = 8;
    static constexpr int kCategoryCount = 62;
    // Formatting buffers, terminator included.
    static constexpr int kWideBufferChars = 20000;
    static constexpr int kNarrowBufferBytes = 20000;

    static CLogger& Instance();

    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;
    virtual ~CLogger();

    // Configuration.
    virtual void AddAdaptor(ILogAdaptor* sink, bool local);
    virtual void RemoveAdaptor(ILogAdaptor* sink);
    virtual void SetLocalLogLevel(int level);
    virtual void SetRemoteLogLevel(int level);
    virtual void EnableTimestamping(bool enable);
    virtual int GetLogLevel();
    virtual int GetLocalLogLevel();
    virtual int GetRemoteLogLevel();
    virtual void AddCategory(int category);
    virtual void AddAllCategories();
    virtual void RemoveCategory(int category);
    virtual void RemoveAllCategories();
    virtual void SetCategories(const CArray<int>& categories);
    virtual void SetCategories(const CStringW& categories);
    virtual CArray<int> GetCategories() const;
    virtual void GetCategories(CStringW& out) const;
    virtual bool IsCategoryLogged(int category) const;
    virtual CArray<CStringW> GetStringCategories() const;
    virtual bool Start();
    virtual bool End();
    virtual void SetMonitor(CLoggerMonitor* monitor);

    // Front ends. The first int is the category; a given sink receives the message alone
    // (null means all sinks); the forms without a category use category 0.
    virtual void Trace(int category, int level, const wchar_t* format, ...);
    virtual void Trace(int category, int level, etMessageFormat messageFormat, const wchar_t* format, ...);
    virtual void TraceNoTime(int category, int level, const wchar_t* format, ...);
    virtual void Error(int category, const wchar_t* format, ...);
    virtual void Error(int category, etMessageFormat messageFormat, const wchar_t* format, ...);
    virtual void Warning(int category, const wchar_t* format, ...);
    virtual void Warning(int category, etMessageFormat messageFormat, const wchar_t* format, ...);
    virtual void ErrorNoTime(int category, const wchar_t* format, ...);
    virtual void Debug(int category, const wchar_t* format, ...);
    virtual void Debug(int category, etMessageFormat messageFormat, const wchar_t* format, ...);
    virtual void DebugNoTime(int category, const wchar_t* format, ...);
    virtual void DebugH(int category, const wchar_t* format, ...);
    virtual void DebugH(int category, etMessageFormat messageFormat, const wchar_t* format, ...);
    virtual void DebugHNoTime(int category, const wchar_t* format, ...);
    virtual void ErrorSB(const char* format, ...) ORSAVEL_PRINTF_FMT(2, 3);
    virtual void ErrorSB(int category, const char* format, ...) ORSAVEL_PRINTF_FMT(3, 4);
    virtual void NoticeSB(int category, const char* format, ...) ORSAVEL_PRINTF_FMT(3, 4);
    virtual void NoticeSB(const char* format, ...) ORSAVEL_PRINTF_FMT(2, 3);
    virtual void DebugSB(const char* format, ...) ORSAVEL_PRINTF_FMT(2, 3);
    virtual void DebugSB(int category, const char* format, ...) ORSAVEL_PRINTF_FMT(3, 4);
    virtual void DebugHSB(const char* format, ...) ORSAVEL_PRINTF_FMT(2, 3);
    virtual void DebugHSB(int category, const char* format, ...) ORSAVEL_PRINTF_FMT(3, 4);
    virtual void DebugSBNoTime(int category, const char* format, ...) ORSAVEL_PRINTF_FMT(3, 4);
    virtual void DebugString(int category, const wchar_t* text, ILogAdaptor* sink);
    virtual void DebugStringA(int category, const char* text, ILogAdaptor* sink);
    virtual void DebugStringANoTime(int category, const char* text, ILogAdaptor* sink);
    virtual void DebugStringNoTime(int category, const wchar_t* text, ILogAdaptor* sink);
    virtual void DebugBytes(int category, const unsigned char* bytes, int length, ILogAdaptor* sink,
                            bool appendNewline);
    virtual void Trace(int category, ILogAdaptor* sink, int level, const wchar_t* format, ...);
    virtual void TraceNoTime(int category, ILogAdaptor* sink, int level, const wchar_t* format, ...);
    virtual void Error(int category, ILogAdaptor* sink, const wchar_t* format, ...);
    virtual void Warning(int category, ILogAdaptor* sink, const wchar_t* format, ...);
    virtual void ErrorNoTime(int category, ILogAdaptor* sink, const wchar_t* format, ...);
    virtual void Debug(int category, ILogAdaptor* sink, const wchar_t* format, ...);
    virtual void DebugNoTime(int category, ILogAdaptor* sink, const wchar_t* format, ...);
    virtual void DebugH(int category, ILogAdaptor* sink, const wchar_t* format, ...);
    virtual void DebugHNoTime(int category, ILogAdaptor* sink, const wchar_t* format, ...);
    virtual void ErrorSB(int category, ILogAdaptor* sink, const char* format, ...) ORSAVEL_PRINTF_FMT(4, 5);
    virtual void NoticeSB(int category, ILogAdaptor* sink, const char* format, ...) ORSAVEL_PRINTF_FMT(4, 5);
    virtual void DebugSB(int category, ILogAdaptor* sink, const char* format, ...) ORSAVEL_PRINTF_FMT(4, 5);
    virtual void DebugHSB(int category, ILogAdaptor* sink, const char* format, ...) ORSAVEL_PRINTF_FMT(4, 5);

    ORSAVEL_WIDE_GUARD(Trace, (int, int), (int c, int l), (c, l))
    ORSAVEL_WIDE_GUARD(Trace, (int, int, etMessageFormat), (int c, int l, etMessageFormat m), (c, l, m))
    ORSAVEL_WIDE_GUARD(Trace, (int, ILogAdaptor*, int), (int c, ILogAdaptor* s, int l), (c, s, l))
    ORSAVEL_WIDE_GUARD(TraceNoTime, (int, int), (int c, int l), (c, l))
    ORSAVEL_WIDE_GUARD(TraceNoTime, (int, ILogAdaptor*, int), (int c, ILogAdaptor* s, int l), (c, s, l))
    ORSAVEL_WIDE_GUARD(Error, (int), (int c), (c))
    ORSAVEL_WIDE_GUARD(Error, (int, etMessageFormat), (int c, etMessageFormat m), (c, m))
    ORSAVEL_WIDE_GUARD(Error, (int, ILogAdaptor*), (int c, ILogAdaptor* s), (c, s))
    ORSAVEL_WIDE_GUARD(Warning, (int), (int c), (c))
    ORSAVEL_WIDE_GUARD(Warning, (int, etMessageFormat), (int c, etMessageFormat m), (c, m))
    ORSAVEL_WIDE_GUARD(Warning, (int, ILogAdaptor*), (int c, ILogAdaptor* s), (c, s))
    ORSAVEL_WIDE_GUARD(ErrorNoTime, (int), (int c), (c))
    ORSAVEL_WIDE_GUARD(ErrorNoTime, (int, ILogAdaptor*), (int c, ILogAdaptor* s), (c, s))
    ORSAVEL_WIDE_GUARD(Debug, (int), (int c), (c))
    ORSAVEL_WIDE_GUARD(Debug, (int, etMessageFormat), (int c, etMessageFormat m), (c, m))
    ORSAVEL_WIDE_GUARD(Debug, (int, ILogAdaptor*), (int c, ILogAdaptor* s), (c, s))
    ORSAVEL_WIDE_GUARD(DebugNoTime, (int), (int c), (c))
    ORSAVEL_WIDE_GUARD(DebugNoTime, (int, ILogAdaptor*), (int c, ILogAdaptor* s), (c, s))
    ORSAVEL_WIDE_GUARD(DebugH, (int), (int c), (c))
    ORSAVEL_WIDE_GUARD(DebugH, (int, etMessageFormat), (int c, etMessageFormat m), (c, m))
    ORSAVEL_WIDE_GUARD(DebugH, (int, ILogAdaptor*), (int c, ILogAdaptor* s), (c, s))
    ORSAVEL_WIDE_GUARD(DebugHNoTime, (int), (int c), (c))
    ORSAVEL_WIDE_GUARD(DebugHNoTime, (int, ILogAdaptor*), (int c, ILogAdaptor* s), (c, s))

    virtual void SetDebugLogEnabled(bool enable);
    virtual void SetSysLogEnabled(bool enable);

    // The delivery routine every front end ends in.
    void Log(int category, ILogAdaptor* sink, const wchar_t* text, int level, bool timestamp,
             int messageFormat);

    bool IsDebugLogEnabled() const { return m_bDebugEnabled; }
    bool IsSysLogEnabled() const { return m_bSysLogEnabled; }
    bool IsTimestampingEnabled() const { return m_bTimestamping; }
    static bool IsLoggingActive() { return ms_bLoggingIsActive; }
    // Whether a line at this level would be written by the debug front ends (Debug, DebugH, DebugSB...)
    // or by Trace: callers test it before building costly text that only such a line would carry.
    bool WillWriteDebug(int level) const;
    bool WillWriteTrace(int level) const;

    static CStringW LevelEnumToString(int level);
    static CStringW CategoryEnumToString(int category);
    static int CategoryStringToEnum(const wchar_t* name);
    static CArray<CStringW> CategoryStringToArray(const CStringW& text);
    static CArray<CStringW> GetAllCategories();

    static const wchar_t* const m_LevelStrings[kLevelCount];
    static const wchar_t* const m_CategoryStrings[kCategoryCount];

private:
    CLogger();

    // The quick tests made before any formatting.
    bool PassesLevel(int level) const;
    bool PassesSwitch() const { return m_bDebugEnabled || m_bSysLogEnabled; }
    void LogWideV(int category, ILogAdaptor* sink, int level, bool timestamp, int messageFormat,
                  const wchar_t* format, va_list args);
    void LogNarrowV(int category, ILogAdaptor* sink, int level, bool timestamp, const char* format,
                    va_list args);
    void LogUtf8(int category, ILogAdaptor* sink, const char* text, int length, int level, bool timestamp);
    // Takes the category list's lock with no other array's lock inside it.
    void ReplaceCategories(const std::vector<int>& categories);

    // Configuration fields are read by every logging thread without the delivery lock, hence atomic.
    std::atomic<int32_t> m_nLocalLogLevel;
    std::atomic<int32_t> m_nRemoteLogLevel;
    std::atomic<bool> m_bDebugEnabled;
    std::atomic<bool> m_bSysLogEnabled;
    CArray<int> m_Categories;
    std::atomic<bool> m_bTimestamping;
    std::atomic<CLoggerMonitor*> m_pMonitor;
    CArray<ILogAdaptor*> m_Adaptors;
    std::atomic<bool> m_bHasRemote;
    CSyncLock m_Lock;
    bool m_bThreadPrefix;
    int32_t m_nThreadPrefixMinLevel;

    static std::atomic<bool> ms_bLoggingIsActive;
    static std::atomic<bool> m_bIsDestructed;
};

#undef ORSAVEL_WIDE_GUARD
#undef ORSAVEL_UNPACK

} // namespace Utils
