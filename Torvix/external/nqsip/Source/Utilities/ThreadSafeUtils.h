#pragma once
// Locked containers of the line library: a list whose changes and iterations hold a lock, a
// locked FIFO, and a blocking queue on which one consumer thread sleeps until work arrives.

#include "core/SyncEvent.h"
#include "core/SyncLock.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"

namespace NQSIP {

// A list whose changes hold its lock and whose iterations hold it from Begin to End; the lock
// is recursive, so the iterating thread may change the list while it iterates.
class CMutexList : public CLinkedList {
public:
    CMutexList() = default;
    ~CMutexList() override;

    int Insert(void* element, int position) override;
    void* Delete(int position) override;
    int Delete(void* element) override;
    void* BeginIteration() override;
    CLinkedList& EndIteration() override;
    using CLinkedList::Delete;

private:
    Utils::CSyncLock m_lock;
};

class CMutexFifo : public CFifo {
public:
    CMutexFifo(int capacity, int fixedSize) : CFifo(capacity, fixedSize) {}
    CMutexFifo() = default;

    CFifo& ClearFifo() override;
    int AddTail(void* entry) override;
    void* RemoveHead() override;
    void* GetHead() override;
    void* GetAt(int index) override;
    int GetFullness() override;

private:
    Utils::CSyncLock m_lock;
};

class CBlockingQueue {
public:
    // One sleeping consumer; the consumer owns it.
    struct CQueueWaitEvent {
        CQueueWaitEvent() : m_event(true) {}
        Utils::CSyncEvent m_event;
        int32_t m_result = 0;
    };

    static constexpr int kDefaultCapacity = 128;

    // A fixed FIFO of 128 entries: the 129th add is refused.
    CBlockingQueue();
    // A growable FIFO starting at that size and growing by it (0 or less: 128).
    explicit CBlockingQueue(int size);
    CBlockingQueue(const CBlockingQueue&) = delete;
    CBlockingQueue& operator=(const CBlockingQueue&) = delete;
    ~CBlockingQueue();

    // 0 or less: closed; 1: adds only; 2: gets only; 3 or more: both.
    CBlockingQueue& Enable(int mode);
    // 0, or -1 when refused (adds disabled or the fixed FIFO is full); the entry stays with the caller.
    int AddEntry(void* entry);
    // The oldest entry or null; a nonzero argument sleeps until one arrives or Unblock().
    void* GetEntry(int wait);
    void Unblock();
    int GetNumEntries();
    // Consumers sleeping in GetEntry at this moment.
    int GetNumWaiters();

private:
    void ReleaseWaiters();

    CFifo* m_pFifo;
    Utils::CSyncLock* m_pLock;
    CLinkedList m_waiters;
    char m_addEnabled = '1';
    char m_getEnabled = '1';
};

} // namespace NQSIP
