#include "external/nqsip/Source/Managers/EventManager.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/Logger.h"
#include "external/nqsip/Source/APIs/DataControl.h"
#include "external/nqsip/Source/Managers/DataManager.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/Platform.h"

using namespace NQSIP;

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// A tick of the wall clock that a stop cuts short, so that a shutdown does not wait for the
// rest of a 500 ms sleep.
class CWallClockTick : public IEventTickSource {
public:
    bool WaitTick(int64_t wakeAtMs) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A wake-up for a deadline leaves the tick under way running on to its end.
        if (!m_bTickRunning) {
            m_nTickEndMs = NowMs() + CEventManager::kTickMilliseconds;
            m_bTickRunning = true;
        }
        const int64_t until = wakeAtMs >= 0 && wakeAtMs < m_nTickEndMs ? wakeAtMs : m_nTickEndMs;
        const int64_t left = until - NowMs();
        m_wake.wait_for(lock, std::chrono::milliseconds(left > 0 ? left : 0),
                        [this] { return m_bWoken || m_bNudged; });
        m_bNudged = false;
        if (!m_bWoken && NowMs() < m_nTickEndMs)
            return false;
        m_bTickRunning = false;
        return true;
    }
    void Wake() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bWoken = true;
        }
        m_wake.notify_all();
    }
    void Nudge() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bNudged = true;
        }
        m_wake.notify_all();
    }
    int64_t NowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Before a timer thread starts again: full ticks once more.
    void Rearm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bWoken = false;
        m_bNudged = false;
        m_bTickRunning = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bWoken = false;
    bool m_bNudged = false;
    bool m_bTickRunning = false;
    int64_t m_nTickEndMs = 0;
};

std::atomic<IEventTickSource*> gTickSource{nullptr};

} // namespace

CManagerSlot<CEventManager>& CEventManager::Slot()
{
    static auto* slot = new CManagerSlot<CEventManager>;
    return *slot;
}

CEventManager* CEventManager::GetMgrInstance() { return Slot().Peek(); }

CEventManager* CEventManager::CreateMgrInstance() { return Slot().CreateIfAbsent(); }

void CEventManager::DestroyMgrInstance() { Slot().Destroy(); }

void CEventManager::SetTickSource(IEventTickSource* source) { gTickSource.store(source); }

CEventManager::CEventManager() : m_timerWake(true), m_timerDone(true)
{
    RegisterErrors(kEMModuleName, kEMFacility, 0, gEMErrorMsgs, eEM_Count);
}

CEventManager::~CEventManager()
{
    StopTaskProcessing();
    Shutdown();
    StopTimer();
    while (auto* timeout = static_cast<STimeoutEvent*>(m_timeoutEvents.Delete(0)))
        delete timeout;
    while (auto* queue = static_cast<sEventQueue*>(m_eventQueues.Delete(0)))
        DeleteEventQueue(queue);
    while (auto* bin = static_cast<sEventBin*>(m_eventBins.Delete(0)))
        delete bin;
}

uint32_t CEventManager::Init()
{
    Log().DebugSB(kNQSIPLogCategory, "CEventManager::Init().\n");
    return kSuccess;
}

uint32_t CEventManager::Shutdown()
{
    Log().Warning(kNQSIPLogCategory, L"CEventManager::Shutdown: This version of Shutdown() is obsolete!!\n");
    return kFailure;
}

uint32_t CEventManager::Init(int clientId)
{
    Log().DebugSB(kNQSIPLogCategory, "CEventManager::Init\n");
    if (m_timerRunning.load() == 0) {
        IEventTickSource* source = gTickSource.load();
        static CWallClockTick wallClock;
        if (source == nullptr)
            wallClock.Rearm();
        m_pTickSource = source != nullptr ? source : &wallClock;
        m_timerRunning = 1;
        m_timerDone.Reset();
        if (SpawnTask(&EventManagerTimerTask, this, "tEventManagerTimerTask", 120, 50000) == 0) {
            // Without the thread no stop could ever see it end; refuse the start instead.
            m_timerRunning = 0;
            m_timerDone.Set();
            Log().ErrorSB(kNQSIPLogCategory, "CEventManager::Init cannot start tEventManagerTimerTask\n");
            return EMError(eEM_Error);
        }
    }
    m_clientMask |= 1u << (static_cast<unsigned>(clientId) & 31u);
    return kSuccess;
}

void CEventManager::StopTimer()
{
    if (m_timerRunning.exchange(0) != 1)
        return;
    m_timerWake.Set();
    m_pTickSource->Wake();
    m_timerDone.Wait(0);
    m_timerWake.Reset();
    m_timerDone.Reset();
    Log().DebugSB(kNQSIPLogCategory, "EventManagerTimerTask exited\n");
}

