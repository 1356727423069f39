/*
 * Passes log lines from different threads to the registered sinks and to an optional monitor. A
 * front end such as Error or DebugSB first drops a line its quick test rejects, LogWideV,
 * LogNarrowV or LogUtf8 builds the wide text, and Log adds time and thread prefix and serves the
 * sinks under m_Lock, one message at a time. A smaller level is more severe, and a sink gets a
 * line whose level is at most its threshold. Nothing is delivered until Start has succeeded; End
 * stops delivery and forgets sinks and categories. Where m_Lock and the sink list's lock are both
 * needed, m_Lock is taken first.
 */
#include "core/Logger.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "core/DateTime.h"
#include "core/StringA.h"
#include "core/TextConversion.h"
#include "core/Thread.h"
#include "core/support/WideChar.h"

namespace Utils {

// Indexed by level, 0 being the most severe. The short names differ from kLevelWords at the end:
// level 6 is DBG here and "informational" there, level 7 is DBH here and "debug" there.
const wchar_t* const CLogger::m_LevelStrings[CLogger::kLevelCount] = {
    L"EMG", L"ALT", L"CRT", L"ERR", L"WRN", L"NOT", L"DBG", L"DBH"};

// The position is the category's number, so entries must keep their places. Order also matters to
// CategoryStringToEnum, which takes the first entry beginning with the given name: SESSION has to
// stand before SESSION-VIDEO, and SIGNAL before SIGNAL-VIDEO.
const wchar_t* const CLogger::m_CategoryStrings[CLogger::kCategoryCount] = {
    L"",           L"BQADAP",     L"8021X",     L"ADAPMGR",    L"NQSIP",         L"ZTF",
    L"AUDIO",      L"CALENDAR",   L"WQSPROFILE", L"CERTMGMT",  L"CONFIG",        L"CONTACT",
    L"CORE",       L"DATETIME",   L"DAVDATA",   L"DEVICE",     L"DHCP",          L"DIAL",
    L"DIRDATA",    L"EEPROMDATA", L"ENCRYPT",   L"EXTAPP",     L"FAILOVER",      L"FAVORITE",
    L"HISTORY",    L"HTTP",       L"IM",        L"LLDP",       L"LOCALDATA",     L"MEDIA",
    L"MSGMGR",     L"MODMGR",     L"MSM",       L"MWI",        L"NETADAP",       L"NETMGR",
    L"PERSLABELS", L"RDXDATA",    L"RDXMESSAGE", L"POWER",     L"PRESENCE",      L"PUSHADAP",
    L"PUSHMGR",    L"QOS",        L"REG",       L"SCRIPTDATA", L"SECURITY",      L"SESSION",
    L"SESSION-VIDEO", L"SHRDCTRL", L"SIGADAP",  L"SIGNAL",     L"SIGNAL-VIDEO",  L"SIPEVENTS",
    L"SM",         L"SNMP",       L"SUBSCRIBE", L"UI",         L"UPGRADE",       L"VIDEO",
    L"VMM",        L"WEB"};

// Both flags belong to the class, not to one logger, and are constant-initialised, so code that
// logs while other statics are still being built reads false here and returns.
std::atomic<bool> CLogger::ms_bLoggingIsActive{false};
std::atomic<bool> CLogger::m_bIsDestructed{false};

namespace {

const wchar_t* const kLevelWords[CLogger::kLevelCount] = {
    L"emergency", L"alert", L"critical", L"error", L"warning", L"notice", L"informational", L"debug"};

// Anything outside 1 to 7 is worded like 0: a level of 9 is reported as "emergency" although the
// setters store 9.
const wchar_t* LevelWord(int level)
{
    return (level >= 1 && level <= 7) ? kLevelWords[level] : kLevelWords[0];
}

} // namespace

// A sink that does not override this drops each message that carries a message format, because Log
// hands those over here instead of to Trace.
bool ILogAdaptor::TraceNewLogs(int, const wchar_t*, int, const CDateTime*, int) { return false; }

CLogger& CLogger::Instance()
{
    // Never destroyed: detached threads may still log while the process exits.
    static CLogger* instance = new CLogger;
    return *instance;
}

// Both thresholds start at 0, so until levels are set no line above level 0 reaches a sink. Lines
// carry no stamp before EnableTimestamping, and the thread prefix applies from level 3 upwards.
CLogger::CLogger()
    : m_nLocalLogLevel(0),
      m_nRemoteLogLevel(0),
      m_bDebugEnabled(false),
      m_bSysLogEnabled(false),
      m_bTimestamping(false),
      m_pMonitor(nullptr),
      m_bHasRemote(false),
      m_bThreadPrefix(true),
      m_nThreadPrefixMinLevel(3)
{
}

// The object made by Instance never gets here. Destroying any other CLogger silences that shared
// one as well, since m_bIsDestructed is common to all.
CLogger::~CLogger()
{
    m_pMonitor = nullptr;
    m_bIsDestructed = true;
}

void CLogger::AddAdaptor(ILogAdaptor* sink, bool local)
{
    // RemoveAdaptor and End do not clear this, so PassesLevel goes on considering the remote level
    // afterwards; Log still decides sink by sink.
    if (!local)
        m_bHasRemote = true;
    // The flag is set under the list's lock, before the sink is listed: other threads read it while they log.
    CSyncAutoLock guard(m_Adaptors.Lock());
    if (sink != nullptr)
        sink->SetLocalFlag(local);
    // Search and insertion share one hold of the lock, so two threads adding the same sink cannot
    // list it twice. A repeated call still updates the sink's local flag.
    if (m_Adaptors.Find(sink) < 0)
        m_Adaptors.Add(sink);
}

void CLogger::RemoveAdaptor(ILogAdaptor* sink)
{
    if (sink == nullptr)
        return;
    CSyncAutoLock guard(m_Adaptors.Lock());
    // The index is good only while the lock is held, so finding and removing stay together.
    const int index = m_Adaptors.Find(sink);
    if (index >= 0)
        m_Adaptors.RemoveAt(static_cast<unsigned int>(index));
}

// The new level is stored before the line is logged. With level 0 and no named sink, the line
// skips the category test and is offered to local and remote sinks alike, provided logging is
// active. The longest word, "informational", makes a text of 47 characters, within the 80
// available.
void CLogger::SetLocalLogLevel(int level)
{
    m_nLocalLogLevel = level;
    wchar_t text[80];
    Support::swprintf(text, 80, L"Local Logging level is set to '%ls'.\n", LevelWord(level));
    Log(eLOG_CAT_CORE, nullptr, text, 0, true, 0);
}

// Changes the threshold of remote sinks alone, while the announcement is again offered to both
// kinds.
void CLogger::SetRemoteLogLevel(int level)
{
    m_nRemoteLogLevel = level;
    wchar_t text[80];
    Support::swprintf(text, 80, L"Remote Logging level is set to '%ls'.\n", LevelWord(level));
    Log(eLOG_CAT_CORE, nullptr, text, 0, true, 0);
}

void CLogger::EnableTimestamping(bool enable) { m_bTimestamping = enable; }

// The larger threshold admits more: local 7 and remote 3 give 7, since a level 7 line may still be
// wanted by a local sink.
int CLogger::GetLogLevel()
{
    const int local = m_nLocalLogLevel;
    const int remote = m_nRemoteLogLevel;
    return local > remote ? local : remote;
}

int CLogger::GetLocalLogLevel() { return m_nLocalLogLevel; }
int CLogger::GetRemoteLogLevel() { return m_nRemoteLogLevel; }

// Numbers out of range and categories already listed are ignored without a report.
void CLogger::AddCategory(int category)
{
    if (category < 0 || category > eLOG_CAT_MAX)
        return;
    CSyncAutoLock guard(m_Categories.Lock());
    if (m_Categories.Find(category) < 0)
        m_Categories.Add(category);
}

void CLogger::AddAllCategories()
{
    for (int i = 0; i < kCategoryCount; ++i)
        AddCategory(i);
}

void CLogger::RemoveCategory(int category)
{
    if (category < 0 || category > eLOG_CAT_MAX)
        return;
    m_Categories.Remove(category);
}

void CLogger::RemoveAllCategories() { m_Categories.RemoveAll(); }

void CLogger::SetCategories(const CArray<int>& categories)
{
    // Read under the source's lock alone: a list from GetCategories took its own lock before ours,
    // so reading it while ours is held would take the two in the other order.
    std::vector<int> wanted;
    {
        CSyncAutoLock source(categories.Lock());
        for (unsigned int i = 0; i < categories.GetSize(); ++i)
            wanted.push_back(categories[i]);
    }
    ReplaceCategories(wanted);
}

// Tokens arrive in upper case, so "all" works in any spelling, and wherever it stands it selects
// the whole table; AddCategory drops the duplicates. A name that matches no category becomes 0 and
// so enables category 0.
void CLogger::SetCategories(const CStringW& categories)
{
    std::vector<int> wanted;
    const CArray<CStringW> tokens = CategoryStringToArray(categories);
    for (unsigned int i = 0; i < tokens.GetSize(); ++i) {
        if (tokens[i] == L"ALL") {
            for (int category = 0; category < kCategoryCount; ++category)
                wanted.push_back(category);
            break;
        }
        wanted.push_back(CategoryStringToEnum(tokens[i]));
    }
    ReplaceCategories(wanted);
}

// The lock is held from the emptying to the last insertion, so nobody else who takes it sees a
// half-filled list. AddCategory locks the same list again, so the lock must be one that a thread
// can take twice.
void CLogger::ReplaceCategories(const std::vector<int>& categories)
{
    CSyncAutoLock guard(m_Categories.Lock());
    m_Categories.RemoveAll();
    for (int category : categories)
        AddCategory(category);
}

CArray<int> CLogger::GetCategories() const { return m_Categories; }

// The result can be fed back to SetCategories: category 0 is written as NOCATEGORY, which matches
// no table entry and so reads back as 0, and an empty list gives an empty string.
void CLogger::GetCategories(CStringW& out) const
{
    out.Empty();
    CSyncAutoLock guard(m_Categories.Lock());
    for (unsigned int i = 0; i < m_Categories.GetSize(); ++i) {
        if (i > 0)
            out += L",";
        const CStringW name = CategoryEnumToString(m_Categories[i]);
        out += name.IsEmpty() ? CStringW(L"NOCATEGORY") : name;
    }
}

// Answers from the list alone; Log lets levels below 5 through whether or not their category is in
// it.
bool CLogger::IsCategoryLogged(int category) const { return m_Categories.Find(category) >= 0; }

CArray<CStringW> CLogger::GetStringCategories() const
{
    CArray<CStringW> names;
    CSyncAutoLock guard(m_Categories.Lock());
    for (unsigned int i = 0; i < m_Categories.GetSize(); ++i) {
        const CStringW name = CategoryEnumToString(m_Categories[i]);
        names.Add(name.IsEmpty() ? CStringW(L"NOCATEGORY") : name);
    }
    return names;
}

// One failing sink keeps logging off as a whole, yet the remaining sinks are still started. With
// no sinks listed the start succeeds, and a monitor can then hear lines.
bool CLogger::Start()
{
    // Under the delivery lock, so that no message is half-way into a sink while it opens.
    CSyncAutoLock delivery(m_Lock);
    bool ok = true;
    CSyncAutoLock guard(m_Adaptors.Lock());
    for (unsigned int i = 0; i < m_Adaptors.GetSize(); ++i) {
        ILogAdaptor* sink = m_Adaptors[i];
        if (sink != nullptr && !sink->Start())
            ok = false;
    }
    ms_bLoggingIsActive = ok;
    return ok;
}

// Categories and sinks are forgotten even when a sink fails to close, so both have to be added
// again before another Start.
bool CLogger::End()
{
    // Under the delivery lock, so that no sink is closed while another thread writes into it.
    CSyncAutoLock delivery(m_Lock);
    // Cleared before the sinks close, so that front ends on other threads give up early instead of
    // formatting a line and waiting for m_Lock.
    ms_bLoggingIsActive = false;
    m_Categories.RemoveAll();
    bool ok = true;
    CSyncAutoLock guard(m_Adaptors.Lock());
    for (unsigned int i = 0; i < m_Adaptors.GetSize(); ++i) {
        ILogAdaptor* sink = m_Adaptors[i];
        if (sink != nullptr && !sink->End())
            ok = false;
    }
    m_Adaptors.RemoveAll();
    return ok;
}

void CLogger::SetMonitor(CLoggerMonitor* monitor) { m_pMonitor = monitor; }

void CLogger::SetDebugLogEnabled(bool enable) { m_bDebugEnabled = enable; }
void CLogger::SetSysLogEnabled(bool enable) { m_bSysLogEnabled = enable; }

// A cheap first filter: a line passes if either threshold admits it, and Log repeats the test with
// each sink's own threshold. The remote level counts only once a remote sink was added.
bool CLogger::PassesLevel(int level) const
{
    if (m_nLocalLogLevel.load(std::memory_order_relaxed) >= level)
        return true;
    return m_bHasRemote.load(std::memory_order_relaxed) &&
           m_nRemoteLogLevel.load(std::memory_order_relaxed) >= level;
}

// Makes the same tests as ORS_QUICK_DEBUG, so the answer matches what Debug and DebugH do at their
// levels.
bool CLogger::WillWriteDebug(int level) const
{
    return !m_bIsDestructed && ms_bLoggingIsActive && PassesSwitch() && PassesLevel(level);
}

// A monitor hears every traced line, whatever its level.
bool CLogger::WillWriteTrace(int level) const
{
    return !m_bIsDestructed && ms_bLoggingIsActive &&
           (PassesLevel(level) || m_pMonitor.load(std::memory_order_relaxed) != nullptr);
}

// ---- formatting helpers ------------------------------------------------------------------

// Most lines fit on the stack; only a longer one pays for the full buffer on the heap.
constexpr int kStackLineChars = 512;

void CLogger::LogWideV(int category, ILogAdaptor* sink, int level, bool timestamp, int messageFormat,
                       const wchar_t* format, va_list args)
{
    {
        wchar_t line[kStackLineChars];
        // Formatting uses up a va_list, so the first attempt works on a copy and leaves args
        // intact for the second.
        va_list attempt;
        va_copy(attempt, args);
        const int written = Support::vswprintf(line, kStackLineChars, format, attempt);
        va_end(attempt);
        // A negative result is taken to mean that the line did not fit; the stack buffer holds at
        // most 511 characters and the terminator.
        if (written >= 0) {
            Log(category, sink, line, level, timestamp, messageFormat);
            return;
        }
    }
    // When memory is short the message is dropped, rather than an exception thrown into code that
    // merely logs.
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[kWideBufferChars]);
    if (!buffer)
        return;
    // Leaves an empty string if the formatting fails before it writes anything.
    buffer[0] = 0;
    const int written = Support::vswprintf(buffer.get(), kWideBufferChars, format, args);
    buffer[kWideBufferChars - 1] = 0;
    // A message cut at the buffer's end still ends its line, or the next one would continue it.
    if (written < 0 && Support::wcslen(buffer.get()) == static_cast<size_t>(kWideBufferChars - 1))
        buffer[kWideBufferChars - 2] = L'\n';
    Log(category, sink, buffer.get(), level, timestamp, messageFormat);
}

