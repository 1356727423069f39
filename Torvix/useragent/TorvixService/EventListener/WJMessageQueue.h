#pragma once
// The bridge's bus queue and its hand-off to the main thread. The queue stores nothing: every
// clone the bus adds is wrapped and posted to the main thread at once, on the posting thread and
// without a lock of the bridge. The posted task owns the wrapper, and the wrapper the clone, so a
// clone is freed after its handler returns, or with the task when the loop drops it unrun.
//
// There is no bound of its own: the bus's queue limit does not apply, and a busy main thread
// accumulates hand-offs.

#include <atomic>
#include <memory>

#include "bus/MessageListener.h"
#include "bus/MessageQueue.h"
#include "message/BaseMessages.h"
#include "useragent/MainThread.h"

class WJMessageWrapper {
public:
    // Takes ownership of the message.
    explicit WJMessageWrapper(Msg::CBaseMessage* message) : m_pMessage(message) {}
    Msg::CBaseMessage* message() const { return m_pMessage.get(); }

private:
    std::unique_ptr<Msg::CBaseMessage> m_pMessage;
};

// Shared by the queue and every hand-off in flight. Detached by the listener when it ends, so a
// hand-off that runs later reaches no observer.
class WJMessageReceiver {
public:
    explicit WJMessageReceiver(IMessageListenerObserver* observer) : m_pObserver(observer) {}

    // Main thread.
    void processWrappedMessage(WJMessageWrapper& wrapper);
    void detach() { m_pObserver.store(nullptr); }
    IMessageListenerObserver* observer() const { return m_pObserver.load(); }

private:
    std::atomic<IMessageListenerObserver*> m_pObserver;
};

class WJMessageQueue : public CMessageQueue {
public:
    WJMessageQueue(IMessageListenerObserver* observer, IMainThread& mainThread);
    ~WJMessageQueue() override;

    // Any posting thread: false (logged) for null; otherwise handed to the main thread, true.
    bool AddMessage(Msg::CBaseMessage* message) override;

    const std::shared_ptr<WJMessageReceiver>& receiver() const { return m_pReceiver; }

private:
    IMainThread& m_MainThread;
    const std::shared_ptr<WJMessageReceiver> m_pReceiver;
};
