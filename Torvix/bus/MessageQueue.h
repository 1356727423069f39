#pragma once
// The mailbox of one bus consumer: a bounded first-in-first-out list of messages that the queue
// owns, counted under the queue lock, and a process-private semaphore on which the queue's single
// reader sleeps when nothing is counted.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/Array.h"
#include "core/Semaphore.h"
#include "core/StringW.h"
#include "core/SyncLock.h"

namespace Msg {
class CBaseMessage;
}

class CMessageQueue {
public:
    // Which broadcasts of its categories the queue's reader handles, by category and type id.
    using BroadcastFilter = bool (*)(int category, int type);

    // A queue holding this many refuses the next message.
    static constexpr int kMaxPendingMessages = 50000;
    // From this many pending on, every accepted message is logged as a warning.
    static constexpr int kWarnPendingMessages = 10000;

    CMessageQueue();
    explicit CMessageQueue(const Utils::CArray<int>& categories);
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;
    // Frees every message still pending, wakes a reader still waiting in GetMessage and waits
    // until it has left before the queue's memory goes.
    virtual ~CMessageQueue();

    // Takes ownership of the message whatever the result; a refused message is freed here.
    // A derived queue may hand every message on at once instead of storing it.
    virtual bool AddMessage(Msg::CBaseMessage* message);

    // Waits for a counted message and hands over the oldest one (the caller owns it); null on
    // failure, at once for a destroyed or unregistered queue, and when the count ran ahead of
    // the list.
    Msg::CBaseMessage* GetMessage();
    // Takes the message off the list without freeing it and without touching the count.
    bool DeleteMessage(Msg::CBaseMessage* message);

    int GetId() { return m_nId.load(std::memory_order_acquire); }
    void SetId(int id);
    Utils::CArray<int> GetMessageCategories();
    void SetMessageCategories(Utils::CArray<int>& categories);
    void SetQInit();
    void ResetQInit();
    bool IsQInit();
    Utils::CStringW GetName();
    void SetName(const Utils::CStringW& name);
    // Number of messages waiting.
    int GetPendingCount();
    // Broadcasts the filter refuses are not queued; without one (the default) every broadcast of
    // the queue's categories is. Messages sent to the queue by its id always are.
    void SetBroadcastFilter(BroadcastFilter filter) { m_pBroadcastFilter.store(filter, std::memory_order_release); }
    bool TakesBroadcast(int category, int type) const
    {
        const BroadcastFilter filter = m_pBroadcastFilter.load(std::memory_order_acquire);
        return filter == nullptr || filter(category, type);
    }
    // Unregisters the queue and wakes its reader, which leaves GetMessage with null.
    void Close();

private:
    friend class CDeferredWakeScope;
    // Inside an open scope: counts the held-back wake-up and lists it; false when it must be given now.
    bool HoldBackWake();
    void WakeDeferred();
    // Under the lock: hands the reader its wake-up if it sleeps or is about to; true when the
    // caller must give it once the lock is released.
    bool TakeWaitingReaderLocked();
    // Under the lock: messages the reader has taken and not yet handed out.
    int TakenLeftLocked();
    int PendingLocked();

    // Written by posters under the lock. A message waits here until the reader takes the whole
    // list in one go, so that posters and the reader meet on the lock once per batch instead of
    // once per message.
    Utils::CSyncLock m_Lock;
    std::vector<Msg::CBaseMessage*> m_Pending;
    // Counted wake-ups without a message (after DeleteMessage and Close): the reader gets null
    // for each once no message is left.
    int m_nExtraCount;
    // The reader found nothing and waits, or is about to, on the semaphore.
    bool m_bReaderWaiting;
    // Size of the reader's last batch: an upper bound of what it still holds, so that a poster
    // reads the reader's position only when the queue may be near its limits.
    int m_nTakenAtRefill;
    Utils::CStringW m_strName;
    Utils::CArray<int> m_Categories;

    // Read on every message by posters and the reader, written rarely.
    alignas(64) std::atomic<int32_t> m_nId;
    std::atomic<bool> m_bRegistered;
    std::atomic<BroadcastFilter> m_pBroadcastFilter{nullptr};

    // The reader's batch. Only the reader replaces it, under the lock; the reader takes each
    // slot by exchanging it with null, and DeleteMessage (under the lock) may null a slot the
    // reader has not reached yet.
    alignas(64) std::vector<Msg::CBaseMessage*> m_Taken;
    std::atomic<size_t> m_nTakenNext;
    // Slots at or after m_nTakenNext nulled by DeleteMessage.
    std::atomic<int> m_nTakenDeleted;
    // A reader inside GetMessage: the destructor waits for it to leave.
    std::atomic<bool> m_bReaderInside;

    // Wakes the reader when it sleeps; posted only when the reader said it waits.
    Utils::CSemaphore m_Semaphore;
    // Wake-ups held back by posts still under way: the destructor waits for them too.
    alignas(64) std::atomic<int> m_nHeldWakes;
};

// While one is open on a thread, queues that accept a message on that thread give their reader's
// wake-up only when the outermost scope closes, after the poster has released every bus lock, so
// that a woken reader never runs into a lock the poster still holds.
class CDeferredWakeScope {
public:
    // Opened and closed on every post: the counter lives in plain thread-local data, and only a
    // scope that holds wake-ups back leaves the inline path.
    CDeferredWakeScope() { ++t_State.depth; }
    ~CDeferredWakeScope()
    {
        if (--t_State.depth == 0 && t_State.count > 0)
            WakeHeld();
    }
    CDeferredWakeScope(const CDeferredWakeScope&) = delete;
    CDeferredWakeScope& operator=(const CDeferredWakeScope&) = delete;

    // Whether a scope is open on the calling thread.
    static bool IsOpen() { return t_State.depth > 0; }
    // Holds back the queue's wake-up; the queue counts it as a user until it is given. False
    // when the scope holds as many as it can: the wake-up is then given at once.
    static bool Defer(CMessageQueue* queue);
    // Gives the calling thread's held-back wake-ups for that queue now (a queue destroyed
    // inside a post on the same thread).
    static void Flush(CMessageQueue* queue);

private:
    static constexpr int kMaxHeld = 64;
    struct State {
        int depth;
        int count;
        CMessageQueue* queues[kMaxHeld];
    };
    static void WakeHeld();

    static inline thread_local State t_State{};
};