uint32_t CEventManager::Shutdown(int clientId)
{
    Log().DebugSB(kNQSIPLogCategory, "CEventManager::Shutdown(%d).\n", clientId);
    m_clientMask &= ~(1u << (static_cast<unsigned>(clientId) & 31u));
    if (m_clientMask != 0)
        return kFailure;
    StopTaskProcessing();
    StopTimer();
    // The gate is stopped and the timer gone: nobody else touches these lists now.
    while (auto* timeout = static_cast<STimeoutEvent*>(m_timeoutEvents.Delete(0)))
        delete timeout;
    while (auto* bin = static_cast<sEventBin*>(m_eventBins.Delete(0)))
        delete bin;
    while (auto* queue = static_cast<sEventQueue*>(m_eventQueues.Delete(0)))
        DeleteEventQueue(queue);
    return kSuccess;
}

// ---------------------------------------------------------------- bins and queues

sEventBin* CEventManager::GetEventBin(int eventType)
{
    sEventBin* found = nullptr;
    for (void* e = m_eventBins.BeginIteration(); e != nullptr; e = m_eventBins.NextIteration()) {
        if (static_cast<sEventBin*>(e)->eventType == eventType) {
            found = static_cast<sEventBin*>(e);
            break;
        }
    }
    m_eventBins.EndIteration();
    return found;
}

sEventBin* CEventManager::AddNewEventBin(int eventType)
{
    sEventBin* bin = GetEventBin(eventType);
    if (bin == nullptr) {
        bin = new sEventBin;
        bin->eventType = eventType;
        m_eventBins.Insert(bin, 0);
    }
    return bin;
}

int CEventManager::AddQueueToBin(sEventBin* bin, sEventQueue* queue)
{
    if (bin == nullptr || queue == nullptr)
        return 0;
    bin->queues.Insert(queue, 0);
    return 1;
}

int CEventManager::RemoveQueueFromBin(sEventBin* bin, sEventQueue* queue)
{
    if (bin == nullptr || queue == nullptr)
        return 0;
    // A type listed twice subscribed the queue twice.
    while (bin->queues.Delete(static_cast<void*>(queue)) == 0) {
    }
    return 1;
}

bool CEventManager::IsValidQueue(sEventQueue* queue)
{
    return queue != nullptr && m_eventQueues.GetPosition(queue) >= 0;
}

void CEventManager::DiscardTuple(int dataId)
{
    if (dataId <= 0)
        return;
    char scratch[kDiscardBufferSize];
    int length = sizeof(scratch);
    ::ConsumeDataTuple(dataId, scratch, &length);
}

void CEventManager::DeleteEventQueue(sEventQueue* queue)
{
    queue->pQueue->Enable(2);
    while (auto* event = static_cast<sAPIevent*>(queue->pQueue->GetEntry(0))) {
        DiscardTuple(event->dataId);
        delete event;
    }
    queue->pQueue->Enable(0);
    queue->pQueue->Unblock();
    // Waits until a reader has left GetEvent.
    queue->lock.Lock();
    DiscardTuple(queue->lastDataId.exchange(0));
    delete queue->pQueue;
    queue->pQueue = nullptr;
    queue->lock.Unlock();
    delete queue;
}

void CEventManager::DeleteRedundantBins()
{
    // Collected first: deleting the cursor's node at the head would end the walk.
    CLinkedList empty;
    for (void* e = m_eventBins.BeginIteration(); e != nullptr; e = m_eventBins.NextIteration())
        if (static_cast<sEventBin*>(e)->queues.GetListLength() == 0)
            empty.Insert(e, -1);
    m_eventBins.EndIteration();
    while (auto* bin = static_cast<sEventBin*>(empty.Delete(0))) {
        m_eventBins.Delete(static_cast<void*>(bin));
        delete bin;
    }
}

uint32_t CEventManager::CreateEventQueue(int ownerId, int* eventTypes, int count, int depth, void** queue)
{
    Log().DebugSB(kNQSIPLogCategory, "CEventManager::CreateEventQueue\n");
    if (count <= 0 || eventTypes == nullptr || queue == nullptr)
        return EMError(eEM_InvalidType);
    const uint32_t ready = WaitUntilReady(1);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    auto* created = new sEventQueue;
    created->ownerId = ownerId;
    created->pQueue = depth >= 1 ? new CBlockingQueue(depth) : new CBlockingQueue();
    for (int i = 0; i < count; ++i)
        AddQueueToBin(AddNewEventBin(eventTypes[i]), created);
    m_eventQueues.Insert(created, 0);
    *queue = created;
    return kSuccess;
}

