// Every log line of the process at level 7 in every category, kept whole (narrowed) for a test to
// search, as the whole-run suites do for secrets.
#pragma once

#include <mutex>
#include <string>

#include "core/Logger.h"
#include "core/TextConversion.h"

namespace TestSupport {

// Added once and never freed: the core's threads may log until the process ends.
class CLogKeeper : public Utils::ILogAdaptor {
public:
    static CLogKeeper& Get()
    {
        static CLogKeeper* keeper = [] {
            auto* made = new CLogKeeper();
            Made() = made;
            Attach(made);
            return made;
        }();
        return *keeper;
    }
    // Attaches the keeper again when it was made: a stop of the core ends the logger, which lets go
    // of every sink.
    static void Reattach()
    {
        if (Made() != nullptr)
            Attach(Made());
    }
    bool Trace(int, const wchar_t* text, int, const Utils::CDateTime*) override { return Keep(text); }
    bool TraceNewLogs(int, const wchar_t* text, int, const Utils::CDateTime*, int) override { return Keep(text); }
    bool Start() override { return true; }
    bool End() override { return true; }

    std::string Text()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text.clear();
    }

private:
    static CLogKeeper*& Made()
    {
        static CLogKeeper* made = nullptr;
        return made;
    }
    static void Attach(CLogKeeper* keeper)
    {
        Utils::CLogger& log = Utils::CLogger::Instance();
        log.AddAdaptor(keeper, true);
        log.SetLocalLogLevel(7);
        log.SetDebugLogEnabled(true);
        log.AddAllCategories();
        log.Start();
    }
    bool Keep(const wchar_t* text)
    {
        if (text == nullptr)
            return true;
        const Utils::CStringA bytes = Utils::UnicodeToUTF8(text);
        std::lock_guard<std::mutex> guard(m_lock);
        if (bytes.GetBuffer() != nullptr)
            m_text += bytes.GetBuffer();
        m_text += '\n';
        return true;
    }
    std::mutex m_lock;
    std::string m_text;
};

} // namespace TestSupport