void CLogger::LogNarrowV(int category, ILogAdaptor* sink, int level, bool timestamp, const char* format,
                         va_list args)
{
    // A line that fits is formatted on the stack; a longer one again into the full buffer.
    char line[kStackLineChars];
    std::unique_ptr<char[]> heap;
    const char* narrow = line;
    line[0] = 0;
    // A null format still logs a line, an empty one.
    if (format != nullptr) {
        va_list attempt;
        va_copy(attempt, args);
        const int written = vsnprintf(line, sizeof line, format, attempt);
        va_end(attempt);
        // vsnprintf returns the length the whole text needs without its terminator: 511 fits into
        // the 512 bytes, while 512 is already cut and has to be formatted again.
        if (written < 0 || written >= kStackLineChars) {
            heap.reset(new (std::nothrow) char[kNarrowBufferBytes]);
            if (!heap)
                return;
            heap[0] = 0;
            if (vsnprintf(heap.get(), kNarrowBufferBytes, format, args) >= kNarrowBufferBytes)
                heap[kNarrowBufferBytes - 2] = '\n'; // cut, and still ending its line
            heap[kNarrowBufferBytes - 1] = 0;
            narrow = heap.get();
        }
    }
    const size_t length = strlen(narrow);
    // Bytes widened one for one: this path does not decode UTF-8.
    wchar_t stackWide[kStackLineChars];
    std::unique_ptr<wchar_t[]> heapWide;
    wchar_t* wide = stackWide;
    if (length >= size_t(kStackLineChars)) {
        heapWide.reset(new (std::nothrow) wchar_t[length + 1]);
        if (!heapWide)
            return;
        wide = heapWide.get();
    }
    // The cast through unsigned char keeps bytes from 0x80 upwards positive: 0xE9 becomes
    // character 0xE9. The two UTF-8 bytes C3 A9 therefore come out as two characters.
    for (size_t i = 0; i < length; ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]));
    wide[length] = 0;
    Log(category, sink, wide, level, timestamp, 0);
}