uint32_t CEventManager::DestroyEventQueue(void* queue)
{
    Log().DebugSB(kNQSIPLogCategory, "CEventManager::DestroyEventQueue\n");
    const uint32_t ready = WaitUntilReady(1);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    auto* target = static_cast<sEventQueue*>(queue);
    for (void* e = m_eventBins.BeginIteration(); e != nullptr; e = m_eventBins.NextIteration())
        RemoveQueueFromBin(static_cast<sEventBin*>(e), target);
    m_eventBins.EndIteration();
    if (target != nullptr && m_eventQueues.Delete(static_cast<void*>(target)) == 0)
        DeleteEventQueue(target);
    DeleteRedundantBins();
    return kSuccess;
}

uint32_t CEventManager::GetEvent(void* queue, sAPIevent* event)
{
    const uint32_t ready = WaitUntilReady(1);
    if (ready != kSuccess)
        return ready;
    auto* source = static_cast<sEventQueue*>(queue);
    if (event == nullptr || !IsValidQueue(source)) {
        ProcessingComplete();
        return EMError(eEM_InvalidQueue);
    }
    if (source->readerInside.load()) {
        ProcessingComplete();
        Log().ErrorSB(kNQSIPLogCategory, "CEventManager::GetEvent a queue has one reader; refused\n");
        return EMError(eEM_QueueFailure);
    }
    source->readerInside = true;
    // Hold the queue, not the gate, while waiting: posting goes on meanwhile.
    source->lock.Lock();
    ProcessingComplete();
    uint32_t result = EMError(eEM_QueueFailure);
    auto* record = static_cast<sAPIevent*>(source->pQueue->GetEntry(1));
    if (record != nullptr) {
        memcpy(event->eventName, record->eventName, sizeof(event->eventName));
        event->eventType = record->eventType;
        event->tick = record->tick;
        event->dataId = record->dataId;
        DiscardTuple(source->lastDataId.exchange(record->dataId));
        delete record;
        Log().DebugSB(kNQSIPLogCategory, "CEventManager::GetEvent %s.\n", event->eventName);
        result = kSuccess;
    }
    source->readerInside = false;
    source->lock.Unlock();
    return result;
}

uint32_t CEventManager::PeekEvents(void* queue, int* count)
{
    if (count == nullptr)
        return EMError(eEM_InvalidQueue);
    *count = 0;
    const uint32_t ready = WaitUntilReady(1);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    auto* target = static_cast<sEventQueue*>(queue);
    if (!IsValidQueue(target))
        return EMError(eEM_InvalidQueue);
    *count = target->pQueue->GetNumEntries();
    return kSuccess;
}

uint32_t CEventManager::ClearPendingEvents(void* queue)
{
    Log().DebugSB(kNQSIPLogCategory, "CEventManager::ClearPendingEvents\n");
    const uint32_t ready = WaitUntilReady(0);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    auto* target = static_cast<sEventQueue*>(queue);
    if (!IsValidQueue(target))
        return EMError(eEM_InvalidQueue);
    DiscardTuple(target->lastDataId.exchange(0));
    while (auto* event = static_cast<sAPIevent*>(target->pQueue->GetEntry(0))) {
        DiscardTuple(event->dataId);
        delete event;
    }
    return kSuccess;
}

uint32_t CEventManager::UnblockQueue(void* queue)
{
    Log().DebugSB(kNQSIPLogCategory, "CEventManager::UnblockQueue\n");
    const uint32_t ready = WaitUntilReady(0);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    auto* target = static_cast<sEventQueue*>(queue);
    if (!IsValidQueue(target))
        return EMError(eEM_InvalidQueue);
    target->pQueue->Unblock();
    return kSuccess;
}

// ---------------------------------------------------------------- posting

