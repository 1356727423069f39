#include "bus/MessageQueue.h"

#include <algorithm>

#include "core/Logger.h"
#include "core/Platform.h"
#include "bus/BusLog.h"
#include "message/BaseMessages.h"

void CDeferredWakeScope::WakeHeld()
{
    // Giving a wake-up runs nothing else on this thread, so the list cannot grow meanwhile.
    for (int i = 0; i < t_State.count; ++i)
        t_State.queues[i]->WakeDeferred();
    t_State.count = 0;
}

bool CDeferredWakeScope::Defer(CMessageQueue* queue)
{
    // A post to more queues than this wakes the rest at once.
    if (t_State.count == kMaxHeld)
        return false;
    t_State.queues[t_State.count++] = queue;
    return true;
}

void CDeferredWakeScope::Flush(CMessageQueue* queue)
{
    int kept = 0;
    for (int i = 0; i < t_State.count; ++i) {
        if (t_State.queues[i] == queue)
            queue->WakeDeferred();
        else
            t_State.queues[kept++] = t_State.queues[i];
    }
    t_State.count = kept;
}

// ---------------------------------------------------------------------------------------------

CMessageQueue::CMessageQueue()
    : m_nExtraCount(0), m_bReaderWaiting(false), m_nTakenAtRefill(0), m_nId(-1), m_bRegistered(false),
      m_nTakenNext(0), m_nTakenDeleted(0), m_bReaderInside(false), m_Semaphore(Utils::CSemaphore::eProcessPrivate),
      m_nHeldWakes(0)
{
}

CMessageQueue::CMessageQueue(const Utils::CArray<int>& categories) : CMessageQueue()
{
    m_Categories = categories;
}

CMessageQueue::~CMessageQueue()
{
    {
        Utils::CSyncAutoLock lock(m_Lock);
        m_nId = -1;
        m_bRegistered = false;
        for (Msg::CBaseMessage* message : m_Pending)
            delete message;
        m_Pending.clear();
        ++m_nExtraCount;
        // Wakes a reader that might still wait; it finds the id cleared and gets null.
        if (TakeWaitingReaderLocked())
            m_Semaphore.Increment();
    }
    // A wake-up this very thread still holds back would otherwise be waited for forever.
    CDeferredWakeScope::Flush(this);
    // The reader and the posters' held-back wake-ups still touch the queue: never free it under
    // them. Each of them leaves without waiting for anything.
    for (int waited = 0; m_bReaderInside.load() || m_nHeldWakes.load(std::memory_order_acquire) > 0; ++waited) {
        if (waited == 5000)
            Utils::CLogger::Instance().Error(Bus::kLogCategory,
                                             L"~CMessageQueue: Waiting for the reader of queue \"%ls\" to leave.\n",
                                             Bus::LogText(m_strName));
        CPlatform::DelayThread(1);
    }
    // The reader's batch is its own until it has left.
    for (size_t i = m_nTakenNext.load(); i < m_Taken.size(); ++i)
        delete std::atomic_ref<Msg::CBaseMessage*>(m_Taken[i]).exchange(nullptr);
}

