#pragma once
// A virtual clock for the bus's timers, shared by the tests of the managers that arm them.

#include <algorithm>
#include <functional>
#include <vector>

#include "message/InternalMessages.h"

namespace TestSupport {

// The timer service of the bus, with time that moves only when the test says so. An expiry is
// handed to the test's dispatcher with the timer message, as the owner's queue would receive it.
class CVirtualClock : public Msg::ITimerService {
public:
    struct Armed {
        Msg::CTimerEvent* event;
        long long due;
    };

    CVirtualClock() { Install(this); }
    ~CVirtualClock() override { Install(nullptr); }

    bool PutTimerEvent(Msg::CTimerEvent* event) override
    {
        if (event == nullptr || event->owner == nullptr)
            return false;
        // A resumed timer carries the time it had left in remaining; a fresh one its full period.
        const long long left = event->remaining.load() > 0 ? event->remaining.load() : event->period;
        armed.push_back({event, now + left});
        return true;
    }
    bool CancelTimerEvent(Msg::CTimerEvent* event) override
    {
        auto it = Find(event);
        if (it == armed.end())
            return false;
        armed.erase(it);
        return true;
    }
    bool IsTimerEventPending(Msg::CTimerEvent* event) override { return Find(event) != armed.end(); }

    // Moves time on and delivers every timer that falls due, in order of its due time.
    void Advance(long long milliseconds)
    {
        now += milliseconds;
        // As the timer thread does: what a suspended timer saves is its time left.
        for (Armed& entry : armed)
            entry.event->remaining = static_cast<int32_t>(std::max(0LL, entry.due - now));
        for (;;) {
            auto due = std::min_element(armed.begin(), armed.end(),
                                        [](const Armed& a, const Armed& b) { return a.due < b.due; });
            if (due == armed.end() || due->due > now)
                return;
            const Msg::CBaseMessage* owner = due->event->owner;
            armed.erase(due);
            fired.push_back(owner->messageType);
            if (dispatch)
                dispatch(*owner);
        }
    }
    // The period of the armed timer with that id, or -1 when none is armed.
    long long PeriodOf(int timerId) const
    {
        for (const Armed& entry : armed)
            if (entry.event->owner->messageType == timerId)
                return static_cast<long long>(entry.event->period);
        return -1;
    }
    // The armed record of that timer message, or null.
    const Msg::CTimerEvent* ArmedFor(const Msg::CTimerMessage& timer) const
    {
        for (const Armed& entry : armed)
            if (entry.event->owner == &timer)
                return entry.event;
        return nullptr;
    }

    long long now = 0;
    std::vector<Armed> armed;
    std::vector<int> fired;
    std::function<void(const Msg::CBaseMessage&)> dispatch;

private:
    std::vector<Armed>::iterator Find(Msg::CTimerEvent* event)
    {
        return std::find_if(armed.begin(), armed.end(), [event](const Armed& entry) { return entry.event == event; });
    }
    static CVirtualClock*& Current()
    {
        static CVirtualClock* clock = nullptr;
        return clock;
    }
    static Msg::ITimerService* Provide() { return Current(); }
    static void Install(CVirtualClock* clock)
    {
        Current() = clock;
        Msg::SetTimerServiceProvider(clock != nullptr ? &CVirtualClock::Provide : nullptr);
    }
};

} // namespace TestSupport