uint32_t CEventManager::PostLocked(int ownerId, const char* eventName, int eventType, void* data, int dataLength)
{
    sEventBin* bin = GetEventBin(eventType);
    if (bin == nullptr)
        return EMError(eEM_InvalidType);
    uint32_t result = kSuccess;
    const bool withPayload = data != nullptr && dataLength > 0;
    for (void* e = bin->queues.BeginIteration(); e != nullptr; e = bin->queues.NextIteration()) {
        auto* queue = static_cast<sEventQueue*>(e);
        if (queue->ownerId != ownerId && queue->ownerId != kEventOwnerAny && ownerId != kEventOwnerAny)
            continue;
        auto* record = new sAPIevent;
        record->tick = GetTick();
        record->eventType = eventType;
        record->dataId = 0;
        if (withPayload) {
            const uint32_t stored = ::CreateDataTuple(data, dataLength, &record->dataId);
            if (stored != kSuccess) {
                // An event without the payload it was posted with would mislead its reader.
                Log().ErrorSB(kNQSIPLogCategory, "CEventManager::PutEvent <%s> -> Cannot create data\n", eventName);
                delete record;
                result = stored;
                continue;
            }
        }
        strncpy(record->eventName, eventName, sizeof(record->eventName) - 1);
        record->eventName[sizeof(record->eventName) - 1] = 0;
        if (queue->pQueue->AddEntry(record) != 0) {
            Log().ErrorSB(kNQSIPLogCategory, "CEventManager::PutEvent <%s> -> event queue full, event dropped\n",
                          eventName);
            DiscardTuple(record->dataId);
            delete record;
            result = EMError(eEM_QueueFailure);
        }
    }
    bin->queues.EndIteration();
    return result;
}

uint32_t CEventManager::PutEvent(int ownerId, const char* eventName, int eventType, void* data, int dataLength)
{
    if (IsBlank(eventName))
        return EMError(eEM_InvalidName);
    Log().DebugSB(kNQSIPLogCategory, "CEventManager::PutEvent %s\n", eventName);
    // Refused as a whole rather than delivered without its payload.
    if (data != nullptr && dataLength > CDataManager::kMaxDataLength) {
        Log().ErrorSB(kNQSIPLogCategory, "CEventManager::PutEvent <%s> -> Cannot create data\n", eventName);
        return DMError(eDM_InvalidData);
    }
    const uint32_t ready = WaitUntilReady(0);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    return PostLocked(ownerId, eventName, eventType, data, dataLength);
}

uint32_t CEventManager::PutEvent(int ownerId, const char* eventName, int eventType, void* data, int dataLength,
                                 int timeoutSeconds, long* eventId)
{
    if (IsBlank(eventName))
        return EMError(eEM_InvalidName);
    Log().DebugSB(kNQSIPLogCategory, "CEventManager::PutEvent Timeout eventName <%s>\n", eventName);
    if (timeoutSeconds < 1)
        return PutEvent(ownerId, eventName, eventType, data, dataLength);
    // Seconds beyond what the tick count holds are capped.
    const int ticks = timeoutSeconds > INT32_MAX / 2 ? INT32_MAX : 2 * timeoutSeconds;
    return AddTimeout(eventName, eventType, data, dataLength, ticks, -1, eventId);
}

uint32_t CEventManager::PutEventAfterMs(int ownerId, const char* eventName, int eventType, void* data,
                                        int dataLength, int milliseconds, long* eventId)
{
    if (IsBlank(eventName))
        return EMError(eEM_InvalidName);
    Log().DebugSB(kNQSIPLogCategory, "CEventManager::PutEventAfterMs <%d> eventName <%s>\n", milliseconds, eventName);
    if (milliseconds < 1)
        return PutEvent(ownerId, eventName, eventType, data, dataLength);
    return AddTimeout(eventName, eventType, data, dataLength, 0, milliseconds, eventId);
}

uint32_t CEventManager::AddTimeout(const char* eventName, int eventType, void* data, int dataLength, int ticks,
                                   int milliseconds, long* eventId)
{
    if (data != nullptr && dataLength > CDataManager::kMaxDataLength) {
        Log().ErrorSB(kNQSIPLogCategory, "CEventManager::PutEvent <%s> -> Cannot create data\n", eventName);
        return DMError(eDM_InvalidData);
    }
    if (eventId == nullptr)
        return EMError(eEM_Error);
    const uint32_t ready = WaitUntilReady(1);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    auto* timeout = new STimeoutEvent;
    timeout->eventName = eventName;
    timeout->eventType = eventType;
    if (data != nullptr && dataLength > 0)
        timeout->payload.Copy(static_cast<const char*>(data), dataLength);
    timeout->ticksLeft = ticks;
    timeout->dueMs = milliseconds >= 0 ? m_pTickSource->NowMs() + milliseconds : -1;
    const int64_t dueMs = timeout->dueMs;
    m_timeoutEvents.Insert(timeout, -1);
    m_timerWake.Set();
    if (dueMs >= 0)
        m_pTickSource->Nudge();
    *eventId = reinterpret_cast<long>(timeout);
    Log().DebugSB(kNQSIPLogCategory, "CEventManager::PutEvent Timeout of <%d> ticks, due <%lld> ms, for eventName <%s> "
                                     "assigned eventID of <%lx>\n",
                  ticks, static_cast<long long>(dueMs), eventName, static_cast<unsigned long>(*eventId));
    return kSuccess;
}

