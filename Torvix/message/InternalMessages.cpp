#include "message/InternalMessages.h"

namespace Msg {

CTimerEvent::CTimerEvent()
    : owner(nullptr), period(0), remaining(0), destinationQueueId(0), continuous(false)
{
    messageType = eTimerEventType;
    messageCategory = ctTIMER;
    messageName = L"TimerEvent";
}

CTimerEvent::CTimerEvent(CBaseMessage* owner_, uint32_t period_, int32_t destinationQueueId_,
                         bool continuous_, const Utils::CStringW& name)
    : CTimerEvent()
{
    timerName = name;
    owner = owner_;
    period = period_;
    remaining = static_cast<int32_t>(period_);
    destinationQueueId = destinationQueueId_;
    continuous = continuous_;
}

CTimerEvent::CTimerEvent(const CTimerEvent& other) : CTimerEvent()
{
    CTimerEvent::operator=(other);
}

CTimerEvent::~CTimerEvent() = default;

CTimerEvent& CTimerEvent::operator=(const CTimerEvent& other)
{
    if (this == &other)
        return *this;
    CBaseMessage::operator=(other);
    timerName = other.timerName;
    owner = other.owner;
    period = other.period;
    remaining = other.remaining.load();
    destinationQueueId = other.destinationQueueId;
    continuous = other.continuous;
    return *this;
}

// ---------------------------------------------------------------------------------------------

ITimerService::~ITimerService() = default;

namespace {
std::atomic<TimerServiceProvider> g_TimerServiceProvider{nullptr};
}

void SetTimerServiceProvider(TimerServiceProvider provider)
{
    g_TimerServiceProvider.store(provider);
}

ITimerService* GetTimerService()
{
    TimerServiceProvider provider = g_TimerServiceProvider.load();
    return provider != nullptr ? provider() : nullptr;
}

// ---------------------------------------------------------------------------------------------

CTimerMessage::CTimerMessage()
    : destinationQueueId(-1), period(0), continuous(false), running(false), savedRemaining(0)
{
    messageType = eTimerMessageType;
    messageCategory = ctTIMER;
    messageName = L"TimerMessage";
}

CTimerMessage::~CTimerMessage()
{
    Cancel();
}

void CTimerMessage::SetInfo(int timerId, int queueId, unsigned int period_, Utils::CStringW name,
                            int target)
{
    messageType = timerId;
    targetId = target;
    destinationQueueId = queueId;
    period = period_;
    timerName = name;
}

unsigned int CTimerMessage::GetTimerValue() const
{
    return period;
}

void CTimerMessage::SetTimerValue(unsigned int period_)
{
    period = period_;
}

void CTimerMessage::SetContinuous(bool continuous_)
{
    continuous = continuous_;
}

bool CTimerMessage::Cancel()
{
    if (timerEvent) {
        if (ITimerService* service = GetTimerService())
            service->CancelTimerEvent(timerEvent.get());
        timerEvent.reset();
    }
    running = false;
    return true;
}

bool CTimerMessage::SuspendTimer()
{
    if (!timerEvent || !running)
        return false;
    savedRemaining = timerEvent->remaining.load();
    Cancel();
    return true;
}

bool CTimerMessage::ResumeTimer()
{
    if (running)
        return false;
    if (savedRemaining == 0) {
        running = Post();
        return running;
    }
    // The first expiry comes after the time that was left; later ones follow the full period.
    timerEvent = std::make_unique<CTimerEvent>(this, period, destinationQueueId, continuous, timerName);
    timerEvent->remaining = savedRemaining;
    ITimerService* service = GetTimerService();
    running = service != nullptr && service->PutTimerEvent(timerEvent.get());
    return running;
}

bool CTimerMessage::Post()
{
    if (destinationQueueId == -1)
        return false;
    if (period < GetMinTimerValue())
        return false;
    if (running)
        Cancel();
    // A record the timer thread never accepted is not listed anywhere and is simply replaced.
    timerEvent = std::make_unique<CTimerEvent>(this, period, destinationQueueId, continuous, timerName);
    ITimerService* service = GetTimerService();
    running = service != nullptr && service->PutTimerEvent(timerEvent.get());
    return running;
}

bool CTimerMessage::Repost()
{
    Cancel();
    return Post();
}

bool CTimerMessage::IsPending() const
{
    if (!timerEvent)
        return false;
    ITimerService* service = GetTimerService();
    return service != nullptr && service->IsTimerEventPending(timerEvent.get());
}

bool CTimerMessage::IsRunning() const
{
    return running;
}

int CTimerMessage::GetMessageId() const
{
    return messageType;
}

unsigned int CTimerMessage::GetMinTimerValue() const
{
    return kMinTimerValue;
}

CTimerEvent* CTimerMessage::GetTimerEvent() const
{
    return timerEvent.get();
}

Utils::CStringW CTimerMessage::GetTimerName() const
{
    return timerName;
}

// ---------------------------------------------------------------------------------------------

CMessageListenerShutdownEvent::CMessageListenerShutdownEvent()
{
    messageType = eListenerShutdownEventType;
    messageCategory = ctINTERNAL;
}

CMessageListenerShutdownEvent::~CMessageListenerShutdownEvent() = default;

} // namespace Msg
