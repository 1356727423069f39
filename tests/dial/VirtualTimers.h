#pragma once
// The bus's timer service with time that moves only when the test says so; an expiry is handed to
// the test's dispatcher with the timer message, as the owner's queue would receive it.

#include <algorithm>
#include <functional>
#include <vector>

#include "message/InternalMessages.h"

namespace DialTest {

class CVirtualTimers : public Msg::ITimerService {
public:
    CVirtualTimers() { Install(this); }
    ~CVirtualTimers() override { Install(nullptr); }

    bool PutTimerEvent(Msg::CTimerEvent* event) override
    {
        if (event == nullptr || event->owner == nullptr)
            return false;
        armed.push_back({event, now + static_cast<long long>(event->period)});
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
        for (;;) {
            auto due = std::min_element(armed.begin(), armed.end(),
                                        [](const Armed& a, const Armed& b) { return a.due < b.due; });
            if (due == armed.end() || due->due > now)
                return;
            const Msg::CBaseMessage* owner = due->event->owner;
            armed.erase(due);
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

    struct Armed {
        Msg::CTimerEvent* event;
        long long due;
    };
    long long now = 0;
    std::vector<Armed> armed;
    std::function<void(const Msg::CBaseMessage&)> dispatch;

private:
    std::vector<Armed>::iterator Find(Msg::CTimerEvent* event)
    {
        return std::find_if(armed.begin(), armed.end(), [event](const Armed& entry) { return entry.event == event; });
    }
    static CVirtualTimers*& Current()
    {
        static CVirtualTimers* timers = nullptr;
        return timers;
    }
    static Msg::ITimerService* Provide() { return Current(); }
    static void Install(CVirtualTimers* timers)
    {
        Current() = timers;
        Msg::SetTimerServiceProvider(timers != nullptr ? &CVirtualTimers::Provide : nullptr);
    }
};

} // namespace DialTest