// Sends the bytes through UTF8ToUnicode, unlike LogNarrowV, which widens them singly. Null text,
// or a length of 0 or less, logs an empty line.
void CLogger::LogUtf8(int category, ILogAdaptor* sink, const char* text, int length, int level,
                      bool timestamp)
{
    CStringA bytes;
    if (text != nullptr && length > 0)
        bytes.ByteCopy(reinterpret_cast<const unsigned char*>(text), length);
    const CStringW wide = UTF8ToUnicode(bytes.GetBuffer());
    Log(category, sink, wide.GetBuffer(), level, timestamp, 0);
}

// ---- delivery ----------------------------------------------------------------------------

void CLogger::Log(int category, ILogAdaptor* sink, const wchar_t* text, int level, bool timestamp,
                  int messageFormat)
{
    // After process exit began the lock itself may be gone: test before touching it.
    if (m_bIsDestructed)
        return;
    CSyncAutoLock guard(m_Lock);
    // Tested again now that the lock is held: End clears the flag under this lock, so once End has
    // returned no line is delivered from here until another Start.
    if (!ms_bLoggingIsActive || m_bIsDestructed)
        return;
    // Categories filter levels 5 and up; 0 to 4 pass whatever the list holds. A line dropped here
    // does not reach the monitor either.
    if (level >= 5 && m_Categories.Find(category) < 0)
        return;

    CDateTime stamp;
    const CDateTime* pStamp = nullptr;
    if (timestamp && m_bTimestamping) {
        // Lines of one second share its calendar fields, worked out (time zone and all) once.
        struct SStampCache {
            time_t second = -1;
            CDateTime stamp;
        };
        // Shared by all threads and guarded by m_Lock, which is held here. Its second starts at
        // -1, so the first stamped line fills it.
        static SStampCache* cache = new SStampCache;
        // The file's lines are read side by side with captures and other programs' logs: each
        // carries the real milliseconds of its second.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // Compared for difference, not for growth, so a clock that was set back refreshes the
        // fields too.
        if (now.tv_sec != cache->second) {
            cache->stamp = CDateTime(static_cast<long>(now.tv_sec));
            cache->second = now.tv_sec;
        }
        stamp = cache->stamp;
        // 123456789 nanoseconds become 123 milliseconds. They go into the copy, and the cache
        // keeps the fields of the second.
        stamp.SetMillisecond(static_cast<int>(now.tv_nsec / 1000000));
        pStamp = &stamp;
    }

    if (text == nullptr)
        text = L"";
    CStringW prefixed;
    wchar_t stackLine[kStackLineChars];
    // Points at the caller's text or at one of the two locals above, so sinks and the monitor may
    // read it during their call and must copy what they want to keep.
    const wchar_t* outText = text;
    if (m_bThreadPrefix && level >= m_nThreadPrefixMinLevel) {
        // A thread's id does not change: its prefix is formatted once per thread.
        thread_local wchar_t prefix[48] = {0};
        // Zero means that this thread has not built its prefix yet.
        thread_local size_t prefixLength = 0;
        if (prefixLength == 0) {
            Support::swprintf(prefix, 48, L"[%p] ", reinterpret_cast<void*>(CThread::GetCurrentThreadId()));
            prefix[47] = 0;
            prefixLength = Support::wcslen(prefix);
        }
        const size_t textLength = Support::wcslen(text);
        // Strictly less leaves room for the terminator: after a prefix of 20 characters, texts of
        // up to 491 use the stack.
        if (prefixLength + textLength < static_cast<size_t>(kStackLineChars)) {
            std::memcpy(stackLine, prefix, prefixLength * sizeof(wchar_t));
            std::memcpy(stackLine + prefixLength, text, (textLength + 1) * sizeof(wchar_t));
            outText = stackLine;
        } else {
            prefixed = prefix;
            prefixed += text;
            outText = prefixed.GetBuffer();
        }
    }

    // Applies the threshold of the sink's own kind: with local 7 and remote 3, a level 6 line goes
    // to local sinks and is withheld from remote ones. What the sink returns is ignored, so a
    // failed write does not stop the others.
    auto serve = [&](ILogAdaptor* target) {
        const int threshold = target->GetLocalFlag() ? m_nLocalLogLevel.load() : m_nRemoteLogLevel.load();
        if (level > threshold)
            return;
        if (messageFormat != 0)
            target->TraceNewLogs(category, outText, level, pStamp, messageFormat);
        else
            target->Trace(category, outText, level, pStamp);
    };

    // A named sink is served directly, whether listed or not, but is still held to its threshold.
    if (sink != nullptr) {
        serve(sink);
    } else {
        // The list stays locked for the whole round, so once RemoveAdaptor has returned on another
        // thread this loop no longer uses the removed sink.
        CSyncAutoLock listGuard(m_Adaptors.Lock());
        for (unsigned int i = 0; i < m_Adaptors.GetSize(); ++i) {
            ILogAdaptor* target = m_Adaptors[i];
            if (target != nullptr)
                serve(target);
        }
    }

    // Read once into a local, so SetMonitor(nullptr) on another thread cannot clear the pointer
    // between the test and the call. No level is tested here: the monitor also gets lines that no
    // sink took.
    CLoggerMonitor* monitor = m_pMonitor;
    if (monitor != nullptr)
        monitor->OnLogMessage(outText, pStamp);
}

