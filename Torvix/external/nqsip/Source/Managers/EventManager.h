#pragma once
// The event service: consumers create queues for event types and an owner id; producers post
// named events and every matching queue receives its own copy, the payload as a data tuple.
// Time-out events are counted down on a 500 ms tick by the "tEventManagerTimerTask" thread, or
// fall due at a deadline in milliseconds that the same thread wakes for.

#include <atomic>
#include <cstdint>

#include "core/SyncEvent.h"
#include "core/SyncLock.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"
#include "external/nqsip/Source/Utilities/ManagerSlot.h"
#include "external/nqsip/Source/Utilities/ThreadSafeUtils.h"

// Owner ids with a meaning of their own.
constexpr int kEventOwnerAny = -2;
constexpr int kEventOwnerNone = -3;

struct sAPIevent {
    char eventName[64];
    int eventType;
    uint32_t tick;
    int dataId;
};

struct sEventQueue {
    NQSIP::CBlockingQueue* pQueue = nullptr;
    // The payload handed out last; the reader's next take or a clear discards it.
    std::atomic<int> lastDataId{0};
    Utils::CSyncLock lock;
    int ownerId = 0;
    // Set, under the service's gate, while a reader is inside GetEvent: a second reader is
    // refused instead of waiting for the queue's lock with the gate held.
    std::atomic<bool> readerInside{false};
};

struct sEventBin {
    int eventType = 0;
    NQSIP::CLinkedList queues;
};

struct STimeoutEvent {
    NQSIP::CStr eventName;
    int eventType = 0;
    NQSIP::CBuffer payload;
    int ticksLeft = 0;
    // A deadline on the tick source's clock (milliseconds); -1 for a time-out counted in ticks.
    int64_t dueMs = -1;
};

// What the timer thread sleeps on between passes: 500 ms of the wall clock unless a test
// installs a clock of its own.
class IEventTickSource {
public:
    virtual ~IEventTickSource() = default;
    // Sleeps until the current tick has passed, or until the clock reaches wakeAtMs (when 0 or
    // more) or Nudge is called, whichever comes first; true when the tick has passed.
    virtual bool WaitTick(int64_t wakeAtMs) = 0;
    // The service is stopping: a WaitTick under way returns at once, and later ones too.
    virtual void Wake() = 0;
    // A time-out with a deadline was added: a WaitTick under way looks at the deadlines again.
    virtual void Nudge() = 0;
    // The clock the deadlines are on, in milliseconds.
    virtual int64_t NowMs() = 0;
};

class CEventManager : public CGenericManager {
public:
    static constexpr int kTickMilliseconds = 500;
    static constexpr int kDiscardBufferSize = 8192;

    CEventManager();
    ~CEventManager() override;

    uint32_t Init() override;
    uint32_t Shutdown() override;
    uint32_t Init(int clientId);
    uint32_t Shutdown(int clientId);

    uint32_t CreateEventQueue(int ownerId, int* eventTypes, int count, int depth, void** queue);
    uint32_t DestroyEventQueue(void* queue);
    uint32_t GetEvent(void* queue, sAPIevent* event);
    uint32_t PeekEvents(void* queue, int* count);
    uint32_t ClearPendingEvents(void* queue);
    uint32_t UnblockQueue(void* queue);
    uint32_t PutEvent(int ownerId, const char* eventName, int eventType, void* data, int dataLength);
    // Due after the milliseconds on the tick source's clock rather than after whole ticks.
    uint32_t PutEventAfterMs(int ownerId, const char* eventName, int eventType, void* data, int dataLength,
                             int milliseconds, long* eventId);
    uint32_t PutEvent(int ownerId, const char* eventName, int eventType, void* data, int dataLength,
                      int timeoutSeconds, long* eventId);
    uint32_t CancelEvent(long eventId);
    // The milliseconds until a time-out with a deadline falls due; -1 for none (or one counted in ticks).
    int64_t TimeLeftMs(long eventId);

    void TimeoutEventLoop();

    static CEventManager* GetMgrInstance();
    static CEventManager* CreateMgrInstance();
    static void DestroyMgrInstance();
    static CManagerSlot<CEventManager>& Slot();
    // Set before the service starts; null restores the wall clock.
    static void SetTickSource(IEventTickSource* source);

private:
    // Inside the gate only.
    sEventBin* GetEventBin(int eventType);
    sEventBin* AddNewEventBin(int eventType);
    int AddQueueToBin(sEventBin* bin, sEventQueue* queue);
    int RemoveQueueFromBin(sEventBin* bin, sEventQueue* queue);
    bool IsValidQueue(sEventQueue* queue);
    void DeleteEventQueue(sEventQueue* queue);
    void DeleteRedundantBins();
    uint32_t PostLocked(int ownerId, const char* eventName, int eventType, void* data, int dataLength);
    // milliseconds -1: counted in ticks; otherwise due that long after now on the tick source's clock.
    uint32_t AddTimeout(const char* eventName, int eventType, void* data, int dataLength, int ticks, int milliseconds,
                        long* eventId);
    static void DiscardTuple(int dataId);
    void StopTimer();

    uint32_t m_clientMask = 0;
    NQSIP::CLinkedList m_eventBins;
    NQSIP::CLinkedList m_eventQueues;
    NQSIP::CMutexList m_timeoutEvents;
    Utils::CSyncEvent m_timerWake;
    Utils::CSyncEvent m_timerDone;
    std::atomic<int> m_timerRunning{0};
    IEventTickSource* m_pTickSource = nullptr;
};

void* EventManagerTimerTask(void* manager);