uint32_t CEventManager::CancelEvent(long eventId)
{
    Log().DebugSB(kNQSIPLogCategory, "CEventManager::CancelEvent\n");
    if (eventId == 0)
        return EMError(eEM_InvalidName);
    const uint32_t ready = WaitUntilReady(1);
    if (ready != kSuccess)
        return ready;
    CGateHold hold(*this);
    STimeoutEvent* found = nullptr;
    for (void* e = m_timeoutEvents.BeginIteration(); e != nullptr; e = m_timeoutEvents.NextIteration()) {
        if (reinterpret_cast<long>(e) == eventId) {
            found = static_cast<STimeoutEvent*>(e);
            m_timeoutEvents.DeleteCurrent();
            break;
        }
    }
    m_timeoutEvents.EndIteration();
    if (found == nullptr)
        return EMError(eEM_QueueFailure);
    delete found;
    return kSuccess;
}

int64_t CEventManager::TimeLeftMs(long eventId)
{
    if (eventId == 0 || WaitUntilReady(1) != kSuccess)
        return -1;
    CGateHold hold(*this);
    int64_t due = -1;
    for (void* e = m_timeoutEvents.BeginIteration(); e != nullptr; e = m_timeoutEvents.NextIteration())
        if (reinterpret_cast<long>(e) == eventId)
            due = static_cast<STimeoutEvent*>(e)->dueMs;
    m_timeoutEvents.EndIteration();
    return due < 0 ? -1 : due - m_pTickSource->NowMs();
}

// ---------------------------------------------------------------- timer thread

void* EventManagerTimerTask(void* manager)
{
    if (manager == nullptr) {
        Log().DebugSB(kNQSIPLogCategory, "EventManagerTimerTask exiting: No Event manager\n");
        return nullptr;
    }
    static_cast<CEventManager*>(manager)->TimeoutEventLoop();
    return nullptr;
}

void CEventManager::TimeoutEventLoop()
{
    // Only a pass after a whole tick counts the ticks down; one woken for a deadline reads only
    // the deadlines. The pass after an idle wait counts, as it always has.
    bool ticked = true;
    while (m_timerRunning.load() == 1) {
        void* first = m_timeoutEvents.BeginIteration();
        if (first == nullptr) {
            m_timerWake.Reset();
            m_timeoutEvents.EndIteration();
            // A stop between the test of the flag and the reset would otherwise go unseen.
            if (m_timerRunning.load() != 1)
                break;
            m_timerWake.Wait(0);
            ticked = true;
            continue;
        }
        const int64_t now = m_pTickSource->NowMs();
        int64_t nextDue = -1;
        // Due records go to the head of a private list, so those due on one pass are posted
        // in the reverse order of their posting.
        CLinkedList due;
        for (void* e = first; e != nullptr && m_timerRunning.load() == 1; e = m_timeoutEvents.NextIteration()) {
            auto* timeout = static_cast<STimeoutEvent*>(e);
            if (timeout->dueMs >= 0) {
                if (timeout->dueMs > now) {
                    nextDue = nextDue < 0 || timeout->dueMs < nextDue ? timeout->dueMs : nextDue;
                    continue;
                }
            } else if (!ticked) {
                continue;
            } else if (timeout->ticksLeft != 0) {
                --timeout->ticksLeft;
                continue;
            }
            Log().DebugSB(kNQSIPLogCategory,
                          "CEventManager::TimeoutEventLoop processing for event ID(%lx) with a type of <%s>\n",
                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(timeout)),
                          timeout->eventName.GetBuf());
            due.Insert(timeout, 0);
        }
        // Unlinked after the walk (still under the list's lock): unlinking the cursor's node at
        // the head would end the walk early.
        for (void* e = due.BeginIteration(); e != nullptr; e = due.NextIteration())
            m_timeoutEvents.Delete(e);
        due.EndIteration();
        m_timeoutEvents.EndIteration();
        while (auto* timeout = static_cast<STimeoutEvent*>(due.Delete(0))) {
            PutEvent(kEventOwnerAny, timeout->eventName.GetBuf(), timeout->eventType, timeout->payload.GetBuf(),
                     timeout->payload.GetLength());
            delete timeout;
        }
        if (m_timerRunning.load() == 1)
            ticked = m_pTickSource->WaitTick(nextDue);
    }
    m_timerDone.Set();
}