// ---- front ends --------------------------------------------------------------------------

#define ORS_QUICK_RUNNING() \
    if (m_bIsDestructed || !ms_bLoggingIsActive) return
// Trace's lines below every adaptor's level are formatted only for a monitor.
#define ORS_QUICK_TRACE(L) \
    if (!WillWriteTrace(L)) return
// A monitor alone does not let these lines through: if neither threshold admits the level, it does
// not hear them, unlike those of Trace.
#define ORS_QUICK_LEVEL(L) \
    if (m_bIsDestructed || !ms_bLoggingIsActive || !PassesLevel(L)) return
// Adds the PassesSwitch test, which the error, warning, notice and DebugString front ends do not
// make.
#define ORS_QUICK_DEBUG(L) \
    if (m_bIsDestructed || !ms_bLoggingIsActive || !PassesSwitch() || !PassesLevel(L)) return

// A macro, because va_start has to run in the variadic function itself; fmt must name the last
// parameter before the ellipsis. The loop form makes it a single statement.
#define ORS_WIDE(cat, sink, level, stamp, mf, fmt) \
    do {                                           \
        va_list args;                              \
        va_start(args, fmt);                       \
        LogWideV(cat, sink, level, stamp, mf, fmt, args); \
        va_end(args);                              \
    } while (0)

