#include "external/nqsip/Source/Utilities/ThreadSafeUtils.h"

#include <optional>

namespace NQSIP {

// ---------------------------------------------------------------- CMutexList

CMutexList::~CMutexList()
{
    Utils::CSyncAutoLock guard(m_lock);
    Clear();
}

int CMutexList::Insert(void* element, int position)
{
    Utils::CSyncAutoLock guard(m_lock);
    return CLinkedList::Insert(element, position);
}

void* CMutexList::Delete(int position)
{
    Utils::CSyncAutoLock guard(m_lock);
    return CLinkedList::Delete(position);
}

int CMutexList::Delete(void* element)
{
    Utils::CSyncAutoLock guard(m_lock);
    return CLinkedList::Delete(element);
}

void* CMutexList::BeginIteration()
{
    m_lock.Lock();
    return CLinkedList::BeginIteration();
}

CLinkedList& CMutexList::EndIteration()
{
    CLinkedList::EndIteration();
    m_lock.Unlock();
    return *this;
}

// ---------------------------------------------------------------- CMutexFifo

CFifo& CMutexFifo::ClearFifo()
{
    Utils::CSyncAutoLock guard(m_lock);
    return CFifo::ClearFifo();
}

int CMutexFifo::AddTail(void* entry)
{
    Utils::CSyncAutoLock guard(m_lock);
    return CFifo::AddTail(entry);
}

void* CMutexFifo::RemoveHead()
{
    Utils::CSyncAutoLock guard(m_lock);
    return CFifo::RemoveHead();
}

void* CMutexFifo::GetHead()
{
    Utils::CSyncAutoLock guard(m_lock);
    return CFifo::GetHead();
}

void* CMutexFifo::GetAt(int index)
{
    Utils::CSyncAutoLock guard(m_lock);
    return CFifo::GetAt(index);
}

int CMutexFifo::GetFullness()
{
    Utils::CSyncAutoLock guard(m_lock);
    return CFifo::GetFullness();
}

// ---------------------------------------------------------------- CBlockingQueue

CBlockingQueue::CBlockingQueue() : m_pFifo(new CFifo(kDefaultCapacity, 1)), m_pLock(new Utils::CSyncLock) {}

CBlockingQueue::CBlockingQueue(int size)
    : m_pFifo(new CFifo(size <= 0 ? kDefaultCapacity : size, 0)), m_pLock(new Utils::CSyncLock)
{
}

CBlockingQueue::~CBlockingQueue()
{
    ReleaseWaiters();
    delete m_pFifo;
    delete m_pLock;
}

CBlockingQueue& CBlockingQueue::Enable(int mode)
{
    Utils::CSyncAutoLock guard(*m_pLock);
    m_addEnabled = (mode == 1 || mode >= 3) ? '1' : '0';
    m_getEnabled = mode >= 2 ? '1' : '0';
    return *this;
}

int CBlockingQueue::AddEntry(void* entry)
{
    Utils::CSyncAutoLock guard(*m_pLock);
    if (m_addEnabled != '1' || m_pFifo->AddTail(entry) == -1)
        return -1;
    auto* waiter = static_cast<CQueueWaitEvent*>(m_waiters.Delete(0));
    if (waiter != nullptr) {
        waiter->m_result = 0;
        waiter->m_event.Set();
    }
    return 0;
}

void* CBlockingQueue::GetEntry(int wait)
{
    for (;;) {
        // Made only when the consumer must sleep.
        std::optional<CQueueWaitEvent> waiter;
        {
            Utils::CSyncAutoLock guard(*m_pLock);
            if (m_getEnabled != '1')
                return nullptr;
            // A consumer that arrives while others sleep does not overtake them.
            if (m_pFifo->GetFullness() > 0 && m_waiters.GetListLength() == 0)
                return m_pFifo->RemoveHead();
            if (wait == 0)
                return nullptr;
            waiter.emplace();
            m_waiters.Insert(&*waiter, -1);
        }
        waiter->m_event.Wait(0);
        // The waker wrote the result under the queue's lock before setting the event.
        if (waiter->m_result == -1)
            return nullptr;
    }
}

void CBlockingQueue::ReleaseWaiters()
{
    Utils::CSyncAutoLock guard(*m_pLock);
    while (auto* waiter = static_cast<CQueueWaitEvent*>(m_waiters.Delete(0))) {
        waiter->m_result = -1;
        waiter->m_event.Set();
    }
}

void CBlockingQueue::Unblock() { ReleaseWaiters(); }

int CBlockingQueue::GetNumEntries()
{
    Utils::CSyncAutoLock guard(*m_pLock);
    return m_pFifo->GetFullness();
}

int CBlockingQueue::GetNumWaiters()
{
    Utils::CSyncAutoLock guard(*m_pLock);
    return m_waiters.GetListLength();
}

} // namespace NQSIP
