#pragma once
// A log sink that keeps every message, and a scope that runs the logger with it at full verbosity
// and puts the logger back to its idle state afterwards.

#include <mutex>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "core/Logger.h"

namespace TestSupport {

struct CapturedLine {
    int category;
    int level;
    std::wstring text;
    bool stamped;
    int messageFormat;
};

class CaptureSink : public Utils::ILogAdaptor {
public:
    bool Trace(int category, const wchar_t* text, int level, const Utils::CDateTime* stamp) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back({category, level, text, stamp != nullptr, 0});
        return true;
    }
    bool TraceNewLogs(int category, const wchar_t* text, int level, const Utils::CDateTime* stamp,
                      int messageFormat) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back({category, level, text, stamp != nullptr, messageFormat});
        return true;
    }
    bool Start() override { return m_startResult; }
    bool End() override { return true; }

    std::vector<CapturedLine> Lines()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.clear();
    }
    bool Contains(const std::wstring& part)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const auto& line : m_lines)
            if (line.text.find(part) != std::wstring::npos)
                return true;
        return false;
    }
    int Count(const std::wstring& part)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        int n = 0;
        for (const auto& line : m_lines)
            if (line.text.find(part) != std::wstring::npos)
                ++n;
        return n;
    }

    bool m_startResult = true;

private:
    std::mutex m_mutex;
    std::vector<CapturedLine> m_lines;
};

// Runs the logger with the sink as its one local sink, every category and level, debug on.
class LoggerScope {
public:
    explicit LoggerScope(Utils::ILogAdaptor& sink, int level = 7)
    {
        Utils::CLogger& log = Utils::CLogger::Instance();
        log.End();
        log.SetLocalLogLevel(level);
        log.SetDebugLogEnabled(true);
        log.AddAllCategories();
        log.AddAdaptor(&sink, true);
        log.Start();
    }
    ~LoggerScope()
    {
        Utils::CLogger& log = Utils::CLogger::Instance();
        log.End();
        log.SetDebugLogEnabled(false);
        log.SetSysLogEnabled(false);
        log.EnableTimestamping(false);
        log.SetMonitor(nullptr);
        log.SetLocalLogLevel(0);
        log.SetRemoteLogLevel(0);
    }
    LoggerScope(const LoggerScope&) = delete;
    LoggerScope& operator=(const LoggerScope&) = delete;
};

// Every line logged while it lives, at level 7 for every category; a logger already running (the
// whole program at a level of its own) keeps its sinks and settings.
class CapturedLog {
public:
    CapturedLog()
    {
        Utils::CLogger& log = Utils::CLogger::Instance();
        m_started = !Utils::CLogger::IsLoggingActive();
        if (m_started) {
            log.SetLocalLogLevel(7);
            log.SetDebugLogEnabled(true);
            log.AddAllCategories();
        }
        log.AddAdaptor(&sink, true);
        if (m_started)
            log.Start();
    }
    ~CapturedLog()
    {
        Utils::CLogger& log = Utils::CLogger::Instance();
        log.RemoveAdaptor(&sink);
        if (m_started) {
            log.End();
            log.SetDebugLogEnabled(false);
            log.SetLocalLogLevel(0);
        }
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    CaptureSink sink;

private:
    bool m_started = false;
};

} // namespace TestSupport