// Takes no message format: LogNarrowV passes 0 on, so these lines reach the sinks through their
// Trace.
#define ORS_NARROW(cat, sink, level, stamp, fmt) \
    do {                                         \
        va_list args;                            \
        va_start(args, fmt);                     \
        LogNarrowV(cat, sink, level, stamp, fmt, args); \
        va_end(args);                            \
    } while (0)

// The caller chooses the level, and PassesSwitch is not consulted. The quick test comes first, so
// a rejected line costs no formatting.
void CLogger::Trace(int category, int level, const wchar_t* format, ...)
{
    ORS_QUICK_TRACE(level);
    ORS_WIDE(category, nullptr, level, true, 0, format);
}

void CLogger::Trace(int category, int level, etMessageFormat messageFormat, const wchar_t* format, ...)
{
    ORS_QUICK_TRACE(level);
    ORS_WIDE(category, nullptr, level, true, messageFormat, format);
}

// The false makes Log hand out a null stamp even while timestamping is enabled.
void CLogger::TraceNoTime(int category, int level, const wchar_t* format, ...)
{
    ORS_QUICK_TRACE(level);
    ORS_WIDE(category, nullptr, level, false, 0, format);
}

void CLogger::Error(int category, const wchar_t* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_ERROR);
    ORS_WIDE(category, nullptr, eLOG_ERROR, true, 0, format);
}

