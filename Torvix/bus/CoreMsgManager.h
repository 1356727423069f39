#pragma once
// The bus as the rest of the core sees it: the one message manager, the timer thread and the
// request-id counter, reached through CCoreMsgManager::Instance().

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/StringW.h"
#include "core/SyncLock.h"
#include "core/Thread.h"
#include "bus/MessageManager.h"

namespace Msg {
class CTimerEvent;
}

// The timer thread: counts the armed timers down in 100 ms ticks and posts a clone of each due
// timer message to its owner's queue, so that expiries arrive on the owner's listener thread.
class CTimerManager : public Utils::CThread {
public:
    static constexpr int kTickMs = 100;
    static constexpr int kPriority = 90;
    static constexpr int kStackSize = 20000;
    static constexpr int kEndTimeoutMs = 5000;

    CTimerManager();
    explicit CTimerManager(CMessageManager* manager);
    // Ends the thread first.
    ~CTimerManager() override;

    using Utils::CThread::End;

    virtual void SetName(const Utils::CStringW& name);
    virtual void SetManager(CMessageManager* manager);
    // Arms the timer at the front of the list; false for null or an event without a timer message.
    virtual bool PutMessage(Msg::CTimerEvent* event);
    // Disarms this very event; false (logged) when it is not armed.
    virtual bool CancelMessage(Msg::CTimerEvent* event);
    virtual bool MessageExists(Msg::CTimerEvent* event);
    // Starts the thread; -1 without a manager.
    virtual int Run();
    // Disarms every timer and refuses new ones (PutMessage false) until Reopen; a tick under way
    // finishes first.
    void Close();
    void Reopen();
    // Raises the stop request and waits up to 5 s for the thread.
    virtual int End();

    // One tick of the thread: lowers every armed timer by 100 ms and posts the due ones, under
    // the timer lock. Public so that time can be stepped without the thread.
    void Tick();
    int GetTimerCount();

private:
    static void* ThreadRoutine(void* timerManager);
    int Routine();

    std::atomic<bool> m_bStopRequest;
    // With no timer armed the thread waits here for one (or the stop) instead of ticking idle.
    std::mutex m_WakeLock;
    std::condition_variable m_Wake;
    Utils::CStringW m_strTimerName;
    // Most recently armed first; the events belong to their timer messages.
    std::deque<Msg::CTimerEvent*> m_Timers;
    Utils::CSyncLock m_TimerLock;
    bool m_bClosed;
    std::atomic<CMessageManager*> m_pManager;
};

// The one bus object is built once and its memory is never given back: a thread that took the
// pointer before Destroy may still call it, and finds a closed bus that refuses (logged) instead
// of freed memory.
class CCoreMsgManager : public CMessageManager {
public:
    // The instance; the first call builds it and starts the timer thread. After Destroy the next
    // call opens the bus again, with a new timer thread, fresh bins and request ids from 1.
    static CCoreMsgManager* Instance();
    // The instance if one is open, without building one.
    static CCoreMsgManager* InstanceIfExists();
    // For the bus's own posting paths (listeners, timer service): the open bus, or after Destroy
    // the closed one, which refuses every post and timer; builds the bus only the first time.
    static CCoreMsgManager* Current();
    // The bus object if it was ever built, open or closed; never builds one.
    static CCoreMsgManager* Built();
    // Ends the timer thread and closes the instance: every queue still registered is removed
    // (its reader woken), every timer disarmed; posts and timer calls fail until Instance.
    static void Destroy();
    // Nothing to wait for: the managers end their own listeners.
    static void WaitListenerThreadsExit();

    // 1, 2, 3 ... across all threads.
    int GetNextRequestId();
    bool PutTimerEvent(Msg::CTimerEvent* event);
    bool CancelTimerEvent(Msg::CTimerEvent* event);
    bool IsTimerEventPending(Msg::CTimerEvent* event);

private:
    CCoreMsgManager();
    ~CCoreMsgManager();

    static std::atomic<CCoreMsgManager*> m_pSelf;
    static Utils::CSyncLock m_Lock;
    // The one object ever built, open or closed.
    static std::atomic<CCoreMsgManager*> m_pBuilt;

    CTimerManager m_TimerManager;
    std::atomic<int32_t> m_nNextRequestId;
    std::atomic<bool> m_bDestroyed;
};
