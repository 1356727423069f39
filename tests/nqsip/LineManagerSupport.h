// The line library started through its flat interface, with the caller's transport callbacks
// recording what the library sends and the test feeding received bytes.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "NqsipTestSupport.h"
#include "SipTextSupport.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Managers/LineManager.h"

namespace nqsiptest {

struct SentWire {
    std::string text;
    std::string host;
    int port = 0;
    int transport = 0;
    void* connection = nullptr;
};

// What the send callback saw, shared with the library's threads.
class SentLog {
public:
    static SentLog& Get()
    {
        static SentLog log;
        return log;
    }
    void Add(SentWire w)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_sent.push_back(std::move(w));
    }
    std::vector<SentWire> All()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_sent;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_sent.clear();
    }
    // Sent messages whose first line starts with the text.
    std::vector<SentWire> Starting(const std::string& head)
    {
        std::vector<SentWire> out;
        for (auto& w : All())
            if (w.text.compare(0, head.size(), head) == 0)
                out.push_back(w);
        return out;
    }
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<bool> failOpen{false};

private:
    std::mutex m_lock;
    std::vector<SentWire> m_sent;
};

inline int RecordSend(const char* bytes, int length, sLMTranspAddr* to)
{
    SentWire w;
    w.text.assign(bytes, (size_t)length);
    if (to) {
        w.host = to->addr;
        w.port = (int)to->port;
        w.transport = to->transport;
        w.connection = to->connection;
    }
    SentLog::Get().Add(w);
    return length;
}

inline void* RecordOpen(const char*, int, int, int, int)
{
    if (SentLog::Get().failOpen)
        return nullptr;
    return reinterpret_cast<void*>((uintptr_t)(0x5000 + ++SentLog::Get().opens));
}

inline int RecordClose(void*)
{
    ++SentLog::Get().closes;
    return 0;
}

// The first line of a message.
inline std::string StatusLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

constexpr const char* kAliceSet = "sip:alice@127.0.0.1:5070";
constexpr const char* kProxy = "127.0.0.1:5099";

// The library started for client 0 over recording callbacks.
class LibraryTest : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        SentLog::Get().Clear();
        SentLog::Get().failOpen = false;
        m_callbacks.pfnSend = &RecordSend;
        m_callbacks.pfnOpen = &RecordOpen;
        m_callbacks.pfnClose = &RecordClose;
        ASSERT_EQ(LineManagerStart(Text("Orsavel/1"), 3002, Text("127.0.0.1"), 5070, &m_callbacks, 0, 0),
                  NQSIP::kSuccess);
    }
    void TearDown() override
    {
        if (CLineManager::GetMgrInstance() != nullptr)
            LineManagerStop(0);
        ServicesTest::TearDown();
    }

    // A line set for alice whose outbound proxy is the peer the tests send from.
    void AddAlice(bool asDefault = false)
    {
        ASSERT_EQ(InitializeLineSet(Text("127.0.0.1"), Text(kAliceSet), 414, Text("Orsavel/1"), 3002, 0, 0, 5070, 1),
                  NQSIP::kSuccess);
        ASSERT_EQ(SetDefaultProxy(Text(kAliceSet), Text(""), Text(kProxy), 0), NQSIP::kSuccess);
        if (asDefault) {
            ASSERT_EQ(SetDefaultLineSet(Text(kAliceSet), 0), NQSIP::kSuccess);
        }
    }

    // Received bytes from the peer (wire text, "\n" already CR LF).
    uint32_t FeedWire(const std::string& wire, int transport = 414, void* connection = nullptr, int port = 5099)
    {
        sLMTranspAddr from{};
        std::strcpy(from.addr, "127.0.0.1");
        from.port = (uint32_t)port;
        from.transport = transport;
        from.connection = connection;
        std::string copy = wire;
        return InputNetworkBuffer(copy.data(), (int)copy.size(), &from);
    }
    uint32_t Feed(const std::string& text, int transport = 414, void* connection = nullptr)
    {
        return FeedWire(Crlf(text), transport, connection);
    }

    // Waits for a sent message whose first line starts with the text; empty when none came.
    std::string WaitSent(const std::string& head, int limitMs = 3000)
    {
        std::string found;
        WaitFor(
            [&] {
                auto all = SentLog::Get().Starting(head);
                if (all.empty())
                    return false;
                found = all.front().text;
                return true;
            },
            limitMs);
        return found;
    }

    // Waits until the queue thread has dispatched everything received so far.
    void Settle()
    {
        auto* manager = CLineManager::GetMgrInstance();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->WaitUntilReady(1), NQSIP::kSuccess);
        manager->ProcessingComplete();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(manager->WaitUntilReady(1), NQSIP::kSuccess);
        manager->ProcessingComplete();
    }

    static char* Text(const char* text)
    {
        static thread_local std::deque<std::string> keep;
        keep.emplace_back(text);
        if (keep.size() > 64)
            keep.pop_front();
        return keep.back().data();
    }

    // A request from the peer: unique branch and Call-ID, extra headers appended.
    static std::string Request(const std::string& method, const std::string& uri, const std::string& extra,
                               const std::string& via = "SIP/2.0/UDP 127.0.0.1:5099",
                               const std::string& cseqMethod = "", const std::string& body = "")
    {
        static std::atomic<int> n{0};
        const int id = ++n;
        std::string text = method + " " + uri + " SIP/2.0\n";
        text += "Via: " + via + ";branch=z9hG4bKtest" + std::to_string(id) + "\n";
        text += "From: <sip:bob@127.0.0.1:5099>;tag=f" + std::to_string(id) + "\n";
        if (extra.find("To:") == std::string::npos)
            text += "To: <" + uri + ">\n";
        text += "Call-ID: call" + std::to_string(id) + "@127.0.0.1\n";
        text += "CSeq: 1 " + (cseqMethod.empty() ? method : cseqMethod) + "\n";
        text += extra;
        if (extra.find("Content-Length") == std::string::npos)
            text += "Content-Length: " + std::to_string(body.size()) + "\n";
        text += "\n" + body;
        return text;
    }

    sLMNetworkInterface m_callbacks;
};

} // namespace nqsiptest