void CLogger::Error(int category, etMessageFormat messageFormat, const wchar_t* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_ERROR);
    ORS_WIDE(category, nullptr, eLOG_ERROR, true, messageFormat, format);
}

void CLogger::Warning(int category, const wchar_t* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_WARNING);
    ORS_WIDE(category, nullptr, eLOG_WARNING, true, 0, format);
}

void CLogger::Warning(int category, etMessageFormat messageFormat, const wchar_t* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_WARNING);
    ORS_WIDE(category, nullptr, eLOG_WARNING, true, messageFormat, format);
}

void CLogger::ErrorNoTime(int category, const wchar_t* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_ERROR);
    ORS_WIDE(category, nullptr, eLOG_ERROR, false, 0, format);
}

void CLogger::Debug(int category, const wchar_t* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_INFO);
    ORS_WIDE(category, nullptr, eLOG_INFO, true, 0, format);
}

void CLogger::Debug(int category, etMessageFormat messageFormat, const wchar_t* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_INFO);
    ORS_WIDE(category, nullptr, eLOG_INFO, true, messageFormat, format);
}

void CLogger::DebugNoTime(int category, const wchar_t* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_INFO);
    ORS_WIDE(category, nullptr, eLOG_INFO, false, 0, format);
}

void CLogger::DebugH(int category, const wchar_t* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_DEBUG);
    ORS_WIDE(category, nullptr, eLOG_DEBUG, true, 0, format);
}

void CLogger::DebugH(int category, etMessageFormat messageFormat, const wchar_t* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_DEBUG);
    ORS_WIDE(category, nullptr, eLOG_DEBUG, true, messageFormat, format);
}

void CLogger::DebugHNoTime(int category, const wchar_t* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_DEBUG);
    ORS_WIDE(category, nullptr, eLOG_DEBUG, false, 0, format);
}

