#pragma once
// What the subscription base tests stand on: a facade that records the subscription calls and
// answers from a script, a virtual clock in place of the bus's timer thread, and an owner that
// counts the hooks the base calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "manager/signal/ISignalInterface.h"
#include "manager/subscribe/SubscriptionMgr.h"
#include "message/InternalMessages.h"

namespace SubscribeTest {

// Every operation answers what the facade answers without an adaptor.
class CNullFacade : public ISignalInterface {
public:
    int InitializeSip(const Utils::CStringW&, const Utils::CStringW&, const Utils::CStringW&, etAdaptorType, int,
                      const Utils::CStringW&, etTransportType, int, bool, int) override
    {
        return 1;
    }
    int InitializeH323(etAdaptorType) override { return 1; }
    int Terminate() override { return 0; }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define SIGNAL_OPERATION(result, name, params, args, adaptorName, adaptorArgs, noAdaptor) \
    result name params override { return noAdaptor; }
#include "manager/signal/SignalOperations.def"
#pragma GCC diagnostic pop
};

// Records "Operation line" per subscription call; answers from per-operation queues (0 when a queue
// runs dry). A fresh line (0) is answered with the next line id.
class CScriptedFacade : public CNullFacade {
public:
    int StartSubscription(const Utils::CStringW&, const Utils::CStringW&, int, unsigned int& line) override
    {
        calls.push_back("StartSubscription " + std::to_string(line));
        if (line == 0)
            line = static_cast<unsigned int>(nextLine);
        return Next(subscribeResults);
    }
    int StartUnsubscription(const Utils::CStringW&, const Utils::CStringW&, unsigned int line) override
    {
        calls.push_back("StartUnsubscription " + std::to_string(line));
        return Next(unsubscribeResults);
    }
    int AcceptSubscription(unsigned int line, int duration, bool pending) override
    {
        calls.push_back("AcceptSubscription " + std::to_string(line) + " " + std::to_string(duration) +
                        (pending ? " pending" : ""));
        return Next(otherResults);
    }
    int DenySubscription(unsigned int line) override
    {
        calls.push_back("DenySubscription " + std::to_string(line));
        return Next(otherResults);
    }
    int RemoveOutboundSubscriptionLine(int line) override
    {
        calls.push_back("RemoveOutboundSubscriptionLine " + std::to_string(line));
        return Next(otherResults);
    }

    std::vector<std::string> calls;
    std::deque<int> subscribeResults;
    std::deque<int> unsubscribeResults;
    std::deque<int> otherResults;
    int nextLine = 9;

private:
    static int Next(std::deque<int>& queue)
    {
        if (queue.empty())
            return 0;
        int value = queue.front();
        queue.pop_front();
        return value;
    }
};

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
            fired.push_back(owner->messageType);
            if (dispatch)
                dispatch(*owner);
        }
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

// An owner as the signalling-line managers are: its resubscription timer, and counters of the hooks.
class CTestOwner : public Control::CSubscriptionMgr {
public:
    static constexpr int kResubscriptionTimerId = 12;

    explicit CTestOwner(int signalingManagerId) : CSubscriptionMgr(signalingManagerId) {}

    void SetRegistrationState(int state) { m_nRegistrationState = state; }

    void InitializeResubscriptionTimer() override
    {
        m_ResubscriptionTimer.SetInfo(kResubscriptionTimerId, m_nQueueId, 0, L"Resubscription Timer",
                                      m_nSignalingManagerId);
    }
    bool StartSubscription() override
    {
        ++startSubscriptionCalls;
        return true;
    }
    void OnTimeoutResubscription() override { ++resubscriptionTimeouts; }
    void OnSubscriptionEnded() override { ++subscriptionEndedCalls; }
    bool OnSignalNotification(Msg::CBaseMessage*) override
    {
        ++notificationCalls;
        if (stateSetByNotification >= 0)
            m_nRegistrationState = stateSetByNotification;
        return true;
    }
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent*) override
    {
        ++responseCalls;
        return handlesResponses;
    }

    int startSubscriptionCalls = 0;
    int resubscriptionTimeouts = 0;
    int subscriptionEndedCalls = 0;
    int notificationCalls = 0;
    int responseCalls = 0;
    int stateSetByNotification = -1;
    bool handlesResponses = true;
};

} // namespace SubscribeTest
