#pragma once
// Fixtures shared by the bus tests: a log sink that keeps every line, a message that counts its
// live copies (to see that refused and dropped clones are freed), and an observer that collects.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "message/BaseMessages.h"

namespace BusTest {

struct LogLine {
    int category;
    int level;
    std::wstring text;
};

class CLogCapture : public Utils::ILogAdaptor {
public:
    bool Trace(int category, const wchar_t* text, int level, const Utils::CDateTime*) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Lines.push_back({category, level, text != nullptr ? text : L""});
        return true;
    }
    bool Start() override { return true; }
    bool End() override { return true; }

    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Lines.clear();
    }
    // Lines of the bus category containing the fragment, at the level when one is given.
    int Count(const std::wstring& fragment, int level = -1)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        int n = 0;
        for (const LogLine& line : m_Lines) {
            if (line.category == 30 && line.text.find(fragment) != std::wstring::npos &&
                (level < 0 || line.level == level))
                ++n;
        }
        return n;
    }

private:
    std::mutex m_Mutex;
    std::vector<LogLine> m_Lines;
};

// The logger running at the most detailed level with the capture as its one sink.
inline CLogCapture& Log()
{
    static CLogCapture* capture = [] {
        CLogCapture* sink = new CLogCapture();
        Utils::CLogger& logger = Utils::CLogger::Instance();
        logger.AddAdaptor(sink, true);
        logger.SetLocalLogLevel(7);
        logger.SetDebugLogEnabled(true);
        logger.AddAllCategories();
        logger.Start();
        return sink;
    }();
    return *capture;
}

// Keeps filling a queue from drowning in its own warnings; restores the detailed level.
class CQuietLog {
public:
    CQuietLog() { Utils::CLogger::Instance().SetLocalLogLevel(3); }
    ~CQuietLog() { Utils::CLogger::Instance().SetLocalLogLevel(7); }
};

class CCountedMessage : public Msg::CBaseMessage {
public:
    static std::atomic<int>& Live()
    {
        static std::atomic<int> live{0};
        return live;
    }
    explicit CCountedMessage(int sequence = 0, Msg::etMessageCategory category = Msg::ctMEDIA)
        : seq(sequence)
    {
        messageCategory = category;
        messageType = 500;
        messageName = L"Counted";
        ++Live();
    }
    CCountedMessage(const CCountedMessage& other) : Msg::CBaseMessage(other), seq(other.seq) { ++Live(); }
    ~CCountedMessage() override { --Live(); }
    CCountedMessage* Clone() const override { return new CCountedMessage(*this); }

    int seq;
};

// Keeps a clone of everything it receives and lets a test wait for a number of messages.
class CCollector : public IMessageListenerObserver {
public:
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        if (onMessage)
            onMessage(message);
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Received.emplace_back(message->Clone());
        m_Cond.notify_all();
    }
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, timeout, [&] { return m_Received.size() >= count; });
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Received.size();
    }
    std::vector<std::unique_ptr<Msg::CBaseMessage>> Take()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return std::move(m_Received);
    }

    std::function<void(Msg::CBaseMessage*)> onMessage;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<std::unique_ptr<Msg::CBaseMessage>> m_Received;
};

inline Utils::CArray<int> Categories(std::initializer_list<int> values)
{
    Utils::CArray<int> out;
    for (int v : values)
        out.Add(v);
    return out;
}

} // namespace BusTest
