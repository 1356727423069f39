#pragma once
// The mailbox of one bus consumer: a bounded first-in-first-out list of messages that the queue
// owns, and a counting semaphore on which the queue's single reader waits. The semaphore is
// process-private: its wake-ups never leave the process.

#include <atomic>
#include <cstdint>
#include <deque>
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
    // failure, for a destroyed or unregistered queue, or when the count ran ahead of the list.
    Msg::CBaseMessage* GetMessage();
    // Takes the message off the list without freeing it and without touching the count.
    bool DeleteMessage(Msg::CBaseMessage* message);

    int GetId();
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
    // Unregisters the queue and wakes its reader, which leaves GetMessage with null.
    void Close();

private:
    friend class CDeferredWakeScope;
    // Inside an open scope: counts the held-back wake-up and lists it; false when it must be given now.
    bool HoldBackWake();
    void WakeDeferred();

    // A deque, so that taking the oldest message costs the same however long the backlog is.
    std::deque<Msg::CBaseMessage*> m_Pending;
    Utils::CSemaphore m_Semaphore;
    Utils::CSyncLock m_Lock;
    Utils::CArray<int> m_Categories;
    // Written under the lock; atomic so that the fan-out reads them without a lock round trip.
    std::atomic<int32_t> m_nId;
    std::atomic<bool> m_bRegistered;
    Utils::CStringW m_strName;
    // A reader inside GetMessage, and wake-ups held back by posts still under way: the destructor
    // waits for both to let go. Each on a cache line of its own, so that the reader and the
    // posters do not take the line from each other on every message.
    alignas(64) std::atomic<bool> m_bReaderInside;
    alignas(64) std::atomic<int> m_nHeldWakes;
};

// While one is open on a thread, queues that accept a message on that thread give their reader's
// wake-up only when the outermost scope closes, after the poster has released every bus lock, so
// that a woken reader never runs into a lock the poster still holds.
class CDeferredWakeScope {
public:
    CDeferredWakeScope();
    ~CDeferredWakeScope();
    CDeferredWakeScope(const CDeferredWakeScope&) = delete;
    CDeferredWakeScope& operator=(const CDeferredWakeScope&) = delete;

    // Whether a scope is open on the calling thread.
    static bool IsOpen();
    // Holds back the queue's wake-up; the queue counts it as a user until it is given.
    static void Defer(CMessageQueue* queue);
    // Gives the calling thread's held-back wake-ups for that queue now (a queue destroyed
    // inside a post on the same thread).
    static void Flush(CMessageQueue* queue);
};