bool CMessageQueue::HoldBackWake()
{
    if (!CDeferredWakeScope::IsOpen() || !CDeferredWakeScope::Defer(this))
        return false;
    m_nHeldWakes.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CMessageQueue::WakeDeferred()
{
    m_Semaphore.Increment();
    // The last touch of the queue on this path.
    m_nHeldWakes.fetch_sub(1, std::memory_order_release);
}

bool CMessageQueue::TakeWaitingReaderLocked()
{
    if (!m_bReaderWaiting)
        return false;
    m_bReaderWaiting = false;
    return true;
}

int CMessageQueue::TakenLeftLocked()
{
    const long left = static_cast<long>(m_Taken.size()) - static_cast<long>(m_nTakenNext.load()) -
                      m_nTakenDeleted.load();
    return left > 0 ? static_cast<int>(left) : 0;
}

int CMessageQueue::PendingLocked()
{
    int pending = static_cast<int>(m_Pending.size());
    // The reader's position is read only near the limits, so that it stays on the reader's cache line.
    if (pending + m_nTakenAtRefill >= kWarnPendingMessages)
        pending += TakenLeftLocked();
    return pending;
}

bool CMessageQueue::AddMessage(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return false;
    bool wake = false;
    {
        Utils::CSyncAutoLock lock(m_Lock);
        int pending = PendingLocked();
        // The size test comes first: a full queue that is no longer registered reports full.
        if (pending >= kMaxPendingMessages) {
            Utils::CLogger::Instance().Error(
                Bus::kLogCategory, L"Queue %d is full. Unable send message to destination \"%ls\"\n",
                m_nId.load(), Bus::LogText(m_strName));
            delete message;
            return false;
        }
        if (!m_bRegistered.load(std::memory_order_relaxed)) {
            Utils::CLogger::Instance().Error(Bus::kLogCategory,
                                             L"AddMessage: Queue is not in queue array.\n");
            delete message;
            return false;
        }
        if (pending >= kWarnPendingMessages) {
            Utils::CLogger::Instance().Warning(
                Bus::kLogCategory, L"Queue %d size = %d. Send message %d/%d \"%ls\" to \"%s\"\n", m_nId.load(),
                pending, static_cast<int>(message->messageCategory), message->messageType,
                Bus::LogText(message->messageName), Bus::LogText(m_strName));
        }
        m_Pending.push_back(message);
        // Counted while the lock is held, so a destructor that follows sees the held-back wake-up.
        wake = TakeWaitingReaderLocked() && !HoldBackWake();
    }
    if (wake)
        m_Semaphore.Increment();
    return true;
}

Msg::CBaseMessage* CMessageQueue::GetMessage()
{
    // Marked inside from before the first look until the last touch, so that the queue is never
    // freed under its reader (a queue has one reader).
    m_bReaderInside.store(true);
    struct Leave {
        std::atomic<bool>& inside;
        ~Leave() { inside.store(false, std::memory_order_release); }
    } leave{m_bReaderInside};

    for (;;) {
        if (m_nId.load(std::memory_order_relaxed) == -1) {
            Utils::CLogger::Instance().Error(Bus::kLogCategory, L"GetMessage: Queue is being destroyed.\n");
            return nullptr;
        }
        if (!m_bRegistered.load(std::memory_order_relaxed)) {
            Utils::CLogger::Instance().Error(Bus::kLogCategory, L"GetMessage: Queue is not in queue array.\n");
            return nullptr;
        }
        // The batch taken before: no lock, the slot is taken by exchange.
        size_t next = m_nTakenNext.load(std::memory_order_relaxed);
        while (next < m_Taken.size()) {
            Msg::CBaseMessage* message =
                std::atomic_ref<Msg::CBaseMessage*>(m_Taken[next]).exchange(nullptr, std::memory_order_acquire);
            m_nTakenNext.store(++next, std::memory_order_release);
            if (message != nullptr)
                return message;
            m_nTakenDeleted.fetch_sub(1);
        }
        {
            Utils::CSyncAutoLock lock(m_Lock);
            if (!m_Pending.empty()) {
                // Everything pending becomes the reader's batch; both lists keep their capacity.
                m_Taken.clear();
                m_Taken.swap(m_Pending);
                m_nTakenNext.store(0, std::memory_order_relaxed);
                m_nTakenAtRefill = static_cast<int>(m_Taken.size());
                continue;
            }
            // Counted without a message: the count ran ahead of the list.
            if (m_nExtraCount > 0) {
                --m_nExtraCount;
                return nullptr;
            }
            // Waits with the lock released, so a waiting reader holds nothing.
            m_bReaderWaiting = true;
            m_nTakenAtRefill = 0;
        }
        int result = m_Semaphore.Decrement();
        // 3 and 4 both report a successful wait.
        if (result != Utils::CSemaphore::srSuccess && result != 4) {
            Utils::CLogger::Instance().Error(
                Bus::kLogCategory, L"Queue[%d]: GetMessage: Queue semaphore returned failure. Returning.\n",
                GetId());
            Utils::CSyncAutoLock lock(m_Lock);
            m_bReaderWaiting = false;
            return nullptr;
        }
    }
}

bool CMessageQueue::DeleteMessage(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return true;
    Utils::CSyncAutoLock lock(m_Lock);
    auto it = std::find(m_Pending.begin(), m_Pending.end(), message);
    if (it != m_Pending.end()) {
        m_Pending.erase(it);
        ++m_nExtraCount;
        return true;
    }
    // Still in the reader's batch: null its slot unless the reader takes it first.
    for (size_t i = m_nTakenNext.load(std::memory_order_acquire); i < m_Taken.size(); ++i) {
        Msg::CBaseMessage* expected = message;
        if (std::atomic_ref<Msg::CBaseMessage*>(m_Taken[i]).compare_exchange_strong(expected, nullptr)) {
            // The reader skips the slot and takes the count back; it cannot take a new batch
            // before this lock is released, so the two always balance.
            m_nTakenDeleted.fetch_add(1);
            ++m_nExtraCount;
            return true;
        }
    }
    return true;
}

void CMessageQueue::SetId(int id)
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_nId = id;
}

Utils::CArray<int> CMessageQueue::GetMessageCategories()
{
    Utils::CSyncAutoLock lock(m_Lock);
    return m_Categories;
}

void CMessageQueue::SetMessageCategories(Utils::CArray<int>& categories)
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_Categories = categories;
}

void CMessageQueue::SetQInit()
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_bRegistered = true;
}

void CMessageQueue::ResetQInit()
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_bRegistered = false;
}

bool CMessageQueue::IsQInit()
{
    return m_bRegistered.load(std::memory_order_acquire);
}

void CMessageQueue::Close()
{
    bool wake;
    {
        Utils::CSyncAutoLock lock(m_Lock);
        m_bRegistered = false;
        ++m_nExtraCount;
        wake = TakeWaitingReaderLocked() && !HoldBackWake();
    }
    if (wake)
        m_Semaphore.Increment();
}

Utils::CStringW CMessageQueue::GetName()
{
    Utils::CSyncAutoLock lock(m_Lock);
    return m_strName;
}

void CMessageQueue::SetName(const Utils::CStringW& name)
{
    Utils::CSyncAutoLock lock(m_Lock);
    m_strName = name;
}

int CMessageQueue::GetPendingCount()
{
    Utils::CSyncAutoLock lock(m_Lock);
    return static_cast<int>(m_Pending.size()) + TakenLeftLocked();
}
