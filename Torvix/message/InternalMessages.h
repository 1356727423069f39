#pragma once
// Timers of the bus and the listener shutdown event. A component holds a CTimerMessage, sets it
// up once and posts it; the timer thread then delivers a copy of it to the component's queue at
// every expiry, so timers are handled on the component's own listener thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "message/BaseMessages.h"

namespace Msg {

// Internal type ids; unique only together with their category.
enum {
    eListenerShutdownEventType = 765, // ctINTERNAL
    eTimerEventType = 766,            // ctTIMER
    eTimerMessageType = 767           // ctTIMER
};

// The timer thread's record of one posted timer. It belongs to its timer message; the timer
// thread only points to it.
class CTimerEvent : public CBaseMessage {
public:
    CTimerEvent();
    CTimerEvent(CBaseMessage* owner, uint32_t period, int32_t destinationQueueId, bool continuous,
                const Utils::CStringW& name);
    CTimerEvent(const CTimerEvent& other);
    ~CTimerEvent() override;

    using CBaseMessage::operator=;
    CTimerEvent& operator=(const CTimerEvent& other);

    Utils::CStringW timerName;
    // The timer message whose copy is delivered on expiry; not owned.
    CBaseMessage* owner;
    // What remaining is reloaded with after each expiry of a continuous timer.
    uint32_t period;
    // Lowered by the timer thread on every tick and read by the owner when it suspends.
    std::atomic<int32_t> remaining;
    int32_t destinationQueueId;
    bool continuous;
};

// Where timer records go. The bus provides the one implementation; the interface keeps this
// library free of the bus, which sits above it.
class ITimerService {
public:
    virtual ~ITimerService();
    virtual bool PutTimerEvent(CTimerEvent* event) = 0;
    virtual bool CancelTimerEvent(CTimerEvent* event) = 0;
    virtual bool IsTimerEventPending(CTimerEvent* event) = 0;
};

typedef ITimerService* (*TimerServiceProvider)();

// The bus installs its provider when it is linked in; without one, posting a timer fails.
void SetTimerServiceProvider(TimerServiceProvider provider);
ITimerService* GetTimerService();

class CTimerMessage : public CBaseMessage {
public:
    // The shortest period Post accepts, equal to the timer thread's tick.
    static constexpr uint32_t kMinTimerValue = 100;

    CTimerMessage();
    // A timer message owns its armed record, so it is not copied; Clone gives its header.
    CTimerMessage(const CTimerMessage&) = delete;
    CTimerMessage& operator=(const CTimerMessage&) = delete;
    using CBaseMessage::operator=;
    // Cancels first, so that the timer thread holds no pointer to a destroyed timer.
    ~CTimerMessage() override;

    // Timer id, destination queue, period in ms, name, targetId. Call only while not posted.
    virtual void SetInfo(int timerId, int queueId, unsigned int period, Utils::CStringW name,
                         int target);
    virtual unsigned int GetTimerValue() const;
    virtual void SetTimerValue(unsigned int period);
    virtual void SetContinuous(bool continuous);
    virtual bool Cancel();
    virtual bool SuspendTimer();
    virtual bool ResumeTimer();
    virtual bool Post();
    virtual bool Repost();
    virtual bool IsPending() const;
    virtual bool IsRunning() const;
    virtual int GetMessageId() const;
    virtual unsigned int GetMinTimerValue() const;
    virtual CTimerEvent* GetTimerEvent() const;
    virtual Utils::CStringW GetTimerName() const;

    int32_t GetSavedRemaining() const { return savedRemaining; }
    bool IsContinuous() const { return continuous; }
    int32_t GetDestinationQueueId() const { return destinationQueueId; }

protected:
    std::unique_ptr<CTimerEvent> timerEvent;
    int32_t destinationQueueId;
    uint32_t period;
    Utils::CStringW timerName;
    bool continuous;
    bool running;
    int32_t savedRemaining;
};

// Posted to a listener's own queue to end its thread; recognised by category and type alone.
class CMessageListenerShutdownEvent : public CBaseMessage {
public:
    CMessageListenerShutdownEvent();
    ~CMessageListenerShutdownEvent() override;
};

} // namespace Msg