// Without a category argument the line goes out as category 0.
void CLogger::ErrorSB(const char* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_ERROR);
    ORS_NARROW(0, nullptr, eLOG_ERROR, true, format);
}

void CLogger::ErrorSB(int category, const char* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_ERROR);
    ORS_NARROW(category, nullptr, eLOG_ERROR, true, format);
}

void CLogger::NoticeSB(int category, const char* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_NOTICE);
    ORS_NARROW(category, nullptr, eLOG_NOTICE, true, format);
}

void CLogger::NoticeSB(const char* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_NOTICE);
    ORS_NARROW(0, nullptr, eLOG_NOTICE, true, format);
}

void CLogger::DebugSB(const char* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_INFO);
    ORS_NARROW(0, nullptr, eLOG_INFO, true, format);
}

void CLogger::DebugSB(int category, const char* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_INFO);
    ORS_NARROW(category, nullptr, eLOG_INFO, true, format);
}

void CLogger::DebugHSB(const char* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_DEBUG);
    ORS_NARROW(0, nullptr, eLOG_DEBUG, true, format);
}

void CLogger::DebugHSB(int category, const char* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_DEBUG);
    ORS_NARROW(category, nullptr, eLOG_DEBUG, true, format);
}

void CLogger::DebugSBNoTime(int category, const char* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_INFO);
    ORS_NARROW(category, nullptr, eLOG_INFO, false, format);
}

// The text is passed on as it is, so a percent sign in it is not read as a format. Unlike Debug,
// this does not depend on PassesSwitch.
void CLogger::DebugString(int category, const wchar_t* text, ILogAdaptor* sink)
{
    ORS_QUICK_LEVEL(eLOG_INFO);
    Log(category, sink, text, eLOG_INFO, true, 0);
}

// The length is measured here because LogUtf8 relies on the one it is given; null text counts as 0
// and logs an empty line.
void CLogger::DebugStringA(int category, const char* text, ILogAdaptor* sink)
{
    ORS_QUICK_LEVEL(eLOG_INFO);
    LogUtf8(category, sink, text, text != nullptr ? static_cast<int>(strlen(text)) : 0, eLOG_INFO, true);
}

void CLogger::DebugStringANoTime(int category, const char* text, ILogAdaptor* sink)
{
    ORS_QUICK_LEVEL(eLOG_INFO);
    LogUtf8(category, sink, text, text != nullptr ? static_cast<int>(strlen(text)) : 0, eLOG_INFO, false);
}

void CLogger::DebugStringNoTime(int category, const wchar_t* text, ILogAdaptor* sink)
{
    ORS_QUICK_LEVEL(eLOG_INFO);
    Log(category, sink, text, eLOG_INFO, false, 0);
}

// Logs a block of bytes as one line without a stamp. Null bytes or a length of 0 give an empty
// line, or the bare newline when appendNewline is set.
void CLogger::DebugBytes(int category, const unsigned char* bytes, int length, ILogAdaptor* sink,
                         bool appendNewline)
{
    ORS_QUICK_LEVEL(eLOG_INFO);
    CStringA data;
    if (bytes != nullptr && length > 0)
        data.ByteCopy(bytes, length);
    if (appendNewline)
        data += "\n";
    const CStringW wide = UTF8ToUnicode(data.GetBuffer());
    Log(category, sink, wide.GetBuffer(), eLOG_INFO, false, 0);
}

// Leaves out the level test that the form without a sink makes, so while logging runs the line is
// formatted in any case and Log then applies the sink's threshold. A null sink means the listed
// ones.
void CLogger::Trace(int category, ILogAdaptor* sink, int level, const wchar_t* format, ...)
{
    ORS_QUICK_RUNNING();
    ORS_WIDE(category, sink, level, true, 0, format);
}

void CLogger::TraceNoTime(int category, ILogAdaptor* sink, int level, const wchar_t* format, ...)
{
    ORS_QUICK_RUNNING();
    ORS_WIDE(category, sink, level, false, 0, format);
}

// The quick test looks at both general thresholds, not at the sink given, so a line may be
// formatted here and still be dropped in Log when the sink's own threshold is lower.
void CLogger::Error(int category, ILogAdaptor* sink, const wchar_t* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_ERROR);
    ORS_WIDE(category, sink, eLOG_ERROR, true, 0, format);
}

void CLogger::Warning(int category, ILogAdaptor* sink, const wchar_t* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_WARNING);
    ORS_WIDE(category, sink, eLOG_WARNING, true, 0, format);
}

