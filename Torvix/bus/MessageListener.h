#pragma once
// The worker thread of a bus consumer: registers its own queue for the consumer's categories and
// hands every message from it, in order, to the observer's OnMessageReceived on this thread.
// No bus lock is held while the observer runs, so it may post, register queues and set timers.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/Array.h"
#include "core/StringW.h"
#include "core/Thread.h"
#include "bus/MessageQueue.h"

class IMessageListenerObserver;

namespace Msg {
class CBaseMessage;
class CBaseRequest;
class CBaseResponse;
} // namespace Msg

class CMessageListener : public Utils::CThread {
public:
    static constexpr int kEndTimeoutMs = 5000;

    CMessageListener();
    // Ends the thread first.
    ~CMessageListener() override;

    using Utils::CThread::End;

    virtual void SetObserver(IMessageListenerObserver* observer);
    virtual void SetMessageCategories(const Utils::CArray<int>& categories);
    virtual void SetName(const Utils::CStringW& name);
    // The filter of the queue that Run registers: broadcasts it refuses never reach the observer.
    void SetBroadcastFilter(CMessageQueue::BroadcastFilter filter) { m_BroadcastFilter = filter; }
    // Registers the queue and starts the thread; 0, or -1 without categories, observer or queue.
    virtual int Run();
    // Posts the shutdown event to the own queue and waits up to 5 s: 0 ended, 2 timed out,
    // 1 the wait failed. Called on the listener's own thread (by its observer) it only asks the
    // thread to end after the current message, logs, and returns 1 at once.
    virtual int End();

    int GetQueueId() const { return m_nQueueId.load(); }
    // Stamps the own queue id and a request id where they are 0, then broadcasts.
    bool SendRequest(Msg::CBaseRequest* request);
    // Routes the response back to the requester's queue.
    bool SendResponse(Msg::CBaseRequest* request, Msg::CBaseResponse* response);
    // Broadcasts the message unchanged.
    bool SendEvent(Msg::CBaseMessage* message);

    // The routine's result: 0 after an ordered end, -1 when the queue failed.
    int GetExitCode() const { return m_nExitCode.load(); }

private:
    static void* ThreadRoutine(void* listener);
    int Routine();

    std::atomic<bool> m_bStopRequest;
    IMessageListenerObserver* m_pObserver;
    Utils::CArray<int> m_Categories;
    CMessageQueue::BroadcastFilter m_BroadcastFilter = nullptr;
    Utils::CStringW m_strListenerName;
    std::atomic<int32_t> m_nQueueId;
    std::atomic<CMessageQueue*> m_pQueue;
    // Set by Run, taken over by the thread when it starts.
    std::shared_ptr<CMessageQueue> m_pReadQueue;
    // Whether the routine of the thread Run started has begun: only then does it remove the queue.
    std::atomic<bool> m_bRoutineEntered{false};
    std::atomic<int> m_nExitCode;
};
