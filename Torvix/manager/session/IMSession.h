#pragma once
// Instant-message sessions: the session-mode form that sends each text inside one reserved line,
// and the pager-mode form that sends every text as its own MESSAGE on a line of its own and keeps
// the messages that wait for their final answer. Driven by the session manager on its thread.

#include "core/Array.h"
#include "core/StringW.h"
#include "manager/session/BaseSession.h"

namespace Msg {
class CSignalIMResponseEvent;
}

namespace Control {

class ISessionHelper;
class ISessionObserver;

// One sent message awaiting its final answer; its id is the line it went out on.
class CQueuedIMMessage {
public:
    CQueuedIMMessage() = default;
    CQueuedIMMessage(const Utils::CStringW& text, int messageId) : m_strText(text), m_nMessageId(messageId) {}

    Utils::CStringW m_strText;
    int m_nMessageId = -1;
};

class CIMSession : public CBaseSession {
public:
    explicit CIMSession(ISessionHelper* helper = nullptr);
    CIMSession(ISessionHelper* helper, Utils::CStringW remoteUrl, Utils::CStringW displayName);
    CIMSession(ISessionHelper* helper, Utils::CStringW localUrl, Utils::CStringW remoteUrl, int lineId,
               Utils::CStringW displayName);
    ~CIMSession() override = default;

    int Start() override;
    virtual bool Send(Utils::CStringW text);
    virtual void ReceivedMessage(Utils::CStringW&) {}
    virtual void MessageDeliveryFailed(int) {}
    virtual bool HasTheMessage(int) { return false; }
    virtual void ProcessIMResponse(Msg::CSignalIMResponseEvent*) {}

    // When the session last carried a text, on a process-wide count: the larger, the more recent.
    void MarkActive();
    unsigned long long GetLastActivity() const { return m_nLastActivity; }

private:
    unsigned long long m_nLastActivity = 0;
};

class CIMPagerModeSession : public CIMSession {
public:
    // The return code whose text is "IM message timed out".
    static constexpr int kTimedOutCode = 10000;

    CIMPagerModeSession(ISessionObserver* observer, ISessionHelper* helper);
    CIMPagerModeSession(ISessionObserver* observer, ISessionHelper* helper, Utils::CStringW remoteUrl,
                        Utils::CStringW displayName);
    // A received message's session: the message's line is its line; its id is a fresh one, since the
    // line's number may be the id of a call.
    CIMPagerModeSession(ISessionObserver* observer, ISessionHelper* helper, Utils::CStringW localUrl,
                        Utils::CStringW remoteUrl, int lineId, Utils::CStringW displayName);
    ~CIMPagerModeSession() override = default;

    int Start() override;
    bool IsActive() override { return true; }
    bool End() override;
    bool UpdateLineNumber(int line) override;
    bool Send(Utils::CStringW text) override;
    bool HasTheMessage(int messageId) override;
    void ProcessIMResponse(Msg::CSignalIMResponseEvent* event) override;
    void OnTimeoutIMMessage(int messageId);

    int GetQueuedMessageCount() const { return static_cast<int>(m_MessageQueue.GetSize()); }

private:
    // Removes every queued message with the id; reports each with the code unless it is 0.
    void TakeMessages(int messageId, int failureCode, const wchar_t* trace);

    Utils::CArray<CQueuedIMMessage> m_MessageQueue;
};

} // namespace Control
