#include "bus/CoreMsgManager.h"

#include <algorithm>
#include <chrono>

#include "core/Logger.h"
#include "core/Platform.h"
#include "core/TextConversion.h"
#include "bus/BusLog.h"
#include "bus/ThreadRelease.h"
#include "message/InternalMessages.h"

CTimerManager::CTimerManager() : CTimerManager(nullptr) {}

CTimerManager::CTimerManager(CMessageManager* manager)
    : m_bStopRequest(false), m_strTimerName(L"tTimerManager"), m_bClosed(false), m_pManager(manager)
{
}

CTimerManager::~CTimerManager()
{
    End();
    Bus::WaitForThreadRelease(*this);
}

void CTimerManager::SetName(const Utils::CStringW& name)
{
    m_strTimerName = name;
}

void CTimerManager::SetManager(CMessageManager* manager)
{
    m_pManager = manager;
}

bool CTimerManager::PutMessage(Msg::CTimerEvent* event)
{
    {
        Utils::CSyncAutoLock lock(m_TimerLock);
        if (event == nullptr || event->owner == nullptr || m_bClosed)
            return false;
        m_Timers.push_front(event);
    }
    // Outside the timer lock: the waiting thread takes it under the wake lock.
    {
        std::lock_guard<std::mutex> wake(m_WakeLock);
    }
    m_Wake.notify_all();
    return true;
}

void CTimerManager::Close()
{
    Utils::CSyncAutoLock lock(m_TimerLock);
    m_bClosed = true;
    // The events belong to their timer messages; only the references go.
    m_Timers.clear();
}

void CTimerManager::Reopen()
{
    Utils::CSyncAutoLock lock(m_TimerLock);
    m_bClosed = false;
}

bool CTimerManager::CancelMessage(Msg::CTimerEvent* event)
{
    Utils::CSyncAutoLock lock(m_TimerLock);
    if (event == nullptr || event->owner == nullptr)
        return false;
    auto it = std::find(m_Timers.begin(), m_Timers.end(), event);
    if (it == m_Timers.end()) {
        Utils::CLogger::Instance().DebugH(Bus::kLogCategory,
                                          L"CancelMessage: Message id= %d is not found in the timer queue.\n",
                                          event->owner->messageType);
        return false;
    }
    m_Timers.erase(it);
    return true;
}

bool CTimerManager::MessageExists(Msg::CTimerEvent* event)
{
    Utils::CSyncAutoLock lock(m_TimerLock);
    if (event == nullptr || event->owner == nullptr)
        return false;
    return std::find(m_Timers.begin(), m_Timers.end(), event) != m_Timers.end();
}

int CTimerManager::Run()
{
    if (m_pManager.load() == nullptr)
        return -1;
    // A thread ended earlier left the request raised.
    m_bStopRequest = false;
    Start(m_strTimerName, &CTimerManager::ThreadRoutine, this, kPriority, kStackSize, false);
    return 0;
}

int CTimerManager::End()
{
    {
        Utils::CSyncAutoLock lock(m_TimerLock);
        m_bStopRequest = true;
    }
    {
        std::lock_guard<std::mutex> wake(m_WakeLock);
    }
    m_Wake.notify_all();
    return Utils::CThread::End(kEndTimeoutMs);
}

void CTimerManager::Tick()
{
    Utils::CSyncAutoLock lock(m_TimerLock);
    CMessageManager* manager = m_pManager.load();
    for (auto it = m_Timers.begin(); it != m_Timers.end();) {
        Msg::CTimerEvent* event = *it;
        int32_t remaining = event->remaining.load() - kTickMs;
        event->remaining = remaining;
        if (remaining > 0) {
            ++it;
            continue;
        }
        // The owner's queue receives a clone; a queue that has gone is logged by the manager.
        if (event->owner != nullptr && manager != nullptr)
            manager->PutMessage(event->owner, event->destinationQueueId);
        if (event->continuous) {
            event->remaining = static_cast<int32_t>(event->period);
            ++it;
        } else {
            it = m_Timers.erase(it);
        }
    }
}

int CTimerManager::GetTimerCount()
{
    Utils::CSyncAutoLock lock(m_TimerLock);
    return static_cast<int>(m_Timers.size());
}