void CLogger::ErrorNoTime(int category, ILogAdaptor* sink, const wchar_t* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_ERROR);
    ORS_WIDE(category, sink, eLOG_ERROR, false, 0, format);
}

void CLogger::Debug(int category, ILogAdaptor* sink, const wchar_t* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_INFO);
    ORS_WIDE(category, sink, eLOG_INFO, true, 0, format);
}

void CLogger::DebugNoTime(int category, ILogAdaptor* sink, const wchar_t* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_INFO);
    ORS_WIDE(category, sink, eLOG_INFO, false, 0, format);
}

void CLogger::DebugH(int category, ILogAdaptor* sink, const wchar_t* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_DEBUG);
    ORS_WIDE(category, sink, eLOG_DEBUG, true, 0, format);
}

void CLogger::DebugHNoTime(int category, ILogAdaptor* sink, const wchar_t* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_DEBUG);
    ORS_WIDE(category, sink, eLOG_DEBUG, false, 0, format);
}

void CLogger::ErrorSB(int category, ILogAdaptor* sink, const char* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_ERROR);
    ORS_NARROW(category, sink, eLOG_ERROR, true, format);
}

void CLogger::NoticeSB(int category, ILogAdaptor* sink, const char* format, ...)
{
    ORS_QUICK_LEVEL(eLOG_NOTICE);
    ORS_NARROW(category, sink, eLOG_NOTICE, true, format);
}

void CLogger::DebugSB(int category, ILogAdaptor* sink, const char* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_INFO);
    ORS_NARROW(category, sink, eLOG_INFO, true, format);
}

void CLogger::DebugHSB(int category, ILogAdaptor* sink, const char* format, ...)
{
    ORS_QUICK_DEBUG(eLOG_DEBUG);
    ORS_NARROW(category, sink, eLOG_DEBUG, true, format);
}

// ---- names -------------------------------------------------------------------------------

CStringW CLogger::LevelEnumToString(int level)
{
    // Checked before the table is indexed; an unknown level gives an empty string.
    if (level < 0 || level >= kLevelCount)
        return CStringW();
    return CStringW(m_LevelStrings[level]);
}

// Category 0 and numbers out of range both give an empty string, for which GetCategories and
// GetStringCategories put NOCATEGORY.
CStringW CLogger::CategoryEnumToString(int category)
{
    if (category < 0 || category >= kCategoryCount)
        return CStringW();
    return CStringW(m_CategoryStrings[category]);
}

// Accepts the beginning of a name in any letter case and returns the first match in table order:
// "net" gives 34 (NETADAP), not 35 (NETMGR). Null, empty and unmatched names give 0.
int CLogger::CategoryStringToEnum(const wchar_t* name)
{
    if (name == nullptr || name[0] == 0)
        return 0;
    CStringW upper(name);
    upper.MakeUpper();
    const int length = upper.GetLength();
    for (int i = 1; i < kCategoryCount; ++i) {
        const wchar_t* entry = m_CategoryStrings[i];
        int k = 0;
        while (k < length && entry[k] != 0 && entry[k] == upper[k])
            ++k;
        // The whole input matched, even if the entry goes on. An input longer than the entry stops
        // at the entry's end with k below length and does not match.
        if (k == length)
            return i;
    }
    return 0;
}

// Cuts the text at commas and at the characters turned into commas below, and returns upper-case
// tokens. "sip; audio" gives SIP and AUDIO, the empty piece between the semicolon and the blank
// being skipped. A hyphen does not separate, so SESSION-VIDEO stays whole.
CArray<CStringW> CLogger::CategoryStringToArray(const CStringW& text)
{
    CArray<CStringW> tokens;
    CStringW current;
    const int length = text.GetLength();
    // Runs one step past the end, where a made-up comma flushes the last token.
    for (int i = 0; i <= length; ++i) {
        wchar_t ch = i < length ? text[i] : L',';
        switch (ch) {
        case L' ': case L'\t': case L';': case L':': case L'|': case L'_': case L'.':
            ch = L',';
            break;
        default:
            break;
        }
        if (ch == L',') {
            if (!current.IsEmpty()) {
                current.MakeUpper();
                tokens.Add(current);
                current.Empty();
            }
        } else {
            current += ch;
        }
    }
    return tokens;
}

// Entry 0, the empty name, is included, so a position in the result equals the category's number.
CArray<CStringW> CLogger::GetAllCategories()
{
    CArray<CStringW> names;
    for (int i = 0; i < kCategoryCount; ++i)
        names.Add(CStringW(m_CategoryStrings[i]));
    return names;
}

} // namespace Utils