void* CTimerManager::ThreadRoutine(void* timerManager)
{
    int result = static_cast<CTimerManager*>(timerManager)->Routine();
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

int CTimerManager::Routine()
{
    if (m_pManager.load() == nullptr) {
        Utils::CLogger::Instance().Error(Bus::kLogCategory, L"%ls: There is no message manager set.\n",
                                         Bus::LogText(m_strTimerName));
        return -1;
    }
    while (!m_bStopRequest) {
        Tick();
        if (GetTimerCount() == 0) {
            // Nothing to count down: no tick until a timer is armed. Its first 100 ms then start
            // from the arming, as they would from any tick before it.
            std::unique_lock<std::mutex> wake(m_WakeLock);
            m_Wake.wait(wake, [this] { return m_bStopRequest.load() || GetTimerCount() > 0; });
        }
        // The tick's 100 ms, cut short only by the stop, so that ending the thread waits for none.
        std::unique_lock<std::mutex> wake(m_WakeLock);
        m_Wake.wait_for(wake, std::chrono::milliseconds(kTickMs), [this] { return m_bStopRequest.load(); });
    }
    const Utils::CStringA utf8Name = Utils::UnicodeToUTF8(Bus::LogText(m_strTimerName));
    Utils::CLogger::Instance().DebugHSB(Bus::kLogCategory, "%s: Exiting the thread.\n", utf8Name.GetBuffer());
    return 0;
}

// ---------------------------------------------------------------------------------------------

std::atomic<CCoreMsgManager*> CCoreMsgManager::m_pSelf{nullptr};
std::atomic<CCoreMsgManager*> CCoreMsgManager::m_pBuilt{nullptr};
Utils::CSyncLock CCoreMsgManager::m_Lock;

CCoreMsgManager::CCoreMsgManager() : m_nNextRequestId(1), m_bDestroyed(false) {}

CCoreMsgManager::~CCoreMsgManager()
{
    m_TimerManager.End();
}

CCoreMsgManager* CCoreMsgManager::Instance()
{
    CCoreMsgManager* self = m_pSelf.load(std::memory_order_acquire);
    if (self != nullptr)
        return self;
    Utils::CSyncAutoLock lock(m_Lock);
    self = m_pSelf.load(std::memory_order_acquire);
    if (self == nullptr) {
        self = m_pBuilt.load(std::memory_order_acquire);
        if (self == nullptr) {
            self = new CCoreMsgManager();
            m_pBuilt.store(self, std::memory_order_release);
        } else {
            // Opened again after Destroy: as good as new.
            self->Reopen();
            self->m_TimerManager.Reopen();
            self->m_nNextRequestId = 1;
            self->m_bDestroyed = false;
        }
        // Published only when fully built, so the unlocked path never sees a partial instance.
        m_pSelf.store(self, std::memory_order_release);
        self->m_TimerManager.SetManager(self);
        self->m_TimerManager.SetName(L"CoreMsgManager");
        self->m_TimerManager.Run();
    }
    return self;
}

CCoreMsgManager* CCoreMsgManager::InstanceIfExists()
{
    return m_pSelf.load(std::memory_order_acquire);
}

CCoreMsgManager* CCoreMsgManager::Built()
{
    return m_pBuilt.load(std::memory_order_acquire);
}

CCoreMsgManager* CCoreMsgManager::Current()
{
    CCoreMsgManager* built = Built();
    return built != nullptr ? built : Instance();
}

void CCoreMsgManager::Destroy()
{
    Utils::CSyncAutoLock lock(m_Lock);
    CCoreMsgManager* self = m_pSelf.load(std::memory_order_acquire);
    if (self == nullptr)
        return;
    m_pSelf.store(nullptr, std::memory_order_release);
    self->m_bDestroyed = true;
    // Timers first, so that no tick posts into a bus being closed; then the thread, then the queues.
    self->m_TimerManager.Close();
    self->m_TimerManager.End();
    Bus::WaitForThreadRelease(self->m_TimerManager);
    self->Shutdown();
}

void CCoreMsgManager::WaitListenerThreadsExit() {}

int CCoreMsgManager::GetNextRequestId()
{
    return m_nNextRequestId.fetch_add(1);
}

bool CCoreMsgManager::PutTimerEvent(Msg::CTimerEvent* event)
{
    if (m_TimerManager.PutMessage(event))
        return true;
    if (m_bDestroyed.load() && event != nullptr && event->owner != nullptr)
        Utils::CLogger::Instance().Error(Bus::kLogCategory,
                                         L"PutTimerEvent: The message manager has been destroyed.\n");
    return false;
}

bool CCoreMsgManager::CancelTimerEvent(Msg::CTimerEvent* event)
{
    // Always through the timer lock, even once Destroy has begun: until Close has emptied the list
    // a tick may still clone the owner, so its record must be gone before the owner is.
    const bool cancelled = m_TimerManager.CancelMessage(event);
    if (!cancelled && m_bDestroyed.load())
        Utils::CLogger::Instance().DebugH(Bus::kLogCategory,
                                          L"CancelTimerEvent: The message manager has been destroyed.\n");
    return cancelled;
}

bool CCoreMsgManager::IsTimerEventPending(Msg::CTimerEvent* event)
{
    return m_TimerManager.MessageExists(event);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Timer messages live in the lower library and reach the timer thread through this service.
class CCoreTimerService final : public Msg::ITimerService {
public:
    // Arming builds the bus only the first time; after Destroy the closed bus refuses, logged.
    bool PutTimerEvent(Msg::CTimerEvent* event) override
    {
        return CCoreMsgManager::Current()->PutTimerEvent(event);
    }
    // Cancelling or querying never builds a bus; the bus object, once built, is never freed.
    bool CancelTimerEvent(Msg::CTimerEvent* event) override
    {
        CCoreMsgManager* bus = CCoreMsgManager::Built();
        return bus != nullptr && bus->CancelTimerEvent(event);
    }
    bool IsTimerEventPending(Msg::CTimerEvent* event) override
    {
        CCoreMsgManager* bus = CCoreMsgManager::Built();
        return bus != nullptr && bus->IsTimerEventPending(event);
    }
};

Msg::ITimerService* CoreTimerService()
{
    static CCoreTimerService service;
    return &service;
}

const bool g_bTimerServiceInstalled = (Msg::SetTimerServiceProvider(&CoreTimerService), true);

} // namespace
